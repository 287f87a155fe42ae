#pragma once

#include <memory>
#include <optional>

#include <QString>

class QLockFile;

namespace snaplark::app {

QString lock_file_path();

// Takes the per-user single-instance lock; null when another live process
// holds it. A lock left by a dead process is recovered. Keep the object for
// the process's lifetime: the exit releases the lock.
std::unique_ptr<QLockFile> take_single_instance_lock(const QString &path = lock_file_path());

// The process id of the live program holding the lock; nullopt when none
// does, 0 when its holder cannot be told.
std::optional<qint64> running_instance(const QString &path = lock_file_path());

}  // namespace snaplark::app
