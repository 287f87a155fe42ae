#include <QtTest>

#include "secrets.h"

using namespace snaplark;
using secrets::Finding;
using secrets::Word;

namespace {

// The words of `text` on one line at `top`, 10 px per character, one blank
// of 10 px between words; "|" starts a new tesseract block on the same line.
QVector<Word> line(const QString &text, int top = 100, int line_number = 1)
{
    QVector<Word> words;
    int x = 10;
    int block = 1;
    for (const QString &part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("|")) {
            ++block;
            x += 60;
            continue;
        }
        words.append({part, QRect(x, top, 10 * static_cast<int>(part.size()), 20), block, 1, line_number});
        x += 10 * static_cast<int>(part.size()) + 10;
    }
    return words;
}

QStringList kinds(const QVector<Finding> &findings)
{
    QStringList out;
    for (const Finding &f : findings)
        out << f.kind;
    return out;
}

}  // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString P = secrets::PASSWORD, T = secrets::TOKEN, E = secrets::EMAIL, I = secrets::IBAN,
                      C = secrets::CARD;
        QTest::newRow("password after label") << "Passwort: Sommer2024!" << QStringList{P};
        QTest::newRow("label in a variable") << "DB_PASSWORD=Sommer2024!xk" << QStringList{P};
        QTest::newRow("german compound") << "WLAN-Passwort: Gr1ne-Wiese-77" << QStringList{P};
        QTest::newRow("kennwort") << "Kennwort = Blau#Meer-42" << QStringList{P};
        QTest::newRow("pin digits") << "PIN: 4711" << QStringList{P};
        QTest::newRow("pin not digits") << "PIN: nicht gesetzt" << QStringList{};
        QTest::newRow("prompt") << "deploy@build's password: Tr0ub4dor&3" << QStringList{P};
        QTest::newRow("masked") << "Passwort: ••••••••" << QStringList{};
        QTest::newRow("stars") << "password: ********" << QStringList{};
        QTest::newRow("variable") << "DB_PASSWORD=${DB_PASSWORD}" << QStringList{};
        QTest::newRow("variable misread") << "DB_PASSWORD=S(DB_PASSWORD}" << QStringList{};
        QTest::newRow("placeholder") << "Kennwort: (nicht gesetzt)" << QStringList{};
        QTest::newRow("prose after the label") << "Passwort: mindestens zwölf Zeichen lang" << QStringList{};
        QTest::newRow("no separator") << "Passwort vergessen?" << QStringList{};
        QTest::newRow("spin is no pin") << "Spin: 4711" << QStringList{};
        QTest::newRow("secret quoted") << "secret: \"Pl4n-B-f3hlt\"," << QStringList{P};
        QTest::newRow("cloud key") << "AWS_ACCESS_KEY_ID=AKIAZ3MHQX7T2LRB5KWD" << QStringList{T};
        QTest::newRow("hosting token") << "GITHUB_TOKEN=ghp_LOvcDhsq4GfJNCIDUFT6TJVFIgQG2EXssWYn" << QStringList{T};
        QTest::newRow("chat token") << "xoxb-955027761412-1963377773314-BSiA92ePR9ysoeXaNKQXFaaN" << QStringList{T};
        QTest::newRow("payment key") << "sk_live_4eC39HqLyjWDarjtT1zdp7dc" << QStringList{T};
        QTest::newRow("web token")
            << "token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"
            << QStringList{T};
        QTest::newRow("web token cut at a dot")
            << "\"eyJhbGci0iJSUzI1NiJ9.eyJpc3MiOiJleGFtcGxlIiwiZXhwIjoxNzAwMDAwMDAwfQ .fdBiAkG8d33HfKApZfhyoWwW\","
            << QStringList{T};
        QTest::newRow("hex key after label") << "api_key = 207322570cdb72e431d5f4fde772dbce" << QStringList{T};
        QTest::newRow("bearer") << "Authorization: Bearer a8Kd93LmQp02XzVb71NcTe55Rw" << QStringList{T};
        QTest::newRow("commit hash alone") << "commit 9fceb02d0ae598e95dc970b74767f19372d61af8" << QStringList{};
        QTest::newRow("token prose") << "Token: siehe Passwortmanager" << QStringList{};
        QTest::newRow("email") << "Kontakt: erika.mustermann@example.de" << QStringList{E};
        QTest::newRow("no email") << "support at example dot com" << QStringList{};
        QTest::newRow("iban grouped") << "IBAN: DE89 3704 0044 0532 0130 00 BIC COBADEFFXXX" << QStringList{I};
        QTest::newRow("iban austria") << "Bankverbindung: AT61 1904 3002 3457 3201" << QStringList{I};
        QTest::newRow("iban compact") << "GB29NWBK60161331926819" << QStringList{I};
        QTest::newRow("iban with letters that look like digits")
            << "FR69 2004 1010 0505 0001 3B02 606" << QStringList{I};
        QTest::newRow("iban bad checksum") << "IBAN: DE88 3704 0044 0532 0130 00" << QStringList{};
        QTest::newRow("iban read with O") << "DE89 37O4 0044 0532 0130 00" << QStringList{I};
        QTest::newRow("iban check digits read with O") << "IBAN DEO2 1203 0000 0000 2020 51" << QStringList{I};
        QTest::newRow("card") << "Karte: 4111 1111 1111 1111" << QStringList{C};
        QTest::newRow("card amex") << "3782 822463 10005" << QStringList{C};
        QTest::newRow("card compact") << "5555555555554444" << QStringList{C};
        QTest::newRow("card bad luhn") << "4111 1111 1111 1112" << QStringList{};
        QTest::newRow("card odd groups") << "4111 11 1111 1111 11" << QStringList{};
        QTest::newRow("phone") << "+49 30 1234567" << QStringList{};
        QTest::newRow("prose is no key material")
            << "Benachrichtigungen WLAN-Passwort: Grine-Wiese-77 it@kanzlei-example.de" << QStringList{P, E};
        QTest::newRow("several") << "Passwort: hunter2x mail@example.org 4111111111111111" << QStringList{P, E, C};
    }

    void kinds()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(::kinds(secrets::find_secrets(line(text))), expected);
    }

    // The box covers the secret, not its label, with a character to spare.
    void rectangle_of_a_value_inside_a_word()
    {
        const QVector<Finding> found = secrets::find_secrets(line(QStringLiteral("DB_PASSWORD=abc123")));
        QCOMPARE(found.size(), 1);
        // "DB_PASSWORD=" is 12 characters at 10 px from x = 10.
        QCOMPARE(found[0].rect, QRect(QPoint(10 + 110, 100), QPoint(10 + 180 - 1, 119)));
    }

    // A form's label and its field come as two blocks of one line.
    void label_and_field_in_two_blocks()
    {
        const QVector<Finding> found = secrets::find_secrets(line(QStringLiteral("Passwort: | K4ffee#Tasse9")));
        QCOMPARE(::kinds(found), QStringList{secrets::PASSWORD});
        QCOMPARE(found[0].rect.left(), 10 + 90 + 10 + 60);
    }

    void private_key_block()
    {
        QVector<Word> words = line(QStringLiteral("$ cat id_rsa"), 10, 1);
        words += line(QStringLiteral("-----BEGIN RSA PRIVATE KEY-----"), 40, 2);
        words += line(QStringLiteral("MIIEowIBAAKCAQEAuV3kq9pXw0aL2s7fG1hJkLmNoPqRsTuVwXyZ"), 70, 3);
        words += line(QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB=="), 100, 4);
        words += line(QStringLiteral("-----END RSA PRIVATE KEY-----"), 130, 5);
        words += line(QStringLiteral("$ ls"), 160, 6);
        const QVector<Finding> found = secrets::find_secrets(words);
        QCOMPARE(::kinds(found), QStringList{secrets::TOKEN});
        QCOMPARE(found[0].rect.top(), 40);
        QCOMPARE(found[0].rect.bottom(), 149);
    }

    // A block whose first and last lines were not read is still found, and
    // its finding reaches a line beyond the key material on either side.
    void private_key_block_without_its_frame()
    {
        QVector<Word> words =
            line(QStringLiteral("Y6eI8daV97sgJFkYMQro1RnM3PciUVW/XnEEg2mvlXq22wTRBObXXRZLvom3p886"), 40, 1);
        words += line(QStringLiteral("UtgeOnBt+WhEldzoaHFYO@Ofi7 4s5k5YHa26AAXO03QiX0fzMFewxTi8A5mp1Q0zx0"), 70, 2);
        words += line(QStringLiteral("vqaQNvFOkjWsrbmPWYnya2E32jLkvSO2bwI3jW9N=="), 100, 3);
        const QVector<Finding> found = secrets::find_secrets(words);
        QCOMPARE(::kinds(found), QStringList{secrets::TOKEN});
        QCOMPARE(found[0].rect.top(), 10);
        QCOMPARE(found[0].rect.bottom(), 149);
    }

    // Dots and stars in a password field, whatever the recogniser reads in
    // them, stand lower than the label's letters.
    void masked_field_read_as_letters()
    {
        QVector<Word> words = line(QStringLiteral("Passwort: KRKKKEEE"));
        words[1].box.setTop(words[1].box.top() + 12);
        QVERIFY(secrets::find_secrets(words).isEmpty());
        words[1].box.setTop(words[1].box.top() - 8);  // lower case letters: still a password
        QCOMPARE(::kinds(secrets::find_secrets(words)), QStringList{secrets::PASSWORD});
    }

    void checks_data()
    {
        QTest::addColumn<QString>("iban");
        QTest::addColumn<bool>("valid");
        QTest::newRow("de") << "DE89370400440532013000" << true;
        QTest::newRow("fr letters inside") << "FR1420041010050500013M02606" << true;
        QTest::newRow("one digit off") << "DE89370400440532013001" << false;
        QTest::newRow("too short") << "DE8937040044" << false;
        QTest::newRow("lower case") << "de89370400440532013000" << false;
    }

    void checks()
    {
        QFETCH(QString, iban);
        QFETCH(bool, valid);
        QCOMPARE(secrets::iban_valid(iban), valid);
    }

    void luhn()
    {
        QVERIFY(secrets::luhn_valid(QStringLiteral("4111111111111111")));
        QVERIFY(secrets::luhn_valid(QStringLiteral("378282246310005")));
        QVERIFY(!secrets::luhn_valid(QStringLiteral("4111111111111112")));
        QVERIFY(!secrets::luhn_valid(QStringLiteral("4111a11111111111")));
    }

    void parse_tsv()
    {
        const QByteArray tsv =
            "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
            "1\t1\t0\t0\t0\t0\t0\t0\t2000\t1000\t-1\t\n"
            "4\t1\t1\t1\t1\t0\t20\t40\t400\t30\t-1\t\n"
            "5\t1\t1\t1\t1\t1\t20\t40\t180\t30\t95.5\tPasswort:\n"
            "5\t1\t1\t1\t1\t2\t221\t41\t200\t29\t91.0\thunter2x\n"
            "5\t1\t1\t1\t1\t3\t500\t40\t10\t30\t5.0\t \n"
            "5\t1\t1\t1\tx\t4\t500\t40\t10\t30\t5.0\tbroken\n";
        const QVector<Word> words = secrets::parse_tsv(tsv, 2.0);
        QCOMPARE(words.size(), 2);
        QCOMPARE(words[0].text, QStringLiteral("Passwort:"));
        QCOMPARE(words[0].box, QRect(10, 20, 90, 15));
        // Odd pixels round outwards: the box still holds the whole word.
        QCOMPARE(words[1].box, QRect(QPoint(110, 20), QPoint(210, 34)));
        QCOMPARE(::kinds(secrets::find_secrets(words)), QStringList{secrets::PASSWORD});
    }

    // However much text a picture holds, the work and the answer stay bounded.
    void bounds()
    {
        QVector<Word> words;
        for (int row = 0; row < 400; ++row)
            words += line(QStringLiteral("a@b.de x@y.de c@d.de"), row * 30, row);
        QCOMPARE(secrets::find_secrets(words).size(), secrets::MAX_FINDINGS);
        QByteArray tsv;
        for (int i = 0; i < secrets::MAX_WORDS + 10; ++i)
            tsv += "5\t1\t1\t1\t1\t1\t0\t0\t10\t10\t90\tw\n";
        QCOMPARE(secrets::parse_tsv(tsv).size(), secrets::MAX_WORDS);
        // As many lines as words, one below the other.
        QVector<Word> lines;
        for (int i = 0; i < secrets::MAX_WORDS; ++i)
            lines.append({QStringLiteral("wort%1").arg(i), QRect(10 + i % 7, i * 12, 60, 10), i, 1, 1});
        QVERIFY(secrets::find_secrets(lines).isEmpty());
        const QVector<Word> long_word = {{QString(5000, QLatin1Char('x')), QRect(0, 0, 5000, 20), 1, 1, 1}};
        QVERIFY(secrets::find_secrets(long_word).isEmpty());
    }

    void summary()
    {
        const QVector<Finding> found = {{secrets::EMAIL, QRect(0, 0, 1, 1)},
                                        {secrets::PASSWORD, QRect(0, 0, 1, 1)},
                                        {secrets::EMAIL, QRect(0, 0, 1, 1)}};
        QCOMPARE(secrets::summary(found), QStringLiteral("1 password, 2 email"));
        QCOMPARE(secrets::summary({}), QStringLiteral("nichts"));
    }
};

QTEST_MAIN(TestSecrets)
#include "test_secrets.moc"
