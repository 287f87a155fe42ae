#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QWindow;

// Everything that differs between Windows and the other systems. The rest of
// the program calls only this; the build compiles the variant for its system
// (linux/ everywhere but Windows, windows/ on Windows).
namespace snaplark::platform {

extern const QString NAME;
// Capture source choices offered in the settings.
extern const QStringList SCREENSHOT_TOOLS_UI;
// Appended to the list of missing programs in the warning.
extern const QString DEPENDENCY_HELP;
// Shown under the hotkeys in the settings when not empty.
extern const QString PRINT_KEY_HINT;

// A Wayland session (only ever on Linux): by the session type or a Wayland display.
bool is_wayland();
// Running inside a Flatpak sandbox.
bool in_flatpak();
// A KDE Plasma session, by the desktop the session names.
bool on_kde();

// Qt attributes that must be set before the application object exists.
void configure_qt();

// The application object of a command that runs without the tray program
// (an upload from the file manager): a plain one where the clipboard and
// notification fallbacks are the desktop's own tools, a widget one where
// they are Qt's (Windows). `argc` and `argv` must outlive it.
std::unique_ptr<QCoreApplication> command_application(int &argc, char **argv);

// Brings the toolkit's idea of the window system's time up to now. Work
// started by a global hotkey or a file-manager command comes with no event
// of ours, and the X server refuses focus and clipboard requests stamped
// with an older time. A no-op where there is no such clock.
void refresh_user_time();

// Asks a Wayland compositor to give `window` (shown) the focus, as a second
// start of the program wants: Wayland lets no client take it itself. Returns
// once the request is sent (bounded); where the compositor offers no way it
// says so once in the log. A no-op elsewhere, where the toolkit's own
// activation does it.
void request_activation(QWindow *window);

// Where a top-level window's own content lies on the screen, in the window
// system's screen coordinates: without the frame and title bar a window
// manager puts around it. Nothing when the window is not on the screen or
// the window system cannot tell.
std::optional<QRect> window_content_rect(unsigned long window);

// Takes the program's own top-level windows (native ids) off the screen
// while a capture reads it, behind the toolkit's back: a dialog waiting for
// its answer stays open and goes on waiting. The constructor returns once
// they are gone from the screen (bounded); the end brings them back where
// they were. Windows docked elsewhere (a tray icon) stay. On Wayland (sway,
// KWin) the compositor draws them fully transparent instead, so they keep
// their place and the focus.
class WindowsAside
{
public:
    explicit WindowsAside(const QList<unsigned long> &windows);
    ~WindowsAside();
    WindowsAside(const WindowsAside &) = delete;
    WindowsAside &operator=(const WindowsAside &) = delete;

private:
    struct State;
    std::unique_ptr<State> _d;
};

// Clicks on the program's tray icon reach it while one of its dialogs is
// modal, as they do on every tray that is not docked into a panel window
// (XEmbed on X11), where the toolkit's modality would hold them back.
// Lives as long as `owner`.
void let_tray_through_modal_dialogs(QObject *owner);

// KWin's granting entry comes from its capture client; unset members mean no
// entry is written.
struct KWinGrant {
    std::function<QString(const QString &executable, const QString &icon)> entry;
    std::function<QString()> executable;
};
// Desktop entries that let the desktop recognise the program (its own menu
// entry when run as an AppImage, KWin's screenshot grant on KDE). Never throws.
void ensure_desktop_entry(const KWinGrant &kwin = {});

// Whether the desktop's screenshot services answer. The capture clients know
// how to ask; an unset probe counts as "no".
struct ScreenServices {
    std::function<bool()> kwin;
    std::function<bool()> portal;
};

struct Dependencies {
    QStringList missing;    // German display texts
    QStringList available;
};
Dependencies check_dependencies(const ScreenServices &services = {});

// The system's own ways to the clipboard and to notifications, for when Qt's
// do not reach the desktop. They never throw; failures are logged. Each call
// blocks for at most a few seconds.
bool clipboard_fallback(const QString &text);
bool image_clipboard_fallback(const QByteArray &png);
bool notify_system(const QString &title, const QString &message, int timeout_ms);
// A tray balloon's message as the tray icon is to be given it. Where Qt hands
// it to the desktop's notification server, which may read markup in it, the
// text is escaped so that it shows as it is; elsewhere it stays unchanged.
QString tray_message(const QString &message);
// A notification body that shows `text` literally on a server that lays out
// markup in bodies (`markup`), and unchanged on one that does not.
QString notification_body(const QString &text, bool markup);

// Starting with the desktop session. Nothing throws; false means the switch
// failed (logged).
class AutostartManager
{
public:
    static bool is_autostart_enabled();
    static bool enable_autostart();
    static bool disable_autostart();
    static bool toggle_autostart(bool enable);
    // Rewrites an existing entry for the running program (called at every start).
    static void refresh();
};

struct InstallResult {
    bool ok = false;
    QString message;  // German, for the user
};

// "Edit" and "upload" entries for images in the file manager's context menu.
class FileManagerIntegration
{
public:
    static const QString LABEL;
    static const QString RESTART_HINT;

    static bool is_available();
    // Installed for exactly the way this program runs now.
    static bool is_installed();
    // Whether the start should install again: installed, or left behind by an
    // earlier start whose program has gone (an updated AppImage).
    static bool needs_refresh();
    static InstallResult install();
    static InstallResult uninstall();
    static void refresh();
};

}  // namespace snaplark::platform
