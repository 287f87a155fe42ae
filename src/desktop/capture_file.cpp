/*
 * Creates temporary capture files, fills them with PNG data and deletes them. The path from
 * create_capture_file is what the writers fill and remove_capture_file later takes. Failures come
 * back as an empty path or an error text, and a background write also turns a thrown
 * std::exception into such a text.
 */
#include "capture_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include "constants.h"
#include "errors.h"
#include "png_writer.h"

namespace snaplark::capture_file {

QString create_capture_file()
{
    // QTemporaryFile creates with O_EXCL and owner-only permissions.
    QTemporaryFile file(QDir(QDir::tempPath())
                            .filePath(QStringLiteral("snaplark-XXXXXX") + constants::SCREENSHOT_EXTENSION));
    // Otherwise the destructor would delete the file as this function returns.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString path = file.fileName();
    file.close();
    return path;
}

QString write_capture_png(const QImage &image, const QString &path)
{
    if (image.isNull())
        return QStringLiteral("kein Bild");
    return png_writer::write_png(image, path);
}

void remove_capture_file(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void write_in_background(const QImage &image, const QString &path, QObject *context,
                         std::function<void(const QString &error)> done, Writer writer)
{
    // The worker sets this string before its thread finishes and the callback reads it after the
    // finished signal, so it needs no lock.
    auto error = std::make_shared<QString>();
    QThread *thread = QThread::create([image, path, error, writer] {
        try {
            *error = writer(image, path);
        } catch (const std::exception &e) {
            *error = error_text(e);
        }
    });
    QObject::connect(thread, &QThread::finished, context, [error, done] { done(*error); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace snaplark::capture_file
