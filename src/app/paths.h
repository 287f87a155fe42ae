#pragma once

#include <QString>
#include <QStringList>

namespace snaplark::paths {

// Directory holding icons/ and fonts/: beside the executable, in the installed
// data directory, or the source tree when run from a build directory.
QString resource_dir();
QString icon_path(const QString &name = QStringLiteral("snaplark.ico"));

struct LaunchCommand {
    QString program;
    QStringList arguments;
};
// How the application starts itself (autostart and file-manager entries).
LaunchCommand launch_command();

}  // namespace snaplark::paths
