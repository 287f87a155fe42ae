// The real program docked in an XEmbed tray (trayer, under openbox) while a
// dialog of its own waits modally for its answer: real clicks on the icon
// and its menu still reach the program.
#include <QProcess>
#include <QtTest>

#include "config.h"
#include "service/account.h"
#include "signin.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "support/x11_root.h"
#include "theme.h"

using namespace snaplark;
using namespace snaplark::testing;

class TestTrayOverModals : public QObject
{
    Q_OBJECT

    DevServer _server;
    QProcess _app;

private slots:
    void initTestCase()
    {
        theme::apply(*qApp);  // the tray menu's twin is laid out like the program's
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
    }

    void init() { fresh_program_home(); }
    void cleanup() { stop_program(_app); }

    // The settings dialog is open (modal); the icon's menu still opens and
    // starts a capture, and a click on the icon still shows the window.
    void tray_reaches_the_program_over_a_modal_dialog()
    {
        {
            config::Config store;
            store.set(QStringLiteral("tray_start_hint_shown"), true);
        }
        account::sign_in(browser_token_result(_server));
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
        QVERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));

        QPoint at;
        open_tray_menu(4, at);  // "Einstellungen …"
        QVERIFY(!at.isNull());
        click_at(at);
        QStringList dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialog = visible_windows(QStringLiteral("Einstellungen"))).isEmpty(), 15000);

        // The menu over the waiting dialog: "Screenshot aufnehmen".
        at = QPoint();
        open_tray_menu(1, at);
        QVERIFY(!at.isNull());
        save_screen(QStringLiteral("x11wm_tray_menu_over_settings"), QGuiApplication::primaryScreen()->geometry());
        click_at(at);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        xdotool_output({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("INFO - Aufnahme abgebrochen")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(overlay_window().isEmpty(), 10000);

        // A left click on the icon shows the window; the dialog still waits.
        QVERIFY(!window_shown());
        xdotool_output(QStringList{QStringLiteral("mousemove")} + icon_point()
                       + QStringList{QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        QCOMPARE(visible_windows(QStringLiteral("Einstellungen")).size(), 1);
        request_close(visible_windows(QStringLiteral("Einstellungen")).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 5000);
        QCOMPARE(_app.state(), QProcess::Running);
        QVERIFY(!log_text().contains(QStringLiteral(" - ERROR - ")));
    }
};

QTEST_MAIN(TestTrayOverModals)
#include "test_tray_over_modals.moc"
