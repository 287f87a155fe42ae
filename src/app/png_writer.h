#pragma once

#include <QString>

class QImage;

namespace snaplark::png_writer {

// Compression level and row filter of the writer: fast enough for a 4K
// screen in a fraction of the usual writers' time, at about their size.
inline constexpr int LEVEL = 2;

// Writes image as a PNG file: opaque images as RGB, others as RGBA with
// straight alpha. The deflate work is split over up to threads parts
// (0: one per core) that make up one zlib stream. An existing empty file
// (a temporary file created beforehand) is written in place and keeps its
// permissions; an existing file with content is replaced only once the new
// one is complete; a missing file is created exclusively. Gives an empty
// text on success, else the German reason; a failed write leaves no partial
// file of its own behind. Safe to call from any thread.
QString write_png(const QImage &image, const QString &path, int threads = 0);

}  // namespace snaplark::png_writer
