#pragma once

#include <QString>

// Writing values and commands of desktop entry files, the format read by
// application menus, autostart, KWin and the file managers' service menus.
// Launchers first undo the value escapes (backslash, line feed, ...) and then
// split the Exec line like a shell would, after expanding field codes.
namespace snaplark::platform::desktop_file {

// A value of a string key: backslash, line feed, tab and carriage return escaped.
QString escape_value(const QString &text);
// One Exec argument in double quotes; '"', '`', '$', '\' and '%' escaped so
// that the argument comes out unchanged after both unescaping steps.
QString quoted_argument(const QString &argument);
// The argument as it is when no character of it is reserved in Exec lines,
// else quoted_argument.
QString argument(const QString &argument);

}  // namespace snaplark::platform::desktop_file
