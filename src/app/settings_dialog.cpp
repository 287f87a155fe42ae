/*
 * Builds a modal settings dialog section by section, fills its widgets from a settings map and
 * hands the edited values back as a new map. The sections must be built before load_settings runs,
 * since it writes into their widgets; get_settings later reads the same widgets. Key names are
 * held beside the fields that show them, in _hotkey_names and _editor_keys, because the fields
 * carry only display text. Controls that depend on the account's record may be absent, and their
 * values are then left out of the result. Saving is refused while editor keys clash.
 */
#include "settings_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "constants.h"
#include "hotkeys/key_recorder.h"
#include "hotkeys/keynames.h"
#include "paths.h"
#include "plain_text.h"
#include "platform.h"
#include "update/update.h"
#include "utils.h"

namespace snaplark::app {

namespace {

// Qt draws a placeholder only while the field is empty, and text() never returns it.
const QString HOTKEY_PLACEHOLDER = QStringLiteral("---");

QString pictures_dir() { return paths::pictures_dir(); }

// Only 1 takes the singular: 1 gives "1 Tag", 0 gives "0 Tage" and 30 gives "30 Tage".
QString days_text(int days)
{
    return days == 1 ? QStringLiteral("%1 Tag").arg(days) : QStringLiteral("%1 Tage").arg(days);
}

// Qt matches style sheet rules against properties and object names when a widget is polished.
// After changing either one, the widget keeps its old look until it is polished again.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Shows a value in a read-only field. The cursor goes to the start so that a long text shows its
// beginning, and the "empty" property must be set before repolish, which makes the style sheet
// look at it anew.
void set_display(QLineEdit *field, const QString &text)
{
    field->setText(text);
    field->setCursorPosition(0);
    field->setProperty("empty", text.isEmpty());
    repolish(field);
}

// The "empty" property starts as true, in step with the blank text, so a style rule for it fits
// before set_display is first called.
QLineEdit *display_field(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("hotkeyDisplay"));
    field->setReadOnly(true);
    field->setPlaceholderText(HOTKEY_PLACEHOLDER);
    field->setProperty("empty", true);
    return field;
}

// Only the looks are set here; the caller connects the button to whatever it clears.
QPushButton *clear_button(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("×"), parent);
    button->setObjectName(QStringLiteral("clearButton"));
    button->setFixedSize(26, 26);
    return button;
}

// Hints may carry the service's error text.
QLabel *hint_label(const QString &text, QWidget *parent, bool wrap)
{
    QLabel *label = plain_text::label(text, parent);
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(wrap);
    return label;
}

// The label is what the user reads, the name is the item's data. Loading and saving go by the
// data, so a label can be reworded without touching stored settings.
QComboBox *modifier_combo(QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    for (const keymap::Modifier &m : keymap::MODIFIERS)
        combo->addItem(m.label, m.name);
    return combo;
}

// findData gives -1 for a value the list does not hold, and the first entry is chosen instead of
// leaving the box blank. get_settings then returns that first entry, not the unknown value.
void select_data(QComboBox *combo, const QVariant &value)
{
    const int index = combo->findData(value);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

// Keys are stored in Qt's portable form, such as "Ctrl+Z", which reads the same on each system;
// only the display uses the platform's own spelling. An empty key stays an empty text, which
// set_display marks as such.
QString native_text(const QString &portable)
{
    return QKeySequence::fromString(portable, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

}  // namespace

// The order matters: sections first, then the values, then the measuring of the width, which needs
// the finished content.
AdvancedSettingsDialog::AdvancedSettingsDialog(QWidget *parent, const QVariantMap &settings,
                                               const std::optional<QVariantMap> &upload)
    : QDialog(parent), _settings(settings), _upload(upload)
{
    setWindowTitle(QStringLiteral("Einstellungen"));
    setMinimumSize(400, 450);
    setModal(true);
    // Held in a function object, so the folder question can be replaced; select_local_save_path
    // asks only through it. DontResolveSymlinks keeps a linked folder under the path the user
    // picked.
    ask_directory = [](QWidget *owner, const QString &caption, const QString &start) {
        return QFileDialog::getExistingDirectory(owner, caption, start,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _scroll_area = new QScrollArea(this);
    _scroll_area->setWidgetResizable(true);
    _scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(_scroll_area);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setSpacing(20);

    // Without a record the domain box is never created, and get_settings then leaves out the
    // "upload" entry.
    if (_upload)
        _build_upload_section(layout);
    _build_hotkey_section(layout);
    _build_capture_section(layout);
    _build_keys_section(layout);
    _build_local_section(layout);
    _build_program_section(layout);
    if (platform::FileManagerIntegration::is_available())
        _build_file_manager_section(layout);
    // Takes up spare height, so the sections stay together at the top when the window is taller
    // than they are.
    layout->addStretch(1);
    _scroll_area->setWidget(content);
    outer->addWidget(_scroll_area, 1);

    // The buttons sit outside the scroll area and stay in view however far the content is
    // scrolled.
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 10, 12, 12);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel_button = new QPushButton(QStringLiteral("Abbrechen"), this);
    _save_button = new QPushButton(QStringLiteral("Speichern"), this);
    _save_button->setObjectName(QStringLiteral("primaryButton"));
    _save_button->setDefault(true);
    connect(_cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Leads to this class's own accept, which may keep the dialog open.
    connect(_save_button, &QPushButton::clicked, this, &AdvancedSettingsDialog::accept);
    buttons->addWidget(_cancel_button);
    buttons->addWidget(_save_button);
    outer->addLayout(buttons);

    load_settings();

    // The content never scrolls sideways: the dialog is at least as wide as
    // its widest row needs.
    ensurePolished();
    // Fonts and paddings from the style enter the size hints only after polishing, so this comes
    // before the measuring.
    content->ensurePolished();
    // The scroll bar's width is counted even if it is not showing, so its appearance cannot cut
    // off a row. With a content width of 500, a bar of 14 and a frame of 1, needed is 500 + 14 + 2
    // = 516, which becomes both minimum and opening width. With a content width of 380 it is 396,
    // so the minimum stays 400 and the dialog opens at 460.
    const int needed = content->minimumSizeHint().width() + _scroll_area->verticalScrollBar()->sizeHint().width()
                       + 2 * _scroll_area->frameWidth();
    setMinimumWidth(std::max(400, needed));
    resize(std::max(460, needed), 640);
}

// Needs a record in _upload, which the constructor checks. Unlike the other sections, domain and
// retention get their values here, from the record, and not in load_settings.
void AdvancedSettingsDialog::_build_upload_section(QVBoxLayout *layout)
{
    _upload_group = new QGroupBox(QStringLiteral("Uploads"), this);
    auto *form = new QFormLayout(_upload_group);
    const QVariantMap &record = *_upload;
    // A record with an error shows only the reason. Returning here leaves the domain box, the
    // slider and the link check box uncreated, so saving the dialog sends no upload values made up
    // from defaults.
    if (record.contains(QStringLiteral("error"))) {
        form->addRow(hint_label(QStringLiteral("Nicht geladen: %1").arg(record.value(QStringLiteral("error")).toString()),
                                _upload_group, true));
        layout->addWidget(_upload_group);
        return;
    }

    _domain_combo = new QComboBox(_upload_group);
    const QString domain = record.value(QStringLiteral("domain")).toString();
    QStringList domains = record.value(QStringLiteral("domains")).toStringList();
    // The current domain stays selectable, so an untouched dialog changes nothing.
    if ((!domain.isEmpty() || domains.isEmpty()) && !domains.contains(domain))
        domains.prepend(domain);
    _domain_combo->addItems(domains);
    // indexOf gives -1 when an empty domain is not in a filled list; the first domain is then
    // selected. If the list is empty as well, the box holds a single blank entry.
    _domain_combo->setCurrentIndex(std::max(0, static_cast<int>(domains.indexOf(domain))));
    form->addRow(QStringLiteral("Domain"), _domain_combo);

    const int low = record.value(QStringLiteral("retention_min"), 1).toInt();
    // The upper end never falls below the lower one, as std::clamp further down requires. A record
    // with minimum 7 and maximum 3 gives a slider fixed at 7.
    const int high = std::max(low, record.value(QStringLiteral("retention_max"), 365).toInt());
    _retention_slider = new QSlider(Qt::Horizontal, _upload_group);
    _retention_slider->setRange(low, high);
    _retention_slider->setSingleStep(1);
    // Page keys and clicks beside the handle move by seven days, arrow keys by one.
    _retention_slider->setPageStep(7);
    // A record without retention_days starts at the longest time allowed. A value outside the
    // range is pulled to its nearer end: 400 in a range of 1 to 365 becomes 365.
    _retention_slider->setValue(std::clamp(record.value(QStringLiteral("retention_days"), high).toInt(), low, high));
    _retention_label = new QLabel(_upload_group);
    _retention_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _retention_label->ensurePolished();
    // Room is kept for the text of the largest value, so the slider does not change its length as
    // the number gains or loses digits during dragging.
    _retention_label->setMinimumWidth(_retention_label->fontMetrics().horizontalAdvance(days_text(high)) + 4);
    connect(_retention_slider, &QSlider::valueChanged, this, &AdvancedSettingsDialog::_refresh_retention_label);
    // The slider got its value before the signal was connected, so the label needs this first
    // call.
    _refresh_retention_label();
    auto *row = new QHBoxLayout;
    row->addWidget(_retention_slider, 1);
    row->addWidget(_retention_label);
    form->addRow(QStringLiteral("Speicherdauer"), row);
    form->addRow(hint_label(QStringLiteral("Mit deinem Konto bis zu %1 Tage.").arg(high), _upload_group, false));

    // The check box exists only for such a record; load_settings and get_settings test the pointer
    // before they use it.
    if (record.value(QStringLiteral("premium")).toBool()) {
        _direct_link_check = new QCheckBox(QStringLiteral("Direktlink zum Bild (/p/) statt Bildseite"), _upload_group);
        _direct_link_check->setToolTip(QStringLiteral("Link direkt auf die Bilddatei, gut zum Einbetten."));
        form->addRow(_direct_link_check);
    }
    form->addRow(hint_label(QStringLiteral("Gilt für neue Uploads."), _upload_group, true));
    layout->addWidget(_upload_group);
}

// Three counts run side by side here. The first row has i = 0, slot = 1 and the label "2:", and
// its key is entry 1 of the stored "hotkeys" list. Entry 0 belongs to no row; get_settings passes
// it on unchanged.
void AdvancedSettingsDialog::_build_hotkey_section(QVBoxLayout *layout)
{
    auto *group = new QGroupBox(QStringLiteral("Weitere Hotkeys"), this);
    auto *box = new QVBoxLayout(group);
    for (int i = 0; i < HOTKEY_SLOTS; ++i) {
        const int slot = i + 1;
        auto *row = new QHBoxLayout;
        row->setSpacing(4);
        auto *number = new QLabel(QStringLiteral("%1:").arg(slot + 1), group);
        number->setFixedWidth(20);
        auto *field = display_field(group);
        auto *set = new QPushButton(QStringLiteral("Festlegen"), group);
        auto *clear = clear_button(group);
        connect(set, &QPushButton::clicked, this, [this, slot] { record_hotkey(slot); });
        connect(clear, &QPushButton::clicked, this, [this, slot] { clear_hotkey(slot); });
        row->addWidget(number);
        row->addWidget(field, 1);
        row->addWidget(set);
        row->addWidget(clear);
        box->addLayout(row);
        // The lists grow in step, so one index finds a row's field, name and buttons. _set_hotkey
        // uses that index without a check and relies on all rows being here before load_settings
        // runs.
        _hotkey_fields << field;
        _hotkey_names << QString();
        _hotkey_buttons << set;
        _hotkey_clear_buttons << clear;
    }
    if (!platform::PRINT_KEY_HINT.isEmpty())
        box->addWidget(hint_label(platform::PRINT_KEY_HINT, group, true));
    layout->addWidget(group);
}

void AdvancedSettingsDialog::_build_capture_section(QVBoxLayout *layout)
{
    _capture_group = new QGroupBox(QStringLiteral("Aufnahme"), this);
    auto *form = new QFormLayout(_capture_group);

    _delay_spin = new QSpinBox(_capture_group);
    _delay_spin->setRange(0, 10);
    _delay_spin->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("Verzögerung"), _delay_spin);

    _source_label = new QLabel(QStringLiteral("Bildschirm lesen (Wayland)"), _capture_group);
    _source_label->setToolTip(QStringLiteral("Liefert unter Wayland das Bild des Bildschirms."));
    _source_combo = new QComboBox(_capture_group);
    _source_combo->addItems(platform::SCREENSHOT_TOOLS_UI);
    _source_combo->setToolTip(_source_label->toolTip());
    form->addRow(_source_label, _source_combo);
    // With one tool or none there is nothing to choose. The box is hidden but still exists,
    // because load_settings and get_settings use it without asking.
    if (platform::SCREENSHOT_TOOLS_UI.size() <= 1) {
        _source_label->hide();
        _source_combo->hide();
    }

    auto *region_label = new QLabel(QStringLiteral("Bereich aufnehmen"), _capture_group);
    region_label->setToolTip(
        QStringLiteral("Eingefroren: Auswahl auf einem Standbild. Live: Auswahl direkt auf dem Bildschirm."));
    _region_combo = new QComboBox(_capture_group);
    // load_settings picks these entries by position, 0 for frozen and 1 for live, while
    // get_settings reads their data. Changing their order means changing load_settings too.
    _region_combo->addItem(QStringLiteral("Eingefroren"), false);
    _region_combo->addItem(QStringLiteral("Live (Overlay sofort)"), true);
    _region_combo->setToolTip(region_label->toolTip());
    form->addRow(region_label, _region_combo);

    auto *row = new QHBoxLayout;
    _magnifier_check = new QCheckBox(QStringLiteral("Lupe beim Bereich auswählen anzeigen"), _capture_group);
    _magnifier_check->setToolTip(QStringLiteral("Vergrößerte Vorschau mit Pixelraster beim Aufziehen der Auswahl."));
    row->addWidget(_magnifier_check, 1);
    row->addWidget(new QLabel(QStringLiteral("Raster"), _capture_group));
    _grid_spin = new QSpinBox(_capture_group);
    _grid_spin->setRange(5, 35);
    // Steps of two keep an odd count odd, as from 15 to 17, and an odd grid has one pixel at its
    // centre. An even number can still be typed in.
    _grid_spin->setSingleStep(2);
    _grid_spin->setSuffix(QStringLiteral(" px"));
    _grid_spin->setToolTip(QStringLiteral("Anzahl der Pixel im Raster der Lupe (z. B. 15×15)."));
    row->addWidget(_grid_spin);
    row->addWidget(new QLabel(QStringLiteral("Zoom"), _capture_group));
    _zoom_spin = new QSpinBox(_capture_group);
    // The spin box itself limits what load_settings gives it: a stored zoom of 64 is shown, and
    // later returned, as 32.
    _zoom_spin->setRange(2, 32);
    _zoom_spin->setSingleStep(2);
    _zoom_spin->setSuffix(QStringLiteral("×"));
    row->addWidget(_zoom_spin);
    form->addRow(row);
    layout->addWidget(_capture_group);
}

// Gives each action of the keymap a row with a field and two buttons, and puts the two modifier
// boxes underneath. The widgets are filed under the action's id, through which set_editor_key and
// _set_editor_keys find them.
void AdvancedSettingsDialog::_build_keys_section(QVBoxLayout *layout)
{
    _keys_group = new QGroupBox(QStringLiteral("Tastenkürzel beim Bearbeiten"), this);
    auto *box = new QVBoxLayout(_keys_group);
    box->addWidget(hint_label(
        QStringLiteral("„Festlegen“ und die neue Tastenkombination drücken. × entfernt die Belegung."), _keys_group, true));

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const keymap::Action &action : keymap::ACTIONS) {
        // Each lambda below captures its own copy of the id, so a click still knows its action
        // after the loop has moved on.
        const QString id = action.id;
        auto *field = display_field(_keys_group);
        auto *set = new QPushButton(QStringLiteral("Festlegen"), _keys_group);
        auto *clear = clear_button(_keys_group);
        clear->setToolTip(QStringLiteral("Belegung entfernen"));
        connect(set, &QPushButton::clicked, this, [this, id] { record_editor_key(id); });
        // Clearing is setting an empty key, so it takes the same path as a recorded one, including
        // the new check for conflicts.
        connect(clear, &QPushButton::clicked, this, [this, id] { set_editor_key(id, QString()); });
        grid->addWidget(new QLabel(action.label, _keys_group), row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(set, row, 2);
        grid->addWidget(clear, row, 3);
        _key_fields.insert(id, field);
        _key_buttons.insert(id, set);
        _key_clear_buttons.insert(id, clear);
        ++row;
    }
    _wheel_combo = modifier_combo(_keys_group);
    _drag_combo = modifier_combo(_keys_group);
    grid->addWidget(new QLabel(QStringLiteral("Größe per Mausrad mit"), _keys_group), row, 0);
    // The row counter moves on only here, after label and box have both been placed in the same
    // row. The box spans the three columns which the rows above use for field and buttons.
    grid->addWidget(_wheel_combo, row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Ansicht ziehen mit"), _keys_group), row, 0);
    grid->addWidget(_drag_combo, row++, 1, 1, 3);
    // Connected only now that the boxes are filled: adding a first item already changes the
    // current index, and _refresh_conflicts would then use _conflict_label, which is created
    // further down.
    for (QComboBox *combo : {_wheel_combo, _drag_combo})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, &AdvancedSettingsDialog::_refresh_conflicts);
    box->addLayout(grid);

    _conflict_label = plain_text::label(QString(), _keys_group);  // names keys that came with the account
    _conflict_label->setObjectName(QStringLiteral("status"));
    _conflict_label->setProperty("state", QStringLiteral("error"));
    _conflict_label->setWordWrap(true);
    _conflict_label->hide();
    box->addWidget(_conflict_label);

    _restore_keys_button = new QPushButton(QStringLiteral("Standard wiederherstellen"), _keys_group);
    // This changes the dialog alone, including both modifier boxes; the result goes out with
    // get_settings like a change made by hand.
    connect(_restore_keys_button, &QPushButton::clicked, this, [this] { _set_editor_keys(keymap::defaults()); });
    auto *restore_row = new QHBoxLayout;
    restore_row->addWidget(_restore_keys_button);
    restore_row->addStretch(1);
    box->addLayout(restore_row);
    layout->addWidget(_keys_group);
}

void AdvancedSettingsDialog::_build_local_section(QVBoxLayout *layout)
{
    _local_group = new QGroupBox(QStringLiteral("Lokal speichern"), this);
    auto *box = new QVBoxLayout(_local_group);
    _save_locally_check = new QCheckBox(QStringLiteral("Kopie auf diesem Rechner ablegen"), _local_group);
    box->addWidget(_save_locally_check);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    _folder_field = new QLineEdit(_local_group);
    // The path can be changed only through the folder button, so the tooltip and the hint need
    // updating in just one place after loading.
    _folder_field->setReadOnly(true);
    _folder_field->setPlaceholderText(QStringLiteral("Ordner …"));
    _folder_button = new QPushButton(QStringLiteral("…"), _local_group);
    _folder_button->setObjectName(QStringLiteral("iconButton"));
    _folder_button->setFixedSize(28, 26);
    connect(_folder_button, &QPushButton::clicked, this, &AdvancedSettingsDialog::select_local_save_path);
    row->addWidget(_folder_field, 1);
    row->addWidget(_folder_button);
    box->addLayout(row);
    // Starts without text; _refresh_folder_hint fills it or hides it.
    _folder_hint = hint_label(QString(), _local_group, true);
    box->addWidget(_folder_hint);

    _pattern_field = new QLineEdit(_local_group);
    _pattern_field->setPlaceholderText(QStringLiteral("Dateiname, z. B. <yyyy>-<MM>-<dd>_<hh><mm><ss>.png"));
    box->addWidget(_pattern_field);
    // What the pattern gives right now, as the local copy will be named.
    _pattern_preview = hint_label(QString(), _local_group, true);
    box->addWidget(_pattern_preview);
    connect(_pattern_field, &QLineEdit::textChanged, this, &AdvancedSettingsDialog::_refresh_pattern_preview);
    layout->addWidget(_local_group);
}

void AdvancedSettingsDialog::_build_program_section(QVBoxLayout *layout)
{
    _program_group = new QGroupBox(QStringLiteral("Programm"), this);
    auto *box = new QVBoxLayout(_program_group);
    _notify_check = new QCheckBox(QStringLiteral("Benachrichtigungen"), _program_group);
    _tray_check = new QCheckBox(QStringLiteral("Beim Schließen im Tray weiterlaufen"), _program_group);
    _autostart_check = new QCheckBox(QStringLiteral("Mit dem System starten"), _program_group);
    box->addWidget(_notify_check);
    box->addWidget(_tray_check);
    box->addWidget(_autostart_check);
    _privacy_check = new QCheckBox(QStringLiteral("Vor dem Hochladen auf Geheimnisse prüfen"), _program_group);
    _privacy_check->setToolTip(QStringLiteral("Sucht auf diesem Rechner nach Passwörtern, Schlüsseln, E-Mail-Adressen "
                                              "und Kontodaten und fragt, bevor sie hochgeladen werden."));
    box->addWidget(_privacy_check);

    auto *row = new QHBoxLayout;
    _channel_label = new QLabel(QStringLiteral("Update-Kanal"), _program_group);
    _channel_combo = new QComboBox(_program_group);
    // The second part of a channel is its label, the first is the value that is stored and
    // compared.
    for (const auto &channel : update::CHANNELS)
        _channel_combo->addItem(channel.second, channel.first);
    row->addWidget(_channel_label);
    row->addWidget(_channel_combo, 1);
    box->addLayout(row);
    _auto_update_check = new QCheckBox(QStringLiteral("Updates automatisch installieren"), _program_group);
    box->addWidget(_auto_update_check);
    // Hidden and not left out, because load_settings and get_settings use these widgets without a
    // check. The channel and the automatic update setting therefore still pass through the dialog.
    if (update::managed_externally()) {
        _channel_label->hide();
        _channel_combo->hide();
        _auto_update_check->hide();
    }
    _sync_check = new QCheckBox(QStringLiteral("Tasten und Werkzeug-Werte mit dem Konto abgleichen"), _program_group);
    _sync_check->setToolTip(
        QStringLiteral("Editor-Einstellungen auf allen Geräten gleich. Aufnahme-Tasten bleiben pro Gerät."));
    box->addWidget(_sync_check);
    layout->addWidget(_program_group);
}

// Only built where the integration is available; elsewhere the button does not exist and
// _refresh_file_manager_button returns at once.
void AdvancedSettingsDialog::_build_file_manager_section(QVBoxLayout *layout)
{
    _file_manager_group =
        new QGroupBox(QStringLiteral("Dateimanager: %1").arg(platform::FileManagerIntegration::LABEL), this);
    auto *box = new QVBoxLayout(_file_manager_group);
    auto *text = new QLabel(QStringLiteral("Bilder direkt aus dem Dateimanager hochladen:"), _file_manager_group);
    text->setWordWrap(true);
    box->addWidget(text);
    _file_manager_button = new QPushButton(_file_manager_group);
    connect(_file_manager_button, &QPushButton::clicked, this, &AdvancedSettingsDialog::toggle_dolphin_integration);
    auto *row = new QHBoxLayout;
    row->addWidget(_file_manager_button);
    row->addStretch(1);
    box->addLayout(row);
    // The button was made without a text; this gives it text and look according to what is
    // installed now.
    _refresh_file_manager_button();
    layout->addWidget(_file_manager_group);
}

// Fills the widgets from _settings, with the defaults given here for keys that are missing. Slots
// connected during building already run while this sets values, so the widgets they use have to
// exist.
void AdvancedSettingsDialog::load_settings()
{
    const QVariantMap &s = _settings;
    _delay_spin->setValue(s.value(QStringLiteral("delay"), 0).toInt());
    const int source = _source_combo->findText(s.value(QStringLiteral("tool")).toString());
    // A stored tool that this system does not offer is not found (-1), and the first one in the
    // list takes its place.
    _source_combo->setCurrentIndex(source < 0 ? 0 : source);
    _region_combo->setCurrentIndex(s.value(QStringLiteral("region_live")).toBool() ? 1 : 0);
    _magnifier_check->setChecked(s.value(QStringLiteral("show_magnifier"), true).toBool());
    _grid_spin->setValue(s.value(QStringLiteral("magnifier_pixel_count"), 15).toInt());
    _zoom_spin->setValue(s.value(QStringLiteral("magnifier_zoom"), 8).toInt());

    _notify_check->setChecked(s.value(QStringLiteral("notify"), true).toBool());
    _tray_check->setChecked(s.value(QStringLiteral("tray"), true).toBool());
    _auto_update_check->setChecked(s.value(QStringLiteral("auto_update"), false).toBool());
    _sync_check->setChecked(s.value(QStringLiteral("sync_prefs"), true).toBool());
    select_data(_channel_combo, s.value(QStringLiteral("update_channel"), update::default_channel()).toString());
    // The system's entry is the truth, not a stored flag.
    _autostart_check->setChecked(platform::AutostartManager::is_autostart_enabled());

    const QVariantMap stored_keys = s.value(QStringLiteral("editor_keys")).toMap();
    // An empty map counts as never stored and brings the defaults. A map with any entry is taken
    // as it stands: an action missing from it ends up without a key and not with its default.
    if (stored_keys.isEmpty()) {
        _set_editor_keys(keymap::defaults());
    } else {
        keymap::KeyMap keys;
        for (auto it = stored_keys.begin(); it != stored_keys.end(); ++it)
            keys.insert(it.key(), it.value().toString());
        _set_editor_keys(keys);
    }

    _save_locally_check->setChecked(s.value(QStringLiteral("save_locally"), false).toBool());
    _privacy_check->setChecked(s.value(QStringLiteral("privacy_guard"), true).toBool());
    // The pictures folder stands in only when the key is missing. A stored empty path stays empty,
    // and the field shows its placeholder.
    set_display(_folder_field, s.value(QStringLiteral("local_save_path"), pictures_dir()).toString());
    // A long path shows only its start; the whole one on hovering.
    _folder_field->setToolTip(plain_text::tooltip(_folder_field->text()));
    _refresh_folder_hint();
    _pattern_field->setText(s.value(QStringLiteral("filename_pattern"), constants::DEFAULT_FILENAME_PATTERN).toString());
    _pattern_field->setCursorPosition(0);
    // Called directly as well, because setText sends no textChanged when the text stays the same:
    // a stored empty pattern would otherwise leave the preview blank.
    _refresh_pattern_preview();

    const QStringList hotkeys = s.value(QStringLiteral("hotkeys")).toStringList();
    // Entry 0 is passed over. value() gives an empty text beyond the end, so a list that is too
    // short leaves the remaining rows empty.
    for (int i = 0; i < HOTKEY_SLOTS; ++i)
        _set_hotkey(i, hotkeys.value(i + 1));

    if (_direct_link_check)
        _direct_link_check->setChecked(s.value(QStringLiteral("direct_link")).toBool());
}

// Collects what the dialog now shows into a fresh map and leaves _settings as it is. Hidden
// widgets are read too; only controls that were never created leave their keys out.
QVariantMap AdvancedSettingsDialog::get_settings() const
{
    QVariantMap out;
    out[QStringLiteral("delay")] = _delay_spin->value();
    out[QStringLiteral("tool")] = _source_combo->currentText();
    out[QStringLiteral("region_live")] = _region_combo->currentData().toBool();
    out[QStringLiteral("show_magnifier")] = _magnifier_check->isChecked();
    out[QStringLiteral("magnifier_pixel_count")] = _grid_spin->value();
    out[QStringLiteral("magnifier_zoom")] = _zoom_spin->value();
    out[QStringLiteral("notify")] = _notify_check->isChecked();
    out[QStringLiteral("tray")] = _tray_check->isChecked();
    out[QStringLiteral("auto_update")] = _auto_update_check->isChecked();
    out[QStringLiteral("update_channel")] = _channel_combo->currentData().toString();
    out[QStringLiteral("sync_prefs")] = _sync_check->isChecked();
    out[QStringLiteral("autostart")] = _autostart_check->isChecked();
    out[QStringLiteral("save_locally")] = _save_locally_check->isChecked();
    out[QStringLiteral("privacy_guard")] = _privacy_check->isChecked();
    out[QStringLiteral("local_save_path")] = _folder_field->text();
    out[QStringLiteral("filename_pattern")] = _pattern_field->text();

    // Starts from the stored list to keep entry 0 and whatever lies behind the rows. It is padded
    // first because the loop writes by index: were HOTKEY_SLOTS 3, a list with one entry would
    // grow to four, making indexes 1 to 3 valid.
    QStringList hotkeys = _settings.value(QStringLiteral("hotkeys")).toStringList();
    while (hotkeys.size() < HOTKEY_SLOTS + 1)
        hotkeys << QString();
    for (int i = 0; i < HOTKEY_SLOTS; ++i)
        hotkeys[i + 1] = _hotkey_names.value(i);
    out[QStringLiteral("hotkeys")] = hotkeys;

    // Turned into a plain variant map, the form in which load_settings reads "editor_keys" back.
    QVariantMap keys;
    const keymap::KeyMap values = editor_keys();
    for (auto it = values.begin(); it != values.end(); ++it)
        keys.insert(it.key(), it.value());
    out[QStringLiteral("editor_keys")] = keys;

    // The slider is created together with the domain box, so one check covers both.
    if (_domain_combo) {
        out[QStringLiteral("upload")] = QVariantMap{{QStringLiteral("domain"), _domain_combo->currentText()},
                                                    {QStringLiteral("retention_days"), _retention_slider->value()}};
    }
    // Without the check box the key is absent from the map, which is different from a false.
    if (_direct_link_check)
        out[QStringLiteral("direct_link")] = _direct_link_check->isChecked();
    return out;
}

// Clashing editor keys keep the dialog open with a list of them; QDialog::accept is reached only
// without a clash. This also catches clashes that were loaded and not made here.
void AdvancedSettingsDialog::accept()
{
    const QStringList problems = keymap::conflicts(editor_keys());
    if (!problems.isEmpty()) {
        plain_text::warning(this, QStringLiteral("Tastenkürzel"),
                            QStringLiteral("Bitte zuerst doppelte Belegungen auflösen:\n") + problems.join(QLatin1Char('\n')));
        return;
    }
    QDialog::accept();
}

// Opens the recorder and returns the key, or an empty text when it was cancelled. Callers take
// empty as "keep the old key". The flag is true for editor keys and false for the capture hotkeys.
QString AdvancedSettingsDialog::_record(bool combination)
{
    // The two signals enclose the whole recording, and the second is sent after a cancelled one
    // too. The inner block makes sure the recorder is already destroyed when recording(false) goes
    // out.
    emit recording(true);
    QString key;
    {
        hotkeys::HotkeyRecorderDialog recorder(this, combination, hook_loader);
        if (recorder.exec() == QDialog::Accepted)
            key = recorder.get_recorded_key();
    }
    emit recording(false);
    return key;
}

void AdvancedSettingsDialog::record_hotkey(int slot)
{
    // Slots count from 1 and list indexes from 0. Anything outside is turned away here, because
    // _set_hotkey does not check its index.
    if (slot < 1 || slot > HOTKEY_SLOTS)
        return;
    const QString key = _record(false);
    if (!key.isEmpty())
        _set_hotkey(slot - 1, key);
}

// The slot keeps its place with an empty name; the hotkeys after it do not move up.
void AdvancedSettingsDialog::clear_hotkey(int slot)
{
    if (slot >= 1 && slot <= HOTKEY_SLOTS)
        _set_hotkey(slot - 1, QString());
}

// The index must lie between 0 and HOTKEY_SLOTS - 1. The name is kept as recorded and the field
// gets a readable form of it; get_settings returns the name, never the field's text.
void AdvancedSettingsDialog::_set_hotkey(int index, const QString &name)
{
    _hotkey_names[index] = name;
    set_display(_hotkey_fields[index], keynames::display(name));
}

// A cancelled recording changes nothing. Removing a key goes directly to set_editor_key with an
// empty text, so the two cases cannot be confused.
void AdvancedSettingsDialog::record_editor_key(const QString &action)
{
    const QString key = _record(true);
    if (!key.isEmpty())
        set_editor_key(action, key);
}

// Stores the key in portable form, shows it in the native one and checks for conflicts again. A
// key that is already taken is accepted here and only reported; it is accept that refuses to save
// it.
void AdvancedSettingsDialog::set_editor_key(const QString &action, const QString &portable)
{
    // An id without a row gives null and is ignored, so no key is stored that the user could not
    // see.
    QLineEdit *field = _key_fields.value(action);
    if (!field)
        return;
    _editor_keys.insert(action, portable);
    set_display(field, native_text(portable));
    _refresh_conflicts();
}

// Replaces all keys and both modifiers at once, for loading and for restoring the defaults. An
// action that is missing from the given values loses its key.
void AdvancedSettingsDialog::_set_editor_keys(const keymap::KeyMap &values)
{
    for (const keymap::Action &action : keymap::ACTIONS) {
        _editor_keys.insert(action.id, values.value(action.id));
        set_display(_key_fields.value(action.id), native_text(values.value(action.id)));
    }
    // The conflict line follows once, after both combos are set.
    for (QComboBox *combo : {_wheel_combo, _drag_combo})
        combo->blockSignals(true);
    select_data(_wheel_combo, values.value(keymap::WHEEL_MODIFIER));
    select_data(_drag_combo, values.value(keymap::DRAG_MODIFIER));
    for (QComboBox *combo : {_wheel_combo, _drag_combo})
        combo->blockSignals(false);
    _refresh_conflicts();
}

// Puts keys and modifiers into one map, so that the conflict check sees them together. It goes
// through the list of actions, which gives each one an entry, an empty one if it has no key.
keymap::KeyMap AdvancedSettingsDialog::editor_keys() const
{
    keymap::KeyMap values;
    for (const keymap::Action &action : keymap::ACTIONS)
        values.insert(action.id, _editor_keys.value(action.id));
    values.insert(keymap::WHEEL_MODIFIER, _wheel_combo->currentData().toString());
    values.insert(keymap::DRAG_MODIFIER, _drag_combo->currentData().toString());
    return values;
}

// Uses the same check as accept, so the line is hidden exactly when the dialog can be saved.
void AdvancedSettingsDialog::_refresh_conflicts()
{
    const QStringList problems = keymap::conflicts(editor_keys());
    _conflict_label->setText(problems.isEmpty() ? QString()
                                               : QStringLiteral("Doppelt belegt: ") + problems.join(QStringLiteral("; ")));
    _conflict_label->setVisible(!problems.isEmpty());
    repolish(_conflict_label);
}

void AdvancedSettingsDialog::_refresh_retention_label()
{
    _retention_label->setText(days_text(_retention_slider->value()));
}

// A pattern that is empty or only spaces is previewed with the default one, so the example always
// shows a file name made from a pattern.
void AdvancedSettingsDialog::_refresh_pattern_preview()
{
    const QString pattern = _pattern_field->text().trimmed();
    _pattern_preview->setText(QStringLiteral("Beispiel: %1")
                                 .arg(utils::format_screenshot_filename(
                                     pattern.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : pattern)));
}

void AdvancedSettingsDialog::select_local_save_path()
{
    const QString current = _folder_field->text();
    // The question starts in the current folder while that exists, otherwise in the pictures
    // folder, as after the chosen folder was deleted or its drive removed.
    const QString start = !current.isEmpty() && QDir(current).exists() ? current : pictures_dir();
    const QString chosen = ask_directory(this, QStringLiteral("Ordner für lokale Screenshots"), start);
    // An empty answer means the question was cancelled; the old folder stays.
    if (chosen.isEmpty())
        return;
    // Field, tooltip and hint all describe the same path and are renewed together.
    set_display(_folder_field, chosen);
    _folder_field->setToolTip(plain_text::tooltip(chosen));
    _refresh_folder_hint();
}

// Three outcomes: an existing folder or an empty field shows no hint, a missing pictures folder is
// announced as one to be created, and any other path asks for another choice. A path that names a
// file counts as missing too, since isDir is false for it.
void AdvancedSettingsDialog::_refresh_folder_hint()
{
    const QString folder = _folder_field->text();
    QString text;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        text = QDir::cleanPath(folder) == paths::pictures_dir()
                   ? QStringLiteral("Den Ordner gibt es noch nicht; er wird beim ersten Speichern angelegt.")
                   : QStringLiteral("Diesen Ordner gibt es nicht. Bitte einen vorhandenen Ordner wählen.");
    _folder_hint->setText(text);
    _folder_hint->setVisible(!text.isEmpty());
}

// Asks the system each time and remembers nothing, so the button matches the real state even after
// a failed attempt.
void AdvancedSettingsDialog::_refresh_file_manager_button()
{
    if (!_file_manager_button)
        return;
    const bool installed = platform::FileManagerIntegration::is_installed();
    _file_manager_button->setText(installed ? QStringLiteral("Eingerichtet, entfernen") : QStringLiteral("Einrichten"));
    // The object name selects the style rule, red or primary in meaning, and takes effect only
    // through the repolish below.
    _file_manager_button->setObjectName(installed ? QStringLiteral("dangerButton") : QStringLiteral("primaryButton"));
    repolish(_file_manager_button);
}

// Takes effect at once and does not wait for the save button; cancelling the dialog does not undo
// it.
void AdvancedSettingsDialog::toggle_dolphin_integration()
{
    using platform::FileManagerIntegration;
    // What to do is decided by the state at the moment of the click, not by the button's text.
    const platform::InstallResult result =
        FileManagerIntegration::is_installed() ? FileManagerIntegration::uninstall() : FileManagerIntegration::install();
    const QString title = QStringLiteral("Dateimanager");
    if (result.ok) {
        QStringList parts;
        // Empty parts are skipped, so a missing restart hint leaves no blank paragraph at the end
        // of the message.
        for (const QString &part : {result.message, FileManagerIntegration::RESTART_HINT})
            if (!part.isEmpty())
                parts << part;
        plain_text::information(this, title, parts.join(QStringLiteral("\n\n")));
    } else {
        plain_text::warning(this, title, result.message);
    }
    // Runs after success and failure alike, because either may have changed what is installed.
    _refresh_file_manager_button();
}

}  // namespace snaplark::app
