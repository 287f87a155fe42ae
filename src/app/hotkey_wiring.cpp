// Which listener serves the capture hotkeys, when it runs, and the main
// page's hotkey row.
#include <algorithm>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "constants.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/key_recorder.h"
#include "logger.h"
#include "main_window.h"
#include "platform.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("hotkeys"));
    return instance;
}

constexpr int SLOTS = 4;

bool any_set(const QStringList &keys)
{
    return std::any_of(keys.begin(), keys.end(), [](const QString &key) { return !key.isEmpty(); });
}

// Under Wayland and in the sandbox the desktop binds the keys, not the program.
bool desktop_owns_hotkeys() { return platform::is_wayland() || platform::in_flatpak(); }

}  // namespace

void SnaplarkWindow::_setup_hotkeys()
{
    hotkey_change->setEnabled(true);
    connect(hotkey_change, &QPushButton::clicked, this, &SnaplarkWindow::record_hotkey);
    connect(hotkey_clear, &QPushButton::clicked, this, &SnaplarkWindow::clear_hotkey);
    connect(hotkey_switch, &QCheckBox::toggled, this, &SnaplarkWindow::_on_listener_switch);
    _update_hotkey_ui();
    QTimer::singleShot(constants::AUTO_START_DELAY_MS, this, &SnaplarkWindow::auto_start_listener);
}

void SnaplarkWindow::auto_start_listener()
{
    if (!any_set(hotkeys))
        return;
    if (hotkey_switch->isChecked())
        _start_listener();
    else
        hotkey_switch->setChecked(true);
}

void SnaplarkWindow::_on_listener_switch(bool on)
{
    if (on)
        _start_listener();
    else
        _stop_listener();
}

void SnaplarkWindow::_start_listener()
{
    if (!hotkey_workers.isEmpty())
        return;
    if (desktop_owns_hotkeys()) {
        // The global shortcuts portal would serve the keys here; without it
        // the keyboard hook still reaches the X11 programs.
        log().warning(QStringLiteral("Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in X11-Programmen"));
    }
    if (any_set(hotkeys)) {
        auto *worker = new hotkeys::HotkeyWorker(hotkeys, hook_loader);
        connect(worker, &hotkeys::HotkeyWorker::screenshot_triggered, this, &SnaplarkWindow::take_screenshot);
        connect(worker, &hotkeys::HotkeyWorker::error_occurred, this, &SnaplarkWindow::handle_hotkey_error);
        worker->start();
        hotkey_workers << worker;
    }
    _update_tray_tooltip();
}

void SnaplarkWindow::_stop_listener()
{
    const QList<hotkeys::HotkeyWorker *> workers = hotkey_workers;
    hotkey_workers.clear();
    for (hotkeys::HotkeyWorker *worker : workers) {
        // Nothing it still queued may reach the window after this.
        disconnect(worker, nullptr, this, nullptr);
        worker->stop();
        // A hook that outlived the bounded wait is deleted once it ends; its
        // destructor would otherwise block until then.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        if (worker->isFinished())
            delete worker;
    }
    _update_tray_tooltip();
}

void SnaplarkWindow::_restart_listener()
{
    if (hotkey_workers.isEmpty())
        return;
    _stop_listener();
    _start_listener();
}

void SnaplarkWindow::_update_hotkey_ui()
{
    hotkey_display->setText(hotkeys.value(0));
    // The field's key colour would also colour its placeholder.
    _set_property(hotkey_display, "empty", hotkeys.value(0).isEmpty());
    hotkey_clear->setEnabled(!hotkeys.value(0).isEmpty());
    const bool any = any_set(hotkeys);
    hotkey_switch->setEnabled(any);
    if (!any) {
        hotkey_switch->setChecked(false);
        if (!hotkey_workers.isEmpty())
            _stop_listener();
    }
}

QString SnaplarkWindow::tray_tooltip() const
{
    QStringList active;
    if (!hotkey_workers.isEmpty()) {
        for (const QString &key : hotkeys)
            if (!key.isEmpty())
                active << key;
    }
    if (active.isEmpty())
        return constants::APP_NAME;
    return QStringLiteral("%1 (%2)").arg(constants::APP_NAME, active.join(QStringLiteral(", ")));
}

void SnaplarkWindow::_update_tray_tooltip() { emit tray_tooltip_changed(tray_tooltip()); }

void SnaplarkWindow::record_hotkey()
{
    // The hook must not fire for the key being recorded.
    bool wanted = !hotkey_workers.isEmpty();
    _stop_listener();
    {
        hotkeys::HotkeyRecorderDialog dialog(this, false, hook_loader);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        const QString key = dialog.get_recorded_key();
        if (accepted && !key.isEmpty()) {
            const QStringList before = hotkeys;
            hotkeys[0] = key;
            log().info(QStringLiteral("Hotkey gesetzt auf: %1").arg(key));
            save_settings();
            _push_hotkeys_to_system(before);
            wanted = true;
        }
    }
    _update_hotkey_ui();
    if (wanted && any_set(hotkeys)) {
        if (hotkey_switch->isChecked())
            _start_listener();
        else
            hotkey_switch->setChecked(true);
    }
}

void SnaplarkWindow::clear_hotkey()
{
    const QStringList before = hotkeys;
    hotkeys[0].clear();
    save_settings();
    _push_hotkeys_to_system(before);
    _restart_listener();
    _update_hotkey_ui();
}

void SnaplarkWindow::_on_system_hotkeys(const QMap<QString, QString> &current)
{
    bool changed = false;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        const int dash = it.key().lastIndexOf(QLatin1Char('-'));
        if (dash < 0)
            continue;
        bool number = false;
        const int slot = it.key().mid(dash + 1).toInt(&number);
        if (!number || slot < 0 || slot >= SLOTS)
            continue;
        if (hotkeys[slot] == it.value())
            continue;
        const auto shown = [](const QString &key) { return key.isEmpty() ? QStringLiteral("-") : key; };
        log().info(QStringLiteral("Tastenkürzel %1 im System geändert: %2 -> %3")
                       .arg(slot + 1)
                       .arg(shown(hotkeys[slot]), shown(it.value())));
        hotkeys[slot] = it.value();
        changed = true;
    }
    if (!changed)
        return;
    save_settings();
    _update_hotkey_ui();
    _update_tray_tooltip();
}

void SnaplarkWindow::_push_hotkeys_to_system(const QStringList &before)
{
    if (!desktop_owns_hotkeys() || before == hotkeys)
        return;
    // KDE's global shortcut service would take the changed keys here.
    inform(QStringLiteral("Tastenkürzel"),
           QStringLiteral("Unter Wayland verwaltet das System die Tasten. Änderungen dort übernimmt Snaplark automatisch."));
}

void SnaplarkWindow::handle_hotkey_error(const QString &message)
{
    log().error(QStringLiteral("Hotkey-Fehler: %1").arg(message));
    warn(this, QStringLiteral("Tastenkürzel"), message);
}

}  // namespace snaplark::app
