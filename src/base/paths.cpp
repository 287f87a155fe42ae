/*
 * Locates the program file, its resources and the user's pictures folder. The resource lookup
 * starts from the running executable and takes the first candidate folder that holds icons; icon
 * paths build on that. Nothing is cached, so each call asks the system again.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <string>

#include "build_config.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace snaplark::paths {

namespace {

bool has_resources(const QString &dir)
{
    return QFileInfo(QDir(dir).filePath(QStringLiteral("icons"))).isDir();
}

QString executable_dir()
{
    const QString exe = running_executable();
    return exe.isEmpty() ? QString() : QFileInfo(exe).path();
}

QString system_executable()
{
#ifdef Q_OS_WIN
    // Long paths may pass MAX_PATH; the call cuts a path that does not fit.
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that fits is shorter than the buffer, because the terminator needs a place; a length
    // equal to the buffer means it was cut.
    if (length == 0 || length >= buffer.size())
        return {};
    return QString::fromWCharArray(buffer.data(), static_cast<int>(length));
#else
    return QStringLiteral("/proc/self/exe");
#endif
}

}  // namespace

QString running_executable()
{
    // The canonical path is empty for a file that does not exist, so this one check covers a
    // failed query on every system.
    const QString resolved = QFileInfo(system_executable()).canonicalFilePath();
    if (!resolved.isEmpty())
        return resolved;
    // No /proc (a sandbox without it): Qt's own guess from argv.
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return {};
}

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
    // Any other missing folder is refused, not created. Cleaning the path lets "/home/u/Pictures/"
    // match despite its final slash.
    return QDir::cleanPath(folder) == pictures_dir() && QDir().mkpath(folder);
}

QString resource_dir()
{
    const QString exe_dir = executable_dir();
    // The order decides. For a program in /usr/bin the second entry leads to /usr/share/snaplark.
    QStringList candidates{exe_dir, QDir(exe_dir).filePath(QStringLiteral("../share/snaplark"))};
    const QString appdir = QString::fromLocal8Bit(qgetenv("APPDIR"));
    if (!appdir.isEmpty())
        candidates << QDir(appdir).filePath(QStringLiteral("usr/share/snaplark"));
    candidates << QStringLiteral(SNAPLARK_SOURCE_DIR);
    for (const QString &dir : candidates)
        if (has_resources(dir))
            return QDir::cleanPath(QDir(dir).absolutePath());
    // Returned even without icons in it, so callers get a path that may not exist.
    return QStringLiteral(SNAPLARK_SOURCE_DIR);
}

QString icon_path(const QString &name)
{
    return QDir(resource_dir()).filePath(QStringLiteral("icons/") + name);
}

LaunchCommand launch_command()
{
    return {running_executable(), {}};
}

}  // namespace snaplark::paths
