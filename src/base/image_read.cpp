/*
 * Decodes pictures under a pixel limit and judges from a file's two ends whether it is whole.
 * Reading checks the announced size before decoding and the real one after it, and reports a
 * refusal in the result. For JPEG it swaps the process-wide Qt message handler during the decode
 * to catch the decoder's warning; a mutex and a thread-local pointer keep parallel reads apart.
 */
#include "image_read.h"

#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>

namespace snaplark::image_read {

namespace {

QMutex _handler_lock;
QtMessageHandler _earlier_handler = nullptr;
// Set only while this thread decodes a JPEG, so a warning from another thread marks nothing.
thread_local bool *_cut_short = nullptr;

// The JPEG reader turns a file that ends too early into an image whose rest
// is grey and says so only in a warning; that warning is what tells it apart.
void _watch_for_cut_off(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (_cut_short && message.contains(QLatin1String("premature end"), Qt::CaseInsensitive))
        *_cut_short = true;
    _earlier_handler(type, context, message);
}

// Multiplied in 64 bits: 65536 x 65536 would overflow an int. Exactly `max_pixels` is still
// allowed.
bool too_many(const QSize &size, qint64 max_pixels) { return qint64(size.width()) * size.height() > max_pixels; }

quint32 little_endian32(const QByteArray &bytes, int at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    // Bytes 10 27 00 00 give 0x2710, 10000. The caller must make sure that four bytes follow `at`.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

}  // namespace

Framing framing(const QByteArray &head, const QByteArray &tail, qint64 size)
{
    static const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    // The length is spelled out because the leading zeros would end a plain C string.
    static const QByteArray PNG_END("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    const auto whole = [](bool complete) { return complete ? Framing::Complete : Framing::CutOff; };
    if (head.startsWith(PNG_SIGNATURE))
        return whole(tail.endsWith(PNG_END));
    if (head.startsWith("\xff\xd8\xff")) {
        // Some encoders pad after the end marker.
        int end = tail.size();
        // A tail FF D9 00 00 shrinks `end` from 4 to 2 and passes; nothing but zeros leaves 0 and
        // counts as cut off.
        while (end > 0 && tail.at(end - 1) == '\0')
            --end;
        return whole(end >= 2 && tail.at(end - 2) == '\xff' && tail.at(end - 1) == '\xd9');
    }
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return whole(tail.endsWith(QByteArray(1, '\x3b')));
    // The RIFF length leaves out its first eight bytes: a field of 992 needs a file of at least
    // 1000.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return whole(qint64(little_endian32(head, 4)) + 8 <= size);
    if (head.startsWith("BM") && head.size() >= 6)
        return whole(qint64(little_endian32(head, 2)) <= size);
    return Framing::Unknown;
}

Result read(QImageReader &reader, qint64 max_pixels, const QSize &fit)
{
    Result result;
    if (!reader.canRead()) {
        result.refusal = Refusal::NoImage;
        return result;
    }
    result.size = reader.size();
    if (!result.size.isValid() || result.size.isEmpty()) {
        result.refusal = Refusal::NoImage;
        return result;
    }
    if (too_many(result.size, max_pixels)) {
        result.refusal = Refusal::TooBig;
        return result;
    }
    // Only ever shrinks: 8000 x 4000 in a box of 1000 x 1000 becomes 1000 x 500, while
    // `result.size` keeps the announced size.
    if (fit.isValid() && (result.size.width() > fit.width() || result.size.height() > fit.height())) {
        reader.setScaledSize(result.size.scaled(fit, Qt::KeepAspectRatio));
        reader.setQuality(100);  // smooth scaling where the decoder scales itself
    }
    QImage image;
    bool cut_short = false;
    bool decoded = false;
    if (reader.format() != "jpeg") {
        decoded = reader.read(&image);
    } else {
        // One handler for the process: JPEG readers on other threads wait here.
        const QMutexLocker one_reader(&_handler_lock);
        _cut_short = &cut_short;
        // Done under the lock: a second reader installing now would get this same handler back as
        // the earlier one, and it would call itself without end.
        _earlier_handler = qInstallMessageHandler(_watch_for_cut_off);
        decoded = reader.read(&image);
        qInstallMessageHandler(_earlier_handler);
        _cut_short = nullptr;
    }
    if (!decoded || image.isNull() || cut_short) {
        result.refusal = Refusal::Damaged;
        return result;
    }
    // A header that understated the size is no licence for more.
    if (!reader.scaledSize().isValid() && too_many(image.size(), max_pixels)) {
        result.refusal = Refusal::TooBig;
        // The announced size was within the limit, so the decoded one is reported instead.
        result.size = image.size();
        return result;
    }
    result.image = image;
    return result;
}

Result read_file(const QString &path, qint64 max_pixels)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return read(reader, max_pixels);
}

}  // namespace snaplark::image_read
