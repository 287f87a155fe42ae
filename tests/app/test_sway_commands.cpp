// A key bound in sway's own configuration to the capture command reaches the
// running program: sway runs what it binds as its own user, so the program
// runs as that user too (its home handed over, the user's bus in the
// runtime folder, where the command finds it as in a real session).
#include <pwd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/utils.h"
#include "config.h"
#include "platform.h"
#include "service/account.h"
#include "service/signin.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "support/pattern_desktop.h"

using namespace snaplark;
using namespace snaplark::testing;

namespace {

const QString DESK_USER = QStringLiteral("snaplark-desk");

using testing::run_tool;

// As the compositor's user, the way the session script starts sway.
QStringList as_desk_user(const QStringList &command)
{
    return QStringList{QStringLiteral("--reuid=") + DESK_USER, QStringLiteral("--regid=") + DESK_USER,
                       QStringLiteral("--init-groups"), QStringLiteral("--pdeathsig"), QStringLiteral("TERM"),
                       QStringLiteral("--")}
        + command;
}

QImage screen_by_grim()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    return run_tool(QStringLiteral("grim"), {path}) ? QImage(path).convertToFormat(QImage::Format_RGB32) : QImage();
}

// The overlay's instruction box, dark, at the top centre of a light screen.
bool shows_overlay(const QImage &screen)
{
    if (screen.isNull())
        return false;
    const QColor c = screen.pixelColor(screen.width() / 2 - 200, 28);
    return std::max({c.red(), c.green(), c.blue()}) <= 48;
}

}  // namespace

class TestSwayCommands : public QObject
{
    Q_OBJECT

    QProcess _bus;
    QProcess _app;
    QString _runtime;  // sway's runtime folder, its user's

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("SWAYSOCK"));
        QVERIFY(getpwnam(qPrintable(DESK_USER)));
        _runtime = QFileInfo(qEnvironmentVariable("WAYLAND_DISPLAY")).absolutePath();
        // A light desktop: the overlay's dark instruction box stands out.
        QVERIFY(run_tool(QStringLiteral("swaymsg"), {QStringLiteral("output * bg #e0e0e0 solid_color")}));
        // The user's bus where libdbus looks without an address, as a user
        // session has it.
        _bus.start(QStringLiteral("setpriv"),
                   as_desk_user({QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
                                 QStringLiteral("--address=unix:path=") + _runtime + QStringLiteral("/bus"),
                                 QStringLiteral("--nofork"), QStringLiteral("--nopidfile")}));
        QVERIFY(_bus.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(_runtime + QStringLiteral("/bus")), 5000);
    }

    void cleanupTestCase()
    {
        stop_program(_app);
        _bus.terminate();
        _bus.waitForFinished(5000);
    }

    void key_bound_in_sway_opens_the_overlay()
    {
        DevServer server;
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
        fresh_program_home();
        {
            config::Config store;
            store.set(QStringLiteral("tray_start_hint_shown"), true);
            // No key of its own: sway's binding is the one.
            store.set(QStringLiteral("hotkey_0"), QString());
            platform::ScreenServices services;
            services.portal = [] { return true; };
            store.set(QStringLiteral("missing_deps_warned"),
                      utils::DependencyChecker::check_dependencies(services).missing.join(QStringLiteral("; ")));
        }
        account::sign_in(browser_token_result(server));
        // The home goes to the compositor's user, who runs the program.
        QVERIFY(run_tool(QStringLiteral("chown"), {QStringLiteral("-R"), DESK_USER + QLatin1Char(':'), test_home()}));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        _app.setProcessEnvironment(env);
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(QStringLiteral("setpriv"), as_desk_user({program()}));
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Auf dem Sitzungsbus als")), 20000);

        // Bound as a user binds it in sway's configuration; sway runs it with
        // its own environment, which names no bus.
        QVERIFY(run_tool(QStringLiteral("swaymsg"),
                    {QStringLiteral("bindsym Ctrl+Shift+F9 exec '%1 capture area'").arg(program())}));
        QVERIFY(run_tool(QStringLiteral("wtype"), {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"),
                                              QStringLiteral("shift"), QStringLiteral("-k"), QStringLiteral("F9"),
                                              QStringLiteral("-m"), QStringLiteral("shift"), QStringLiteral("-m"),
                                              QStringLiteral("ctrl")}));
        QImage shown;
        QTRY_VERIFY_WITH_TIMEOUT(shows_overlay(shown = screen_by_grim()), 20000);
        shown.save(screenshot_dir() + QStringLiteral("/sway_bound_key_overlay.png"));
        QVERIFY(log_text().contains(QStringLiteral("Busaufruf Capture von")));
        QVERIFY(!log_text().contains(QStringLiteral("abgelehnt")));

        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                run_tool(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("Escape")});
                return log_text().contains(QStringLiteral("INFO - Aufnahme abgebrochen"));
            }(),
            10000);
        QCOMPARE(_app.state(), QProcess::Running);
        _app.terminate();
        QVERIFY(_app.waitForFinished(10000));
        QVERIFY(run_tool(QStringLiteral("swaymsg"), {QStringLiteral("unbindsym Ctrl+Shift+F9")}));
    }
};

QTEST_GUILESS_MAIN(TestSwayCommands)
#include "test_sway_commands.moc"
