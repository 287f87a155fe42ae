/*
 * Runs an external program to its end and hands back its exit code and decoded output, or raises
 * CaptureError when it could not start or ran out of time.
 */
#include "program.h"

#include "capture.h"
#include "logger.h"
#include "process.h"

namespace snaplark::capture {

// The command needs at least one element: the first is the program, the rest its arguments.
ProgramResult run_program(const QStringList &command, int timeout_ms)
{
    const process::Result run = process::run(command.first(), command.mid(1), timeout_ms);
    if (run.status == process::Status::FailedToStart) {
        logger::get_logger(QStringLiteral("capture"))
            .warning(QStringLiteral("%1 nicht startbar: %2").arg(command.first(), run.error));
        throw CaptureError(QStringLiteral("%1 ließ sich nicht starten.").arg(command.first()));
    }
    if (run.status == process::Status::TimedOut)
        throw CaptureError(QStringLiteral("%1 antwortet nicht nach %2 s und wurde beendet")
                               .arg(command.first())
                               .arg(timeout_ms / 1000));
    ProgramResult result;
    // An ending other than a normal finish gives -1; a non-zero exit code is left to the caller.
    result.exit_code = run.status == process::Status::Finished ? run.exit_code : -1;
    result.out = QString::fromLocal8Bit(run.output);
    result.err = QString::fromLocal8Bit(run.errors);
    return result;
}

bool program_installed(const QString &name) { return !process::find_program(name).isEmpty(); }

}  // namespace snaplark::capture
