#include "editor_services.h"

#include <QClipboard>
#include <QGuiApplication>

// Placeholder until the desktop services land.
namespace snaplark::editor::services {

bool copy_image(const QImage &image)
{
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

QString format_file_name(const QString &pattern) { return pattern; }

bool ocr_available() { return false; }

}  // namespace snaplark::editor::services
