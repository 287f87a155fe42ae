/*
 * Puts a form over a settings map: the constructor takes the map, builders fill a layout section
 * by section, and get_settings() gives the result as a map of its own. The widgets are private
 * pointers with read-only accessors, so outside code can work a widget but can't replace it.
 * Hotkey names and editor keys are held as data beside the fields that display them. The key
 * recorder's hook and the folder chooser are public, replaceable functions, so both can be driven
 * without the real keyboard or a real dialog.
 */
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

// Declared by name since the header needs nothing but pointers to them; code that calls into a
// widget it got from an accessor has to include that widget's own header.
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
    // A loop over these slots runs from 1 to HOTKEY_SLOTS inclusive; starting at 0 would reach the
    // main page's slot.
    static constexpr int HOTKEY_SLOTS = 3;  // slots 1 to 3; slot 0 lives on the main page

    // `upload`: none when signed out; a record with only "error" when loading failed.
    AdvancedSettingsDialog(QWidget *parent, const QVariantMap &settings, const std::optional<QVariantMap> &upload);

    // Returned by value, so changes the caller makes to the map don't reach the dialog.
    QVariantMap get_settings() const;
    // Overrides the virtual slot that closes a QDialog with the result Accepted: the dialog closes
    // that way only if the override goes on to the base version.
    void accept() override;

    void load_settings();
    void record_hotkey(int slot);
    void clear_hotkey(int slot);
    void record_editor_key(const QString &action);
    void set_editor_key(const QString &action, const QString &portable);
    // A snapshot by value: later recordings don't show up in a map taken earlier.
    keymap::KeyMap editor_keys() const;
    // An empty answer from ask_directory means that no folder was chosen; it is not a path to
    // store.
    void select_local_save_path();
    // Takes effect when it is called, so rejecting the dialog afterwards doesn't undo it.
    void toggle_dolphin_integration();

    // The keyboard hook of the key recorder (tests pass their own).
    hotkeys::HookLoader hook_loader = &hotkeys::load_keyboard_hook;
    // The folder chooser: the chosen directory or empty.
    std::function<QString(QWidget *parent, const QString &caption, const QString &start)> ask_directory;

private:
    // Declared before the read-only views below that refer to them.
    QScrollArea *_scroll_area = nullptr;
    // The widget pointers start as null, and the class declares no destructor to delete them:
    // their lifetime rests on Qt's parent ownership.
    QGroupBox *_upload_group = nullptr;
    QComboBox *_domain_combo = nullptr;
    QSlider *_retention_slider = nullptr;
    QLabel *_retention_label = nullptr;
    QCheckBox *_direct_link_check = nullptr;
    QCheckBox *_privacy_check = nullptr;
    // Hotkey widgets are kept by position, whereas the editor key widgets further down are looked
    // up by action name.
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
    // A QMap iterates in the order of its keys, so a walk over these goes alphabetically by
    // action, whatever the order of the rows on screen.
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
    // The widgets (hooks of the style sheet by object name; users and tests work them).
    QScrollArea *scroll_area() const { return _scroll_area; }
    QGroupBox *upload_group() const { return _upload_group; }
    QComboBox *domain_combo() const { return _domain_combo; }
    QSlider *retention_slider() const { return _retention_slider; }
    QLabel *retention_label() const { return _retention_label; }
    QCheckBox *direct_link_check() const { return _direct_link_check; }
    QCheckBox *privacy_check() const { return _privacy_check; }
    const QVector<QLineEdit *> &hotkey_fields() const { return _hotkey_fields; }  // the German text of each key
    const QVector<QPushButton *> &hotkey_buttons() const { return _hotkey_buttons; }
    const QVector<QPushButton *> &hotkey_clear_buttons() const { return _hotkey_clear_buttons; }
    QGroupBox *capture_group() const { return _capture_group; }
    QSpinBox *delay_spin() const { return _delay_spin; }
    QLabel *source_label() const { return _source_label; }
    QComboBox *source_combo() const { return _source_combo; }
    QComboBox *region_combo() const { return _region_combo; }
    QCheckBox *magnifier_check() const { return _magnifier_check; }
    QSpinBox *grid_spin() const { return _grid_spin; }
    QSpinBox *zoom_spin() const { return _zoom_spin; }
    QGroupBox *keys_group() const { return _keys_group; }
    // A reference to the member, valid as long as the dialog lives. Being const, a lookup with an
    // unknown action gives a null pointer and doesn't insert an entry.
    const QMap<QString, QLineEdit *> &key_fields() const { return _key_fields; }
    const QMap<QString, QPushButton *> &key_buttons() const { return _key_buttons; }
    const QMap<QString, QPushButton *> &key_clear_buttons() const { return _key_clear_buttons; }
    QComboBox *wheel_combo() const { return _wheel_combo; }
    QComboBox *drag_combo() const { return _drag_combo; }
    QLabel *conflict_label() const { return _conflict_label; }
    QPushButton *restore_keys_button() const { return _restore_keys_button; }
    QGroupBox *local_group() const { return _local_group; }
    QCheckBox *save_locally_check() const { return _save_locally_check; }
    QLineEdit *folder_field() const { return _folder_field; }
    QLabel *folder_hint() const { return _folder_hint; }  // says so when the folder does not exist
    QPushButton *folder_button() const { return _folder_button; }
    QLineEdit *pattern_field() const { return _pattern_field; }
    QLabel *pattern_preview() const { return _pattern_preview; }
    QGroupBox *program_group() const { return _program_group; }
    QCheckBox *notify_check() const { return _notify_check; }
    QCheckBox *tray_check() const { return _tray_check; }
    QCheckBox *autostart_check() const { return _autostart_check; }
    QLabel *channel_label() const { return _channel_label; }
    QComboBox *channel_combo() const { return _channel_combo; }
    QCheckBox *auto_update_check() const { return _auto_update_check; }
    QCheckBox *sync_check() const { return _sync_check; }
    QGroupBox *file_manager_group() const { return _file_manager_group; }
    QPushButton *file_manager_button() const { return _file_manager_button; }
    QPushButton *cancel_button() const { return _cancel_button; }
    QPushButton *save_button() const { return _save_button; }

signals:
    // A key recorder opens (true) or closes (false): a running hotkey
    // listener must not fire for the key being recorded.
    void recording(bool active);

private:
    // A QVBoxLayout stacks what is added from top to bottom, so the order in which the builders
    // run decides the order of the sections.
    void _build_upload_section(QVBoxLayout *layout);
    void _build_hotkey_section(QVBoxLayout *layout);
    // Takes the stored key name, not the German text of the field; an empty name stands for no
    // key.
    void _set_hotkey(int index, const QString &name);
    void _build_capture_section(QVBoxLayout *layout);
    void _build_keys_section(QVBoxLayout *layout);
    void _build_local_section(QVBoxLayout *layout);
    void _build_program_section(QVBoxLayout *layout);
    void _build_file_manager_section(QVBoxLayout *layout);
    // Takes a whole map, unlike the public set_editor_key(), which takes a single action; the
    // names differ by little more than the plural.
    void _set_editor_keys(const keymap::KeyMap &values);
    void _refresh_conflicts();
    void _refresh_retention_label();
    void _refresh_pattern_preview();
    void _refresh_folder_hint();
    void _refresh_file_manager_button();
    // Hands the key back as its return value, so a caller continues only once recording is over.
    // Each recording(true) needs its recording(false), also when no key was taken, or a paused
    // hotkey listener stays paused.
    QString _record(bool combination);

    // Held apart from the fields because those show German text, which is not the form that gets
    // stored.
    QStringList _hotkey_names;  // the stored key names, "" for none
    // Const, so an edit can't be written back here: the map stays as the constructor received it.
    const QVariantMap _settings;
    // Three cases share this member: no value, a record with just "error", and a full record.
    // Testing has_value() alone would take a failed load for a usable record.
    const std::optional<QVariantMap> _upload;
    keymap::KeyMap _editor_keys;  // action -> portable text
};

}  // namespace snaplark::app
