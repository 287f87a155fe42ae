/*
 * Moves captures into the "kept" folder under a name made from the time they were taken, and
 * lists, finds and deletes them there. The folder is the record itself: each listing reads it
 * anew, and times and preview paths are derived from the file names. keep, list and discard take
 * one process-wide mutex that is not recursive, so code already holding it calls list_locked
 * instead of list.
 */
#include "kept_captures.h"

#include <cstdio>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>

#include "logger.h"
#include "storage.h"

namespace snaplark::kept_captures {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

// taken_of cuts file names by the length of this pattern, so pattern and output must be equally
// long: 8 + 1 + 6 + 1 + 3 = 19 characters in both.
const QString STAMP = QStringLiteral("yyyyMMdd-HHmmss-zzz");
const QString PREVIEW_SUFFIX = QStringLiteral(".vorschau.png");
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QSize PREVIEW_SIZE(96, 64);

// Uploads end on several threads at once; the folder is listed and trimmed
// by one of them at a time.
std::mutex &folder_lock()
{
    static std::mutex lock;
    return lock;
}

QString folder_path() { return QDir(storage::data_dir()).filePath(QStringLiteral("kept")); }

// Cuts the suffix and its dot, then adds the preview ending: "a.png" loses 4 characters and
// becomes "a.vorschau.png". Expects a path that has a suffix.
QString preview_of(const QString &path)
{
    return path.left(path.size() - QFileInfo(path).suffix().size() - 1) + PREVIEW_SUFFIX;
}

bool is_capture(const QFileInfo &info)
{
    // A link planted there would offer someone else's choice of file for upload.
    return info.isFile() && !info.isSymLink() && info.suffix() == QLatin1String("png")
           && !info.fileName().endsWith(PREVIEW_SUFFIX);
}

// Cutting to the stamp's length drops a "-2" that keep added for a duplicate. A name without a
// valid stamp falls back to the file's modification time.
QDateTime taken_of(const QFileInfo &info)
{
    const QDateTime stamp = QDateTime::fromString(info.completeBaseName().left(STAMP.size()), STAMP);
    return stamp.isValid() ? stamp : info.lastModified();
}

// The caller holds folder_lock.
QList<Kept> list_locked()
{
    QList<Kept> found;
    // Listed without making the folder: most starts have nothing kept.
    const QDir folder(folder_path());
    // Hidden files are not asked for, so a preview still being written under its ".vorschau-" name
    // stays out.
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files, QDir::Name | QDir::Reversed)) {
        if (!is_capture(info))
            continue;
        found.append({info.absoluteFilePath(), taken_of(info), preview_of(info.absoluteFilePath())});
    }
    // A stable sort keeps captures of the same millisecond in the order of the listing above.
    std::stable_sort(found.begin(), found.end(), [](const Kept &a, const Kept &b) { return a.taken > b.taken; });
    return found;
}

void remove_files(const QString &path)
{
    QFile::remove(path);
    QFile::remove(preview_of(path));
}

void write_preview(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    // 1920x1080 becomes 96x54. A strip of 5000x10 would come out as 96x0, so each side is raised
    // to at least 1.
    if (size.isValid())
        reader.setScaledSize(size.scaled(PREVIEW_SIZE, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage preview = reader.read();
    if (preview.isNull())
        return;
    // Written beside and renamed into place: whatever lies under the name,
    // a link too, is replaced, never written through (as QSaveFile would).
    QTemporaryFile file(QFileInfo(path).absolutePath() + QStringLiteral("/.vorschau-XXXXXX"));
    // The mode is set before any picture data goes in, and the flush puts all of it in the file
    // before the rename shows it under its final name.
    if (!file.open() || !file.setPermissions(OWNER_ONLY) || !preview.save(&file, "PNG") || !file.flush())
        return;
    file.close();
    // When the rename fails, auto-remove is still on and the destructor deletes the temporary
    // file.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(preview_of(path)).constData())
        == 0)
        file.setAutoRemove(false);
}

}  // namespace

QString dir()
{
    const QString folder = folder_path();
    return storage::owner_only_dir(folder) ? folder : QString();
}

QString keep(const QString &file, const QDateTime &taken)
{
    std::lock_guard<std::mutex> guard(folder_lock());
    const QString own = dir();
    if (own.isEmpty()) {
        log().error(QStringLiteral("Aufnahme nicht aufbewahrt: %1 ist kein eigener Ordner").arg(folder_path()));
        return {};
    }
    const QDir folder(own);
    QString target = folder.filePath(taken.toString(STAMP) + QStringLiteral(".png"));
    // A link there counts as taken, even one that points nowhere.
    const auto taken_name = [](const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    // The first capture of a millisecond has no number, the next ones get "-2", "-3" and so on.
    for (int n = 2; taken_name(target); ++n)
        target = folder.filePath(taken.toString(STAMP) + QStringLiteral("-%1.png").arg(n));
    // A rename where it can; across file systems Qt copies and removes.
    if (!QFile::rename(file, target)) {
        log().error(QStringLiteral("Aufnahme nicht aufbewahrt: %1 nach %2").arg(file, target));
        return {};
    }
    QFile::setPermissions(target, OWNER_ONLY);
    write_preview(target);
    log().info(QStringLiteral("Nicht hochgeladene Aufnahme aufbewahrt: %1").arg(target));
    const QList<Kept> all = list_locked();
    // The list is newest first, so with 11 captures index 10, the oldest, goes.
    for (int i = LIMIT; i < all.size(); ++i) {
        log().warning(QStringLiteral("Älteste nicht hochgeladene Aufnahme entfernt: %1").arg(all[i].path));
        remove_files(all[i].path);
    }
    // A capture taken earlier than ten others already kept is itself dropped by the trim, and then
    // there is no path to return.
    return QFileInfo::exists(target) ? target : QString();
}

QList<Kept> list()
{
    std::lock_guard<std::mutex> guard(folder_lock());
    return list_locked();
}

std::optional<Kept> find(const QString &path)
{
    for (const Kept &kept : list())
        if (kept.path == path)
            return kept;
    return std::nullopt;
}

// Compares the parent folder alone. Whether the file exists, or is a capture at all, is not looked
// at.
bool is_kept(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).absolutePath() == QDir(folder_path()).absolutePath();
}

void discard(const QString &path)
{
    // Confines the deletion to files directly in the kept folder, whatever path the caller passes.
    if (!is_kept(path))
        return;
    std::lock_guard<std::mutex> guard(folder_lock());
    remove_files(path);
    log().info(QStringLiteral("Nicht hochgeladene Aufnahme entfernt: %1").arg(path));
}

}  // namespace snaplark::kept_captures
