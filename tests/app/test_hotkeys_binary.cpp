// The real program's hotkeys: keys typed through XTEST while another client
// has the focus start its region capture, a key pressed during a capture
// starts nothing later, and an X server without RECORD gives the hotkey
// error while the program goes on running.
#include <QProcess>
#include <QtTest>

#include "config.h"
#include "hook_fixtures.h"
#include "service/account.h"
#include "signin.h"
#include "single_instance.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::testing;

namespace {

int count_in_log(const QString &text) { return log_text().count(text); }

// The program's full-screen overlay, once it is mapped.
QString overlay_window()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const QString &id : snaplark_windows())
        if (window_rect(id).size() == screen)
            return id;
    return {};
}

// xdotool's output on another X display; empty when it fails.
QString xdotool_on(const QByteArray &display, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

const QString IGNORED = QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert");
const QString CANCELLED = QStringLiteral("INFO - Aufnahme abgebrochen");

}  // namespace

class TestHotkeysBinary : public QObject
{
    Q_OBJECT

    DevServer _server;
    QProcess _app;

    // Signed in, these hotkey slots stored, the program started on `display`
    // (the test display when empty) and ready.
    void start_app(const QStringList &hotkeys, const QByteArray &display = {})
    {
        {
            config::Config store;
            for (int slot = 0; slot < hotkeys.size(); ++slot)
                store.set(QStringLiteral("hotkey_%1").arg(slot), hotkeys[slot]);
        }
        account::sign_in(browser_token_result(_server));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        _app.setProcessEnvironment(env);
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
    }

private slots:
    void initTestCase() { QVERIFY(_server.start({QStringLiteral("--auto-approve")})); }

    void init()
    {
        fresh_program_home();
    }

    void cleanup()
    {
        stop_program(_app);
    }

    // Each kind of key starts one capture; a press while the overlay is up is
    // dropped, not queued: the next capture comes only with the next key.
    void keys_start_region_capture()
    {
        start_app({QStringLiteral("print_screen"), QStringLiteral("f9"), QStringLiteral("s")});
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Tastenkürzel aktiv: print_screen, f9, s")), 10000);
        FocusedClient client;
        QVERIFY(!client.window.isEmpty());

        int captures = 0;
        for (const QString &key : {QStringLiteral("Print"), QStringLiteral("F9"), QStringLiteral("ctrl+shift+s")}) {
            QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), client.window}));
            QCOMPARE(client.focused_window(), client.window);
            QVERIFY(xdotool({QStringLiteral("key"), key}));
            QString overlay;
            QTRY_VERIFY2_WITH_TIMEOUT(!(overlay = overlay_window()).isEmpty(), qPrintable(key), 15000);
            if (key == QLatin1String("Print")) {
                save_screen(QStringLiteral("hotkeys_binary_overlay"), window_rect(overlay));
                const int ignored = count_in_log(IGNORED);
                QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Print")}));
                QTRY_COMPARE_WITH_TIMEOUT(count_in_log(IGNORED), ignored + 1, 10000);
            }
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            ++captures;
            QTRY_COMPARE_WITH_TIMEOUT(count_in_log(CANCELLED), captures, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(overlay_window().isEmpty(), 10000);
        }
        // The focused client saw the keys too: the hook listens, it does not grab.
        QVERIFY2(client.output().contains(QStringLiteral("F9")), qPrintable(client.output()));
        QCOMPARE(count_in_log(CANCELLED), 3);
        QVERIFY(!log_text().contains(QStringLiteral(" - ERROR - ")));
    }

    void hook_that_cannot_start()
    {
        ServerWithoutRecord server;
        QTRY_VERIFY(server.ready());
        start_app({QStringLiteral("print_screen")}, server.display);
        const QString error =
            QStringLiteral("Tastenkürzel nicht verfügbar: Der X-Server bietet die Erweiterung RECORD nicht an");
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Hotkey-Fehler: ") + error), 15000);
        // The warning is on that display (whose server has no XTEST either);
        // the user closes it.
        const auto windows = [&](const QString &title) {
            return xdotool_on(server.display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
        };
        QString box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = windows(QStringLiteral("Tastenkürzel"))).isEmpty(), 10000);
        request_close(box, server.display);
        QTRY_VERIFY_WITH_TIMEOUT(windows(QStringLiteral("Tastenkürzel")).isEmpty(), 10000);
        // Still running, with its window, and nothing worse than the error logged.
        QCOMPARE(_app.state(), QProcess::Running);
        QVERIFY(!windows(QStringLiteral("Snaplark Desktop")).isEmpty());
        QVERIFY(!log_text().contains(QStringLiteral("CRITICAL")));
    }
};

QTEST_MAIN(TestHotkeysBinary)
#include "test_hotkeys_binary.moc"
