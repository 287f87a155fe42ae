/*
 * Names the D-Bus endpoints and entry points of a client; in the portal protocol the answer
 * arrives at a Request object whose path is built from the caller's unique bus name and a token.
 */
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
// One minute, for callers that give no timeout.
inline constexpr int TIMEOUT_MS = 60000;

bool available();
QString request_path(const QString &unique_name, const QString &token);
QString file_from_uri(const QString &uri);
QImage screenshot(int timeout_ms = TIMEOUT_MS);

}  // namespace snaplark::portal
