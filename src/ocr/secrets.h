#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QRect>
#include <QString>
#include <QVector>

// Finding secrets in recognised text: passwords after a label, access tokens
// by their forms, e-mail addresses, IBANs and card numbers. Pure: the words
// come from a recognition run elsewhere. What was found is never logged or
// handed on as text, only its kind and its place.
namespace snaplark::secrets {

inline const QString PASSWORD = QStringLiteral("password");
inline const QString TOKEN = QStringLiteral("token");
inline const QString EMAIL = QStringLiteral("email");
inline const QString IBAN = QStringLiteral("iban");
inline const QString CARD = QStringLiteral("card");

// Bounds on what one picture may bring: more is cut, never slower.
inline constexpr int MAX_WORDS = 20000;
inline constexpr int MAX_WORD_CHARS = 256;
inline constexpr int MAX_FINDINGS = 500;
inline constexpr int MAX_TSV_BYTES = 16 * 1024 * 1024;

// One recognised word and its box, in pixels of the scanned picture.
struct Word {
    QString text;
    QRect box;
    // tesseract's block, paragraph and line numbers, which hold the words
    // of one line together where boxes alone would not.
    int block = 0;
    int paragraph = 0;
    int line = 0;
};

struct Finding {
    QString kind;  // PASSWORD, TOKEN, EMAIL, IBAN or CARD
    QRect rect;    // in pixels of the scanned picture
    bool operator==(const Finding &other) const { return kind == other.kind && rect == other.rect; }
};

// The words of tesseract's "tsv" output, boxes divided by `scale` (the
// factor the picture was enlarged by before recognition). Rows that are no
// words, empty words and boxes of no size are skipped; at most MAX_WORDS.
QVector<Word> parse_tsv(const QByteArray &tsv, double scale = 1.0);

// Every secret among `words`, at most MAX_FINDINGS, in reading order.
QVector<Finding> find_secrets(const QVector<Word> &words);

// The checks behind the kinds, open for the tests.
bool iban_valid(const QString &compact);    // letters and digits only, checksum by mod 97
bool luhn_valid(const QString &digits);     // digits only
double entropy_bits(const QString &text);   // Shannon entropy per character
bool looks_random(const QString &value);    // long, mixed and of high entropy

// "2 password, 1 email": kinds and counts, for logs and messages.
QString summary(const QVector<Finding> &findings);

}  // namespace snaplark::secrets

Q_DECLARE_METATYPE(snaplark::secrets::Finding)
Q_DECLARE_METATYPE(QVector<snaplark::secrets::Finding>)
