/*
 * Reads the given images in turn, scans each for secrets and writes its findings as tab-separated
 * lines; failures go to the log and are remembered only for the exit code.
 */
#include "scan_command.h"

#include <QFileInfo>
#include <QTextStream>

#include "editor/image_file.h"
#include "logger.h"
#include "ocr.h"
#include "secret_scan.h"

namespace snaplark::app {

int scan_files(const QStringList &files, QTextStream &out)
{
    const logger::Logger log = logger::get_logger(QStringLiteral("scan"));
    if (files.isEmpty()) {
        log.error(QStringLiteral("scan: keine Datei angegeben"));
        return 2;
    }
    bool found = false;
    bool failed = false;
    for (const QString &file : files) {
        const editor::ImageFileRead read = editor::read_image_file(file);
        if (read.image.isNull()) {
            log.error(read.error);
            failed = true;
            continue;
        }
        try {
            for (const secrets::Finding &f : secrets::scan(read.image)) {
                out << file << '\t' << f.kind << '\t' << f.rect.x() << ',' << f.rect.y() << ',' << f.rect.width()
                    << ',' << f.rect.height() << '\n';
                found = true;
            }
            // A throwing scan skips this; its file has written no line yet, because the scan ends
            // before the inner loop begins.
            out.flush();
        } catch (const ocr::OcrError &e) {
            log.error(QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), e.message()));
            failed = true;
        }
    }
    // A failure outranks findings: one unreadable file beside one with a hit gives 2.
    return failed ? 2 : found ? 0 : 1;
}

}  // namespace snaplark::app
