// Renders an SVG into a multi-size Windows icon (PNG-compressed entries),
// or into one PNG of a given size.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

void put16(QByteArray &out, quint16 v)
{
    // The length is passed to append() because the bytes may contain zeros, which would end a C
    // string early.
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray render_png(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so parts the drawing leaves uncovered would otherwise
    // show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    // Painting must be finished before the image is read for saving.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return png;
}

bool write_file(const char *path, const QByteArray &content)
{
    QFile file(QString::fromLocal8Bit(path));
    // A short write counts as failure too.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        return true;
    std::fprintf(stderr, "mkico: cannot write %s\n", path);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool single = argc == 4;
    if (argc != 3 && !single) {
        std::fprintf(stderr, "usage: mkico INPUT.svg OUTPUT.ico | mkico INPUT.svg OUTPUT.png SIZE\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "mkico: cannot read %s\n", argv[1]);
        return 1;
    }
    if (single) {
        // Text that is no number gives 0, so the one check below rejects it along with zero and
        // negative sizes.
        const int size = QByteArray(argv[3]).toInt();
        if (size <= 0) {
            std::fprintf(stderr, "mkico: not a size: %s\n", argv[3]);
            return 2;
        }
        return write_file(argv[2], render_png(svg, size)) ? 0 : 1;
    }
    const int sizes[] = {16, 32, 48, 256};
    QList<QByteArray> images;
    for (int size : sizes)
        images << render_png(svg, size);
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<quint16>(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with four images,
    // at 6 + 64 = 70. Each entry then moves the offset on by its own PNG's length.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        // Width and height have one byte each, which cannot hold 256; the icon format writes that
        // size as 0.
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));  // no palette
        out.append(char(0));
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<quint32>(images[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    // Must keep the order of the entries above, as their offsets assume the PNGs follow one
    // another without gaps.
    for (const QByteArray &png : images)
        out.append(png);
    return write_file(argv[2], out) ? 0 : 1;
}
