#include <QDir>
#include <QtTest>

#include "logger.h"
#include "ocr.h"
#include "storage.h"
#include "support/testenv.h"
#include "support/text_image.h"

using namespace snaplark;

namespace {

// The pattern has to match the file names that recognize() uses, which
// runs_tesseract_with_the_designed_command() checks as well.
QStringList leftover_images()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("snaplark-ocr-*")}, QDir::Files);
}

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Turns the exception into a text that can be compared. A run that succeeds gives "<no error>",
// which matches none of the expected messages; exceptions of other types are not caught.
QString recognition_error(const QImage &image, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    try {
        ocr::recognize(image, timeout);
    } catch (const ocr::OcrError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Rendered on first use rather than at program start, because drawing text needs the application
// object that QTEST_MAIN creates.
const QImage &some_text()
{
    static const QImage image = testing::render_text({QStringLiteral("Hallo")}, QSize(300, 80), 24);
    return image;
}

}  // namespace

class TestOcr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        // The languages are asked once per process: here, of the real tesseract.
        QCOMPARE(ocr::tesseract_languages(), QStringLiteral("deu+eng"));
        QVERIFY(ocr::available());
    }

    void cleanup()
    {
        QDir(testing::fake_bin_dir()).removeRecursively();
        // Runs after the failing and killed runs too, so the image must be removed on every one of
        // those paths.
        QCOMPARE(leftover_images(), QStringList());
    }

    void prepare_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("small is doubled") << QSize(800, 600) << QSize(1600, 1200);
        // Doubling needs both sides below 1600: 1599 is still doubled to 3198, while the next row
        // stays as it is because of its width alone.
        QTest::newRow("tall below the limit") << QSize(900, 1599) << QSize(1800, 3198);
        QTest::newRow("at the limit stays") << QSize(1600, 900) << QSize(1600, 900);
    }

    void prepare()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 40));
        const QImage prepared = ocr::prepare(image);
        QCOMPARE(prepared.size(), expected);
        QCOMPARE(prepared.format(), QImage::Format_Grayscale8);
        // qGray weighs the channels 11, 16 and 5 out of 32: (200*11 + 40*16 + 40*5) / 32 = 95. The
        // image has one colour, so scaling cannot change the pixel.
        QCOMPARE(prepared.pixelColor(5, 5), QColor(qGray(qRgb(200, 40, 40)), qGray(qRgb(200, 40, 40)),
                                                   qGray(qRgb(200, 40, 40))));
    }

    void clean_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        // Blank lines at both ends, spaces at line ends, carriage returns and the closing form
        // feed all go. The rows below show what stays: blank lines between paragraphs and the
        // indent of a line.
        QTest::newRow("tesseract output") << "\n\nerste Zeile   \r\nzweite Zeile\n\n\n\f"
                                          << "erste Zeile\nzweite Zeile";
        QTest::newRow("paragraphs stay") << "Absatz eins  \n\nAbsatz zwei\t\n" << "Absatz eins\n\nAbsatz zwei";
        QTest::newRow("indent stays") << "  eingerückt\n" << "  eingerückt";
        QTest::newRow("only blanks") << " \n\f\n \n" << "";
    }

    void clean()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(ocr::clean(raw), expected);
    }

    void choose_languages_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        const QString heading = QStringLiteral("List of available languages in \"/usr/share/tessdata/\" (3):\n");
        // German comes first whatever the order of the list, and osd is left out because it
        // detects orientation and script, not a language. Without deu and eng another installed
        // language is taken, and an empty result means there is none.
        QTest::newRow("deu and eng") << heading + "eng\nosd\ndeu\n" << "deu+eng";
        QTest::newRow("only eng") << heading + "eng\nosd\n" << "eng";
        QTest::newRow("other language") << heading + "osd\nfra\n" << "fra";
        QTest::newRow("only osd") << heading + "osd\n" << "";
        QTest::newRow("heading only") << heading << "";
        QTest::newRow("blanks around") << heading + "  deu  \n\n" << "deu";
    }

    void choose_languages()
    {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(ocr::choose_languages(output), expected);
    }

    void recognizes_rendered_text_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("german") << QStringList{QStringLiteral("Größere Änderungen müssen geprüft werden."),
                                               QStringLiteral("Über das Menü öffnet sich der Ordner.")};
        QTest::newRow("english") << QStringList{QStringLiteral("The quick brown fox jumps over the lazy dog."),
                                                QStringLiteral("Screenshots are uploaded to your account.")};
        QTest::newRow("200 characters") << QStringList{
            QStringLiteral("Snaplark speichert Bildschirmfotos im Ordner Bilder und"),
            QStringLiteral("kopiert den Link sofort in die Zwischenablage. Text on"),
            QStringLiteral("the screen is read locally, nothing leaves this computer"),
            QStringLiteral("unless you upload the image yourself.")};
    }

    void recognizes_rendered_text()
    {
        QFETCH(QStringList, lines);
        const QString expected = lines.join(QLatin1Char('\n'));
        // The height grows with the text: two lines give 60 + 45 * 2 = 150 pixels, four give 240.
        const QImage image = testing::render_text(lines, QSize(900, 60 + 45 * lines.size()), 22);
        const QString text = ocr::recognize(image);
        const double accuracy = testing::char_accuracy(expected, text);
        // Real recognition may miss a letter, so a close match is enough. On failure the text and
        // its accuracy are printed.
        QVERIFY2(accuracy >= 0.97, qPrintable(QStringLiteral("%1 (%2)").arg(text).arg(accuracy)));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
    }

    void empty_image_gives_empty_text()
    {
        QImage blank(640, 480, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(ocr::recognize(blank), QString());
    }

    void null_image_starts_nothing()
    {
        const QString trace = testing::test_home() + QStringLiteral("/started");
        // This script leaves a file behind as soon as it is started, so a missing file proves that
        // no process ran for the null image.
        testing::write_fake_program(QStringLiteral("tesseract"), "#!/bin/sh\ntouch '" + trace.toUtf8() + "'\n");
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});
        QCOMPARE(ocr::recognize(QImage()), QString());
        QVERIFY(!QFileInfo::exists(trace));
    }

    void runs_tesseract_with_the_designed_command()
    {
        const QString record = testing::test_home() + QStringLiteral("/call");
        // The script writes down its arguments one per line, then whether the image exists and is
        // not empty, then the thread limit. Its output has blanks around the text to show that
        // recognize() cleans it.
        testing::write_fake_program(
            QStringLiteral("tesseract"),
            "#!/bin/sh\n"
            "{ printf '%s\\n' \"$@\"; [ -s \"$1\" ] && echo image-present; echo \"OMP=$OMP_THREAD_LIMIT\"; } > '"
                + record.toUtf8() + "'\n"
                "printf '\\n Text  \\r\\n\\f'\n");
        // OMP_THREAD_LIMIT is listed without a value to keep one from the caller's environment
        // out; the 1 found below then comes from recognize().
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin",
                                      QStringLiteral("OMP_THREAD_LIMIT")});
        QCOMPARE(ocr::recognize(some_text()), QStringLiteral(" Text"));
        const QStringList call = read_text(record).split(QLatin1Char('\n'));
        // Guards the at() calls below, which must not go past the end of the list.
        QVERIFY2(call.size() >= 8, qPrintable(call.join(QLatin1Char('|'))));
        QVERIFY(call.at(0).startsWith(QDir::tempPath() + QStringLiteral("/snaplark-ocr-")));
        QVERIFY(call.at(0).endsWith(QStringLiteral(".png")));
        // The script cannot list languages, so deu+eng is the choice kept since initTestCase().
        QCOMPARE(call.mid(1, 6), (QStringList{"stdout", "--psm", "3", "-l", "deu+eng", "image-present"}));
        QCOMPARE(call.at(7), QStringLiteral("OMP=1"));
    }

    void failure_reports_the_error_output()
    {
        const QByteArray noise(1000, 'E');
        testing::write_fake_program(QStringLiteral("tesseract"),
                                    "#!/bin/sh\nprintf '  " + noise + "\\n' >&2\nexit 1\n");
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});
        QCOMPARE(recognition_error(some_text()),
                 QStringLiteral("Texterkennung fehlgeschlagen: tesseract meldet einen Fehler."));
        QFile log(storage::log_path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("tesseract fehlgeschlagen: ") + QString(300, QLatin1Char('E'))));
    }

    void hanging_tesseract_is_killed()
    {
        const QString pidfile = testing::test_home() + QStringLiteral("/pid");
        testing::write_fake_program(QStringLiteral("tesseract"),
                                    "#!/bin/sh\necho $$ > '" + pidfile.toUtf8() + "'\nexec sleep 60\n");
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});
        QElapsedTimer clock;
        clock.start();
        const QString error = recognition_error(some_text(), std::chrono::milliseconds(400));
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(error, QStringLiteral("Texterkennung dauerte zu lange und wurde abgebrochen."));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + read_text(pidfile).trimmed() + QStringLiteral("/exe")));
    }

    void missing_tesseract()
    {
        // PATH holds nothing but the directory of the scripts, which cleanup() removed after the
        // case before.
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir()});
        QVERIFY(!ocr::find_tesseract());
        QCOMPARE(recognition_error(some_text()),
                 QStringLiteral("Für die Texterkennung fehlt tesseract (Paket tesseract-ocr und tesseract-ocr-deu)."));
        // Decided once: still reported as available.
        QVERIFY(ocr::available());
    }
};

QTEST_MAIN(TestOcr)
#include "test_ocr.moc"
