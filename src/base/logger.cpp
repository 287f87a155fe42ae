/*
 * Writes log records to a rotating file and to standard error. Records from all loggers meet in
 * Logger::log, which filters, formats and writes them under one lock. The setup function fills the
 * shared sinks and routes Qt's messages and uncaught exceptions into the same path; until it has
 * run, records are dropped. Several processes may append to one file, so the file class checks
 * before a write that its handle still belongs to the file at the path.
 */
#include "logger.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "errors.h"
#include "storage.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace snaplark::logger {

namespace {

// Writes lines to one file, rotating before a line would make it reach the limit.
class RotatingFile
{
public:
    explicit RotatingFile(QString path) : _path(std::move(path)) {}

    // Also serves to reopen after a rotation, hence the close first. It appends and never
    // truncates, so existing lines stay.
    bool open()
    {
        _file.close();
#ifdef Q_OS_UNIX
        // Owner-only whatever the umask; an older, wider file is narrowed too.
        // A link in its place is not written through.
        const int fd = ::open(QFile::encodeName(_path).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::fchmod(fd, 0600);
        struct stat info {};
        ::fstat(fd, &info);
        // Device and inode name the file itself, whatever it is called later; is_current()
        // compares them with what the path leads to.
        _identity = {info.st_dev, info.st_ino};
        return _file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle);
#elif defined(Q_OS_WIN)
        // Shared for deleting too: another process of the program (a
        // file-manager command beside the tray) can rotate the file away
        // while this one holds it open, as on Linux.
        const HANDLE handle = CreateFileW(native_path().c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        _identity = identity(handle);
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
        // Until a descriptor exists the handle is still ours to close; afterwards closing the
        // descriptor closes it too.
        if (fd < 0) {
            CloseHandle(handle);
            return false;
        }
        return _file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle);
#else
        _file.setFileName(_path);
        return _file.open(QIODevice::WriteOnly | QIODevice::Append);
#endif
    }
    const QString &path() const { return _path; }

    void write(const QByteArray &line)
    {
        // Another process may have rotated the file away from under our handle,
        // or the folder is gone: then the line goes to standard error only
        // (and writing to the closed file would make Qt warn, into this log).
        if (!is_current() && !open())
            return;
        // The file's own size, not a counter: other processes append too.
        const qint64 size = QFileInfo(_path).size();
        // With 999,900 bytes in the file, a line of 100 reaches the limit and rotates, one of 99
        // does not. An empty file is never rotated, so a line longer than the limit is still
        // written.
        if (size > 0 && size + line.size() >= MAX_BYTES)
            rotate();
        // rotate() ends by reopening, which can fail.
        if (!_file.isOpen())
            return;
        _file.write(line);
        // Without the flush the line could wait in QFile's buffer, and the size read from disk
        // before the next write would be too small.
        _file.flush();
    }

private:
    bool is_current() const
    {
#ifdef Q_OS_UNIX
        struct stat info {};
        if (::stat(QFile::encodeName(_path).constData(), &info) != 0)
            return false;
        return _file.isOpen() && std::make_pair(info.st_dev, info.st_ino) == _identity;
#elif defined(Q_OS_WIN)
        if (!_file.isOpen())
            return false;
        // Asks for no access rights, only for a handle to query, and shares everything so that it
        // does not block another process's rename.
        const HANDLE handle = CreateFileW(native_path().c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        const auto current = identity(handle);
        CloseHandle(handle);
        // Two empty identities would compare equal, so a failed query must be ruled out first.
        return current && current == _identity;
#else
        return _file.isOpen();
#endif
    }

#ifdef Q_OS_WIN
    std::wstring native_path() const { return QDir::toNativeSeparators(_path).toStdWString(); }

    // The volume and the file's number on it: the same for every path of one file.
    static std::optional<std::pair<DWORD, quint64>> identity(HANDLE handle)
    {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info))
            return std::nullopt;
        return std::make_pair(info.dwVolumeSerialNumber,
                              (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow));
    }
#endif

    // Works from the oldest backup down, because QFile::rename does not overwrite: with three
    // backups .3 is removed, .2 becomes .3, .1 becomes .2 and the log becomes .1. If that last
    // rename fails, open() carries on with the old file.
    void rotate()
    {
        _file.close();
        QFile::remove(backup(BACKUP_COUNT));
        for (int i = BACKUP_COUNT - 1; i >= 1; --i)
            QFile::rename(backup(i), backup(i + 1));
        QFile::rename(_path, backup(1));
        open();
    }

    QString backup(int n) const { return _path + QLatin1Char('.') + QString::number(n); }

    QString _path;
    QFile _file;
#ifdef Q_OS_UNIX
    std::pair<dev_t, ino_t> _identity{};
#elif defined(Q_OS_WIN)
    std::optional<std::pair<DWORD, quint64>> _identity;
#endif
};

// The state shared by all loggers; `lock` must be held to read or change any other field.
struct Sinks {
    std::mutex lock;
    std::optional<RotatingFile> file;
    bool to_stderr = false;
    Level level = Level::Info;
    bool handlers_installed = false;
};

Sinks &sinks()
{
    // Built on first use, so a logger used during static initialisation already finds it.
    static Sinks instance;
    return instance;
}

QByteArray format_line(Level level, const QString &message, const QString &trace)
{
    // Gives "time - 4711 - INFO - text", with the process id in second place to tell apart the
    // processes writing to one file. A trace follows on lines of its own.
    QString text = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"))
                   + QStringLiteral(" - ") + QString::number(QCoreApplication::applicationPid())
                   + QStringLiteral(" - ") + level_name(level) + QStringLiteral(" - ") + message;
    if (!trace.isEmpty())
        text += QLatin1Char('\n') + trace;
    text += QLatin1Char('\n');
    return text.toUtf8();
}

void qt_message_handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const Logger qt(QStringLiteral("qt"));
    switch (type) {
    case QtDebugMsg: qt.debug(message); break;
    case QtInfoMsg: qt.info(message); break;
    case QtWarningMsg: qt.warning(message); break;
    case QtCriticalMsg: qt.error(message); break;
    // Only recorded here; Qt itself ends the program once the handler returns from a fatal
    // message.
    case QtFatalMsg: qt.critical(message); break;
    }
}

void on_terminate()
{
    // Reached when an error escapes a thread body that nobody guarded.
    if (auto current = std::current_exception()) {
        // An exception_ptr does not reveal its type; rethrowing it is the way to reach the catch
        // clauses.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            log_unhandled(e);
        } catch (...) {
            log_unhandled_unknown();
        }
    }
    // A terminate handler must not return. Without a current exception, as when a joinable thread
    // is destroyed, this ends the program with no record.
    std::abort();
}

}  // namespace

QString level_name(Level level)
{
    switch (level) {
    case Level::Debug: return QStringLiteral("DEBUG");
    case Level::Info: return QStringLiteral("INFO");
    case Level::Warning: return QStringLiteral("WARNING");
    case Level::Error: return QStringLiteral("ERROR");
    case Level::Critical: return QStringLiteral("CRITICAL");
    }
    // Reached only by a value outside the enum, such as a cast integer.
    return QStringLiteral("INFO");
}

void Logger::log(Level level, const QString &message, const QString &trace) const
{
    // A record made while this thread writes one (Qt warning about the file,
    // through the message handler) would wait on the lock it holds itself.
    thread_local bool writing = false;
    // The flag is per thread: other threads still wait for the lock, while a nested record skips
    // it and goes to standard error, whatever the level and the sinks.
    if (writing) {
        const QByteArray line = format_line(level, message, trace);
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        return;
    }
    Sinks &s = sinks();
    std::lock_guard<std::mutex> guard(s.lock);
    writing = true;
    // Clears the flag on every way out, the early returns and exceptions included; otherwise this
    // thread would never write to the file again. Declared after the guard, it runs before the
    // lock is released.
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{writing};
    // The enum values rise with severity: Debug (10) is dropped when the level is Info (20).
    if (static_cast<int>(level) < static_cast<int>(s.level))
        return;
    if (!s.file && !s.to_stderr)
        return;
    const QByteArray line = format_line(level, message, trace);
    if (s.file)
        s.file->write(line);
    if (s.to_stderr) {
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
    }
}

void Logger::exception(Level level, const QString &message, const std::exception &e) const
{
    // Only Error and its subclasses carry a trace. The error's own text is not added, so `message`
    // has to contain it if it is wanted.
    const auto *own = dynamic_cast<const Error *>(&e);
    log(level, message, own ? own->trace() : QString());
}

Logger setup_logging(Level level)
{
    Sinks &s = sinks();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Set on each call, so a repeated call can change the level.
        s.level = level;
        const QString path = QFileInfo(storage::log_path()).absoluteFilePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The same path keeps its open file and a changed one gets a new file. After a failed open
        // `file` is empty, so the next call tries again.
        if (!s.file || s.file->path() != path) {
            s.file.emplace(path);
            if (!s.file->open())
                s.file.reset();  // standard error only
        }
        if (!s.to_stderr && stderr != nullptr)
            s.to_stderr = true;
        if (!s.handlers_installed) {
            s.handlers_installed = true;
            qInstallMessageHandler(qt_message_handler);
            std::set_terminate(on_terminate);
        }
    }
    return Logger(QStringLiteral("snaplark"));
}

Logger get_logger(const QString &name) { return Logger(name); }

void log_unhandled(const std::exception &e)
{
    // Any other exception has no trace, so the current one stands in: it shows where the error was
    // caught, not where it was thrown.
    const auto *own = dynamic_cast<const Error *>(&e);
    Logger(QStringLiteral("unhandled"))
        .log(Level::Critical,
             QStringLiteral("Unbehandelter Fehler: %1: %2").arg(type_name(e), error_text(e)),
             own ? own->trace() : call_trace(1));
}

void log_unhandled_unknown()
{
    Logger(QStringLiteral("unhandled"))
        .log(Level::Critical, QStringLiteral("Unbehandelter Fehler: unbekannter Fehler"), call_trace(1));
}

// Returns normally after an error too, so the caller cannot tell the difference; the log is the
// only sign. An exception leaving a thread's body would end the whole program instead.
void guarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const std::exception &e) {
        log_unhandled(e);
    } catch (...) {
        log_unhandled_unknown();
    }
}

void reset_for_tests()
{
    Sinks &s = sinks();
    std::lock_guard<std::mutex> guard(s.lock);
    // `handlers_installed` stays set, as the handlers themselves remain in place; their records
    // are dropped until the next setup.
    s.file.reset();
    s.to_stderr = false;
    s.level = Level::Info;
}

}  // namespace snaplark::logger
