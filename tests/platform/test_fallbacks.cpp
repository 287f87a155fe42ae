/*
 * Checks how the clipboard and notification helpers move from one route to the next when a service
 * or tool is absent, refuses, fails or hangs. The tests set the scene with fake D-Bus services,
 * shell scripts placed first on PATH and environment variables held for a scope, then call the
 * helper and look at what the fake service received, what the scripts wrote into record files, and
 * the log. Where no script stands in, the installed xclip, xsel or notify-send runs, so a session
 * bus and an X display are needed. Record files and the script folder are shared state, cleared
 * before each test.
 */
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtTest>

#include "constants.h"
#include "logger.h"
#include "platform.h"
#include "platform/private_bus.h"
#include "process.h"
#include "storage.h"
#include "support/bus_fake.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

// A file that cannot be opened reads as an empty string, so a record that was not written shows up
// as a mismatch with the expected text.
QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Raw bytes for payload checks: PNG data cannot be decoded as text, and decoding would hide broken
// UTF-8.
QByteArray read_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString log_text() { return read_text(storage::log_path()); }

// Common stem of a tool's record files; fake_tool() and the checks add .args, .in or .display to
// it.
QString record(const QString &name) { return testing::test_home() + QStringLiteral("/record-") + name; }

// A fake tool that writes its arguments, its standard input and DISPLAY
// into record files and exits with `status` (after `errors` on stderr).
void fake_tool(const QString &name, int status = 0, const QByteArray &errors = {})
{
    const QByteArray base = record(name).toUtf8();
    // The shell's printf repeats its format for each argument, so "--type image/png" is recorded
    // as two lines. The .args file is written first, which makes its existence the sign that the
    // tool was started. cat reads until the caller closes the pipe. The error text becomes a
    // printf format inside single quotes, so it must hold no percent signs, backslashes or single
    // quotes to come out as given.
    testing::write_fake_program(name, "#!/bin/sh\n"
                                      "printf '%s\\n' \"$@\" > '" + base + ".args'\n"
                                      "cat > '" + base + ".in'\n"
                                      "printf '%s' \"$DISPLAY\" > '" + base + ".display'\n"
                                      "printf '" + errors + "' >&2\n"
                                      "exit " + QByteArray::number(status) + "\n");
}

QByteArray clipboard_via(const QString &tool, const QStringList &arguments)
{
    // A failed run gives a marker instead of empty output, so an unreadable clipboard and an empty
    // one look different in the test report.
    const auto r = process::run(tool, arguments, 5000);
    return r.ok() ? r.output : QByteArray("<failed>");
}

}  // namespace

class TestFallbacks : public QObject
{
    Q_OBJECT

private slots:
    // A failed check here keeps the whole class from running, because later tests would otherwise
    // fail for lack of a bus or display. The level is Debug since several tests look for DEBUG
    // lines in the log.
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        QVERIFY(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        // A script written by fake_tool() is now found before an installed program of the same
        // name; with no script in place the installed one is found.
        testing::prepend_fake_bin_to_path();
    }

    // Opening a connection counts against the first call's time-out instead
    // of adding its own on top.
    void first_call_shares_the_connection_budget()
    {
        platform::PrivateBus bus(QStringLiteral("test"), 2000);
        QVERIFY(bus.connected());
        // 5000 is asked for, but the budget of 2000 given to the constructor caps the first
        // answer. The lower bound of 1 rules out a zero or negative time-out when connecting has
        // used up the budget.
        const int first = bus.timeout(5000);
        QVERIFY2(first >= 1 && first <= 2000, qPrintable(QString::number(first)));
        // The cap applies once: the second request comes back unchanged, so these two calls cannot
        // be swapped.
        QCOMPARE(bus.timeout(5000), 5000);
    }

    // Qt Test runs this before every test function and every data row. Scripts and records left by
    // one test would otherwise answer for the next one.
    void init()
    {
        QDir(testing::fake_bin_dir()).removeRecursively();
        // Called for its effect alone, after the folder and the scripts in it were deleted.
        testing::fake_bin_dir();
        // Four tools with three suffixes make twelve possible records. Removing one that does not
        // exist merely returns false.
        for (const char *name : {"wl-copy", "xclip", "xsel", "notify-send"})
            for (const char *suffix : {".args", ".in", ".display"})
                QFile::remove(record(QLatin1String(name)) + QLatin1String(suffix));
    }

    void klipper_takes_the_text_first()
    {
        testing::BusFake klipper(QStringLiteral("fake_klipper"), QStringLiteral("org.kde.klipper"));
        QVERIFY(klipper.ready());
        // Both command line tools would work if they were tried, so their missing records further
        // down show that Klipper's success ended the search.
        fake_tool(QStringLiteral("wl-copy"));
        fake_tool(QStringLiteral("xclip"));
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY=wayland-test")});
        // Umlauts, typographic quotes and an emoji outside the Basic Multilingual Plane show that
        // the text crosses the bus unchanged.
        const QString text = QStringLiteral("Grüße – „Link“ 😀");
        QVERIFY(platform::clipboard_fallback(text));
        QCOMPARE(klipper.calls(), QStringList{text});
        QVERIFY(!QFileInfo::exists(record(QStringLiteral("wl-copy")) + ".args"));
        QVERIFY(!QFileInfo::exists(record(QStringLiteral("xclip")) + ".args"));
        QVERIFY(log_text().contains(QStringLiteral("INFO - Zwischenablage ueber Klipper gesetzt")));
    }

    void klipper_error_goes_on_to_wl_copy()
    {
        testing::BusFake klipper(QStringLiteral("fake_klipper"), QStringLiteral("org.kde.klipper"));
        QVERIFY(klipper.ready());
        // In this mode the fake still records the call but answers with an error, so one recorded
        // call together with a wl-copy record proves the order: Klipper was asked, refused, and
        // the next tool took over.
        klipper.set_mode(QStringLiteral("error"));
        fake_tool(QStringLiteral("wl-copy"));
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY=wayland-test")});
        const QString text = QStringLiteral("Zeile 1\nZeile 2 ä");
        QVERIFY(platform::clipboard_fallback(text));
        QCOMPARE(klipper.calls().size(), 1);
        QCOMPARE(read_text(record(QStringLiteral("wl-copy")) + ".args"),
                 QStringLiteral("--type\ntext/plain;charset=utf-8\n"));
        // Compared as bytes: the line break inside the text must arrive, and no extra one may be
        // added at the end.
        QCOMPARE(read_bytes(record(QStringLiteral("wl-copy")) + ".in"), text.toUtf8());
        QVERIFY(log_text().contains(QStringLiteral("Zwischenablage ueber wl-copy gesetzt (text/plain;charset=utf-8)")));
    }

    void image_goes_through_wl_copy_only_on_wayland()
    {
        // A real PNG is encoded here so that the later comparison covers binary data, including
        // bytes that are not valid UTF-8.
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        fake_tool(QStringLiteral("wl-copy"));
        {
            // A bare name takes the variable out of the environment, while NAME=value sets it. The
            // inner block ends this setting before the next one begins.
            const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY")});
            QVERIFY(!platform::image_clipboard_fallback(png));
            // Without Wayland the tool must not even be started; a false result alone could also
            // come from a wl-copy that ran and failed.
            QVERIFY(!QFileInfo::exists(record(QStringLiteral("wl-copy")) + ".args"));
        }
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY=wayland-test")});
        QVERIFY(platform::image_clipboard_fallback(png));
        QCOMPARE(read_text(record(QStringLiteral("wl-copy")) + ".args"), QStringLiteral("--type\nimage/png\n"));
        QCOMPARE(read_bytes(record(QStringLiteral("wl-copy")) + ".in"), png);
        // A failing wl-copy is a plain "no".
        fake_tool(QStringLiteral("wl-copy"), 1);
        QVERIFY(!platform::image_clipboard_fallback(png));
    }

    void x11_uses_the_real_xclip()
    {
        // With WAYLAND_DISPLAY gone the X11 tools are the ones in question. init() has removed any
        // xclip script, so the installed program answers.
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY")});
        // The current time in milliseconds makes the text unique, so a clipboard left over from an
        // earlier run cannot satisfy the comparison.
        const QString text = QStringLiteral("über xclip ✓ %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(platform::clipboard_fallback(text));
        // The tools serve the selection from a child they fork: it may take a moment.
        QTRY_COMPARE(QString::fromUtf8(clipboard_via(QStringLiteral("xclip"),
                                                     {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                      QStringLiteral("clipboard")})),
                     text);
        QVERIFY(log_text().contains(QStringLiteral("INFO - Clipboard set via xclip")));
    }

    void failing_xclip_falls_back_to_the_real_xsel()
    {
        // This script reads all its input, prints "kaputt" on standard error and exits with 1, an
        // ordinary failure after which the next tool is tried.
        fake_tool(QStringLiteral("xclip"), 1, "kaputt");
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY")});
        const QString text = QStringLiteral("über xsel %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(platform::clipboard_fallback(text));
        // The failed tool had been given the full text, so the fallback to xsel has to supply it a
        // second time.
        QCOMPARE(read_bytes(record(QStringLiteral("xclip")) + ".in"), text.toUtf8());
        QTRY_COMPARE(QString::fromUtf8(clipboard_via(QStringLiteral("xsel"),
                                                     {QStringLiteral("--clipboard"), QStringLiteral("--output")})),
                     text);
        const QString log = log_text();
        // Exit code and error text of the failed tool both reach the log: status 1 and "kaputt"
        // from the script above.
        QVERIFY(log.contains(QStringLiteral("DEBUG - xclip failed with code 1: kaputt")));
        QVERIFY(log.contains(QStringLiteral("INFO - Clipboard set via xsel")));
    }

    void without_display_the_tools_get_display_zero()
    {
        fake_tool(QStringLiteral("xclip"));
        // Both variables are removed, so the value the script records for DISPLAY can come only
        // from the helper.
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("DISPLAY")});
        QVERIFY(platform::clipboard_fallback(QStringLiteral("x")));
        QCOMPARE(read_text(record(QStringLiteral("xclip")) + ".args"), QStringLiteral("-selection\nclipboard\n"));
        // The default has to arrive in the child's environment; the log line alone would not show
        // that.
        QCOMPARE(read_text(record(QStringLiteral("xclip")) + ".display"), QStringLiteral(":0"));
        QVERIFY(log_text().contains(QStringLiteral("DEBUG - DISPLAY not set, defaulting to :0")));
    }

    void nothing_available_gives_false()
    {
        // PATH holds nothing but the script folder, which init() has just emptied, so even
        // installed tools are out of reach. WAYLAND_DISPLAY is set so that the image call is not
        // turned away for lack of Wayland.
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY=wayland-test"),
                                      QStringLiteral("PATH=") + testing::fake_bin_dir()});
        QVERIFY(!platform::clipboard_fallback(QStringLiteral("x")));
        QVERIFY(!platform::image_clipboard_fallback(QByteArray("png")));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - No clipboard tool available or all failed (xclip/xsel)")));
    }

    void hanging_tool_is_cut_off()
    {
        // exec replaces the shell with sleep, so ending the started process ends the sleep too and
        // leaves no child holding the pipes.
        testing::write_fake_program(QStringLiteral("xclip"), "#!/bin/sh\nexec sleep 30\n");
        fake_tool(QStringLiteral("xsel"));
        const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY")});
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!platform::clipboard_fallback(QStringLiteral("x")));
        // The script sleeps for 30 seconds, so finishing in under 10 shows that the helper gave up
        // on it.
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(log_text().contains(QStringLiteral("ERROR - Clipboard fallback failed: ")));
        // A time-out ends the search, unlike an exit code: xsel would have worked here but must
        // not be tried, which keeps the total wait short.
        QVERIFY(!QFileInfo::exists(record(QStringLiteral("xsel")) + ".args"));
    }

    // Qt Test pairs this with notification_call() by the _data suffix. An empty first column
    // stands for running outside Flatpak, where the icon is a generic theme name; inside, the icon
    // is the application ID.
    void notification_call_data()
    {
        QTest::addColumn<QString>("flatpak");
        QTest::addColumn<QString>("icon");
        QTest::newRow("desktop") << QString() << QStringLiteral("camera-photo");
        QTest::newRow("flatpak") << QStringLiteral("de.fotarra.Snaplark") << QStringLiteral("de.fotarra.Snaplark");
    }

    void notification_call()
    {
        QFETCH(QString, flatpak);
        QFETCH(QString, icon);
        testing::BusFake server(QStringLiteral("fake_notifications"), QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(server.ready());
        fake_tool(QStringLiteral("notify-send"));
        // The empty row removes FLATPAK_ID instead of setting it to nothing, so the result does
        // not depend on where the tests run.
        const testing::ScopedEnv env({flatpak.isEmpty() ? QStringLiteral("FLATPAK_ID")
                                                        : QStringLiteral("FLATPAK_ID=") + flatpak});
        QVERIFY(platform::notify_system(QStringLiteral("Hochgeladen"), QStringLiteral("Link in der Zwischenablage"),
                                        constants::NOTIFICATION_TIMEOUT_MS));
        // The fake joins the arguments of Notify with bars: application name, replaced ID, icon,
        // title, body, actions, hints, time-out. The empty field between two bars is the action
        // list. %1 takes the icon of the current row.
        QCOMPARE(server.calls(),
                 QStringList{QStringLiteral("Snaplark Desktop|0|%1|Hochgeladen|Link in der Zwischenablage||"
                                            "desktop-entry=s:de.fotarra.Snaplark,urgency=y:1|10000")
                                 .arg(icon)});
        QVERIFY(!QFileInfo::exists(record(QStringLiteral("notify-send")) + ".args"));
        QVERIFY(log_text().contains(QStringLiteral("INFO - Desktop notification sent: Hochgeladen")));
    }

    // Each row pairs a server mode with the body expected there. Escaping must happen for the
    // markup mode alone, since a server without markup would show the entities literally.
    void body_shows_as_written_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("body");
        const QString text = QStringLiteral("<img src=\"/nonexistent/falle.png\"><a href=\"https://x.example/\">a & b</a>");
        QTest::newRow("server without markup") << "ok" << text;
        QTest::newRow("server reading markup")
            << "markup" << "&lt;img src=&quot;/nonexistent/falle.png&quot;&gt;&lt;a href=&quot;https://x.example/&quot;&gt;a &amp; b&lt;/a&gt;";
    }

    // A file name or an error text in a notification shows as it is, on
    // servers that read markup in bodies too; so do Qt's tray balloons,
    // which go to the same server when a StatusNotifier host is there.
    void body_shows_as_written()
    {
        QFETCH(QString, mode);
        QFETCH(QString, body);
        const QString text = QStringLiteral("<img src=\"/nonexistent/falle.png\"><a href=\"https://x.example/\">a & b</a>");
        testing::BusFake server(QStringLiteral("fake_notifications"), QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(server.ready());
        server.set_mode(mode);
        QVERIFY(platform::notify_system(QStringLiteral("Bild nicht geöffnet"), text, 1000));
        // Field 4 of the recorded call is the body. value() yields an empty string if no call
        // arrived, so the check fails instead of reading past the end.
        QCOMPARE(server.calls().value(0).split(QLatin1Char('|')).value(4), body);

        QCOMPARE(platform::tray_message(text), text);  // no host: Qt draws the balloon itself
        // Started after the check above, which needs a bus without a watcher. From here on the
        // tray text must follow the notification server's markup support, hence the same expected
        // body.
        testing::BusFake watcher(QStringLiteral("fake_status_notifier"), QStringLiteral("org.kde.StatusNotifierWatcher"));
        QVERIFY(watcher.ready());
        QCOMPARE(platform::tray_message(text), body);
    }

    void refused_call_goes_to_the_real_notify_send()
    {
        testing::BusFake server(QStringLiteral("fake_notifications"), QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(server.ready());
        // The first call is refused and the next accepted, so the installed notify-send can
        // deliver to the same fake server. Both calls are recorded, which is why two are expected.
        server.set_mode(QStringLiteral("error-once"));
        QVERIFY(platform::notify_system(QStringLiteral("-Titel"), QStringLiteral("Nachricht"), 7000));
        const QStringList calls = server.calls();
        QVERIFY2(calls.size() == 2, qPrintable(calls.join(QLatin1Char('\n'))));
        // The second call is notify-send's own, with our options.
        const QStringList fields = calls.at(1).split(QLatin1Char('|'));
        QCOMPARE(fields.value(0), QStringLiteral("Snaplark Desktop"));
        QCOMPARE(fields.value(2), QStringLiteral("camera-photo"));
        QCOMPARE(fields.value(3), QStringLiteral("-Titel"));
        QCOMPARE(fields.value(4), QStringLiteral("Nachricht"));
        // notify-send may add hints of its own, so this looks for the urgency inside the field
        // instead of comparing all of it.
        QVERIFY2(fields.value(6).contains(QStringLiteral("urgency=y:1")), qPrintable(calls.at(1)));
        QCOMPARE(fields.value(7), QStringLiteral("7000"));
    }

    void missing_server_uses_notify_send_whatever_it_returns()
    {
        // No server is on the bus, so the direct call fails. The script exits with 1, and the
        // helper must still report true.
        fake_tool(QStringLiteral("notify-send"), 1);
        QVERIFY(platform::notify_system(QStringLiteral("Titel"), QStringLiteral("Text"), 10000));
        // The lone "--" ends the options; without it a title such as "-Titel" would be read as
        // one.
        QCOMPARE(read_text(record(QStringLiteral("notify-send")) + ".args"),
                 QStringLiteral("--app-name=Snaplark Desktop\n--icon=camera-photo\n--urgency=normal\n"
                                "--expire-time=10000\n--\nTitel\nText\n"));
        QVERIFY(log_text().contains(QStringLiteral("DEBUG - Benachrichtigung ueber D-Bus fehlgeschlagen: ")));
    }

    void no_way_to_notify_gives_false()
    {
        // With neither a server on the bus nor a program on PATH, both routes are closed.
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir()});
        QVERIFY(!platform::notify_system(QStringLiteral("Titel"), QStringLiteral("Text"), 10000));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - notify-send not available")));
    }
};

// Runs with a QCoreApplication, which gives the process and bus code an event dispatcher without
// opening a window or needing a GUI platform plugin.
QTEST_GUILESS_MAIN(TestFallbacks)
#include "test_fallbacks.moc"
