#include "storage.h"

#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace snaplark::storage {

namespace {

QString env_or_empty(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

void migrate_legacy(QSettings &store)
{
    if (!store.allKeys().isEmpty())
        return;
    if (store.value(QStringLiteral("migration_checked")).toString().toLower() == QLatin1String("true"))
        return;
    QSettings legacy(QSettings::NativeFormat, QSettings::UserScope, LEGACY_ORG, LEGACY_APP);
    const auto keys = legacy.allKeys();
    for (const QString &key : keys)
        store.setValue(key, legacy.value(key));
    // Written even for an empty legacy store: the copy happens once per user.
    store.setValue(QStringLiteral("migration_checked"), true);
    store.sync();
}

#ifdef Q_OS_UNIX
// Another local user must neither read the account files nor rewrite them (a
// rewritten "server" would receive the next refresh token), whatever the umask.
void make_private_dir(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent != dir && !QFileInfo::exists(parent))
            make_private_dir(parent);
        ::mkdir(path.constData(), 0700);
    }
}

// Through the opened directory and files, never by name: a link planted in
// the directory (tokens.json pointing at another file of the user's) is left
// alone instead of narrowing whatever it points at.
void tighten_existing(const QString &dir)
{
    const int dir_fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    struct stat info {};
    if (::fstat(dir_fd, &info) == 0 && info.st_uid == ::geteuid())
        ::fchmod(dir_fd, 0700);
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : files) {
        const QByteArray entry = QFile::encodeName(name);
        if (::fstatat(dir_fd, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        const int fd = ::openat(dir_fd, entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid())
            ::fchmod(fd, 0600);
        ::close(fd);
    }
    ::close(dir_fd);
}
#endif

}  // namespace

std::unique_ptr<QSettings> settings()
{
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             SETTINGS_ORG, SETTINGS_APP);
    migrate_legacy(*store);
    return store;
}

QString data_dir()
{
    QString base;
#ifdef Q_OS_WIN
    base = env_or_empty("APPDATA");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Roaming"));
    const QString dir = QDir(base).filePath(QStringLiteral("Snaplark"));
#else
    base = env_or_empty("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    const QString dir = QDir(base).filePath(QStringLiteral("snaplark"));
#endif
#ifdef Q_OS_UNIX
    make_private_dir(dir);
    // Files left by an earlier version or under a loose umask, once per run
    // and directory.
    static std::mutex lock;
    static QString tightened;
    std::lock_guard<std::mutex> guard(lock);
    if (tightened != dir) {
        tighten_existing(dir);
        tightened = dir;
    }
#else
    QDir().mkpath(dir);
#endif
    return QDir::cleanPath(dir);
}

bool owner_only_dir(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), 0700);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
                     && ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return own;
#else
    return QDir().mkpath(path) && !QFileInfo(path).isSymLink();
#endif
}

QString log_path() { return QDir(data_dir()).filePath(QStringLiteral("snaplark.log")); }

}  // namespace snaplark::storage
