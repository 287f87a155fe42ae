#pragma once

#include <atomic>
#include <optional>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The one way this program starts other programs. No shell is ever involved:
// a program and its argument vector. Children get the cleaned environment of
// utils_env unless the caller passes another one.
//
//   process::Options options;
//   options.input = text.toUtf8();
//   const auto r = process::run(QStringLiteral("xclip"), {"-selection", "clipboard"},
//                               2000, options);
//   if (!r.started()) ...r.error...      // not found, not executable, timed out
//   else if (r.exit_code != 0) ...r.errors...
//
// run() blocks the calling thread (any thread, no event loop needed) for at
// most timeout_ms; after that the child and everything it started are killed
// and reaped. start_detached() is for openers and tools nobody waits for.
namespace snaplark::process {

struct Options {
    // Unset: utils_env::clean_subprocess_env().
    std::optional<QProcessEnvironment> environment;
    // Written to the child's standard input, which is then closed (empty: closed at once).
    QByteArray input;
    // Empty: the current directory.
    QString working_directory;
    // When set and it turns true, the child and its group are killed within
    // a tenth of a second and run() returns Cancelled.
    const std::atomic_bool *cancel = nullptr;
};

enum class Status {
    Finished,       // exited normally; exit_code is valid
    Crashed,        // ended by a signal
    FailedToStart,  // not found or not executable
    TimedOut,       // killed after the time-out
    Cancelled,      // killed because Options::cancel turned true
};

struct Result {
    Status status = Status::FailedToStart;
    int exit_code = -1;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error
    QString error;      // system text when it did not run to its end

    // Ran to its end on its own (exit code or signal), as opposed to not
    // starting or being killed for the time-out.
    bool started() const { return status == Status::Finished || status == Status::Crashed; }
    bool ok() const { return status == Status::Finished && exit_code == 0; }
};

// The absolute path of `program` on the PATH of `environment` (the cleaned
// environment when unset), or empty. A path containing "/" is taken as is
// when it is executable.
QString find_program(const QString &program,
                     const std::optional<QProcessEnvironment> &environment = std::nullopt);

// Runs `program` (a name looked up with find_program, or a path) and waits for
// it at most timeout_ms.
Result run(const QString &program, const QStringList &arguments, int timeout_ms,
           const Options &options = {});

struct DetachedStart {
    bool started = false;
    QString error;  // system text when not started
};

// Starts `program` without waiting for it: in a new session, standard input,
// output and error on the null device, no other inherited descriptors. Only a
// failure to find or execute the program is reported; its exit status is not.
DetachedStart start_detached(const QString &program, const QStringList &arguments,
                             const std::optional<QProcessEnvironment> &environment = std::nullopt);

}  // namespace snaplark::process
