#pragma once

#include <memory>

#include <QList>
#include <QString>

#include "platform.h"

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

// The three ways the program runs, told apart by the environment.
struct Launch {
    QString flatpak_id;  // inside Flatpak: the sandbox's application id
    QString appimage;    // as an AppImage: the AppImage file
    QString executable;  // the running program file
};
Launch current_launch();

// The program's windows kept unseen on a Wayland compositor while the object
// lives; nothing where the program is no Wayland client or the compositor
// offers no way. Both ends wait (bounded) for the compositor to have done it.
class CompositorAside
{
public:
    virtual ~CompositorAside() = default;
};
std::unique_ptr<CompositorAside> set_aside_on_compositor();

// XDG_DATA_HOME, else ~/.local/share.
QString data_home();

// Menu entry of an AppImage run (with the installed icon's path, or empty).
QString application_entry(const QString &appimage, const QString &icon);
// Copies the program's SVG icon into the user's icon theme; its path, or null.
QString install_icon();
// Starts KDE's service cache tool when there is one, without waiting for it.
void rebuild_program_cache();

// Autostart.
QString autostart_file();  // creates ~/.config/autostart
QString earlier_autostart_file();
QString installed_appimage();
QString autostart_entry(const QString &command);
bool enable_autostart(const Launch &launch);

// Dolphin's service menu.
inline const QString DESKTOP_FILE_NAME = QStringLiteral("snaplark-upload.desktop");
inline const QString LEGACY_FILE_NAME = QStringLiteral("fotarra-upload.desktop");
QString service_menu_dir();
QString service_menu_command(const Launch &launch);
QString service_menu_icon(const Launch &launch);
QString service_menu(const Launch &launch);
bool menu_installed(const Launch &launch);
bool menu_needs_refresh(const Launch &launch);
InstallResult install_menu(const Launch &launch);

}  // namespace snaplark::platform::linux_desktop
