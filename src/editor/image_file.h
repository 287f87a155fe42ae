#pragma once

#include <QImage>
#include <QString>

namespace snaplark::editor {

// Writes `image` to `path` in the format its extension names (PNG when it
// has none). The bytes go to a temporary file in the same directory that then
// replaces the target in one step, so a failed write never leaves the old
// file cut short or with old bytes behind the new image. A read-only target is
// refused rather than replaced.
bool write_image_file(const QImage &image, const QString &path);

}  // namespace snaplark::editor
