#pragma once

#include <stdexcept>

#include <QString>

namespace snaplark {

// The call trace of the current thread, one frame per line.
QString call_trace(int skip = 0);

// Base of every subsystem's error: carries the German text for the user and
// the call trace of the place where it was thrown.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    const QString &message() const { return _message; }
    const QString &trace() const { return _trace; }

private:
    QString _message;
    QString _trace;
};

// Readable name of an exception's dynamic type.
QString type_name(const std::exception &e);
// The German user text of one of ours, else what() of any other error.
QString error_text(const std::exception &e);

// `prefix` followed by `text`, unless the text already begins with it: a
// message handed up through several layers says its lead-in once.
QString prefixed(const QString &prefix, const QString &text);
// `text` without `prefix`: a notification whose title already says it.
QString unprefixed(const QString &prefix, const QString &text);

#ifdef _WIN32
// The system's text for a Win32 error code, "Fehler {code}" when it has none.
QString windows_error_text(unsigned long code);
#endif

#define SNAPLARK_ERROR(Name)                \
    class Name : public ::snaplark::Error   \
    {                                       \
    public:                                 \
        using ::snaplark::Error::Error;     \
    }

}  // namespace snaplark
