// The real program's hotkeys: keys typed through XTEST while another client
// has the focus start its region capture and never reach that client, a key
// pressed during a capture starts nothing later, and a key another client
// holds is reported while the other keys go on working.
#include <QProcess>
#include <QtTest>

#include <X11/keysym.h>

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

const QString IGNORED = QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert");
const QString CANCELLED = QStringLiteral("INFO - Aufnahme abgebrochen");

}  // namespace

class TestHotkeysBinary : public QObject
{
    Q_OBJECT

    DevServer _server;
    QProcess _app;

    // Signed in, these hotkey slots stored, the program started and ready.
    void start_app(const QStringList &hotkeys)
    {
        {
            config::Config store;
            for (int slot = 0; slot < hotkeys.size(); ++slot)
                store.set(QStringLiteral("hotkey_%1").arg(slot), hotkeys[slot]);
        }
        account::sign_in(browser_token_result(_server));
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
        start_app({QStringLiteral("print_screen"), QStringLiteral("f9"), QStringLiteral("ctrl+shift+s")});
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Tastenkürzel aktiv: print_screen, f9, ctrl+shift+s")),
                                 10000);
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
        // The focused client got none of the hotkeys, but a key of its own.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), client.window}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x63, c")));
        for (const char *keysym : {"0xff61, Print", "0xffc6, F9", "0x53, S"})
            QVERIFY2(!client.got_press(QLatin1String(keysym)), qPrintable(client.output()));
        QCOMPARE(count_in_log(CANCELLED), 3);
        QVERIFY(!log_text().contains(QStringLiteral(" - ERROR - ")));
    }

    void key_held_by_another_client()
    {
        KeyHolder holder;
        QVERIFY(holder.hold(XK_s, 1 | 4));  // Ctrl+Shift+S
        start_app({QStringLiteral("ctrl+shift+s"), QStringLiteral("f9")});
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Hotkey-Fehler: Strg+Umschalt+S ist schon belegt")),
                                 15000);
        QVERIFY(log_text().contains(QStringLiteral("Tastenkürzel aktiv: f9")));
        // The user reads it and closes it.
        QStringList box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visible_windows(QStringLiteral("Tastenkürzel"))).isEmpty(), 10000);
        save_screen(QStringLiteral("hotkeys_binary_held"), window_rect(box.first()));
        request_close(box.first());
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Tastenkürzel")).isEmpty(), 10000);

        // F9 still captures.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F9")}));
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_COMPARE_WITH_TIMEOUT(count_in_log(CANCELLED), 1, 10000);
        QCOMPARE(_app.state(), QProcess::Running);
        QVERIFY(!log_text().contains(QStringLiteral("CRITICAL")));
    }
};

QTEST_MAIN(TestHotkeysBinary)
#include "test_hotkeys_binary.moc"
