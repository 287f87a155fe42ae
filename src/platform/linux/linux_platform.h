#pragma once

#include <QList>
#include <QString>

// What the Linux variant knows beyond the common interface.
namespace snaplark::platform::linux_desktop {

struct Tool {
    QString command;
    QString display_name;
};

struct WaylandSource {
    QString command;
    QString package;
    QString display_name;
};

extern const QList<Tool> CLIPBOARD_X11;
extern const QList<Tool> CLIPBOARD_WAYLAND;
extern const QList<WaylandSource> WAYLAND_SOURCES;
extern const QString KWIN_ENTRY;

}  // namespace snaplark::platform::linux_desktop
