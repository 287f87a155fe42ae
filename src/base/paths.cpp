#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "build_config.h"

namespace snaplark::paths {

namespace {

bool has_resources(const QString &dir)
{
    return QFileInfo(QDir(dir).filePath(QStringLiteral("icons"))).isDir();
}

QString executable_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

}  // namespace

QString pictures_dir()
{
    // Qt reads user-dirs.dirs itself and falls back to ~/Pictures.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::cleanPath(dir.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral("Pictures")) : dir);
}

bool ensure_save_folder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (QFileInfo(folder).isDir())
        return true;
    return QDir::cleanPath(folder) == pictures_dir() && QDir().mkpath(folder);
}

QString resource_dir()
{
    const QString exe_dir = executable_dir();
    QStringList candidates{exe_dir, QDir(exe_dir).filePath(QStringLiteral("../share/snaplark"))};
    const QString appdir = QString::fromLocal8Bit(qgetenv("APPDIR"));
    if (!appdir.isEmpty())
        candidates << QDir(appdir).filePath(QStringLiteral("usr/share/snaplark"));
    candidates << QStringLiteral(SNAPLARK_SOURCE_DIR);
    for (const QString &dir : candidates)
        if (has_resources(dir))
            return QDir::cleanPath(QDir(dir).absolutePath());
    return QStringLiteral(SNAPLARK_SOURCE_DIR);
}

QString icon_path(const QString &name)
{
    return QDir(resource_dir()).filePath(QStringLiteral("icons/") + name);
}

LaunchCommand launch_command()
{
    const QString program = QCoreApplication::instance()
                                ? QCoreApplication::applicationFilePath()
                                : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return {program, {}};
}

}  // namespace snaplark::paths
