/*
 * Builds two in-memory RGB32 images of the requested size, one computed pixel by pixel, the other
 * drawn with QPainter. The functions share no state: each seeds its own generator with a constant,
 * so its random sequence repeats from run to run. Adding or moving a draw from a generator changes
 * what is painted after it.
 */
#pragma once

// Screens the capture benchmarks show full screen: photo-like (every pixel
// differs, neighbours are close) and UI-like (windows, panels, text).

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

namespace snaplark::bench {

// Smooth shapes with sensor-like noise: every pixel differs, neighbours are close.
inline QImage photo_like(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng(20261215);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = x / 240.0, v = y / 190.0;
            // bounded(13u) yields 0 to 12, so the noise runs from -6 to 6. With these amplitudes
            // blue stays within 4 to 216; the clamp below matters only if they grow.
            const int noise = int(rng.bounded(13u)) - 6;
            const int r = int(128 + 90 * std::sin(u) * std::cos(v * 0.7)) + noise;
            const int g = int(120 + 80 * std::sin(u * 0.6 + v)) + noise / 2;
            const int b = int(110 + 100 * std::cos(u * 0.3 - v * 0.9)) - noise;
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

// Windows, panels, lines of text and icons, as a desktop looks.
inline QImage ui_like(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x2b, 0x30, 0x38));
    QPainter p(&image);
    QRandomGenerator rng(42);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    p.setFont(font);
    p.fillRect(0, size.height() - 48, size.width(), 48, QColor(0x1d, 0x20, 0x26));
    for (int w = 0; w < 7; ++w) {
        // The size must exceed 1400 x 1000, as bounded() needs a positive limit. A window is at
        // most 1399 x 999, so it stays inside the image.
        const QRect win(int(rng.bounded(size.width() - 1400)), int(rng.bounded(size.height() - 1000)),
                        900 + int(rng.bounded(500u)), 600 + int(rng.bounded(400u)));
        p.fillRect(win, QColor(0xfa, 0xfa, 0xfa));
        p.fillRect(win.x(), win.y(), win.width(), 34, QColor(0xe0, 0xe3, 0xe8));
        p.setPen(QColor(0x22, 0x22, 0x22));
        p.drawText(win.x() + 12, win.y() + 23, QStringLiteral("Fenster %1 – Dokument.txt").arg(w));
        p.fillRect(win.x(), win.y() + 34, 220, win.height() - 34, QColor(0xee, 0xf0, 0xf3));
        // The last icon ends at 50 + 17 * 28 + 16 = 542, inside even a 600 high window.
        for (int i = 0; i < 18; ++i) {
            p.fillRect(win.x() + 14, win.y() + 50 + i * 28, 16, 16,
                       QColor::fromHsv(int(rng.bounded(360u)), 150, 200));
            p.drawText(win.x() + 38, win.y() + 63 + i * 28, QStringLiteral("Ordner %1").arg(i));
        }
        // A 600 high window gets 25 lines: the last baseline is 24 * 22 + 60 = 588, below the
        // limit of 590.
        for (int line = 0; line * 22 + 60 < win.height() - 10; ++line)
            p.drawText(win.x() + 240, win.y() + 60 + line * 22,
                       QStringLiteral("Zeile %1: Der schnelle braune Fuchs springt über den faulen Hund, %2")
                           .arg(line)
                           .arg(rng.generate()));
        p.setPen(QColor(0x99, 0xa0, 0xaa));
        // A one pixel pen draws one pixel beyond the rectangle's size, hence the shrinking.
        p.drawRect(win.adjusted(0, 0, -1, -1));
    }
    p.end();
    return image;
}

}  // namespace snaplark::bench
