#pragma once

#include <QImage>
#include <QString>

#include "image_read.h"

namespace snaplark::editor {

// Writes `image` to `path` in the format its extension names (PNG when it
// has none). The bytes go to a temporary file in the same directory that then
// replaces the target in one step, so a failed write never leaves the old
// file cut short or with old bytes behind the new image. A read-only target is
// refused rather than replaced.
bool write_image_file(const QImage &image, const QString &path);

// The most pixels an image may have to be opened for editing; the editor
// holds several copies of it.
inline constexpr qint64 MAX_EDIT_PIXELS = image_read::MAX_PIXELS;

// An image read for editing, or why not: `error` is a German text for the
// user and empty on success.
struct ImageFileRead {
    QImage image;
    QString error;
};

// Looks at an image file without decoding it: a German text for the user
// when it is missing or unreadable, empty, in no readable image format or cut
// off; empty when it looks whole. Uploads take nothing less.
QString check_image_file(const QString &path);

// Reads an image file for editing, after check_image_file. Its size comes from the file's header
// first, so an image over MAX_EDIT_PIXELS is refused before anything is
// decoded; empty, damaged or cut-off files and files in no readable image
// format are refused with their own messages.
ImageFileRead read_image_file(const QString &path);

}  // namespace snaplark::editor
