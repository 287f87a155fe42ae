#pragma once

#include <QString>

namespace snaplark::useragent {

// "Snaplark-Desktop/{version} ({system}; {description}; {architecture})".
QString user_agent();

// One part of the parentheses: no ";", "(", ")" or line breaks, single
// blanks, at most 80 characters.
QString clean_part(const QString &text);
QString compose(const QString &system, const QString &description, const QString &architecture);

// user_agent(), computed once before main() and constant for the process.
extern const QString USER_AGENT;

}  // namespace snaplark::useragent
