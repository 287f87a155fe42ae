#pragma once

#include <QStringList>

namespace snaplark::fileactions {

// The file-manager commands; each runs in a process of its own beside the
// tray application, reports by a desktop notification and returns success
// for the exit status.

// Uploads the files one after the other and puts their links on the
// clipboard; true when every file went up.
// `upload_names`, where given, are the names the service files them under
// (by position; the file's own name otherwise).
bool upload_files(const QStringList &file_paths, const QStringList &upload_names = {});
// Opens the image in the editor and carries out what the user chose there;
// false when the file could not be opened, or recognition or upload failed.
bool edit_file(const QString &file_path);

}  // namespace snaplark::fileactions
