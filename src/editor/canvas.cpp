/*
 * Turns mouse input into marks on an image and keeps the picture shown up to date. A press starts
 * a mark in `_current` or grabs an existing one in `_item_press`; moves update it, and the release
 * passes a new list to `_change`, which records it in `_history` and has `_rerender` rebuild
 * `_rendered`. Marks are referred to by their index in the list, so an index is good only until
 * the list changes. A text draft stays outside the list until it is committed, which is why a
 * press commits it before looking up or adding marks.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "controls.h"
#include "keymap.h"
#include "render.h"
#include "tool_panel.h"

namespace snaplark::editor {

namespace {

// Counts all four edges as inside. QRectF::contains would report false for a rectangle without
// width or height, even for a point on it.
bool closed_contains(const QRectF &r, const QPointF &p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Accepts the corners in either order and rounds to whole pixels: (10.2, 5.1) and (4.4, 9.3) give
// a 6 by 4 rectangle at (4, 5).
QRect whole_rect(const QPointF &a, const QPointF &b)
{
    return QRectF(a, b).normalized().toRect();
}

}  // namespace

// An empty `alt_drag` turns view dragging off, as mousePressEvent tests it before it starts a
// drag.
Canvas::Canvas(const QImage &image, ToolPanel *panel, QWidget *parent, AltDrag alt_drag)
    : QWidget(parent), _base(image.convertToFormat(argb_format(image))), _panel(panel), _alt_drag(std::move(alt_drag))
{
    // There are no marks yet, so the picture shown is the base itself.
    _rendered = _base;
    _see_through = image.hasAlphaChannel();
    _blink.setInterval(530);
    connect(&_blink, &QTimer::timeout, this, [this] {
        _caret_visible = !_caret_visible;
        // Only the draft needs painting again, not the whole image.
        if (_draft) {
            // Bounds are in image pixels while update() takes widget pixels, hence the
            // multiplication. The aligned rectangle grows outward, so no partly covered pixel is
            // missed.
            const QRectF area = bounds(*_draft);
            update(QRectF(area.topLeft() * _scale, area.bottomRight() * _scale).toAlignedRect().adjusted(-4, -4, 4, 4));
        }
    });
    // Without tracking, moves arrive only while a button is held, and the hover frame, brush tip
    // and cursor shapes would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // Qt no longer clears the widget before painting, so paintEvent has to cover every exposed
    // pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    set_scale(1.0);
    _panel->attach(this);
}

void Canvas::set_scale(double scale_)
{
    // Keeps the zoom between 5% and 800%. It is never zero, so the divisions by `_scale` elsewhere
    // hold.
    _scale = std::clamp(scale_, 0.05, 8.0);
    _update_size();
    update();
}

// Rounds to the nearest pixel but never below one: an image 5 pixels wide at 0.05 would come to
// 0.25 and is given 1.
void Canvas::_update_size()
{
    setFixedSize(std::max(1, int(std::lround(_base.width() * _scale))),
                 std::max(1, int(std::lround(_base.height() * _scale))));
}

QPointF Canvas::to_image(const QPointF &pos) const { return pos / _scale; }

// Adding, deleting, moving and committing text all end here, each call being one change in the
// history. Undo, redo and rebase work on `_history` directly.
void Canvas::_change(const QVector<Mark> &next)
{
    _history.change(next);
    // `marks` refers to the list held by the history, so this already compares with the new size.
    if (_selected && *_selected >= marks.size())
        _selected.reset();
    _rerender();
}

void Canvas::add(const Mark &mark)
{
    QVector<Mark> next = marks;
    next.append(mark);
    _change(next);
}

void Canvas::add_all(const QVector<Mark> &added)
{
    // An empty list makes no undo step and sends no changed() signal.
    if (added.isEmpty())
        return;
    _change(marks + added);
}

// Findings are drawn by paintEvent on top of the picture, so a repaint is enough: `_rendered`
// stays as it is and changed() is not emitted.
void Canvas::set_findings(const QVector<secrets::Finding> &findings)
{
    if (findings == _findings)
        return;
    _findings = findings;
    update();
}

void Canvas::delete_selected()
{
    if (!_selected || *_selected < 0 || *_selected >= marks.size()) {
        _selected.reset();
        return;
    }
    QVector<Mark> next = marks;
    next.remove(*_selected);
    // Cleared before the change, because the index would still be in range but name another mark:
    // with four marks, removing 1 puts the former 2 in its place.
    _selected.reset();
    _panel->selection_changed(false);
    _change(next);
}

// The index is stored unchecked; delete_selected and _paint_frames test its range before they use
// it.
void Canvas::select(int index)
{
    _selected = index;
    _panel->selection_changed(true);
    update();
}

std::optional<int> Canvas::item_at(const QPointF &pos) const
{
    // Four screen pixels at any zoom: 8 image pixels at scale 0.5, 1 at scale 4.
    const double tolerance = 4.0 / _scale;
    // Searches from the end, so where marks overlap the one later in the list wins. text_at and
    // redaction_at do the same.
    for (int i = marks.size() - 1; i >= 0; --i) {
        if (hits(marks[i], pos, tolerance))
            return i;
    }
    return std::nullopt;
}

std::optional<int> Canvas::text_at(const QPointF &pos) const
{
    for (int i = marks.size() - 1; i >= 0; --i) {
        if (const auto *t = std::get_if<TextMark>(&marks[i])) {
            // The padding counts as part of the text, so a press just beside the letters still
            // grabs it.
            const double pad = text_padding(*t);
            if (closed_contains(text_rect(*t).adjusted(-pad, -pad, pad, pad), pos))
                return i;
        }
    }
    return std::nullopt;
}

std::optional<int> Canvas::redaction_at(const QPointF &pos) const
{
    for (int i = marks.size() - 1; i >= 0; --i) {
        if (const auto *r = std::get_if<Redaction>(&marks[i])) {
            if (closed_contains(QRectF(r->rect.normalized()), pos))
                return i;
        }
    }
    return std::nullopt;
}

// Not a plain query: a number forced by restart_step_numbers is handed out once and then cleared.
// Otherwise it is one above the highest badge, without filling gaps: badges 1, 2 and 5 give 6, and
// no badges give 1.
int Canvas::next_step_number()
{
    if (_force_next_step) {
        const int n = *_force_next_step;
        _force_next_step.reset();
        return n;
    }
    int highest = 0;
    for (const Mark &m : marks) {
        if (const auto *b = std::get_if<StepBadge>(&m))
            highest = std::max(highest, b->number);
    }
    return highest + 1;
}

void Canvas::undo()
{
    // With a draft open, undo only discards the draft; the history is reached by the next call.
    if (_draft) {
        cancel_text();
        return;
    }
    if (!_history.undo())
        return;
    // The restored list may hold a different mark at the selected index.
    _selected.reset();
    _rerender();
}

void Canvas::redo()
{
    // A text being written goes in first: the redone list may hold another
    // mark at the index it edits. Written, it is a new change, after which
    // there is nothing left to redo.
    commit_text();
    if (!_history.redo())
        return;
    _selected.reset();
    _rerender();
}

// Commits the draft so that its text is included, then renders from `_base` with all marks.
// `_rendered` would not do: it can lack a mark being edited or moved, and holds placeholders while
// live.
QImage Canvas::result()
{
    commit_text();
    return editor::render(_base, marks);
}

void Canvas::_rerender()
{
    // A mark being edited or dragged is left out of the picture, since paintEvent draws the draft
    // or the moved copy over it. Otherwise it would appear twice.
    QVector<int> hidden;
    if (_editing)
        hidden << *_editing;
    // Until the pointer leaves the dead zone there is no moved copy, so the pressed mark has to
    // stay in the picture.
    if (_item_press && _moved_item)
        hidden << _item_press->first;
    QVector<Mark> visible;
    QVector<QRect> placeholders;
    for (int i = 0; i < marks.size(); ++i) {
        if (hidden.contains(i))
            continue;
        // Live redactions are collected apart and painted after the rendering, so their
        // placeholders lie over the other marks whatever their order in the list.
        if (_live) {
            if (const auto *r = std::get_if<Redaction>(&marks[i])) {
                placeholders << r->rect.normalized();
                continue;
            }
        }
        visible << marks[i];
    }
    _rendered = editor::render(_base, visible);
    if (!placeholders.isEmpty()) {
        QPainter painter(&_rendered);
        for (const QRect &r : placeholders)
            paint_redaction_placeholder(painter, r);
    }
    update();
    // Also emitted for each step of dragging a mark, when the list itself has not changed yet.
    emit changed();
}

// Replaces the picture while marks, findings and an open draft shift by `offset`, in image pixels,
// to stay over the same content. Findings move by whole pixels, the offset being rounded for them.
void Canvas::rebase(const QImage &image, const QPointF &offset)
{
    _history.translate(offset);
    for (secrets::Finding &finding : _findings)
        finding.rect.translate(offset.toPoint());
    if (_draft)
        _draft->pos += offset;
    _base = image.convertToFormat(argb_format(image));
    _see_through = image.hasAlphaChannel();
    _update_size();
    _rerender();
}

// Also called with the unchanged tool when a drag ends, to bring back the cursor. An open draft
// therefore survives under the text tool, and the selection under the move tool.
void Canvas::tool_changed(const QString &tool)
{
    if (tool != TEXT)
        commit_text();
    if (tool != MOVE) {
        _selected.reset();
    }
    _hover_item.reset();
    restore_cursor();
    update();
}

void Canvas::restore_cursor()
{
    if (_panel->tool() == TEXT)
        setCursor(Qt::IBeamCursor);
    else if (_panel->tool() == MOVE)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(Qt::CrossCursor);
}

void Canvas::options_changed()
{
    // Rebuilds the draft with the panel's current style. `_editing` and the caret are untouched,
    // as position and text stay the same.
    if (_draft)
        _draft = _panel->text_mark(_draft->pos, _draft->text);
    // A mark being drawn takes the new settings at once. Strokes need no branch for width, since
    // each new point reads the pen width from the panel.
    if (_current) {
        if (auto *r = std::get_if<Redaction>(&*_current)) {
            r->mode = _panel->redact_mode();
            r->strength = _panel->redact_strength->value();
        } else if (auto *s = std::get_if<Shape>(&*_current)) {
            s->color = _panel->rect_color->color();
            s->width = _panel->rect_width->value();
        } else if (auto *a = std::get_if<Arrow>(&*_current)) {
            a->color = _panel->arrow_color->color();
            a->width = _panel->arrow_width->value();
        }
    }
    update();
}

void Canvas::resize_tool(int steps)
{
    if (SizeControl *control = _panel->size_control()) {
        control->step(steps);
        update();
    }
}

void Canvas::mousePressEvent(QMouseEvent *event)
{
    // Ignored events go on to the parent widget.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (_alt_drag && (event->modifiers() & keymap::modifier(_panel->keys(), keymap::DRAG_MODIFIER))) {
        _dragging_view = true;
        setCursor(Qt::ClosedHandCursor);
        // Passes the screen position, as widget positions would shift if the canvas itself moves
        // during the drag.
        _alt_drag(QStringLiteral("start"), event->globalPos());
        return;
    }
    const QPointF p = to_image(event->localPos());
    const QString &tool = _panel->tool();
    if (tool == MOVE) {
        // Committing can add or remove a mark, so it must come before item_at: an index found
        // earlier might name another mark. The lookups for text and redactions below keep the same
        // order.
        commit_text();
        _selected = item_at(p);
        if (_selected) {
            _item_press = std::make_pair(*_selected, p);
            setCursor(Qt::ClosedHandCursor);
        }
        _panel->selection_changed(_selected.has_value());
    } else if (tool == TEXT) {
        // A press inside the open draft leaves it open; one outside commits it and goes on.
        if (_draft && closed_contains(_draft_hit_rect(), p))
            return;
        commit_text();
        // A pressed text is not opened yet. The release decides: moved past the dead zone it is a
        // move, otherwise an edit.
        if (const auto hit = text_at(p))
            _item_press = std::make_pair(*hit, p);
        else
            start_text(p);
    } else if (tool == PEN) {
        commit_text();
        const int w = _panel->pen_width->value();
        // Points and widths start with one entry each and grow together, one width per point.
        _current = Stroke{{p}, _panel->pen_color->color(), w, QVector<int>{w}};
    } else if (tool == ARROW) {
        commit_text();
        _drag_origin = p;
        _current = Arrow{p, p, _panel->arrow_color->color(), _panel->arrow_width->value()};
    } else if (tool == RECT) {
        commit_text();
        _drag_origin = p;
        _current = Shape{QRectF(p, QSizeF(0, 0)), _panel->rect_color->color(), _panel->rect_width->value()};
    } else if (tool == STEP) {
        commit_text();
        // A badge is complete on the press; there is no drag and nothing for the release to
        // finish.
        add(StepBadge{p, next_step_number(), _panel->step_color->color(),
                      double(_panel->step_radius->value())});
    } else if (tool == REDACT) {
        commit_text();
        if (const auto hit = redaction_at(p)) {
            _item_press = std::make_pair(*hit, p);
            update();
            return;
        }
        _drag_origin = p;
        // Starts at one pixel, below the minimum of two that the release asks for, so a click
        // without a drag leaves no redaction.
        _current = Redaction{QRect(p.toPoint(), QSize(1, 1)), _panel->redact_mode(), _panel->redact_strength->value()};
    }
    update();
}

// A pressed mark follows the pointer once it left the 3-screen-pixel dead zone.
bool Canvas::_handle_item_move(const QPointF &p)
{
    // The result says whether a mark is pressed, not whether it moved, so the caller leaves the
    // event alone inside the dead zone too.
    if (!_item_press)
        return false;
    const auto &[index, origin] = *_item_press;
    const QPointF delta = p - origin;
    // The distance is |dx| + |dy| in image pixels: at scale 2 the limit is 1.5. Once a moved copy
    // exists the limit no longer applies, so the mark can be brought back close to where it
    // started.
    if (index >= 0 && index < marks.size()
        && (_moved_item || std::abs(delta.x()) + std::abs(delta.y()) > 3.0 / _scale)) {
        // Shifts the unmoved mark in the list by the whole distance since the press, so steps do
        // not add up rounding errors.
        _moved_item = translated(marks[index], delta);
        setCursor(Qt::ClosedHandCursor);
        _rerender();
    }
    return true;
}

// Needs `_current` to be set. Shift constrains arrows and shapes; redactions ignore it and snap to
// whole pixels.
void Canvas::_drag_current(const QPointF &p, bool shift)
{
    if (auto *a = std::get_if<Arrow>(&*_current))
        a->end = shift ? snap_arrow_angle(*_drag_origin, p) : p;
    else if (auto *s = std::get_if<Shape>(&*_current))
        s->rect = square_rect(*_drag_origin, p, shift);
    else if (auto *r = std::get_if<Redaction>(&*_current))
        r->rect = whole_rect(*_drag_origin, p);
}

void Canvas::mouseMoveEvent(QMouseEvent *event)
{
    if (_dragging_view) {
        _alt_drag(QStringLiteral("move"), event->globalPos());
        return;
    }
    const QPointF p = to_image(event->localPos());
    // Kept so that the brush tip at its old place gets painted over.
    const std::optional<QPointF> previous_hover = _hover;
    _hover = p;
    if (_handle_item_move(p))
        return;
    if (_current) {
        if (auto *s = std::get_if<Stroke>(&*_current)) {
            const QPointF previous = s->points.last();
            s->points.append(p);
            if (!s->widths)
                s->widths = QVector<int>();
            s->widths->append(_panel->pen_width->value());
            const int n = s->widths->size();
            // The larger of the last two widths, so the repaint covers the new segment at both
            // ends: 4 followed by 10 repaints for 10.
            const int width = n >= 2 ? std::max((*s->widths)[n - 1], (*s->widths)[n - 2]) : s->widths->last();
            _repaint_around({previous, p, previous_hover}, width);
            return;
        }
        if (_drag_origin)
            _drag_current(p, event->modifiers() & Qt::ShiftModifier);
        update();
        return;
    }
    const QString &tool = _panel->tool();
    if (tool == TEXT) {
        setCursor(!_draft && text_at(p) ? Qt::OpenHandCursor : Qt::IBeamCursor);
    } else if (tool == REDACT) {
        setCursor(redaction_at(p) ? Qt::OpenHandCursor : Qt::CrossCursor);
    } else if (tool == MOVE) {
        _hover_item = item_at(p);
        setCursor(_hover_item ? Qt::OpenHandCursor : Qt::ArrowCursor);
    } else if (tool == PEN) {
        // Only the old and new places of the brush tip change, so the full update below is
        // skipped.
        _repaint_around({previous_hover, p}, _panel->pen_width->value());
        return;
    }
    update();
}

void Canvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (_dragging_view) {
        _dragging_view = false;
        _alt_drag(QStringLiteral("end"), event->globalPos());
        tool_changed(_panel->tool());
        return;
    }
    const QPointF p = to_image(event->localPos());
    if (_item_press) {
        // Takes in the final position while the press is still recorded; the state is cleared only
        // after that.
        _handle_item_move(p);
        const int index = _item_press->first;
        const std::optional<Mark> moved = std::move(_moved_item);
        // Both must be empty before the rendering below, or _rerender would go on hiding the mark.
        _moved_item.reset();
        _item_press.reset();
        tool_changed(_panel->tool());
        // The list may have become shorter since the press, for example through an undo with the
        // button held.
        if (index < 0 || index >= marks.size()) {
            _rerender();
            return;
        }
        if (moved) {
            QVector<Mark> next = marks;
            next[index] = *moved;
            _change(next);
        } else if (std::holds_alternative<Redaction>(marks[index]) || _panel->tool() == MOVE) {
            _rerender();
        } else if (const auto *t = std::get_if<TextMark>(&marks[index]); t && _panel->tool() == TEXT) {
            // A copy, because `t` points into the list, which a commit inside start_text can
            // change.
            const TextMark mark = *t;
            _panel->load_text_style(mark);
            start_text(mark.pos, mark.text, index);
        } else {
            _rerender();
        }
        return;
    }
    if (!_current)
        return;
    _hover = p;
    if (auto *s = std::get_if<Stroke>(&*_current)) {
        s->points.append(p);
        if (!s->widths)
            s->widths = QVector<int>();
        s->widths->append(_panel->pen_width->value());
    } else if (_drag_origin) {
        _drag_current(p, event->modifiers() & Qt::ShiftModifier);
    }
    const Mark mark = *_current;
    _current.reset();
    _drag_origin.reset();
    // Drops marks left by a click without a real drag. Strokes are exempt: a click gives two
    // points at one place and is kept.
    bool keep = true;
    if (const auto *s = std::get_if<Shape>(&mark)) {
        const QRectF r = s->rect.normalized();
        keep = r.width() >= 2 && r.height() >= 2;
    } else if (const auto *r = std::get_if<Redaction>(&mark)) {
        const QRect n = r->rect.normalized();
        keep = n.width() >= 2 && n.height() >= 2;
    } else if (const auto *a = std::get_if<Arrow>(&mark)) {
        keep = QLineF(a->start, a->end).length() >= 3;
    }
    if (keep)
        add(mark);
    else
        update();
}

// Qt sends this in place of the second press. Anything but a text under the move tool is handled
// as a press, or the second of two quick clicks would be lost.
void Canvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _panel->tool() == MOVE) {
        const auto hit = item_at(to_image(event->localPos()));
        if (hit) {
            if (const auto *t = std::get_if<TextMark>(&marks[*hit])) {
                const TextMark mark = *t;
                // With no pressed item and no `_current`, the release that follows does nothing
                // and the draft stays open.
                _item_press.reset();
                _moved_item.reset();
                _panel->select_tool(TEXT);
                _panel->load_text_style(mark);
                start_text(mark.pos, mark.text, *hit);
                return;
            }
        }
    }
    mousePressEvent(event);
}

void Canvas::leaveEvent(QEvent *event)
{
    _hover.reset();
    _hover_item.reset();
    update();
    QWidget::leaveEvent(event);
}

void Canvas::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    // Falls back to the horizontal angle, which some platforms report when the wheel is turned
    // with Alt held. Each event counts as one step, however large its angle.
    const int step = angle.y() != 0 ? angle.y() : angle.x();
    if (step != 0 && (event->modifiers() & keymap::modifier(_panel->keys(), keymap::WHEEL_MODIFIER))) {
        resize_tool(step > 0 ? 1 : -1);
        event->accept();
        return;
    }
    event->ignore();
}

// Repaints the box around the given points, skipping empty ones; with none left it does nothing.
void Canvas::_repaint_around(const QVector<std::optional<QPointF>> &points, double width)
{
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (const auto &p : points) {
        if (!p)
            continue;
        x0 = any ? std::min(x0, p->x()) : p->x();
        y0 = any ? std::min(y0, p->y()) : p->y();
        x1 = any ? std::max(x1, p->x()) : p->x();
        y1 = any ? std::max(y1, p->y()) : p->y();
        any = true;
    }
    if (!any)
        return;
    // Half the line width plus three screen pixels. Width 10 at scale 2 gives 5 + 1.5 = 6.5 image
    // pixels, or 13 on screen, before the margin of 2 below.
    const double reach = width / 2.0 + 3.0 / _scale;
    const QRectF area(QPointF((x0 - reach) * _scale, (y0 - reach) * _scale),
                      QPointF((x1 + reach) * _scale, (y1 + reach) * _scale));
    update(area.toAlignedRect().adjusted(-2, -2, 2, 2));
}

}  // namespace snaplark::editor
