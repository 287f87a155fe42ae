#pragma once

#include <optional>

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

// Screen arithmetic of the capture module, free of any screen or window
// system so that it can be checked with tables.
namespace snaplark::capture {

// Size of the composed desktop image: each side times scale, truncated.
QSize composition_size(const QRect &virtual_geometry, qreal scale);
// Where a screen lands in the composed image (truncated).
QRect composition_rect(const QRect &screen_geometry, const QRect &virtual_geometry, qreal scale);
// Where a screen lies in a whole-desktop picture; each value rounded to the
// nearest integer with halves to even, so neighbouring screens share edges.
QRect cut_rect(const QRect &screen_geometry, const QRect &virtual_geometry, qreal scale);

// The window rectangle of `xdotool getwindowgeometry --shell`, or nothing
// when a key is missing or not an integer.
std::optional<QRect> parse_xdotool_geometry(const QString &output);
// The window id (WINDOW) of the same output.
std::optional<unsigned long> parse_xdotool_window(const QString &output);

// The focused window's content in layout coordinates from sway's tree
// (`swaymsg -t get_tree -r`), or nothing when no window has the focus or the
// answer is not such a tree.
std::optional<QRect> parse_sway_focused_window(const QByteArray &tree);

// Active window on a system with physical per-screen coordinates: the frame
// as left, top, right, bottom and the screens' physical rectangles.
struct WindowCut {
    int screen = -1;  // index into the screens
    QRect cut;        // inside that screen's picture
};
QRect physical_screen_rect(const QRect &logical_geometry, qreal ratio);
std::optional<WindowCut> window_cut(int left, int top, int right, int bottom,
                                    const QVector<QRect> &physical_screens);

}  // namespace snaplark::capture
