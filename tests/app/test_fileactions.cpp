// The file-manager commands as the file manager runs them: the real program
// as a child process, against the local service, with the fake notification
// server on the test bus, xclip for the clipboard and xdotool for the editor.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include "config.h"
#include "linux/linux_platform.h"
#include "logger.h"
#include "service/uploader.h"
#include "signin.h"
#include "single_instance.h"
#include "storage.h"
#include "support/bus_fake.h"
#include "support/huge_png.h"
#include "support/testenv.h"

using namespace snaplark;
using testing::DevServer;

namespace {

// The freshly built binary, so the tests never pick up an installed copy. The menu test also links
// to this path.
QString program() { return testing::binary_dir() + QStringLiteral("/src/snaplark"); }

// Absolute, because the child processes get these paths as arguments and the log checks in
// refused_images and service_menu_entries look for the full path.
QString home_file(const QString &name) { return QDir(testing::test_home()).filePath(name); }

QString log_text()
{
    // Opened anew on each call, so it shows what child processes have written up to now. A missing
    // log gives a null string, which makes a contains() check fail and a negated one pass.
    QFile file(storage::log_path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct Run {
    // Stays -1 when the program did not start, ran out of time or crashed. The tests compare with
    // 0 or 1, so none of these can pass for a normal end.
    int exit_code = -1;
    QString output;
};

// Runs a program to its end; stdout is returned, stderr passed through.
Run run(const QString &name, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    // Only stdout ends up in Run::output. Warnings a tool prints to stderr therefore cannot get
    // into a clipboard text or window id that is compared exactly.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(name, arguments);
    if (!process.waitForStarted(10000))
        return {};
    // Null means "no input", which is the default argument. An empty but non-null array would
    // still go through here and give the child an immediate end of input.
    if (!input.isNull()) {
        process.write(input);
        // xclip reads its input until end of file. Without closing the channel it would wait for
        // more and the call would run into the 60 second limit below.
        process.closeWriteChannel();
    }
    // A program that hangs is killed and then waited for, so the QProcess is not destroyed with
    // its child still running. What it had printed is dropped, and the caller sees the default
    // Run.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // QProcess defines the exit code only for a normal exit, so a crash is mapped to -1 instead of
    // passing on a meaningless number.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

Run run_command(const QStringList &arguments) { return run(program(), arguments); }

QString clipboard() { return run(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"}).output; }

void set_clipboard(const QString &text)
{
    // Reading the text back makes sure the selection is really in place. Tests that later expect
    // "vorher" rely on that to prove the command left the clipboard alone.
    QCOMPARE(run(QStringLiteral("xclip"), {"-selection", "clipboard"}, text.toUtf8()).exit_code, 0);
    QCOMPARE(clipboard(), text);
}

// One notification: its title and text, parsed from the fake's record.
struct Note {
    QString title;
    QString text;
    int timeout = 0;
};

// Gives one Note per recorded call, in the order of the record, so the list size is the number of
// notifications and value(1) is the second one.
QList<Note> notes(const testing::BusFake &server)
{
    QList<Note> result;
    for (const QString &call : server.calls()) {
        // The indexes follow the argument order of the desktop Notify call: 3 is the summary, 4
        // the body and 7 the expiry time in milliseconds. The split is plain, so a '|' inside a
        // title or text would shift the later fields. value() turns a missing field into an empty
        // string or 0.
        const QStringList fields = call.split(QLatin1Char('|'));
        result << Note{fields.value(3), fields.value(4), fields.value(7).toInt()};
    }
    return result;
}

// An existing file of the same name is overwritten, so each data row starts with an unedited
// picture. Without noise every pixel has the one fill colour, which edit_and_leave repeats as its
// blue; the two must change together.
QString write_image(const QString &name, const QSize &size, bool noise = false)
{
    // This format takes 32 bits per pixel, so a scan line holds exactly width() quint32 values.
    // The noise loop below depends on it: 400 pixels are 400 random numbers.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    if (noise) {
        // The fixed seed gives the same noise on each run, so the truncated files are cut at the
        // same place each time.
        QRandomGenerator random(3);
        for (int y = 0; y < image.height(); ++y)
            random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    }
    const QString path = home_file(name);
    image.save(path);  // in the format its name ends in
    return path;
}

// A file of the kind that reading it for the editor refuses.
QString refused_file(const QString &kind)
{
    // The kinds are the strings in the data tables of refused_images and refused_uploads. An empty
    // return means the file could not be prepared, which both tests check before running the
    // program.
    if (kind == QLatin1String("huge")) {
        // Two rows of refused_images use this file, so it is written once and then reused.
        const QString path = home_file(QStringLiteral("riesig.png"));
        return QFile::exists(path) ? path : testing::write_huge_png(path, 20000, 20000);
    }
    // The second word gives the format: "truncated PNG" yields "png", so the source is ganz.png
    // and the result halb.png, the name the expected messages contain.
    if (kind.startsWith(QLatin1String("truncated"))) {
        // Half of a file that does not compress, so the cut falls inside the pixels.
        const QString format = kind.section(QLatin1Char(' '), 1).toLower();
        QFile source(write_image(QStringLiteral("ganz.") + format, {400, 300}, true));
        if (!source.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = source.readAll();
        QFile cut(home_file(QStringLiteral("halb.") + format));
        // Integer division rounds down, so 101 bytes would leave 50. A short write counts as
        // failure, otherwise the cut could fall somewhere else. The data is flushed when the QFile
        // is destroyed on return, before the caller uses the path.
        if (!cut.open(QIODevice::WriteOnly) || cut.write(bytes.left(bytes.size() / 2)) != bytes.size() / 2)
            return {};
        return cut.fileName();
    }
    // Opening for writing creates or truncates the file, and for "empty" that is all that is
    // needed. The text gets a .png name, so the refusal has to come from the content and not from
    // the extension.
    QFile file(home_file(kind == QLatin1String("empty") ? QStringLiteral("leer.png") : QStringLiteral("notiz.png")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    if (kind == QLatin1String("text"))
        file.write("Einkaufsliste:\nBrot\nMilch\n");
    return file.fileName();
}

// The program with its data segment capped well below what decoding one of
// the refused images would need, so a refusal that comes only after decoding
// shows as a different message.
Run run_command_capped(const QStringList &arguments)
{
    // 20000 × 20000 are 400 million pixels, or 1.6 billion bytes at 4 bytes each, against a limit
    // of 1 billion. prlimit replaces itself with the program, so the exit code returned is the
    // program's own.
    return run(QStringLiteral("prlimit"), QStringList{QStringLiteral("--data=1000000000"), program()} + arguments);
}

// The window of a running edit command, once it is on the screen.
QString editor_window(const QString &file_name)
{
    // With --sync xdotool blocks until a matching window appears. If none does, the time limit in
    // run() ends the search and the result is an empty string, which the callers report as "no
    // editor window". The name is matched as a regular expression, so a dot in it matches any
    // character.
    const Run found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                      QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                      QStringLiteral("Snaplark bearbeiten – ") + file_name});
    // xdotool prints one id per line; only the first match is used, without its line break.
    return found.output.section(QLatin1Char('\n'), 0, 0);
}

QRect window_geometry(const QString &window)
{
    // Each line has the form X=12, split here at the '='. A failed call leaves the map empty and
    // gives a rectangle of size 0 × 0, which the width check in edit_and_leave catches.
    QMap<QString, int> values;
    const QString shell = run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", window}).output;
    for (const QString &line : shell.split(QLatin1Char('\n')))
        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

bool xdotool(const QStringList &arguments) { return run(QStringLiteral("xdotool"), arguments).exit_code == 0; }

QString screens_dir() { return testing::screenshot_dir(); }

// Counts exact matches only, which suits a PNG because it keeps colours unchanged. A lossy format
// would shift them and make the count useless.
int pixels_of(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

}  // namespace

// Each test prepares its files and a notification fake of its own, runs the program, and then
// checks the traces it left: exit code, clipboard, notifications, log and the requests the server
// counted. The fake has to exist before the command starts, and a new one per test is what lets
// the tests expect an exact number of notifications. The server and the sign-in are shared, so
// init() brings them back to a known state before each row.
class TestFileActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
        // Commands notify whatever this says.
        config::Config().set(QStringLiteral("notifications"), false);
    }

    // Qt Test calls this before each data row. The order matters: rows may leave the account
    // signed out or its token refused, so a new sign-in comes first. The request list is cleared
    // after it, so that server.count() sees only what the test causes, and the log is removed last
    // so that it holds only the test's own lines.
    void init()
    {
        QVERIFY(server.admin(QStringLiteral("clear")));
        account::sign_out(false);
        account::sign_in(testing::browser_token_result(server));
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        QFile::remove(storage::log_path());
    }

    void two_files_beside_the_tray_instance()
    {
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        // The tray instance holds the single-instance lock; commands run anyway.
        QProcess tray;
        tray.setProcessChannelMode(QProcess::ForwardedChannels);
        tray.start(program(), QStringList());
        // The upload must not start before the lock file is there, or the test would not show that
        // a command runs beside a tray instance.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app::lock_file_path()), 10000);

        const QString first = write_image(QStringLiteral("erstes.png"), {64, 48});
        const QString second = write_image(QStringLiteral("zweites Bild.png"), {32, 32});
        QCOMPARE(run_command({QStringLiteral("upload"), first, second}).exit_code, 0);

        // The links are joined by single line breaks with none at the end; a trailing one would
        // make three parts here.
        const QStringList links = clipboard().split(QLatin1Char('\n'));
        QCOMPARE(links.size(), 2);
        for (const QString &link : links)
            QVERIFY2(link.startsWith(server.origin() + QStringLiteral("/i/")), qPrintable(link));
        QVERIFY(links.first() != links.last());
        QCOMPARE(server.count(QStringLiteral("/api/upload")), 2);
        // Two uploads give a single notification, which carries the count in place of the links.
        const QList<Note> sent = notes(notifications);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().title, QStringLiteral("Link kopiert"));
        QCOMPARE(sent.first().text, QStringLiteral("2 Dateien hochgeladen"));
        QCOMPARE(sent.first().timeout, 10000);
        // This is the message of a program that finds another instance running. Together with the
        // tray still running below, it shows that neither process got in the way of the other.
        QVERIFY(!log_text().contains(QStringLiteral("Läuft bereits")));
        QCOMPARE(tray.state(), QProcess::Running);
        tray.terminate();
        QVERIFY(tray.waitForFinished(10000));
    }

    void one_missing_file()
    {
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        const QString good = write_image(QStringLiteral("gut.png"), {64, 48});
        // A partly failed upload ends with 1 although the good file went up and its link was
        // copied.
        QCOMPARE(run_command({QStringLiteral("upload"), good, home_file(QStringLiteral("fehlt.png"))}).exit_code, 1);

        const QString link = clipboard();
        QVERIFY2(link.startsWith(server.origin() + QStringLiteral("/i/")) && !link.contains(QLatin1Char('\n')),
                 qPrintable(link));
        const QList<Note> sent = notes(notifications);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().title, QStringLiteral("Link kopiert"));
        // With one file uploaded the text is its link, followed by the number of failures on a
        // line of its own. The reason for the failure is only in the log, checked next.
        QCOMPARE(sent.first().text, link + QStringLiteral("\n1 fehlgeschlagen"));
        QVERIFY(log_text().contains(QStringLiteral(" - ERROR - Datei nicht gefunden: fehlt.png")));
    }

    void nothing_uploaded_data()
    {
        // The situation selects how nothing_uploaded spoils the upload; title and text are the
        // notification expected for it.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("signed out") << "signed out" << "Nicht angemeldet" << uploader::NOT_SIGNED_IN;
        QTest::newRow("device disconnected") << "revoked" << "Upload fehlgeschlagen" << uploader::REVOKED;
        QTest::newRow("missing file") << "missing" << "Upload fehlgeschlagen" << "Datei nicht gefunden: fehlt.png";
    }

    // Nothing reaches the clipboard; the sign-in stays as it was.
    void nothing_uploaded()
    {
        QFETCH(QString, situation);
        QFETCH(QString, title);
        QFETCH(QString, text);
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        // Set before the command runs, so finding the same text afterwards proves that a failed
        // upload does not touch the clipboard.
        set_clipboard(QStringLiteral("vorher"));
        QString file = write_image(QStringLiteral("bild.png"), {64, 48});
        if (situation == QLatin1String("signed out"))
            account::sign_out(false);
        if (situation == QLatin1String("revoked"))
            QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("2")}}));
        if (situation == QLatin1String("missing"))
            file = home_file(QStringLiteral("fehlt.png"));

        // One program run covers all three situations; each has to end with 1 and exactly one
        // notification.
        QCOMPARE(run_command({QStringLiteral("upload"), file}).exit_code, 1);
        QCOMPARE(clipboard(), QStringLiteral("vorher"));
        const QList<Note> sent = notes(notifications);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().title, title);
        QCOMPARE(sent.first().text, text);
        // Being refused by the server does not sign the user out: an account is still expected for
        // "revoked" and "missing", and none only where the test itself signed out.
        QCOMPARE(account::current().has_value(), situation != QLatin1String("signed out"));
        // The refusal in the "revoked" row comes from the server, so a request may have been
        // counted there. The other two have to fail before contacting it.
        if (situation != QLatin1String("revoked"))
            QCOMPARE(server.count(QStringLiteral("/api/upload")), 0);
    }

    void refused_images_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("20000 × 20000") << "huge" << "edit"
                                       << "Bild zu groß zum Bearbeiten (20000 × 20000 Pixel, höchstens 100 Millionen): "
                                          "riesig.png";
        // An empty command leaves the path as the only argument. It has to be treated like "edit"
        // and give the same message.
        QTest::newRow("20000 × 20000, bare path") << "huge" << ""
                                                  << "Bild zu groß zum Bearbeiten (20000 × 20000 Pixel, höchstens "
                                                     "100 Millionen): riesig.png";
        // The file names in these messages are the ones refused_file() chooses for the kind, so
        // both places have to change together.
        QTest::newRow("cut-off PNG") << "truncated PNG" << "edit" << "Bild beschädigt oder unvollständig: halb.png";
        QTest::newRow("cut-off JPEG") << "truncated JPG" << "edit" << "Bild beschädigt oder unvollständig: halb.jpg";
        QTest::newRow("empty") << "empty" << "edit" << "Die Datei ist leer: leer.png";
        QTest::newRow("text") << "text" << "edit" << "Kein Bild in einem lesbaren Format: notiz.png";
    }

    // No window opens; the reason is logged and notified.
    void refused_images()
    {
        QFETCH(QString, kind);
        QFETCH(QString, command);
        QFETCH(QString, message);
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        const QString path = refused_file(kind);
        QVERIFY(!path.isEmpty());
        QStringList arguments{path};
        if (!command.isEmpty())
            arguments.prepend(command);
        // The cap applies to all kinds, but it matters for the huge image: the message must name
        // the pixel count, which is possible only if the size is checked before the pixels are
        // decoded.
        QCOMPARE(run_command_capped(arguments).exit_code, 1);
        const QString log = log_text();
        // The log holds two entries, one with the full path and one with the reason. The
        // notification shows only the reason, with the bare file name.
        QVERIFY2(log.contains(QStringLiteral(" - ERROR - Bild konnte nicht geladen werden: ") + path), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral(" - ERROR - ") + message), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Editor beendet")));
        const QList<Note> sent = notes(notifications);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().title, QStringLiteral("Bild nicht geöffnet"));
        QCOMPARE(sent.first().text, message);

        // Uploads look at the file's framing, not at its pixels.
        if (kind == QLatin1String("huge")) {
            // The same 400 million pixels upload under the same memory cap, which would not work
            // if the upload decoded them.
            QCOMPARE(run_command_capped({QStringLiteral("upload"), path}).exit_code, 0);
            // Index 1, because the refused edit above was already recorded as 0. value() gives an
            // empty Note if there is no second one, so the comparison fails instead of reading
            // past the end.
            QCOMPARE(notes(notifications).value(1).title, QStringLiteral("Link kopiert"));
        }
    }

    // The kinds are those of refused_images without "huge", which uploads accept.
    void refused_uploads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("cut-off PNG") << "truncated PNG" << "Bild beschädigt oder unvollständig: halb.png";
        QTest::newRow("cut-off JPEG") << "truncated JPG" << "Bild beschädigt oder unvollständig: halb.jpg";
        QTest::newRow("empty") << "empty" << "Die Datei ist leer: leer.png";
        QTest::newRow("text") << "text" << "Kein Bild in einem lesbaren Format: notiz.png";
    }

    // Refused before anything is sent; the clipboard keeps what it had.
    void refused_uploads()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        set_clipboard(QStringLiteral("vorher"));
        const QString path = refused_file(kind);
        QVERIFY(!path.isEmpty());
        QCOMPARE(run_command({QStringLiteral("upload"), path}).exit_code, 1);
        // Zero requests show that the file was checked on this side and not turned down by the
        // server.
        QCOMPARE(server.count(QStringLiteral("/api/upload")), 0);
        QCOMPARE(clipboard(), QStringLiteral("vorher"));
        const QList<Note> sent = notes(notifications);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().title, QStringLiteral("Upload fehlgeschlagen"));
        QCOMPARE(sent.first().text, message);
        QVERIFY(log_text().contains(QStringLiteral(" - ERROR - Upload fehlgeschlagen: ") + message));
    }

    void edit_and_leave_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("draw");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The key is written as xdotool expects it. An empty title means that no notification may
        // appear, and "<link>" marks a text that is known only after the upload and is therefore
        // checked by its start.
        QTest::newRow("Speichern") << "ctrl+s" << true << "Gespeichert" << "foto.png";
        QTest::newRow("Verwerfen") << "Escape" << false << "" << "";
        QTest::newRow("Hochladen") << "ctrl+Return" << true << "Link kopiert" << "<link>";
        QTest::newRow("Kopieren") << "ctrl+c" << true << "Kopiert" << "Bild liegt in der Zwischenablage.";
        // Nothing is drawn here, so the picture is one even colour and text recognition has
        // nothing to find.
        QTest::newRow("Text") << "o" << false << "Texterkennung" << "Kein Text erkannt.";
    }

    // The editor of a real edit command, driven from outside like a person would.
    void edit_and_leave()
    {
        QFETCH(QString, key);
        QFETCH(bool, draw);
        QFETCH(QString, title);
        QFETCH(QString, text);
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        const QColor blue(40, 120, 200);
        const QString path = write_image(QStringLiteral("foto.png"), {400, 300});
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Kept to compare byte by byte at the end. The file is closed before the editor starts and
        // opened again afterwards, so the second read sees whatever is then at that path.
        const QByteArray before = original.readAll();
        original.close();

        QProcess command;
        command.setProcessChannelMode(QProcess::ForwardedChannels);
        // Started without waiting for its end, since the editor has to stay open while xdotool
        // drives it. This is why run_command() cannot be used here.
        command.start(program(), {QStringLiteral("edit"), path});
        const QString window = editor_window(QStringLiteral("foto.png"));
        QVERIFY2(!window.isEmpty(), "no editor window");
        // xdotool sends keys to whichever window has the focus, so the editor must have it before
        // the first one.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        const QRect frame = window_geometry(window);
        // The window has to be at least as wide as the picture. This also catches a failed
        // geometry query, which would give a width of 0.
        QVERIFY(frame.width() >= 400);
        if (draw) {
            // A rectangle around the middle of the image.
            const QPoint c = frame.center();
            QVERIFY(xdotool({"key", "r"}));
            // With the centre at (500, 400) the button goes down at (420, 350), passes (500, 400)
            // and is released at (580, 450), a rectangle of 160 × 100. The stop in the middle
            // gives the editor a movement while the button is held. One xdotool call runs the
            // whole chain.
            QVERIFY(xdotool({"mousemove", QString::number(c.x() - 80), QString::number(c.y() - 50), "mousedown", "1",
                             "mousemove", QString::number(c.x()), QString::number(c.y()), "mousemove",
                             QString::number(c.x() + 80), QString::number(c.y() + 50), "mouseup", "1"}));
        }
        // The picture has to be taken before the key is sent, because the key closes the editor.
        if (QTest::currentDataTag() == QByteArray("Speichern"))
            QCOMPARE(run(QStringLiteral("import"),
                         {"-window", window, QDir(screens_dir()).filePath(QStringLiteral("fileactions_edit.png"))})
                         .exit_code,
                     0);
        // The drag may leave the X input focus elsewhere (a tool tip's window
        // closing); keys must reach the editor.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
        QVERIFY(xdotool({QStringLiteral("key"), key}));
        if (!command.waitForFinished(60000)) {
            // Evidence for the next reader: what the screen showed when the editor did not end.
            const QString shot = QDir(screens_dir()).filePath(QStringLiteral("fileactions_stuck_%1.png")
                                                                  .arg(QString::fromLatin1(QTest::currentDataTag())));
            run(QStringLiteral("import"), {"-window", "root", shot});
            qWarning().noquote() << "editor window" << window << "X focus"
                                 << run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).output.trimmed();
            // gdb needs the process alive to print its stacks, so this has to come before kill().
            qWarning().noquote() << run(QStringLiteral("gdb"), {"-p", QString::number(command.processId()), "-batch",
                                                                "-ex", "thread apply all bt 20"})
                                        .output;
            command.kill();
            command.waitForFinished(5000);
            QFAIL(qPrintable(QStringLiteral("editor did not end after %1; screen in %2").arg(key, shot)));
        }
        // Discarding counts as success as well, so each key has to lead to exit code 0.
        QCOMPARE(command.exitCode(), 0);

        const QList<Note> sent = notes(notifications);
        if (title.isEmpty()) {
            QCOMPARE(sent.size(), 0);
            QVERIFY(log_text().contains(QStringLiteral("Editor beendet: verworfen")));
        } else {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent.first().title, title);
            if (text == QLatin1String("<link>")) {
                QVERIFY2(sent.first().text.startsWith(server.origin() + QStringLiteral("/i/")),
                         qPrintable(sent.first().text));
                // The link in the notification and the one on the clipboard have to be the same.
                QCOMPARE(clipboard(), sent.first().text);
                QCOMPARE(server.count(QStringLiteral("/api/upload")), 1);
                // The result went up from a temporary file that is gone again,
                // under the edited file's name.
                QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("snaplark-*.png")}), QStringList());
                QVERIFY(testing::web_get(sent.first().text).body.contains("foto.png"));
            } else {
                QCOMPARE(sent.first().text, text);
            }
        }
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray after = original.readAll();
        // Only saving may change the file. After any other key it has to be identical to the bytes
        // read before the editor started.
        if (QTest::currentDataTag() == QByteArray("Speichern")) {
            const QImage saved = QImage::fromData(after);
            QCOMPARE(saved.size(), QSize(400, 300));
            // The picture began with all 400 × 300 = 120000 pixels in this colour, so a smaller
            // count shows that something was drawn over them.
            QVERIFY(pixels_of(saved, blue) < 400 * 300);  // the rectangle is in the file
        } else {
            QCOMPARE(after, before);
        }
    }

    void service_menu_entries_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("action");
        // Two variants with two actions each make four rows, named like "plain, upload".
        for (const char *variant : {"plain", "appimage"})
            for (const char *action : {"upload", "edit"})
                QTest::addRow("%s, %s", variant, action) << variant << action;
    }

    // The service menu's entries as the file manager starts them: the Exec
    // line read and split by GLib, the program at a path with blanks and
    // reserved characters, the files with blanks, a tray instance running.
    void service_menu_entries()
    {
        QFETCH(QString, variant);
        QFETCH(QString, action);
        testing::BusFake notifications(QStringLiteral("fake_notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        QProcess tray;
        tray.setProcessChannelMode(QProcess::ForwardedChannels);
        tray.start(program(), QStringList());
        QVERIFY(tray.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app::lock_file_path()), 10000);

        const QString folder = home_file(QStringLiteral("Meine Programme & Co (1)"));
        QDir().mkpath(folder);
        const QString link = folder + (variant == QLatin1String("plain") ? QStringLiteral("/snaplark")
                                                                        : QStringLiteral("/Snaplark 1.2.AppImage"));
        // QFile::link() fails if the name is already taken, and the upload and edit rows of a
        // variant use the same link in the same folder.
        QFile::remove(link);
        QVERIFY(QFile::link(program(), link));
        // Only one of the two fields is set, so the menu has to be written once for an executable
        // and once for an AppImage. Both are links to the same binary.
        platform::linux_desktop::Launch launch;
        if (variant == QLatin1String("plain"))
            launch.executable = link;
        else
            launch.appimage = link;
        QVERIFY(platform::linux_desktop::install_menu(launch).ok);
        const QString menu =
            platform::linux_desktop::service_menu_dir() + QLatin1Char('/') + platform::linux_desktop::DESKTOP_FILE_NAME;

        const QString first = write_image(QStringLiteral("Bild mit Leerzeichen.png"), {64, 48});
        const QString second = write_image(QStringLiteral("zweites 'Bild'.png"), {32, 32});
        QProcess menu_entry;
        menu_entry.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The helper gets the installed menu file, the group whose Exec line it should run, and
        // the files. The test never builds the command line itself, so wrong quoting in the menu
        // file shows up here.
        menu_entry.start(testing::binary_dir() + QStringLiteral("/tests/support/desktop_exec"),
                         {QStringLiteral("--run"), menu,
                          action == QLatin1String("upload") ? QStringLiteral("Desktop Action UploadToFotarra")
                                                            : QStringLiteral("Desktop Action EditWithSnaplark"),
                          first, second});
        // Both files are passed, but leaving the first one's editor with Escape has to be enough
        // for the entry to end.
        if (action == QLatin1String("edit")) {
            const QString window = editor_window(QStringLiteral("Bild mit Leerzeichen.png"));
            QVERIFY2(!window.isEmpty(), "no editor window");
            QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        }
        QVERIFY(menu_entry.waitForFinished(60000));
        QCOMPARE(menu_entry.exitCode(), 0);
        if (action == QLatin1String("upload")) {
            // Two links show that both names, with their blanks and quotes, arrived as one
            // argument each.
            QCOMPARE(clipboard().split(QLatin1Char('\n')).size(), 2);
            QCOMPARE(server.count(QStringLiteral("/api/upload")), 2);
            QCOMPARE(notes(notifications).value(0).text, QStringLiteral("2 Dateien hochgeladen"));
        } else {
            QVERIFY(log_text().contains(QStringLiteral("Editor für ") + first));
            QVERIFY(log_text().contains(QStringLiteral("Editor beendet: verworfen")));
        }
        // The menu command must leave the tray instance running. It is then stopped and waited
        // for, so that the next row starts a new one.
        QCOMPARE(tray.state(), QProcess::Running);
        tray.terminate();
        QVERIFY(tray.waitForFinished(10000));
    }

private:
    // Started in initTestCase() and kept for all tests; the state in it is reset by init().
    DevServer server;
};

// The test process gets only a QCoreApplication. The windows belong to the child processes, and
// xdotool and import reach them from outside.
QTEST_GUILESS_MAIN(TestFileActions)
#include "test_fileactions.moc"
