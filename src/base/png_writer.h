#pragma once

#include <QString>

class QImage;

namespace snaplark::png_writer {

// Writes image as a PNG file: opaque images as RGB, others as RGBA with
// straight alpha. Filter and compression effort follow the content (flat
// screens get a thorough search, busy ones the fastest), so a 4K screen is
// written in a fraction of the usual writers' time at about their size;
// the rows are filtered on up to threads threads (0: one per core). An existing empty file
// (a temporary file created beforehand) is written in place and keeps its
// permissions; an existing file with content is replaced only once the new
// one is complete; a missing file is created exclusively. Gives an empty
// text on success, else the German reason; a failed write leaves no partial
// file of its own behind. Safe to call from any thread.
QString write_png(const QImage &image, const QString &path, int threads = 0);

}  // namespace snaplark::png_writer
