// The AppImage road: swap the file and start it as a new session.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "logger.h"
#include "paths.h"
#include "process.h"
#include "update.h"
#include "update_platform.h"
#include "utils_env.h"

namespace snaplark::update {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("update"));
    return instance;
}

[[noreturn]] void fail(int code, const QString &what)
{
    throw std::system_error(code, std::generic_category(), what.toStdString());
}

// Sets the whole mode to rwxr-xr-x instead of adding bits, so earlier permissions are lost. A
// failure throws with the path in the message.
void make_executable(const QString &path)
{
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        fail(errno, path);
}

}  // namespace

QString running_executable()
{
    return paths::launch_command().program;
}

QString replace_file(const QString &from, const QString &to)
{
    // rename() swaps the file in one step only within one file system; across two it fails with
    // EXDEV, and the text for that is returned.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

void install(const QString &path)
{
    const QString env_appimage = qEnvironmentVariable("APPIMAGE");
    // Under an AppImage the running binary lies inside the mounted image, so the file to replace
    // is the one named in APPIMAGE.
    const QString current = env_appimage.isEmpty() ? running_executable() : env_appimage;
    log().info(QStringLiteral("Ersetze %1 durch %2 und starte neu").arg(current, QFileInfo(path).fileName()));
    make_executable(path);
    // Compared by resolved path, so a download that already is the current file, perhaps through a
    // symlink, is not moved onto itself.
    if (QFileInfo(path).canonicalFilePath() != QFileInfo(current).canonicalFilePath()) {
        const QString problem = replace_file(path, current);
        if (!problem.isEmpty())
            throw std::runtime_error(QStringLiteral("%1 → %2: %3").arg(path, current, problem).toStdString());
    }
    make_executable(current);
    QProcessEnvironment env = launch_environment(utils_env::clean_subprocess_env());
    // The new process is told our pid, since both exist side by side for a moment.
    env.insert(QStringLiteral("SNAPLARK_WAIT_PID"), QString::number(QCoreApplication::applicationPid()));
    const process::DetachedStart started = process::start_detached(current, {}, env);
    if (!started.started)
        throw std::runtime_error(QStringLiteral("%1: %2").arg(current, started.error).toStdString());
}

void hold_running_mutex() {}

bool process_exists(qint64 pid)
{
    // Signal 0 sends nothing and just tests the pid. EPERM still means that the process exists,
    // but belongs to another user.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        if (pid <= 0 || errno != EPERM)
            return false;
    }
    // An ended process that its parent has not reaped yet is no longer running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the program name in parentheses, and that name may itself hold a
    // ')', so the last one counts. In "42 (a) b) Z 1" the character two places after it is Z, an
    // ended process not yet reaped.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

}  // namespace snaplark::update
