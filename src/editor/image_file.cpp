#include "image_file.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace snaplark::editor {

namespace {

// The replace-by-rename below would also replace a file marked read-only (and
// root passes every access check), so the file's own write bits decide too.
bool may_replace(const QFileInfo &info)
{
    constexpr auto any_write = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return info.isFile() && info.isWritable() && (info.permissions() & any_write);
}

}  // namespace

bool write_image_file(const QImage &image, const QString &path)
{
    const QFileInfo info(path);
    if (image.isNull() || (info.exists() && !may_replace(info)))
        return false;
    QByteArray format = info.suffix().toLower().toLatin1();
    if (format.isEmpty())
        format = "png";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace snaplark::editor
