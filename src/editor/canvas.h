#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QImage>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "mark_history.h"
#include "marks.h"
#include "secrets.h"

namespace snaplark::editor {

class ToolPanel;

// Receives view drags: phase "start", "move" or "end" and the global pointer position.
using AltDrag = std::function<void(const QString &phase, const QPoint &global)>;

// The widget on which an image is annotated. Coordinates kept here are in
// pixels of `base`; widget positions are divided by `scale`.
class Canvas : public QWidget
{
    Q_OBJECT

public:
    Canvas(const QImage &image, ToolPanel *panel, QWidget *parent = nullptr, AltDrag alt_drag = {});

    void set_scale(double scale);
    QPointF to_image(const QPointF &pos) const;
    void add(const Mark &mark);
    // Several marks as one step, undone at once.
    void add_all(const QVector<Mark> &added);
    void delete_selected();
    std::optional<int> item_at(const QPointF &pos) const;
    std::optional<int> text_at(const QPointF &pos) const;
    std::optional<int> redaction_at(const QPointF &pos) const;
    int next_step_number();
    // The next step badge is number 1 again.
    void restart_step_numbers() { _force_next_step = 1; }
    QImage result();
    void rebase(const QImage &image, const QPointF &offset);
    void restore_cursor();
    const std::optional<TextMark> &text_input() const { return _draft; }
    void start_text(const QPointF &pos, const QString &text = QString(), std::optional<int> editing = std::nullopt);
    void commit_text();
    void cancel_text();
    void resize_tool(int steps);
    // Selects mark `index` as a click with the move tool does.
    void select(int index);

    // Outlined over the picture (never part of the result): the privacy
    // guard's findings no blackout covers, in pixels of `base`.
    void set_findings(const QVector<secrets::Finding> &findings);
    const QVector<secrets::Finding> &findings() const { return _findings; }

    // What is shown: the picture with the visible marks.
    const QImage &rendered() const { return _rendered; }
    // Live: the picture is a placeholder for the desktop, so redactions show
    // as placeholders too (from the next change on).
    bool live() const { return _live; }
    void set_live(bool live) { _live = live; }
    std::optional<int> selected() const { return _selected; }
    // The index of the mark the text draft replaces.
    std::optional<int> editing() const { return _editing; }
    int undo_steps() const { return _history.undo_steps(); }
    int redo_steps() const { return _history.redo_steps(); }

    // For tests, state that shows only as pixels: a mark being drawn, one
    // dragged past the dead zone; the draft's caret (its place in the text,
    // whether it blinks and is shown now).
    bool drawing() const { return _current.has_value(); }
    bool moving() const { return _moved_item.has_value(); }
    int caret() const { return _caret; }
    bool caret_blinking() const { return _blink.isActive(); }
    bool caret_shown() const { return _caret_visible; }

private:
    // Declared before the read-only views below that refer to them.
    QImage _base;
    MarkHistory _history;
    double _scale = 1.0;

public:
    // Read-only views: the picture under the marks, the marks in its pixels,
    // the zoom factor.
    const QImage &base = _base;
    const QVector<Mark> &marks = _history.marks();
    const double &scale = _scale;

public slots:
    void undo();
    void redo();
    void tool_changed(const QString &tool);
    void options_changed();

signals:
    void changed();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ToolPanel *_panel;
    AltDrag _alt_drag;
    bool _dragging_view = false;
    QImage _rendered;
    bool _live = false;
    std::optional<Mark> _current;
    std::optional<QPointF> _drag_origin;
    std::optional<QPointF> _hover;
    std::optional<TextMark> _draft;
    int _caret = 0;
    bool _caret_visible = true;
    std::optional<int> _editing;
    std::optional<std::pair<int, QPointF>> _item_press;
    std::optional<Mark> _moved_item;
    std::optional<int> _selected;
    std::optional<int> _hover_item;
    std::optional<int> _force_next_step;
    QTimer _blink;
    QVector<secrets::Finding> _findings;
    bool _see_through = false;  // the image has transparent parts to paint a background under
    void _change(const QVector<Mark> &next);
    void _rerender();
    void _update_size();
    bool _handle_item_move(const QPointF &p);
    void _drag_current(const QPointF &p, bool shift);
    void _repaint_around(const QVector<std::optional<QPointF>> &points, double width);
    void _set_draft_text(const QString &text, int caret_pos);
    void _insert_text(const QString &text);
    bool _draft_key(QKeyEvent *event);
    QRectF _draft_hit_rect() const;
    void _paint_redaction_preview(QPainter &painter, const Redaction &mark);
    void _paint_grid(QPainter &painter, const QRect &exposed);
    void _paint_draft(QPainter &painter);
    void _paint_frames(QPainter &painter);
    void _paint_brush_tip(QPainter &painter);
    void _paint_findings(QPainter &painter);
};

}  // namespace snaplark::editor
