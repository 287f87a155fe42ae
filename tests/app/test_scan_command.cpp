/*
 * Runs the built program as a child process with the "scan" argument and checks its exit status,
 * standard output and standard error. initTestCase() first writes the pictures and the broken
 * files into the test home, and the tests then pass those paths to scan(), which returns a Run.
 * The statuses checked are 0 for findings, 1 for none and 2 for an error, even when another file
 * in the same call gave a finding. A finding is one line with path, kind and box, separated by
 * tabs.
 */
#include <QDir>
#include <QProcess>
#include <QtTest>

#include "storage.h"
#include "support/huge_png.h"
#include "support/testenv.h"
#include "support/text_image.h"

namespace {

QString program() { return snaplark::testing::binary_dir() + QStringLiteral("/src/snaplark"); }

struct Run {
    int exit_code = -1;
    QString output;
    QString errors;
};

// A process that cannot start or runs longer than a minute yields the default Run, whose exit code
// of -1 matches none of the expected statuses. The second wait after kill() lets the child end
// before QProcess is destroyed.
Run scan(const QStringList &files, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program(), QStringList{QStringLiteral("scan")} + files);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // exitCode() means nothing after a crash, so a crash is turned into -1 as well, though its
    // output is kept.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

QString dir() { return snaplark::testing::test_home(); }

QString picture(const QString &name, const QStringList &lines)
{
    const QString path = dir() + QLatin1Char('/') + name;
    // The height grows with the text: one line gives 100 pixels, two lines give 140.
    snaplark::testing::render_text(lines, QSize(800, 60 + 40 * lines.size()), 20).save(path);
    return path;
}

const QString SECRET = QStringLiteral("Tr0ub4dor&3");

}  // namespace

class TestScanCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(program()).isExecutable());
        _secret = picture(QStringLiteral("secret.png"),
                          {QStringLiteral("Server: build.example.net"), QStringLiteral("Passwort: ") + SECRET});
        _mail = picture(QStringLiteral("mail.png"), {QStringLiteral("Kontakt: erika.mustermann@example.de")});
        _clean = picture(QStringLiteral("clean.png"), {QStringLiteral("Passwort vergessen? Hier neu setzen.")});
        _text = dir() + QStringLiteral("/notes.png");
        QFile text(_text);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // Plain text under a .png name, for the row that expects the content to be refused
        // whatever the name says.
        text.write("Passwort: geheim\n");
        text.close();
        // 20000 x 20000 is 400 million pixels. A failed check here in initTestCase() keeps the
        // tests from running without their files.
        _huge = snaplark::testing::write_huge_png(dir() + QStringLiteral("/huge.png"), 20000, 20000);
        QVERIFY(!_huge.isEmpty());
    }

    void one_line_per_finding()
    {
        const Run run = scan({_secret, _clean, _mail});
        QCOMPARE(run.exit_code, 0);
        const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Three files but two lines: the clean picture prints nothing, and the findings follow the
        // order of the arguments.
        QCOMPARE(lines.size(), 2);
        const QStringList first = lines[0].split(QLatin1Char('\t'));
        QCOMPARE(first.size(), 3);
        QCOMPARE(first[0], _secret);
        QCOMPARE(first[1], QStringLiteral("password"));
        const QStringList box = first[2].split(QLatin1Char(','));
        QCOMPARE(box.size(), 4);
        // The second line of text, right of "Passwort: ".
        const QRect rect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
        // The fields are x, y, width and height. The allowed area spans x 100 to 349 and y 50 to
        // 89. Fields that are not numbers become 0, and a null rectangle is contained in nothing,
        // so they fail here too.
        QVERIFY2(QRect(100, 50, 250, 40).contains(rect), qPrintable(first[2]));
        QCOMPARE(lines[1].section(QLatin1Char('\t'), 0, 1), _mail + QStringLiteral("\temail"));
        // Kinds and places only: the secret itself is written nowhere.
        QVERIFY(!run.output.contains(SECRET));
        QVERIFY(!run.errors.contains(SECRET));
        QFile log(snaplark::storage::log_path());
        // The log has to exist: without this check a missing one would pass as free of the secret.
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(log.readAll()).contains(SECRET));
    }

    void nothing_found()
    {
        const Run run = scan({_clean});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QString());
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("lines");
        QTest::newRow("no file") << QStringList{} << QStringLiteral("scan: keine Datei angegeben") << 0;
        QTest::newRow("missing") << QStringList{dir() + QStringLiteral("/missing.png")}
                                 << QStringLiteral("Datei nicht lesbar: missing.png") << 0;
        // Only the start of the message is compared, without a name after it.
        QTest::newRow("a folder") << QStringList{dir()} << QStringLiteral("Datei nicht lesbar: ") << 0;
        QTest::newRow("no picture") << QStringList{dir() + QStringLiteral("/notes.png")}
                                    << QStringLiteral("Kein Bild in einem lesbaren Format: notes.png") << 0;
        QTest::newRow("too many pixels") << QStringList{dir() + QStringLiteral("/huge.png")}
                                         << QStringLiteral("huge.png") << 0;
        // The other files are scanned still; the status tells of the error.
        QTest::newRow("one of two")
            << QStringList{dir() + QStringLiteral("/missing.png"), dir() + QStringLiteral("/secret.png")}
                                    << QStringLiteral("Datei nicht lesbar: missing.png") << 1;
    }

    void errors()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, message);
        QFETCH(int, lines);
        const Run run = scan(files);
        QCOMPARE(run.exit_code, 2);
        QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
        QCOMPARE(run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), lines);
    }

    void without_tesseract()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The program is started by its path and needs no PATH, so this setting affects only what
        // the child itself looks up.
        environment.insert(QStringLiteral("PATH"), dir() + QStringLiteral("/empty"));
        const Run run = scan({_secret}, environment);
        QCOMPARE(run.exit_code, 2);
        QVERIFY2(run.errors.contains(QStringLiteral("secret.png: Für die Texterkennung fehlt tesseract "
                                                    "(Paket tesseract-ocr und tesseract-ocr-deu).")),
                 qPrintable(run.errors));
        QCOMPARE(run.output, QString());
    }

private:
    QString _secret, _mail, _clean, _text, _huge;
};

QTEST_MAIN(TestScanCommand)
#include "test_scan_command.moc"
