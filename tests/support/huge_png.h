#pragma once

#include <QString>

namespace snaplark::testing {

// Writes a valid black RGB PNG of `width` × `height` to `path`, row by row:
// decoding it would take width × height × 4 bytes, the file stays small
// (about 1.2 MB for 20000 × 20000). The path, or empty when not written.
QString write_huge_png(const QString &path, int width, int height);

}  // namespace snaplark::testing
