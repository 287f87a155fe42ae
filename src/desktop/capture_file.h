#pragma once

#include <functional>
#include <memory>

#include <QImage>
#include <QObject>
#include <QString>

// Temporary capture files: created exclusively and owner-only in the system's
// temporary directory, written as PNG, deleted by whoever holds them last.
namespace snaplark::capture_file {

// A new empty file "snaplark-XXXXXX.png", mode 0600, closed again; an empty
// result when it cannot be created.
QString create_capture_file();

// Every capture and temporary PNG is written here and nowhere else. Writes
// into the existing file in place, so its owner-only mode stays. Any thread.
// Returns an error text, or empty on success.
QString write_capture_png(const QImage &image, const QString &path);

// Deletes the file; a missing file is fine.
void remove_capture_file(const QString &path);

// A capture written off the user-interface thread. `done` runs on the thread
// of `context` with the error text (empty on success), unless `context` is
// gone by then. The image is shared, not copied.
using Writer = std::function<QString(const QImage &, const QString &)>;
void write_in_background(const QImage &image, const QString &path, QObject *context,
                         std::function<void(const QString &error)> done, Writer writer = write_capture_png);

}  // namespace snaplark::capture_file
