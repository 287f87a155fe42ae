#pragma once

#include <QStringList>

class QTextStream;

namespace snaplark::app {

// `snaplark scan FILE…`: one line "FILE<TAB>KIND<TAB>x,y,w,h" per secret
// found on `out`. Like grep: 0 when something was found, 1 when nothing
// was, 2 when a file could not be scanned (its German reason in the log,
// which also goes to standard error); the other files are scanned still.
int scan_files(const QStringList &files, QTextStream &out);

}  // namespace snaplark::app
