#pragma once

#include <QImage>
#include <QString>

#include "errors.h"

// Client of the desktop portal's non-interactive screenshot call.
namespace snaplark::portal {

SNAPLARK_ERROR(PortalError);

inline const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString SCREENSHOT = QStringLiteral("org.freedesktop.portal.Screenshot");
inline const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");
inline constexpr int TIMEOUT_MS = 60000;
// The reply to the call itself (the picture comes later, as a signal) and
// the bus's own answers; a portal that is being started may take a moment.
inline constexpr int CALL_TIMEOUT_MS = 10000;
inline constexpr int AVAILABLE_TIMEOUT_MS = 3000;

bool available();
QString request_path(const QString &unique_name, const QString &token);
QString file_from_uri(const QString &uri);
// `timeout_ms` bounds the wait for the picture; the call's own reply comes
// within CALL_TIMEOUT_MS, or `timeout_ms` when that is shorter.
QImage screenshot(int timeout_ms = TIMEOUT_MS);

}  // namespace snaplark::portal
