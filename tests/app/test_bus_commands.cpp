// The real program reached through its session-bus name: the commands a
// desktop's shortcut settings run, a second start, and uploads handed over,
// with the fake tray host on the test bus and xclip for the clipboard.
#include <csignal>

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "bus_service.h"
#include "config.h"
#include "service/account.h"
#include "signin.h"
#include "support/app_driver.h"
#include "support/bus_fake.h"
#include "support/devserver.h"
#include "support/huge_png.h"

using namespace snaplark;
using namespace snaplark::testing;

namespace {

// The -1 stands for a program that did not start, ran too long or crashed, so it cannot be
// mistaken for the 0 or 1 the tests expect.
struct Run {
    int exit_code = -1;
    QString output;  // stdout
    QString errors;  // stderr
};

// Blocks until the program has ended, at most 10 seconds for the start and 60 for the run. A
// caller can therefore check logs and files for what the program did before it ended, without
// polling.
Run run(const QString &name, const QStringList &arguments)
{
    QProcess process;
    process.start(name, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        // Killed and waited for, so that no process is still running when the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit; a crash becomes -1 here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Starts the program a second time beside _app, the way a desktop shortcut does, and waits for its
// answer.
Run command(const QStringList &arguments) { return run(program(), arguments); }

bool xdotool(const QStringList &arguments) { return run(QStringLiteral("xdotool"), arguments).exit_code == 0; }

// Read by a separate program, so it shows what other programs get on a paste and not what this
// process believes.
QString clipboard() { return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}).output; }

QString editor_window()
{
    // The title goes on with the file's name when a file is edited, so only its beginning is
    // compared. Without an editor the result is empty, which the callers poll on.
    for (const QString &id : snaplark_windows())
        if (xdotool_output({QStringLiteral("getwindowname"), id}).startsWith(QLatin1String("Snaplark bearbeiten")))
            return id;
    return {};
}

// The process that took the bus name, as its log line tells.
qint64 program_pid()
{
    const QRegularExpression line(QStringLiteral(R"(- (\d+) - INFO - Auf dem Sitzungsbus als)"));
    // Finds the first such line in the log, so it is the first program of this test function that
    // took the name; 0 if none has.
    const QRegularExpressionMatch match = line.match(log_text());
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

QString write_image(const QString &name)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    const QString path = QDir(test_home()).filePath(name);
    // The format follows the file name's suffix. An empty path tells the caller that saving
    // failed.
    return image.save(path) ? path : QString();
}

}  // namespace

class TestBusCommands : public QObject
{
    Q_OBJECT

    DevServer _server;
    QProcess _app;
    // Built anew for each test function, hence a pointer: init creates it and cleanup takes it
    // down after the program.
    std::unique_ptr<BusFake> _tray;

    void sign_in()
    {
        config::Config store;
        // The tray's first-start hint would be a window of the program on the screen.
        store.set(QStringLiteral("tray_start_hint_shown"), true);
        // Stored in the test home before the program starts, so the program finds an account and
        // does not ask for one.
        account::sign_in(browser_token_result(_server));
    }

    // Signed in, started into the tray, its name on the bus.
    void start_app()
    {
        sign_in();
        // The program's own output appears in the test's output, which helps when it dies before
        // it can write its log.
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        // This line is the one to wait for; the checks after it do not poll, so they rely on their
        // lines being in the log by then.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
        QVERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        // The process id in the log line is that of the process started here, so this instance
        // holds the bus name and will answer the commands.
        QVERIFY(program_pid() == _app.processId());
        // Later checks wait for a window to appear, which proves something only if none is there
        // now.
        QVERIFY(!window_shown());
    }

private slots:
    // With automatic approval sign_in gets its token without anyone pressing a button on a consent
    // page.
    void initTestCase() { QVERIFY(_server.start({QStringLiteral("--auto-approve")})); }

    void init()
    {
        fresh_program_home();
        // Has to be ready before the program starts, since start_app expects the program to go
        // into the tray.
        _tray = std::make_unique<BusFake>(QStringLiteral("fake_status_notifier"),
                                          QStringLiteral("org.kde.StatusNotifierWatcher"));
        QVERIFY(_tray->ready());
    }

    void cleanup()
    {
        // A program a command started runs detached from the test.
        if (const qint64 pid = program_pid(); pid > 0 && pid != _app.processId())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        stop_program(_app);
        _tray.reset();
    }

    void interface_and_second_start()
    {
        start_app();
        const Run introspect = run(QStringLiteral("gdbus"), {"introspect", "--session", "--dest", app::BUS_NAME,
                                                             "--object-path", app::BUS_PATH});
        QCOMPARE(introspect.exit_code, 0);
        // The interface as callers see it, with names, argument types and order; changing one of
        // these breaks whoever calls the bus directly.
        for (const char *part : {"interface de.fotarra.Snaplark {", "Capture(in  s mode,", "in  i delay_ms);",
                                 "Upload(in  as files);", "Edit(in  s file);", "ShowWindow();", "OpenGallery();"})
            QVERIFY2(introspect.output.contains(QLatin1String(part)), qPrintable(introspect.output));

        // A second start shows the running program's window and ends.
        QCOMPARE(command({}).exit_code, 0);
        QVERIFY(log_text().contains(QStringLiteral("Läuft bereits, diese Instanz beendet sich.")));
        // Polled, unlike the log line: the window belongs to the running program, which may show
        // it after the second start has already ended.
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        QCOMPARE(_app.state(), QProcess::Running);
    }

    void capture_commands()
    {
        start_app();
        // The command ends with 0 while the selection is still open, so it reports that the
        // capture has begun and not that it is done.
        QCOMPARE(command({QStringLiteral("capture"), QStringLiteral("area")}).exit_code, 0);
        QString overlay;
        // The assignment sits inside the polled condition, so the id that ended the wait is the
        // one used below.
        QTRY_VERIFY_WITH_TIMEOUT(!(overlay = overlay_window()).isEmpty(), 15000);
        save_screen(QStringLiteral("bus_capture_area"), window_rect(overlay));
        // One capture at a time: a second call is refused, not queued.
        const Run busy = command({QStringLiteral("capture")});
        QCOMPARE(busy.exit_code, 1);
        QVERIFY2(busy.errors.contains(QStringLiteral("Eine Aufnahme läuft bereits.")), qPrintable(busy.errors));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        // Both waits are needed before the next command: while the cancelled capture is still
        // winding up, a new one would be refused like the one above.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("INFO - Aufnahme abgebrochen")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(overlay_window().isEmpty(), 10000);

        // The command line accepts a fraction as the delay, while the bus method takes a whole
        // number, delay_ms.
        QCOMPARE(command({QStringLiteral("capture"), QStringLiteral("fullscreen"), QStringLiteral("--delay"),
                          QStringLiteral("0.2")})
                     .exit_code,
                 0);
        QString editor;
        QTRY_VERIFY_WITH_TIMEOUT(!(editor = editor_window()).isEmpty(), 15000);
        save_screen(QStringLiteral("bus_capture_fullscreen"), window_rect(editor));
        // The capture lasts while its editor is open.
        QCOMPARE(command({QStringLiteral("capture"), QStringLiteral("window")}).exit_code, 1);
        QCOMPARE(_app.state(), QProcess::Running);
    }

    void capture_arguments_refused_data()
    {
        // Two kinds of refusal: a wrong form gets the usage text, a delay in the right form but
        // with an unusable value gets its own message. Both spellings, "--delay 61" and
        // "--delay=61", are meant to be understood, so one row uses the second.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("told");
        QTest::newRow("mode") << QStringList{"capture", "screen"} << "Aufruf: snaplark capture";
        QTest::newRow("two modes") << QStringList{"capture", "area", "window"} << "Aufruf: snaplark capture";
        QTest::newRow("no delay") << QStringList{"capture", "--delay"} << "Aufruf: snaplark capture";
        QTest::newRow("negative") << QStringList{"capture", "--delay", "-1"} << "Ungültige Verzögerung";
        QTest::newRow("too long") << QStringList{"capture", "--delay=61"} << "Ungültige Verzögerung";
        QTest::newRow("no number") << QStringList{"capture", "--delay", "nan"} << "Ungültige Verzögerung";
    }

    // Nothing is started for a command that makes no sense.
    void capture_arguments_refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, told);
        const Run run = command(arguments);
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.errors.contains(told), qPrintable(run.errors));
        // No process took the bus name, so the arguments were checked before a program was started
        // for them.
        QCOMPARE(program_pid(), 0);
    }

    void capture_starts_the_program()
    {
        // Only the account is prepared; start_app is left out, so the command finds nobody on the
        // bus.
        sign_in();
        QCOMPARE(command({QStringLiteral("capture"), QStringLiteral("area")}).exit_code, 0);
        // Not polled: when the command returns, the program it started must already hold the name.
        // It is not a child of this test, so cleanup finds it through the log.
        QVERIFY(program_pid() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("INFO - Aufnahme abgebrochen")), 10000);
    }

    // The link lives on in the long-lived program: its clipboard, its
    // "Zuletzt hochgeladen", after the command has ended.
    void upload_beside_the_program()
    {
        start_app();
        const QString image = write_image(QStringLiteral("a.png"));
        // Drops the requests recorded so far, so that the count of 1 below belongs to this upload
        // alone.
        QVERIFY(server_admin_clear());
        const Run upload = command({QStringLiteral("upload"), image});
        QCOMPARE(upload.exit_code, 0);
        // On X11 the clipboard's content is served by the program that owns it. The command has
        // ended by now, so a link that can still be read comes from a process that lives on.
        const QString link = clipboard();
        QVERIFY2(link.startsWith(_server.origin() + QStringLiteral("/i/")), qPrintable(link));
        QCOMPARE(_server.count(QStringLiteral("/api/upload")), 1);
        // A fresh Config, so the value is read from what the program stored and not from an object
        // of this test.
        QCOMPARE(config::Config().text(QStringLiteral("last_url")), link);
        QVERIFY(log_text().contains(QStringLiteral("Busaufruf Upload")));

        QCOMPARE(command({}).exit_code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        const QString window = visible_windows(QStringLiteral("Snaplark Desktop")).value(0);
        QTest::qWait(200);  // the window's first paint
        save_screen(QStringLiteral("bus_upload_last_link"), window_rect(window));
    }

    void uploads_refused_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("told");
        // The good file comes first, so the row also shows that it is not sent before the bad one
        // is noticed.
        QTest::newRow("missing") << QStringList{"a.png", "fehlt.png"} << "Datei nicht gefunden: fehlt.png";
        // The suffix says image, the content is plain text: the content decides.
        QTest::newRow("no image") << QStringList{"text.png"} << "Kein Bild in einem lesbaren Format: text.png";
        QStringList many;
        // 21 entries, one more than the 20 the message allows. They name the same file, so
        // repeated files count each time.
        for (int i = 0; i < 21; ++i)
            many << QStringLiteral("a.png");
        QTest::newRow("too many") << many << "Zu viele Uploads auf einmal (höchstens 20)";
    }

    // Refused before anything goes out, with the reason on stderr.
    void uploads_refused()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, told);
        start_app();
        // Written for every row, so that a refusal is due to the file or the number the row is
        // about.
        write_image(QStringLiteral("a.png"));
        QFile text(QDir(test_home()).filePath(QStringLiteral("text.png")));
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("kein Bild") > 0);
        text.close();
        QStringList arguments{QStringLiteral("upload")};
        for (const QString &file : files)
            arguments << QDir(test_home()).filePath(file);
        QVERIFY(server_admin_clear());
        const Run upload = command(arguments);
        QCOMPARE(upload.exit_code, 1);
        QVERIFY2(upload.errors.contains(told), qPrintable(upload.errors));
        // The call reached the running program, so the refusal on stderr is the program's answer
        // passed on by the command.
        QVERIFY(log_text().contains(QStringLiteral("Busaufruf Upload")));
        QCOMPARE(_server.count(QStringLiteral("/api/upload")), 0);
    }

    // The editor of the running program opens the file; one past the pixel
    // cap is refused before it is decoded.
    void edit_beside_the_program()
    {
        start_app();
        // 20000 x 20000 are 400 million pixels, about 1.6 GB at four bytes each if the image were
        // decoded.
        const QString huge = write_huge_png(QDir(test_home()).filePath(QStringLiteral("riesig.png")), 20000, 20000);
        const Run refused = command({QStringLiteral("edit"), huge});
        QCOMPARE(refused.exit_code, 1);
        QVERIFY2(refused.errors.contains(QStringLiteral("Bild zu groß zum Bearbeiten")), qPrintable(refused.errors));
        QVERIFY(editor_window().isEmpty());

        // The bus takes only absolute paths: a relative one means the caller's folder.
        const Run relative = run(QStringLiteral("gdbus"), {"call", "--session", "--dest", app::BUS_NAME,
                                                           "--object-path", app::BUS_PATH, "--method",
                                                           app::BUS_INTERFACE + QStringLiteral(".Edit"), "a.png"});
        QVERIFY2(relative.exit_code != 0 && relative.errors.contains(QStringLiteral("Kein absoluter Pfad: a.png")),
                 qPrintable(relative.errors));

        QCOMPARE(command({QStringLiteral("edit"), write_image(QStringLiteral("a.png"))}).exit_code, 0);
        QString editor;
        QTRY_VERIFY_WITH_TIMEOUT(!(editor = editor_window()).isEmpty(), 15000);
        QCOMPARE(xdotool_output({QStringLiteral("getwindowname"), editor}), QStringLiteral("Snaplark bearbeiten – a.png"));
        // One editor at a time.
        const Run busy = command({QStringLiteral("edit"), write_image(QStringLiteral("b.png"))});
        QCOMPARE(busy.exit_code, 1);
        QVERIFY2(busy.errors.contains(QStringLiteral("läuft bereits")), qPrintable(busy.errors));
    }

    // A call of another user (nobody, when the test runs as root) reaches the
    // program and is refused; the program does nothing.
    void call_of_another_user_refused()
    {
        if (::getuid() != 0)
            QSKIP("needs root to call as another user");
        start_app();
        QProcess caller;
        // setpriv changes the user before gdbus connects, so the bus sees 65534 as the caller; the
        // log line below names that number. The last two arguments are the mode and the delay.
        caller.start(QStringLiteral("setpriv"),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", "gdbus", "call", "--session", "--dest",
                      app::BUS_NAME, "--object-path", app::BUS_PATH, "--method",
                      app::BUS_INTERFACE + QStringLiteral(".Capture"), "area", "0"});
        QVERIFY(caller.waitForFinished(10000));
        const QString errors = QString::fromUtf8(caller.readAllStandardError());
        QVERIFY2(caller.exitCode() != 0 && errors.contains(QStringLiteral("Aufruf eines anderen Benutzers abgelehnt.")),
                 qPrintable(errors));
        QVERIFY(log_text().contains(QStringLiteral("(Benutzer 65534): Aufruf eines anderen Benutzers abgelehnt.")));
        // No capture started: the user's own call is the first.
        QCOMPARE(command({QStringLiteral("capture")}).exit_code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
    }

    void caller_of_another_user_refused()
    {
        // The caller comes first, the program's own user second. Root calling a user's program is
        // refused just like the reverse, and an unknown caller is refused with a message of its
        // own.
        QVERIFY(app::caller_refusal(1000u, 1000u).isEmpty());
        QCOMPARE(app::caller_refusal(0u, 1000u), QStringLiteral("Aufruf eines anderen Benutzers abgelehnt."));
        QCOMPARE(app::caller_refusal(1000u, 0u), QStringLiteral("Aufruf eines anderen Benutzers abgelehnt."));
        QCOMPARE(app::caller_refusal(std::nullopt, 1000u), QStringLiteral("Aufrufer unbekannt, Aufruf abgelehnt."));
    }

private:
    bool server_admin_clear() { return _server.admin(QStringLiteral("requests/clear")); }
};

// The test runs on a session bus of its own: the programs of other tests on
// the shared one would hold the name, or answer the commands.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    // Outside the test home, which each test function empties.
    QTemporaryDir folder(QStringLiteral("/tmp/snaplark-bus-XXXXXX"));
    QFile config(folder.filePath(QStringLiteral("bus.conf")));
    if (!folder.isValid() || !config.open(QIODevice::WriteOnly))
        return 1;
    // The socket lies in the temporary folder. EXTERNAL identifies a caller by the credentials of
    // its connection, which the check for another user depends on, and own="*" lets the program
    // and the fake tray host take their names.
    config.write(QStringLiteral(R"(<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)")
                     .arg(folder.path())
                     .toUtf8());
    config.close();
    // Any user may connect, so that a call of another user reaches the program.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    // The daemon prints its address once it listens, so the first output both ends the wait and
    // delivers the address.
    if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
        return 1;
    // Set before the tests run, because the programs they start inherit the address from this
    // environment. The line break at the end of the printed line has to go.
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());
    TestBusCommands test;
    const int status = QTest::qExec(&test, argc, argv);
    daemon.kill();
    daemon.waitForFinished(5000);
    return status;
}
#include "test_bus_commands.moc"
