#include "fileactions.h"

#include "logger.h"

namespace snaplark::fileactions {

// Seam: the upload and edit commands arrive with the uploader and the editor
// window. Until then both report failure so that no caller counts on them.
bool upload_files(const QStringList &files)
{
    logger::get_logger(QStringLiteral("fileactions"))
        .error(QStringLiteral("upload: Befehl noch nicht verfügbar (%1 Dateien)").arg(files.size()));
    return false;
}

bool edit_file(const QString &file)
{
    logger::get_logger(QStringLiteral("fileactions"))
        .error(QStringLiteral("edit: Befehl noch nicht verfügbar (%1)").arg(file));
    return false;
}

}  // namespace snaplark::fileactions
