#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include "marks.h"

class QPainter;

namespace snaplark::editor {

// The 32-bit ARGB form the editor paints on. Opaque images (every screen
// capture) use the premultiplied layout, which paints about twice as fast and
// holds the same pixels; images with transparency keep straight alpha so no
// precision is lost.
QImage::Format argb_format(const QImage &image);

QImage redact_image(const QImage &part, const QString &mode, int strength);
QColor _box_color(const QColor &color);
void paint_redaction_placeholder(QPainter &painter, const QRect &rect);
void paint_mark(QPainter &painter, const QImage &image, const Mark &mark);
QImage render(const QImage &base, const QVector<Mark> &marks);

}  // namespace snaplark::editor
