#pragma once

#include <algorithm>
#include <vector>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>

// Rendered text for recognition tests and benchmarks (needs a QGuiApplication).
namespace snaplark::testing {

// Text lines (black on white unless told), left-aligned with a margin, in DejaVu Sans.
inline QImage render_text(const QStringList &lines, const QSize &size, int pixel_size,
                          const QColor &ink = Qt::black, const QColor &paper = Qt::white)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixel_size);
    painter.setFont(font);
    painter.setPen(ink);
    const QFontMetrics metrics(font);
    int baseline = pixel_size + metrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(pixel_size, baseline, line);
        baseline += metrics.lineSpacing() * 3 / 2;
    }
    return image;
}

// 1 - edit distance / expected length: the share of characters read right.
inline double char_accuracy(const QString &expected, const QString &actual)
{
    if (expected.isEmpty())
        return actual.isEmpty() ? 1.0 : 0.0;
    std::vector<int> row(static_cast<size_t>(actual.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (int i = 1; i <= expected.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= actual.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            const int cost = expected.at(i - 1) == actual.at(j - 1) ? 0 : 1;
            row[static_cast<size_t>(j)] = std::min({above + 1, row[static_cast<size_t>(j) - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return 1.0 - double(row.back()) / double(expected.size());
}

}  // namespace snaplark::testing
