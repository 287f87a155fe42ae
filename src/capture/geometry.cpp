/*
 * Does the integer arithmetic and text parsing behind a capture, without reading a screen or
 * starting a program. One part maps logical screen rectangles to pixels, truncating where a
 * picture is composed and rounding to even where one is cut apart. The other part turns xdotool's
 * text and sway's JSON tree into a window's rectangle or id, and window_cut() finds the screen a
 * window belongs to. Unusable input gives an empty optional, and nothing is kept between calls.
 */
#include "geometry.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

namespace snaplark::capture {

namespace {

// Cuts toward zero. Offsets measured from the top left of the virtual desktop are not negative, so
// for them this rounds down.
int truncated(qreal v) { return static_cast<int>(v); }

// The default floating-point rounding mode rounds halves to even, so 0.5 and
// 1.5 both go to the even neighbour: neighbouring screens share their edges.
int half_even(qreal v) { return static_cast<int>(std::nearbyint(v)); }

QMap<QString, QString> xdotool_values(const QString &output)
{
    QMap<QString, QString> values;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // Splits at the first "=" only, so a value may contain further ones. Lines without it are
        // skipped, and a repeated key keeps its last value.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

}  // namespace

QSize composition_size(const QRect &virtual_geometry, qreal scale)
{
    return {truncated(virtual_geometry.width() * scale), truncated(virtual_geometry.height() * scale)};
}

// Uses the common scale, not the screen's own ratio: with the desktop starting at x = -1920 and a
// scale of 1.5, a screen at x = 0 lands at 2880.
QRect composition_rect(const QRect &screen_geometry, const QRect &virtual_geometry, qreal scale)
{
    return {truncated((screen_geometry.x() - virtual_geometry.x()) * scale),
            truncated((screen_geometry.y() - virtual_geometry.y()) * scale),
            truncated(screen_geometry.width() * scale), truncated(screen_geometry.height() * scale)};
}

// For two screens 1366 wide at 1.25, the first one's width and the second one's position are both
// 1707.5 and both round to 1708, so the cuts meet without gap or overlap.
QRect cut_rect(const QRect &screen_geometry, const QRect &virtual_geometry, qreal scale)
{
    return {half_even((screen_geometry.x() - virtual_geometry.x()) * scale),
            half_even((screen_geometry.y() - virtual_geometry.y()) * scale),
            half_even(screen_geometry.width() * scale), half_even(screen_geometry.height() * scale)};
}

std::optional<QRect> parse_xdotool_geometry(const QString &output)
{
    const QMap<QString, QString> values = xdotool_values(output);
    int v[4];
    const char *names[4] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (int i = 0; i < 4; ++i) {
        const auto it = values.constFind(QLatin1String(names[i]));
        // All four values are required; one missing or not a whole number drops the rectangle
        // rather than guessing. Negative positions are accepted.
        if (it == values.constEnd())
            return std::nullopt;
        bool ok = false;
        v[i] = it->toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return QRect(v[0], v[1], v[2], v[3]);
}

namespace {

constexpr int SWAY_TREE_MAX_BYTES = 16 * 1024 * 1024;
// Bounds the recursion of focused_in(), which otherwise goes as deep as the JSON it is given.
constexpr int SWAY_TREE_MAX_DEPTH = 64;

QRect json_rect(const QJsonObject &o)
{
    // Missing or non-numeric members become 0, so an incomplete rectangle ends up empty and is
    // rejected by the caller.
    return {o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(),
            o.value(QLatin1String("width")).toInt(), o.value(QLatin1String("height")).toInt()};
}

std::optional<QRect> focused_in(const QJsonObject &node, int depth)
{
    if (depth > SWAY_TREE_MAX_DEPTH)
        return std::nullopt;
    const QString type = node.value(QLatin1String("type")).toString();
    // A window has a process; a focused workspace or output is no window.
    if (node.value(QLatin1String("focused")).toBool()
        && (type == QLatin1String("con") || type == QLatin1String("floating_con"))
        && node.value(QLatin1String("pid")).toInt() > 0) {
        // window_rect is relative to rect: a container at 0,30 with content at 2,0 of size 636x398
        // gives a window at 2,30 of the same size.
        const QRect outer = json_rect(node.value(QLatin1String("rect")).toObject());
        const QRect content = json_rect(node.value(QLatin1String("window_rect")).toObject());
        const QRect window = content.translated(outer.topLeft());
        if (window.isEmpty())
            return std::nullopt;
        return window;
    }
    // Searches depth first, tiled children before floating ones, and stops at the first window
    // found.
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            if (const auto found = focused_in(child.toObject(), depth + 1))
                return found;
    return std::nullopt;
}

}  // namespace

std::optional<QRect> parse_sway_focused_window(const QByteArray &tree)
{
    // Checked before parsing, so an oversized tree costs no parsing time or memory.
    if (tree.size() > SWAY_TREE_MAX_BYTES)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(tree);
    if (!doc.isObject())
        return std::nullopt;
    return focused_in(doc.object(), 0);
}

std::optional<unsigned long> parse_xdotool_window(const QString &output)
{
    bool ok = false;
    const unsigned long window = xdotool_values(output).value(QStringLiteral("WINDOW")).toULong(&ok);
    // A missing key yields an empty string, which fails the conversion; 0 is X11's value for no
    // window.
    if (!ok || window == 0)
        return std::nullopt;
    return window;
}

QRect physical_screen_rect(const QRect &logical_geometry, qreal ratio)
{
    // Only the size is scaled, the origin stays: a 1280x720 screen at x = 2560 with ratio 2
    // becomes 2560x1440, still at x = 2560.
    return {logical_geometry.x(), logical_geometry.y(), truncated(logical_geometry.width() * ratio),
            truncated(logical_geometry.height() * ratio)};
}

std::optional<WindowCut> window_cut(int left, int top, int right, int bottom,
                                    const QVector<QRect> &physical_screens)
{
    // Floor division, also for windows partly left of or above the origin.
    const auto floor_half = [](int a) { return a >= 0 ? a / 2 : -((-a + 1) / 2); };
    // The centre decides which screen a window belongs to. A sum of -7 gives -4 here, where plain
    // integer division would give -3.
    const QPoint centre(floor_half(left + right), floor_half(top + bottom));
    for (int i = 0; i < physical_screens.size(); ++i) {
        const QRect &screen = physical_screens[i];
        if (!screen.contains(centre))
            continue;
        // Right and bottom are exclusive. A window from -8,-8 to 1928,1048 on a 1920x1080 screen
        // at the origin is clipped to 0,0 with size 1920x1048.
        const QRect cut = QRect(left - screen.x(), top - screen.y(), right - left, bottom - top)
                              .intersected(QRect(QPoint(0, 0), screen.size()));
        if (cut.isEmpty())
            return std::nullopt;
        return WindowCut{i, cut};
    }
    // The centre lies on no screen, so there is nothing to cut, even if an edge of the window is
    // visible.
    return std::nullopt;
}

}  // namespace snaplark::capture
