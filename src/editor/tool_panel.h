/*
 * Declares the panel that holds the editor's tool choice and drawing options. Its owner creates
 * it, calls attach with the canvas and install_shortcuts with the window, and calls save_settings
 * to keep the values. Changes travel out through the signals, while the canvas side reports back
 * through selection_changed and load_text_style. The compact flag is fixed at construction and
 * decides which of the row layouts exist.
 */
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
// the current tool and option values from the public fields.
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

    config::Config *config;
    bool compact;
    keymap::KeyMap keys;
    // Null until attach; the panel does not own it.
    Canvas *canvas = nullptr;
    // Start values read at construction. Later changes live in the controls, so read those for the
    // current state.
    QVariantMap settings;
    QString tool;
    QMap<QString, QPushButton *> tool_buttons;
    // One page per tool, in the order of the tool list.
    OptionPages *options = nullptr;
    ColorButton *pen_color = nullptr;
    ColorButton *arrow_color = nullptr;
    ColorButton *rect_color = nullptr;
    ColorButton *step_color = nullptr;
    ColorButton *text_color = nullptr;
    SizeControl *pen_width = nullptr;
    SizeControl *arrow_width = nullptr;
    SizeControl *rect_width = nullptr;
    SizeControl *step_radius = nullptr;
    SizeControl *font_size = nullptr;
    SizeControl *redact_strength = nullptr;
    FontFamilyBox *font_combo = nullptr;
    QToolButton *bold = nullptr;
    QToolButton *italic = nullptr;
    QCheckBox *text_box = nullptr;
    QComboBox *redact_combo = nullptr;
    QLabel *strength_label = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *reset_step_button = nullptr;
    QPushButton *undo_button = nullptr;
    QPushButton *redo_button = nullptr;
    QHBoxLayout *top_row = nullptr;
    // Compact form only, null otherwise.
    QHBoxLayout *bottom_row = nullptr;
    // The window passed to install_shortcuts is their parent and deletes them.
    QVector<QShortcut *> shortcuts;

signals:
    // Sent on every select_tool call, even when the tool stays the same.
    void toolSelected(const QString &tool);
    void textStyleChanged();
    void hintChanged(const QString &text);

private:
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
