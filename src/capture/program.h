#pragma once

#include <QString>
#include <QStringList>

namespace snaplark::capture {

struct ProgramResult {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs a program (argument vector, cleaned environment) and waits at most
// timeout_ms. A program that cannot start or runs too long is ended and
// raises CaptureError.
ProgramResult run_program(const QStringList &command, int timeout_ms);

// Found on the search path the children get.
bool program_installed(const QString &name);

}  // namespace snaplark::capture
