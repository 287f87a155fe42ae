#include "single_instance.h"

#include <QDir>
#include <QLockFile>

namespace snaplark::app {

QString lock_file_path() { return QDir(QDir::tempPath()).filePath(QStringLiteral("snaplark-desktop.lock")); }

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
