/*
 * Forwards the editor's clipboard, file-name and text-recognition requests to the application's
 * own helpers, with "Screenshot" passed along for the name.
 */
#include "editor_services.h"

#include "ocr.h"
#include "utils.h"

namespace snaplark::editor::services {

bool copy_image(const QImage &image) { return utils::ClipboardManager::set_image(image); }

QString format_file_name(const QString &pattern)
{
    return utils::format_screenshot_filename(pattern, QStringLiteral("Screenshot"));
}

bool ocr_available() { return ocr::available(); }

}  // namespace snaplark::editor::services
