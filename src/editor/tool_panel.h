#pragma once

#include <functional>

#include <QMap>
#include <QVariantMap>
#include <QVector>
#include <QWidget>

#include "keymap.h"
#include "marks.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QToolButton;

namespace snaplark::config {
class Config;
}

namespace snaplark::editor {

class Canvas;
class ColorButton;
class FontFamilyBox;
class OptionPages;
class SizeControl;

using Handlers = QMap<QString, std::function<void()>>;

// Tool buttons, the current tool's options, undo and redo. The canvas reads
// the current tool and the option controls' values.
class ToolPanel : public QWidget
{
    Q_OBJECT

public:
    // Without a config the panel starts from the default settings and save_settings does nothing.
    explicit ToolPanel(config::Config *config = nullptr, QWidget *parent = nullptr, bool compact = false);

    void attach(Canvas *canvas);
    void install_shortcuts(QWidget *window, const Handlers &extra = {});
    QString key_label(const QString &action) const;
    QString hint_text(const QString &tool = QString()) const;
    void set_icon_only(bool icon_only);
    // Normal form only: the tools in one row, their options with undo and
    // redo in a second row, for windows too narrow for the single row.
    void set_two_rows(bool two_rows);
    bool two_rows() const { return _two_rows; }
    void selection_changed(bool selected);
    void save_settings();
    SizeControl *size_control() const;
    void load_text_style(const TextMark &mark);
    QString redact_mode() const;
    TextMark text_mark(const QPointF &pos, const QString &text) const;
    void select_tool(const QString &tool);

    const QString &tool() const { return _tool; }
    const keymap::KeyMap &keys() const { return _keys; }
    // Where a window adds its own buttons: beside the tools, and in the
    // compact form's second row (null in the normal form).
    QHBoxLayout *top_row() const { return _top_row; }
    QHBoxLayout *bottom_row() const { return _bottom_row; }

private:
    // Declared before the read-only views below that refer to them.
    QVariantMap _settings;
    QMap<QString, QPushButton *> _tool_buttons;
    OptionPages *_options = nullptr;
    ColorButton *_pen_color = nullptr;
    ColorButton *_arrow_color = nullptr;
    ColorButton *_rect_color = nullptr;
    ColorButton *_step_color = nullptr;
    ColorButton *_text_color = nullptr;
    SizeControl *_pen_width = nullptr;
    SizeControl *_arrow_width = nullptr;
    SizeControl *_rect_width = nullptr;
    SizeControl *_step_radius = nullptr;
    SizeControl *_font_size = nullptr;
    SizeControl *_redact_strength = nullptr;
    FontFamilyBox *_font_combo = nullptr;
    QToolButton *_bold = nullptr;
    QToolButton *_italic = nullptr;
    QCheckBox *_text_box = nullptr;
    QComboBox *_redact_combo = nullptr;
    QLabel *_strength_label = nullptr;
    QPushButton *_delete_button = nullptr;
    QPushButton *_reset_step_button = nullptr;
    QPushButton *_undo_button = nullptr;
    QPushButton *_redo_button = nullptr;

public:
    // Read-only views: the stored option values, and the controls, which
    // the canvas reads for the marks it makes and users (and tests) work.
    const QVariantMap &settings = _settings;
    const QMap<QString, QPushButton *> &tool_buttons = _tool_buttons;
    OptionPages *const &options = _options;
    ColorButton *const &pen_color = _pen_color;
    ColorButton *const &arrow_color = _arrow_color;
    ColorButton *const &rect_color = _rect_color;
    ColorButton *const &step_color = _step_color;
    ColorButton *const &text_color = _text_color;
    SizeControl *const &pen_width = _pen_width;
    SizeControl *const &arrow_width = _arrow_width;
    SizeControl *const &rect_width = _rect_width;
    SizeControl *const &step_radius = _step_radius;
    SizeControl *const &font_size = _font_size;
    SizeControl *const &redact_strength = _redact_strength;
    FontFamilyBox *const &font_combo = _font_combo;
    QToolButton *const &bold = _bold;
    QToolButton *const &italic = _italic;
    QCheckBox *const &text_box = _text_box;
    QComboBox *const &redact_combo = _redact_combo;
    QLabel *const &strength_label = _strength_label;
    QPushButton *const &delete_button = _delete_button;
    QPushButton *const &reset_step_button = _reset_step_button;
    QPushButton *const &undo_button = _undo_button;
    QPushButton *const &redo_button = _redo_button;

signals:
    // Sent on every select_tool call, even when the tool stays the same.
    void toolSelected(const QString &tool);
    void textStyleChanged();
    void hintChanged(const QString &text);

private:
    config::Config *_config;
    bool _compact;
    keymap::KeyMap _keys;
    Canvas *_canvas = nullptr;
    QString _tool;
    QHBoxLayout *_top_row = nullptr;
    QHBoxLayout *_bottom_row = nullptr;
    QVector<QShortcut *> _shortcuts;

    void _load_settings();
    QWidget *_build_tool_buttons();
    void _build_pages();
    QWidget *_page(const QList<QWidget *> &items);
    QLabel *_hint_label(const QString &text);
    ColorButton *_color_button(const QString &key, const QString &title);
    void _update_history_buttons();
    void _update_strength_visibility();
    void _arrange();
    void _relayout();

    // The widget around the tool buttons, moved as one piece by _arrange.
    QWidget *_tools = nullptr;
    QHBoxLayout *_option_row = nullptr;  // normal form, two-row arrangement
    bool _two_rows = false;
};

}  // namespace snaplark::editor
