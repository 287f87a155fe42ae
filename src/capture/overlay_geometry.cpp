/*
 * Turns the selection, the mouse position and text sizes into rectangles on the overlay; nothing
 * is kept between calls. While annotating, the results build on one another: toolbar_position
 * comes first, its rectangle goes into annotation_hint_box, and both go into annotation_label_box.
 * In a resize, edge_hit gives the edge letters that cursor_for_edges and resized_selection read.
 * Right and bottom edges of the selection are taken as position plus size, one past the last
 * pixel, not as QRect::right() and bottom().
 */
#include "overlay_geometry.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace snaplark::capture {

QRect normalized_selection(const std::optional<QPoint> &origin, const std::optional<QPoint> &current)
{
    if (!origin || !current)
        return {};
    const int x = std::min(origin->x(), current->x());
    const int y = std::min(origin->y(), current->y());
    // Corners (30, 25) and (10, 10) give 20 by 15 at (10, 10), whatever the direction of the drag;
    // equal corners give an empty rectangle.
    return {x, y, std::abs(origin->x() - current->x()), std::abs(origin->y() - current->y())};
}

QRect source_rect(const QRect &s, qreal ratio)
{
    return {int(s.x() * ratio), int(s.y() * ratio), int(s.width() * ratio), int(s.height() * ratio)};
}

namespace {

QSize label_size(const QSize &text_size) { return {text_size.width() + 12, text_size.height() + 6}; }

// The first candidate meeting none of the obstacles of a set, trying the
// sets from the strictest; else the first candidate.
QRect first_clear(const QVector<QRect> &candidates, const QVector<QVector<QRect>> &obstacle_sets)
{
    // The sets form the outer loop, so all candidates are tried against the strict set before a
    // looser one counts. A null rectangle intersects nothing and so rules out no place.
    for (const QVector<QRect> &obstacles : obstacle_sets)
        for (const QRect &c : candidates)
            if (std::none_of(obstacles.begin(), obstacles.end(), [&c](const QRect &o) { return c.intersects(o); }))
                return c;
    return candidates.first();
}

}  // namespace

QRect label_box(const QSize &text_size, const QRect &selection, bool annotating, int overlay_width)
{
    const QSize box = label_size(text_size);
    const int lift = box.height() + 4 + (annotating ? HANDLE : 0);
    const int x = std::max(0, std::min(selection.x(), overlay_width - box.width()));
    return {QPoint(x, std::max(0, selection.y() - lift)), box};
}

QRect instruction_box(const QSize &text_size, int overlay_width)
{
    QRect box(0, 0, text_size.width() + 24, text_size.height() + 12);
    box.moveCenter(QPoint(overlay_width / 2, 24 + box.height() / 2));
    return box;
}

// The hint box adds 24 to the text: on an overlay 800 wide, a text wrapped at 760 gives a box of
// 784, with 8 left on each side.
int hint_wrap_width(int overlay_width) { return std::min(900, overlay_width - 40); }

QRect hint_box(const QSize &text_size, int overlay_width)
{
    QRect box(0, 0, text_size.width() + 24, text_size.height() + 12);
    box.moveCenter(QPoint(overlay_width / 2, 16 + box.height() / 2));
    return box;
}

QRect annotation_hint_box(const QSize &text_size, const QRect &selection, const QRect &toolbar,
                          const QSize &overlay)
{
    const QRect top = hint_box(text_size, overlay.width());
    QRect bottom = top;
    // QRect::bottom() is the last row inside, hence the -1: with top at 16 and an overlay 600
    // high, bottom becomes 583 and 16 rows stay free below.
    bottom.moveBottom(overlay.height() - 1 - top.top());
    const QRect around = selection.adjusted(-HANDLE, -HANDLE, HANDLE, HANDLE);
    return first_clear({top, bottom}, {{toolbar, around}, {toolbar}});
}

QRect annotation_label_box(const QSize &text_size, const QRect &selection, const QRect &toolbar,
                           const QRect &hint, const QSize &overlay)
{
    const QSize box = label_size(text_size);
    const int gap = 4 + HANDLE;
    const int bottom = selection.y() + selection.height();
    const auto at = [&](int x, int y) {
        // The inner max keeps the upper bound at 0 for a label larger than the overlay; std::clamp
        // is undefined when that bound falls below the lower one.
        return QRect(QPoint(std::clamp(x, 0, std::max(0, overlay.width() - box.width())),
                            std::clamp(y, 0, std::max(0, overlay.height() - box.height()))),
                     box);
    };
    const QVector<QRect> candidates = {
        at(selection.x(), selection.y() - box.height() - gap),
        at(selection.x(), bottom + gap),
        at(selection.x() + gap, selection.y() + gap),
        at(selection.x() + gap, bottom - gap - box.height()),
    };
    // The selection itself is no obstacle here, otherwise the two places inside it could not be
    // chosen.
    QVector<QRect> everything = {toolbar, hint};
    for (const QRect &square : handle_squares(selection, overlay))
        everything << square;
    return first_clear(candidates, {everything, {toolbar}});
}

int initial_pixel_count(long long stored)
{
    // Clamping before the parity step is enough, since 35 is odd: 8 becomes 9 and 100 becomes 35.
    // An odd count leaves one pixel in the middle.
    int count = int(std::clamp<long long>(stored, 5, 35));
    if (count % 2 == 0)
        ++count;
    return count;
}

int stepped_pixel_count(int count, int step) { return std::clamp(count + 2 * step, 5, 35); }

// Clamped as long long and then narrowed, so a huge stored value cannot wrap into a negative zoom.
int initial_zoom(long long stored) { return int(std::clamp<long long>(stored, 2, INT_MAX)); }

int stepped_zoom(int zoom, int step)
{
    int best = 0;
    // A zoom between two steps starts from the nearest, the lower one on a tie: 5 counts as 4, so
    // one step up gives 6.
    for (int i = 1; i < ZOOM_STEPS.size(); ++i)
        if (std::abs(ZOOM_STEPS[i] - zoom) < std::abs(ZOOM_STEPS[best] - zoom))
            best = i;
    return ZOOM_STEPS[std::clamp(best + step, 0, int(ZOOM_STEPS.size()) - 1)];
}

QPoint pixel_under(const QPoint &pos, qreal ratio, const QSize &picture)
{
    return {std::clamp(int(pos.x() * ratio), 0, std::max(0, picture.width() - 1)),
            std::clamp(int(pos.y() * ratio), 0, std::max(0, picture.height() - 1))};
}

LoupeGeometry loupe_geometry(const QPoint &mouse, const QSize &overlay, int n, int z, int info_width,
                             bool selection_line)
{
    const int g = n * z;
    const int cw = std::max(g, info_width);
    const int ww = cw + 12;
    const int wh = 6 + g + 6 + (selection_line ? 48 : 34) + 6;
    int wx = mouse.x() + 18;
    int wy = mouse.y() + 18;
    // Past the right border the loupe flips to the other side of the mouse: at 900 of 1000 with a
    // width of 200, 918 becomes 682. The limit of 8 comes last, so on a small overlay the left and
    // top edges win.
    if (wx + ww > overlay.width() - 8)
        wx = mouse.x() - 18 - ww;
    if (wx < 8)
        wx = 8;
    if (wy + wh > overlay.height() - 8)
        wy = mouse.y() - 18 - wh;
    if (wy < 8)
        wy = 8;
    LoupeGeometry geo;
    geo.window = QRect(wx, wy, ww, wh);
    geo.grid = QRect(wx + 6 + (cw - g) / 2, wy + 6, g, g);
    geo.content_width = cw;
    return geo;
}

QRegion loupe_repaint_region(const QRect &old_loupe, const QPoint &mouse)
{
    // 24 covers the offset of 18 from the mouse with 6 to spare, in both directions because the
    // loupe can flip. The new loupe is taken to be as large as the old one.
    const int rw = old_loupe.width() + 24;
    const int rh = old_loupe.height() + 24;
    return QRegion(old_loupe.adjusted(-2, -2, 2, 2))
        + QRegion(mouse.x() - rw, mouse.y() - rh, 2 * rw, 2 * rh);
}

ToolbarPlacement toolbar_position(const QRect &sel, const QSize &tb, const QSize &overlay,
                                  const QString &last_side)
{
    const int margin = 8;
    const int gap = margin + HANDLE;
    const int right = sel.x() + sel.width();
    const int bottom = sel.y() + sel.height();
    const auto along_x = [&](int v) {
        return std::min(std::max(margin, v), std::max(margin, overlay.width() - tb.width() - margin));
    };
    const auto along_y = [&](int v) {
        return std::min(std::max(margin, v), std::max(margin, overlay.height() - tb.height() - margin));
    };
    const QVector<ToolbarPlacement> candidates = {
        {{along_x(sel.x()), bottom + gap}, QStringLiteral("below")},
        {{along_x(sel.x()), sel.y() - gap - tb.height()}, QStringLiteral("above")},
        {{right + gap, along_y(bottom - tb.height())}, QStringLiteral("right")},
        {{sel.x() - gap - tb.width(), along_y(bottom - tb.height())}, QStringLiteral("left")},
    };
    const QRect usable = QRect(QPoint(0, 0), overlay).adjusted(margin, margin, -margin, -margin);
    QVector<ToolbarPlacement> fitting;
    for (const ToolbarPlacement &c : candidates)
        if (usable.contains(QRect(c.pos, tb)))
            fitting << c;
    // The side used last wins while it still fits, even over a more preferred one, so the bar does
    // not jump to and fro during a drag.
    for (const ToolbarPlacement &c : fitting)
        if (c.side == last_side)
            return c;
    if (!fitting.isEmpty())
        return fitting.first();
    return {{along_x(sel.x() + margin), along_y(bottom - tb.height() - margin)}, QStringLiteral("inside")};
}

QMap<QString, QRect> handle_squares(const QRect &s, const QSize &overlay)
{
    // The squares sit outside the selection. At an overlay border they are pushed back in and
    // cover part of it: with x 3, the left ones start at 0 instead of -5.
    const int left = std::max(0, s.x() - HANDLE);
    const int right = std::min(overlay.width() - HANDLE, s.x() + s.width());
    const int mid_x = s.center().x() - HANDLE / 2;
    const int top = std::max(0, s.y() - HANDLE);
    const int bottom = std::min(overlay.height() - HANDLE, s.y() + s.height());
    const int mid_y = s.center().y() - HANDLE / 2;
    const auto sq = [](int x, int y) { return QRect(x, y, HANDLE, HANDLE); };
    return {{QStringLiteral("lt"), sq(left, top)},    {QStringLiteral("rt"), sq(right, top)},
            {QStringLiteral("lb"), sq(left, bottom)}, {QStringLiteral("rb"), sq(right, bottom)},
            {QStringLiteral("t"), sq(mid_x, top)},    {QStringLiteral("b"), sq(mid_x, bottom)},
            {QStringLiteral("l"), sq(left, mid_y)},   {QStringLiteral("r"), sq(right, mid_y)}};
}

QString edge_hit(const QPoint &p, const QRect &s, const QSize &overlay)
{
    if (s.isEmpty())
        return {};
    const int right = s.x() + s.width();
    const int bottom = s.y() + s.height();
    // Inside the selection an edge can be grabbed only where less than GRAB is free outside it. A
    // quarter of the span caps this zone, so small selections keep a middle: 20 wide at x 3 gives
    // 5, not 10.
    const auto reach = [](int room, int span) { return room < GRAB ? std::min(GRAB, span / 4) : 0; };
    const int in_l = reach(s.x(), s.width());
    const int in_r = reach(overlay.width() - right, s.width());
    const int in_t = reach(s.y(), s.height());
    const int in_b = reach(overlay.height() - bottom, s.height());
    if (p.x() < s.x() - GRAB || p.x() >= right + GRAB || p.y() < s.y() - GRAB || p.y() >= bottom + GRAB)
        return {};
    QString edges;
    // The horizontal letter has to come first, because cursor_for_edges compares whole strings and
    // would answer "tl" with the plain arrow.
    if (p.x() < s.x() + in_l)
        edges += QLatin1Char('l');
    else if (p.x() >= right - in_r)
        edges += QLatin1Char('r');
    if (p.y() < s.y() + in_t)
        edges += QLatin1Char('t');
    else if (p.y() >= bottom - in_b)
        edges += QLatin1Char('b');
    return edges;
}

Qt::CursorShape cursor_for_edges(const QString &edges)
{
    if (edges == QLatin1String("lt") || edges == QLatin1String("rb"))
        return Qt::SizeFDiagCursor;
    if (edges == QLatin1String("rt") || edges == QLatin1String("lb"))
        return Qt::SizeBDiagCursor;
    if (edges == QLatin1String("l") || edges == QLatin1String("r"))
        return Qt::SizeHorCursor;
    if (edges == QLatin1String("t") || edges == QLatin1String("b"))
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

QRect resized_selection(const QString &edges, const QPoint &press, const QPoint &pos, const QRect &s,
                        const QSize &overlay)
{
    const int min = 8;
    const int dx = pos.x() - press.x();
    const int dy = pos.y() - press.y();
    int left = s.x(), top = s.y(), right = s.x() + s.width(), bottom = s.y() + s.height();
    // The overlay border limits the edge first, then the minimum size, measured from the opposite
    // edge: with left 100, right 150 and a drag of 60, left stops at 142 and the edges cannot
    // cross.
    if (edges.contains(QLatin1Char('l')))
        left = std::min(std::max(0, left + dx), right - min);
    if (edges.contains(QLatin1Char('r')))
        right = std::max(std::min(overlay.width(), right + dx), left + min);
    if (edges.contains(QLatin1Char('t')))
        top = std::min(std::max(0, top + dy), bottom - min);
    if (edges.contains(QLatin1Char('b')))
        bottom = std::max(std::min(overlay.height(), bottom + dy), top + min);
    return {left, top, right - left, bottom - top};
}

QRect moved_selection(const QPoint &start, const QPoint &pos, const QRect &s, const QSize &overlay)
{
    // The size stays fixed and the position gives way: 300 wide on an overlay of 1000, x ends at
    // 700.
    const int x = std::min(std::max(0, s.x() + pos.x() - start.x()), overlay.width() - s.width());
    const int y = std::min(std::max(0, s.y() + pos.y() - start.y()), overlay.height() - s.height());
    return {x, y, s.width(), s.height()};
}

}  // namespace snaplark::capture
