/*
 * Turns recognised words into the rectangles of secrets, and holds the checks that decide what
 * counts as one. parse_tsv reads tesseract's table into words, and find_secrets joins these into
 * visual rows. Private key blocks are looked for first, since they span rows; the rows left over
 * go through find_in_row, whose matches are character ranges in the row's text. Overlapping ranges
 * are settled by priority before rect_of maps the winners back to pixels. The patterns are built
 * once, on first use, and nothing else is kept between calls.
 */
#include "secrets.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace snaplark::secrets {

namespace {

// Words far apart on one height are separate columns, not one line.
constexpr double COLUMN_GAP_HEIGHTS = 20.0;
// How many lines a private key block may run below its first line.
constexpr int KEY_BLOCK_ROWS = 60;
// Upper bound for the run of characters password_end takes as one value; a longer run is cut here,
// not rejected.
constexpr int MAX_VALUE_CHARS = 128;
// Pixels of height per band in which rows are looked up.
constexpr int ROW_BAND = 16;

// One visual line: its words left to right, joined by single blanks.
struct Row {
    // `words` and `starts` run in parallel: word i begins at text[starts[i]]. rect_of relies on
    // this to get from a match in `text` back to pixels, so the three must be filled together.
    QVector<Word> words;
    QVector<int> starts;  // where each word begins in `text`
    QString text;
    QRect box;
};

// A possible secret within one row, as a half-open range of characters. It stays text until
// overlaps are settled; only accepted candidates get a rectangle.
struct Candidate {
    int row;
    int start;
    int end;  // one past the last character
    // Lower wins where two candidates overlap: 1 token of a known form, 2 labelled key, 3
    // password, 4 IBAN, 5 card, 6 email address.
    int priority;
    QString kind;
};

QRegularExpression pattern(const QString &expression, bool ignore_case = false)
{
    return QRegularExpression(expression, ignore_case ? QRegularExpression::CaseInsensitiveOption
                                                      : QRegularExpression::NoPatternOption);
}

// True when the shared height is at least half of the lower box. Boxes at y 0 to 19 and 8 to 27
// share 19 - 8 = 11, and 22 >= 20 holds; with the second at 12 to 31 it is 7, and 14 falls short.
// Boxes that do not meet give a negative overlap and fail.
bool same_height(const QRect &a, const QRect &b)
{
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return overlap * 2 >= std::min(a.height(), b.height());
}

// tesseract's lines, then lines on one height merged when they follow each
// other closely: a form's label and its field often come as two blocks.
QVector<Row> rows_of(const QVector<Word> &words)
{
    // Block, paragraph and line together name a line, as line numbers alone repeat from one
    // paragraph to the next.
    QMap<std::tuple<int, int, int>, QVector<Word>> by_line;
    for (const Word &word : words)
        by_line[{word.block, word.paragraph, word.line}].append(word);
    QVector<QVector<Word>> lines;
    for (auto &line : by_line) {
        // Ordered by position, so that the text built later reads left to right whatever order the
        // words came in.
        std::sort(line.begin(), line.end(), [](const Word &a, const Word &b) { return a.box.left() < b.box.left(); });
        lines.append(line);
    }
    auto box_of = [](const QVector<Word> &line) {
        QRect box;
        for (const Word &w : line)
            box = box.united(w.box);
        return box;
    };
    // Leftmost lines first: a row then only ever grows to the right, and appending a line's words
    // to it below keeps them in reading order.
    std::sort(lines.begin(), lines.end(), [&](const QVector<Word> &a, const QVector<Word> &b) {
        return box_of(a).left() < box_of(b).left();
    });
    // Rows filed by the height of their first line, so each line looks at
    // the few rows near its own height, not at all of them.
    int tallest = 1;
    for (const QVector<Word> &line : lines)
        tallest = std::max(tallest, box_of(line).height());
    // Band number to indexes into `merged`. A row is filed once, under the centre of its first
    // line, and is not moved when its box grows.
    QHash<int, QVector<int>> bands;
    QVector<QVector<Word>> merged;
    QVector<QRect> boxes;
    for (const QVector<Word> &line : lines) {
        const QRect box = box_of(line);
        int joined = -1;
        // The search reaches two of the tallest lines beyond this one on both sides, because a
        // row's box may have grown away from the band it is filed in. With a line at y 90 to 109
        // and a tallest height of 20, the bands are 50 / 16 = 3 to 149 / 16 = 9.
        for (int band = (box.top() - 2 * tallest) / ROW_BAND; band <= (box.bottom() + 2 * tallest) / ROW_BAND; ++band) {
            for (const int i : bands.value(band)) {
                const QRect &other = boxes[i];
                const int gap = box.left() - other.right();
                // The row made first wins, as in reading order.
                if ((joined < 0 || i < joined) && same_height(box, other) && gap >= -2
                    && gap <= COLUMN_GAP_HEIGHTS * std::max({box.height(), other.height(), 1}))
                    joined = i;
            }
        }
        if (joined >= 0) {
            merged[joined] += line;
            boxes[joined] = boxes[joined].united(box);
        } else {
            // The index is taken before the append, while the size is still the position the new
            // row will get.
            bands[box.center().y() / ROW_BAND].append(static_cast<int>(merged.size()));
            merged.append(line);
            boxes.append(box);
        }
    }
    QVector<Row> rows;
    for (int i = 0; i < merged.size(); ++i) {
        Row row;
        row.words = merged[i];
        row.box = boxes[i];
        for (const Word &word : row.words) {
            if (!row.text.isEmpty())
                row.text += QLatin1Char(' ');
            // Recorded after the blank and before the word, so it points at the word's first
            // character. Blanks belong to no word, and rect_of gives them no area.
            row.starts.append(row.text.size());
            row.text += word.text;
        }
        rows.append(row);
    }
    // Top to bottom, then left to right. find_key_blocks walks down the rows by index and needs
    // this order.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.box.top() != b.box.top() ? a.box.top() < b.box.top() : a.box.left() < b.box.left();
    });
    return rows;
}

// The box of characters [start, end) of a row. A word cut by the match is
// cut in proportion, one character wider on the cut side, since glyphs are
// not all of one width.
QRect rect_of(const Row &row, int start, int end)
{
    QRect rect;
    for (int i = 0; i < row.words.size(); ++i) {
        const Word &word = row.words[i];
        const int word_start = row.starts[i];
        const int word_end = word_start + word.text.size();
        // Both ranges are half open, so a word that merely touches the match is left out.
        if (word_end <= start || word_start >= end)
            continue;
        const int length = std::max(1, static_cast<int>(word.text.size()));
        // For a word of 8 characters at x 100 and 80 pixels wide this is 10. A match on its last
        // four has from = 4, so the left edge is 100 + 10 * 3 = 130, one character early; the
        // right side is not cut and stays at the word's end.
        const double per_char = double(word.box.width()) / length;
        const int from = std::max(start, word_start) - word_start;
        const int to = std::min(end, word_end) - word_start;
        double left = word.box.left() + per_char * (from > 0 ? from - 1 : 0);
        double right = word.box.left() + per_char * (to < length ? to + 1 : length);
        QRect part(QPoint(static_cast<int>(std::floor(left)), word.box.top()),
                   QPoint(static_cast<int>(std::ceil(right)) - 1, word.box.bottom()));
        // The extra character and the rounding outwards could leave the word, so the part is
        // clipped to its box before it joins the others.
        rect = rect.united(part.intersected(word.box));
    }
    return rect;
}

// Tokens recognisable by their own prefix, without a label beside them. Matching respects case, as
// the prefixes do. A match is taken as it is, with no looks_random check after it.
const QVector<QRegularExpression> &token_forms()
{
    static const QVector<QRegularExpression> forms = [] {
        // Put before every form, so that a prefix in the middle of a longer word or identifier
        // does not count. It binds to the whole form only because no form has an alternation
        // outside a group; keep that when adding one.
        const QString before = QStringLiteral("(?<![A-Za-z0-9_-])");
        const QStringList list = {
            // cloud access key ids
            QStringLiteral("(?:AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|AROA|APKA)[A-Z0-9]{16}"),
            QStringLiteral("AIza[0-9A-Za-z_-]{35}"),
            // source hosting personal and app tokens
            QStringLiteral("gh[pousr]_[A-Za-z0-9]{30,255}"),
            QStringLiteral("github_pat_[A-Za-z0-9_]{30,255}"),
            QStringLiteral("glpat-[A-Za-z0-9_-]{20,255}"),
            // chat service bot, user and app tokens
            QStringLiteral("xox[abposr]-[A-Za-z0-9-]{10,255}"),
            QStringLiteral("xapp-[0-9]-[A-Za-z0-9-]{10,255}"),
            // payment service secret and restricted keys, webhook secrets
            QStringLiteral("(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,255}"),
            QStringLiteral("whsec_[A-Za-z0-9]{24,255}"),
            // package registries, mail and AI services
            QStringLiteral("npm_[A-Za-z0-9]{36}"),
            QStringLiteral("SG\\.[A-Za-z0-9_-]{16,}\\.[A-Za-z0-9_-]{16,}"),
            QStringLiteral("sk-(?:proj-|ant-)?[A-Za-z0-9_-]{32,255}"),
            // JSON web tokens: header and payload are base64 of "{\""; long
            // ones come apart at a dot in recognition now and then.
            QStringLiteral("eyJ[A-Za-z0-9_-]{8,} ?\\. ?eyJ[A-Za-z0-9_-]{8,} ?\\. ?[A-Za-z0-9_-]{8,}"),
        };
        QVector<QRegularExpression> out;
        for (const QString &form : list)
            out.append(pattern(before + form));
        return out;
    }();
    return forms;
}

// A label followed by a long value, which is capture group 1. Colon and equals sign are optional,
// so "token" in plain prose can match too; the caller therefore asks looks_random about the value.
// A "Bearer" between label and value is skipped and stays out of the group.
const QRegularExpression &key_label()
{
    static const QRegularExpression re = pattern(
        QStringLiteral("(?<![A-Za-z])(?:api[_-]?key|apikey|api[_-]?secret|access[_-]?key(?:[_-]?id)?|"
                       "secret[_-]?(?:access[_-]?)?key|client[_-]?secret|auth[_-]?token|access[_-]?token|"
                       "refresh[_-]?token|bearer|authorization|private[_-]?key|signing[_-]?key|"
                       "session[_-]?(?:id|key|token)|cookie|token)[\"']?\\s*[:=]?\\s*(?:bearer\\s+)?[\"']?"
                       "([A-Za-z0-9+/=_.~-]{20,512})"),
        true);
    return re;
}

// Unlike key_label this needs a separator, as a password may look like any word. The match runs
// through the blanks after the separator, so its end is where the value begins. The value itself
// is left to password_end.
const QRegularExpression &password_label()
{
    // German compounds end in the word ("WLAN-Passwort", "Rootkennwort");
    // the short labels stand alone.
    static const QRegularExpression re = pattern(
        QStringLiteral("(?:(?:passwort|kennwort|password)|(?<![A-Za-z])(?:passwd|pwd|pin|secret|geheimnis)"
                       "(?:[-_ ]?(?:code|nummer|number))?)[\"']?\\s*[:=;]\\s*"),
        true);
    return re;
}

// Words that stand after a password label in forms and messages without being one. password_end
// looks them up in lower case and without trailing punctuation, so new entries must be lower case.
const QStringList &not_a_password()
{
    static const QStringList words = {
        QStringLiteral("none"),      QStringLiteral("null"),         QStringLiteral("leer"),
        QStringLiteral("nicht"),     QStringLiteral("kein"),         QStringLiteral("keins"),
        QStringLiteral("keines"),    QStringLiteral("required"),     QStringLiteral("erforderlich"),
        QStringLiteral("optional"),  QStringLiteral("ändern"),       QStringLiteral("vergessen"),
        QStringLiteral("anzeigen"),  QStringLiteral("verbergen"),    QStringLiteral("hidden"),
        QStringLiteral("show"),      QStringLiteral("change"),       QStringLiteral("changed"),
        QStringLiteral("geändert"),  QStringLiteral("gesetzt"),      QStringLiteral("set"),
        QStringLiteral("unset"),     QStringLiteral("mindestens"),   QStringLiteral("at"),
        QStringLiteral("min"),       QStringLiteral("max"),          QStringLiteral("true"),
        QStringLiteral("false"),     QStringLiteral("ja"),           QStringLiteral("nein"),
        QStringLiteral("yes"),       QStringLiteral("no"),           QStringLiteral("aus"),
        QStringLiteral("an"),        QStringLiteral("on"),           QStringLiteral("off"),
        QStringLiteral("verborgen"), QStringLiteral("gespeichert"),  QStringLiteral("saved"),
        QStringLiteral("stored"),    QStringLiteral("eingeben"),     QStringLiteral("enter"),
        QStringLiteral("wiederholen"), QStringLiteral("repeat"),     QStringLiteral("confirm"),
        QStringLiteral("bestätigen"), QStringLiteral("abgelaufen"),  QStringLiteral("expired"),
        QStringLiteral("falsch"),    QStringLiteral("wrong"),        QStringLiteral("incorrect"),
        QStringLiteral("ungültig"),  QStringLiteral("invalid"),
    };
    return words;
}

bool is_mask(const QString &value)
{
    for (const QChar c : value)
        if (c != QLatin1Char('*') && c != QChar(0x2022) && c != QChar(0x25CF) && c != QChar(0x00B7)
            && c != QChar(0x2219) && c != QLatin1Char('.') && c.toLower() != QLatin1Char('x'))
            return false;
    return true;
}

// The closing bracket is optional in several forms because the value ends at the first blank: of
// "<your password>" only "<your" arrives here, and of "{{ name }}" only "{{".
bool is_placeholder(const QString &value)
{
    // ${NAME} (also with "$" or "{" misread), <…>, {{ … }}, %s and (…).
    static const QRegularExpression re =
        pattern(QStringLiteral("^(?:\\$\\{?[A-Z_][A-Z0-9_]*\\}?|\\S?[({][A-Za-z_][A-Za-z0-9_]*[)}]|"
                               "<[^>]*>?|\\{\\{.*|%[sd]|\\(.*\\)?)$"));
    return re.match(value).hasMatch();
}

// Where the password after a label at `from` ends, or -1 for none. A value
// is one run of non-blank characters; an ordinary word that prose goes on
// after ("Passwort: mindestens 8 Zeichen") is no password.
int password_end(const QString &text, int from, bool pin)
{
    // `end` stays at the end of the raw run, since the prose check below needs the text after it.
    // The result is counted from the trimmed `value` instead.
    int end = from;
    while (end < text.size() && !text.at(end).isSpace() && end - from < MAX_VALUE_CHARS)
        ++end;
    QString value = text.mid(from, end - from);
    // Trailing punctuation of a sentence or a listing, and quotes.
    static const QString trailing = QStringLiteral(",;\"'");
    while (!value.isEmpty() && trailing.contains(value.back()))
        value.chop(1);
    // The checks look at the value without its opening quote, but the returned position counts
    // `value`, which still has it. For \"geheim7\", starting at 10 the run has 10 characters,
    // `value` keeps 8 and the result is 18.
    QString bare = value;
    if (bare.startsWith(QLatin1Char('"')) || bare.startsWith(QLatin1Char('\'')))
        bare.remove(0, 1);
    if (bare.isEmpty() || is_mask(bare) || is_placeholder(bare))
        return -1;
    // After a PIN label only 3 to 12 digits and nothing else will do, and none of the word checks
    // below are needed.
    if (pin) {
        static const QRegularExpression digits = pattern(QStringLiteral("^[0-9]{3,12}$"));
        return digits.match(bare).hasMatch() ? from + static_cast<int>(value.size()) : -1;
    }
    bool has_letter_or_digit = false;
    for (const QChar c : bare)
        has_letter_or_digit = has_letter_or_digit || c.isLetterOrNumber();
    // Runs of pure punctuation, such as a line of dashes after the label, are no password.
    if (!has_letter_or_digit)
        return -1;
    // Trailing punctuation is dropped for the comparison only: "none." is found in the list as
    // "none", while a password ending in "!" keeps it in the result.
    QString word = bare;
    while (!word.isEmpty() && !word.back().isLetterOrNumber())
        word.chop(1);
    if (not_a_password().contains(word.toLower()))
        return -1;
    // Lower-case letters alone make a value doubtful. A capital, a digit or a sign inside it
    // clears the doubt, and the text that follows no longer matters.
    bool plain_word = !word.isEmpty();
    for (const QChar c : word)
        plain_word = plain_word && c.isLetter() && c.isLower();
    if (plain_word) {
        // More words after it in the same sentence: prose.
        const QString rest = text.mid(end).trimmed();
        // A single word may follow, such as a button beside the field; two or more read as a
        // sentence. "Passwort: sonne" is kept, "Passwort: sonne ist warm" is not.
        if (rest.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 2)
            return -1;
    }
    return from + static_cast<int>(value.size());
}

// IBAN lengths of the countries whose accounts are met most; others may
// have any length the standard allows.
int iban_length(const QString &country)
{
    static const QHash<QString, int> lengths = {
        {QStringLiteral("DE"), 22}, {QStringLiteral("AT"), 20}, {QStringLiteral("CH"), 21},
        {QStringLiteral("LI"), 21}, {QStringLiteral("FR"), 27}, {QStringLiteral("NL"), 18},
        {QStringLiteral("BE"), 16}, {QStringLiteral("LU"), 20}, {QStringLiteral("IT"), 27},
        {QStringLiteral("ES"), 24}, {QStringLiteral("PT"), 25}, {QStringLiteral("GB"), 22},
        {QStringLiteral("IE"), 22}, {QStringLiteral("PL"), 28}, {QStringLiteral("CZ"), 24},
        {QStringLiteral("DK"), 18}, {QStringLiteral("SE"), 24}, {QStringLiteral("NO"), 15},
        {QStringLiteral("FI"), 18}, {QStringLiteral("HU"), 28}, {QStringLiteral("GR"), 27},
    };
    // 0 means the length is unknown, and find_ibans then tries every length that fits.
    return lengths.value(country, 0);
}

// Digits read as letters by the recogniser, where only digits may stand.
QChar as_digit(QChar c)
{
    switch (c.unicode()) {
    case 'O': case 'o': case 'D': return QLatin1Char('0');
    case 'l': case 'I': case '|': return QLatin1Char('1');
    case 'S': return QLatin1Char('5');
    case 'B': return QLatin1Char('8');
    default: return c;
    }
}

// Looks for a country code with two check digits, gathers what follows without its blanks, and
// lets the checksum decide. The checksum is what keeps ordinary capitals and numbers out, so the
// start pattern can be loose.
void find_ibans(const Row &row, int index, QVector<Candidate> &out)
{
    // The check digits may come back as letters that look like them ("DEO2").
    static const QRegularExpression start = pattern(QStringLiteral("(?<![A-Za-z0-9])[A-Z]{2}[0-9OIl]{2}"));
    const QString &text = row.text;
    auto it = start.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString country = m.captured().left(2);
        const int wanted = iban_length(country);
        // Letters and digits from the start, blanks skipped, up to 34.
        QString compact;
        // ends[k] is the position in the row's text just past compact[k]. In "DE02 1203" the fifth
        // character, compact[4], stands at 5, so ends[4] is 6. This brings a length in `compact`
        // back to a range that includes the blanks.
        QVector<int> ends;
        for (int i = static_cast<int>(m.capturedStart()); i < text.size() && compact.size() < 34; ++i) {
            const QChar c = text.at(i);
            // One blank is the usual grouping; two in a row end the number.
            if (c == QLatin1Char(' ')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char(' '))
                    break;
                continue;
            }
            if (!(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
                break;
            compact += c;
            ends.append(i + 1);
        }
        // Tests the first `length` characters and records a candidate if they pass. `length` must
        // be at least 4 and at most compact.size(), as it indexes the check digits and `ends`;
        // both callers below keep to that.
        auto accept = [&](int length) {
            QString candidate = compact.left(length);
            candidate[2] = as_digit(candidate[2]);
            candidate[3] = as_digit(candidate[3]);
            // As read, or with the letters that look like digits taken for
            // digits: most countries' account numbers have no letters.
            QString digits = candidate;
            for (int i = 4; i < digits.size(); ++i)
                digits[i] = as_digit(digits[i]);
            if (!iban_valid(candidate) && !iban_valid(digits))
                return false;
            out.append({index, static_cast<int>(m.capturedStart()), ends[length - 1], 4, IBAN});
            return true;
        };
        // With a known length the text is cut to it, so digits or capitals standing after the
        // number do no harm. A number that is too short for its country is dropped.
        if (wanted > 0) {
            if (compact.size() >= wanted)
                accept(wanted);
        } else {
            // Longest first, so a shorter stretch that passes the checksum by chance does not win
            // over a longer one that passes as well. 15 is the least iban_valid accepts.
            for (int length = static_cast<int>(compact.size()); length >= 15; --length)
                if (accept(length))
                    break;
        }
    }
}

// Narrows what the Luhn check lets through, which is about one in ten of arbitrary numbers.
// Expects digits only and at least four of them; find_cards has made sure of both by then.
bool card_prefix(const QString &digits)
{
    const int two = digits.left(2).toInt();
    const int four = digits.left(4).toInt();
    return digits.startsWith(QLatin1Char('4')) || (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720)
        || two == 34 || two == 37 || two == 36 || two == 38 || two == 30 || two == 35 || two == 62
        || digits.startsWith(QLatin1String("6011")) || two == 65;
}

void find_cards(const Row &row, int index, QVector<Candidate> &out)
{
    // The separators are optional, so an unbroken run of digits matches as well. The characters
    // barred in front keep out the tail of a decimal, an amount or a longer hyphenated number.
    static const QRegularExpression re =
        pattern(QStringLiteral("(?<![0-9A-Za-z.,-])[0-9OlI]{4}(?:[ -]?[0-9OlI]{2,6}){2,4}(?![0-9A-Za-z])"));
    auto it = re.globalMatch(row.text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString found = m.captured();
        const QStringList groups = found.split(QRegularExpression(QStringLiteral("[ -]")), Qt::SkipEmptyParts);
        QString digits;
        for (const QChar c : found)
            if (c != QLatin1Char(' ') && c != QLatin1Char('-'))
                digits += as_digit(c);
        // The pattern allows up to 4 + 4 * 6 = 28 digits, so the length is checked here on the
        // bare digits. Cheap tests come before the grouping, which needs the pieces measured.
        if (digits.size() < 13 || digits.size() > 19 || !luhn_valid(digits) || !card_prefix(digits))
            continue;
        if (groups.size() > 1) {
            // Printed cards come in fours, or 4-6-5 and 4-6-4.
            QVector<int> sizes;
            for (const QString &g : groups)
                sizes.append(static_cast<int>(g.size()));
            bool fours = true;
            // The last group is left out, since it may be shorter or longer: 4-4-4-4 and 4-4-4-4-3
            // both pass. A number without separators has one group and skips this whole check.
            for (int i = 0; i < sizes.size() - 1; ++i)
                fours = fours && sizes[i] == 4;
            const bool amex = sizes.size() == 3 && sizes[0] == 4 && sizes[1] == 6 && (sizes[2] == 5 || sizes[2] == 4);
            if (!fours && !amex)
                continue;
        }
        out.append({index, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()), 5, CARD});
    }
}

// Collects every reading of one row, overlapping ones included; "token: ghp_..." can come back
// both as a known form and as a labelled key. find_secrets picks among them by priority, so the
// order of the searches here does not decide anything between kinds.
void find_in_row(const Row &row, int index, QVector<Candidate> &out)
{
    const QString &text = row.text;
    for (const QRegularExpression &form : token_forms()) {
        auto it = form.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            out.append({index, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()), 1, TOKEN});
        }
    }
    {
        auto it = key_label().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            // Only the value becomes the candidate; the label stays readable.
            if (looks_random(m.captured(1)))
                out.append({index, static_cast<int>(m.capturedStart(1)), static_cast<int>(m.capturedEnd(1)), 2, TOKEN});
        }
    }
    {
        auto it = password_label().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            // The match begins with the label itself, so this also covers "PIN-Code". password_end
            // then insists on digits.
            const bool pin = m.captured().trimmed().toLower().startsWith(QLatin1String("pin"));
            const int from = static_cast<int>(m.capturedEnd());
            const int end = password_end(text, from, pin);
            // Masking dots and stars stand far lower than the label's letters,
            // whatever the recogniser makes of them.
            const int label_height = rect_of(row, static_cast<int>(m.capturedStart()), from).height();
            // password_end gives -1 for no password, which the first test catches. The value must
            // be at least 55 percent as high as its label: beside a label 20 pixels high, 11 pass
            // and 10 do not.
            if (end > from && rect_of(row, from, end).height() * 100 >= label_height * 55)
                out.append({index, from, end, 3, PASSWORD});
        }
    }
    find_ibans(row, index, out);
    find_cards(row, index, out);
    {
        static const QRegularExpression email = pattern(QStringLiteral(
            "(?<![A-Za-z0-9._%+-])[A-Za-z0-9][A-Za-z0-9._%+-]{0,63}@[A-Za-z0-9][A-Za-z0-9-]{0,62}"
            "(?:\\.[A-Za-z0-9-]{1,63})*\\.[A-Za-z]{2,24}(?![A-Za-z0-9])"));
        auto it = email.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            out.append({index, static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedEnd()), 6, EMAIL});
        }
    }
}

// The dashes around the words are not asked for, as recognition may garble them. Up to three words
// may stand before PRIVATE, so the various key types fit, while a public key's header does not.
bool key_block_line(const QString &text)
{
    static const QRegularExpression re = pattern(QStringLiteral("BEGIN\\s+(?:[A-Z0-9]+\\s+){0,3}PRIVATE\\s+KEY"), true);
    return re.match(text).hasMatch();
}

bool key_block_end(const QString &text)
{
    static const QRegularExpression re = pattern(QStringLiteral("END\\s+(?:[A-Z0-9]+\\s+){0,3}PRIVATE\\s+KEY"), true);
    return re.match(text).hasMatch();
}

// Weaker than key_material: shorter lines pass and randomness is not asked for. It is used only
// inside a block already begun, where a short line at the end still belongs to the key.
bool base64_line(const QString &text)
{
    static const QRegularExpression re = pattern(QStringLiteral("^[A-Za-z0-9+/=]{16,}$"));
    return re.match(QString(text).remove(QLatin1Char(' '))).hasMatch();
}

// A line of key material: long, nearly all base64 (the recogniser misreads
// a few characters) and random.
bool key_material(const QString &text)
{
    // One run of characters, which the recogniser may have cut once.
    if (text.count(QLatin1Char(' ')) > 1)
        return false;
    const QString compact = QString(text).remove(QLatin1Char(' '));
    if (compact.size() < 40)
        return false;
    // One character in ten may be wrong: a line of 64 passes with 6 foreign characters and fails
    // with 7.
    int foreign = 0;
    for (const QChar c : compact)
        foreign += !(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('/') || c == QLatin1Char('='));
    return foreign * 10 <= compact.size() && looks_random(compact);
}

// Private keys, each as one finding over its whole block: from its first
// line down to its end line, or as far as lines of key material go on. A
// block whose first or last line was not read at all still has one: the
// finding reaches a line further there.
void find_key_blocks(const QVector<Row> &rows, QVector<bool> &in_block, QVector<Finding> &findings)
{
    for (int i = 0; i < rows.size(); ++i) {
        if (in_block[i])
            continue;
        const bool begin = key_block_line(rows[i].text);
        // Without a header line, two rows of key material in succession are required. A single
        // long random row is left to find_in_row.
        if (!begin && !(key_material(rows[i].text) && i + 1 < rows.size() && key_material(rows[i + 1].text)))
            continue;
        QRect rect = rows[i].box;
        in_block[i] = true;
        bool end = false;
        int last = i;
        for (int j = i + 1; j < rows.size() && j <= i + KEY_BLOCK_ROWS; ++j) {
            const Row &next = rows[j];
            // Rows are sorted by height, so lines of a neighbouring column can lie between those
            // of the key. They are passed over, not taken as the end of the block, and stay
            // unmarked so that find_in_row still sees them.
            if (std::abs(next.box.left() - rows[i].box.left()) > 4 * rows[i].box.height())
                continue;  // another column
            end = key_block_end(next.text);
            if (!end && !base64_line(next.text) && !key_material(next.text))
                break;
            rect = rect.united(next.box);
            // Marked rows are neither the start of another block nor searched for single tokens,
            // so a key is reported once.
            in_block[j] = true;
            last = j;
            if (end)
                break;
        }
        // Distance from one line to the next, used as the height of an unread first or last line.
        // With the first top at 100 and the last, nine rows below, at 280, it is 180 / 9 = 20. A
        // block of one line has no distance to measure and takes its own height.
        const int pitch = last > i ? (rows[last].box.top() - rows[i].box.top()) / (last - i) : rect.height();
        if (!begin)
            rect.setTop(rect.top() - pitch);
        if (!end)
            rect.setBottom(rect.bottom() + pitch);
        findings.append({TOKEN, rect});
    }
}

}  // namespace

// `scale` is how much larger the recognised picture was than the original; dividing by it brings
// the boxes back to original pixels. Lines that do not fit the table are skipped one by one, so a
// damaged line costs only itself.
QVector<Word> parse_tsv(const QByteArray &tsv, double scale)
{
    QVector<Word> words;
    // Written as a negation so that NaN is caught along with zero and negative values.
    if (!(scale > 0))
        scale = 1.0;
    const QByteArray bounded = tsv.left(MAX_TSV_BYTES);
    const QList<QByteArray> lines = bounded.split('\n');
    for (const QByteArray &line : lines) {
        if (words.size() >= MAX_WORDS)
            break;
        const QList<QByteArray> fields = line.split('\t');
        // level page block par line word left top width height conf text
        if (fields.size() < 12 || fields[0] != "5")
            continue;
        bool ok = true;
        // The ten columns before the confidence, which is not read here as it need not be a whole
        // number.
        int numbers[10];
        for (int i = 0; i < 10 && ok; ++i)
            numbers[i] = fields[i].toInt(&ok);
        if (!ok)
            continue;
        // Joined again from the twelfth column on, in case the text itself contains a tab.
        QString text = QString::fromUtf8(fields.mid(11).join('\t')).trimmed();
        if (text.isEmpty() || numbers[8] <= 0 || numbers[9] <= 0)
            continue;
        text.truncate(MAX_WORD_CHARS);
        Word word;
        word.text = text;
        // Edges are rounded outwards so the box never loses part of a glyph. At scale 2, left 101
        // and width 25 give floor(50.5) = 50 and ceil(63) = 63. QRect's second corner is
        // inclusive, hence the - 1 below: the box covers 50 to 62.
        const int left = static_cast<int>(std::floor(numbers[6] / scale));
        const int top = static_cast<int>(std::floor(numbers[7] / scale));
        const int right = static_cast<int>(std::ceil((numbers[6] + numbers[8]) / scale));
        const int bottom = static_cast<int>(std::ceil((numbers[7] + numbers[9]) / scale));
        word.box = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
        word.block = numbers[2];
        word.paragraph = numbers[3];
        word.line = numbers[4];
        words.append(word);
    }
    return words;
}

// Key blocks come first in the result, then the other findings from top to bottom and left to
// right within a row. At most MAX_FINDINGS are returned, so on a crowded picture it is the lower
// rows that drop out.
QVector<Finding> find_secrets(const QVector<Word> &input)
{
    const QVector<Word> words = input.mid(0, MAX_WORDS);
    const QVector<Row> rows = rows_of(words);
    QVector<Finding> findings;
    QVector<bool> in_key_block(rows.size(), false);

    // Must run before the rows are searched one by one, as it fills the marks that the loop below
    // goes by.
    find_key_blocks(rows, in_key_block, findings);

    QVector<Candidate> candidates;
    for (int i = 0; i < rows.size(); ++i)
        if (!in_key_block[i])
            find_in_row(rows[i], i, candidates);
    // The most specific reading of a stretch of text wins; the rest overlap it.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.row != b.row ? a.row < b.row : a.priority != b.priority ? a.priority < b.priority : a.start < b.start;
    });
    QVector<Candidate> accepted;
    for (const Candidate &c : candidates) {
        bool overlaps = false;
        for (const Candidate &a : accepted)
            overlaps = overlaps || (a.row == c.row && c.start < a.end && a.start < c.end);
        if (!overlaps)
            accepted.append(c);
    }
    // Back to reading order, which the sort by priority had broken up.
    std::stable_sort(accepted.begin(), accepted.end(), [](const Candidate &a, const Candidate &b) {
        return a.row != b.row ? a.row < b.row : a.start < b.start;
    });
    for (const Candidate &c : accepted) {
        if (findings.size() >= MAX_FINDINGS)
            break;
        const QRect rect = rect_of(rows[c.row], c.start, c.end);
        if (!rect.isEmpty())
            findings.append({c.kind, rect});
    }
    // The loop above stops at the limit, but find_key_blocks does not count, so its findings alone
    // could exceed it.
    findings.resize(std::min<int>(findings.size(), MAX_FINDINGS));
    return findings;
}

// The ISO 7064 check on an IBAN without blanks: 15 to 34 characters, capitals and ASCII digits
// only, beginning with two letters and two digits. Lower case fails, and so do misread check
// digits, which is why find_ibans replaces those first.
bool iban_valid(const QString &compact)
{
    if (compact.size() < 15 || compact.size() > 34)
        return false;
    for (int i = 0; i < compact.size(); ++i) {
        const QChar c = compact.at(i);
        const bool letter = c >= QLatin1Char('A') && c <= QLatin1Char('Z');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if ((i < 2 && !letter) || (i >= 2 && i < 4 && !digit) || (!letter && !digit))
            return false;
    }
    // Country code and check digits go to the end, as the checksum is defined over that order.
    const QString rearranged = compact.mid(4) + compact.left(4);
    int remainder = 0;
    for (const QChar c : rearranged) {
        const int value = c.isDigit() ? c.digitValue() : c.unicode() - 'A' + 10;
        // The number is far too long for an integer, so the remainder is carried along. A letter
        // counts as two digits (A is 10, Z is 35) and shifts by 100: from remainder 5, a B gives
        // 511 % 97 = 26. The value stays below 9700 throughout.
        remainder = value >= 10 ? (remainder * 100 + value) % 97 : (remainder * 10 + value) % 97;
    }
    return remainder == 1;
}

bool luhn_valid(const QString &digits)
{
    if (digits.isEmpty())
        return false;
    int sum = 0;
    bool twice = false;
    // From the right, because doubling is counted from the last digit; from the left, numbers of
    // odd and even length would differ. "91" gives 1, then 9 doubled to 18, less 9 is 9, and the
    // sum of 10 passes.
    for (int i = static_cast<int>(digits.size()) - 1; i >= 0; --i) {
        const QChar c = digits.at(i);
        // isDigit also accepts digits of other scripts, so the second test limits it to ASCII.
        if (!c.isDigit() || c.unicode() > '9')
            return false;
        int d = c.digitValue();
        if (twice) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Shannon entropy per character, from how often each one occurs in the text itself. One repeated
// character gives 0, four equally frequent ones give 2. A text of n characters cannot exceed
// log2(n), about 4.3 for 20, so thresholds must fit the shortest length they are used on.
double entropy_bits(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QHash<QChar, int> counts;
    for (const QChar c : text)
        ++counts[c];
    double bits = 0;
    for (const int n : counts) {
        const double p = double(n) / text.size();
        bits -= p * std::log2(p);
    }
    return bits;
}

// Tells generated keys from words, names and paths by length, mix of characters and entropy. Used
// for labelled values and for lines of key material alike, so a change here moves both.
bool looks_random(const QString &value)
{
    if (value.size() < 20)
        return false;
    int lower = 0, upper = 0, digit = 0;
    for (const QChar c : value) {
        lower += c.isLower();
        upper += c.isUpper();
        digit += c.isDigit();
    }
    const int classes = (lower > 0) + (upper > 0) + (digit > 0);
    // A digit is required, and so is a letter of either case: long words and plain numbers both
    // fail.
    if (classes < 2 || digit == 0)
        return false;
    // Hex keys draw on 16 symbols only, so they reach less entropy per character.
    static const QRegularExpression hex = pattern(QStringLiteral("^[0-9a-fA-F]{32,}$"));
    // "abc123" repeated to 22 characters has the length and the mix, but six symbols give at most
    // log2(6), about 2.6, and it fails. Hex tops out at log2(16) = 4, which leaves too little room
    // above 3.5 for a key of 32 characters.
    return entropy_bits(value) >= (hex.match(value).hasMatch() ? 3.0 : 3.5);
}

// Counts per kind in a fixed order, whatever order the findings have; kinds that do not occur are
// left out. A kind missing from this list would not be counted, so a new one has to be added here.
QString summary(const QVector<Finding> &findings)
{
    QStringList parts;
    for (const QString &kind : {PASSWORD, TOKEN, EMAIL, IBAN, CARD}) {
        const auto n =
            std::count_if(findings.begin(), findings.end(), [&](const Finding &f) { return f.kind == kind; });
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(kind);
    }
    return parts.isEmpty() ? QStringLiteral("nichts") : parts.join(QStringLiteral(", "));
}

}  // namespace snaplark::secrets
