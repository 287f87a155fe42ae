#pragma once

#include <QImage>
#include <QString>

#include "errors.h"

// Client of KWin's restricted screenshot interface: pixels arrive through a
// pipe whose write end travels with the call.
namespace snaplark::kwin_screenshot {

SNAPLARK_ERROR(KWinError);

inline const QString SERVICE = QStringLiteral("org.kde.KWin");
inline const QString PATH = QStringLiteral("/org/kde/KWin/ScreenShot2");
inline const QString INTERFACE = QStringLiteral("org.kde.KWin.ScreenShot2");
inline constexpr int READ_TIMEOUT_S = 10;
inline constexpr int CALL_TIMEOUT_MS = 10000;
inline constexpr int AVAILABLE_TIMEOUT_MS = 3000;

bool available();
// kind: "workspace", "screen" (with screen_name) or "window".
QImage capture(const QString &kind = QStringLiteral("workspace"), const QString &screen_name = {},
               int read_timeout_ms = READ_TIMEOUT_S * 1000);

// A window picture cut to the window: KWin 5.27 draws the drop shadow
// around it whatever the options say.
QImage _without_shadow(const QImage &image);

// The desktop entry that grants this program the interface.
QString desktop_entry(const QString &executable, const QString &icon = {});
// The program file of this process as KWin sees it, or a null string.
QString running_executable();

}  // namespace snaplark::kwin_screenshot
