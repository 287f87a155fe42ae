#include "editor_services.h"

#include "utils.h"

namespace snaplark::editor::services {

bool copy_image(const QImage &image) { return utils::ClipboardManager::set_image(image); }

QString format_file_name(const QString &pattern)
{
    return utils::format_screenshot_filename(pattern, QStringLiteral("Screenshot"));
}

// Wired to text recognition once that module is on main.
bool ocr_available() { return false; }

}  // namespace snaplark::editor::services
