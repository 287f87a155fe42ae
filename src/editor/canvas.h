/*
 * Declares the widget that shows an image and lets marks be drawn, moved and typed on it. Finished
 * marks are kept in `marks`, while a mark in progress, a mark being moved and a text draft are
 * held apart and painted over the cached picture in `rendered`. A draft opens with start_text()
 * and ends with commit_text() or cancel_text(); only a commit carries its text into `marks`.
 * Painting, typing and text commits are split over several source files that share the state
 * below.
 */
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QImage>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "marks.h"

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
    void delete_selected();
    std::optional<int> item_at(const QPointF &pos) const;
    std::optional<int> text_at(const QPointF &pos) const;
    std::optional<int> redaction_at(const QPointF &pos) const;
    int next_step_number();
    QImage result();
    void rebase(const QImage &image, const QPointF &offset);
    void restore_cursor();
    // The reference is to the live member, so its content changes with typing and empties when the
    // draft ends; copy it to keep it.
    const std::optional<TextMark> &text_input() const { return draft; }
    void start_text(const QPointF &pos, const QString &text = QString(), std::optional<int> editing = std::nullopt);
    void commit_text();
    void cancel_text();
    void resize_tool(int steps);

    QImage base;
    ToolPanel *panel;
    AltDrag alt_drag;
    bool dragging_view = false;
    // `editing`, `selected` and `hover_item` are indices into this list, so they can go stale when
    // it shrinks and are checked against its size before use.
    QVector<Mark> marks;
    QVector<QVector<Mark>> history;
    QVector<QVector<Mark>> undone;
    // In image pixels, not scaled; paintEvent() copies from it and redaction previews read their
    // pixels from it.
    QImage rendered;
    // While true, redaction previews draw a placeholder instead of running redact_image() on every
    // paint.
    bool live = false;
    // Widget pixels per image pixel; painting divides by it, so it must stay above zero.
    double scale = 1.0;
    std::optional<Mark> current;
    std::optional<QPointF> drag_origin;
    std::optional<QPointF> hover;
    std::optional<TextMark> draft;
    // Position in UTF-16 units within the draft's text, from 0 to its size, not a count of visible
    // characters.
    int caret = 0;
    bool caret_visible = true;
    // The index of the mark that the draft will replace; empty when the draft is new text.
    std::optional<int> editing;
    std::optional<std::pair<int, QPointF>> item_press;
    std::optional<Mark> moved_item;
    std::optional<int> selected;
    std::optional<int> hover_item;
    std::optional<int> force_next_step;
    QTimer blink;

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
    bool _see_through = false;  // the image has transparent parts to paint a background under
    void _change(const QVector<Mark> &next);
    void _rerender();
    void _update_size();
    bool _handle_item_move(const QPointF &p);
    void _drag_current(const QPointF &p, bool shift);
    void _repaint_around(const QVector<std::optional<QPointF>> &points, double width);
    // Needs an open draft, because the new one takes over its position.
    void _set_draft_text(const QString &text, int caret_pos);
    void _insert_text(const QString &text);
    bool _draft_key(QKeyEvent *event);
    bool _claims_shortcut(const QKeyEvent *event) const;
    QRectF _draft_hit_rect() const;
    void _paint_redaction_preview(QPainter &painter, const Redaction &mark);
    void _paint_grid(QPainter &painter, const QRect &exposed);
    void _paint_draft(QPainter &painter);
    void _paint_frames(QPainter &painter);
    void _paint_brush_tip(QPainter &painter);
};

}  // namespace snaplark::editor
