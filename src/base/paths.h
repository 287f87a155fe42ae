#pragma once

#include <QString>
#include <QStringList>

namespace snaplark::paths {

// Directory holding icons/ and fonts/: beside the executable, in the installed
// data directory, or the source tree when run from a build directory.
QString resource_dir();
QString icon_path(const QString &name = QStringLiteral("snaplark.ico"));

// The desktop's own pictures folder (XDG PICTURES, e.g. ~/Bilder; the
// Pictures known folder on Windows), whether or not it exists yet.
QString pictures_dir();

// Whether `folder` can take a save: it exists, or it is the desktop's
// pictures folder, which is created for its first file.
bool ensure_save_folder(const QString &folder);

// The running program file, links resolved; from the system itself, so it
// holds before the application object exists. Empty when it cannot be told.
QString running_executable();

struct LaunchCommand {
    QString program;
    QStringList arguments;
};
// How the application starts itself (autostart and file-manager entries).
LaunchCommand launch_command();

}  // namespace snaplark::paths
