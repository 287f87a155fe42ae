// The loupe of the region overlay: layout shared by painting and by the
// bounded repaints, and the painting itself.
#include "magnifier.h"

#include <QPainter>

#include "capture.h"
#include "config.h"

namespace snaplark::capture {

namespace {
const QColor WINDOW_FILL(13, 17, 23, 240);
const QColor GRID_FILL(20, 20, 20);
const QColor GRID_LINE(0, 0, 0, 75);
const QColor CROSSHAIR(53, 200, 240, 160);
const QColor CELL_SHADOW(0, 0, 0, 220);
const QColor GRID_BORDER(80, 95, 110, 180);
const QColor PAPER(0xe6, 0xee, 0xf2);
const QColor COLOR_TEXT(0xa0, 0xb0, 0xba);
const QColor HINT_TEXT(0x6b, 0x80, 0x90);
const QColor SWATCH_LINE(255, 255, 255, 180);
}  // namespace

// Stored numbers and defaults go through the same two functions, so both end up within the same
// bounds. Without a store the two flags keep the values of their declarations.
MagnifierSettings MagnifierSettings::load(const config::Config *config)
{
    MagnifierSettings settings;
    if (config) {
        settings.shown = config->flag(QStringLiteral("show_magnifier"), true);
        settings.grid = config->flag(QStringLiteral("magnifier_grid"), true);
        settings.zoom = initial_zoom(config->number(QStringLiteral("magnifier_zoom"), 8));
        settings.pixel_count = initial_pixel_count(config->number(QStringLiteral("magnifier_pixel_count"), 15));
    } else {
        settings.zoom = initial_zoom(8);
        settings.pixel_count = initial_pixel_count(15);
    }
    return settings;
}

// Collects the texts first and measures them, because the width of the window depends on the
// widest line. The font must be the one later given to paint_loupe(), or the texts will not fit
// the measured place.
Loupe make_loupe(const QImage &picture, const QPoint &cursor, qreal dpr, const QRect &sel, const QSize &overlay,
                 const MagnifierSettings &settings, const QFont &font)
{
    Loupe loupe;
    loupe.pixel = pixel_under(cursor, dpr, picture.size());
    // A picture without pixels cannot be asked for a colour, so black stands in.
    loupe.color = picture.isNull() ? QColor(Qt::black) : picture.pixelColor(loupe.pixel);
    loupe.position = QStringLiteral("X: %1  Y: %2").arg(loupe.pixel.x()).arg(loupe.pixel.y());
    loupe.grid = QStringLiteral("%1×%1").arg(settings.pixel_count);
    loupe.color_text = QStringLiteral("%1  (%2, %3, %4)")
                           .arg(loupe.color.name().toUpper())
                           .arg(loupe.color.red())
                           .arg(loupe.color.green())
                           .arg(loupe.color.blue());
    loupe.hint = QStringLiteral("C: Kopieren");
    // The size is given in picture pixels and truncated: 101 units at a ratio of 1.5 are 151.5 and
    // show as 151.
    if (!sel.isEmpty())
        loupe.selection = QStringLiteral("Auswahl: %1 × %2")
                              .arg(int(sel.width() * dpr))
                              .arg(int(sel.height() * dpr));
    const QFontMetrics fm(font);
    // Widest of the two fixed lines, with space between their left and right parts. The second
    // gets more because paint_loupe() puts an 11 pixel swatch and a 6 pixel gap in front of the
    // colour.
    int info = std::max(fm.horizontalAdvance(loupe.position) + fm.horizontalAdvance(loupe.grid) + 24,
                        fm.horizontalAdvance(loupe.color_text) + fm.horizontalAdvance(loupe.hint) + 36);
    if (!loupe.selection.isEmpty())
        info = std::max(info, fm.horizontalAdvance(loupe.selection) + 16);
    loupe.geometry = loupe_geometry(cursor, overlay, settings.pixel_count, settings.zoom, info,
                                    !loupe.selection.isEmpty());
    return loupe;
}

// Paints in layers, so the order matters: window, magnified pixels, grid lines, crosshair, frames,
// texts. The painter gets its font back at the end, but pen and brush stay as last set.
void paint_loupe(QPainter &painter, const Loupe &loupe, const QImage &picture, const MagnifierSettings &settings,
                 const QString &copied, const QFont &font)
{
    // The integer half puts the pixel under the cursor in the middle of an odd count: 15 gives 7
    // cells on either side of it.
    const int n = settings.pixel_count, half = n / 2, z = settings.zoom;
    const QRect win = loupe.geometry.window;
    const QRect grid = loupe.geometry.grid;
    const int g = grid.width();

    const QFont saved = painter.font();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ACCENT, 1));
    painter.setBrush(WINDOW_FILL);
    painter.drawRoundedRect(win, 4, 4);
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.fillRect(grid, GRID_FILL);
    // Near a border part of the wanted square lies outside the picture. With pixel x 2, 15 cells
    // and zoom 8 it starts at -5; columns 0 to 9 remain and are drawn 40 pixels into the grid, 80
    // wide. The rest keeps the grid's fill, and the cursor's cell stays in the middle.
    const QRect wanted(loupe.pixel.x() - half, loupe.pixel.y() - half, n, n);
    const QRect inside = wanted.intersected(picture.rect());
    if (!inside.isEmpty()) {
        const QRect target(grid.x() + (inside.x() - wanted.x()) * z, grid.y() + (inside.y() - wanted.y()) * z,
                           inside.width() * z, inside.height() * z);
        // Without smoothing a picture pixel becomes a hard-edged square of z by z that lines up
        // with the grid lines.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, picture, inside);
    }
    // Below a zoom of 3 the one pixel lines would hide half of a cell or more.
    if (settings.grid && z >= 3) {
        painter.setPen(QPen(GRID_LINE, 1));
        for (int i = 1; i < n; ++i) {
            painter.drawLine(grid.x() + i * z, grid.y(), grid.x() + i * z, grid.y() + g - 1);
            painter.drawLine(grid.x(), grid.y() + i * z, grid.x() + g - 1, grid.y() + i * z);
        }
    }
    // Top left corner of the middle cell: 56 pixels into the grid for 15 cells at zoom 8. The four
    // arms of the crosshair stop at this cell so that its colour stays visible.
    const int kx = grid.x() + half * z, ky = grid.y() + half * z;
    painter.setPen(QPen(CROSSHAIR, 1));
    painter.drawLine(grid.x(), ky + z / 2, kx, ky + z / 2);
    painter.drawLine(kx + z, ky + z / 2, grid.x() + g, ky + z / 2);
    painter.drawLine(kx + z / 2, grid.y(), kx + z / 2, ky);
    painter.drawLine(kx + z / 2, ky + z, kx + z / 2, grid.y() + g);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(CELL_SHADOW, 1));
    // A one pixel pen covers one pixel more than the rectangle's width and height, hence the
    // shrinking. The dark frame starts one pixel further up and left; the accent frame drawn next
    // covers its right and lower sides.
    painter.drawRect(QRect(kx - 1, ky - 1, z + 1, z + 1).adjusted(0, 0, -1, -1));
    painter.setPen(QPen(ACCENT, 1));
    painter.drawRect(QRect(kx, ky, z, z).adjusted(0, 0, -1, -1));
    painter.setPen(QPen(GRID_BORDER, 1));
    painter.drawRect(grid.adjusted(0, 0, -1, -1));

    painter.setFont(font);
    const QFontMetrics fm = painter.fontMetrics();
    // Top of the first text line. drawText() takes the baseline, so the font's ascent is added to
    // the top of a line wherever text is drawn here.
    const int t = grid.y() + g + 6;
    const int left = win.x() + 8;
    const int right = win.x() + win.width() - 8;
    painter.setPen(PAPER);
    painter.drawText(left, t + fm.ascent(), loupe.position);
    painter.setPen(ACCENT);
    painter.drawText(right - fm.horizontalAdvance(loupe.grid), t + fm.ascent(), loupe.grid);
    const int l2 = t + fm.height() + 4;
    // The confirmation takes the place of swatch, colour and hint together, as they share this
    // line.
    if (!copied.isEmpty()) {
        painter.setPen(ACCENT);
        painter.drawText(left, l2 + fm.ascent() - 1, QStringLiteral("✓ Kopiert: %1").arg(copied));
    } else {
        painter.setPen(QPen(SWATCH_LINE, 1));
        painter.setBrush(loupe.color);
        painter.drawRect(QRect(left, l2, 11, 11).adjusted(0, 0, -1, -1));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(COLOR_TEXT);
        painter.drawText(left + 11 + 6, l2 + fm.ascent() - 1, loupe.color_text);
        painter.setPen(HINT_TEXT);
        painter.drawText(right - fm.horizontalAdvance(loupe.hint), l2 + fm.ascent() - 1, loupe.hint);
    }
    if (!loupe.selection.isEmpty()) {
        painter.setPen(ACCENT);
        painter.drawText(left, l2 + fm.height() + 3 + fm.ascent(), loupe.selection);
    }
    painter.setFont(saved);
}

}  // namespace snaplark::capture
