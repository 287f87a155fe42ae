/*
 * Carries the settings between the stored configuration, the `_values` map the window works with
 * and the settings dialog. `load` fills the map, `show_dialog` merges an accepted result into it,
 * and `save` writes it back. Hotkeys and the last link live in the two objects given to `attach`,
 * which therefore has to run before any of these.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>

#include "app_log.h"
#include "constants.h"
#include "editor/keymap.h"
#include "hotkey_wiring.h"
#include "outside_world.h"
#include "platform.h"
#include "result_actions.h"
#include "service/uploader.h"
#include "settings_dialog.h"
#include "window_settings.h"

namespace snaplark::app {

WindowSettings::WindowSettings(OutsideWorld &outside, const std::optional<QVariantMap> &account,
                               std::function<QString()> current_mode, QWidget *window)
    : QObject(window), _outside(outside), _account(account), _current_mode(std::move(current_mode)), _window(window)
{
}

void WindowSettings::attach(HotkeyWiring &hotkeys, ResultActions &results)
{
    _hotkeys = &hotkeys;
    _results = &results;
}

QString WindowSettings::load()
{
    QStringList keys;
    // Slot numbers are part of the stored names, from `hotkey_0` up to one below `SLOTS`; `save`
    // writes the same names.
    for (int slot = 0; slot < HotkeyWiring::SLOTS; ++slot)
        keys << _config.text(QStringLiteral("hotkey_%1").arg(slot));
    _hotkeys->set_keys(keys);
    _hotkeys->update_row();

    // Some names in the map differ from the stored ones, such as `tool` for `screenshot_tool` and
    // `notify` for `notifications`. A new setting needs its pair here and in `save`, or it is lost
    // on one of the two ways.
    _values.clear();
    _values[QStringLiteral("delay")] = _config.number(QStringLiteral("delay"));
    _values[QStringLiteral("tool")] = _config.choice(QStringLiteral("screenshot_tool"), platform::SCREENSHOT_TOOLS_UI);
    // Stored as a word but held as a flag: anything other than "live" counts as frozen, and `save`
    // turns the flag back into one of the two words.
    _values[QStringLiteral("region_live")] = _config.text(QStringLiteral("region_capture")) == QLatin1String("live");
    _values[QStringLiteral("show_magnifier")] = _config.flag(QStringLiteral("show_magnifier"));
    _values[QStringLiteral("magnifier_pixel_count")] = _config.number(QStringLiteral("magnifier_pixel_count"));
    _values[QStringLiteral("magnifier_zoom")] = _config.number(QStringLiteral("magnifier_zoom"));
    _values[QStringLiteral("notify")] = _config.flag(QStringLiteral("notifications"));
    _values[QStringLiteral("direct_link")] = _config.flag(QStringLiteral("direct_link"));
    _values[QStringLiteral("tray")] = _config.flag(QStringLiteral("tray_minimize"));
    _values[QStringLiteral("save_locally")] = _config.flag(QStringLiteral("save_locally"));
    _values[QStringLiteral("privacy_guard")] = _config.flag(QStringLiteral("privacy_guard"));
    _values[QStringLiteral("local_save_path")] = _config.text(QStringLiteral("local_save_path"));
    _values[QStringLiteral("filename_pattern")] = _config.text(QStringLiteral("filename_pattern"));
    _values[QStringLiteral("auto_update")] = _config.flag(QStringLiteral("auto_update"));
    _values[QStringLiteral("update_channel")] =
        _config.choice(QStringLiteral("update_channel"), {QStringLiteral("stable"), QStringLiteral("ptb")});
    _values[QStringLiteral("sync_prefs")] = _config.flag(QStringLiteral("sync/enabled"));

    _results->set_last_url(_config.text(QStringLiteral("last_url")));
    // The mode is not kept in the map; the caller gets it here, and `save` asks for it through
    // `_current_mode`.
    return _config.text(QStringLiteral("mode"));
}

bool WindowSettings::save()
{
    config::Config::Values values;
    const QStringList keys = _hotkeys->keys();
    // `value` yields an empty string for a slot beyond the end of the list, so a short list still
    // writes every slot.
    for (int slot = 0; slot < HotkeyWiring::SLOTS; ++slot)
        values.append({QStringLiteral("hotkey_%1").arg(slot), keys.value(slot)});
    // First the stored name, then the name in the map. A name absent from the map would be written
    // as an invalid value.
    auto from_map = [&](const char *key, const char *name) {
        values.append({QString::fromLatin1(key), _values.value(QString::fromLatin1(name))});
    };
    values.append({QStringLiteral("mode"), _current_mode()});
    from_map("delay", "delay");
    from_map("notifications", "notify");
    from_map("direct_link", "direct_link");
    from_map("tray_minimize", "tray");
    from_map("screenshot_tool", "tool");
    values.append({QStringLiteral("region_capture"), _values.value(QStringLiteral("region_live")).toBool()
                                                         ? QStringLiteral("live")
                                                         : QStringLiteral("frozen")});
    from_map("show_magnifier", "show_magnifier");
    from_map("magnifier_pixel_count", "magnifier_pixel_count");
    from_map("magnifier_zoom", "magnifier_zoom");
    from_map("save_locally", "save_locally");
    from_map("privacy_guard", "privacy_guard");
    from_map("local_save_path", "local_save_path");
    from_map("filename_pattern", "filename_pattern");
    from_map("auto_update", "auto_update");
    from_map("update_channel", "update_channel");
    from_map("sync/enabled", "sync_prefs");
    values.append({QStringLiteral("last_url"), _results->last_url()});
    // Everything goes to the configuration in one batch, and its result tells the caller whether
    // it was saved.
    return _config.set_many(values);
}

void WindowSettings::save_for_user()
{
    if (!save())
        _outside.warn(_window, QStringLiteral("Einstellungen"), _config.unsaved_message());
}

void WindowSettings::show_dialog()
{
    // The tray's menu still answers while the dialog is open (its host talks
    // over D-Bus); a second dialog's result would be overwritten by the first's.
    if (_dialog_open) {
        if (auto *open = _window->findChild<AdvancedSettingsDialog *>()) {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    // Fetched before the dialog is built, with a wait cursor; it stays empty without an account.
    const std::optional<QVariantMap> upload = _load_upload_settings();
    QVariantMap input = _values;
    input[QStringLiteral("hotkeys")] = _hotkeys->keys();
    QVariantMap editor_keys;
    const keymap::KeyMap stored_keys = keymap::load(&_config);
    // This copy of the keys is also the baseline for finding out afterwards which ones the user
    // changed.
    for (auto it = stored_keys.begin(); it != stored_keys.end(); ++it)
        editor_keys.insert(it.key(), it.value());
    input[QStringLiteral("editor_keys")] = editor_keys;

    AdvancedSettingsDialog dialog(_window, input, upload);
    dialog.hook_loader = _outside.hook_loader;
    // The listener's hook would start a capture for the very key being recorded.
    bool listening = false;
    connect(&dialog, &AdvancedSettingsDialog::recording, this, [this, &listening](bool active) {
        if (active) {
            listening = _hotkeys->listening();
            _hotkeys->stop_listener();
        } else if (listening) {
            _hotkeys->start_listener();
        }
    });
    // A pull answered meanwhile waits: it is taken over first, and only what
    // the user changed here is written over it.
    _dialog_open = true;
    // `exec` runs its own event loop, so timers, tray clicks and network answers are still
    // handled, and the stored values may change before it returns.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Cleared before the signal, which goes out on cancel as well, so whatever waited for the
    // dialog is handled before the result is read and merged.
    _dialog_open = false;
    emit dialog_closed();
    if (!accepted)
        return;
    // Entries that need their own handling are removed with `take`, so that what remains can be
    // merged into `_values` as it is.
    QVariantMap result = dialog.get_settings();

    if (result.contains(QStringLiteral("upload"))) {
        const QVariantMap wanted = result.take(QStringLiteral("upload")).toMap();
        const QVariantMap loaded = upload.value_or(QVariantMap());
        // Sent only when the domain or the retention differs from what was loaded; without loaded
        // values the comparison is against an empty domain and 0 days.
        if (wanted.value(QStringLiteral("domain")).toString() != loaded.value(QStringLiteral("domain")).toString()
            || wanted.value(QStringLiteral("retention_days")).toInt() != loaded.value(QStringLiteral("retention_days")).toInt())
            _save_upload_settings(wanted);
    }
    const bool autostart = result.take(QStringLiteral("autostart")).toBool();
    // Compared with the system's actual state, not with a stored setting, so the switch is only
    // made when it would change something.
    if (autostart != platform::AutostartManager::is_autostart_enabled())
        _set_autostart(autostart);

    const QVariantMap keys = result.take(QStringLiteral("editor_keys")).toMap();
    keymap::KeyMap key_values;
    // Keeps only the keys that differ from the baseline, so an unchanged key does not overwrite
    // one that was stored while the dialog was open.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it.value() != editor_keys.value(it.key()))
            key_values.insert(it.key(), it.value().toString());
    keymap::save(&_config, key_values);

    // Taken before `set_keys` replaces them, because `push_to_system` gets the old keys further
    // down.
    const QStringList before = _hotkeys->keys();
    // Slot 0 is the main page's own.
    const QStringList wanted_hotkeys = result.take(QStringLiteral("hotkeys")).toStringList();
    // Slot 0 keeps its current key whatever the dialog returned for it; the others come from the
    // dialog, and a missing one becomes empty.
    QStringList slot_keys{before.value(0)};
    for (int slot = 1; slot < HotkeyWiring::SLOTS; ++slot)
        slot_keys << wanted_hotkeys.value(slot);
    _hotkeys->set_keys(slot_keys);

    // Both comparisons need the old values, so they have to come before the merge below.
    const bool channel_changed =
        result.value(QStringLiteral("update_channel")) != _values.value(QStringLiteral("update_channel"));
    const bool sync_switched_on =
        !_values.value(QStringLiteral("sync_prefs")).toBool() && result.value(QStringLiteral("sync_prefs")).toBool();
    // Overwrites or adds single entries; a setting the dialog did not return keeps its value.
    for (auto it = result.begin(); it != result.end(); ++it)
        _values.insert(it.key(), it.value());
    // Comes after the hotkeys and the map are both up to date, since `save` reads from both, and
    // before the signals that announce the change.
    save_for_user();

    _hotkeys->push_to_system(before);
    if (channel_changed)
        emit channel_changed_by_user();
    _hotkeys->restart_listener();
    _hotkeys->update_row();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    emit saved(sync_switched_on);
}

std::optional<QVariantMap> WindowSettings::_load_upload_settings()
{
    // No account gives an empty optional, while a failed request gives a map with an `error`
    // entry, so the dialog can tell the two apart.
    if (!_account)
        return std::nullopt;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QVariantMap record;
    try {
        record = uploader::upload_settings(*_account);
    } catch (const uploader::SettingsError &e) {
        record = {{QStringLiteral("error"), e.message()}};
    }
    QApplication::restoreOverrideCursor();
    return record;
}

void WindowSettings::_save_upload_settings(const QVariantMap &wanted)
{
    if (!_account)
        return;
    QVariantMap answer;
    try {
        // The same function as for loading, here with the new domain and days.
        answer = uploader::upload_settings(*_account, wanted.value(QStringLiteral("domain")).toString(),
                                           wanted.value(QStringLiteral("retention_days")).toInt());
    } catch (const uploader::SettingsError &e) {
        _outside.warn(_window, QStringLiteral("Uploads"), QStringLiteral("Nicht gespeichert: %1").arg(e.message()));
        return;
    }
    // Shows the values from the service's answer, not the ones asked for.
    _results->set_status(QStringLiteral("Neue Uploads: %1, %2 Tage.")
                             .arg(answer.value(QStringLiteral("domain")).toString())
                             .arg(answer.value(QStringLiteral("retention_days")).toInt()),
                         QStringLiteral("ok"));
}

void WindowSettings::_set_autostart(bool enabled)
{
    // `toggle_autostart` may be unset; that counts as a failure, and the user gets the warning for
    // the direction that was wanted.
    const bool ok = _outside.toggle_autostart && _outside.toggle_autostart(enabled);
    if (ok) {
        log().info(enabled ? QStringLiteral("System-Autostart aktiviert") : QStringLiteral("System-Autostart deaktiviert"));
        return;
    }
    _outside.warn(_window, QStringLiteral("Autostart"), enabled ? QStringLiteral("Autostart konnte nicht eingeschaltet werden.")
                   : QStringLiteral("Autostart konnte nicht ausgeschaltet werden."));
}

}  // namespace snaplark::app
