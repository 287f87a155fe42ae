#pragma once

#include <QImage>

namespace snaplark::testing {

// A deterministic picture with distinct pixels: the fake desktop services
// send it, the tests compare against it.
inline QImage fake_pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7) & 0xff, (y * 13) & 0xff, (x + y) & 0xff);
    }
    return image;
}

}  // namespace snaplark::testing
