// The Windows variant's clipboard and notification, which use only Qt, built
// here from the Windows sources and run on the X display with an XEmbed tray
// (trayer) in place of the taskbar. The first call runs without an
// application object, as an Explorer command does.
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

// The tray panel's window on the display, by its class.
bool trayer_visible()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                  QStringLiteral("trayer")});
    search.waitForFinished(5000);
    return !search.readAllStandardOutput().trimmed().isEmpty();
}

// Saves the screen; whether the tray panel (top right, 120 x 32) shows
// anything but its background, i.e. an icon.
bool screen_with_tray_icon(const QString &name)
{
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    screen.save(testing::screenshot_dir() + QLatin1Char('/') + name);
    const QImage panel = screen.copy(screen.width() - 120, 0, 120, 32);
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x)
            if (panel.pixel(x, y) != panel.pixel(0, 0))
                return true;
    return false;
}

}  // namespace

class TestWindowsFallbacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        // The generated icon file lies beside the program in the build tree;
        // this test finds it the way an unpacked AppImage would.
        const QString appdir = testing::test_home() + QStringLiteral("/appdir");
        QDir().mkpath(appdir + QStringLiteral("/usr/share"));
        QVERIFY(QFile::link(testing::binary_dir() + QStringLiteral("/src"), appdir + QStringLiteral("/usr/share/snaplark")));
        qputenv("APPDIR", appdir.toLocal8Bit());
        QVERIFY(QFile::exists(paths::icon_path()));
    }

    void explorer_command_gets_its_own_application()
    {
        QVERIFY(!QCoreApplication::instance());
        const QString text = QStringLiteral("Grüße, Łódź 😀 \"link\"");
        QVERIFY(platform::clipboard_fallback(text));
        QVERIFY(qobject_cast<QApplication *>(QCoreApplication::instance()));
        QCOMPARE(QCoreApplication::arguments(), QStringList{QStringLiteral("Snaplark Desktop")});
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QVERIFY(!platform::image_clipboard_fallback(QByteArray("\x89PNG", 4)));
    }

    void no_tray_no_notification()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!platform::notify_system(QStringLiteral("Titel"), QStringLiteral("Text"), 10000));
        QVERIFY(clock.elapsed() < 1000);
    }

    void notification_through_a_short_lived_tray_icon()
    {
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                      QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                      QStringLiteral("32"), QStringLiteral("--expand"), QStringLiteral("false"),
                      QStringLiteral("--SetDockType"), QStringLiteral("false"), QStringLiteral("--SetPartialStrut"),
                      QStringLiteral("false")});
        QTRY_VERIFY_WITH_TIMEOUT(trayer_visible() && QSystemTrayIcon::isSystemTrayAvailable(), 10000);

        // Ten seconds asked for, four held: the command must not linger.
        QElapsedTimer clock;
        clock.start();
        bool icon_shown = false;
        QTimer::singleShot(2000, [&] { icon_shown = screen_with_tray_icon(QStringLiteral("windows_notification.png")); });
        QVERIFY(platform::notify_system(QStringLiteral("Hochgeladen"), QStringLiteral("Link in der Zwischenablage"),
                                        10000));
        QVERIFY2(clock.elapsed() >= 3900 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        // A shorter time-out is kept as it is.
        clock.restart();
        QVERIFY(platform::notify_system(QStringLiteral("Kurz"), QStringLiteral("Text"), 1000));
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(icon_shown);
        QTRY_VERIFY(!screen_with_tray_icon(QStringLiteral("windows_notification_after.png")));
        trayer.kill();
        trayer.waitForFinished(5000);
    }

    void windows_members()
    {
        QCOMPARE(platform::NAME, QStringLiteral("Windows"));
        QCOMPARE(platform::SCREENSHOT_TOOLS_UI, QStringList{QStringLiteral("Auto")});
        QVERIFY(platform::DEPENDENCY_HELP.isEmpty());
        QCOMPARE(platform::PRINT_KEY_HINT,
                 QStringLiteral("Windows 11 belegt die Druck-Taste mit dem Snipping Tool. Abschalten unter "
                                "Einstellungen > Barrierefreiheit > Tastatur."));
        const platform::Dependencies deps = platform::check_dependencies();
        QVERIFY(deps.missing.isEmpty());
        QCOMPARE(deps.available, QStringList{QStringLiteral("Eigene Aufnahme")});
    }
};

QTEST_APPLESS_MAIN(TestWindowsFallbacks)
#include "test_windows_fallbacks.moc"
