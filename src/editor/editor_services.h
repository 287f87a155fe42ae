#pragma once

#include <QImage>
#include <QString>

// What the editor window needs of the desktop services and text recognition.
namespace snaplark::editor::services {

bool copy_image(const QImage &image);
QString format_file_name(const QString &pattern);
bool ocr_available();

}  // namespace snaplark::editor::services
