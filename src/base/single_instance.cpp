#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include "logger.h"
#include "storage.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace snaplark::app {

namespace {

const QString LOCK_NAME = QStringLiteral("snaplark-desktop.lock");

}  // namespace

QString lock_file_path()
{
#ifdef Q_OS_UNIX
    // The temporary directory is shared by every user of the machine: one
    // lock there kept all other users out, even after its owner crashed (the
    // file is not theirs to remove). The runtime directory is the user's own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(LOCK_NAME);
    // Without one, a folder of the user's own in the shared temporary
    // directory: anything another user put there first (a lock file, a
    // folder of that name) could hold the lock for ever.
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("snaplark-%1").arg(::getuid()));
    if (storage::owner_only_dir(own))
        return QDir(own).filePath(LOCK_NAME);
    logger::get_logger(QStringLiteral("start"))
        .warning(QStringLiteral("%1 gehört nicht diesem Benutzer, die Sperre liegt im Datenordner").arg(own));
    return QDir(storage::data_dir()).filePath(LOCK_NAME);
#else
    return QDir(QDir::tempPath()).filePath(LOCK_NAME);
#endif
}

std::unique_ptr<QLockFile> take_single_instance_lock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    // Never stale by age, only when its owner is gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(100))
        return lock;
    if (lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile() && lock->tryLock(100))
        return lock;
    return nullptr;
}

std::optional<qint64> running_instance(const QString &path)
{
    if (take_single_instance_lock(path))
        return std::nullopt;
    qint64 pid = 0;
    QString host;
    QString application;
    QLockFile(path).getLockInfo(&pid, &host, &application);
    return pid;
}

}  // namespace snaplark::app
