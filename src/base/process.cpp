/*
 * Looks up programs and starts them without a shell, either waiting for the result or letting them
 * go. run drives a QProcess by blocking waits against one deadline, and on time-out or
 * cancellation ends the child through kill_all. start_detached has two forms: outside Windows it
 * forks twice and learns of a failed start over a pipe, on Windows it leaves the launch to
 * QProcess. Both entry points resolve the name with find_program on the PATH of the environment
 * the child will get, not that of this process.
 */
#include "process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "utils_env.h"

namespace snaplark::process {

namespace {

QProcessEnvironment environment_or_clean(const std::optional<QProcessEnvironment> &environment)
{
    return environment ? *environment : utils_env::clean_subprocess_env();
}

QString system_error_text(int code) { return QString::fromStdString(std::generic_category().message(code)); }

#ifndef Q_OS_WIN
// Each child leads its own process group, so a time-out also ends whatever
// the child started (a script's sleep, a daemonised helper).
class GroupProcess : public QProcess
{
protected:
    // Runs in the child before the program is executed. The group id then equals the child's
    // process id, which kill_all relies on when it signals the negated id.
    void setupChildProcess() override { ::setpgid(0, 0); }
};
#else
using GroupProcess = QProcess;
#endif

void kill_all(QProcess &process)
{
#ifndef Q_OS_WIN
    const qint64 pid = process.processId();
    // processId() is 0 when nothing runs, and kill(0, ...) would hit this process's own group, so
    // the check has to stay.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    // Reaches the child even if it has not yet moved to its own group; the wait then reaps it,
    // taking five seconds at most.
    process.kill();
    process.waitForFinished(5000);
}

}  // namespace

QString find_program(const QString &program, const std::optional<QProcessEnvironment> &environment)
{
    if (program.isEmpty())
        return {};
    // A relative path such as tools/x is resolved against this process's current directory, not
    // against Options::working_directory.
    if (program.contains(QLatin1Char('/')) || QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    const QString path = environment_or_clean(environment).value(QStringLiteral("PATH"));
    const QStringList dirs = path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // With an empty list findExecutable would search this process's own PATH instead.
    if (dirs.isEmpty())
        return {};
    return QStandardPaths::findExecutable(program, dirs);
}

Result run(const QString &program, const QStringList &arguments, int timeout_ms, const Options &options)
{
    Result result;
    const QProcessEnvironment environment = environment_or_clean(options.environment);
    const QString path = find_program(program, environment);
    if (path.isEmpty()) {
        result.error = system_error_text(ENOENT);
        return result;
    }

    GroupProcess process;
    process.setProcessEnvironment(environment);
    if (!options.working_directory.isEmpty())
        process.setWorkingDirectory(options.working_directory);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#endif
    const QDeadlineTimer deadline(timeout_ms);
    process.start(path, arguments);
    if (!process.waitForStarted(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
        // A child that is still starting ran out of time; one that is not running failed to start,
        // and status keeps its default FailedToStart.
        if (process.state() != QProcess::NotRunning) {
            kill_all(process);
            result.status = Status::TimedOut;
            result.error = QStringLiteral("Zeitlimit von %1 ms überschritten").arg(timeout_ms);
        } else {
            result.error = process.errorString();
        }
        return result;
    }
    if (!options.input.isEmpty())
        process.write(options.input);
    // Takes effect after the buffered input has gone out, which happens during the waits below; a
    // child reading to the end of its input would otherwise never finish.
    process.closeWriteChannel();

    // In slices when the caller may cancel, so a superseded run ends soon.
    const int slice_ms = options.cancel ? 100 : -1;
    bool finished = false;
    for (;;) {
        const qint64 remaining = std::max<qint64>(deadline.remainingTime(), 1);
        // With a cancel flag and 250 ms left the waits are 100, 100 and about 50 ms; without one a
        // single wait takes the whole remaining time.
        const int wait_ms = static_cast<int>(slice_ms > 0 ? std::min<qint64>(remaining, slice_ms) : remaining);
        finished = process.waitForFinished(wait_ms) || process.state() == QProcess::NotRunning;
        // Checked before the flag, so a child that ended in the same slice is reported as
        // finished, not as cancelled.
        if (finished || deadline.hasExpired())
            break;
        if (options.cancel && options.cancel->load()) {
            kill_all(process);
            result.status = Status::Cancelled;
            result.error = QStringLiteral("Abgebrochen");
            return result;
        }
    }
    if (!finished) {
        kill_all(process);
        result.status = Status::TimedOut;
        result.error = QStringLiteral("Zeitlimit von %1 ms überschritten").arg(timeout_ms);
        // What the child wrote before being killed is still handed over; a cancelled run returns
        // none of it.
        result.output = process.readAllStandardOutput();
        result.errors = process.readAllStandardError();
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        result.status = Status::Crashed;
        result.error = process.errorString();
    } else {
        result.status = Status::Finished;
        result.exit_code = process.exitCode();
    }
    return result;
}

#ifndef Q_OS_WIN

namespace {

void close_inherited(int keep)
{
#ifdef SYS_close_range
    // keep stays open to report a failed execve. With keep = 7 the closed ranges are 3 to 6 and 8
    // upwards; with keep = 3 the first would be empty and is skipped.
    const bool ranged = keep > 3 ? ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0
                                 : true;
    if (ranged && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 65536); ++fd)
        if (fd != keep)
            ::close(fd);
}

}  // namespace

DetachedStart start_detached(const QString &program, const QStringList &arguments,
                             const std::optional<QProcessEnvironment> &environment)
{
    DetachedStart result;
    const QProcessEnvironment env = environment_or_clean(environment);
    const QString path = find_program(program, env);
    if (path.isEmpty()) {
        result.error = system_error_text(ENOENT);
        return result;
    }

    // Everything the children need is prepared here: after fork() only
    // async-signal-safe calls are allowed.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(path));
    for (const QString &arg : arguments)
        storage.push_back(arg.toLocal8Bit());
    // These pointers lead into storage, which must stay alive and unchanged until execve has run
    // in the child.
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env_storage;
    for (const QString &entry : env.toStringList())
        env_storage.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &item : env_storage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    int report[2];
    // The close-on-exec flag is the success signal: a successful execve closes the child's end
    // without a byte written, while a failure sends errno first.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = system_error_text(errno);
        return result;
    }

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        result.error = system_error_text(code);
        return result;
    }
    if (middle == 0) {
        // Intermediate child: new session, then hand the program to init.
        ::close(report[0]);
        ::setsid();
        // The second fork leaves the program an orphan, which init reaps, and not a session
        // leader, so it cannot pick up a controlling terminal by opening one.
        const pid_t child = ::fork();
        if (child < 0) {
            const int code = errno;
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(1);
        }
        if (child > 0)
            ::_exit(0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        close_inherited(report[1]);
        // Blocked signals and an ignored SIGPIPE would carry over through execve, so both are put
        // back to the default.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        const int code = errno;
        (void)!::write(report[1], &code, sizeof code);
        ::_exit(127);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // End of file gives 0 bytes and means started; a whole int carries the errno of the second
    // fork or of execve.
    if (got == static_cast<ssize_t>(sizeof code)) {
        result.error = system_error_text(code);
        return result;
    }
    result.started = true;
    return result;
}

#else

DetachedStart start_detached(const QString &program, const QStringList &arguments,
                             const std::optional<QProcessEnvironment> &environment)
{
    DetachedStart result;
    const QProcessEnvironment env = environment_or_clean(environment);
    const QString path = find_program(program, env);
    if (path.isEmpty()) {
        result.error = system_error_text(ENOENT);
        return result;
    }
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    // No console and no inherited handles: nothing of ours stays open in it.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
        args->inheritHandles = FALSE;
    });
    // Reports the launch alone; the detached program does not depend on the QProcess object, which
    // ends with this function.
    result.started = process.startDetached();
    if (!result.started)
        result.error = process.errorString();
    return result;
}

#endif

}  // namespace snaplark::process
