#include "image_file.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include "logger.h"
#include "png_writer.h"

namespace snaplark::editor {

namespace {

QMutex _handler_lock;
QtMessageHandler _earlier_handler = nullptr;
thread_local bool *_cut_short = nullptr;

// The JPEG reader turns a file that ends too early into an image whose rest
// is grey and says so only in a warning; that warning is what tells it apart.
void _watch_for_cut_off(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (_cut_short && message.contains(QLatin1String("premature end"), Qt::CaseInsensitive))
        *_cut_short = true;
    _earlier_handler(type, context, message);
}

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
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

ImageFileRead read_image_file(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (info.isFile() && info.size() == 0)
        return {QImage(), QStringLiteral("Die Datei ist leer: %1").arg(name)};
    QImageReader reader(path);
    if (!reader.canRead()) {
        if (reader.error() == QImageReader::FileNotFoundError || reader.error() == QImageReader::DeviceError)
            return {QImage(), QStringLiteral("Datei nicht lesbar: %1").arg(name)};
        return {QImage(), QStringLiteral("Kein Bild in einem lesbaren Format: %1").arg(name)};
    }
    const auto too_big = [&](const QSize &size) {
        return QStringLiteral("Bild zu groß zum Bearbeiten (%1 × %2 Pixel, höchstens %3 Millionen): %4")
            .arg(size.width())
            .arg(size.height())
            .arg(MAX_EDIT_PIXELS / 1'000'000)
            .arg(name);
    };
    // Read from the header alone. A format that cannot tell its size up front
    // is decoded and measured afterwards.
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > MAX_EDIT_PIXELS)
        return {QImage(), too_big(announced)};
    QImage image;
    bool cut_short = false;
    const QMutexLocker one_reader(&_handler_lock);
    _cut_short = &cut_short;
    _earlier_handler = qInstallMessageHandler(_watch_for_cut_off);
    const bool read = reader.read(&image);
    qInstallMessageHandler(_earlier_handler);
    _cut_short = nullptr;
    if (!read || image.isNull() || cut_short)
        return {QImage(), QStringLiteral("Bild beschädigt oder unvollständig: %1").arg(name)};
    if (qint64(image.width()) * image.height() > MAX_EDIT_PIXELS)
        return {QImage(), too_big(image.size())};
    return {image, QString()};
}

}  // namespace snaplark::editor
