#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include "editor/keymap.h"
#include "hotkeys/keyboard_hook.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace snaplark::app {

// Every setting that is not on the main page. Works on a copy: the caller
// takes get_settings() after acceptance and stores it; only the file-manager
// button acts at once.
class AdvancedSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int HOTKEY_SLOTS = 3;  // slots 1 to 3; slot 0 lives on the main page

    // `upload`: none when signed out; a record with only "error" when loading failed.
    AdvancedSettingsDialog(QWidget *parent, const QVariantMap &settings, const std::optional<QVariantMap> &upload);

    QVariantMap get_settings() const;
    void accept() override;

    void load_settings();
    void record_hotkey(int slot);
    void clear_hotkey(int slot);
    void record_editor_key(const QString &action);
    void set_editor_key(const QString &action, const QString &portable);
    keymap::KeyMap editor_keys() const;
    void select_local_save_path();
    void toggle_dolphin_integration();

    // The keyboard hook of the key recorder (tests pass their own).
    hotkeys::HookLoader hook_loader = &hotkeys::load_keyboard_hook;
    // The folder chooser: the chosen directory or empty.
    std::function<QString(QWidget *parent, const QString &caption, const QString &start)> ask_directory;

private:
    // Declared before the read-only views below that refer to them.
    QScrollArea *_scroll_area = nullptr;
    QGroupBox *_upload_group = nullptr;
    QComboBox *_domain_combo = nullptr;
    QSlider *_retention_slider = nullptr;
    QLabel *_retention_label = nullptr;
    QCheckBox *_direct_link_check = nullptr;
    QCheckBox *_privacy_check = nullptr;
    QVector<QLineEdit *> _hotkey_fields;
    QVector<QPushButton *> _hotkey_buttons;
    QVector<QPushButton *> _hotkey_clear_buttons;
    QGroupBox *_capture_group = nullptr;
    QSpinBox *_delay_spin = nullptr;
    QLabel *_source_label = nullptr;
    QComboBox *_source_combo = nullptr;
    QComboBox *_region_combo = nullptr;
    QCheckBox *_magnifier_check = nullptr;
    QSpinBox *_grid_spin = nullptr;
    QSpinBox *_zoom_spin = nullptr;
    QGroupBox *_keys_group = nullptr;
    QMap<QString, QLineEdit *> _key_fields;
    QMap<QString, QPushButton *> _key_buttons;
    QMap<QString, QPushButton *> _key_clear_buttons;
    QComboBox *_wheel_combo = nullptr;
    QComboBox *_drag_combo = nullptr;
    QLabel *_conflict_label = nullptr;
    QPushButton *_restore_keys_button = nullptr;
    QGroupBox *_local_group = nullptr;
    QCheckBox *_save_locally_check = nullptr;
    QLineEdit *_folder_field = nullptr;
    QLabel *_folder_hint = nullptr;
    QPushButton *_folder_button = nullptr;
    QLineEdit *_pattern_field = nullptr;
    QLabel *_pattern_preview = nullptr;
    QGroupBox *_program_group = nullptr;
    QCheckBox *_notify_check = nullptr;
    QCheckBox *_tray_check = nullptr;
    QCheckBox *_autostart_check = nullptr;
    QLabel *_channel_label = nullptr;
    QComboBox *_channel_combo = nullptr;
    QCheckBox *_auto_update_check = nullptr;
    QCheckBox *_sync_check = nullptr;
    QGroupBox *_file_manager_group = nullptr;
    QPushButton *_file_manager_button = nullptr;
    QPushButton *_cancel_button = nullptr;
    QPushButton *_save_button = nullptr;

public:
    // Read-only views of the widgets (hooks of the style sheet by object name;
    // users and tests work them).
    QScrollArea *const &scroll_area = _scroll_area;
    QGroupBox *const &upload_group = _upload_group;
    QComboBox *const &domain_combo = _domain_combo;
    QSlider *const &retention_slider = _retention_slider;
    QLabel *const &retention_label = _retention_label;
    QCheckBox *const &direct_link_check = _direct_link_check;
    QCheckBox *const &privacy_check = _privacy_check;
    const QVector<QLineEdit *> &hotkey_fields = _hotkey_fields;  // the German text of each key
    const QVector<QPushButton *> &hotkey_buttons = _hotkey_buttons;
    const QVector<QPushButton *> &hotkey_clear_buttons = _hotkey_clear_buttons;
    QGroupBox *const &capture_group = _capture_group;
    QSpinBox *const &delay_spin = _delay_spin;
    QLabel *const &source_label = _source_label;
    QComboBox *const &source_combo = _source_combo;
    QComboBox *const &region_combo = _region_combo;
    QCheckBox *const &magnifier_check = _magnifier_check;
    QSpinBox *const &grid_spin = _grid_spin;
    QSpinBox *const &zoom_spin = _zoom_spin;
    QGroupBox *const &keys_group = _keys_group;
    const QMap<QString, QLineEdit *> &key_fields = _key_fields;
    const QMap<QString, QPushButton *> &key_buttons = _key_buttons;
    const QMap<QString, QPushButton *> &key_clear_buttons = _key_clear_buttons;
    QComboBox *const &wheel_combo = _wheel_combo;
    QComboBox *const &drag_combo = _drag_combo;
    QLabel *const &conflict_label = _conflict_label;
    QPushButton *const &restore_keys_button = _restore_keys_button;
    QGroupBox *const &local_group = _local_group;
    QCheckBox *const &save_locally_check = _save_locally_check;
    QLineEdit *const &folder_field = _folder_field;
    QLabel *const &folder_hint = _folder_hint;  // says so when the folder does not exist
    QPushButton *const &folder_button = _folder_button;
    QLineEdit *const &pattern_field = _pattern_field;
    QLabel *const &pattern_preview = _pattern_preview;
    QGroupBox *const &program_group = _program_group;
    QCheckBox *const &notify_check = _notify_check;
    QCheckBox *const &tray_check = _tray_check;
    QCheckBox *const &autostart_check = _autostart_check;
    QLabel *const &channel_label = _channel_label;
    QComboBox *const &channel_combo = _channel_combo;
    QCheckBox *const &auto_update_check = _auto_update_check;
    QCheckBox *const &sync_check = _sync_check;
    QGroupBox *const &file_manager_group = _file_manager_group;
    QPushButton *const &file_manager_button = _file_manager_button;
    QPushButton *const &cancel_button = _cancel_button;
    QPushButton *const &save_button = _save_button;

signals:
    // A key recorder opens (true) or closes (false): a running hotkey
    // listener must not fire for the key being recorded.
    void recording(bool active);

private:
    void _build_upload_section(QVBoxLayout *layout);
    void _build_hotkey_section(QVBoxLayout *layout);
    void _set_hotkey(int index, const QString &name);
    void _build_capture_section(QVBoxLayout *layout);
    void _build_keys_section(QVBoxLayout *layout);
    void _build_local_section(QVBoxLayout *layout);
    void _build_program_section(QVBoxLayout *layout);
    void _build_file_manager_section(QVBoxLayout *layout);
    void _set_editor_keys(const keymap::KeyMap &values);
    void _refresh_conflicts();
    void _refresh_retention_label();
    void _refresh_pattern_preview();
    void _refresh_folder_hint();
    void _refresh_file_manager_button();
    QString _record(bool combination);

    QStringList _hotkey_names;  // the stored key names, "" for none
    const QVariantMap _settings;
    const std::optional<QVariantMap> _upload;
    keymap::KeyMap _editor_keys;  // action -> portable text
};

}  // namespace snaplark::app
