/*
 * Draws marks onto a copy of an image, in list order, so later marks cover earlier ones. render()
 * converts the base and hands each mark to paint_mark(), which picks the paint function for its
 * kind. Most kinds only draw, but a redaction first reads pixels back from the image being
 * painted, which is why the image travels along with the painter. Positions and sizes come from
 * the same helpers that bounds() and hits() use.
 */
#include "render.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSet>

#include "theme.h"

namespace snaplark::editor {

namespace {

template <class... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

QPen round_pen(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void paint_redaction(QPainter &painter, const QImage &image, const Redaction &m)
{
    // Clipped to the image, so a rectangle hanging over the edge is processed only where pixels
    // exist; one wholly outside draws nothing.
    const QRect r = m.rect.normalized() & image.rect();
    if (r.isEmpty())
        return;
    // The copy separates the pixels being read from the image being drawn on.
    painter.drawImage(r.topLeft(), redact_image(image.copy(r), m.mode, m.strength));
}

void paint_stroke(QPainter &painter, const Stroke &m)
{
    if (m.points.isEmpty())
        return;
    painter.setBrush(Qt::NoBrush);
    const QVector<int> widths = m.widths.value_or(QVector<int>());
    // Widths count as varying only if there is one per point and at least two neighbours differ;
    // otherwise the stroke is drawn as one path.
    const bool varying = widths.size() == m.points.size()
                         && std::adjacent_find(widths.begin(), widths.end(), std::not_equal_to<int>())
                                != widths.end();
    if (varying) {
        for (int i = 1; i < m.points.size(); ++i) {
            // The pen has one width per line, so each segment is drawn alone, and the round caps
            // close the joints between them.
            painter.setPen(round_pen(m.color, widths[i]));
            painter.drawLine(m.points[i - 1], m.points[i]);
        }
        return;
    }
    painter.setPen(round_pen(m.color, widths.isEmpty() ? m.width : widths[0]));
    // A path holding a single point has no line to draw, so a lone click is drawn as a round dot
    // as wide as the pen.
    if (m.points.size() == 1) {
        painter.drawPoint(m.points[0]);
        return;
    }
    QPainterPath path(m.points[0]);
    for (int i = 1; i < m.points.size(); ++i)
        path.lineTo(m.points[i]);
    // Drawn in one go, a translucent colour does not get darker where segments meet.
    painter.drawPath(path);
}

void paint_shape(QPainter &painter, const Shape &m)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m.color, m.width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(m.rect.normalized());
}

void paint_arrow(QPainter &painter, const Arrow &m)
{
    const double dx = m.end.x() - m.start.x();
    const double dy = m.end.y() - m.start.y();
    // Below one pixel there is no useful direction for the head, so nothing is drawn.
    if (std::hypot(dx, dy) < 1.0)
        return;
    const double angle = std::atan2(dy, dx);
    const double head = arrow_head_length(m.width);
    // Half the opening angle of the head in radians, about 24 degrees. At width 5 the head's sides
    // are 15 long and its base lies about 13.7 behind the tip.
    const double half = 0.42;
    const QPointF p1 = m.end;
    const QPointF p2 = m.end - head * QPointF(std::cos(angle - half), std::sin(angle - half));
    const QPointF p3 = m.end - head * QPointF(std::cos(angle + half), std::sin(angle + half));
    const QPointF base = (p2 + p3) / 2.0;
    painter.setPen(QPen(m.color, m.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The shaft ends at the head's base so its round cap stays inside the head.
    painter.drawLine(m.start, base);
    painter.setBrush(m.color);
    painter.drawPolygon(QPolygonF({p1, p2, p3}));
}

void paint_badge(QPainter &painter, const StepBadge &m)
{
    painter.setPen(QPen(QColor(255, 255, 255, 220), 1.5));
    painter.setBrush(m.color);
    painter.drawEllipse(m.pos, m.radius, m.radius);
    QFont font(painter.font().family());
    font.setBold(true);
    // Scales with the badge but stays at 9 points or more: radius 14 gives 11.48, cut to 11, and
    // radius 10 gives 9 instead of 8.
    font.setPointSize(int(std::max(9.0, 0.82 * m.radius)));
    painter.setFont(font);
    // Light badge colours get black digits, darker ones white.
    painter.setPen(m.color.lightness() < 160 ? Qt::white : Qt::black);
    const QRectF square(m.pos.x() - m.radius, m.pos.y() - m.radius, 2 * m.radius, 2 * m.radius);
    painter.drawText(square, Qt::AlignCenter, QString::number(m.number));
}

void paint_text(QPainter &painter, const TextMark &m)
{
    if (is_blank(m.text))
        return;
    const QRectF r = text_rect(m);
    if (m.box) {
        const double pad = text_padding(m);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_box_color(m.color));
        // Must match the text case in bounds(), or the clickable area and the visible box drift
        // apart.
        painter.drawRoundedRect(r.adjusted(-pad, -pad / 2, pad, pad / 2), pad / 1.5, pad / 1.5);
    }
    painter.setFont(m.font);
    painter.setPen(m.color);
    painter.setBrush(Qt::NoBrush);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, m.text);
}

}  // namespace

// Opaque images and already premultiplied ones use the premultiplied format. Other images with
// alpha stay unpremultiplied, because premultiplying rounds the colours of nearly transparent
// pixels.
QImage::Format argb_format(const QImage &image)
{
    if (image.format() == QImage::Format_ARGB32_Premultiplied || !image.hasAlphaChannel())
        return QImage::Format_ARGB32_Premultiplied;
    return QImage::Format_ARGB32;
}

// Returns an image of the same size as the part. Blackout ignores both the pixels and the
// strength.
QImage redact_image(const QImage &part, const QString &mode, int strength)
{
    const int w = part.width();
    const int h = part.height();
    if (mode == BLACKOUT) {
        QImage black(w, h, QImage::Format_ARGB32);
        black.fill(Qt::black);
        return black;
    }
    const int factor = std::max(2, strength);
    // For a 100 × 40 part at strength 16 this is 6 × 2. The minimum of 1 matters for parts smaller
    // than the factor, since scaling to a zero size gives a null image.
    const QSize small(std::max(1, w / factor), std::max(1, h / factor));
    const QImage reduced = part.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (mode == BLUR) {
        // Blur halves the reduced image once more, here to 3 × 1, and smooths it on the way back
        // up.
        const QSize smaller(std::max(1, small.width() / 2), std::max(1, small.height() / 2));
        return reduced.scaled(smaller, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Fast scaling repeats pixels without blending, which gives the hard-edged blocks.
    return reduced.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Picks a translucent box that contrasts with the text: dark behind light colours, light behind
// dark ones.
QColor _box_color(const QColor &color)
{
    if (color.lightness() > 110)
        return QColor(0, 0, 0, 170);
    return QColor(255, 255, 255, 200);
}

void paint_redaction_placeholder(QPainter &painter, const QRect &rect)
{
    painter.save();
    painter.fillRect(rect, QColor(8, 10, 12, 200));
    painter.setClipRect(rect);
    painter.setPen(QPen(QColor(theme::SAFELIGHT), 1));
    const int bottom = rect.top() + rect.height() - 1;
    // Each line rises to the right by the full height, so the first must start one height left of
    // the rectangle to cover its top left corner. The clip cuts off what sticks out.
    for (int offset = -rect.height(); offset < rect.width(); offset += 8) {
        painter.drawLine(QPointF(rect.left() + offset, bottom),
                         QPointF(rect.left() + offset + rect.height(), rect.top()));
    }
    painter.restore();
}

// The painter's state is not restored: pen, brush, font and render hints stay as the mark left
// them.
void paint_mark(QPainter &painter, const QImage &image, const Mark &mark)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    std::visit(overloaded{
                   [&](const Redaction &m) { paint_redaction(painter, image, m); },
                   [&](const Stroke &m) { paint_stroke(painter, m); },
                   [&](const Shape &m) { paint_shape(painter, m); },
                   [&](const Arrow &m) { paint_arrow(painter, m); },
                   [&](const StepBadge &m) { paint_badge(painter, m); },
                   [&](const TextMark &m) { paint_text(painter, m); },
               },
               mark);
}

// The base itself is not changed, and a null base gives a null image back.
QImage render(const QImage &base, const QVector<Mark> &marks)
{
    QImage image = base.convertToFormat(argb_format(base));
    if (image.isNull())
        return image;
    // Marks are in the image's own pixels: a screen picture keeps its
    // screen's ratio, which would make the painter scale every mark.
    image.setDevicePixelRatio(1.0);
    for (const Mark &mark : marks) {
        // A fresh painter per mark: a redaction must read every earlier mark's pixels.
        QPainter painter(&image);
        paint_mark(painter, image, mark);
    }
    return image;
}

}  // namespace snaplark::editor
