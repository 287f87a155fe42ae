#pragma once

// What differs between Windows and the other systems; one source file per side.

#include <QString>

namespace snaplark::update {

#ifdef Q_OS_WIN
inline constexpr bool RUNS_ON_WINDOWS = true;
#else
inline constexpr bool RUNS_ON_WINDOWS = false;
#endif

// The resolved path of the running executable.
QString running_executable();
// Moves `from` over `to`, replacing it in one step; empty on success, else the reason.
QString replace_file(const QString &from, const QString &to);

}  // namespace snaplark::update
