/*
 * Checks the KWin screenshot client against a fake bus service, with no compositor involved. A
 * test that needs the service creates its own BusFake, confirms ready(), picks a behaviour and
 * picture size with set_mode() and then calls capture(). Successful pictures are compared pixel by
 * pixel with fake_pattern() of the same size, failures by the text of the KWinError. The remaining
 * tests run without the service and cover its absence, the desktop entry text and the path of the
 * running program.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include "kwin_screenshot.h"
#include "support/fake_pattern.h"
#include "support/bus_fake.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::kwin_screenshot;

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class TestKWinScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void available_follows_the_service()
    {
        // Has to come before the fake is created, since it shows that the answer depends on the
        // service being on the bus.
        QVERIFY(!available());
        testing::BusFake kwin(QStringLiteral("fake_kwin"), SERVICE);
        QVERIFY(kwin.ready());
        QVERIFY(available());
        // The service is still running here, so the variable alone turns the answer to false. It
        // is removed again because the environment is shared with the tests that follow.
        qputenv("FLATPAK_ID", "de.fotarra.Snaplark");
        QVERIFY(!available());
        qunsetenv("FLATPAK_ID");
    }

    void capture_kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("call");
        // An expected call reads method, screen name and options, joined by bars. Without a screen
        // the middle part stays empty, and the options are listed alphabetically.
        QTest::newRow("workspace") << "workspace" << ""
                                   << "CaptureWorkspace||include-cursor=false,native-resolution=true";
        QTest::newRow("screen") << "screen" << "HDMI-A-1"
                                << "CaptureScreen|HDMI-A-1|include-cursor=false,native-resolution=true";
        QTest::newRow("window") << "window" << ""
                                << "CaptureActiveWindow||include-cursor=false,include-decoration=true,"
                                   "include-shadow=false,native-resolution=true";
    }
    void capture_kinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, screen);
        QFETCH(QString, call);
        testing::BusFake kwin(QStringLiteral("fake_kwin"), SERVICE);
        QVERIFY(kwin.ready());
        kwin.set_mode(QStringLiteral("ok"), 300, 200);
        const QImage image = capture(kind, screen);
        QCOMPARE(kwin.calls().last(), call);
        QCOMPARE(image.size(), QSize(300, 200));
        QCOMPARE(testing::max_pixel_difference(image, testing::fake_pattern(300, 200)), 0);
    }

    void capture_large_image_through_the_pipe()
    {
        // Far more than a pipe buffer: the read must run while KWin writes.
        testing::BusFake kwin(QStringLiteral("fake_kwin"), SERVICE);
        QVERIFY(kwin.ready());
        kwin.set_mode(QStringLiteral("ok"), 1920, 1080);
        const QImage image = capture();
        QCOMPARE(testing::max_pixel_difference(image, testing::fake_pattern(1920, 1080)), 0);
    }

    void reply_without_stride_and_format()
    {
        testing::BusFake kwin(QStringLiteral("fake_kwin"), SERVICE);
        QVERIFY(kwin.ready());
        kwin.set_mode(QStringLiteral("nostride"), 40, 30);
        const QImage image = capture();
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // With no stride in the reply the row length has to come from the width: 40 pixels of 4
        // bytes make 160.
        QCOMPARE(image.bytesPerLine(), 160);
        QCOMPARE(testing::max_pixel_difference(image, testing::fake_pattern(40, 30)), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("not authorized")
            << "unauthorized"
            << "KWin erlaubt Snaplark die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).";
        QTest::newRow("refused") << "refuse" << "KWin hat die Aufnahme abgelehnt.";
        // At 4 bytes per pixel 40x50 needs 8000 bytes, so the 4000 in the message are half a
        // picture.
        QTest::newRow("short image")
            << "short" << QString::fromUtf8("KWin lieferte ein unvollständiges Bild (4000 Bytes für 40x50).");
        QTest::newRow("png") << "png" << "Unbekanntes Bildformat von KWin: png";
        QTest::newRow("pipe never closed") << "hang" << "KWin hat das Bild nicht rechtzeitig geliefert.";
    }
    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        testing::BusFake kwin(QStringLiteral("fake_kwin"), SERVICE);
        QVERIFY(kwin.ready());
        kwin.set_mode(mode, 40, 50);
        try {
            capture(QStringLiteral("workspace"), QString(), 300);
            // Reached if capture() returns normally; without it a missing error would pass
            // unnoticed.
            QFAIL("no error");
        } catch (const KWinError &e) {
            QCOMPARE(e.message(), text);
        }
    }

    void no_service_is_an_error_not_a_hang()
    {
        QVERIFY_EXCEPTION_THROWN(capture(), KWinError);
    }

    void desktop_entry_text()
    {
        QCOMPARE(desktop_entry(QStringLiteral("/opt/snaplark/snaplark")),
                 QStringLiteral("[Desktop Entry]\nType=Application\nName=Snaplark Desktop\n"
                                "Exec=\"/opt/snaplark/snaplark\"\nIcon=de.fotarra.Snaplark\n"
                                "NoDisplay=true\nTerminal=false\n"
                                "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"));
        // This path needs both kinds of escaping: the quote gets two backslashes in the file, and
        // 100% becomes 100%%.
        const QString odd = desktop_entry(QStringLiteral("/home/a \"b\"/100%/snaplark"),
                                          QStringLiteral("/icons/s.svg"));
        // The quote's backslash is itself escaped as a value (read by GLib and KDE alike).
        QVERIFY(odd.contains(QStringLiteral("Exec=\"/home/a \\\\\"b\\\\\"/100%%/snaplark\"\n")));
        QVERIFY(odd.contains(QStringLiteral("Icon=/icons/s.svg\n")));
    }

    void running_executable_is_this_program()
    {
        QCOMPARE(running_executable(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    }
};

QTEST_GUILESS_MAIN(TestKWinScreenshot)
#include "test_kwin_screenshot.moc"
