#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "config.h"

class QWidget;

namespace snaplark::app {

class HotkeyWiring;
class OutsideWorld;
class ResultActions;

// The window's settings: the store, the map its collaborators read (keys as
// in the store, named for the window: "delay", "tool", "notify", …), read
// and written whole, and the settings dialog's round trip. The hotkeys and
// the last link live with their collaborators and travel with the rest.
class WindowSettings : public QObject
{
    Q_OBJECT

public:
    // `account` is the window's signed-in account (the upload settings are
    // its own); `current_mode` the mode the main page has chosen.
    WindowSettings(OutsideWorld &outside, const std::optional<QVariantMap> &account,
                   std::function<QString()> current_mode, QWidget *window);

    // The collaborators whose state is saved along, made after the store.
    void attach(HotkeyWiring &hotkeys, ResultActions &results);

    // The store and the map, for the collaborators made with them.
    config::Config &store() { return _config; }
    QVariantMap &values() { return _values; }

    // Reads the store; answers the stored capture mode.
    QString load();
    // False when the store took not all of them (logged).
    bool save();
    // Saves after a change the user made, and tells them when it did not stick.
    void save_for_user();

    // The settings dialog, and what its result changes.
    void show_dialog();
    bool dialog_open() const { return _dialog_open; }

signals:
    // The dialog's result has another update channel.
    void channel_changed_by_user();
    // The dialog was accepted and its result saved.
    void saved(bool sync_switched_on);
    // The dialog closed (accepted or not).
    void dialog_closed();

private:
    std::optional<QVariantMap> _load_upload_settings();
    void _save_upload_settings(const QVariantMap &wanted);
    void _set_autostart(bool enabled);

    OutsideWorld &_outside;
    const std::optional<QVariantMap> &_account;
    const std::function<QString()> _current_mode;
    QWidget *const _window;
    HotkeyWiring *_hotkeys = nullptr;
    ResultActions *_results = nullptr;
    config::Config _config;
    QVariantMap _values;
    bool _dialog_open = false;
};

}  // namespace snaplark::app
