// Which listener serves the capture _keys, when it runs, and the main
// page's hotkey row.
#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QHBoxLayout>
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
#include "hotkey_wiring.h"
#include "outside_world.h"
#include "platform.h"
#include "style_property.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("hotkeys"));
    return instance;
}

constexpr int SLOTS = HotkeyWiring::SLOTS;

bool any_set(const QStringList &keys)
{
    return std::any_of(keys.begin(), keys.end(), [](const QString &key) { return !key.isEmpty(); });
}

// Under Wayland and in the sandbox the desktop binds the keys, not the program.
bool desktop_owns_hotkeys() { return platform::is_wayland() || platform::in_flatpak(); }

// slot_of() reads the number back from this id, so the two have to change together.
QString shortcut_id(int slot) { return QStringLiteral("capture-%1").arg(slot); }

// The slot a shortcut id names, if it is one of ours.
std::optional<int> slot_of(const QString &id)
{
    // "capture-2" gives 2; "capture-7" is out of range and "capture-x" has no number, so both give
    // nullopt. The text before the dash is not compared.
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
    // Slot 0 gets the bare text, slot 1 "Bildschirmfoto aufnehmen (2)".
    return slot == 0 ? text : QStringLiteral("%1 (%2)").arg(text).arg(slot + 1);
}

}  // namespace

HotkeyWiring::HotkeyWiring(OutsideWorld &outside, QWidget *window) : QObject(window), _outside(outside), _window(window)
{
}

HotkeyWiring::~HotkeyWiring()
{
    // Quietly: the window is going, nothing is shown any more.
    const QList<QThread *> workers = std::exchange(_workers, {});
    for (QThread *worker : workers)
        _dispose(worker);
}

void HotkeyWiring::build_row(QWidget *page, QBoxLayout *layout)
{
    _row = new QHBoxLayout;  // the display goes first (`build_display`)
    _row->setSpacing(6);
    _change = new QPushButton(QStringLiteral("Ändern"), page);
    _change->setObjectName(QStringLiteral("hotkeyChange"));
    _change->setToolTip(QStringLiteral("Taste drücken, die den Screenshot auslöst"));
    _change->setEnabled(false);
    _row->addWidget(_change);
    _clear = new QPushButton(QStringLiteral("×"), page);
    _clear->setObjectName(QStringLiteral("clearButton"));
    _clear->setFixedSize(30, 30);
    _clear->setToolTip(QStringLiteral("Tastenkürzel entfernen"));
    _clear->setEnabled(false);
    _row->addWidget(_clear);
    layout->addLayout(_row);
    _switch = new QCheckBox(QStringLiteral("Tastenkürzel aktiv"), page);
    _switch->setObjectName(QStringLiteral("switch"));
    _switch->setEnabled(false);
    layout->addWidget(_switch);
}

void HotkeyWiring::build_display(QWidget *page, QWidget *before)
{
    _display = new QLineEdit(page);
    _display->setObjectName(QStringLiteral("hotkeyDisplay"));
    _display->setReadOnly(true);
    _display->setPlaceholderText(QStringLiteral("Keins festgelegt"));
    _row->insertWidget(0, _display, 1);
    QWidget::setTabOrder(before, _display);
    update_row();
}

void HotkeyWiring::start()
{
    _change->setEnabled(true);
    connect(_change, &QPushButton::clicked, this, &HotkeyWiring::record_hotkey);
    connect(_clear, &QPushButton::clicked, this, &HotkeyWiring::clear_hotkey);
    connect(_switch, &QCheckBox::toggled, this, &HotkeyWiring::_on_listener_switch);
    update_row();
    QTimer::singleShot(constants::AUTO_START_DELAY_MS, this, &HotkeyWiring::auto_start_listener);
}

void HotkeyWiring::set_keys(const QStringList &keys)
{
    for (int slot = 0; slot < SLOTS; ++slot)
        _keys[slot] = keys.value(slot);
}

void HotkeyWiring::_start_hook()
{
    if (!any_set(_keys))
        return;
    auto *worker = new hotkeys::HotkeyWorker(_keys, _outside.hook_loader);
    connect(worker, &hotkeys::HotkeyWorker::screenshot_triggered, this, &HotkeyWiring::triggered);
    connect(worker, &hotkeys::HotkeyWorker::error_occurred, this, &HotkeyWiring::handle_hotkey_error);
    worker->start();
    _workers << worker;
}

void HotkeyWiring::_dispose(QThread *worker)
{
    // Nothing it still queued may reach the window after this.
    QObject::disconnect(worker, nullptr, this, nullptr);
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

void HotkeyWiring::auto_start_listener()
{
    if (!any_set(_keys))
        return;
    if (_switch->isChecked())
        start_listener();
    else
        _switch->setChecked(true);
}

void HotkeyWiring::_on_listener_switch(bool on)
{
    if (on)
        start_listener();
    else
        stop_listener();
}

void HotkeyWiring::start_listener()
{
    if (!_workers.isEmpty())
        return;
    if (desktop_owns_hotkeys() && any_set(_keys)) {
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
    _start_hook();
    _update_tray_tooltip();
}

void HotkeyWiring::_launch_listener(QThread *worker)
{
    _workers << worker;
    if (_key_setter && _key_setter->pending() > 0) {
        // The listener reads the keys back from KDE's service: it has to
        // have the ones just changed here first.
        connect(_key_setter, &kglobalaccel::KeySetter::pushed, worker, [this, worker] {
            if (_key_setter->pending() == 0 && _workers.contains(worker) && !worker->isRunning()
                && !worker->isFinished())
                worker->start();
        });
    } else {
        worker->start();
    }
}

template <class Listener, class Map>
void HotkeyWiring::_start_desktop_listener(const std::function<void()> &fallback)
{
    Map wanted;
    for (int slot = 0; slot < SLOTS; ++slot)
        if (!_keys.value(slot).isEmpty())
            wanted.insert(shortcut_id(slot), {shortcut_description(slot), _keys.value(slot)});
    // The desktop is asked on the listener's thread: the answer can take
    // seconds, which this thread must not wait for.
    auto *worker = new Listener(wanted, this);
    worker->check_available = true;
    connect(worker, &Listener::activated, this, &HotkeyWiring::triggered);
    connect(worker, &Listener::changed, this, &HotkeyWiring::take_system_keys);
    connect(worker, &Listener::failed, this, &HotkeyWiring::handle_hotkey_error);
    connect(worker, &Listener::unavailable, this, [this, worker, fallback] {
        if (!_workers.removeOne(worker))
            return;
        _dispose(worker);
        fallback();
        _update_tray_tooltip();
    });
    _launch_listener(worker);
}

void HotkeyWiring::_start_kde_listener()
{
    _start_desktop_listener<kglobalaccel::Shortcuts, kglobalaccel::ActionMap>([this] { _start_portal_listener(); });
}

void HotkeyWiring::_start_portal_listener()
{
    _start_desktop_listener<portal_shortcuts::PortalShortcuts, portal_shortcuts::ShortcutMap>([this] {
        // Without the portal the keyboard hook still reaches the X11 programs.
        log().warning(QStringLiteral("Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in X11-Programmen"));
        _start_hook();
    });
}

void HotkeyWiring::stop_listener()
{
    const QList<QThread *> workers = _workers;
    _workers.clear();
    for (QThread *worker : workers)
        _dispose(worker);
    _update_tray_tooltip();
}

void HotkeyWiring::restart_listener()
{
    if (_workers.isEmpty())
        return;
    stop_listener();
    start_listener();
}

void HotkeyWiring::update_row()
{
    if (_display) {
        _display->setText(keynames::display(_keys.value(0)));
        // The field's key colour would also colour its placeholder.
        set_style_property(_display, "empty", _keys.value(0).isEmpty());
    }
    _clear->setEnabled(!_keys.value(0).isEmpty());
    const bool any = any_set(_keys);
    _switch->setEnabled(any);
    if (!any) {
        _switch->setChecked(false);
        if (!_workers.isEmpty())
            stop_listener();
    }
}

QString HotkeyWiring::tray_tooltip() const
{
    const QString active = _workers.isEmpty() ? QString() : keynames::display_list(_keys);
    if (active.isEmpty())
        return constants::APP_NAME;
    return QStringLiteral("%1 (%2)").arg(constants::APP_NAME, active);
}

void HotkeyWiring::_update_tray_tooltip() { emit tray_tooltip_changed(tray_tooltip()); }

void HotkeyWiring::record_hotkey()
{
    // The hook must not fire for the key being recorded.
    bool wanted = !_workers.isEmpty();
    stop_listener();
    {
        hotkeys::HotkeyRecorderDialog dialog(_window, false, _outside.hook_loader);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        const QString key = dialog.get_recorded_key();
        if (accepted && !key.isEmpty()) {
            const QStringList before = _keys;
            _keys[0] = key;
            log().info(QStringLiteral("Hotkey gesetzt auf: %1").arg(key));
            emit changed_by_user();
            push_to_system(before);
            wanted = true;
        }
    }
    update_row();
    if (wanted && any_set(_keys)) {
        if (_switch->isChecked())
            start_listener();
        else
            _switch->setChecked(true);
    }
}

void HotkeyWiring::clear_hotkey()
{
    const QStringList before = _keys;
    _keys[0].clear();
    emit changed_by_user();
    push_to_system(before);
    restart_listener();
    update_row();
}

void HotkeyWiring::take_system_keys(const QMap<QString, QString> &current)
{
    bool changed = false;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        const std::optional<int> found = slot_of(it.key());
        if (!found)
            continue;
        const int slot = *found;
        if (_keys[slot] == it.value())
            continue;
        const auto shown = [](const QString &key) { return key.isEmpty() ? QStringLiteral("-") : key; };
        log().info(QStringLiteral("Tastenkürzel %1 im System geändert: %2 -> %3")
                       .arg(slot + 1)
                       .arg(shown(_keys[slot]), shown(it.value())));
        _keys[slot] = it.value();
        changed = true;
    }
    if (!changed)
        return;
    emit changed_by_desktop();
    update_row();
    _update_tray_tooltip();
}

void HotkeyWiring::push_to_system(const QStringList &before)
{
    if (!desktop_owns_hotkeys() || before == _keys)
        return;
    QVector<kglobalaccel::Change> changes;
    for (int slot = 0; slot < SLOTS; ++slot)
        if (before.value(slot) != _keys.value(slot))
            changes << kglobalaccel::Change{shortcut_id(slot), shortcut_description(slot), _keys.value(slot)};
    if (!_key_setter) {
        _key_setter = new kglobalaccel::KeySetter(this);
        connect(_key_setter, &kglobalaccel::KeySetter::pushed, this,
                [this](bool available, const QMap<QString, QString> &refused) {
                    if (!available) {
                        _outside.inform(_window, QStringLiteral("Tastenkürzel"),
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
    _key_setter->push(changes);
}

void HotkeyWiring::handle_hotkey_error(const QString &message)
{
    log().error(QStringLiteral("Hotkey-Fehler: %1").arg(message));
    // Not modal: the listener's errors come at any moment, also just before
    // a capture, whose overlay a modal box would keep from the user. A later
    // error replaces the text of a box still open.
    if (!_error_box) {
        _error_box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tastenkürzel"), QString(),
                                           QMessageBox::Ok, _window);
        _error_box->setObjectName(QStringLiteral("hotkey_error_box"));
        _error_box->setTextFormat(Qt::PlainText);  // a portal's own words may be in it
        _error_box->setWindowModality(Qt::NonModal);
        _error_box->setAttribute(Qt::WA_DeleteOnClose);
    }
    _error_box->setText(message);
    _error_box->show();
    _error_box->raise();
}

}  // namespace snaplark::app
