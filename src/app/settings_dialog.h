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

    // Widgets (hooks of the style sheet by object name; tests drive them).
    QScrollArea *scroll_area = nullptr;
    QGroupBox *upload_group = nullptr;
    QComboBox *domain_combo = nullptr;
    QSlider *retention_slider = nullptr;
    QLabel *retention_label = nullptr;
    QCheckBox *direct_link_check = nullptr;
    QVector<QLineEdit *> hotkey_fields;  // the German text of each key
    QStringList hotkey_names;            // the stored key names, "" for none
    QVector<QPushButton *> hotkey_buttons;
    QVector<QPushButton *> hotkey_clear_buttons;
    QGroupBox *capture_group = nullptr;
    QSpinBox *delay_spin = nullptr;
    QLabel *source_label = nullptr;
    QComboBox *source_combo = nullptr;
    QComboBox *region_combo = nullptr;
    QCheckBox *magnifier_check = nullptr;
    QSpinBox *grid_spin = nullptr;
    QSpinBox *zoom_spin = nullptr;
    QGroupBox *keys_group = nullptr;
    QMap<QString, QLineEdit *> key_fields;
    QMap<QString, QPushButton *> key_buttons;
    QMap<QString, QPushButton *> key_clear_buttons;
    QComboBox *wheel_combo = nullptr;
    QComboBox *drag_combo = nullptr;
    QLabel *conflict_label = nullptr;
    QPushButton *restore_keys_button = nullptr;
    QGroupBox *local_group = nullptr;
    QCheckBox *save_locally_check = nullptr;
    QLineEdit *folder_field = nullptr;
    // Says so when the folder does not exist.
    QLabel *folder_hint = nullptr;
    QPushButton *folder_button = nullptr;
    QLineEdit *pattern_field = nullptr;
    QLabel *pattern_preview = nullptr;
    QGroupBox *program_group = nullptr;
    QCheckBox *notify_check = nullptr;
    QCheckBox *tray_check = nullptr;
    QCheckBox *autostart_check = nullptr;
    QLabel *channel_label = nullptr;
    QComboBox *channel_combo = nullptr;
    QCheckBox *auto_update_check = nullptr;
    QCheckBox *sync_check = nullptr;
    QGroupBox *file_manager_group = nullptr;
    QPushButton *file_manager_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QPushButton *save_button = nullptr;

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

    const QVariantMap _settings;
    const std::optional<QVariantMap> _upload;
    keymap::KeyMap _editor_keys;  // action -> portable text
};

}  // namespace snaplark::app
