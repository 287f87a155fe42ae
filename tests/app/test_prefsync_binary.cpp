// Two real program instances, each with its own home, signed in to the same
// account: a key binding and a tool colour set on one arrive on the other with
// its next pull; changes made on both while the service was away end as the
// merge rule says; and quitting while a sync call is out ends the program at
// once.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "config.h"
#include "service/account.h"
#include "service/prefsync.h"
#include "signin.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::testing;

namespace {

const QString APPLIED = QStringLiteral("INFO - Tasten und Werkzeug-Werte vom Konto übernommen");
const QString FAILED = QStringLiteral("WARNING - Abgleich der Einstellungen fehlgeschlagen: ");
const QString PREFS_PATH = QStringLiteral("/api/client/prefs");

// One installation: its home, its settings file, its log, its process.
struct Device {
    QString home;
    QProcess process;

    QString config_dir() const { return home + QStringLiteral("/.config"); }
    QString settings_path() const { return config_dir() + QStringLiteral("/Snaplark/Snaplark Desktop.conf"); }
    QString log_path() const { return config_dir() + QStringLiteral("/snaplark/snaplark.log"); }

    QString log() const
    {
        QFile f(log_path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QString value(const QString &key) const
    {
        QSettings settings(settings_path(), QSettings::IniFormat);
        return settings.value(key).toString();
    }

    void set(const QString &key, const QVariant &value) const
    {
        QSettings settings(settings_path(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_dir());
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        // Its own single-instance lock, as on a machine of its own.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/tmp"));
        return env;
    }

    // Signs this installation in to the service as a device of its own.
    void sign_in(DevServer &server) const
    {
        ScopedEnv env({QStringLiteral("XDG_CONFIG_HOME=") + config_dir()});
        account::sign_out(false);
        account::sign_in(browser_token_result(server));
    }

    void start()
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program(), QStringList());
    }

    // Its main window, once mapped; the other instance's bears the same title.
    QString window() const
    {
        return xdotool_output({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--maxdepth"), QStringLiteral("1"), QStringLiteral("--pid"),
                               QString::number(process.processId()), QStringLiteral("--name"),
                               QStringLiteral("^Snaplark Desktop$")})
            .section(QLatin1Char('\n'), 0, 0);
    }
};

}  // namespace

class TestPrefsyncBinary : public QObject
{
    Q_OBJECT

    DevServer _server;
    Device _a;
    Device _b;

    QJsonObject service_prefs()
    {
        return QJsonDocument::fromJson(web_get(_server.origin() + QStringLiteral("/_admin/prefs")).body).object();
    }
    QString service_stamp() { return service_prefs().value(QStringLiteral("updated_at")).toString(); }

    void start(Device &device)
    {
        device.start();
        QVERIFY(device.process.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(device.log().contains(QStringLiteral("Werkzeuge")), 15000);
    }

    // Closes the window (which quits with the tray setting off) and expects a clean end.
    void quit(Device &device, int within_ms = 10000)
    {
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = device.window()).isEmpty(), 10000);
        request_close(id);
        QVERIFY2(device.process.waitForFinished(within_ms), qPrintable(device.home));
        QCOMPARE(device.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(device.process.exitCode(), 0);
        QVERIFY(!device.log().contains(QStringLiteral("CRITICAL")));
    }

private slots:
    void init()
    {
        // The service keeps its data in the test home too: a fresh one each case.
        _server.stop();
        fresh_program_home();
        QVERIFY(QDir().mkpath(_server.data_dir()));
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
        _a.home = test_home() + QStringLiteral("/geraet-a");
        _b.home = test_home() + QStringLiteral("/geraet-b");
        for (Device *device : {&_a, &_b}) {
            QDir().mkpath(device->home + QStringLiteral("/tmp"));
            QDir().mkpath(device->config_dir());
            device->set(QStringLiteral("tray_minimize"), false);
            device->sign_in(_server);
        }
        QVERIFY(_server.admin(QStringLiteral("clear")));
    }

    void cleanup()
    {
        stop_program(_a.process);
        stop_program(_b.process);
    }

    void values_follow_the_account()
    {
        // Set on A before its start; A's start pull finds an account without
        // preferences and uploads A's values.
        _a.set(QStringLiteral("keys/tool_pen"), QStringLiteral("P"));
        _a.set(QStringLiteral("editor/pen_color"), QStringLiteral("#af52de"));
        _b.set(QStringLiteral("keys/redo"), QStringLiteral("Ctrl+Shift+Y"));
        start(_a);
        QTRY_VERIFY_WITH_TIMEOUT(!_a.value(prefsync::STAMP_KEY).isEmpty(), 15000);
        const QString first = service_stamp();
        QCOMPARE(_a.value(prefsync::STAMP_KEY), first);
        QCOMPARE(service_prefs().value(QStringLiteral("prefs")).toObject(),
                 (QJsonObject{{QStringLiteral("keys/tool_pen"), QStringLiteral("P")},
                              {QStringLiteral("editor/pen_color"), QStringLiteral("#af52de")}}));
        quit(_a);

        // B takes them over with the pull after its start and keeps its own
        // binding the service does not hold.
        start(_b);
        QTRY_VERIFY_WITH_TIMEOUT(_b.log().contains(APPLIED), 15000);
        QCOMPARE(_b.value(QStringLiteral("keys/tool_pen")), QStringLiteral("P"));
        QCOMPARE(_b.value(QStringLiteral("editor/pen_color")), QStringLiteral("#af52de"));
        QCOMPARE(_b.value(QStringLiteral("keys/redo")), QStringLiteral("Ctrl+Shift+Y"));
        QCOMPARE(_b.value(prefsync::STAMP_KEY), first);
        quit(_b);

        // Both change values while the service is away: their pulls fail and
        // nothing changes.
        _server.stop();
        _a.set(QStringLiteral("editor/pen_width"), 12);
        _a.set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Shift+Z"));
        _b.set(QStringLiteral("editor/pen_width"), 20);
        _b.set(QStringLiteral("editor/text_color"), QStringLiteral("#000000"));
        start(_a);
        start(_b);
        QTRY_VERIFY_WITH_TIMEOUT(_a.log().contains(FAILED) && _b.log().contains(FAILED), 15000);
        QCOMPARE(_a.value(prefsync::STAMP_KEY), first);
        QCOMPARE(_b.value(QStringLiteral("editor/pen_width")), QStringLiteral("20"));
        quit(_a);
        quit(_b);

        // Back online. A's pull finds the service unchanged since A's last
        // sync, so A's changes go up.
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
        start(_a);
        QTRY_VERIFY_WITH_TIMEOUT(service_stamp() != first && _a.value(prefsync::STAMP_KEY) == service_stamp(), 15000);
        const QJsonObject held = service_prefs().value(QStringLiteral("prefs")).toObject();
        QCOMPARE(held.value(QStringLiteral("editor/pen_width")), QJsonValue(12));
        QCOMPARE(held.value(QStringLiteral("keys/undo")), QJsonValue(QStringLiteral("Ctrl+Shift+Z")));
        QVERIFY(!_a.log().contains(APPLIED));
        quit(_a);

        // B's pull finds a newer stamp: the service's values win where it has
        // them, B's values it lacks stay.
        const int applied = _b.log().count(APPLIED);
        start(_b);
        QTRY_VERIFY_WITH_TIMEOUT(_b.log().count(APPLIED) == applied + 1, 15000);
        QCOMPARE(_b.value(QStringLiteral("editor/pen_width")), QStringLiteral("12"));
        QCOMPARE(_b.value(QStringLiteral("keys/undo")), QStringLiteral("Ctrl+Shift+Z"));
        QCOMPARE(_b.value(QStringLiteral("keys/tool_pen")), QStringLiteral("P"));
        QCOMPARE(_b.value(QStringLiteral("keys/redo")), QStringLiteral("Ctrl+Shift+Y"));
        QCOMPARE(_b.value(QStringLiteral("editor/text_color")), QStringLiteral("#000000"));
        QCOMPARE(_b.value(prefsync::STAMP_KEY), service_stamp());
        quit(_b);
    }

    // The start pull is held at the service; closing the window ends the
    // program at once, without waiting for the call.
    void quit_while_sync_call_is_out()
    {
        _a.set(QStringLiteral("editor/pen_color"), QStringLiteral("#af52de"));
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), PREFS_PATH},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        start(_a);
        QTRY_VERIFY_WITH_TIMEOUT(
            QJsonDocument::fromJson(web_get(_server.origin() + QStringLiteral("/_admin/held")).body)
                    .object()
                    .value(QStringLiteral("held"))
                    .toInt()
                == 1,
            15000);
        QElapsedTimer clock;
        clock.start();
        quit(_a, 5000);
        qInfo("quit took %lld ms", clock.elapsed());
        QVERIFY(_server.admin(QStringLiteral("release")));
        QVERIFY(_a.value(prefsync::STAMP_KEY).isEmpty());
    }
};

QTEST_MAIN(TestPrefsyncBinary)
#include "test_prefsync_binary.moc"
