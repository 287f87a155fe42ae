/*
 * Tests file names, saving, the clipboard, the dependency warning and kept captures, mostly by
 * real side effects: files under the test home, the clipboard as Qt and xclip see it, and lines in
 * the log. initTestCase() switches logging on and puts the directory of fake programs first in
 * PATH, and later tests rely on both. The clipboard tests share one desktop clipboard, so some
 * texts carry a time stamp to be told from older contents. ScopedEnv changes the environment for a
 * block only.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "config.h"
#include "kept_captures.h"
#include "logger.h"
#include "platform.h"
#include "process.h"
#include "storage.h"
#include "support/testenv.h"
#include "utils.h"

using namespace snaplark;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file; checks for
// expected text then fail instead of crashing.
QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString log_text() { return read_text(storage::log_path()); }

// Asks a separate program for the clipboard, so the answer is what other programs would get and
// not what Qt holds in memory.
QString xclip_output()
{
    const auto r = process::run(QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}, 5000);
    return QString::fromUtf8(r.output);
}

QString write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return path;
}

// Answers every message box: records its title when it is shown and presses
// OK once exec() runs its event loop.
class DialogAnswerer : public QObject
{
public:
    // Filtering on the application object lets it see the events of boxes it has no pointer to. It
    // must be alive before the code under test opens a box, since a modal exec() would otherwise
    // wait for a click that never comes.
    DialogAnswerer() { qApp->installEventFilter(this); }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show) {
            titles << box->windowTitle();
            // The Show event arrives before exec() runs its loop, so the click is put off to the
            // next pass of the loop. The box as context cancels it if the box is gone by then. A
            // box needs an OK button for this to work.
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        }
        return false;
    }
};

}  // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        // Programs written by write_fake_program() are then found ahead of installed ones of the
        // same name.
        testing::prepend_fake_bin_to_path();
    }

    // Before the clipboard is claimed the X server's time is asked over a
    // connection of its own; a server that takes the connection and never
    // answers must not hold the user-interface thread.
    void silent_x_server_does_not_hold_the_time_query()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs X11");
        int number = 170;
        // Looks for a display number whose socket file does not exist, from 170 up to 199, to keep
        // clear of running servers. bind() would fail on a file that is already there.
        while (number < 200 && QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            ++number;
        const QString path = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        {
            // Connections wait in the backlog: accepted by the system, never answered.
            const testing::ScopedEnv env({QStringLiteral("DISPLAY=:%1").arg(number)});
            // The query has to give up by itself: with no answer ever coming, a wait without a
            // limit would hang the test here.
            platform::refresh_user_time();
        }
        ::close(listener);
        // close() leaves the socket file in place, so it is removed by hand; otherwise the next
        // run would take the number as used.
        QFile::remove(path);
        QVERIFY(log_text().contains(QStringLiteral("X-Server antwortet nicht auf die Zeitabfrage")));
    }

    void file_name_pattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        const QDateTime march(QDate(2026, 3, 3), QTime(9, 7, 5));
        QTest::newRow("all fields") << "<yyyy>-<MM>-<dd>_<hh><mm><ss>.png" << "Screenshot" << march
                                    << "2026-03-03_090705.png";
        QTest::newRow("default pattern") << "Snaplark_<yyyy><MM><dd>_<hh><mm><ss>.png" << "Screenshot"
                                         << QDateTime(QDate(2026, 1, 31), QTime(14, 5, 9))
                                         << "Snaplark_20260131_140509.png";
        QTest::newRow("two-digit year and title") << "<yy><title>" << "Screenshot" << march << "26Screenshot";
        QTest::newRow("empty title") << "<title>.png" << "" << march << "Screenshot.png";
        // The title is inserted as it is: its own <yyyy> and <MM> survive, and just the pattern's
        // <MM> turns into 03.
        QTest::newRow("title is not expanded") << "<title>-<MM>" << "<yyyy><MM>" << march << "<yyyy><MM>-03";
        // Fields are matched by exact case, so <mm> gives the minute 07 while <YYYY> and <Mm> are
        // left alone.
        QTest::newRow("case and unknown tokens stay") << "<YYYY><Mm><foo><mm>" << "x" << march << "<YYYY><Mm><foo>07";
        // Year 5 is padded to 0005, and its last two digits give 05; slashes in the pattern stay
        // as folder separators.
        QTest::newRow("year 5 and sub-folders") << "a/<yyyy>/<yy>" << "x"
                                                << QDateTime(QDate(5, 6, 7), QTime(1, 2, 3)) << "a/0005/05";
    }

    void file_name_pattern()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, title);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(utils::format_screenshot_filename(pattern, title, now), expected);
    }

    void save_into_sub_folders_with_metadata()
    {
        const QString home = testing::test_home();
        const QString source = write_file(home + QStringLiteral("/src/capture.png"), "PNG-BYTES");
        // This is mode 0640. Under a umask of 022 the older file gets 0644, so the two modes can
        // be told apart after the save.
        QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        const QDateTime old(QDate(2020, 5, 6), QTime(7, 8, 9));
        {
            // setFileTime() needs an open file, and ReadWrite opens it without truncating. The
            // block closes it before the copy is made.
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        const QString save_dir = home + QStringLiteral("/Bilder");
        QDir().mkpath(save_dir);
        const QString year = QString::number(QDate::currentDate().year());
        const QString expected = save_dir + QStringLiteral("/shots/") + year + QStringLiteral("/Screenshot.png");
        write_file(expected, "an older file of the same name");
        // The file replaced keeps its mode, not the capture's owner-only one.
        const auto replaced_mode = QFileInfo(expected).permissions() & 0x0777;

        const QString destination = utils::ScreenshotFileManager::save_screenshot(
            source, save_dir, QStringLiteral("shots/<yyyy>/<title>.png"));
        QCOMPARE(destination, expected);
        QCOMPARE(read_text(destination), QStringLiteral("PNG-BYTES"));
        // The mask keeps the user, group and other bits and drops Qt's separate owner bits in
        // 0x7000.
        QCOMPARE(QFileInfo(destination).permissions() & 0x0777, replaced_mode);
        QCOMPARE(QFileInfo(destination).lastModified(), old);
        QVERIFY(log_text().contains(QStringLiteral("INFO - Screenshot saved to: ") + expected));
    }

    void save_into_missing_folder_fails()
    {
        const QString source = write_file(testing::test_home() + QStringLiteral("/a.png"), "x");
        // A missing save directory is refused and not created, so a mistyped or unmounted path
        // does not quietly collect files.
        const QString missing = testing::test_home() + QStringLiteral("/nicht-da");
        try {
            utils::ScreenshotFileManager::save_screenshot(source, missing, QStringLiteral("b.png"));
            QFAIL("no error");
        } catch (const utils::InvalidValueError &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid save directory: ") + missing);
        }
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - Invalid save directory: ") + missing));
    }

    void save_of_missing_source_fails()
    {
        const QString dir = testing::test_home();
        try {
            utils::ScreenshotFileManager::save_screenshot(dir + QStringLiteral("/weg.png"), dir, QStringLiteral("c.png"));
            QFAIL("no error");
        } catch (const utils::InputOutputError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Failed to save screenshot: ")));
        }
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/c.png")));
        QVERIFY(log_text().contains(QStringLiteral("ERROR - Error saving screenshot: ")));
    }

    void image_goes_to_qt_and_to_wl_copy()
    {
        const QString stdin_copy = testing::test_home() + QStringLiteral("/wl-copy.in");
        // The fake wl-copy stores what it gets on standard input, so the test can read the PNG
        // that was handed over.
        testing::write_fake_program(QStringLiteral("wl-copy"),
                                    "#!/bin/sh\ncat > '" + stdin_copy.toUtf8() + "'\n");
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(QColor(10, 200, 30));
        {
            const testing::ScopedEnv env({QStringLiteral("WAYLAND_DISPLAY=wayland-test")});
            QVERIFY(utils::ClipboardManager::set_image(image));
        }
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), image);
        QImage handed;
        // Loaded without a retry, so set_image() has to have finished feeding wl-copy when it
        // returns.
        QVERIFY(handed.load(stdin_copy, "PNG"));
        QCOMPARE(handed.convertToFormat(QImage::Format_RGB32), image);
        QVERIFY(log_text().contains(QStringLiteral("INFO - Bild in die Zwischenablage kopiert")));

        QVERIFY(!utils::ClipboardManager::set_image(QImage()));
        QVERIFY(log_text().contains(QStringLiteral("INFO - Bild nicht in die Zwischenablage gekommen")));
    }

    void text_goes_to_qt_and_to_the_desktop()
    {
        // The time stamp makes the text differ from what an earlier run or test left in the
        // clipboard, and the umlaut checks the encoding on the way through xclip.
        const QString text = QStringLiteral("https://fotarra.test/i/äb %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(utils::ClipboardManager::set_clipboard(text));
        QClipboard *clipboard = QApplication::clipboard();
        QCOMPARE(clipboard->text(QClipboard::Selection), text);
        // The desktop's copy (xclip here) outlives this process.
        // xclip serves the selection from a child it forks: it may take a moment.
        QTRY_COMPARE(xclip_output(), text);
        const QString log = log_text();
        QVERIFY(log.contains(QStringLiteral("INFO - Clipboard set via QApplication: %1 Zeichen").arg(text.size())));
        QVERIFY(!log.contains(text));  // copied text may be a secret
        QVERIFY(log.contains(QStringLiteral("INFO - Clipboard set via xclip")));
    }

    void text_without_qt_uses_only_the_fallback()
    {
        // The old primary selection acts as a marker: it stays "vorher" if Qt was left out.
        QApplication::clipboard()->setText(QStringLiteral("vorher"), QClipboard::Selection);
        const QString text = QStringLiteral("nur xclip %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(utils::ClipboardManager::set_clipboard(text, false));
        QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("vorher"));
        QVERIFY(!log_text().contains(QStringLiteral("via QApplication: ") + text));
        // xclip serves the selection from a child it forks: it may take a moment.
        QTRY_COMPARE(xclip_output(), text);
    }

    // Another program owns the clipboard and this one has seen no input
    // since: Qt takes it back all the same.
    void image_after_another_program_took_the_clipboard()
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
        QVERIFY(xclip.waitForStarted());
        xclip.write("von xclip");
        // xclip reads until its input ends, then leaves a child to serve the text and exits;
        // without the close, waitForFinished() would run into its limit.
        xclip.closeWriteChannel();
        QVERIFY(xclip.waitForFinished());
        QTRY_COMPARE(xclip_output(), QStringLiteral("von xclip"));
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 90));
        QVERIFY(utils::ClipboardManager::set_image(image));
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), image);
    }

    void text_fails_when_no_way_works()
    {
        // With PATH cut down to the fake directory an xclip installed elsewhere cannot be found,
        // and false rules Qt out, so no way is left.
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir()});
        QVERIFY(!utils::ClipboardManager::set_clipboard(QStringLiteral("x"), false));
    }

    void dependency_warning_dialog()
    {
        // The caller owns the box, and building it apart from showing it lets the texts be checked
        // without a modal loop.
        std::unique_ptr<QMessageBox> box(utils::DependencyChecker::build_dependency_warning(
            {QStringLiteral("Zwischenablage-Tool (xclip oder xsel) - empfohlen"),
             QStringLiteral("Desktop-Benachrichtigungen (libnotify-bin)")}));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->windowTitle(), QStringLiteral("Fehlende Programme"));
        QCOMPARE(box->text(), QStringLiteral("Für alle Funktionen fehlen diese Programme:"));
        QCOMPARE(box->detailedText(),
                 QStringLiteral("• Zwischenablage-Tool (xclip oder xsel) - empfohlen\n"
                                "• Desktop-Benachrichtigungen (libnotify-bin)\n\n"
                                "Installation (Ubuntu/Debian):\n"
                                "sudo apt install libnotify-bin xclip wl-clipboard\n"
                                "Texterkennung (optional): sudo apt install tesseract-ocr tesseract-ocr-deu\n\n"
                                "Unter Wayland: KWin oder das Screenshot-Portal."));
        box->show();
        // Open the details so the screenshot shows the list too.
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QVERIFY(box->grab().save(testing::test_home() + QStringLiteral("/dependency_warning.png")));
    }

    void warning_shows_once_per_set_of_missing_programs()
    {
        config::Config config;
        config.remove(QStringLiteral("missing_deps_warned"));
        DialogAnswerer answerer;
        const QStringList first = {QStringLiteral("A fehlt"), QStringLiteral("B fehlt")};

        QVERIFY(utils::warn_about_missing_programs(first, config));
        QCOMPARE(answerer.titles, QStringList{QStringLiteral("Fehlende Programme")});
        QCOMPARE(config.text(QStringLiteral("missing_deps_warned")), QStringLiteral("A fehlt; B fehlt"));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - Fehlende Programme: A fehlt, B fehlt")));

        QVERIFY(!utils::warn_about_missing_programs(first, config));
        QCOMPARE(answerer.titles.size(), 1);

        // The stored text is compared as a whole: "A fehlt" differs from "A fehlt; B fehlt", so a
        // smaller set warns again and is stored in its place.
        QVERIFY(utils::warn_about_missing_programs({QStringLiteral("A fehlt")}, config));
        QCOMPARE(answerer.titles.size(), 2);
        // An empty set shows nothing and leaves the stored one alone, so the same gap coming back
        // later does not warn again.
        QVERIFY(!utils::warn_about_missing_programs({}, config));
        QCOMPARE(config.text(QStringLiteral("missing_deps_warned")), QStringLiteral("A fehlt"));

        utils::DependencyChecker::show_dependency_warning({});
        QCOMPARE(answerer.titles.size(), 2);
    }

    // Links in the kept-captures folder, or the folder as a link, are never
    // written through, and a planted link is not offered as a capture.
    void kept_captures_do_not_follow_links()
    {
        const QString kept = QDir(storage::data_dir()).filePath(QStringLiteral("kept"));
        // Clears the path whether it holds a folder, a plain file or a link, since a link is about
        // to be created there.
        QDir(kept).removeRecursively();
        QFile::remove(kept);
        const QString elsewhere = testing::test_home() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const auto capture = [](const QString &name) {
            const QString path = testing::test_home() + QLatin1Char('/') + name;
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            return image.save(path) ? path : QString();
        };

        QVERIFY(QFile::link(elsewhere, kept));
        const QString first = capture(QStringLiteral("eins.png"));
        // keep() refuses a folder that is a link: an empty result, the capture left where it was
        // and nothing in the link's target.
        QCOMPARE(kept_captures::keep(first), QString());
        QVERIFY(QFileInfo::exists(first));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files).size(), 0);
        // Removes the link itself; its target stays and is used again below.
        QVERIFY(QFile::remove(kept));

        const QString victim = elsewhere + QStringLiteral("/victim.png");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
        file.close();
        const QDateTime taken(QDate(2026, 3, 5), QTime(14, 22, 10));
        QVERIFY(QDir().mkpath(kept_captures::dir()));
        // The capture time 14:22:10 on 5 March 2026 yields the stem 20260305-142210-000, so this
        // link sits exactly at the preview's name. keep() has to replace it instead of writing
        // into victim.png.
        QVERIFY(QFile::link(victim, kept + QStringLiteral("/20260305-142210-000.vorschau.png")));
        // Named like a capture, so the listing has to tell it apart by its being a link.
        QVERIFY(QFile::link(victim, kept + QStringLiteral("/20260101-000000-000.png")));
        const QString stored = kept_captures::keep(first, taken);
        QCOMPARE(stored, kept + QStringLiteral("/20260305-142210-000.png"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
        QVERIFY(!QFileInfo(kept + QStringLiteral("/20260305-142210-000.vorschau.png")).isSymLink());
        const QList<kept_captures::Kept> listed = kept_captures::list();
        // The one entry is the stored capture; neither the planted link nor a preview name counts
        // as a capture.
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().path, stored);
        QDir(kept).removeRecursively();
    }
};

QTEST_MAIN(TestUtils)
#include "test_utils.moc"
