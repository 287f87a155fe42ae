/*
 * Captures call traces and turns exceptions and system error codes into readable text. An Error
 * takes its trace while it is being constructed, because the stack is gone by the time a handler
 * sees it. Where the compiler offers demangling, the trace frames and the exception type names
 * share one helper for it. The remaining functions work on message texts alone, and nothing here
 * keeps state between calls.
 */
#include "errors.h"

#include <typeinfo>

#include <QStringList>

#ifdef __GNUC__
#include <cxxabi.h>
#include <cstdlib>
#define SNAPLARK_HAVE_DEMANGLE 1
#endif
#if defined(__GNUC__) && !defined(_WIN32)
#include <execinfo.h>
#define SNAPLARK_HAVE_BACKTRACE 1
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace snaplark {

namespace {

#ifdef SNAPLARK_HAVE_DEMANGLE
// A name that does not demangle, such as `main`, comes back as it is.
QString demangle(const char *name)
{
    int status = 0;
    char *out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !out)
        return QString::fromLocal8Bit(name);
    QString result = QString::fromLocal8Bit(out);
    // The demangler allocates with malloc, so this must be free and not delete; the text was
    // copied above.
    std::free(out);
    return result;
}
#endif

#ifdef SNAPLARK_HAVE_BACKTRACE
// "binary(mangled+0x12) [0x…]" -> "binary: demangled+0x12"
QString tidy_frame(const QString &frame)
{
    // For "app(_Z3foov+0x12) [0x1]" open is 3, plus 11 and close 16: the symbol is "_Z3foov", the
    // offset "+0x12", the result "app: foo()+0x12".
    const int open = frame.indexOf(QLatin1Char('('));
    const int plus = frame.indexOf(QLatin1Char('+'), open);
    const int close = frame.indexOf(QLatin1Char(')'), open);
    // A frame without a symbol, "app(+0x12)", has the plus right after the bracket and stays
    // untouched.
    if (open < 0 || plus < 0 || close < plus || plus == open + 1)
        return frame;
    const QString binary = frame.left(open);
    const QString symbol = frame.mid(open + 1, plus - open - 1);
    const QString offset = frame.mid(plus, close - plus);
    return binary + QStringLiteral(": ") + demangle(symbol.toLocal8Bit().constData()) + offset;
}
#endif

}  // namespace

QString call_trace(int skip)
{
#ifdef SNAPLARK_HAVE_BACKTRACE
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    // Frame 0 is this function itself; `skip` drops that many callers more.
    for (int i = 1 + skip; i < count; ++i)
        lines << QStringLiteral("  ") + tidy_frame(QString::fromLocal8Bit(symbols[i]));
    // The strings lie in the same block as the array, so one free releases them all.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#elif defined(_WIN32)
    // The shipped program has no symbols: each frame as module and offset,
    // which the build's map or debug file resolves.
    void *frames[64];
    const USHORT count = CaptureStackBackTrace(DWORD(1 + skip), 64, frames, nullptr);
    QStringList lines;
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        wchar_t name[MAX_PATH] = {};
        // The lookup leaves the module's reference count alone, so there is no handle to give
        // back.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(frames[i]), &module)
            || !GetModuleFileNameW(module, name, MAX_PATH)) {
            lines << QStringLiteral("  0x%1").arg(quintptr(frames[i]), 0, 16);
            continue;
        }
        const QString file = QString::fromWCharArray(name).section(QLatin1Char('\\'), -1);
        // Counted from the load address, which can differ from run to run: 0x140001234 in a module
        // at 0x140000000 gives "+0x1234".
        lines << QStringLiteral("  %1+0x%2").arg(file).arg(quintptr(frames[i]) - quintptr(module), 0, 16);
    }
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(skip);
    return {};
#endif
}

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString()), _message(message), _trace(call_trace(1))
{
}

QString type_name(const std::exception &e)
{
#ifdef SNAPLARK_HAVE_DEMANGLE
    return demangle(typeid(e).name());
#else
    return QString::fromLatin1(typeid(e).name());
#endif
}

QString error_text(const std::exception &e)
{
    // Our own text is taken as the QString it was; what() holds it as UTF-8, which the local 8-bit
    // decoding below could garble.
    if (const auto *own = dynamic_cast<const Error *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

#ifdef _WIN32
QString windows_error_text(unsigned long code)
{
    // With ALLOCATE_BUFFER the system stores a pointer to its own block here, hence the cast of
    // the address below and the LocalFree.
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text = length ? QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed()
                                : QStringLiteral("Fehler %1").arg(code);
    if (buffer)
        LocalFree(buffer);
    return text;
}
#endif

QString prefixed(const QString &prefix, const QString &text)
{
    return text.startsWith(prefix) ? text : prefix + text;
}

QString unprefixed(const QString &prefix, const QString &text)
{
    // Takes off one lead-in only: "A: A: b" becomes "A: b".
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

}  // namespace snaplark
