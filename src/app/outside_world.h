#pragma once

#include <functional>

#include <QString>
#include <QSystemTrayIcon>

#include "capture.h"
#include "capture_file.h"
#include "editor/editor_window.h"
#include "hotkeys/keyboard_hook.h"

class QImage;
class QWidget;

namespace snaplark::config {
class Config;
}
namespace snaplark::capture {
class RegionNews;
}

namespace snaplark::app {

// Everything the main window reaches outside itself: the screen, the editor,
// the dialogs that ask or tell the user, notifications, the autostart entry,
// the keyboard hook, the PNG writer and the program's own replacement. Built
// with the real ones; a test replaces the object or single operations, so
// every road runs without a person.
class OutsideWorld
{
public:
    OutsideWorld();
    OutsideWorld(const OutsideWorld &) = delete;
    OutsideWorld &operator=(const OutsideWorld &) = delete;

    // Reads the screen (the capture module's entry). The region overlay
    // tells `news` of every frozen picture it would hand back.
    std::function<capture::CaptureResult(const QString &mode, bool annotate, config::Config *config,
                                         const QString &source, bool live, capture::RegionNews *news)>
        capture_screen;
    // Runs the editor window on an image (file_path empty for a capture).
    std::function<editor::EditResult(const QImage &image, config::Config *config, const QString &file_path)>
        edit_image;
    // A Yes/No question, No preselected; true for Yes.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> ask_question;
    // Save and open dialogs: the chosen path or empty.
    using PathDialog =
        std::function<QString(QWidget *parent, const QString &caption, const QString &start, const QString &filters)>;
    PathDialog ask_save_path;
    PathDialog ask_open_path;
    // Boxes whose text is never markup: it carries error details, file names
    // and the account's name.
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> inform;
    // Shows a notification at `tray`, the program's icon (null while it has none).
    std::function<void(QSystemTrayIcon *tray, const QString &title, const QString &message,
                       QSystemTrayIcon::MessageIcon icon)>
        notifier;
    // Switches the system's autostart entry; true on success.
    std::function<bool(bool enable)> toggle_autostart;
    // The keyboard hook behind the hotkey listener and the key recorder.
    hotkeys::HookLoader hook_loader;
    // Writes capture files (the one PNG writer).
    capture_file::Writer write_png;
    // Whether this build replaces itself, and the hand-over to the new one.
    std::function<bool()> can_install_update;
    std::function<void(const QString &path)> install_update;
    // Ends the event loop, once the window has let go of everything.
    std::function<void()> exit_program;

    // The editor window kept between captures (the real `edit_image`'s).
    editor::EditorKeeper editor_keeper;
};

}  // namespace snaplark::app
