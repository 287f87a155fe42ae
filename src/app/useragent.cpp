/*
 * Builds the program's user agent string from its version and three facts about the system, each
 * cleaned so that it cannot break the parenthesised, semicolon-separated list. The result is
 * computed once, during static initialisation.
 */
#include "useragent.h"

#include <QRegularExpression>

#include "constants.h"
#include "utils_env.h"

namespace snaplark::useragent {

QString clean_part(const QString &text)
{
    // Separators become blanks first, then runs of blanks shrink to one: "Foo (x; y)" ends as "Foo
    // x y". The cut to 80 characters comes last.
    static const QRegularExpression separators(QStringLiteral("[;()\\r\\n]+"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString cleaned = text;
    cleaned.replace(separators, QStringLiteral(" "));
    cleaned.replace(blanks, QStringLiteral(" "));
    return cleaned.trimmed().left(80);
}

QString compose(const QString &system, const QString &description, const QString &architecture)
{
    return QStringLiteral("Snaplark-Desktop/%1 (%2; %3; %4)")
        .arg(constants::APP_VERSION, clean_part(system), clean_part(description), clean_part(architecture));
}

QString user_agent()
{
    const utils_env::SystemInfo info = utils_env::system_info();
    return compose(info.system, info.description, info.architecture);
}

const QString USER_AGENT = user_agent();

}  // namespace snaplark::useragent
