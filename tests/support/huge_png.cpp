/*
 * Builds a PNG by hand with zlib, so that neither the whole picture nor the whole compressed
 * stream is held in memory. write_huge_png() feeds the same black row to deflate once per line and
 * passes each piece of output to chunk(), which frames it and writes it to the file.
 */
#include "huge_png.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

namespace snaplark::testing {

namespace {

// The length counts the data alone, while the CRC covers type and data. An empty IEND thus takes 4
// + 4 + 0 + 4 = 12 bytes. The type must have four characters.
void chunk(QFile &file, const char *type, const QByteArray &data)
{
    QByteArray bytes(type, 4);
    bytes += data;
    const quint32 length = qToBigEndian<quint32>(data.size());
    const quint32 crc = qToBigEndian<quint32>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uInt>(bytes.size())));
    file.write(reinterpret_cast<const char *>(&length), 4);
    file.write(bytes);
    file.write(reinterpret_cast<const char *>(&crc), 4);
}

}  // namespace

QString write_huge_png(const QString &path, int width, int height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    chunk(file, "IHDR", header);

    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray row(1 + 3 * width, '\0');  // filter byte "none", then black pixels
    QByteArray out(1 << 20, '\0');
    for (int y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y == height - 1 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate runs again until it
        // leaves room. A row may yield nothing yet; then no empty IDAT is written.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            const int produced = out.size() - static_cast<int>(stream.avail_out);
            if (produced > 0)
                chunk(file, "IDAT", out.left(produced));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in > 0));
    }
    deflateEnd(&stream);
    chunk(file, "IEND", {});
    return path;
}

}  // namespace snaplark::testing
