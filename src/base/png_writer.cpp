/*
 * Encodes a QImage as PNG in memory and then writes it to disk. write_png brings the pixels to a
 * 32-bit format, lets choose_method test a few stripes, and has filter_rows fill one shared buffer
 * from several threads. That buffer is compressed as a single zlib stream on the calling thread,
 * and write_png_to frames the result as chunks. The output file is not opened until encoding has
 * succeeded, so a failed encoding leaves an existing file untouched. Errors travel as text, with
 * an empty string for success.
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

#include <libdeflate.h>
#include <zlib.h>

#include "large_buffer.h"

namespace snaplark::png_writer {

namespace {

constexpr int MAX_THREADS = 8;
// Caps the thread count by image height: 200 rows allow 200 / 64 = 3 threads, however many were
// asked for.
constexpr int MIN_ROWS_PER_THREAD = 64;
constexpr int SAMPLE_ROWS = 16;
constexpr int SAMPLE_STRIPES = 3;
// Below this compressed share of the sample the content counts as flat.
constexpr double FLAT_RATIO = 0.2;
constexpr int FLAT_LEVEL = 6;
constexpr int BUSY_LEVEL = 1;
// PNG limits a chunk's length to 2^31 - 1 bytes; 2^30 stays below that, and longer data is split
// over several IDAT chunks.
constexpr size_t MAX_CHUNK = size_t(1) << 30;

QString failed(const QString &reason)
{
    return QStringLiteral("Bild konnte nicht gespeichert werden: %1").arg(reason);
}

// PNG stores integers with the most significant byte first, whatever the machine's order: 1920
// (0x780) becomes 00 00 07 80.
void put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool fully_opaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        // The colour bits start at zero, so only alpha survives the AND. One pixel with alpha 0x80
        // brings the value down to 0x80000000 at most, below 0xff000000, and ends the scan after
        // that row.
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

constexpr uint8_t FILTER_SUB = 1;
constexpr uint8_t FILTER_UP = 2;

// Each row as filter byte plus the differences to its left (SUB) or upper
// (UP) neighbour.
void filter_rows(const QImage &image, bool alpha, uint8_t filter, int first, int end, uint8_t *out)
{
    const int width = image.width();
    const int bpp = alpha ? 4 : 3;
    const size_t row_bytes = size_t(width) * size_t(bpp);
    std::vector<uint8_t> prev(row_bytes, 0), cur(row_bytes);
    // UP needs the unfiltered row above the slice; for row 0 the zeros in prev stand in, as PNG
    // prescribes. Reading it from the image, not from another slice's output, lets slices be
    // filtered at the same time.
    if (filter == FILTER_UP && first > 0)
        to_samples(reinterpret_cast<const uint32_t *>(image.constScanLine(first - 1)), width, alpha, prev.data());
    for (int y = first; y < end; ++y) {
        uint8_t *o = out + size_t(y - first) * (row_bytes + 1);
        *o++ = filter;
        to_samples(reinterpret_cast<const uint32_t *>(image.constScanLine(y)), width, alpha, cur.data());
        const uint8_t *c = cur.data();
        if (filter == FILTER_SUB) {
            // The first pixel has no left neighbour, which counts as zero, so it is copied.
            // Differences wrap modulo 256: 5 after 10 is stored as 251, and a decoder's addition
            // wraps back to 5.
            std::memcpy(o, c, size_t(bpp));
            for (size_t i = size_t(bpp); i < row_bytes; ++i)
                o[i] = uint8_t(c[i] - c[i - size_t(bpp)]);
        } else {
            const uint8_t *p = prev.data();
            for (size_t i = 0; i < row_bytes; ++i)
                o[i] = uint8_t(c[i] - p[i]);
            // The current row becomes the upper neighbour of the next one; the older row's memory
            // is reused.
            cur.swap(prev);
        }
    }
}

struct Method {
    uint8_t filter = FILTER_UP;
    int level = 1;
};

// Screens are either mostly flat (windows, text: UP finds the runs, and a
// thorough search is cheap there) or busy like photos (SUB fits, and only
// the fastest search pays). A few stripes compressed quickly tell which.
Method choose_method(const QImage &image, bool alpha, libdeflate_compressor *fast)
{
    // An image lower than SAMPLE_ROWS is sampled whole, three times over, since first is then 0
    // for each stripe.
    const int rows = std::min(SAMPLE_ROWS, image.height());
    const size_t row_bytes = size_t(image.width()) * (alpha ? 4 : 3) + 1;
    std::vector<uint8_t> sample(row_bytes * size_t(rows) * SAMPLE_STRIPES);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(fast, sample.size()));
    size_t sizes[2] = {0, 0};
    const uint8_t filters[2] = {FILTER_SUB, FILTER_UP};
    for (int f = 0; f < 2; ++f) {
        for (int s = 0; s < SAMPLE_STRIPES; ++s) {
            // Places the stripes at a quarter, half and three quarters of the free height: with
            // 1080 rows, 1064 * 1 / 4 = 266, then 532 and 798. The 64-bit product keeps tall
            // images from overflowing.
            const int first = int(qint64(image.height() - rows) * (s + 1) / (SAMPLE_STRIPES + 1));
            filter_rows(image, alpha, filters[f], first, first + rows,
                        sample.data() + size_t(s) * row_bytes * size_t(rows));
        }
        sizes[f] = libdeflate_deflate_compress(fast, sample.data(), sample.size(), out.data(), out.size());
        // libdeflate returns 0 when the output does not fit; such a sample is counted as not
        // compressible at all.
        if (sizes[f] == 0)
            sizes[f] = sample.size();
    }
    Method method;
    // A tie goes to UP. If a sample of 100000 bytes shrinks to 30000 with SUB and 15000 with UP,
    // UP wins, and 15000 < 20000 selects level 6; at 25000 it would be level 1.
    method.filter = sizes[0] < sizes[1] ? FILTER_SUB : FILTER_UP;
    method.level = double(std::min(sizes[0], sizes[1])) < FLAT_RATIO * double(sample.size()) ? FLAT_LEVEL : BUSY_LEVEL;
    return method;
}

QByteArray chunk_head(uint32_t length, const char *type)
{
    QByteArray head(8, '\0');
    put_u32(reinterpret_cast<uint8_t *>(head.data()), length);
    std::memcpy(head.data() + 4, type, 4);
    return head;
}

// The checksum covers the type and the data but not the length field.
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

bool write_png_to(QFileDevice &file, const QByteArray &ihdr, const uint8_t *idat, size_t idat_size)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!write_all(file, signature) || !write_all(file, small_chunk("IHDR", ihdr)))
        return false;
    // Decoders join consecutive IDAT chunks into one stream, so the cuts may fall anywhere: 2.5 *
    // 2^30 bytes give two full chunks and one of half the size.
    for (size_t at = 0; at < idat_size; at += MAX_CHUNK) {
        const size_t n = std::min(MAX_CHUNK, idat_size - at);
        QByteArray crc(4, '\0');
        put_u32(reinterpret_cast<uint8_t *>(crc.data()), uint32_t(chunk_crc("IDAT", idat + at, n)));
        if (!write_all(file, chunk_head(uint32_t(n), "IDAT"))
            || file.write(reinterpret_cast<const char *>(idat + at), qint64(n)) != qint64(n) || !write_all(file, crc))
            return false;
    }
    return write_all(file, small_chunk("IEND", QByteArray()));
}

// Owns a libdeflate compressor and frees it on each way out of the scope, early returns and
// exceptions included. c is null when the allocation failed and has to be checked before use.
struct Compressor {
    libdeflate_compressor *c = nullptr;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() { libdeflate_free_compressor(c); }
};

}  // namespace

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
    const size_t row_bytes = size_t(pixels.width()) * (alpha ? 4 : 3) + 1;
    large_buffer::Buffer filtered, idat;
    size_t idat_size = 0;
    try {
        Compressor fast(BUSY_LEVEL);
        if (!fast.c)
            return failed(QStringLiteral("Nicht genug Arbeitsspeicher."));
        const Method method = choose_method(pixels, alpha, fast.c);

        filtered = large_buffer::Buffer(row_bytes * size_t(height));
        if (filtered.isNull())
            return failed(QStringLiteral("Nicht genug Arbeitsspeicher."));
        int count = threads > 0 ? threads : QThread::idealThreadCount();
        // With 1080 rows on 12 cores, min(12, 16) = 12 is clamped to 8 threads. With 50 rows the
        // division gives 0, which is raised to 1.
        count = std::clamp(std::min(count, height / MIN_ROWS_PER_THREAD), 1, MAX_THREADS);
        std::vector<std::thread> helpers;
        auto part = [&](int i) {
            // One part's end is the next one's first by the same formula, so the parts cover the
            // rows without gap or overlap and no two threads write the same bytes.
            const int first = int(qint64(height) * i / count);
            const int end = int(qint64(height) * (i + 1) / count);
            filter_rows(pixels, alpha, method.filter, first, end, filtered.data() + size_t(first) * row_bytes);
        };
        try {
            for (int i = 1; i < count; ++i)
                helpers.emplace_back(part, i);
        } catch (const std::system_error &) {
            // No thread to spare: the parts left run here.
        }
        // Entry k of helpers runs part k + 1. If the third start fails, helpers holds two entries
        // for parts 1 and 2, and this loop takes over from part 3.
        for (int i = int(helpers.size()) + 1; i < count; ++i)
            part(i);
        part(0);
        // The joins must come before compression, which reads the whole buffer.
        for (std::thread &t : helpers)
            t.join();

        Compressor chosen(method.level);
        if (!chosen.c)
            return failed(QStringLiteral("Nicht genug Arbeitsspeicher."));
        idat = large_buffer::Buffer(libdeflate_zlib_compress_bound(chosen.c, filtered.size()));
        if (idat.isNull())
            return failed(QStringLiteral("Nicht genug Arbeitsspeicher."));
        idat_size = libdeflate_zlib_compress(chosen.c, filtered.data(), filtered.size(), idat.data(), idat.size());
        if (idat_size == 0)
            return failed(QStringLiteral("Kodierung fehlgeschlagen."));
        filtered = large_buffer::Buffer();
    } catch (const std::bad_alloc &) {
        return failed(QStringLiteral("Nicht genug Arbeitsspeicher."));
    }

    QByteArray ihdr(13, '\0');
    auto *h = reinterpret_cast<uint8_t *>(ihdr.data());
    put_u32(h, uint32_t(pixels.width()));
    put_u32(h + 4, uint32_t(height));
    h[8] = 8;                   // bit depth
    h[9] = alpha ? 6 : 2;       // truecolour with or without alpha
    h[10] = h[11] = h[12] = 0;  // deflate, adaptive filtering, no interlace

    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return failed(QStringLiteral("%1 ist keine Datei.").arg(path));
    if (info.exists() && info.size() > 0) {
        // Replaces the old file only when the new one is complete.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return failed(file.errorString());
        if (!write_png_to(file, ihdr, idat.data(), idat_size)) {
            // Taken before the clean-up, so that cancelling cannot change the error text.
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
    // NewOnly makes the open fail if a file has appeared since the check. That file is not
    // overwritten, and as this returns before the clean-up below, it is not removed either.
    if (!file.open(created ? QIODevice::WriteOnly | QIODevice::NewOnly : QIODevice::WriteOnly))
        return failed(file.errorString());
    // QFile buffers writes, so a full disk may not show up until the flush.
    if (!write_png_to(file, ihdr, idat.data(), idat_size) || !file.flush()) {
        // Copied before close() and remove(), which reset the error. A file created here is
        // deleted; one that was there before is emptied again, back to its initial state.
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
