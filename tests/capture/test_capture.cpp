#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "capture.h"
#include "kwin_screenshot.h"
#include "logger.h"
#include "portal.h"
#include "storage.h"
#include "support/fake_pattern.h"
#include "support/bus_fake.h"
#include "support/huge_png.h"
#include "support/testenv.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::capture;

namespace {

// Each fake tool writes a picture of its own size, so results name their source.
QSize tool_size(const QString &tool)
{
    if (tool == QLatin1String("spectacle"))
        return {91, 51};
    if (tool == QLatin1String("grim"))
        return {92, 52};
    // The size for gnome-screenshot, and for any other name passed in.
    return {93, 53};
}
// Shares its size with no fake tool and not with the portal, so a KWin picture can be recognised.
const QSize KWIN_SIZE(70, 30);
const QSize PORTAL_SIZE(96, 54);  // the test screen's proportions, so a screen cut is all of it

QString calls_log() { return testing::test_home() + QStringLiteral("/tool_calls.log"); }

// The fake tools are the only programs on the search path (the machine may
// have real ones). A name ending in "!" is a tool that exits 0 without a
// picture.
void install_tools(const QStringList &tools, bool broken = false)
{
    // Clears the tools and the call log of the row before, so a tool not named in the list is
    // really absent and the calls are counted from zero.
    QDir(testing::fake_bin_dir()).removeRecursively();
    QFile::remove(calls_log());
    for (QString tool : tools) {
        // The mark has to be read before it is removed below, because the bare name is needed for
        // the file and for the size.
        const bool gives_nothing = broken || tool.endsWith(QLatin1Char('!'));
        tool.remove(QLatin1Char('!'));
        const QString picture = testing::test_home() + QLatin1Char('/') + tool + QStringLiteral(".png");
        testing::fake_pattern(tool_size(tool).width(), tool_size(tool).height()).save(picture);
        // The loop leaves the last argument in out, as the tools receive their target file last.
        // Each call also adds one line with program and arguments to the log, which tests count
        // and search.
        QByteArray script = "#!/bin/sh\nfor a; do out=\"$a\"; done\necho \"$0 $*\" >> '" + calls_log().toUtf8()
            + "'\n";
        // A tool without a picture writes to stderr and still exits 0, so the exit code alone
        // cannot reveal the failure. The others copy their prepared picture, with an absolute path
        // to cp because PATH holds no system directory.
        script += gives_nothing ? QByteArray("echo ' oops ' >&2\nexit 0\n")
                                : "/bin/cp '" + picture.toUtf8() + "' \"$out\"\n";
        testing::write_fake_program(tool, script);
    }
    // Replaces PATH instead of extending it; cleanup puts the old one back after the test.
    qputenv("PATH", testing::fake_bin_dir().toLocal8Bit());
}

// Gives one line for each tool call, and empty text when no tool has run and the log does not
// exist.
QString tool_calls()
{
    QFile f(calls_log());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// A desktop session as the environment names it; no desktop name is one
// the program does not know.
struct Session {
    Session(bool wayland, bool flatpak, const QByteArray &desktop = {})
    {
        // Tests run on an X11 server, so a Wayland session exists only in these variables.
        qputenv("XDG_SESSION_TYPE", wayland ? "wayland" : "x11");
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        if (flatpak)
            qputenv("FLATPAK_ID", "de.fotarra.Snaplark");
    }
    // Goes back to fixed values and not to those found before. It also runs when a failed check
    // leaves the test early, so no later test inherits the session.
    ~Session()
    {
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("FLATPAK_ID");
    }
};

// Starts the fake services a row asks for: "" none, else the mode.
struct Services {
    // A null pointer means that the service was not asked for and is absent from the bus.
    std::unique_ptr<testing::BusFake> kwin, portal;
    Services(const QString &kwin_mode, const QString &portal_mode)
    {
        if (!kwin_mode.isEmpty()) {
            kwin = std::make_unique<testing::BusFake>(QStringLiteral("fake_kwin"), kwin_screenshot::SERVICE);
            // Only a fake that came up can be given a mode; otherwise ready() reports the failure
            // to the test.
            if (kwin->ready())
                kwin->set_mode(kwin_mode, KWIN_SIZE.width(), KWIN_SIZE.height());
        }
        if (!portal_mode.isEmpty()) {
            portal = std::make_unique<testing::BusFake>(QStringLiteral("fake_portal"), portal::SERVICE);
            if (portal->ready())
                portal->set_mode(portal_mode, PORTAL_SIZE.width(), PORTAL_SIZE.height());
        }
    }
    // A service that was not asked for counts as ready, so tests can check this without knowing
    // the row.
    bool ready() const { return (!kwin || kwin->ready()) && (!portal || portal->ready()); }
};

}  // namespace

// The tests with fakes change PATH, so it is saved once at the start and restored after every test
// function and data row.
class TestCapture : public QObject
{
    Q_OBJECT

    QByteArray _path;

private slots:
    void initTestCase()
    {
        _path = qgetenv("PATH");
        logger::setup_logging();
    }
    // QtTest calls this even after a failed check, so the narrowed search path does not reach the
    // next test.
    void cleanup() { qputenv("PATH", _path); }

    void session_detection_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("wayland_display");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("x11") << QByteArray("x11") << QByteArray() << false;
        QTest::newRow("Wayland any case") << QByteArray("WayLand") << QByteArray() << true;
        // A Wayland display is enough on its own, whatever the session type says.
        QTest::newRow("display set") << QByteArray("tty") << QByteArray("wayland-0") << true;
    }
    void session_detection()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, wayland_display);
        QFETCH(bool, wayland);
        qputenv("XDG_SESSION_TYPE", type);
        // Rows without a display set the variable to empty text, so the x11 row also shows that a
        // merely existing variable does not mean Wayland.
        qputenv("WAYLAND_DISPLAY", wayland_display);
        QCOMPARE(is_wayland(), wayland);
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("WAYLAND_DISPLAY");
        // No Session is active here, so FLATPAK_ID is not set.
        QVERIFY(!in_flatpak());
    }

    void source_rules_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<bool>("flatpak");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("kwin");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("use_kwin");
        QTest::addColumn<bool>("use_portal");
        QTest::addColumn<QString>("full_tool");
        QTest::addColumn<QString>("window_tool");
        const QStringList all{"spectacle", "grim", "gnome-screenshot"};
        // The last four columns are the answers: KWin used, portal used, tool for the whole
        // desktop, tool for a window. The tool columns are filled even where KWin goes first,
        // since they name the command that would serve without it.
        QTest::newRow("Auto, everything") << QByteArray() << false << "Auto" << all << true << true << true << false
                                          << "spectacle" << "spectacle";
        QTest::newRow("Auto, portal only") << QByteArray() << false << "Auto" << QStringList() << false << true << false
                                           << true << "" << "";
        // grim reads the whole desktop but has no window command, so the window column stays
        // without a tool.
        QTest::newRow("Auto, a tool beats the portal") << QByteArray() << false << "Auto" << QStringList{"grim"} << false
                                                       << true << false << false << "grim" << "";
        QTest::newRow("KWin") << QByteArray() << false << "KWin" << all << true << true << true << false << "spectacle"
                              << "spectacle";
        QTest::newRow("Portal") << QByteArray() << false << "Portal" << all << true << true << false << true
                                << "spectacle" << "spectacle";
        // The chosen tool only comes first: for a window the choice passes on to spectacle, which
        // can read one.
        QTest::newRow("grim first") << QByteArray() << false << "grim" << all << true << true << false << false << "grim"
                                    << "spectacle";
        QTest::newRow("gnome-screenshot first")
            << QByteArray() << false << "gnome-screenshot" << all << false << false << false << false
            << "gnome-screenshot" << "gnome-screenshot";
        // A tool that is set but not installed is replaced by one that is.
        QTest::newRow("grim missing") << QByteArray() << false << "grim" << QStringList{"gnome-screenshot"} << false
                                      << false << false << false << "gnome-screenshot" << "gnome-screenshot";
        // Inside Flatpak the portal is used although KWin is set and running.
        QTest::newRow("Flatpak") << QByteArray() << true << "KWin" << all << true << false << false << true << "spectacle"
                                 << "spectacle";
        // "Auto" by the desktop: what the info box names.
        QTest::newRow("sway: grim, no window reader")
            << QByteArray("sway") << false << "Auto" << all << true << true << false << false << "grim" << "";
        QTest::newRow("GNOME: the portal first") << QByteArray("GNOME") << false << "Auto" << all << true << true
                                                 << false << true << "gnome-screenshot" << "gnome-screenshot";
        // The only row where both services are in use: on KDE the portal stands behind KWin
        // instead of being excluded by it.
        QTest::newRow("KDE: KWin, then the portal")
            << QByteArray("KDE") << false << "Auto" << all << true << true << true << true << "spectacle"
            << "spectacle";
    }

    void source_rules()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(bool, flatpak);
        QFETCH(QString, setting);
        QFETCH(QStringList, tools);
        QFETCH(bool, kwin);
        QFETCH(bool, portal);
        install_tools(tools);
        // Has to stay alive until the end of the test, because its destructor takes the session
        // away again.
        Session session(true, flatpak, desktop);
        Services services(kwin ? QStringLiteral("ok") : QString(), portal ? QStringLiteral("ok") : QString());
        QVERIFY(services.ready());
        // QTEST compares with the row's column of the given name, so these columns need no QFETCH.
        QTEST(use_kwin(setting), "use_kwin");
        QTEST(use_portal(setting), "use_portal");
        const auto full = wayland_source(setting, FULLSCREEN);
        const auto window = wayland_source(setting, WINDOW);
        // No source at all is turned into empty text so that it can be compared with the column;
        // otherwise the first element is the program's name.
        QTEST(full ? full->first() : QString(), "full_tool");
        QTEST(window ? window->first() : QString(), "window_tool");
    }

    // Where the whole desktop comes from on a Wayland session; the picture's
    // size tells the source.
    void whole_desktop_data()
    {
        QTest::addColumn<QByteArray>("desktop");  // XDG_CURRENT_DESKTOP
        QTest::addColumn<bool>("flatpak");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("kwin");    // mode of the fake, "" not running
        QTest::addColumn<QString>("portal");  // likewise
        QTest::addColumn<QSize>("size");      // invalid: an error with `error`
        QTest::addColumn<QString>("error");
        const QString missing = MISSING_SOURCE_TEXT;
        const QString refused = QStringLiteral(
            "KWin erlaubt Snaplark die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht).");
        // The portal and grim would also deliver, but the picture measures 70 by 30 and so came
        // from KWin.
        QTest::newRow("Auto: KWin") << QByteArray() << false << "Auto" << QStringList{"grim"} << "ok" << "ok" << KWIN_SIZE << "";
        // Under "Auto" a refusal by KWin is no error; the picture measures 92 by 52, the size of
        // grim.
        QTest::newRow("Auto: KWin refuses, next tool")
            << QByteArray() << false << "Auto" << QStringList{"grim"} << "unauthorized" << "" << tool_size("grim") << "";
        QTest::newRow("Auto: portal when no tool") << QByteArray() << false << "Auto" << QStringList() << "" << "ok"
                                                   << PORTAL_SIZE << "";
        QTest::newRow("Auto: nothing") << QByteArray() << false << "Auto" << QStringList() << "" << "" << QSize() << missing;
        // KWin set by name is binding: its refusal is reported although grim and the portal could
        // both deliver.
        QTest::newRow("KWin refuses: no other source")
            << QByteArray() << false << "KWin" << QStringList{"grim"} << "unauthorized" << "ok" << QSize() << refused;
        // A KWin that is not on the bus differs from one that refuses: here the first installed
        // tool takes over.
        QTest::newRow("KWin missing: first tool")
            << QByteArray() << false << "KWin" << QStringList{"spectacle", "grim"} << "" << "" << tool_size("spectacle") << "";
        // The portal is running but is not used in place of KWin, so the result is the message
        // about a missing source.
        QTest::newRow("KWin missing, no tool") << QByteArray() << false << "KWin" << QStringList() << "" << "ok" << QSize()
                                               << missing;
        QTest::newRow("Portal") << QByteArray() << false << "Portal" << QStringList{"grim"} << "ok" << "ok" << PORTAL_SIZE
                                << "";
        QTest::newRow("Portal refused by the user")
            << QByteArray() << false << "Portal" << QStringList() << "" << "cancel" << QSize()
            << "Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben.";
        QTest::newRow("tool name") << QByteArray() << false << "grim" << QStringList{"spectacle", "grim"} << "ok" << ""
                                   << tool_size("grim") << "";
        QTest::newRow("tool missing, next") << QByteArray() << false << "grim" << QStringList{"gnome-screenshot"} << ""
                                            << "" << tool_size("gnome-screenshot") << "";
        QTest::newRow("Flatpak: portal whatever the setting")
            << QByteArray() << true << "KWin" << QStringList{"grim"} << "ok" << "ok" << PORTAL_SIZE << "";

        // "Auto" follows the desktop, and a source without a picture hands on.
        QTest::newRow("sway: grim before the portal")
            << QByteArray("sway") << false << "Auto" << QStringList{"spectacle", "grim"} << "ok" << "ok"
            << tool_size("grim") << "";
        QTest::newRow("sway: grim gives nothing, the portal")
            << QByteArray("sway") << false << "Auto" << QStringList{"grim!"} << "" << "ok" << PORTAL_SIZE << "";
        // grim fails first and the portal second, and the user sees only the portal's message.
        QTest::newRow("sway: everything fails, the last failure")
            << QByteArray("sway") << false << "Auto" << QStringList{"grim!"} << "" << "cancel" << QSize()
            << "Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben.";
        QTest::newRow("KDE: KWin refuses, the portal")
            << QByteArray("KDE") << false << "Auto" << QStringList{"spectacle"} << "unauthorized" << "ok"
            << PORTAL_SIZE << "";
        // grim is installed but not tried on KDE, so the error of spectacle is the last one and is
        // shown.
        QTest::newRow("KDE: no portal, spectacle gives nothing")
            << QByteArray("KDE") << false << "Auto" << QStringList{"spectacle!", "grim"} << "" << ""
            << QSize() << "spectacle lieferte kein Bild (Exit-Code 0).";
        // The desktop variable is a list separated by colons, and GNOME is recognised in second
        // place. After the portal's refusal comes gnome-screenshot, although spectacle is
        // installed too.
        QTest::newRow("GNOME: the portal refuses, gnome-screenshot")
            << QByteArray("ubuntu:GNOME") << false << "Auto" << QStringList{"spectacle", "gnome-screenshot"}
            << "" << "cancel" << tool_size("gnome-screenshot") << "";
        // On an unknown desktop the tools are tried one after another, so grim follows here,
        // unlike on KDE.
        QTest::newRow("unknown desktop: spectacle gives nothing, grim")
            << QByteArray() << false << "Auto" << QStringList{"spectacle!", "grim"} << "" << ""
            << tool_size("grim") << "";
        // A tool chosen by name has no successor once it has run and failed; being absent is the
        // case that allows another.
        QTest::newRow("a tool set by name gives nothing: no other source")
            << QByteArray("sway") << false << "grim" << QStringList{"grim!", "spectacle"} << "" << "ok" << QSize()
            << "grim lieferte kein Bild (Exit-Code 0).";
    }
    void whole_desktop()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(bool, flatpak);
        QFETCH(QString, setting);
        QFETCH(QStringList, tools);
        QFETCH(QString, kwin);
        QFETCH(QString, portal);
        QFETCH(QSize, size);
        QFETCH(QString, error);
        install_tools(tools);
        Session session(true, flatpak, desktop);
        Services services(kwin, portal);
        QVERIFY(services.ready());
        try {
            const QImage image = grab_all_screens(setting);
            // Without this a row that expects an error would go on to compare sizes and fail with
            // a misleading message.
            QVERIFY2(size.isValid(), "expected an error");
            QCOMPARE(image.size(), size);
            // The size names the source; the pixels show that its picture arrived unchanged.
            QCOMPARE(testing::max_pixel_difference(image, testing::fake_pattern(size.width(), size.height())), 0);
        } catch (const CaptureError &e) {
            // Rows that expect a picture have no error text, so an unexpected error fails here and
            // shows its message.
            QCOMPARE(e.message(), error);
        }
    }

    // The user's log tells why the next source read the screen.
    void a_source_handing_on_is_logged()
    {
        // The desktop is unknown in this session, so spectacle is asked first and hands on to
        // grim.
        install_tools({QStringLiteral("spectacle!"), QStringLiteral("grim")});
        Session session(true, false);
        // The capture succeeds, so the log is the only place where the failure of spectacle can be
        // seen.
        QCOMPARE(grab_all_screens(AUTO).size(), tool_size(QStringLiteral("grim")));
        QFile log(storage::log_path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains(QStringLiteral(" - WARNING - spectacle nicht moeglich, nehme die naechste Quelle: "
                                             "spectacle lieferte kein Bild (Exit-Code 0).")));
        // What the program said is in the log, not in the user's text.
        QVERIFY(text.contains(QStringLiteral("spectacle lieferte kein Bild (Exit-Code 0): oops")));
    }

    void tool_without_picture_fails_and_cleans_up()
    {
        install_tools({QStringLiteral("grim")}, true);
        Session session(true, false);
        const QDir tmp = QDir::temp();
        // Other programs may keep pictures in the temporary directory, so the listing is compared
        // with this one and not with an empty list.
        const QStringList before = tmp.entryList({QStringLiteral("*.png")}, QDir::Files);
        try {
            grab_all_screens(QStringLiteral("grim"));
            // Reached only when no error was thrown; the test must not pass just because the catch
            // block was skipped.
            QFAIL("no error");
        } catch (const CaptureError &e) {
            QCOMPARE(e.message(), QStringLiteral("grim lieferte kein Bild (Exit-Code 0)."));
        }
        // Proves that the tool was given a file in the directory listed above. Otherwise the
        // comparison below would hold without showing any clean-up.
        QVERIFY(tool_calls().contains(QDir::tempPath()));
        QCOMPARE(tmp.entryList({QStringLiteral("*.png")}, QDir::Files), before);
    }

    // A picture bigger than any screen is not decoded into memory.
    void tool_with_huge_picture_is_refused()
    {
        install_tools({QStringLiteral("grim")});
        // Has to come after install_tools, which writes a normal grim.png. The fake tool copies
        // whatever lies there when it runs. At four bytes a pixel, 20000 by 20000 would take 1.6
        // GB once decoded.
        QVERIFY(!testing::write_huge_png(testing::test_home() + QStringLiteral("/grim.png"), 20000, 20000).isEmpty());
        Session session(true, false);
        try {
            grab_all_screens(QStringLiteral("grim"));
            QFAIL("no error");
        } catch (const CaptureError &e) {
            // A refused picture is reported just like a missing one.
            QCOMPARE(e.message(), QStringLiteral("grim lieferte kein Bild (Exit-Code 0)."));
        }
    }

    void window_on_wayland_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("portal");
        QTest::addColumn<QSize>("size");
        // Part of the expected command line; the target file that follows it has a changing name
        // and is left out.
        QTest::addColumn<QString>("call");
        // grim has no window command: spectacle reads the active window.
        QTest::newRow("grim → spectacle") << "grim" << QStringList{"grim", "spectacle"} << ""
                                          << tool_size("spectacle") << "spectacle -b -n -a -o ";
        // Without a window reader, the screen under the cursor, cut from grim's desktop.
        QTest::newRow("grim alone") << "grim" << QStringList{"grim"} << "" << tool_size("grim") << "grim ";
        // The portal has no window read: the screen, cut from its desktop.
        QTest::newRow("Portal") << "Portal" << QStringList{"spectacle"} << "ok" << PORTAL_SIZE << "";
    }
    void window_on_wayland()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, tools);
        QFETCH(QString, portal);
        QFETCH(QSize, size);
        QFETCH(QString, call);
        install_tools(tools);
        Session session(true, false);
        // KWin is left out because it could answer before the source under test.
        Services services(QString(), portal);
        QVERIFY(services.ready());
        const CaptureResult result = capture::capture(QStringLiteral("Aktuelles Fenster"), false, nullptr, setting);
        QCOMPARE(result.action, UPLOAD);
        // The test screen is the whole desktop, so cutting the screen out of it keeps the full
        // size, such as 92 by 52 for grim.
        QCOMPARE(result.image.size(), size);
        QVERIFY(tool_calls().contains(call));
    }

    void kwin_per_screen_falls_back_to_one_desktop_read()
    {
        install_tools({QStringLiteral("grim")});
        Session session(true, false);
        Services services(QStringLiteral("ok"), QString());
        QVERIFY(services.ready());
        QScreen *screen = QGuiApplication::primaryScreen();
        {
            // This object lives only in the inner block, and the one below starts afresh after the
            // service has changed its mind.
            Desktop desktop(AUTO, true);
            QVERIFY(desktop.kwin_screens);
            const QPixmap pm = desktop.pixmap(screen);
            QCOMPARE(pm.size(), KWIN_SIZE);
            // The ratio is picture width over screen width: 70 pixels on a screen 1920 wide give
            // about 0.036. The small picture therefore still covers the whole screen in logical
            // units.
            QCOMPARE(pm.devicePixelRatio(), qreal(KWIN_SIZE.width()) / screen->geometry().width());
            // A recorded call has its fields separated by bars. The first two are the method and
            // the screen name, which shows that one screen was read and not the desktop.
            QCOMPARE(services.kwin->calls().last().section(QLatin1Char('|'), 0, 1),
                     QStringLiteral("CaptureScreen|") + screen->name());
        }
        // From here on KWin still answers on the bus but refuses each capture.
        services.kwin->set_mode(QStringLiteral("unauthorized"));
        Desktop desktop(AUTO, true);
        QCOMPARE(desktop.pixmap(screen).size(), tool_size(QStringLiteral("grim")));
        // The refusal shows only when a picture is asked for; the flag is cleared then, so KWin is
        // not tried again for this object.
        QVERIFY(!desktop.kwin_screens);
        QCOMPARE(desktop.pixmap(screen).size(), tool_size(QStringLiteral("grim")));
        // The fake tool logs one line for each call, so a second read would give 2.
        QCOMPARE(tool_calls().count(QLatin1Char('\n')), 1);  // one desktop read serves all later calls
    }

    // Real X11: the composed desktop is the X server's own picture.
    void full_screen_equals_the_server_picture()
    {
        // RGB32 has no alpha channel, so transparency cannot cause differences when the pictures
        // are compared.
        QImage content(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
        content = testing::fake_pattern(content.width(), content.height()).convertToFormat(QImage::Format_RGB32);
        QVERIFY(testing::set_root_picture(content));
        const QImage grabbed = grab_all_screens();
        // Read by a separate path, so an error in the program's own reading cannot hide in both
        // pictures.
        const QImage server = testing::import_root();
        QVERIFY(!server.isNull());
        QCOMPARE(grabbed.size(), server.size());
        QCOMPARE(testing::max_pixel_difference(grabbed, server), 0);
        // Also compares with what was painted: two equally wrong reads would agree with each other
        // but not with this.
        QCOMPARE(testing::max_pixel_difference(grabbed, content), 0);
        // X11 reads nothing at construction, even with KWin on the bus.
        Services services(QStringLiteral("ok"), QString());
        QVERIFY(services.ready());
        // On X11 the desktop picture is not fetched by the constructor, so it is still null here.
        QVERIFY(Desktop().full.isNull());
        QCOMPARE(capture::capture(FULLSCREEN).image.size(), server.size());
    }

    void active_window_is_cut_where_xdotool_says()
    {
        // Gives the surroundings a pattern, so a cut that is off by some pixels would show it.
        testing::set_root_picture(testing::fake_pattern(1920, 1080));
        // Without a frame and without a window manager the window sits exactly at the position set
        // below, so the expected cut needs no allowance for borders.
        QWidget window(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        window.setStyleSheet(QStringLiteral("background: #c83264"));
        window.setGeometry(230, 170, 300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window bypasses the window manager, so the test itself has to mark it as the active
        // one.
        QVERIFY(testing::set_active_window(window.winId()));
        const QImage server = testing::import_root();
        const QImage image = grab_active_window();
        QCOMPARE(image.size(), QSize(300, 200));
        // The server's picture is cut at the geometry given to the window, so a shift in position
        // shows even though the size is right.
        QCOMPARE(testing::max_pixel_difference(image, server.copy(230, 170, 300, 200)), 0);
        // The middle of the window has its background colour, so the window itself was in the
        // picture and not just the root behind it.
        QCOMPARE(image.pixelColor(150, 100), QColor(0xc8, 0x32, 0x64));
    }

    void window_falls_back_to_the_screen_when_xdotool_says_too_little()
    {
        // The answer lacks WIDTH, so no rectangle can be formed from it.
        testing::write_fake_program(QStringLiteral("xdotool"), "#!/bin/sh\necho X=1\necho Y=2\necho HEIGHT=4\n");
        // The fake directory goes in front of the real path: the fake xdotool is found first while
        // other programs stay available.
        qputenv("PATH", testing::fake_bin_dir().toLocal8Bit() + ":" + _path);
        // The direct call reports the failure as a null picture; capture below turns that into a
        // picture of the screen.
        QVERIFY(grab_active_window().isNull());
        const CaptureResult result = capture::capture(WINDOW);
        QCOMPARE(result.image.size(), QGuiApplication::primaryScreen()->geometry().size());
        // Removes the fake xdotool, so no later user of this directory finds it.
        QDir(testing::fake_bin_dir()).removeRecursively();
    }
};

// Windows, screens and pixmaps need a full widget application, unlike tests of plain functions.
QTEST_MAIN(TestCapture)
#include "test_capture.moc"
