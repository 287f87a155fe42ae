// Painting: the cached picture, pixel grid, the mark in progress, the text
// draft with its caret, selection frames and the brush tip.
#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include "canvas.h"
#include "privacy_marks.h"
#include "render.h"
#include "theme.h"
#include "tool_panel.h"
#include "controls.h"

namespace snaplark::editor {

namespace {

// A pen that is not cosmetic scales with the painter, so callers divide the width by `_scale` to
// keep it even on screen: 1.0 / 4 is a quarter of an image pixel, one screen pixel at scale 4.
QPen dashed(const QColor &color, double width)
{
    QPen pen(color, width, Qt::DashLine);
    pen.setCosmetic(false);
    return pen;
}

}  // namespace

// Paints from the bottom up: background, cached picture, grid, then what is not in the cache yet
// (the mark in progress, the moved mark, the draft), and last the frames, brush tip and findings.
void Canvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QRect exposed = event->rect();
    // Rounding the widget size can leave a sliver beyond the scaled image;
    // the widget paints opaquely, so cover it.
    const QRect image_area(0, 0, int(_base.width() * _scale), int(_base.height() * _scale));
    // The widget paints opaquely: under a transparent image the old frame
    // would still show (brush tips, moved marks), so lay a background first.
    if (_see_through)
        painter.fillRect(exposed, QColor(theme::FIELD));
    else if (!image_area.contains(exposed)) {
        for (const QRect &r : QRegion(exposed) - QRegion(image_area))
            painter.fillRect(r, QColor(theme::FIELD));
    }
    // From here on coordinates are image pixels, so marks are drawn without converting them.
    painter.scale(_scale, _scale);
    // Smooths only when shrinking; at full size and above the pixels keep hard edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, _scale < 1.0);
    const QRectF source(exposed.left() / _scale, exposed.top() / _scale, exposed.width() / _scale,
                        exposed.height() / _scale);
    // Only the exposed part of the picture; painting all of a 4K image for a
    // small stroke update would waste most of the time.
    const QRect clipped = source.toAlignedRect().adjusted(-1, -1, 1, 1) & _rendered.rect();
    // Source and target are the same rectangle because the painter does the scaling.
    painter.drawImage(clipped, _rendered, clipped);
    if (_scale >= 4.0)
        _paint_grid(painter, exposed);

    if (_current) {
        // A redaction in progress gets a preview with a dashed frame; other marks are painted as
        // they are.
        if (const auto *r = std::get_if<Redaction>(&*_current))
            _paint_redaction_preview(painter, *r);
        else
            paint_mark(painter, _rendered, *_current);
    }
    if (_moved_item) {
        // `_rendered` was built without the moved mark, so it appears only here. While live, a
        // moved redaction must show as a placeholder as well.
        const auto *r = std::get_if<Redaction>(&*_moved_item);
        if (_live && r)
            _paint_redaction_preview(painter, *r);
        else
            paint_mark(painter, _rendered, *_moved_item);
    }
    if (_draft)
        _paint_draft(painter);
    // During a move the list still holds the old position, and a frame would be drawn there.
    if (_panel->tool() == MOVE && !_moved_item)
        _paint_frames(painter);
    if (_panel->tool() == PEN && _hover)
        _paint_brush_tip(painter);
    if (!_findings.isEmpty())
        _paint_findings(painter);
}

void Canvas::_paint_findings(QPainter &painter)
{
    // In widget pixels: a hairline and a small label at any zoom.
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const QColor ink(theme::DANGER);
    for (const secrets::Finding &finding : _findings) {
        // The transform has been reset, so the scaling is done by hand.
        const QRectF scaled(finding.rect.x() * _scale, finding.rect.y() * _scale, finding.rect.width() * _scale,
                            finding.rect.height() * _scale);
        const QRect box = scaled.toAlignedRect().adjusted(-2, -2, 1, 1);
        painter.setPen(QPen(ink, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        const QString label = finding_label(finding.kind);
        QRect tag(0, 0, metrics.horizontalAdvance(label) + 6, metrics.height() + 2);
        // The label sits on top of the box, or below it where the widget's upper edge would cut it
        // off.
        tag.moveBottomLeft(box.topLeft());
        if (tag.top() < 0)
            tag.moveTopLeft(box.bottomLeft() + QPoint(0, 1));
        painter.fillRect(tag, ink);
        painter.setPen(Qt::white);
        painter.drawText(tag, Qt::AlignCenter, label);
    }
    painter.restore();
}

void Canvas::_paint_grid(QPainter &painter, const QRect &exposed)
{
    // Limits the lines to the exposed part of the image, with one more at the far side so that the
    // last pixel gets its closing line.
    const int x0 = std::max(0, int(exposed.left() / _scale));
    const int x1 = std::min(_base.width(), int((exposed.right() + 1) / _scale + 1));
    const int y0 = std::max(0, int(exposed.top() / _scale));
    const int y1 = std::min(_base.height(), int((exposed.bottom() + 1) / _scale + 1));
    // The grid fades in with the zoom: alpha is 15 at scale 4 and 30 at scale 5, and stops at 65.
    const int alpha = std::min(65, int((_scale - 3.0) * 15.0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(128, 128, 128, alpha), 1.0 / _scale));
    for (int x = x0; x <= x1; ++x)
        painter.drawLine(QPointF(x, y0), QPointF(x, y1));
    for (int y = y0; y <= y1; ++y)
        painter.drawLine(QPointF(x0, y), QPointF(x1, y));
    painter.restore();
}

void Canvas::_paint_redaction_preview(QPainter &painter, const Redaction &mark)
{
    // Cut to the picture, since the pixels to redact are copied from it; a redaction wholly
    // outside shows nothing.
    const QRect r = mark.rect.normalized() & _rendered.rect();
    if (r.isEmpty())
        return;
    if (_live)
        paint_redaction_placeholder(painter, r);
    else
        painter.drawImage(r.topLeft(), redact_image(_rendered.copy(r), mark.mode, mark.strength));
    painter.save();
    painter.setPen(dashed(QColor(theme::SAFELIGHT), 1.0 / _scale));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.restore();
}

void Canvas::_paint_draft(QPainter &painter)
{
    painter.save();
    paint_mark(painter, _rendered, *_draft);
    const QFontMetricsF fm(_draft->font);
    // An empty draft still gets a frame at least one average character wide.
    QRectF block = text_rect(*_draft);
    if (_draft->text.isEmpty())
        block.setWidth(std::max(block.width(), fm.averageCharWidth()));
    const double pad = text_padding(*_draft);
    painter.setPen(dashed(QColor(theme::SAFELIGHT), 1.0 / _scale));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(block.adjusted(-pad, -pad / 2, pad, pad / 2));
    // The caret needs focus as well as the blink phase, so it disappears when the canvas loses
    // focus though the draft stays open.
    if (_caret_visible && hasFocus()) {
        const QString before = _draft->text.left(_caret);
        const int line = before.count(QLatin1Char('\n'));
        const QString line_text = before.mid(before.lastIndexOf(QLatin1Char('\n')) + 1);
        const double x = _draft->pos.x() + fm.horizontalAdvance(line_text);
        const double y = _draft->pos.y() + line * fm.lineSpacing();
        // Grows with the font but stays at 1.5 or more: a 48 pixel font gives 3.
        painter.setPen(QPen(_draft->color, std::max(1.5, _draft->font.pixelSize() / 16.0)));
        painter.drawLine(QPointF(x, y + 1), QPointF(x, y + fm.height() - 1));
    }
    painter.restore();
}

void Canvas::_paint_frames(QPainter &painter)
{
    auto frame = [&](std::optional<int> index, int alpha) {
        // Both indexes can be out of date after the list changed, so they are checked here and not
        // trusted.
        if (!index || *index < 0 || *index >= marks.size())
            return;
        QColor color(theme::SAFELIGHT);
        color.setAlpha(alpha);
        const double grow = 3.0 / _scale;
        painter.setPen(dashed(color, 1.5 / _scale));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(bounds(marks[*index]).adjusted(-grow, -grow, grow, grow));
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The faint hover frame goes first, so the solid selection frame lies over it when both name
    // the same mark.
    frame(_hover_item, 120);
    frame(_selected, 255);
    painter.restore();
}

void Canvas::_paint_brush_tip(QPainter &painter)
{
    // In image pixels, so the ring scales with the zoom and matches the stroke width.
    const double radius = std::max(0.5, _panel->pen_width->value() / 2.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // A wider dark ring goes under the coloured one and leaves a rim that sets it off from the
    // picture. `_hover` must be set, which paintEvent checks.
    painter.setPen(QPen(QColor(0, 0, 0, 160), 2.5 / _scale));
    painter.drawEllipse(*_hover, radius, radius);
    painter.setPen(QPen(_panel->pen_color->color(), 1.2 / _scale));
    painter.drawEllipse(*_hover, radius, radius);
    painter.restore();
}

}  // namespace snaplark::editor
