#pragma once

// The 50 typical marks of the editor benchmarks, laid out on a 3840 x 2160
// image: 20 strokes of 100 points, 10 arrows, 10 rectangles, 5 two-line texts
// with box and 5 redactions of 400 x 300 in all three modes.
#include <cmath>

#include <QFont>
#include <QVector>

#include "editor/marks.h"

namespace snaplark::bench {

inline QVector<editor::Mark> typical_marks()
{
    QVector<editor::Mark> marks;
    for (int s = 0; s < 20; ++s) {
        editor::Stroke stroke{{}, QColor("#ff3b30"), 6, QVector<int>()};
        for (int i = 0; i < 100; ++i) {
            stroke.points << QPointF(200 + s * 150 + i * 4, 300 + 80 * std::sin(i / 10.0) + s * 60);
            stroke.widths->append(6);
        }
        marks << stroke;
    }
    for (int i = 0; i < 10; ++i)
        marks << editor::Arrow{QPointF(100 + i * 300, 1500), QPointF(300 + i * 300, 1300), QColor("#ff9500"), 5};
    for (int i = 0; i < 10; ++i)
        marks << editor::Shape{QRectF(150 + i * 340, 1700, 300, 200), QColor("#34c759"), 4};
    for (int i = 0; i < 5; ++i) {
        QFont font;
        font.setPixelSize(32);
        font.setBold(true);
        marks << editor::TextMark{QPointF(300 + i * 600, 1000), QStringLiteral("Hinweis %1\nzweite Zeile").arg(i), font,
                          Qt::white, true};
    }
    const QString modes[] = {editor::PIXELATE, editor::BLUR, editor::BLACKOUT, editor::PIXELATE, editor::BLUR};
    for (int i = 0; i < 5; ++i)
        marks << editor::Redaction{QRect(100 + i * 700, 600, 400, 300), modes[i], 16};
    return marks;
}

}  // namespace snaplark::bench
