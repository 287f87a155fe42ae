#include <atomic>
#include <thread>

#include <QSignalSpy>
#include <QtTest>

#include "logger.h"
#include "ocr.h"
#include "secret_scan.h"
#include "support/secret_screens.h"
#include "support/testenv.h"
#include "support/text_image.h"

#include <csignal>

using namespace snaplark;
using secrets::Finding;

namespace {

QString fonts_dir() { return qEnvironmentVariable("SNAPLARK_SOURCE_DIR") + QStringLiteral("/fonts"); }

// A finding answers a planted secret when it is of its kind and the
// blackout made of it would cover nearly all of its ink.
bool answers(const Finding &f, const testing::Planted &p)
{
    const QRect common = f.rect.adjusted(-3, -3, 3, 3).intersected(p.rect);
    const qint64 covered = qint64(common.width()) * common.height();
    return f.kind == p.kind && covered * 10 >= qint64(p.rect.width()) * p.rect.height() * 9;
}

struct Tally {
    int planted = 0;
    int found = 0;
    int clean_screens = 0;
    int clean_findings = 0;
    double recall() const { return planted ? double(found) / planted : 1.0; }
    double false_per_screen() const { return clean_screens ? double(clean_findings) / clean_screens : 0.0; }
};

// A picture with one password at a known place, and one without.
QImage with_password()
{
    return testing::render_text({QStringLiteral("Server: build.example.net"), QStringLiteral("Passwort: Tr0ub4dor&3")},
                                QSize(700, 160), 20);
}

// A tesseract that, while the file "hold" exists, writes its process id and
// waits; otherwise the real one.
void install_holding_tesseract()
{
    const QByteArray home = testing::test_home().toUtf8();
    testing::write_fake_program(QStringLiteral("tesseract"),
                                "#!/bin/sh\n"
                                "echo started >> '" + home + "/starts'\n"
                                "if [ -e '" + home + "/hold' ]; then echo $$ > '" + home + "/held'; exec sleep 60; fi\n"
                                "exec /usr/bin/tesseract \"$@\"\n");
}

bool process_alive(const QString &pid_file)
{
    QFile file(pid_file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const int pid = file.readAll().trimmed().toInt();
    return pid > 0 && ::kill(pid, 0) == 0;
}

}  // namespace

class TestSecretScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        QVERIFY(secrets::available());
    }

    void cleanup() { QDir(testing::fake_bin_dir()).removeRecursively(); }

    // Findings of a region come back in pixels of the whole picture.
    void scanner_reports_a_region_in_picture_pixels()
    {
        QImage picture(1000, 500, QImage::Format_RGB32);
        picture.fill(Qt::white);
        {
            QPainter painter(&picture);
            painter.drawImage(200, 300, with_password());
        }
        secrets::SecretScanner scanner;
        QSignalSpy ready(&scanner, &secrets::SecretScanner::findings_ready);
        const quint64 request = scanner.scan(picture, QRect(100, 250, 850, 250));
        QVERIFY(scanner.pending());
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.first().at(0).toULongLong(), request);
        const auto found = ready.first().at(1).value<QVector<Finding>>();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].kind, secrets::PASSWORD);
        // "Tr0ub4dor&3" on the second line, right of its label.
        QVERIFY2(QRect(300, 340, 300, 60).contains(found[0].rect), qPrintable(QStringLiteral("%1,%2 %3x%4")
            .arg(found[0].rect.x()).arg(found[0].rect.y()).arg(found[0].rect.width()).arg(found[0].rect.height())));
        QCOMPARE(scanner.findings(), found);
        QVERIFY(!scanner.pending());
    }

    // A newer request ends the running one: its tesseract is killed and
    // nothing of it is ever reported. Requests that come while it ends are
    // skipped for the newest.
    void newer_request_supersedes_the_running_one()
    {
        install_holding_tesseract();
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});
        const QString hold = testing::test_home() + QStringLiteral("/hold");
        const QString held = testing::test_home() + QStringLiteral("/held");
        const QString starts = testing::test_home() + QStringLiteral("/starts");
        QFile::remove(held);
        QFile::remove(starts);
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        secrets::SecretScanner scanner;
        QSignalSpy ready(&scanner, &secrets::SecretScanner::findings_ready);
        scanner.scan(with_password());
        QTRY_VERIFY_WITH_TIMEOUT(process_alive(held), 10000);
        QFile::remove(hold);
        scanner.scan(with_password());
        QImage clean(400, 100, QImage::Format_RGB32);
        clean.fill(Qt::white);
        const quint64 newest = scanner.scan(clean);
        QVERIFY(ready.wait(30000));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().at(0).toULongLong(), newest);
        QVERIFY(ready.first().at(1).value<QVector<Finding>>().isEmpty());
        QVERIFY(!process_alive(held));
        QFile started(starts);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll().count('\n'), 2);
    }

    // Going away with a scan under way ends it, without waiting for it.
    void scanner_ends_its_scan_when_destroyed()
    {
        install_holding_tesseract();
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});
        const QString hold = testing::test_home() + QStringLiteral("/hold");
        const QString held = testing::test_home() + QStringLiteral("/held");
        QFile::remove(held);
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        {
            secrets::SecretScanner scanner;
            scanner.scan(with_password());
            QTRY_VERIFY_WITH_TIMEOUT(process_alive(held), 10000);
        }
        QVERIFY(!process_alive(held));
        QFile::remove(hold);
    }

    void scan_failure_is_reported_in_german()
    {
        testing::write_fake_program(QStringLiteral("tesseract"), "#!/bin/sh\necho kaputt >&2\nexit 1\n");
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});
        secrets::SecretScanner scanner;
        QSignalSpy failed(&scanner, &secrets::SecretScanner::scan_failed);
        const quint64 request = scanner.scan(with_password());
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.first().at(0).toULongLong(), request);
        QCOMPARE(failed.first().at(1).toString(),
                 QStringLiteral("Texterkennung fehlgeschlagen: tesseract meldet einen Fehler."));
        QVERIFY(!scanner.pending());
    }

    // The figures of the README: recall over the planted secrets and false
    // findings per clean screen, for all sizes and for 11 px text alone.
    void recall_and_false_findings()
    {
        const QVector<testing::SecretScreen> screens = testing::secret_screens(fonts_dir());
        // The set as pictures, for a look at what the scanner had to read.
        const QString shots =
            qEnvironmentVariable("SNAPLARK_BINARY_DIR") + QStringLiteral("/screenshots/secret_screens");
        QDir().mkpath(shots);
        for (const testing::SecretScreen &s : screens)
            s.image.save(QStringLiteral("%1/%2.png").arg(shots, s.name));
        // Two at a time: the suite runs beside other tests.
        QVector<QVector<Finding>> results(screens.size());
        std::atomic_int next{0};
        auto work = [&] {
            for (int i = next++; i < screens.size(); i = next++)
                results[i] = secrets::scan(screens[i].image);
        };
        std::thread other(work);
        work();
        other.join();
        Tally all, small;
        int planted_screens = 0, clean_screens = 0;
        for (int i = 0; i < screens.size(); ++i) {
            const testing::SecretScreen &screen = screens[i];
            const QVector<Finding> &found = results[i];
            (screen.planted.isEmpty() ? clean_screens : planted_screens)++;
            int hits = 0;
            for (const testing::Planted &p : screen.planted) {
                if (std::any_of(found.begin(), found.end(), [&](const Finding &f) { return answers(f, p); }))
                    ++hits;
                else
                    qInfo("missed: %s %s at %d,%d", qPrintable(screen.name), qPrintable(p.kind), p.rect.x(), p.rect.y());
            }
            if (screen.planted.isEmpty())
                for (const Finding &f : found)
                    qInfo("false: %s %s at %d,%d", qPrintable(screen.name), qPrintable(f.kind), f.rect.x(), f.rect.y());
            for (Tally *t : {&all, screen.pixel_size == 11 ? &small : nullptr}) {
                if (!t)
                    continue;
                t->planted += screen.planted.size();
                t->found += hits;
                if (screen.planted.isEmpty()) {
                    ++t->clean_screens;
                    t->clean_findings += found.size();
                }
            }
        }
        qInfo("screens: %d with secrets, %d clean", planted_screens, clean_screens);
        for (const auto &[name, t] : {std::pair<const char *, const Tally &>{"all sizes", all}, {"11 px", small}})
            qInfo("%s: recall %.1f %% (%d of %d), false findings per clean screen %.2f (%d on %d)", name,
                  100 * t.recall(), t.found, t.planted, t.false_per_screen(), t.clean_findings, t.clean_screens);
        QVERIFY(all.planted >= 40);
        QVERIFY(clean_screens >= 20);
        QVERIFY2(all.recall() >= 0.95, "recall below 95 %");
        QVERIFY2(all.false_per_screen() <= 1.0, "more than one false finding per clean screen");
    }
};

QTEST_MAIN(TestSecretScan)
#include "test_secret_scan.moc"
