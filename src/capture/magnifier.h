#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "overlay_geometry.h"

class QPainter;

namespace snaplark::config {
class Config;
}

namespace snaplark::capture {

// How the loupe shows: kept in the settings, the same on every screen of a selection.
struct MagnifierSettings {
    bool shown = true;
    bool grid = true;
    int zoom = 8;
    int pixel_count = 15;

    // The stored values within their bounds; the defaults without a store.
    static MagnifierSettings load(const config::Config *config);
};

// The loupe's texts and place for one cursor position, as painting uses them.
struct Loupe {
    QPoint pixel;
    QColor color;
    QString position, grid, color_text, hint, selection;
    LoupeGeometry geometry;
};

// `cursor` in overlay coordinates over `picture`, the screen at `dpr`;
// `selection` empty while none is drawn; `font` the loupe's.
Loupe make_loupe(const QImage &picture, const QPoint &cursor, qreal dpr, const QRect &selection,
                 const QSize &overlay, const MagnifierSettings &settings, const QFont &font);
// `copied`: the colour just copied, shown instead of the one under the cursor.
void paint_loupe(QPainter &painter, const Loupe &loupe, const QImage &picture, const MagnifierSettings &settings,
                 const QString &copied, const QFont &font);

}  // namespace snaplark::capture
