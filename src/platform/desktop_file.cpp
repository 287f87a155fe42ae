#include "desktop_file.h"

namespace snaplark::platform::desktop_file {

namespace {

// Characters the format reserves in Exec arguments, plus '%' (field codes).
bool reserved(QChar c)
{
    static const QString chars = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`%");
    return chars.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

QString escaped_char(QChar c)
{
    switch (c.unicode()) {
    case '\\': return QStringLiteral("\\\\");
    case '\n': return QStringLiteral("\\n");
    case '\t': return QStringLiteral("\\t");
    case '\r': return QStringLiteral("\\r");
    default: return QString(c);
    }
}

}  // namespace

QString escape_value(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += escaped_char(c);
    return out;
}

QString quoted_argument(const QString &argument)
{
    // Inside double quotes the Exec syntax wants '"', '`', '$' and '\' behind
    // a backslash; that backslash is itself escaped as a value, so '\' ends
    // up as four backslashes in the file.
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += escaped_char(c);
    }
    out += QLatin1Char('"');
    return out;
}

QString argument(const QString &argument)
{
    if (argument.isEmpty())
        return quoted_argument(argument);
    for (const QChar c : argument)
        if (reserved(c))
            return quoted_argument(argument);
    return argument;
}

}  // namespace snaplark::platform::desktop_file
