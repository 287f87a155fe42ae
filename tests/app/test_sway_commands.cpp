// A key bound in sway's own configuration to the capture command reaches the
// running program: sway runs what it binds as its own user, so the program
// runs as that user too (its home handed over, the user's bus in the
// runtime folder, where the command finds it as in a real session).
#include <pwd.h>

#include <QDir>
#include <functional>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/utils.h"
#include "bus_service.h"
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

// sway's windows (the nodes with a process), as its tree has them.
QList<QJsonObject> sway_windows()
{
    QByteArray out;
    if (!run_tool(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")},
                  &out))
        return {};
    QList<QJsonObject> windows;
    const std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
        if (node.contains(QLatin1String("pid")))
            windows << node;
        for (const char *children : {"nodes", "floating_nodes"})
            for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(out).object());
    return windows;
}

// The names of sway's windows; the process of the focused one in `focused`,
// its name in `focused_name`.
QStringList sway_window_names(qint64 *focused = nullptr, QString *focused_name = nullptr)
{
    QStringList names;
    for (const QJsonObject &window : sway_windows()) {
        names << window.value(QLatin1String("name")).toString();
        if (window.value(QLatin1String("focused")).toBool()) {
            if (focused)
                *focused = qint64(window.value(QLatin1String("pid")).toDouble());
            if (focused_name)
                *focused_name = window.value(QLatin1String("name")).toString();
        }
    }
    return names;
}

bool has_window(const QString &title)
{
    for (const QString &name : sway_window_names())
        if (name.startsWith(title))
            return true;
    return false;
}

const QColor DESKTOP(0xe0, 0xe0, 0xe0);

}  // namespace

class TestSwayCommands : public QObject
{
    Q_OBJECT

    QProcess _bus;
    QProcess _app;
    // A pointer and a keyboard that stay on the seat: a client takes keys
    // only from a seat that has a keyboard (wtype's lives too short).
    QProcess _input;
    QString _runtime;  // sway's runtime folder, its user's

private slots:
    void initTestCase()
    {
        QVERIFY(qEnvironmentVariableIsSet("SWAYSOCK"));
        QVERIFY(getpwnam(qPrintable(DESK_USER)));
        _runtime = QFileInfo(qEnvironmentVariable("WAYLAND_DISPLAY")).absolutePath();
        _input.start(binary_dir() + QStringLiteral("/tests/support/sway_input"),
                     {QStringLiteral("1280"), QStringLiteral("720")});
        QVERIFY(_input.waitForReadyRead(5000));
        QCOMPARE(_input.readLine().trimmed(), QByteArray("ready"));
        // The output draws the pointer into every read: it waits in the corner.
        _input.write("move 1279 719\n");
        QVERIFY(_input.waitForReadyRead(5000));
        QCOMPARE(_input.readLine().trimmed(), QByteArray("ok"));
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

    void cleanup() { stop_program(_app); }

    void cleanupTestCase()
    {
        _bus.terminate();
        _bus.waitForFinished(5000);
        _input.closeWriteChannel();
        _input.waitForFinished(5000);
    }

private:
    // Signed in and running as the compositor's user, its name on that
    // user's bus.
    void start_program(DevServer &server)
    {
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
        _app.setProcessEnvironment(desk_environment());
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(QStringLiteral("setpriv"), as_desk_user({program()}));
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Auf dem Sitzungsbus als")), 20000);
    }

    // The session's environment as the compositor's user has it: the
    // runtime folder with the user's bus in it, no bus address.
    QProcessEnvironment desk_environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // A command run as the compositor's user; true when it exited with 0.
    bool as_desk(const QStringList &command, QByteArray *output = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(desk_environment());
        process.start(QStringLiteral("setpriv"), as_desk_user(command));
        const bool ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        if (output)
            *output = process.readAllStandardOutput();
        return ok;
    }

private slots:
    void key_bound_in_sway_opens_the_overlay()
    {
        DevServer server;
        start_program(server);
        if (QTest::currentTestFailed())
            return;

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

        // Escape, once the overlay has sway's keyboard focus.
        const auto overlay_focused = [this] {
            qint64 focused = 0;
            sway_window_names(&focused);
            return focused == _app.processId();
        };
        QTRY_VERIFY_WITH_TIMEOUT(overlay_focused(), 10000);
        QVERIFY(run_tool(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("INFO - Aufnahme abgebrochen")), 10000);
        QCOMPARE(_app.state(), QProcess::Running);
        _app.terminate();
        QVERIFY(_app.waitForFinished(10000));
        QVERIFY(run_tool(QStringLiteral("swaymsg"), {QStringLiteral("unbindsym Ctrl+Shift+F9")}));
    }

    // The gallery is open when a command asks for a full-screen capture:
    // the editor's picture is the bare desktop, and the gallery stays open.
    void own_windows_are_in_no_capture()
    {
        DevServer server;
        start_program(server);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(as_desk({QStringLiteral("gdbus"), QStringLiteral("call"), QStringLiteral("--session"),
                         QStringLiteral("--dest"), app::BUS_NAME, QStringLiteral("--object-path"), app::BUS_PATH,
                         QStringLiteral("--method"), app::BUS_INTERFACE + QStringLiteral(".OpenGallery")}));
        QTRY_VERIFY_WITH_TIMEOUT(has_window(QStringLiteral("Galerie")), 10000);
        QImage with_gallery;
        QTRY_VERIFY_WITH_TIMEOUT((with_gallery = screen_by_grim()).pixelColor(640, 360) != DESKTOP, 10000);
        with_gallery.save(screenshot_dir() + QStringLiteral("/sway_gallery_before_capture.png"));

        const QDir temporary(test_home() + QStringLiteral("/tmp"));
        QVERIFY(as_desk({program(), QStringLiteral("capture"), QStringLiteral("fullscreen")}));
        QTRY_VERIFY_WITH_TIMEOUT(has_window(QStringLiteral("Snaplark bearbeiten")), 15000);
        // The capture's file, written while the editor shows it.
        QImage captured;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QFileInfo &file : temporary.entryInfoList({QStringLiteral("snaplark-*.png")}, QDir::Files))
                    if (QImage image(file.filePath()); image.size() == with_gallery.size())
                        captured = image.convertToFormat(QImage::Format_RGB32);
                return !captured.isNull();
            }(),
            10000);
        captured.save(screenshot_dir() + QStringLiteral("/sway_capture_with_gallery_open.png"));
        int off = 0;
        const QRect pointer(captured.width() - 32, captured.height() - 32, 32, 32);
        for (int y = 0; y < captured.height(); ++y)
            for (int x = 0; x < captured.width(); ++x)
                off += captured.pixelColor(x, y) != DESKTOP && !pointer.contains(x, y);
        QCOMPARE(off, 0);

        QVERIFY(has_window(QStringLiteral("Galerie")));
        QCOMPARE(_app.state(), QProcess::Running);
    }

    // A second start with the gallery focused: the running program asks sway
    // to activate its window, and sway does what its setting says (urgent by
    // default, the focus where the user allows it).
    void second_start_activates_the_window()
    {
        DevServer server;
        start_program(server);
        if (QTest::currentTestFailed())
            return;
        const QString main_title = QStringLiteral("Snaplark Desktop");
        // No tray on sway: the signed-in window is up from the start.
        QTRY_VERIFY_WITH_TIMEOUT(has_window(main_title), 10000);
        const auto focused_is = [this](const QString &title) {
            qint64 pid = 0;
            QString name;
            sway_window_names(&pid, &name);
            return pid == _app.processId() && name.startsWith(title);
        };
        const auto main_window = [&main_title] {
            for (const QJsonObject &window : sway_windows())
                if (window.value(QLatin1String("name")).toString() == main_title)
                    return window;
            return QJsonObject();
        };
        const auto set_activation = [](const char *rule) {
            return run_tool(QStringLiteral("swaymsg"),
                            {QStringLiteral("focus_on_window_activation ") + QLatin1String(rule)});
        };
        const auto second_start = [this] {
            const qint64 asked = log_text().count(QStringLiteral("Busaufruf ShowWindow von"));
            QVERIFY(as_desk({program()}));
            QCOMPARE(log_text().count(QStringLiteral("Busaufruf ShowWindow von")), asked + 1);
        };
        QVERIFY(as_desk({QStringLiteral("gdbus"), QStringLiteral("call"), QStringLiteral("--session"),
                         QStringLiteral("--dest"), app::BUS_NAME, QStringLiteral("--object-path"), app::BUS_PATH,
                         QStringLiteral("--method"), app::BUS_INTERFACE + QStringLiteral(".OpenGallery")}));
        QTRY_VERIFY_WITH_TIMEOUT(focused_is(QStringLiteral("Galerie")), 10000);

        // sway's default: the window is marked, the focus stays.
        QVERIFY(set_activation("urgent"));
        QVERIFY(!main_window().value(QLatin1String("urgent")).toBool());
        second_start();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(main_window().value(QLatin1String("urgent")).toBool(), 5000);
        QVERIFY(focused_is(QStringLiteral("Galerie")));

        QVERIFY(set_activation("focus"));
        second_start();
        const bool focused = QTest::qWaitFor([&] { return focused_is(main_title); }, 5000);
        // sway's own setting back for the tests after this one, whatever came.
        QVERIFY(set_activation("urgent"));
        QVERIFY(focused);
        const QImage shown = screen_by_grim();
        QVERIFY(!shown.isNull());
        shown.save(screenshot_dir() + QStringLiteral("/sway_second_start_focuses_the_window.png"));
        QVERIFY(log_text().contains(QStringLiteral("Fensteraktivierung erbeten")));
        QCOMPARE(_app.state(), QProcess::Running);
    }

    // The commands a user binds in sway's settings, beside the running
    // program: the interface is there, an upload's link stays on the
    // clipboard of the long-lived program. Last: its notification stays
    // on the screen.
    void commands_beside_the_program()
    {
        DevServer server;
        start_program(server);
        if (QTest::currentTestFailed())
            return;
        QByteArray introspect;
        QVERIFY(as_desk({QStringLiteral("gdbus"), QStringLiteral("introspect"), QStringLiteral("--session"),
                         QStringLiteral("--dest"), app::BUS_NAME, QStringLiteral("--object-path"), app::BUS_PATH},
                        &introspect));
        QVERIFY2(introspect.contains("interface de.fotarra.Snaplark {"), introspect.constData());

        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        const QString image = test_home() + QStringLiteral("/a.png");
        QVERIFY(picture.save(image));
        QVERIFY(as_desk({program(), QStringLiteral("upload"), image}));
        QVERIFY(log_text().contains(QStringLiteral("Busaufruf Upload")));
        // Read after the command has ended: the running program holds it.
        QByteArray link;
        QVERIFY(as_desk({QStringLiteral("wl-paste"), QStringLiteral("--no-newline")}, &link));
        QVERIFY2(link.startsWith((server.origin() + QStringLiteral("/i/")).toUtf8()), link.constData());
        QCOMPARE(config::Config().text(QStringLiteral("last_url")), QString::fromUtf8(link));
        QCOMPARE(_app.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestSwayCommands)
#include "test_sway_commands.moc"
