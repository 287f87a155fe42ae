/*
 * Binds each operation of the window's outside to its real counterpart: screen capture, editor,
 * file dialogs, message boxes, tray, autostart, keyboard hook, PNG writer and updater. Apart from
 * one flag on the editor keeper, the constructor only stores callables, so nothing is asked, shown
 * or written until one is called, and each can be replaced on the finished object.
 */
#include "outside_world.h"

#include <QCoreApplication>
#include <QFileDialog>

#include "constants.h"
#include "plain_text.h"
#include "platform.h"
#include "update/update.h"

namespace snaplark::app {

OutsideWorld::OutsideWorld()
{
    capture_screen = [](const QString &mode, bool annotate, config::Config *config, const QString &source, bool live,
                        capture::RegionNews *news) {
        return capture::capture(mode, annotate, config, source, live, news);
    };
    // The capture's PNG is written anyway: a Save copies it into the folder.
    editor_keeper.hand_back_saves = true;
    // Holds `this`, because the editor runs in this object's own keeper. A copied callable would
    // still point at the first object's keeper, which is why the header deletes copying.
    edit_image = [this](const QImage &image, config::Config *config, const QString &file_path) {
        return editor_keeper.edit(image, config, file_path);
    };
    ask_question = [](QWidget *parent, const QString &title, const QString &text) {
        return plain_text::question(parent, title, text);
    };
    ask_save_path = [](QWidget *parent, const QString &caption, const QString &start, const QString &filters) {
        return QFileDialog::getSaveFileName(parent, caption, start, filters);
    };
    ask_open_path = [](QWidget *parent, const QString &caption, const QString &start, const QString &filters) {
        return QFileDialog::getOpenFileName(parent, caption, start, filters);
    };
    warn = [](QWidget *parent, const QString &title, const QString &text) { plain_text::warning(parent, title, text); };
    inform = [](QWidget *parent, const QString &title, const QString &text) {
        plain_text::information(parent, title, text);
    };
    // A message that fails one of the tests is dropped, and the caller is not told.
    notifier = [](QSystemTrayIcon *tray, const QString &title, const QString &message,
                  QSystemTrayIcon::MessageIcon kind) {
        // Without a tray the balloon would float where no icon is.
        // Messages carry links, file names and error texts.
        if (tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() && tray->supportsMessages())
            tray->showMessage(title, platform::tray_message(message), kind, constants::NOTIFICATION_TIMEOUT_MS);
    };
    toggle_autostart = platform::AutostartManager::toggle_autostart;
    hook_loader = &hotkeys::load_keyboard_hook;
    write_png = capture_file::write_capture_png;
    can_install_update = [] { return update::can_install(); };
    install_update = [](const QString &path) { update::install(path); };
    // quit returns to its caller; the loop ends only once control is back in it.
    exit_program = [] { QCoreApplication::quit(); };
}

}  // namespace snaplark::app
