#pragma once

#include <memory>

#include <QString>

class QSettings;

namespace snaplark::storage {

inline const QString SETTINGS_ORG = QStringLiteral("Snaplark");
inline const QString SETTINGS_APP = QStringLiteral("Snaplark Desktop");
inline const QString LEGACY_ORG = QStringLiteral("Fotarra");
inline const QString LEGACY_APP = QStringLiteral("ScreenshotUploader");

// Opens the settings store, copying the legacy store once per user first.
std::unique_ptr<QSettings> settings();

// Per-user directory for account files, log and caches; created on every call.
QString data_dir();
QString log_path();

// Makes `path` a folder of this user's that no one else may enter (0700 on
// Unix), creating it when missing; false when it cannot be one: a link, not
// a folder, or someone else's. Nothing is ever followed or narrowed through
// a link.
bool owner_only_dir(const QString &path);

}  // namespace snaplark::storage
