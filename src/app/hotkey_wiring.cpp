// Which listener serves the capture hotkeys, when it runs, and the main
// page's hotkey row.
#include <algorithm>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "constants.h"
#include "hotkeys/hotkey_worker.h"
#include "hotkeys/key_recorder.h"
#include "hotkeys/keynames.h"
#include "hotkeys/kglobalaccel.h"
#include "hotkeys/portal_shortcuts.h"
#include "logger.h"
#include "main_window.h"
#include "outside_world.h"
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

QString shortcut_id(int slot) { return QStringLiteral("capture-%1").arg(slot); }

// The slot a shortcut id names, if it is one of ours.
std::optional<int> slot_of(const QString &id)
{
    const int dash = id.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    bool number = false;
    const int slot = id.mid(dash + 1).toInt(&number);
    if (!number || slot < 0 || slot >= SLOTS)
        return std::nullopt;
    return slot;
}

// Stable per slot: the desktop shows it in its settings.
QString shortcut_description(int slot)
{
    const QString text = QStringLiteral("Bildschirmfoto aufnehmen");
    return slot == 0 ? text : QStringLiteral("%1 (%2)").arg(text).arg(slot + 1);
}

void start_hook(SnaplarkWindow &window, const hotkeys::HookLoader &loader)
{
    if (!any_set(window.hotkeys))
        return;
    auto *worker = new hotkeys::HotkeyWorker(window.hotkeys, loader);
    QObject::connect(worker, &hotkeys::HotkeyWorker::screenshot_triggered, &window, &SnaplarkWindow::take_screenshot);
    QObject::connect(worker, &hotkeys::HotkeyWorker::error_occurred, &window, &SnaplarkWindow::handle_hotkey_error);
    worker->start();
    window.hotkey_workers << worker;
}

// Ends a listener without waiting for it; it is deleted once its thread ends.
void dispose(SnaplarkWindow &window, QThread *worker)
{
    // Nothing it still queued may reach the window after this.
    QObject::disconnect(worker, nullptr, &window, nullptr);
    if (auto *hook = qobject_cast<hotkeys::HotkeyWorker *>(worker))
        hook->stop();
    else if (auto *portal = qobject_cast<portal_shortcuts::PortalShortcuts *>(worker))
        portal->stop(0);  // a slow portal must not hold up this thread
    else if (auto *kde = qobject_cast<kglobalaccel::Shortcuts *>(worker))
        kde->stop(0);
    // A listener that outlived the bounded wait is deleted once it ends; its
    // destructor would otherwise block until then.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (!worker->isRunning())  // ended, or never started
        delete worker;
}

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
    if (desktop_owns_hotkeys() && any_set(hotkeys)) {
        // KDE keeps keys that a program registers with its shortcut service
        // and lets the user change them in its settings; the portal there
        // (Plasma 5.27) answers without binding anything. Elsewhere, and in
        // the sandbox, the portal is the way: a shortcut service started on
        // another desktop would take keys that never reach it.
        if (platform::on_kde() && !platform::in_flatpak())
            _start_kde_listener();
        else
            _start_portal_listener();
        _update_tray_tooltip();
        return;
    }
    start_hook(*this, _outside->hook_loader);
    _update_tray_tooltip();
}

void SnaplarkWindow::_launch_listener(QThread *worker)
{
    hotkey_workers << worker;
    if (key_setter && key_setter->pending() > 0) {
        // The listener reads the keys back from KDE's service: it has to
        // have the ones just changed here first.
        connect(key_setter, &kglobalaccel::KeySetter::pushed, worker, [this, worker] {
            if (key_setter->pending() == 0 && hotkey_workers.contains(worker) && !worker->isRunning()
                && !worker->isFinished())
                worker->start();
        });
    } else {
        worker->start();
    }
}

template <class Listener, class Map>
void SnaplarkWindow::_start_desktop_listener(const std::function<void()> &fallback)
{
    Map wanted;
    for (int slot = 0; slot < SLOTS; ++slot)
        if (!hotkeys.value(slot).isEmpty())
            wanted.insert(shortcut_id(slot), {shortcut_description(slot), hotkeys.value(slot)});
    // The desktop is asked on the listener's thread: the answer can take
    // seconds, which this thread must not wait for.
    auto *worker = new Listener(wanted, this);
    worker->check_available = true;
    connect(worker, &Listener::activated, this, [this] { take_screenshot(); });
    connect(worker, &Listener::changed, this, &SnaplarkWindow::_on_system_hotkeys);
    connect(worker, &Listener::failed, this, &SnaplarkWindow::handle_hotkey_error);
    connect(worker, &Listener::unavailable, this, [this, worker, fallback] {
        if (!hotkey_workers.removeOne(worker))
            return;
        dispose(*this, worker);
        fallback();
        _update_tray_tooltip();
    });
    _launch_listener(worker);
}

void SnaplarkWindow::_start_kde_listener()
{
    _start_desktop_listener<kglobalaccel::Shortcuts, kglobalaccel::ActionMap>([this] { _start_portal_listener(); });
}

void SnaplarkWindow::_start_portal_listener()
{
    _start_desktop_listener<portal_shortcuts::PortalShortcuts, portal_shortcuts::ShortcutMap>([this] {
        // Without the portal the keyboard hook still reaches the X11 programs.
        log().warning(QStringLiteral("Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in X11-Programmen"));
        start_hook(*this, _outside->hook_loader);
    });
}

void SnaplarkWindow::_stop_listener()
{
    const QList<QThread *> workers = hotkey_workers;
    hotkey_workers.clear();
    for (QThread *worker : workers)
        dispose(*this, worker);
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
    if (hotkey_display) {
        hotkey_display->setText(keynames::display(hotkeys.value(0)));
        // The field's key colour would also colour its placeholder.
        _set_property(hotkey_display, "empty", hotkeys.value(0).isEmpty());
    }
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
    const QString active = hotkey_workers.isEmpty() ? QString() : keynames::display_list(hotkeys);
    if (active.isEmpty())
        return constants::APP_NAME;
    return QStringLiteral("%1 (%2)").arg(constants::APP_NAME, active);
}

void SnaplarkWindow::_update_tray_tooltip() { emit tray_tooltip_changed(tray_tooltip()); }

void SnaplarkWindow::record_hotkey()
{
    // The hook must not fire for the key being recorded.
    bool wanted = !hotkey_workers.isEmpty();
    _stop_listener();
    {
        hotkeys::HotkeyRecorderDialog dialog(this, false, _outside->hook_loader);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        const QString key = dialog.get_recorded_key();
        if (accepted && !key.isEmpty()) {
            const QStringList before = hotkeys;
            hotkeys[0] = key;
            log().info(QStringLiteral("Hotkey gesetzt auf: %1").arg(key));
            save_settings_for_user();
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
    save_settings_for_user();
    _push_hotkeys_to_system(before);
    _restart_listener();
    _update_hotkey_ui();
}

void SnaplarkWindow::_on_system_hotkeys(const QMap<QString, QString> &current)
{
    bool changed = false;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        const std::optional<int> found = slot_of(it.key());
        if (!found)
            continue;
        const int slot = *found;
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
    QVector<kglobalaccel::Change> changes;
    for (int slot = 0; slot < SLOTS; ++slot)
        if (before.value(slot) != hotkeys.value(slot))
            changes << kglobalaccel::Change{shortcut_id(slot), shortcut_description(slot), hotkeys.value(slot)};
    if (!key_setter) {
        key_setter = new kglobalaccel::KeySetter(this);
        connect(key_setter, &kglobalaccel::KeySetter::pushed, this,
                [this](bool available, const QMap<QString, QString> &refused) {
                    if (!available) {
                        _outside->inform(this, QStringLiteral("Tastenkürzel"),
                               QStringLiteral("Unter Wayland verwaltet das System die Tasten. Änderungen dort "
                                              "übernimmt Snaplark automatisch."));
                        return;
                    }
                    for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
                        log().warning(QStringLiteral("Tastenkürzel %1 nicht im System gesetzt: %2")
                                          .arg(slot_of(it.key()).value_or(-1) + 1)
                                          .arg(it.value()));
                    }
                });
    }
    key_setter->push(changes);
}

void SnaplarkWindow::handle_hotkey_error(const QString &message)
{
    log().error(QStringLiteral("Hotkey-Fehler: %1").arg(message));
    // Not modal: the listener's errors come at any moment, also just before
    // a capture, whose overlay a modal box would keep from the user. A later
    // error replaces the text of a box still open.
    if (!hotkey_error_box) {
        hotkey_error_box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tastenkürzel"), QString(),
                                           QMessageBox::Ok, this);
        hotkey_error_box->setObjectName(QStringLiteral("hotkey_error_box"));
        hotkey_error_box->setTextFormat(Qt::PlainText);  // a portal's own words may be in it
        hotkey_error_box->setWindowModality(Qt::NonModal);
        hotkey_error_box->setAttribute(Qt::WA_DeleteOnClose);
    }
    hotkey_error_box->setText(message);
    hotkey_error_box->show();
    hotkey_error_box->raise();
}

}  // namespace snaplark::app
