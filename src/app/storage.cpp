/*
 * Decides where the program keeps its per-user state. settings() opens the store and, if that is
 * still empty, first copies over what a legacy store holds. data_dir() creates the directory it
 * returns, so log_path() gives a path whose folder has already been asked for.
 */
#include "storage.h"

#include <QDir>
#include <QSettings>

namespace snaplark::storage {

namespace {

// An unset variable and an empty one give the same result, and data_dir() falls back to the home
// directory for both.
QString env_or_empty(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

void migrate_legacy(QSettings &store)
{
    if (!store.allKeys().isEmpty())
        return;
    if (store.value(QStringLiteral("migration_checked")).toString().toLower() == QLatin1String("true"))
        return;
    QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, LEGACY_ORG, LEGACY_APP);
    const auto keys = legacy.allKeys();
    for (const QString &key : keys)
        store.setValue(key, legacy.value(key));
    // Written even for an empty legacy store: the copy happens once per user.
    store.setValue(QStringLiteral("migration_checked"), true);
    // Writes the copy out at once instead of leaving it to QSettings' own later write.
    store.sync();
}

}  // namespace

std::unique_ptr<QSettings> settings()
{
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             SETTINGS_ORG, SETTINGS_APP);
    migrate_legacy(*store);
    return store;
}

QString data_dir()
{
    QString base;
#ifdef Q_OS_WIN
    base = env_or_empty("APPDATA");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Roaming"));
    const QString dir = QDir(base).filePath(QStringLiteral("Snaplark"));
#else
    base = env_or_empty("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    const QString dir = QDir(base).filePath(QStringLiteral("snaplark"));
#endif
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

QString log_path() { return QDir(data_dir()).filePath(QStringLiteral("snaplark.log")); }

}  // namespace snaplark::storage
