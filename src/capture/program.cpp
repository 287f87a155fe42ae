#include "program.h"

#include <QProcess>

#include "capture.h"

namespace snaplark::capture {

ProgramResult run_program(const QStringList &command, int timeout_ms)
{
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.start();
    if (!process.waitForStarted(timeout_ms))
        throw CaptureError(QStringLiteral("%1 nicht startbar: %2").arg(command.first(), process.errorString()));
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(1000);
        throw CaptureError(QStringLiteral("%1 antwortet nicht nach %2 s").arg(command.first()).arg(timeout_ms / 1000));
    }
    ProgramResult result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

}  // namespace snaplark::capture
