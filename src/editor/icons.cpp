/*
 * Paints the editor's tool and undo/redo icons in code, with colours from the theme. Each drawing
 * is a function on an 18 x 18 grid, and draw_icon runs it once for each button state with that
 * state's colour. The resulting pixmaps go into one QIcon, which picks among them as the button
 * changes.
 */
#include <functional>

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "controls.h"
#include "marks.h"
#include "theme.h"

namespace snaplark::editor {

namespace {

using Drawing = std::function<void(QPainter &, const QColor &)>;

// An 18 x 18 logical drawing on a 36 x 36 pixmap at device pixel ratio 2.
QPixmap draw_icon(const QColor &color, const Drawing &draw)
{
    QPixmap pixmap(36, 36);
    // The ratio has to be set before the painter starts, which scales by it: x = 9 is the centre
    // and lands on pixel 18.
    pixmap.setDevicePixelRatio(2.0);
    // A new pixmap has undefined contents, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, color);
    return pixmap;
}

void line(QPainter &p, double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }

Drawing tool_drawing(const QString &tool)
{
    if (tool == MOVE) {
        return [](QPainter &p, const QColor &) {
            line(p, 9, 2, 9, 16);
            line(p, 2, 9, 16, 9);
            line(p, 9, 2, 7, 4.5);
            line(p, 9, 2, 11, 4.5);
            line(p, 9, 16, 7, 13.5);
            line(p, 9, 16, 11, 13.5);
            line(p, 2, 9, 4.5, 7);
            line(p, 2, 9, 4.5, 11);
            line(p, 16, 9, 13.5, 7);
            line(p, 16, 9, 13.5, 11);
        };
    }
    if (tool == PEN) {
        return [](QPainter &p, const QColor &) {
            p.drawPolygon(QPolygonF({{3, 15}, {4, 11}, {12.5, 2.5}, {15.5, 5.5}, {7, 14}}));
            line(p, 10.5, 4.5, 13.5, 7.5);
        };
    }
    if (tool == ARROW) {
        return [](QPainter &p, const QColor &) {
            line(p, 3.5, 14.5, 14.5, 3.5);
            line(p, 14.5, 3.5, 8.5, 3.5);
            line(p, 14.5, 3.5, 14.5, 9.5);
        };
    }
    if (tool == RECT)
        return [](QPainter &p, const QColor &) { p.drawRect(QRectF(3, 4.5, 12, 9)); };
    if (tool == STEP) {
        return [](QPainter &p, const QColor &) {
            p.drawEllipse(QPointF(9, 9), 6.5, 6.5);
            // Starting from the family alone leaves size and weight to the two lines below.
            QFont font(p.font().family());
            font.setPointSize(7);
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(3, 3, 12, 12), Qt::AlignCenter, QStringLiteral("1"));
        };
    }
    if (tool == TEXT) {
        return [](QPainter &p, const QColor &) {
            line(p, 3.5, 4, 14.5, 4);
            line(p, 9, 4, 9, 15);
            line(p, 6.5, 15, 11.5, 15);
        };
    }
    if (tool == REDACT) {
        return [](QPainter &p, const QColor &color) {
            p.setPen(Qt::NoPen);
            // Cells of 4 with gaps of 0.5 end at 15.5, which leaves a margin of 2.5 on both sides
            // of the 18.
            const double at[] = {2.5, 7, 11.5};
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col) {
                    // True for the corners and the centre, which gives a checkerboard of full and
                    // fainter cells.
                    const bool strong = (row != 1 && col != 1) || (row == 1 && col == 1);
                    QColor c = color;
                    c.setAlpha(strong ? 255 : 120);
                    p.setBrush(c);
                    p.drawRoundedRect(QRectF(at[col], at[row], 4, 4), 0.8, 0.8);
                }
            }
        };
    }
    // An unknown name gives a blank icon. An empty std::function would throw when draw_icon calls
    // it.
    return [](QPainter &, const QColor &) {};
}

}  // namespace

QIcon tool_icon(const QString &tool)
{
    const Drawing drawing = tool_drawing(tool);
    QIcon icon;
    // Off and On are the unchecked and checked states, so a checkable button changes colour
    // without further code.
    icon.addPixmap(draw_icon(QColor(theme::MUTED), drawing), QIcon::Normal, QIcon::Off);
    icon.addPixmap(draw_icon(QColor(theme::SAFELIGHT), drawing), QIcon::Normal, QIcon::On);
    return icon;
}

QIcon history_icon(bool redo)
{
    const Drawing drawing = [redo](QPainter &p, const QColor &) {
        if (redo) {
            // The undo drawing mirrored about the vertical centre line.
            p.translate(18, 0);
            // Together with the shift, x becomes 18 - x, so the arrow tip at 4 moves to 14.
            // Without the shift it would fall outside at -4.
            p.scale(-1, 1);
        }
        // The path starts at the arrow tip, runs right, bends round and comes back below; the two
        // short lines then form the head at its start.
        QPainterPath path(QPointF(4, 7));
        path.lineTo(11, 7);
        path.cubicTo(QPointF(17, 7), QPointF(17, 15), QPointF(11, 15));
        path.lineTo(7, 15);
        p.drawPath(path);
        line(p, 4, 7, 7, 4);
        line(p, 4, 7, 7, 10);
    };
    QIcon icon;
    icon.addPixmap(draw_icon(QColor(theme::PAPER), drawing), QIcon::Normal);
    // Given explicitly, so that Qt does not derive a greyed version from the normal pixmap.
    icon.addPixmap(draw_icon(QColor(theme::LINE), drawing), QIcon::Disabled);
    return icon;
}

}  // namespace snaplark::editor
