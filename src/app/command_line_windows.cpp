// The command line as Windows hands it over, in UTF-16. main()'s argv is in
// the ANSI code page, which cannot name every file Explorer passes.
#include <windows.h>
#include <shellapi.h>

#include <QStringList>

namespace snaplark::app {

QStringList native_arguments()
{
    int count = 0;
    LPWSTR *args = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList out;
    for (int i = 1; args && i < count; ++i)
        out << QString::fromWCharArray(args[i]);
    if (args)
        LocalFree(args);
    return out;
}

}  // namespace snaplark::app
