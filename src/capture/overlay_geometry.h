#pragma once

#include <optional>

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QVector>
#include <Qt>

// Geometry of the region overlay and its adornments (label, loupe, toolbar,
// handles), free of widgets so that it can be checked with tables. All
// rectangles are in the overlay's logical coordinates unless named otherwise.
namespace snaplark::capture {

inline constexpr int HANDLE = 8;
inline constexpr int GRAB = 10;
inline const QVector<int> ZOOM_STEPS = {2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 32};

// Selection spanned by two corners; empty when either is missing.
QRect normalized_selection(const std::optional<QPoint> &origin, const std::optional<QPoint> &current);
// The selection in picture pixels (each value times ratio, truncated).
QRect source_rect(const QRect &selection, qreal ratio);

// Size label box for a text of text_size above the selection, kept on the
// overlay (clamped to the top and to the right edge).
QRect label_box(const QSize &text_size, const QRect &selection, bool annotating, int overlay_width);
// Instruction and tool hint boxes, centred at the top of the overlay.
QRect instruction_box(const QSize &text_size, int overlay_width);
QRect hint_box(const QSize &text_size, int overlay_width);
int hint_wrap_width(int overlay_width);

// While annotating, the toolbar lies above the label and the hint. The hint
// goes to the top or, mirrored, the bottom of the overlay: clear of the
// toolbar, and of the selection with its handles where one of the two is.
QRect annotation_hint_box(const QSize &text_size, const QRect &selection, const QRect &toolbar,
                          const QSize &overlay);
// The label goes above the selection, else below it, else inside at its top
// or bottom: the first place clear of the toolbar, the hint and the handles,
// or failing that the first clear of the toolbar.
QRect annotation_label_box(const QSize &text_size, const QRect &selection, const QRect &toolbar,
                           const QRect &hint, const QSize &overlay);

// Magnifier settings.
int initial_pixel_count(long long stored);
int stepped_pixel_count(int count, int step);
int initial_zoom(long long stored);
int stepped_zoom(int zoom, int step);
// Picture pixel under a logical position, clamped to the picture.
QPoint pixel_under(const QPoint &pos, qreal ratio, const QSize &picture);

struct LoupeGeometry {
    QRect window;  // the rounded frame
    QRect grid;    // the enlarged pixels
    int content_width = 0;
};
// n pixels per side at zoom z, beside the mouse, kept 8 pixels inside the overlay.
LoupeGeometry loupe_geometry(const QPoint &mouse, const QSize &overlay, int n, int z, int info_width,
                             bool selection_line);
// What a mouse move without a selection must repaint: the old loupe and
// every place the new one can take around the cursor.
QRegion loupe_repaint_region(const QRect &old_loupe, const QPoint &mouse);

struct ToolbarPlacement {
    QPoint pos;
    QString side;  // below, above, right, left or inside
};
ToolbarPlacement toolbar_position(const QRect &selection, const QSize &toolbar, const QSize &overlay,
                                  const QString &last_side);

// The eight handle squares by edge name (lt, rt, lb, rb, t, b, l, r).
QMap<QString, QRect> handle_squares(const QRect &selection, const QSize &overlay);
// Edge letters under a position: "l"/"r" then "t"/"b", or "".
QString edge_hit(const QPoint &pos, const QRect &selection, const QSize &overlay);
Qt::CursorShape cursor_for_edges(const QString &edges);
QRect resized_selection(const QString &edges, const QPoint &press, const QPoint &pos,
                        const QRect &at_press, const QSize &overlay);
QRect moved_selection(const QPoint &start, const QPoint &pos, const QRect &at_start, const QSize &overlay);

}  // namespace snaplark::capture
