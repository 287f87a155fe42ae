#pragma once

#include <QString>
#include <QStringList>

namespace snaplark::constants {

inline const QString APP_NAME = QStringLiteral("Snaplark Desktop");
inline const QString APP_ID = QStringLiteral("de.fotarra.Snaplark");
inline const QString APP_ORGANIZATION = QStringLiteral("Snaplark");
inline const QString APP_VERSION = QStringLiteral("1.2.0");
inline constexpr int AUTO_START_DELAY_MS = 1000;
inline constexpr int NOTIFICATION_TIMEOUT_MS = 10000;
inline const QString SCREENSHOT_EXTENSION = QStringLiteral(".png");
inline const QStringList SCREENSHOT_MODES_UI = {
    QStringLiteral("Bereich auswählen"), QStringLiteral("Vollbild"),
    QStringLiteral("Aktuelles Fenster")};
inline const QString DEFAULT_SCREENSHOT_TOOL = QStringLiteral("Auto");
inline const QString DEFAULT_FILENAME_PATTERN =
    QStringLiteral("Snaplark_<yyyy><MM><dd>_<hh><mm><ss>.png");
inline const QString NOTIFICATION_APP_NAME = APP_NAME;
// What a desktop's own shortcut settings run where the program binds no key.
inline const QString CAPTURE_COMMAND = QStringLiteral("snaplark capture area");
inline const QString NOTIFICATION_ICON = QStringLiteral("camera-photo");
inline const QString NOTIFICATION_URGENCY = QStringLiteral("normal");

// Build settings (CMake cache): the service origin the development build
// points at, or the maker's origin in a release build.
QString service_origin();
QString service_domain();
QString update_base();
QStringList update_keys();
bool release_build();
// Built for a distribution's package manager (the .deb): the distribution
// updates the program, which never looks for updates itself.
bool system_package();
// Whether an outgoing address may be used: https always; plain http only in
// development builds (the local service).
bool address_allowed(const QString &url, bool release = release_build());

}  // namespace snaplark::constants
