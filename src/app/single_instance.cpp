#include "single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace snaplark::app {

QString lock_file_path()
{
#ifdef Q_OS_UNIX
    // The temporary directory is shared by every user of the machine: one
    // lock there kept all other users out, even after its owner crashed (the
    // file is not theirs to remove). The runtime directory is the user's own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("snaplark-desktop.lock"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("snaplark-desktop-%1.lock").arg(::getuid()));
#else
    return QDir(QDir::tempPath()).filePath(QStringLiteral("snaplark-desktop.lock"));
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

}  // namespace snaplark::app
