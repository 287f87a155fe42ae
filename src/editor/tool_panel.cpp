/*
 * Builds the editor's tool buttons, one option page per tool and the undo and redo buttons, and
 * keeps the tool settings while the editor is open. Settings are loaded before the pages are
 * built, because the controls take their start values from _settings; from then on the controls
 * hold the current values, and save_settings() reads them there. Buttons and shortcuts both change
 * the tool through select_tool(), which updates the panel and then signals. Pages are picked by
 * tool_index(), so _build_pages() has to add them in the order of TOOLS. attach() connects the
 * panel to a canvas, and until then the canvas actions do nothing.
 */
#include "tool_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "canvas.h"
#include "config.h"
#include "controls.h"
#include "theme.h"

namespace snaplark::editor {

namespace {

const QString PREFIX = QStringLiteral("editor/");

// Brings a stored value to the type of its fallback, whatever type the config handed back. For a
// bool only the word counts: "True" and a real true give true, while "1" gives false.
QVariant convert(const QVariant &stored, const QVariant &fallback)
{
    switch (fallback.userType()) {
    case QMetaType::Bool:
        return stored.toString().toLower() == QLatin1String("true");
    case QMetaType::Int:
        // A stored value that yields no number is replaced by the fallback.
        return int(config::to_number(stored).value_or(fallback.toInt()));
    default:
        return stored.toString();
    }
}

}  // namespace

ToolPanel::ToolPanel(config::Config *config, QWidget *parent, bool compact)
    : QWidget(parent), _config(config), _compact(compact), _keys(keymap::load(config))
{
    _load_settings();
    const QString stored = _settings.value(QStringLiteral("tool")).toString();
    // A stored id that is not among the tools would leave no button checked and no page to show,
    // so the pen takes its place.
    _tool = tool_index(stored) >= 0 ? stored : PEN;

    QWidget *tools = _build_tool_buttons();
    _options = new OptionPages(this);
    _build_pages();
    _undo_button = new QPushButton(this);
    _redo_button = new QPushButton(this);
    // Without focus a click leaves the keyboard where it was, for example in a text being typed.
    // With auto-default off, Enter in a dialog does not press these buttons.
    for (auto [button, redo] : {std::pair{_undo_button, false}, std::pair{_redo_button, true}}) {
        button->setIcon(history_icon(redo));
        button->setIconSize(QSize(18, 18));
        button->setFixedWidth(36);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    _undo_button->setToolTip(QString::fromUtf8("Rückgängig (%1)").arg(key_label(QStringLiteral("undo"))));
    _redo_button->setToolTip(QStringLiteral("Wiederholen (%1)").arg(key_label(QStringLiteral("redo"))));

    _tools = tools;
    // The wide form leaves its rows empty here and lets _arrange() fill them, since set_two_rows()
    // may move the widgets later. The compact form is laid out once and keeps its two rows.
    if (!_compact) {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        _top_row = new QHBoxLayout();
        _top_row->setSpacing(10);
        _option_row = new QHBoxLayout();
        _option_row->setSpacing(10);
        rows->addLayout(_top_row);
        rows->addLayout(_option_row);
        // _arrange() places _tools, _options and both history buttons, so all of them must exist
        // by now.
        _arrange();
    } else {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        _top_row = new QHBoxLayout();
        _top_row->setSpacing(8);
        _top_row->addWidget(tools);
        _top_row->addStretch();
        _bottom_row = new QHBoxLayout();
        _bottom_row->setSpacing(8);
        _bottom_row->addWidget(_options, 1);
        _bottom_row->addWidget(_undo_button);
        _bottom_row->addWidget(_redo_button);
        rows->addLayout(_top_row);
        rows->addLayout(_bottom_row);
    }
    _update_history_buttons();
    // Comes last because it touches the tool buttons, the pages and the delete button. Nobody can
    // be connected to its signals yet, which is why attach() passes the tool on by itself.
    select_tool(_tool);
}

void ToolPanel::_load_settings()
{
    for (const Setting &s : DEFAULTS) {
        // Without a config the fallbacks are used, and they go through the same conversion.
        const QVariant value = _config ? _config->get(PREFIX + s.name, s.fallback) : s.fallback;
        _settings.insert(s.name, convert(value, s.fallback));
    }
}

QWidget *ToolPanel::_build_tool_buttons()
{
    auto *group_widget = new QWidget(this);
    auto *layout = new QHBoxLayout(group_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < TOOLS.size(); ++i) {
        const auto &[id, text] = TOOLS[i];
        auto *button = new QPushButton(text, group_widget);
        button->setObjectName(QStringLiteral("segment"));
        // Three tools would give "first", "middle" and "last"; a single one would be "first", as
        // that test comes first.
        const char *position = i == 0 ? "first" : i == TOOLS.size() - 1 ? "last" : "middle";
        button->setProperty("position", QString::fromLatin1(position));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(tool_icon(id));
        button->setIconSize(QSize(18, 18));
        button->setMinimumWidth(_compact ? 0 : 116);
        if (_compact)
            button->setProperty("compact", true);
        const QString key = key_label(TOOL_ACTIONS.value(id));
        // A tool without a key shows its bare name instead of empty brackets.
        button->setToolTip(key.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, key));
        // clicked fires for the user only, not for the setChecked() calls in select_tool(), so the
        // two do not call each other in a loop. Clicking the active tool would uncheck its button;
        // select_tool() checks it again.
        connect(button, &QPushButton::clicked, this, [this, id = id] { select_tool(id); });
        layout->addWidget(button);
        _tool_buttons.insert(id, button);
    }
    return group_widget;
}

QLabel *ToolPanel::_hint_label(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("hint"));
    return label;
}

// Lays the items out in a row, packed to the left by the stretch at the end. They arrive without a
// parent; adding them to the layout makes the page their parent, which then deletes them.
QWidget *ToolPanel::_page(const QList<QWidget *> &items)
{
    auto *page = new QWidget();
    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *item : items)
        layout->addWidget(item);
    layout->addStretch();
    return page;
}

ColorButton *ToolPanel::_color_button(const QString &key, const QString &title)
{
    return new ColorButton(QColor(_settings.value(key).toString()), title);
}

void ToolPanel::_build_pages()
{
    auto number = [this](const char *key) { return _settings.value(QLatin1String(key)).toInt(); };
    // The key picks the range as well as the start value, so it needs an entry in both RANGES and
    // DEFAULTS. One missing from RANGES would give a control from 0 to 0.
    auto sized = [&](const char *key, const QString &suffix, const QString &tip) {
        const Range range = RANGES.value(QLatin1String(key));
        return new SizeControl(range.minimum, range.maximum, number(key), suffix, tip);
    };
    const QString farbe = QStringLiteral("Farbe");

    _delete_button = new QPushButton(QString::fromUtf8("Löschen"));
    _delete_button->setToolTip(key_label(QStringLiteral("delete")));
    // Stays disabled until selection_changed() reports a selected mark.
    _delete_button->setEnabled(false);
    _delete_button->setAutoDefault(false);
    _delete_button->setFocusPolicy(Qt::NoFocus);
    // The canvas is looked up at the time of the click, since the button exists before attach() is
    // called.
    connect(_delete_button, &QPushButton::clicked, this, [this] {
        if (_canvas)
            _canvas->delete_selected();
    });
    _options->addWidget(
        _page({_hint_label(QStringLiteral("Anklicken zum Auswählen, ziehen zum Verschieben")), _delete_button}));

    _pen_color = _color_button(QStringLiteral("pen_color"), QStringLiteral("Farbe des Stifts"));
    _pen_width = sized("pen_width", QStringLiteral(" px"), QStringLiteral("Strichstärke (Mausrad auf dem Bild)"));
    _options->addWidget(_page({_hint_label(farbe), _pen_color, _hint_label(QString::fromUtf8("Größe")), _pen_width}));

    _arrow_color = _color_button(QStringLiteral("arrow_color"), QStringLiteral("Farbe des Pfeils"));
    _arrow_width = sized("arrow_width", QStringLiteral(" px"),
                        QString::fromUtf8("Stärke des Pfeils (Mausrad auf dem Bild)"));
    _options->addWidget(_page({_hint_label(farbe), _arrow_color, _hint_label(QString::fromUtf8("Stärke")), _arrow_width,
                              _hint_label(QString::fromUtf8("Umschalt: 45°-Raster"))}));

    _rect_color = _color_button(QStringLiteral("rect_color"), QStringLiteral("Farbe des Rechtecks"));
    _rect_width = sized("rect_width", QStringLiteral(" px"), QString::fromUtf8("Randstärke (Mausrad auf dem Bild)"));
    _options->addWidget(_page({_hint_label(farbe), _rect_color, _hint_label(QStringLiteral("Rand")), _rect_width,
                              _hint_label(QStringLiteral("Umschalt: Quadrat"))}));

    _step_color = _color_button(QStringLiteral("step_color"), QString::fromUtf8("Farbe des Zählers"));
    _step_radius = sized("step_radius", QStringLiteral(" px"),
                        QStringLiteral("Radius des Kreises (Mausrad auf dem Bild)"));
    _reset_step_button = new QPushButton(QString::fromUtf8("Zähler zurücksetzen (1)"));
    _reset_step_button->setToolTip(QString::fromUtf8("Nächsten Zähler wieder bei 1 beginnen lassen"));
    _reset_step_button->setAutoDefault(false);
    _reset_step_button->setFocusPolicy(Qt::NoFocus);
    connect(_reset_step_button, &QPushButton::clicked, this, [this] {
        if (_canvas)
            _canvas->restart_step_numbers();
    });
    _options->addWidget(_page({_hint_label(farbe), _step_color, _hint_label(QString::fromUtf8("Größe")), _step_radius,
                              _reset_step_button}));

    _font_combo = new FontFamilyBox();
    _font_combo->setToolTip(QStringLiteral("Schriftart"));
    _font_combo->setMinimumWidth(170);
    const QString family = _settings.value(QStringLiteral("font_family")).toString();
    // An empty family stands for the theme's font.
    _font_combo->setCurrentFont(QFont(family.isEmpty() ? theme::FONT_FAMILY : family));
    _font_size = sized("font_size", QStringLiteral(" px"), QString::fromUtf8("Schriftgröße (Mausrad auf dem Bild)"));
    auto toggle = [](const QString &caption, const QString &tip, bool checked) {
        auto *button = new QToolButton();
        button->setObjectName(QStringLiteral("styleToggle"));
        button->setText(caption);
        button->setToolTip(tip);
        button->setCheckable(true);
        button->setChecked(checked);
        button->setFixedSize(30, 28);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    _bold = toggle(QStringLiteral("F"), QStringLiteral("Fett"), _settings.value(QStringLiteral("bold")).toBool());
    // The caption shows the style it switches on. The font is copied, changed and set again
    // because font() gives read-only access.
    QFont bold_font = _bold->font();
    bold_font.setBold(true);
    _bold->setFont(bold_font);
    _italic = toggle(QStringLiteral("K"), QStringLiteral("Kursiv"), _settings.value(QStringLiteral("italic")).toBool());
    QFont italic_font = _italic->font();
    italic_font.setItalic(true);
    _italic->setFont(italic_font);
    _text_color = _color_button(QStringLiteral("text_color"), QStringLiteral("Farbe des Textes"));
    _text_box = new QCheckBox(QStringLiteral("Hintergrund"));
    _text_box->setToolTip(QString::fromUtf8("Kasten hinter dem Text, damit er auf jedem Bild lesbar bleibt"));
    _text_box->setChecked(_settings.value(QStringLiteral("text_box")).toBool());
    _text_box->setFocusPolicy(Qt::NoFocus);
    _options->addWidget(_page({_font_combo, _font_size, _bold, _italic, _text_color, _text_box}));
    // Connected after the start values are set, so building the page emits nothing. All six
    // controls share one signal, because text_mark() reads the style as a whole.
    connect(_font_combo, &FontFamilyBox::currentFontChanged, this, &ToolPanel::textStyleChanged);
    connect(_font_size, &SizeControl::valueChanged, this, &ToolPanel::textStyleChanged);
    connect(_bold, &QToolButton::toggled, this, &ToolPanel::textStyleChanged);
    connect(_italic, &QToolButton::toggled, this, &ToolPanel::textStyleChanged);
    connect(_text_color, &ColorButton::colorChanged, this, &ToolPanel::textStyleChanged);
    connect(_text_box, &QCheckBox::toggled, this, &ToolPanel::textStyleChanged);

    _redact_combo = new QComboBox();
    // The id travels as item data, so redact_mode() does not depend on the label shown.
    for (const auto &[id, text] : REDACT_MODES)
        _redact_combo->addItem(text, id);
    // findData() gives -1 for a mode that is not in the list; the first mode is chosen then
    // instead of none.
    _redact_combo->setCurrentIndex(std::max(0, _redact_combo->findData(_settings.value(QStringLiteral("redact_mode")))));
    _strength_label = _hint_label(QString::fromUtf8("Stärke"));
    _redact_strength = sized("redact_strength", QString(), QString::fromUtf8("Stärke (Mausrad auf dem Bild)"));
    _options->addWidget(_page({_hint_label(QStringLiteral("Art")), _redact_combo, _strength_label, _redact_strength,
                              _hint_label(QStringLiteral("Bereich aufziehen"))}));
    connect(_redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolPanel::_update_strength_visibility);
    // The connection above came after the start index was set, so the first state needs this call.
    // Both widgets must already sit in their page: setVisible(true) on a widget without a parent
    // would open it as a window.
    _update_strength_visibility();
}

void ToolPanel::_update_strength_visibility()
{
    // The strength is offered for every mode but the blackout; size_control() makes the same
    // exception, and the two must agree.
    const bool strength = redact_mode() != BLACKOUT;
    _strength_label->setVisible(strength);
    _redact_strength->setVisible(strength);
}

// Meant to be called once per panel. The connections are added, not replaced, so a second call
// with the same canvas would make one click undo two steps.
void ToolPanel::attach(Canvas *canvas_)
{
    _canvas = canvas_;
    connect(this, &ToolPanel::toolSelected, _canvas, &Canvas::tool_changed);
    // Covers font, size, style, text colour and text box, so those controls need no connection of
    // their own below.
    connect(this, &ToolPanel::textStyleChanged, _canvas, &Canvas::options_changed);
    for (ColorButton *b : {_arrow_color, _rect_color, _step_color})
        connect(b, &ColorButton::colorChanged, _canvas, &Canvas::options_changed);
    for (SizeControl *s : {_pen_width, _arrow_width, _rect_width, _step_radius, _redact_strength})
        connect(s, &SizeControl::valueChanged, _canvas, &Canvas::options_changed);
    connect(_redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), _canvas, &Canvas::options_changed);
    connect(_undo_button, &QPushButton::clicked, _canvas, &Canvas::undo);
    connect(_redo_button, &QPushButton::clicked, _canvas, &Canvas::redo);
    connect(_canvas, &Canvas::changed, this, &ToolPanel::_update_history_buttons);
    _update_history_buttons();
    // The constructor selected the tool before there was a canvas to hear it, so the canvas is
    // told directly.
    _canvas->tool_changed(_tool);
}

void ToolPanel::_update_history_buttons()
{
    // Without a canvas both buttons are disabled. Once attached, the canvas's changed signal leads
    // back here.
    _undo_button->setEnabled(_canvas && _canvas->undo_steps() > 0);
    _redo_button->setEnabled(_canvas && _canvas->redo_steps() > 0);
}

void ToolPanel::install_shortcuts(QWidget *window, const Handlers &extra)
{
    // Everything is gathered in a map first, so that an action ends up with one handler and one
    // shortcut, even if `extra` names it too.
    Handlers handlers;
    for (const auto &[id, text] : TOOLS) {
        Q_UNUSED(text)
        handlers.insert(TOOL_ACTIONS.value(id), [this, id = id] { select_tool(id); });
    }
    // The canvas is tested when the key is pressed, so shortcuts may be installed before attach().
    handlers.insert(QStringLiteral("undo"), [this] {
        if (_canvas)
            _canvas->undo();
    });
    handlers.insert(QStringLiteral("redo"), [this] {
        if (_canvas)
            _canvas->redo();
    });
    handlers.insert(QStringLiteral("delete"), [this] {
        if (_canvas)
            _canvas->delete_selected();
    });
    handlers.insert(QStringLiteral("size_up"), [this] {
        if (_canvas)
            _canvas->resize_tool(1);
    });
    handlers.insert(QStringLiteral("size_down"), [this] {
        if (_canvas)
            _canvas->resize_tool(-1);
    });
    // insert() replaces an existing entry: a caller passing "undo" gets its own handler in place
    // of the one above.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        handlers.insert(it.key(), it.value());

    for (auto it = handlers.constBegin(); it != handlers.constEnd(); ++it) {
        const QKeySequence seq = keymap::sequence(_keys, it.key());
        // An action with no key assigned gets no shortcut.
        if (seq.isEmpty())
            continue;
        auto *shortcut = new QShortcut(seq, window);
        // The key works wherever the focus is inside the window, not just within the panel.
        shortcut->setContext(Qt::WindowShortcut);
        // The handlers capture the panel, while the shortcuts belong to the window. With the panel
        // as context the connection ends when the panel is destroyed.
        connect(shortcut, &QShortcut::activated, this, it.value());
        _shortcuts.append(shortcut);
    }
}

QString ToolPanel::key_label(const QString &action) const { return keymap::label(_keys, action); }

QString ToolPanel::hint_text(const QString &tool_) const
{
    // An empty id asks for the hint of the current tool.
    const QString which = tool_.isEmpty() ? _tool : tool_;
    const QString wheel = keymap::modifier_label(_keys, keymap::WHEEL_MODIFIER);
    const QString drag = keymap::modifier_label(_keys, keymap::DRAG_MODIFIER);
    // Shared by the tools that have a size; the move tool's hint leaves it out, as size_control()
    // has nothing for it.
    const QString size = QStringLiteral("%1+Mausrad ändert die Größe.").arg(wheel);
    QString text;
    if (which == MOVE)
        text = QString::fromUtf8("Zeichnung, Text oder Bereich anfassen und ziehen. %1 löscht, Doppelklick ändert Text.")
                   .arg(key_label(QStringLiteral("delete")));
    else if (which == PEN)
        text = QStringLiteral("Klicken und ziehen zum Zeichnen. ") + size;
    else if (which == ARROW)
        text = QString::fromUtf8("Pfeil aufziehen, Umschalt rastet auf 45°-Winkel ein. ") + size;
    else if (which == RECT)
        text = QStringLiteral("Rechteck aufziehen, mit Umschalt ein Quadrat. ") + size;
    else if (which == STEP)
        text = QString::fromUtf8("Klicken platziert den nächsten nummerierten Schritt (①, ②, ③...). ") + size;
    else if (which == TEXT)
        text = QString::fromUtf8("Ins Bild klicken und tippen, Umschalt+Enter für eine neue Zeile. "
                                 "Vorhandenen Text anklicken oder ziehen. ")
               + size;
    else if (which == REDACT)
        text = QString::fromUtf8("Bereich aufziehen, vorhandenen Bereich ziehen zum Verschieben. ") + size;
    return text + QStringLiteral(" %1+Ziehen verschiebt die Ansicht.").arg(drag);
}

void ToolPanel::set_icon_only(bool icon_only)
{
    for (const auto &[id, text] : TOOLS) {
        QPushButton *button = _tool_buttons.value(id);
        if (icon_only) {
            button->setText(QString());
            // Fixes the minimum and the maximum width together, so the way back has to undo both.
            button->setFixedWidth(32);
        } else {
            button->setText(text);
            button->setMinimumWidth(_compact ? 0 : 116);
            // Without this the old maximum of 32 would keep the button narrow despite its text.
            button->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    _tools->updateGeometry();
    _relayout();
    // The size hint is right only after _relayout() has thrown away the cached sizes, so the order
    // matters.
    resize(sizeHint());
}

// Layouts up to the window keep the old size of the panel until each one is
// told; a window shown before the posted layout requests arrive would
// otherwise take its minimum from the old arrangement.
void ToolPanel::_relayout()
{
    // Invalidating a layout leaves the layouts nested in it as they were.
    for (QHBoxLayout *row : {_top_row, _bottom_row, _option_row}) {
        // Each form of the panel creates only some of these rows; the others are null.
        if (row)
            row->invalidate();
    }
    // Goes from the panel upwards and stops below the window. updateGeometry() also reaches the
    // parent's layout, which is how the window's own layout learns of the change.
    for (QWidget *w = this; w && !w->isWindow(); w = w->parentWidget()) {
        if (w->layout())
            w->layout()->invalidate();
        w->updateGeometry();
    }
}

void ToolPanel::set_two_rows(bool two_rows_)
{
    // The compact form has no option row to move widgets into. An unchanged value is dropped to
    // save a needless relayout.
    if (_compact || two_rows_ == _two_rows)
        return;
    _two_rows = two_rows_;
    _arrange();
}

// Empties both rows and fills them again, so it serves the first layout as well as each later
// switch. With one row everything sits in _top_row; with two, the options and history buttons move
// to _option_row.
void ToolPanel::_arrange()
{
    for (QHBoxLayout *row : {_top_row, _option_row}) {
        while (QLayoutItem *item = row->takeAt(0))
            delete item;  // the widgets stay; only their layout entries go
    }
    _top_row->addWidget(_tools);
    QHBoxLayout *row = _two_rows ? _option_row : _top_row;
    // Keeps the tool buttons at the left when they are alone in their row. In a single row the
    // stretch factor of the options takes up the spare room instead.
    if (_two_rows)
        _top_row->addStretch();
    row->addWidget(_options, 1);
    row->addWidget(_undo_button);
    row->addWidget(_redo_button);
    _relayout();
}

void ToolPanel::selection_changed(bool selected) { _delete_button->setEnabled(selected); }

void ToolPanel::save_settings()
{
    if (!_config)
        return;
    // Saves red, green and blue only: a half-transparent red is stored as "#ff0000".
    auto hex = [](const ColorButton *b) { return b->color().name(QColor::HexRgb).toLower(); };
    // The names must match those in DEFAULTS, or _load_settings() would not find the values again.
    // _settings is not read here, since it still holds the values from the start.
    _config->set_many({
        {PREFIX + QStringLiteral("tool"), _tool},
        {PREFIX + QStringLiteral("pen_color"), hex(_pen_color)},
        {PREFIX + QStringLiteral("arrow_color"), hex(_arrow_color)},
        {PREFIX + QStringLiteral("rect_color"), hex(_rect_color)},
        {PREFIX + QStringLiteral("step_color"), hex(_step_color)},
        {PREFIX + QStringLiteral("text_color"), hex(_text_color)},
        {PREFIX + QStringLiteral("pen_width"), _pen_width->value()},
        {PREFIX + QStringLiteral("arrow_width"), _arrow_width->value()},
        {PREFIX + QStringLiteral("rect_width"), _rect_width->value()},
        {PREFIX + QStringLiteral("step_radius"), _step_radius->value()},
        {PREFIX + QStringLiteral("font_size"), _font_size->value()},
        {PREFIX + QStringLiteral("redact_strength"), _redact_strength->value()},
        {PREFIX + QStringLiteral("font_family"), _font_combo->currentFont().family()},
        {PREFIX + QStringLiteral("bold"), _bold->isChecked()},
        {PREFIX + QStringLiteral("italic"), _italic->isChecked()},
        {PREFIX + QStringLiteral("text_box"), _text_box->isChecked()},
        {PREFIX + QStringLiteral("redact_mode"), redact_mode()},
    });
}

// Finds the control that sets the size of the current tool. Null for the move tool and for
// blackouts, so callers must test the result.
SizeControl *ToolPanel::size_control() const
{
    if (_tool == PEN)
        return _pen_width;
    if (_tool == ARROW)
        return _arrow_width;
    if (_tool == RECT)
        return _rect_width;
    if (_tool == STEP)
        return _step_radius;
    if (_tool == TEXT)
        return _font_size;
    if (_tool == REDACT)
        return redact_mode() == BLACKOUT ? nullptr : _redact_strength;
    return nullptr;
}

// The reverse of text_mark(): takes a mark's style into the controls. A new style property has to
// be added to both, and to the list of controls below.
void ToolPanel::load_text_style(const TextMark &mark)
{
    const QList<QObject *> controls = {_font_combo, _font_size, _bold, _italic, _text_color, _text_box};
    // Six controls changing one by one would each emit textStyleChanged, with a mixture of old and
    // new style in between. They are silenced, and one signal follows when all are set.
    for (QObject *c : controls)
        c->blockSignals(true);
    _font_combo->setCurrentFont(QFont(mark.font.family()));
    // Relies on a font sized in pixels, as text_mark() makes it; for a font sized in points
    // pixelSize() gives -1.
    _font_size->setValue(mark.font.pixelSize());
    _bold->setChecked(mark.font.bold());
    _italic->setChecked(mark.font.italic());
    _text_color->set_color(mark.color);
    _text_box->setChecked(mark.box);
    for (QObject *c : controls)
        c->blockSignals(false);
    emit textStyleChanged();
}

QString ToolPanel::redact_mode() const
{
    const QString mode = _redact_combo->currentData().toString();
    // The data is empty when the list has no current entry; pixelation is assumed then.
    return mode.isEmpty() ? PIXELATE : mode;
}

TextMark ToolPanel::text_mark(const QPointF &pos, const QString &text) const
{
    QFont font = _font_combo->currentFont();
    font.setPixelSize(_font_size->value());
    font.setBold(_bold->isChecked());
    font.setItalic(_italic->isChecked());
    return TextMark{QPointF(pos), text, font, _text_color->color(), _text_box->isChecked()};
}

void ToolPanel::select_tool(const QString &tool_)
{
    _tool = tool_;
    // The buttons are checkable one by one and in no exclusive group, so this loop is what keeps
    // just one of them checked.
    for (auto it = _tool_buttons.constBegin(); it != _tool_buttons.constEnd(); ++it)
        it.value()->setChecked(it.key() == _tool);
    _options->setCurrentIndex(tool_index(_tool));
    // Leaving the move tool disables deleting. Coming back does not enable it again; that waits
    // for selection_changed().
    if (_tool != MOVE)
        _delete_button->setEnabled(false);
    // Sent once the tool, buttons and page are all switched, so a receiver that asks for
    // size_control() or hint_text() gets the answer for the new tool.
    emit toolSelected(_tool);
    emit hintChanged(hint_text(_tool));
}

}  // namespace snaplark::editor
