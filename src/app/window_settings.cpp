// The window's settings: read from the store, written back, and the
// settings dialog's round trip.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>

#include "constants.h"
#include "editor/keymap.h"
#include "hotkey_wiring.h"
#include "logger.h"
#include "main_window.h"
#include "outside_world.h"
#include "platform.h"
#include "preference_sync.h"
#include "result_actions.h"
#include "service/uploader.h"
#include "settings_dialog.h"
#include "update_flow.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

}  // namespace

void SnaplarkWindow::load_settings()
{
    QStringList keys;
    for (int slot = 0; slot < HotkeyWiring::SLOTS; ++slot)
        keys << config.text(QStringLiteral("hotkey_%1").arg(slot));
    _hotkeys->set_keys(keys);
    _hotkeys->update_row();

    const int mode = constants::SCREENSHOT_MODES_UI.indexOf(config.text(QStringLiteral("mode")));
    _mode_group->button(mode < 0 ? 0 : mode)->setChecked(true);

    settings.clear();
    settings[QStringLiteral("delay")] = config.number(QStringLiteral("delay"));
    settings[QStringLiteral("tool")] = config.choice(QStringLiteral("screenshot_tool"), platform::SCREENSHOT_TOOLS_UI);
    settings[QStringLiteral("region_live")] = config.text(QStringLiteral("region_capture")) == QLatin1String("live");
    settings[QStringLiteral("show_magnifier")] = config.flag(QStringLiteral("show_magnifier"));
    settings[QStringLiteral("magnifier_pixel_count")] = config.number(QStringLiteral("magnifier_pixel_count"));
    settings[QStringLiteral("magnifier_zoom")] = config.number(QStringLiteral("magnifier_zoom"));
    settings[QStringLiteral("notify")] = config.flag(QStringLiteral("notifications"));
    settings[QStringLiteral("direct_link")] = config.flag(QStringLiteral("direct_link"));
    settings[QStringLiteral("tray")] = config.flag(QStringLiteral("tray_minimize"));
    settings[QStringLiteral("save_locally")] = config.flag(QStringLiteral("save_locally"));
    settings[QStringLiteral("privacy_guard")] = config.flag(QStringLiteral("privacy_guard"));
    settings[QStringLiteral("local_save_path")] = config.text(QStringLiteral("local_save_path"));
    settings[QStringLiteral("filename_pattern")] = config.text(QStringLiteral("filename_pattern"));
    settings[QStringLiteral("auto_update")] = config.flag(QStringLiteral("auto_update"));
    settings[QStringLiteral("update_channel")] =
        config.choice(QStringLiteral("update_channel"), {QStringLiteral("stable"), QStringLiteral("ptb")});
    settings[QStringLiteral("sync_prefs")] = config.flag(QStringLiteral("sync/enabled"));

    _results->set_last_url(config.text(QStringLiteral("last_url")));
}

bool SnaplarkWindow::save_settings()
{
    config::Config::Values values;
    const QStringList keys = _hotkeys->keys();
    for (int slot = 0; slot < HotkeyWiring::SLOTS; ++slot)
        values.append({QStringLiteral("hotkey_%1").arg(slot), keys.value(slot)});
    auto from_map = [&](const char *key, const char *name) {
        values.append({QString::fromLatin1(key), settings.value(QString::fromLatin1(name))});
    };
    values.append({QStringLiteral("mode"), current_mode()});
    from_map("delay", "delay");
    from_map("notifications", "notify");
    from_map("direct_link", "direct_link");
    from_map("tray_minimize", "tray");
    from_map("screenshot_tool", "tool");
    values.append({QStringLiteral("region_capture"), settings.value(QStringLiteral("region_live")).toBool()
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
    return config.set_many(values);
}

void SnaplarkWindow::save_settings_for_user()
{
    if (!save_settings())
        _outside->warn(this, QStringLiteral("Einstellungen"), config.unsaved_message());
}

QString SnaplarkWindow::current_mode() const
{
    const int id = _mode_group->checkedId();
    return constants::SCREENSHOT_MODES_UI.value(id < 0 ? 0 : id, constants::SCREENSHOT_MODES_UI.first());
}

void SnaplarkWindow::show_advanced_settings()
{
    // The tray's menu still answers while the dialog is open (its host talks
    // over D-Bus); a second dialog's result would be overwritten by the first's.
    if (_settings_open) {
        if (auto *open = findChild<AdvancedSettingsDialog *>()) {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    const std::optional<QVariantMap> upload = _load_upload_settings();
    QVariantMap input = settings;
    input[QStringLiteral("hotkeys")] = _hotkeys->keys();
    QVariantMap editor_keys;
    const keymap::KeyMap stored_keys = keymap::load(&config);
    for (auto it = stored_keys.begin(); it != stored_keys.end(); ++it)
        editor_keys.insert(it.key(), it.value());
    input[QStringLiteral("editor_keys")] = editor_keys;

    AdvancedSettingsDialog dialog(this, input, upload);
    dialog.hook_loader = _outside->hook_loader;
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
    _settings_open = true;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    _settings_open = false;
    _prefs->release_held_pull();
    if (!accepted)
        return;
    QVariantMap result = dialog.get_settings();

    if (result.contains(QStringLiteral("upload"))) {
        const QVariantMap wanted = result.take(QStringLiteral("upload")).toMap();
        const QVariantMap loaded = upload.value_or(QVariantMap());
        if (wanted.value(QStringLiteral("domain")).toString() != loaded.value(QStringLiteral("domain")).toString()
            || wanted.value(QStringLiteral("retention_days")).toInt() != loaded.value(QStringLiteral("retention_days")).toInt())
            _save_upload_settings(wanted);
    }
    const bool autostart = result.take(QStringLiteral("autostart")).toBool();
    if (autostart != platform::AutostartManager::is_autostart_enabled())
        _set_autostart(autostart);

    const QVariantMap keys = result.take(QStringLiteral("editor_keys")).toMap();
    keymap::KeyMap key_values;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it.value() != editor_keys.value(it.key()))
            key_values.insert(it.key(), it.value().toString());
    keymap::save(&config, key_values);

    const QStringList before = _hotkeys->keys();
    // Slot 0 is the main page's own.
    const QStringList wanted_hotkeys = result.take(QStringLiteral("hotkeys")).toStringList();
    QStringList slot_keys{before.value(0)};
    for (int slot = 1; slot < HotkeyWiring::SLOTS; ++slot)
        slot_keys << wanted_hotkeys.value(slot);
    _hotkeys->set_keys(slot_keys);

    const bool channel_changed =
        result.value(QStringLiteral("update_channel")) != settings.value(QStringLiteral("update_channel"));
    const bool sync_switched_on =
        !settings.value(QStringLiteral("sync_prefs")).toBool() && result.value(QStringLiteral("sync_prefs")).toBool();
    for (auto it = result.begin(); it != result.end(); ++it)
        settings.insert(it.key(), it.value());
    save_settings_for_user();

    _hotkeys->push_to_system(before);
    if (channel_changed)
        _updates->channel_changed();
    _hotkeys->restart_listener();
    _hotkeys->update_row();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    if (sync_switched_on)
        sync_prefs();
    else
        sync_prefs(true);
}

std::optional<QVariantMap> SnaplarkWindow::_load_upload_settings()
{
    if (!account)
        return std::nullopt;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QVariantMap record;
    try {
        record = uploader::upload_settings(*account);
    } catch (const uploader::SettingsError &e) {
        record = {{QStringLiteral("error"), e.message()}};
    }
    QApplication::restoreOverrideCursor();
    return record;
}

void SnaplarkWindow::_save_upload_settings(const QVariantMap &wanted)
{
    if (!account)
        return;
    QVariantMap answer;
    try {
        answer = uploader::upload_settings(*account, wanted.value(QStringLiteral("domain")).toString(),
                                           wanted.value(QStringLiteral("retention_days")).toInt());
    } catch (const uploader::SettingsError &e) {
        _outside->warn(this, QStringLiteral("Uploads"), QStringLiteral("Nicht gespeichert: %1").arg(e.message()));
        return;
    }
    _results->set_status(QStringLiteral("Neue Uploads: %1, %2 Tage.")
                             .arg(answer.value(QStringLiteral("domain")).toString())
                             .arg(answer.value(QStringLiteral("retention_days")).toInt()),
                         QStringLiteral("ok"));
}

void SnaplarkWindow::_set_autostart(bool enabled)
{
    const bool ok = _outside->toggle_autostart && _outside->toggle_autostart(enabled);
    if (ok) {
        log().info(enabled ? QStringLiteral("System-Autostart aktiviert") : QStringLiteral("System-Autostart deaktiviert"));
        return;
    }
    _outside->warn(this, QStringLiteral("Autostart"), enabled ? QStringLiteral("Autostart konnte nicht eingeschaltet werden.")
                   : QStringLiteral("Autostart konnte nicht ausgeschaltet werden."));
}

}  // namespace snaplark::app
