#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

class QImageReader;

namespace snaplark::image_read {

// The most pixels a picture read from outside may have: the largest real
// screenshots (an 8K screen, three 4K screens side by side, a long page
// captured whole) stay well below it; one decoded copy at this size is 400 MB.
inline constexpr qint64 MAX_PIXELS = 100'000'000;

// Why an image was not read.
enum class Refusal {
    None,
    NoImage,   // no readable image format, or one that cannot tell its size
    TooBig,    // more pixels than allowed; `size` holds the announced size
    Damaged,   // cut off or broken inside
};

// Whether a file's framing shows it whole: `head` and `tail` are its first
// and last bytes (a few kB each, or the whole file), `size` its length.
// Cheap: nothing is decoded.
enum class Framing { Complete, CutOff, Unknown };
Framing framing(const QByteArray &head, const QByteArray &tail, qint64 size);
// What `framing` wants to see of each end.
inline constexpr int FRAMING_BYTES = 4096;

struct Result {
    QImage image;
    Refusal refusal = Refusal::None;
    QSize size;  // as announced by the file's header
};

// Decodes what `reader` is set up on, but only after its header has told a
// size of at most `max_pixels`: pictures from outside can announce any size,
// and a small file can unpack to gigabytes. A format that cannot tell its
// size up front is refused. `fit`, when valid, is the box the picture is
// wanted in; decoders that can scale (JPEG) then skip the detail beyond it.
Result read(QImageReader &reader, qint64 max_pixels, const QSize &fit = {});
// `read` on the file at `path`, turned as its orientation tag says.
Result read_file(const QString &path, qint64 max_pixels = MAX_PIXELS);

}  // namespace snaplark::image_read
