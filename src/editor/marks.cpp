/*
 * Holds the editor's tool tables and setting defaults, and the geometry of marks: their bounds,
 * moving them and testing whether a point hits them. A Mark is a variant, and bounds(),
 * translated() and hits() each dispatch on its type through std::visit with one lambda per type.
 * For text and redactions hits() relies on bounds(), so a change to those boxes also changes where
 * such marks can be hit.
 */
#include "marks.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLineF>
#include <QtMath>

namespace snaplark::editor {

const QVector<Choice> TOOLS = {
    {MOVE, QStringLiteral("Verschieben")}, {PEN, QStringLiteral("Stift")},
    {ARROW, QStringLiteral("Pfeil")},      {RECT, QStringLiteral("Rechteck")},
    {STEP, QString::fromUtf8("Zähler")},   {TEXT, QStringLiteral("Text")},
    {REDACT, QStringLiteral("Unkenntlich")},
};

// The values are action ids from ACTIONS in keymap.cpp and have to be spelled the same to find a
// binding.
const QMap<QString, QString> TOOL_ACTIONS = {
    {MOVE, QStringLiteral("tool_move")},   {PEN, QStringLiteral("tool_pen")},
    {ARROW, QStringLiteral("tool_arrow")}, {RECT, QStringLiteral("tool_rect")},
    {STEP, QStringLiteral("tool_step")},   {TEXT, QStringLiteral("tool_text")},
    {REDACT, QStringLiteral("tool_redact")},
};

const QVector<Choice> REDACT_MODES = {
    {PIXELATE, QStringLiteral("Verpixeln")},
    {BLUR, QStringLiteral("Weichzeichnen")},
    {BLACKOUT, QString::fromUtf8("Schwärzen")},
};

const QStringList SWATCHES = {
    QStringLiteral("#ff3b30"), QStringLiteral("#ff9500"), QStringLiteral("#ffcc00"),
    QStringLiteral("#34c759"), QStringLiteral("#35c8f0"), QStringLiteral("#0a84ff"),
    QStringLiteral("#af52de"), QStringLiteral("#ff2d92"), QStringLiteral("#ffffff"),
    QStringLiteral("#8e8e93"), QStringLiteral("#3a3a3c"), QStringLiteral("#000000"),
};

const QVector<Setting> DEFAULTS = {
    {QStringLiteral("tool"), QStringLiteral("pen")},
    {QStringLiteral("pen_color"), QStringLiteral("#ff3b30")},
    {QStringLiteral("pen_width"), 6},
    {QStringLiteral("arrow_color"), QStringLiteral("#ff3b30")},
    {QStringLiteral("arrow_width"), 5},
    {QStringLiteral("rect_color"), QStringLiteral("#ff3b30")},
    {QStringLiteral("rect_width"), 4},
    {QStringLiteral("step_color"), QStringLiteral("#ff3b30")},
    {QStringLiteral("step_radius"), 14},
    {QStringLiteral("font_family"), QString()},
    {QStringLiteral("font_size"), 32},
    {QStringLiteral("bold"), true},
    {QStringLiteral("italic"), false},
    {QStringLiteral("text_color"), QStringLiteral("#ffffff")},
    {QStringLiteral("text_box"), true},
    {QStringLiteral("redact_mode"), QStringLiteral("pixelate")},
    {QStringLiteral("redact_strength"), 16},
};

const QMap<QString, Range> RANGES = {
    {QStringLiteral("pen_width"), {1, 120}},  {QStringLiteral("arrow_width"), {1, 60}},
    {QStringLiteral("rect_width"), {1, 60}},  {QStringLiteral("step_radius"), {8, 48}},
    {QStringLiteral("font_size"), {8, 300}},  {QStringLiteral("redact_strength"), {4, 64}},
};

int tool_index(const QString &tool)
{
    for (int i = 0; i < TOOLS.size(); ++i) {
        if (TOOLS[i].first == tool)
            return i;
    }
    return -1;
}

namespace {

// Joins several lambdas into one callable, so std::visit picks the overload for the type held. A
// Mark type without a fitting lambda fails to compile rather than being skipped.
template <class... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

double distance(const QPointF &a, const QPointF &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Distance from `p` to the segment a-b; a zero-length segment projects onto a.
double segment_distance(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF d = b - a;
    const double len2 = d.x() * d.x() + d.y() * d.y();
    if (len2 <= 0.0)
        return distance(p, a);
    const QPointF ap = p - a;
    // t is how far along a-b the foot of the perpendicular lies, clamped to stay on the segment.
    // For a (0,0), b (10,0) and p (13,4) it is 1.3, cut to 1, so the distance is measured to b and
    // is 5.
    const double t = std::clamp((ap.x() * d.x() + ap.y() * d.y()) / len2, 0.0, 1.0);
    return distance(p, a + d * t);
}

QRectF grown(const QRectF &r, double dx, double dy) { return r.adjusted(-dx, -dy, dx, dy); }

// QRectF::contains treats the right and bottom edges as outside for some
// sizes; the hit rules count every edge as inside.
bool contains_closed(const QRectF &r, const QPointF &p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

QVector<int> widths_of(const Stroke &s)
{
    if (s.widths && !s.widths->isEmpty())
        return *s.widths;
    return QVector<int>(s.points.size(), s.width);
}

}  // namespace

bool is_blank(const QString &text) { return text.trimmed().isEmpty(); }

double arrow_head_length(int width) { return std::max(12.0, 3.0 * width); }

QRectF text_rect(const TextMark &mark)
{
    const QFontMetricsF fm(mark.font);
    // Empty parts are kept, so a blank line and even an empty text still take up line height.
    const QStringList lines = mark.text.split(QLatin1Char('\n'));
    double width = 0.0;
    for (const QString &line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    const double height = fm.lineSpacing() * lines.size();
    return QRectF(mark.pos, QSizeF(width + 1.0, height + 1.0));
}

double text_padding(const TextMark &mark)
{
    // Scales with the font, 5.76 at 32 pixels; up to 16 pixels the floor of 3 applies.
    return std::max(3.0, mark.font.pixelSize() * 0.18);
}

QRectF bounds(const Mark &mark)
{
    return std::visit(
        overloaded{
            [](const TextMark &m) {
                const double pad = text_padding(m);
                return grown(text_rect(m), pad, pad / 2.0);
            },
            [](const Redaction &m) { return QRectF(m.rect.normalized()); },
            [](const Shape &m) {
                return grown(m.rect.normalized(), m.width / 2.0, m.width / 2.0);
            },
            [](const Arrow &m) {
                // The margin is half the line plus a whole head length, 2.5 + 15 = 17.5 at width
                // 5, on all four sides, whichever way the arrow points.
                const double g = m.width / 2.0 + arrow_head_length(m.width);
                return grown(QRectF(m.start, m.end).normalized(), g, g);
            },
            [](const StepBadge &m) {
                const double h = m.radius + 2.0;
                return QRectF(m.pos.x() - h, m.pos.y() - h, 2 * h, 2 * h);
            },
            [](const Stroke &m) {
                if (m.points.isEmpty())
                    return QRectF();
                double x0 = m.points[0].x(), x1 = x0, y0 = m.points[0].y(), y1 = y0;
                for (const QPointF &p : m.points) {
                    x0 = std::min(x0, p.x());
                    x1 = std::max(x1, p.x());
                    y0 = std::min(y0, p.y());
                    y1 = std::max(y1, p.y());
                }
                int w = m.width;
                if (m.widths && !m.widths->isEmpty())
                    w = *std::max_element(m.widths->begin(), m.widths->end());
                return grown(QRectF(QPointF(x0, y0), QPointF(x1, y1)), w / 2.0, w / 2.0);
            },
        },
        mark);
}

// The lambdas take the mark by value and change the copy, so the original stays as it was. The
// explicit Mark return type is needed because std::visit wants one result type from every lambda.
Mark translated(const Mark &mark, const QPointF &delta)
{
    return std::visit(
        overloaded{
            [&](Stroke m) -> Mark {
                for (QPointF &p : m.points)
                    p += delta;
                return m;
            },
            [&](Shape m) -> Mark {
                m.rect.translate(delta);
                return m;
            },
            [&](Arrow m) -> Mark {
                m.start += delta;
                m.end += delta;
                return m;
            },
            [&](StepBadge m) -> Mark {
                m.pos += delta;
                return m;
            },
            [&](TextMark m) -> Mark {
                m.pos += delta;
                return m;
            },
            [&](Redaction m) -> Mark {
                // This rect has whole-number coordinates, so the delta is rounded: 2.6 moves it by
                // 3 and 0.4 not at all.
                m.rect.translate(delta.toPoint());
                return m;
            },
        },
        mark);
}

bool _near_stroke(const Stroke &stroke, const QPointF &pos, double tolerance)
{
    if (stroke.points.isEmpty())
        return false;
    const QVector<int> widths = widths_of(stroke);
    // A widths list shorter than points repeats its last entry.
    auto width_at = [&](int i) { return widths.isEmpty() ? stroke.width : widths[std::min(i, int(widths.size()) - 1)]; };
    if (stroke.points.size() == 1)
        return distance(pos, stroke.points[0]) <= width_at(0) / 2.0 + tolerance;
    for (int i = 1; i < stroke.points.size(); ++i) {
        // A segment takes the width of its end point. With width 6 and tolerance 4 it is hit up to
        // 7 away.
        if (segment_distance(pos, stroke.points[i - 1], stroke.points[i]) <= width_at(i) / 2.0 + tolerance)
            return true;
    }
    return false;
}

bool _near_shape(const Shape &shape, const QPointF &pos, double tolerance)
{
    const double reach = shape.width / 2.0 + tolerance;
    const QRectF r = shape.rect.normalized();
    const QRectF outer = grown(r, reach, reach);
    // Only the outline counts: with width 4 and tolerance 3 the reach is 5, so a 100 x 60
    // rectangle has a 90 x 50 middle that is not hit.
    const QRectF inner = grown(r, -reach, -reach);
    if (!contains_closed(outer, pos))
        return false;
    // A rectangle too small for a middle, such as 8 x 8 with reach 5, is hit anywhere inside.
    const bool has_inner = inner.width() > 0 && inner.height() > 0;
    return !(has_inner && contains_closed(inner, pos));
}

bool _near_arrow(const Arrow &arrow, const QPointF &pos, double tolerance)
{
    // The head is tested as a circle around the end point, with no regard to its direction.
    if (distance(pos, arrow.end) <= arrow_head_length(arrow.width) + tolerance)
        return true;
    // Thin shafts count as at least 8 wide, so they can still be caught.
    return segment_distance(pos, arrow.start, arrow.end) <= std::max(arrow.width / 2.0, 4.0) + tolerance;
}

// Strokes, shapes and arrows are hit near their lines, a step badge over its whole disc. Text and
// redactions are hit anywhere in bounds(), and tolerance plays no part for them.
bool hits(const Mark &mark, const QPointF &pos, double tolerance)
{
    return std::visit(
        overloaded{
            [&](const Stroke &m) { return _near_stroke(m, pos, tolerance); },
            [&](const Shape &m) { return _near_shape(m, pos, tolerance); },
            [&](const Arrow &m) { return _near_arrow(m, pos, tolerance); },
            [&](const StepBadge &m) { return distance(pos, m.pos) <= m.radius + tolerance; },
            [&](const TextMark &m) { return contains_closed(bounds(m), pos); },
            [&](const Redaction &m) { return contains_closed(bounds(m), pos); },
        },
        mark);
}

QPointF snap_arrow_angle(const QPointF &start, const QPointF &end)
{
    const double dx = end.x() - start.x();
    const double dy = end.y() - start.y();
    const double length = std::hypot(dx, dy);
    if (length == 0.0)
        return end;
    // The angle becomes a count of 45 degree steps and is rounded, while the length is kept. From
    // (0,0) to (10,4) is about 21.8 degrees or 0.48 steps, so the end lands at about (10.77, 0).
    const double step = M_PI / 4.0;
    // nearbyint rounds half to even under the default rounding mode.
    const double snapped = std::nearbyint(std::atan2(dy, dx) / step) * step;
    return start + QPointF(length * std::cos(snapped), length * std::sin(snapped));
}

QRectF square_rect(const QPointF &origin, const QPointF &pos, bool square)
{
    double dx = pos.x() - origin.x();
    double dy = pos.y() - origin.y();
    if (square) {
        // The longer side wins and each direction keeps its sign: from (10,10) to (4,30) the
        // offsets -6 and 20 become -20 and 20, and normalizing gives a 20 x 20 square with its top
        // left at (-10,10).
        const double side = std::max(std::abs(dx), std::abs(dy));
        dx = dx < 0 ? -side : side;
        dy = dy < 0 ? -side : side;
    }
    return QRectF(origin, origin + QPointF(dx, dy)).normalized();
}

}  // namespace snaplark::editor
