#pragma once

#include <QStringList>

namespace snaplark::fileactions {

// The file-manager commands; each runs in a process of its own and reports
// success so the entry point can turn it into the exit status.
bool upload_files(const QStringList &files);
bool edit_file(const QString &file);

}  // namespace snaplark::fileactions
