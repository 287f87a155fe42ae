// The installer road: the per-user installer runs silently and restarts us.
#include <stdexcept>

#include <windows.h>

#include <QDir>

#include "errors.h"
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

}  // namespace

QString running_executable()
{
    return paths::running_executable();
}

QString replace_file(const QString &from, const QString &to)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Without MOVEFILE_REPLACE_EXISTING an existing target would fail the move;
    // MOVEFILE_COPY_ALLOWED is not passed, so a move to another volume fails too.
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return windows_error_text(GetLastError());
    return {};
}

void install(const QString &path)
{
    const QStringList arguments = installer_arguments(installer_log());
    log().info(QStringLiteral("Starte Installer: %1 %2").arg(path, arguments.join(QLatin1Char(' '))));
    // Detached, because the installer has to outlive this process, which the caller ends next.
    const process::DetachedStart started =
        process::start_detached(path, arguments, launch_environment(utils_env::clean_subprocess_env()));
    if (!started.started)
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, started.error).toStdString());
}

void hold_running_mutex()
{
    // The handle is kept and not closed here, so the named mutex lasts until the process ends;
    // after a failed creation it stays null and the next call tries again.
    static HANDLE mutex = nullptr;
    if (mutex)
        return;
    mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(WINDOWS_MUTEX.utf16()));
    if (!mutex)
        log().warning(QStringLiteral("Mutex nicht angelegt: %1").arg(windows_error_text(GetLastError())));
}

bool process_exists(qint64 pid)
{
    // Checked before the cast, which would turn -1 into 4294967295.
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Access denied still proves that the process exists; any other error counts as ended.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // An ended process can still be opened while others hold handles to it, so a zero-timeout wait
    // decides: its handle is signalled once it has ended.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace snaplark::update
