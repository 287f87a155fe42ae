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

QVariant convert(const QVariant &stored, const QVariant &fallback)
{
    switch (fallback.userType()) {
    case QMetaType::Bool:
        return stored.toString().toLower() == QLatin1String("true");
    case QMetaType::Int:
        return int(config::to_number(stored).value_or(fallback.toInt()));
    default:
        return stored.toString();
    }
}

}  // namespace

ToolPanel::ToolPanel(config::Config *config, QWidget *parent, bool compact)
    : QWidget(parent), config(config), compact(compact), keys(keymap::load(config))
{
    _load_settings();
    const QString stored = settings.value(QStringLiteral("tool")).toString();
    tool = tool_index(stored) >= 0 ? stored : PEN;

    QWidget *tools = _build_tool_buttons();
    options = new OptionPages(this);
    _build_pages();
    undo_button = new QPushButton(this);
    redo_button = new QPushButton(this);
    for (auto [button, redo] : {std::pair{undo_button, false}, std::pair{redo_button, true}}) {
        button->setIcon(history_icon(redo));
        button->setIconSize(QSize(18, 18));
        button->setFixedWidth(36);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
    }
    undo_button->setToolTip(QString::fromUtf8("Rückgängig (%1)").arg(key_label(QStringLiteral("undo"))));
    redo_button->setToolTip(QStringLiteral("Wiederholen (%1)").arg(key_label(QStringLiteral("redo"))));

    _tools = tools;
    if (!compact) {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        top_row = new QHBoxLayout();
        top_row->setSpacing(10);
        _option_row = new QHBoxLayout();
        _option_row->setSpacing(10);
        rows->addLayout(top_row);
        rows->addLayout(_option_row);
        _arrange();
    } else {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        top_row = new QHBoxLayout();
        top_row->setSpacing(8);
        top_row->addWidget(tools);
        top_row->addStretch();
        bottom_row = new QHBoxLayout();
        bottom_row->setSpacing(8);
        bottom_row->addWidget(options, 1);
        bottom_row->addWidget(undo_button);
        bottom_row->addWidget(redo_button);
        rows->addLayout(top_row);
        rows->addLayout(bottom_row);
    }
    _update_history_buttons();
    select_tool(tool);
}

void ToolPanel::_load_settings()
{
    for (const Setting &s : DEFAULTS) {
        const QVariant value = config ? config->get(PREFIX + s.name, s.fallback) : s.fallback;
        settings.insert(s.name, convert(value, s.fallback));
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
        const char *position = i == 0 ? "first" : i == TOOLS.size() - 1 ? "last" : "middle";
        button->setProperty("position", QString::fromLatin1(position));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(tool_icon(id));
        button->setIconSize(QSize(18, 18));
        button->setMinimumWidth(compact ? 0 : 116);
        if (compact)
            button->setProperty("compact", true);
        const QString key = key_label(TOOL_ACTIONS.value(id));
        button->setToolTip(key.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, key));
        connect(button, &QPushButton::clicked, this, [this, id = id] { select_tool(id); });
        layout->addWidget(button);
        tool_buttons.insert(id, button);
    }
    return group_widget;
}

QLabel *ToolPanel::_hint_label(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("hint"));
    return label;
}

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
    return new ColorButton(QColor(settings.value(key).toString()), title);
}

void ToolPanel::_build_pages()
{
    auto number = [this](const char *key) { return settings.value(QLatin1String(key)).toInt(); };
    auto sized = [&](const char *key, const QString &suffix, const QString &tip) {
        const Range range = RANGES.value(QLatin1String(key));
        return new SizeControl(range.minimum, range.maximum, number(key), suffix, tip);
    };
    const QString farbe = QStringLiteral("Farbe");

    delete_button = new QPushButton(QString::fromUtf8("Löschen"));
    delete_button->setToolTip(key_label(QStringLiteral("delete")));
    delete_button->setEnabled(false);
    delete_button->setAutoDefault(false);
    delete_button->setFocusPolicy(Qt::NoFocus);
    connect(delete_button, &QPushButton::clicked, this, [this] {
        if (canvas)
            canvas->delete_selected();
    });
    options->addWidget(
        _page({_hint_label(QStringLiteral("Anklicken zum Auswählen, ziehen zum Verschieben")), delete_button}));

    pen_color = _color_button(QStringLiteral("pen_color"), QStringLiteral("Farbe des Stifts"));
    pen_width = sized("pen_width", QStringLiteral(" px"), QStringLiteral("Strichstärke (Mausrad auf dem Bild)"));
    options->addWidget(_page({_hint_label(farbe), pen_color, _hint_label(QString::fromUtf8("Größe")), pen_width}));

    arrow_color = _color_button(QStringLiteral("arrow_color"), QStringLiteral("Farbe des Pfeils"));
    arrow_width = sized("arrow_width", QStringLiteral(" px"),
                        QString::fromUtf8("Stärke des Pfeils (Mausrad auf dem Bild)"));
    options->addWidget(_page({_hint_label(farbe), arrow_color, _hint_label(QString::fromUtf8("Stärke")), arrow_width,
                              _hint_label(QString::fromUtf8("Umschalt: 45°-Raster"))}));

    rect_color = _color_button(QStringLiteral("rect_color"), QStringLiteral("Farbe des Rechtecks"));
    rect_width = sized("rect_width", QStringLiteral(" px"), QString::fromUtf8("Randstärke (Mausrad auf dem Bild)"));
    options->addWidget(_page({_hint_label(farbe), rect_color, _hint_label(QStringLiteral("Rand")), rect_width,
                              _hint_label(QStringLiteral("Umschalt: Quadrat"))}));

    step_color = _color_button(QStringLiteral("step_color"), QString::fromUtf8("Farbe des Zählers"));
    step_radius = sized("step_radius", QStringLiteral(" px"),
                        QStringLiteral("Radius des Kreises (Mausrad auf dem Bild)"));
    reset_step_button = new QPushButton(QString::fromUtf8("Zähler zurücksetzen (1)"));
    reset_step_button->setToolTip(QString::fromUtf8("Nächsten Zähler wieder bei 1 beginnen lassen"));
    reset_step_button->setAutoDefault(false);
    reset_step_button->setFocusPolicy(Qt::NoFocus);
    connect(reset_step_button, &QPushButton::clicked, this, [this] {
        if (canvas)
            canvas->restart_step_numbers();
    });
    options->addWidget(_page({_hint_label(farbe), step_color, _hint_label(QString::fromUtf8("Größe")), step_radius,
                              reset_step_button}));

    font_combo = new FontFamilyBox();
    font_combo->setToolTip(QStringLiteral("Schriftart"));
    font_combo->setMinimumWidth(170);
    const QString family = settings.value(QStringLiteral("font_family")).toString();
    font_combo->setCurrentFont(QFont(family.isEmpty() ? theme::FONT_FAMILY : family));
    font_size = sized("font_size", QStringLiteral(" px"), QString::fromUtf8("Schriftgröße (Mausrad auf dem Bild)"));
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
    bold = toggle(QStringLiteral("F"), QStringLiteral("Fett"), settings.value(QStringLiteral("bold")).toBool());
    QFont bold_font = bold->font();
    bold_font.setBold(true);
    bold->setFont(bold_font);
    italic = toggle(QStringLiteral("K"), QStringLiteral("Kursiv"), settings.value(QStringLiteral("italic")).toBool());
    QFont italic_font = italic->font();
    italic_font.setItalic(true);
    italic->setFont(italic_font);
    text_color = _color_button(QStringLiteral("text_color"), QStringLiteral("Farbe des Textes"));
    text_box = new QCheckBox(QStringLiteral("Hintergrund"));
    text_box->setToolTip(QString::fromUtf8("Kasten hinter dem Text, damit er auf jedem Bild lesbar bleibt"));
    text_box->setChecked(settings.value(QStringLiteral("text_box")).toBool());
    text_box->setFocusPolicy(Qt::NoFocus);
    options->addWidget(_page({font_combo, font_size, bold, italic, text_color, text_box}));
    connect(font_combo, &FontFamilyBox::currentFontChanged, this, &ToolPanel::textStyleChanged);
    connect(font_size, &SizeControl::valueChanged, this, &ToolPanel::textStyleChanged);
    connect(bold, &QToolButton::toggled, this, &ToolPanel::textStyleChanged);
    connect(italic, &QToolButton::toggled, this, &ToolPanel::textStyleChanged);
    connect(text_color, &ColorButton::colorChanged, this, &ToolPanel::textStyleChanged);
    connect(text_box, &QCheckBox::toggled, this, &ToolPanel::textStyleChanged);

    redact_combo = new QComboBox();
    for (const auto &[id, text] : REDACT_MODES)
        redact_combo->addItem(text, id);
    redact_combo->setCurrentIndex(std::max(0, redact_combo->findData(settings.value(QStringLiteral("redact_mode")))));
    strength_label = _hint_label(QString::fromUtf8("Stärke"));
    redact_strength = sized("redact_strength", QString(), QString::fromUtf8("Stärke (Mausrad auf dem Bild)"));
    options->addWidget(_page({_hint_label(QStringLiteral("Art")), redact_combo, strength_label, redact_strength,
                              _hint_label(QStringLiteral("Bereich aufziehen"))}));
    connect(redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolPanel::_update_strength_visibility);
    _update_strength_visibility();
}

void ToolPanel::_update_strength_visibility()
{
    const bool strength = redact_mode() != BLACKOUT;
    strength_label->setVisible(strength);
    redact_strength->setVisible(strength);
}

void ToolPanel::attach(Canvas *canvas_)
{
    canvas = canvas_;
    connect(this, &ToolPanel::toolSelected, canvas, &Canvas::tool_changed);
    connect(this, &ToolPanel::textStyleChanged, canvas, &Canvas::options_changed);
    for (ColorButton *b : {arrow_color, rect_color, step_color})
        connect(b, &ColorButton::colorChanged, canvas, &Canvas::options_changed);
    for (SizeControl *s : {pen_width, arrow_width, rect_width, step_radius, redact_strength})
        connect(s, &SizeControl::valueChanged, canvas, &Canvas::options_changed);
    connect(redact_combo, qOverload<int>(&QComboBox::currentIndexChanged), canvas, &Canvas::options_changed);
    connect(undo_button, &QPushButton::clicked, canvas, &Canvas::undo);
    connect(redo_button, &QPushButton::clicked, canvas, &Canvas::redo);
    connect(canvas, &Canvas::changed, this, &ToolPanel::_update_history_buttons);
    _update_history_buttons();
    canvas->tool_changed(tool);
}

void ToolPanel::_update_history_buttons()
{
    undo_button->setEnabled(canvas && canvas->undo_steps() > 0);
    redo_button->setEnabled(canvas && canvas->redo_steps() > 0);
}

void ToolPanel::install_shortcuts(QWidget *window, const Handlers &extra)
{
    Handlers handlers;
    for (const auto &[id, text] : TOOLS) {
        Q_UNUSED(text)
        handlers.insert(TOOL_ACTIONS.value(id), [this, id = id] { select_tool(id); });
    }
    handlers.insert(QStringLiteral("undo"), [this] {
        if (canvas)
            canvas->undo();
    });
    handlers.insert(QStringLiteral("redo"), [this] {
        if (canvas)
            canvas->redo();
    });
    handlers.insert(QStringLiteral("delete"), [this] {
        if (canvas)
            canvas->delete_selected();
    });
    handlers.insert(QStringLiteral("size_up"), [this] {
        if (canvas)
            canvas->resize_tool(1);
    });
    handlers.insert(QStringLiteral("size_down"), [this] {
        if (canvas)
            canvas->resize_tool(-1);
    });
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        handlers.insert(it.key(), it.value());

    for (auto it = handlers.constBegin(); it != handlers.constEnd(); ++it) {
        const QKeySequence seq = keymap::sequence(keys, it.key());
        if (seq.isEmpty())
            continue;
        auto *shortcut = new QShortcut(seq, window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, it.value());
        shortcuts.append(shortcut);
    }
}

QString ToolPanel::key_label(const QString &action) const { return keymap::label(keys, action); }

QString ToolPanel::hint_text(const QString &tool_) const
{
    const QString which = tool_.isEmpty() ? tool : tool_;
    const QString wheel = keymap::modifier_label(keys, keymap::WHEEL_MODIFIER);
    const QString drag = keymap::modifier_label(keys, keymap::DRAG_MODIFIER);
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
        QPushButton *button = tool_buttons.value(id);
        if (icon_only) {
            button->setText(QString());
            button->setFixedWidth(32);
        } else {
            button->setText(text);
            button->setMinimumWidth(compact ? 0 : 116);
            button->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    _tools->updateGeometry();
    _relayout();
    resize(sizeHint());
}

// Layouts up to the window keep the old size of the panel until each one is
// told; a window shown before the posted layout requests arrive would
// otherwise take its minimum from the old arrangement.
void ToolPanel::_relayout()
{
    // Invalidating a layout leaves the layouts nested in it as they were.
    for (QHBoxLayout *row : {top_row, bottom_row, _option_row}) {
        if (row)
            row->invalidate();
    }
    for (QWidget *w = this; w && !w->isWindow(); w = w->parentWidget()) {
        if (w->layout())
            w->layout()->invalidate();
        w->updateGeometry();
    }
}

void ToolPanel::set_two_rows(bool two_rows_)
{
    if (compact || two_rows_ == _two_rows)
        return;
    _two_rows = two_rows_;
    _arrange();
}

void ToolPanel::_arrange()
{
    for (QHBoxLayout *row : {top_row, _option_row}) {
        while (QLayoutItem *item = row->takeAt(0))
            delete item;  // the widgets stay; only their layout entries go
    }
    top_row->addWidget(_tools);
    QHBoxLayout *row = _two_rows ? _option_row : top_row;
    if (_two_rows)
        top_row->addStretch();
    row->addWidget(options, 1);
    row->addWidget(undo_button);
    row->addWidget(redo_button);
    _relayout();
}

void ToolPanel::selection_changed(bool selected) { delete_button->setEnabled(selected); }

void ToolPanel::save_settings()
{
    if (!config)
        return;
    auto hex = [](const ColorButton *b) { return b->color().name(QColor::HexRgb).toLower(); };
    config->set_many({
        {PREFIX + QStringLiteral("tool"), tool},
        {PREFIX + QStringLiteral("pen_color"), hex(pen_color)},
        {PREFIX + QStringLiteral("arrow_color"), hex(arrow_color)},
        {PREFIX + QStringLiteral("rect_color"), hex(rect_color)},
        {PREFIX + QStringLiteral("step_color"), hex(step_color)},
        {PREFIX + QStringLiteral("text_color"), hex(text_color)},
        {PREFIX + QStringLiteral("pen_width"), pen_width->value()},
        {PREFIX + QStringLiteral("arrow_width"), arrow_width->value()},
        {PREFIX + QStringLiteral("rect_width"), rect_width->value()},
        {PREFIX + QStringLiteral("step_radius"), step_radius->value()},
        {PREFIX + QStringLiteral("font_size"), font_size->value()},
        {PREFIX + QStringLiteral("redact_strength"), redact_strength->value()},
        {PREFIX + QStringLiteral("font_family"), font_combo->currentFont().family()},
        {PREFIX + QStringLiteral("bold"), bold->isChecked()},
        {PREFIX + QStringLiteral("italic"), italic->isChecked()},
        {PREFIX + QStringLiteral("text_box"), text_box->isChecked()},
        {PREFIX + QStringLiteral("redact_mode"), redact_mode()},
    });
}

SizeControl *ToolPanel::size_control() const
{
    if (tool == PEN)
        return pen_width;
    if (tool == ARROW)
        return arrow_width;
    if (tool == RECT)
        return rect_width;
    if (tool == STEP)
        return step_radius;
    if (tool == TEXT)
        return font_size;
    if (tool == REDACT)
        return redact_mode() == BLACKOUT ? nullptr : redact_strength;
    return nullptr;
}

void ToolPanel::load_text_style(const TextMark &mark)
{
    const QList<QObject *> controls = {font_combo, font_size, bold, italic, text_color, text_box};
    for (QObject *c : controls)
        c->blockSignals(true);
    font_combo->setCurrentFont(QFont(mark.font.family()));
    font_size->setValue(mark.font.pixelSize());
    bold->setChecked(mark.font.bold());
    italic->setChecked(mark.font.italic());
    text_color->set_color(mark.color);
    text_box->setChecked(mark.box);
    for (QObject *c : controls)
        c->blockSignals(false);
    emit textStyleChanged();
}

QString ToolPanel::redact_mode() const
{
    const QString mode = redact_combo->currentData().toString();
    return mode.isEmpty() ? PIXELATE : mode;
}

TextMark ToolPanel::text_mark(const QPointF &pos, const QString &text) const
{
    QFont font = font_combo->currentFont();
    font.setPixelSize(font_size->value());
    font.setBold(bold->isChecked());
    font.setItalic(italic->isChecked());
    return TextMark{QPointF(pos), text, font, text_color->color(), text_box->isChecked()};
}

void ToolPanel::select_tool(const QString &tool_)
{
    tool = tool_;
    for (auto it = tool_buttons.constBegin(); it != tool_buttons.constEnd(); ++it)
        it.value()->setChecked(it.key() == tool);
    options->setCurrentIndex(tool_index(tool));
    if (tool != MOVE)
        delete_button->setEnabled(false);
    emit toolSelected(tool);
    emit hintChanged(hint_text(tool));
}

}  // namespace snaplark::editor
