/*
 * Writes images to disk and reads image files back, with a message for the user when something is
 * wrong. Writing picks the encoder by file extension: PNG goes to png_writer, other formats go
 * through a QImageWriter into a QSaveFile. Reading runs in two stages, first a cheap look at the
 * header and both ends of the file, then the actual decode under the pixel limit. Both stages
 * report failure as a non-empty string, so an empty one means success.
 */
#include "image_file.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include "logger.h"
#include "png_writer.h"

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
    // A path that does not exist yet is fine; only an existing one must pass may_replace.
    if (image.isNull() || (info.exists() && !may_replace(info)))
        return false;
    // suffix() is the part after the last dot, so Shot.PNG gives png and takes the PNG path below.
    QByteArray format = info.suffix().toLower().toLatin1();
    if (format.isEmpty())
        format = "png";
    if (format == "png") {
        // Several times faster than Qt's PNG writer on a large screen, at about its size.
        const QString reason = png_writer::write_png(image, path);
        if (!reason.isEmpty())
            logger::get_logger(QStringLiteral("editor")).warning(reason);
        return reason.isEmpty();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        // Marks the temporary file for discarding, so the target keeps its old content.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString check_image_file(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("Datei nicht lesbar: %1").arg(name);
    const qint64 size = file.size();
    if (size == 0)
        return QStringLiteral("Die Datei ist leer: %1").arg(name);
    const QByteArray head = file.read(image_read::FRAMING_BYTES);
    // A file no longer than FRAMING_BYTES is its own tail; only a longer one is read again from
    // its last FRAMING_BYTES.
    QByteArray tail = head;
    if (size > head.size() && file.seek(size - std::min<qint64>(size, image_read::FRAMING_BYTES)))
        tail = file.read(image_read::FRAMING_BYTES);
    // The reader starts at the device's current position, which the reads above have moved.
    file.seek(0);
    QImageReader reader(&file);
    if (!reader.canRead() || !reader.size().isValid() || reader.size().isEmpty())
        return QStringLiteral("Kein Bild in einem lesbaren Format: %1").arg(name);
    if (image_read::framing(head, tail, size) == image_read::Framing::CutOff)
        return QStringLiteral("Bild beschädigt oder unvollständig: %1").arg(name);
    return {};
}

ImageFileRead read_image_file(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (const QString problem = check_image_file(path); !problem.isEmpty())
        return {QImage(), problem};
    const image_read::Result read = image_read::read_file(path, MAX_EDIT_PIXELS);
    switch (read.refusal) {
    case image_read::Refusal::None: return {read.image, QString()};
    case image_read::Refusal::NoImage:
        return {QImage(), QStringLiteral("Kein Bild in einem lesbaren Format: %1").arg(name)};
    case image_read::Refusal::TooBig:
        return {QImage(), QStringLiteral("Bild zu groß zum Bearbeiten (%1 × %2 Pixel, höchstens %3 Millionen): %4")
                              .arg(read.size.width())
                              .arg(read.size.height())
                              .arg(MAX_EDIT_PIXELS / 1'000'000)
                              .arg(name)};
    // Leaves the switch for the shared message below it.
    case image_read::Refusal::Damaged: break;
    }
    return {QImage(), QStringLiteral("Bild beschädigt oder unvollständig: %1").arg(name)};
}

}  // namespace snaplark::editor
