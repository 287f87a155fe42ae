#include "useragent.h"

#include "constants.h"
#include "utils_env.h"

namespace snaplark::useragent {

// A plain loop: this runs before main(), where a regular expression would
// load and JIT-compile PCRE for the whole life of the process.
QString clean_part(const QString &text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (c.isSpace() || c == QLatin1Char(';') || c == QLatin1Char('(') || c == QLatin1Char(')')) {
            blank = true;
            continue;
        }
        if (blank && !cleaned.isEmpty())
            cleaned += QLatin1Char(' ');
        blank = false;
        cleaned += c;
    }
    return cleaned.left(80);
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
