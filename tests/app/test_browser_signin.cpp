// Signing in the real program with a real browser: chromium, headless,
// started through the opener the program calls and driven over WebDriver.
// The service either approves by itself (the browser follows its redirects
// to the program's callback page) or shows its consent page, where the
// browser presses "Zulassen" or "Ablehnen".
#include <QPushButton>
#include <QLineEdit>
#include <QProcess>
#include <QtTest>

#include "main_window.h"
#include "service/account.h"
#include "single_instance.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "theme.h"
#include "window_parts.h"

using namespace window_fixture;
using namespace snaplark;
using namespace snaplark::testing;
using app::SnaplarkWindow;

namespace {

QString opened_file() { return test_home() + QStringLiteral("/browser-opened"); }
QString press_file() { return test_home() + QStringLiteral("/browser-press"); }

// While the file does not exist yet, the open fails and readAll gives nothing, so the list is
// empty; sign_in polls on that. Otherwise each non-empty line is one entry.
QStringList browser_opened()
{
    QFile file(opened_file());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Relative to the window, so the point also holds for another window of the same layout. A 100 x
// 40 widget at (20, 30) has its own centre at (49, 19), which gives (69, 49).
QPoint centre_in(QWidget *window, QWidget *widget) { return widget->mapTo(window, widget->rect().center()); }

}  // namespace

class TestBrowserSignin : public QObject
{
    Q_OBJECT

    DevServer _server;
    QProcess _app;

private slots:
    void initTestCase()
    {
        // The twin window in sign_in is laid out in this process, so the theme has to be applied
        // before its controls are measured.
        theme::apply(*qApp);
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("chromedriver")).isEmpty());
        QVERIFY(_server.start());
    }

    void init()
    {
        fresh_program_home();
        // The user's browser, as the program's opener finds it.
        write_fake_program(QStringLiteral("xdg-open"),
                           "#!/bin/sh\nexec python3 '" + source_dir().toUtf8()
                               + "/tests/support/webdriver_browser.py' \"$1\" >/dev/null 2>&1\n");
        // sign_in copies this process's environment for the program, so the path must be changed
        // before that.
        prepend_fake_bin_to_path();
    }

    void cleanup()
    {
        stop_program(_app);
    }

    void sign_in_data()
    {
        // "press" is the button for the consent page; it is empty where the service approves by
        // itself and no such page comes up.
        QTest::addColumn<bool>("auto_approve");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("signed_in");
        QTest::newRow("approved without asking") << true << "" << true;
        QTest::newRow("Zulassen") << false << "Zulassen" << true;
        QTest::newRow("Ablehnen") << false << "Ablehnen" << false;
    }
    void sign_in()
    {
        QFETCH(bool, auto_approve);
        QFETCH(QString, press);
        QFETCH(bool, signed_in);
        // The server is shared by the rows, so the setting is written both ways; otherwise a row
        // would run with the choice of the one before it.
        _server.admin(QStringLiteral("auto-approve"), {{QStringLiteral("on"), auto_approve ? "1" : "0"}});
        QFile file(press_file());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(press.toUtf8());
        file.close();

        // Where the controls sit, from an identical window here: the server
        // field opened, then the sign-in button below it.
        QPoint change, login;
        {
            // The twin goes out of scope before the program starts, so it is not on the screen
            // when the program's window is looked up by its title.
            SnaplarkWindow twin;
            twin.show();
            QVERIFY(QTest::qWaitForWindowExposed(&twin));
            // Measured before the click, because opening the server field changes the layout; the
            // sign-in button is measured afterwards, once the field is visible and the pending
            // events have run.
            change = centre_in(&twin, server_change(twin));
            server_change(twin)->click();
            QTRY_VERIFY(server_field(twin)->isVisible());
            QCoreApplication::processEvents();
            login = centre_in(&twin, login_button(twin));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BROWSER_OPENED"), opened_file());
        env.insert(QStringLiteral("BROWSER_PRESS"), press_file());
        _app.setProcessEnvironment(env);
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 15000);
        const QString id = visible_windows(QStringLiteral("Snaplark Desktop")).value(0);
        const QPoint origin = window_rect(id).topLeft();
        // The typing below goes to the focused window. --sync waits until the focus has arrived,
        // and empty output means that xdotool had nothing to complain about.
        QVERIFY(xdotool_output({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}).isEmpty());
        click_at(origin + change);
        xdotool_output({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), _server.origin()});
        click_at(origin + login);
        QTRY_VERIFY_WITH_TIMEOUT(!browser_opened().isEmpty(), 15000);
        // The address begins with the server typed above, so this also proves that both clicks and
        // the typing reached their controls.
        QVERIFY2(browser_opened().last().startsWith(_server.origin() + QStringLiteral("/connect?client_id=snaplark-desktop&")),
                 qPrintable(browser_opened().last()));
        // The window while it waits for the browser; either outcome changes its layout.
        const QRect waiting = window_rect(id);
        // Waits until the window's rectangle differs from the waiting one, so that the picture
        // shows the outcome and not the page before it.
        const auto shot = [&](const QString &name) {
            QTRY_VERIFY_WITH_TIMEOUT(window_rect(id) != waiting, 10000);
            QCOMPARE(QProcess::execute(QStringLiteral("import"),
                                       {QStringLiteral("-window"), id,
                                        screenshot_dir() + QStringLiteral("/browser_signin_%1.png").arg(name)}),
                     0);
        };

        if (signed_in) {
            // The limit is long because a browser has to start and go through the pages first. The
            // account is read after the log line, when the program has finished signing in.
            QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("INFO - Angemeldet als ")), 60000);
            QVERIFY(account::current().has_value());
            QCOMPARE(account::current()->value(QStringLiteral("server")).toString(), _server.origin());
            shot(auto_approve ? QStringLiteral("auto") : press);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                log_text().contains(QStringLiteral("WARNING - Anmeldung nicht abgeschlossen: Die Anmeldung wurde im Browser abgelehnt.")),
                60000);
            shot(QStringLiteral("denied"));
            QVERIFY(!account::current().has_value());
        }
        QVERIFY(!log_text().contains(QStringLiteral("CRITICAL")));
    }
};

QTEST_MAIN(TestBrowserSignin)
#include "test_browser_signin.moc"
