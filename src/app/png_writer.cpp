/*
 * Encodes an image as an 8-bit PNG on several threads and writes it to a path. write_png brings
 * the pixels into a 32-bit format, cuts the rows into parts and lets encode_part filter and
 * deflate each one on its own. After all threads are joined it combines the parts' Adler sums,
 * completes the last part with the result and writes each part as one IDAT chunk, in row order.
 * Nothing touches the disk before the whole encoding has succeeded. How the file is opened depends
 * on whether the path is missing, empty or already filled.
 */
#include "png_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QThread>

#include <zlib.h>

namespace snaplark::png_writer {

namespace {

// Caps the threads as well, since each part has its own thread and deflate state; a larger
// `threads` argument is cut to this.
constexpr int MAX_PARTS = 8;
// Rows filtered and handed to deflate at a time: small buffers that stay in
// the cache instead of one filtered copy of the whole image.
constexpr int BATCH_ROWS = 16;
constexpr int OUT_BUFFER = 1 << 18;
constexpr uint8_t PAETH = 4;
// CMF/FLG of a zlib stream with a 32K window, "fast" level, no dictionary.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x5e};

QString failed(const QString &reason)
{
    return QStringLiteral("Bild konnte nicht gespeichert werden: %1").arg(reason);
}

// Most significant byte first, as PNG and zlib want it on any machine: 0x01020304 becomes 01 02 03
// 04.
void put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Needs 32-bit pixels with alpha in the top byte. ANDing a row keeps that byte at 0xff only if
// each pixel has it; a single alpha of 0x80 leaves 0x80000000, which is below 0xff000000. An image
// without rows counts as opaque.
bool fully_opaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        uint32_t all = 0xff000000u;
        for (int x = 0; x < image.width(); ++x)
            all &= row[x];
        if (all < 0xff000000u)
            return false;
    }
    return true;
}

// One row of 32-bit pixels as PNG samples: R, G, B (and A).
void to_samples(const uint32_t *row, int width, bool alpha, uint8_t *out)
{
    // Shifting the value instead of copying bytes keeps this independent of the machine's byte
    // order: 0x80112233 gives 11 22 33 80 with alpha, 11 22 33 without.
    if (alpha) {
        for (int x = 0; x < width; ++x, out += 4) {
            const uint32_t p = row[x];
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
            out[3] = uint8_t(p >> 24);
        }
    } else {
        for (int x = 0; x < width; ++x, out += 3) {
            const uint32_t p = row[x];
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
        }
    }
}

// a is the byte to the left, b the one above, c the one above left. The distances are those of a +
// b - c to each of them, simplified. Ties must go to a, then b, as a decoder repeats the same
// choice. With a=10, b=20, c=15 the distances are 5, 5 and 0, so c is taken.
inline uint8_t paeth_predictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

void paeth_filter(const uint8_t *cur, const uint8_t *prev, size_t length, int bpp, uint8_t *out)
{
    // The first pixel has nothing to its left; with a and c zero the predictor always yields the
    // byte above. Differences wrap modulo 256: 5 - 250 is stored as 11, and the decoder's addition
    // wraps back.
    for (int i = 0; i < bpp; ++i)
        out[i] = uint8_t(cur[i] - prev[i]);
    for (size_t i = size_t(bpp); i < length; ++i)
        out[i] = uint8_t(cur[i] - paeth_predictor(cur[i - bpp], prev[i], prev[i - bpp]));
}

// A run of rows deflated on its own; the parts joined in order form one
// zlib stream because every part but the last ends on a byte boundary with
// a full flush (no back references across parts).
struct Part {
    int first_row = 0;
    int end_row = 0;
    bool last = false;
    QByteArray data;  // the IDAT chunk's data; the first part starts with the zlib header
    // 1 is the Adler-32 of no data, the value a sum has to start from.
    uLong adler = 1;
    // Counts filtered bytes before compression; adler32_combine needs this length, not the size of
    // `data`.
    uLong length = 0;
    uLong crc = 0;
    bool ok = false;
};

// Reads the shared image only and writes only to its own part, so parts can run side by side
// without a lock. Failure shows as `ok` staying false.
void encode_part(const QImage &image, bool alpha, Part &part)
{
    const int width = image.width();
    const int bpp = alpha ? 4 : 3;
    const size_t row_bytes = size_t(width) * size_t(bpp);
    z_stream zs{};
    // Negative window bits give raw deflate without header or checksum. Those belong to the joined
    // stream once, so the header is added by the first part and the checksum by write_png.
    if (deflateInit2(&zs, LEVEL, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    try {
        // `prev` starts as zeros because PNG treats the row above the first one as zero.
        std::vector<uint8_t> prev(row_bytes, 0), cur(row_bytes), in((row_bytes + 1) * BATCH_ROWS);
        std::vector<uint8_t> out(OUT_BUFFER);
        // A later part filters its first row against the real row above it, which belongs to the
        // part before; the decoder sees one continuous image.
        if (part.first_row > 0)
            to_samples(reinterpret_cast<const uint32_t *>(image.constScanLine(part.first_row - 1)), width, alpha,
                       prev.data());
        // Only a guess at a third of the raw size, capped at 1 GiB; the array still grows when the
        // data needs more.
        part.data.reserve(int(std::min<size_t>(row_bytes * size_t(part.end_row - part.first_row) / 3 + 64,
                                               size_t(1) << 30)));
        if (part.first_row == 0)
            part.data.append(reinterpret_cast<const char *>(ZLIB_HEADER), 2);
        bool ok = true;
        for (int y = part.first_row; y < part.end_row && ok; y += BATCH_ROWS) {
            const int rows = std::min(BATCH_ROWS, part.end_row - y);
            uint8_t *p = in.data();
            for (int r = 0; r < rows; ++r) {
                to_samples(reinterpret_cast<const uint32_t *>(image.constScanLine(y + r)), width, alpha, cur.data());
                *p++ = PAETH;
                paeth_filter(cur.data(), prev.data(), row_bytes, bpp, p);
                p += row_bytes;
                // The row just filtered becomes the row above for the next one, across batches
                // too.
                cur.swap(prev);
            }
            const uInt length = uInt(p - in.data());
            part.adler = adler32(part.adler, in.data(), length);
            part.length += length;
            const bool end = y + rows >= part.end_row;
            // Only the last batch of a part flushes. A part of 40 rows runs as 16, 16 and 8: the
            // first two use Z_NO_FLUSH, the third Z_FULL_FLUSH, or Z_FINISH in the last part.
            const int flush = !end ? Z_NO_FLUSH : part.last ? Z_FINISH : Z_FULL_FLUSH;
            zs.next_in = in.data();
            zs.avail_in = length;
            // One batch can yield more than the buffer holds. A completely filled buffer means
            // output may still be waiting, so deflate is called again; finishing goes on until the
            // stream's end is reported.
            for (;;) {
                zs.next_out = out.data();
                zs.avail_out = OUT_BUFFER;
                const int ret = deflate(&zs, flush);
                if (ret == Z_STREAM_ERROR) {
                    ok = false;
                    break;
                }
                part.data.append(reinterpret_cast<const char *>(out.data()), int(OUT_BUFFER - zs.avail_out));
                if (flush == Z_FINISH ? ret == Z_STREAM_END : zs.avail_out != 0)
                    break;
            }
        }
        part.ok = ok;
    } catch (const std::bad_alloc &) {
        // Caught here because an exception leaving a helper thread would end the program;
        // deflateEnd below still runs.
        part.ok = false;
    }
    deflateEnd(&zs);
}

QByteArray chunk_head(uint32_t length, const char *type)
{
    QByteArray head(8, '\0');
    put_u32(reinterpret_cast<uint8_t *>(head.data()), length);
    std::memcpy(head.data() + 4, type, 4);
    return head;
}

// A chunk's checksum covers its type and data but not its length field.
uLong chunk_crc(const char *type, const uint8_t *data, size_t length)
{
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    // crc32 takes uInt lengths; feed large data in slices.
    while (length > 0) {
        const uInt n = uInt(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, data, n);
        data += n;
        length -= n;
    }
    return crc;
}

QByteArray small_chunk(const char *type, const QByteArray &data)
{
    QByteArray out = chunk_head(uint32_t(data.size()), type) + data;
    QByteArray crc(4, '\0');
    put_u32(reinterpret_cast<uint8_t *>(crc.data()),
            uint32_t(chunk_crc(type, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()))));
    return out + crc;
}

bool write_all(QFileDevice &file, const QByteArray &bytes)
{
    return file.write(bytes) == bytes.size();
}

// Expects each part's `crc` to match its final `data`. Decoders join consecutive IDAT chunks into
// one stream, so the parts must stay in row order.
bool write_png_to(QFileDevice &file, const QByteArray &ihdr, const std::vector<Part> &parts)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!write_all(file, signature) || !write_all(file, small_chunk("IHDR", ihdr)))
        return false;
    for (const Part &part : parts) {
        QByteArray crc(4, '\0');
        put_u32(reinterpret_cast<uint8_t *>(crc.data()), uint32_t(part.crc));
        if (!write_all(file, chunk_head(uint32_t(part.data.size()), "IDAT")) || !write_all(file, part.data)
            || !write_all(file, crc))
            return false;
    }
    return write_all(file, small_chunk("IEND", QByteArray()));
}

}  // namespace

// Blocks until the file is written. Returns an empty string on success, else a German message;
// `threads` of zero or less means the system's ideal count.
QString write_png(const QImage &image, const QString &path, int threads)
{
    if (image.isNull())
        return failed(QStringLiteral("Das Bild ist leer."));
    QImage pixels = image;
    bool alpha = false;
    switch (image.format()) {
    case QImage::Format_RGB32:
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        // An opaque image is stored without alpha, which saves a quarter of the samples.
        alpha = !fully_opaque(image);
        // Premultiplied and straight are the same bits for opaque pixels only.
        if (alpha && image.format() == QImage::Format_ARGB32_Premultiplied)
            pixels = image.convertToFormat(QImage::Format_ARGB32);
        break;
    default:
        pixels = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        alpha = image.hasAlphaChannel() && !fully_opaque(pixels);
        break;
    }
    if (pixels.isNull())
        return failed(QStringLiteral("Nicht genug Arbeitsspeicher."));

    const int height = pixels.height();
    int count = threads > 0 ? threads : QThread::idealThreadCount();
    // Each part gets at least BATCH_ROWS rows where possible: 100 rows with 8 threads make 6
    // parts, 10 rows still make one.
    count = std::clamp(std::min(count, height / BATCH_ROWS), 1, MAX_PARTS);
    std::vector<Part> parts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Neighbours compute the same border, so no row is lost or doubled: 100 rows in 6 parts
        // start at 0, 16, 33, 50, 66 and 83. The 64-bit product cannot overflow.
        parts[size_t(i)].first_row = int(qint64(height) * i / count);
        parts[size_t(i)].end_row = int(qint64(height) * (i + 1) / count);
    }
    parts.back().last = true;

    auto work = [&](Part &part) {
        encode_part(pixels, alpha, part);
        if (part.ok)
            part.crc = chunk_crc("IDAT", reinterpret_cast<const uint8_t *>(part.data.constData()),
                                 size_t(part.data.size()));
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < parts.size(); ++i)
            helpers.emplace_back(work, std::ref(parts[i]));
    } catch (const std::system_error &) {
        // No thread to spare: the parts left run here.
    }
    // Helper k runs part k + 1. If only two of five helpers started, parts 3, 4 and 5 run here,
    // then part 0.
    for (size_t i = helpers.size() + 1; i < parts.size(); ++i)
        work(parts[i]);
    work(parts[0]);
    // Must come before any part is read below, and before the threads are destroyed.
    for (std::thread &t : helpers)
        t.join();
    for (const Part &part : parts)
        if (!part.ok)
            return failed(QStringLiteral("Kodierung fehlgeschlagen."));

    uLong adler = parts[0].adler;
    for (size_t i = 1; i < parts.size(); ++i)
        adler = adler32_combine(adler, parts[i].adler, z_off_t(parts[i].length));
    {
        // The zlib stream ends with the Adler sum of all filtered bytes, known only now. The
        // chunk's CRC is carried on over these four bytes instead of being computed anew.
        Part &last = parts.back();
        QByteArray trailer(4, '\0');
        put_u32(reinterpret_cast<uint8_t *>(trailer.data()), uint32_t(adler));
        last.data.append(trailer);
        last.crc = crc32(last.crc, reinterpret_cast<const Bytef *>(trailer.constData()), 4);
    }

    QByteArray ihdr(13, '\0');
    auto *h = reinterpret_cast<uint8_t *>(ihdr.data());
    put_u32(h, uint32_t(pixels.width()));
    put_u32(h + 4, uint32_t(height));
    h[8] = 8;                // bit depth
    h[9] = alpha ? 6 : 2;    // truecolour with or without alpha
    h[10] = h[11] = h[12] = 0;  // deflate, adaptive filtering, no interlace

    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return failed(QStringLiteral("%1 ist keine Datei.").arg(path));
    if (info.exists() && info.size() > 0) {
        // Replaces the old file only when the new one is complete.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return failed(file.errorString());
        if (!write_png_to(file, ihdr, parts)) {
            // Read before cancelWriting, which can replace the error text.
            const QString reason = file.errorString();
            file.cancelWriting();
            return failed(reason);
        }
        if (!file.commit())
            return failed(file.errorString());
        return {};
    }
    // A missing file is created exclusively; an empty one (made beforehand,
    // owner-only) is filled in place so its permissions stay as they are.
    const bool created = !info.exists();
    QFile file(path);
    // NewOnly makes the open fail if a file has appeared at the path since the check above.
    if (!file.open(created ? QIODevice::WriteOnly | QIODevice::NewOnly : QIODevice::WriteOnly))
        return failed(file.errorString());
    // flush brings out errors of buffered data while the half-written file can still be undone: a
    // created one is removed, an existing one emptied again.
    if (!write_png_to(file, ihdr, parts) || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        if (created)
            file.remove();
        else
            file.resize(0);
        return failed(reason);
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    return {};
}

}  // namespace snaplark::png_writer
