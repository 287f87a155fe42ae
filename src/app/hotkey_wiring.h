#pragma once

#include <functional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QThread;
class QWidget;

namespace snaplark::kglobalaccel {
class KeySetter;
}

namespace snaplark::app {

class OutsideWorld;

// Which listener serves the capture hotkeys (the keyboard hook, KDE's
// shortcut service or the portal), when it runs, the keys in their four
// slots, and the main page's hotkey row that shows and changes slot 0.
class HotkeyWiring : public QObject
{
    Q_OBJECT

public:
    static constexpr int SLOTS = 4;

    HotkeyWiring(OutsideWorld &outside, QWidget *window);
    ~HotkeyWiring() override;

    // The row ("Ändern", "×") and the switch, at the end of `layout`.
    void build_row(QWidget *page, QBoxLayout *layout);
    // The key field at the front of the row; `before` precedes it in the tab order.
    void build_display(QWidget *page, QWidget *before);
    // Wires the row; the listener starts a little later where keys are set.
    void start();

    QStringList keys() const { return _keys; }
    // New keys for the slots, as read from the store or chosen in the settings.
    void set_keys(const QStringList &keys);
    // The slots' keys changed from `before`: KDE's service and the portal
    // desktops are told of the new ones.
    void push_to_system(const QStringList &before);
    // Keys the desktop reports as bound now (changed in its settings).
    void take_system_keys(const QMap<QString, QString> &current);

    void record_hotkey();
    void clear_hotkey();
    void auto_start_listener();
    bool listening() const { return !_workers.isEmpty(); }
    void start_listener();
    void stop_listener();
    void restart_listener();
    void update_row();
    void handle_hotkey_error(const QString &message);
    // The tray's tool tip: APP_NAME, with the listening hotkeys in parentheses.
    QString tray_tooltip() const;

signals:
    void triggered();
    // The user changed a key here (to be saved, and told if that fails).
    void changed_by_user();
    // The desktop changed keys (to be saved).
    void changed_by_desktop();
    void tray_tooltip_changed(const QString &text);

private:
    void _on_listener_switch(bool on);
    void _start_hook();
    void _start_kde_listener();
    void _start_portal_listener();
    // A desktop listener (KDE's service or the portal) for the set slots;
    // `fallback` runs when the desktop has none.
    template <class Listener, class Map>
    void _start_desktop_listener(const std::function<void()> &fallback);
    // Starts a desktop listener once the key changes handed to KDE are in.
    void _launch_listener(QThread *worker);
    // Ends a listener without waiting for it; it is deleted once its thread ends.
    void _dispose(QThread *worker);
    void _update_tray_tooltip();

    OutsideWorld &_outside;
    QWidget *_window;
    QStringList _keys{QString(), QString(), QString(), QString()};
    // The running listener: empty or one worker (keyboard hook or portal session).
    QList<QThread *> _workers;
    // The listener's last error, while its box is open.
    QPointer<QMessageBox> _error_box;
    // Hands changed hotkeys to KDE's shortcut service off this thread.
    kglobalaccel::KeySetter *_key_setter = nullptr;
    QBoxLayout *_row = nullptr;
    QLineEdit *_display = nullptr;
    QPushButton *_change = nullptr;
    QPushButton *_clear = nullptr;
    QCheckBox *_switch = nullptr;
};

}  // namespace snaplark::app
