// The road of a capture in the main window: overlay and editor driven by
// their own buttons, uploads to the real local service, the clipboard read
// back by xclip, tesseract on German text, and no capture file left behind.
#include <sys/stat.h>

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

#include "application.h"
#include "editor/canvas.h"
#include "editor/marks.h"
#include "editor/render.h"
#include "editor/tool_panel.h"
#include "logger.h"
#include "ocr/ocr.h"
#include "kept_captures.h"
#include "kept_panel.h"
#include "service/gallery.h"
#include "service/uploader.h"
#include "capture/overlay_driver.h"
#include "support/huge_png.h"
#include "support/text_image.h"
#include "support/x11_root.h"
#include "theme.h"
#include "window_fixture.h"

using namespace snaplark;
using namespace window_fixture;
using app::SnaplarkWindow;
using capture::CaptureResult;
using capture::ScreenOverlay;

namespace {

// Both lines carry umlauts and ß on purpose. text_recognition() compares the recognised text with
// them character by character, so a reader without German letters would lose its score here.
const QStringList GERMAN_LINES = {QStringLiteral("Größere Übungen für Käse"), QStringLiteral("Straße der Bäume")};
// In pixels of the screen picture. QRect counts inclusively, so the area covers x 100 to 999 and y
// 100 to 399 and bottomRight() is (999, 399). Drags therefore add (1, 1) to end at (1000, 400) and
// select the full 900 × 300. The screen has to be at least 1000 × 400 for the text to fit.
const QRect TEXT_AREA(100, 100, 900, 300);

// A rectangle drawn in the editor; the edited image.
QImage draw_mark(editor::ImageEditor &editor)
{
    // The tool has to be chosen before the press below, since the mouse events carry no hint of
    // what is to be drawn.
    editor.panel->select_tool(editor::RECT);
    editor::Canvas *canvas = editor.canvas;
    // Takes positions in image pixels and multiplies them by the canvas scale, so the mark lands
    // on the same image pixels however small the editor shows the picture. At scale 0.5 the image
    // point (200, 200) is sent as (100, 100).
    const auto send = [canvas](QEvent::Type type, QPointF image_pos, Qt::MouseButtons buttons) {
        const QPointF pos = image_pos * canvas->scale;
        // Qt's own convention for mouse events: a move names no button as its cause and reports
        // the held ones in `buttons`, while a press or release names the left button.
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent() delivers at once, so the mark is finished when the last send() returns and
        // no event loop has to run in between.
        QApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton);
    send(QEvent::MouseMove, {400, 300}, Qt::LeftButton);
    send(QEvent::MouseMove, {600, 400}, Qt::LeftButton);
    // The buttons are those still held after the event, hence none on the release. The drag goes
    // from (200, 200) to (600, 400).
    send(QEvent::MouseButtonRelease, {600, 400}, Qt::NoButton);
    // QCOMPARE leaves the enclosing function with a plain `return;`, which a function returning an
    // image can't have. The lambda gives it a void function to leave. A failure is still recorded,
    // but draw_mark() then goes on to its return.
    [&] { QCOMPARE(canvas->marks.size(), 1); }();
    return canvas->result();
}

// The permission bits without the file type. A file that can't be examined gives 0, which none of
// the modes expected in these cases equals.
unsigned file_mode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A missing or unreadable file gives an empty array and no failure of its own; the comparison in
// the caller has to notice it.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds an action on the overlay's toolbar by its caption. The drawing tools sit among the same
// children and are passed over, so that a caption such as "Text" reaches the action and not a tool
// of that name. Returns null when nothing matches, and use_region() then clicks nothing.
QAbstractButton *overlay_button(ScreenOverlay *o, const QString &text)
{
    // The cast below serves the lookup in this list alone; it compares pointers and calls nothing
    // through the cast type.
    const auto tools = o->panel->tool_buttons.values();
    for (QAbstractButton *b : o->toolbar->findChildren<QAbstractButton *>())
        if (b->text() == text && !tools.contains(static_cast<QPushButton *>(b)))
            return b;
    return nullptr;
}

}  // namespace

// Each case gets its own window and its own OutsideWorld from init(), and swaps single functions
// of that object to stand at the edge of the program: reading the screen, the editor, dialogs,
// notifications, the PNG writer. The service, the sign-in and the screen picture are shared by the
// cases, so init() has to undo whatever a case did to them.
class TestMainWindowCapture : public QObject
{
    Q_OBJECT

    testing::DevServer _server;
    // What the X root window shows, in device pixels. It is the reference against which
    // full-screen captures are compared, and its part under TEXT_AREA is the reference for region
    // captures.
    QImage _screen;
    // Shared with the window, so a function replaced here after the window was built is the one
    // the window calls. make_window() creates a new object, which drops the replacements a case
    // has made.
    std::shared_ptr<app::OutsideWorld> _outside;
    // Held by pointer so that a case can destroy the window and build another, as a restart would.
    std::unique_ptr<SnaplarkWindow> _window;
    // With use_fullscreen() it is the picture as it goes into the editor, before any mark. A case
    // that draws has to keep the edited picture itself.
    QList<QImage> _captured;        // what the overlay handed back
    QList<unsigned> _modes;  // capture files' modes before their first write
    // Title and message of each notification joined by a bar, as in "Link kopiert|http…", so one
    // string comparison covers both.
    QStringList _notifications;

    SnaplarkWindow &window() { return *_window; }

    // The region mode with a drag over the text, then `press` on the
    // toolbar ("Hochladen", "Kopieren", "Text", "Abbrechen") or a save action.
    void use_region(const QString &press)
    {
        // The click makes the window itself choose the region mode; the function below then checks
        // that the mode's name really arrives.
        mode_button(window(), 0)->click();
        // `press` is copied, because the function runs later from the event loop, long after
        // use_region() has returned.
        _outside->capture_screen = [this, press](const QString &mode, bool annotate, config::Config *config,
                                                const QString &, bool live, capture::RegionNews *news) {
            // Wrapped for the same reason as in draw_mark(): the surrounding function returns a
            // CaptureResult, and QCOMPARE needs a void one.
            [&] { QCOMPARE(mode, QStringLiteral("Bereich auswählen")); }();
            // The real overlay runs here. The inner function acts on it as the user would, and
            // run() gives back what the overlay decided on.
            const CaptureResult result = overlay_driver::run(
                [press](const QList<ScreenOverlay *> &overlays) {
                    ScreenOverlay *o = overlays.first();
                    // The end point lies one pixel beyond bottomRight(), so the selection measures
                    // 900 × 300 and not 899 × 299.
                    overlay_driver::drag(o, TEXT_AREA.topLeft(), TEXT_AREA.bottomRight() + QPoint(1, 1));
                    if (press == QLatin1String("save"))
                        o->save_local();
                    else if (press == QLatin1String("save_as"))
                        o->save_as();
                    else if (QAbstractButton *b = overlay_button(o, press))
                        b->click();
                },
                annotate, config, live, QPixmap(), news);
            _captured << result.image;
            return result;
        };
    }

    // Full-screen mode with the real screen read; just the editor's entry is replaced. `press` is
    // the caption clicked in the editor, and `before` gets the open editor first, to draw or to
    // look around. Since `before` often holds references to locals of a case, that case has to
    // wait for the capture before it ends.
    void use_fullscreen(const QString &press, const std::function<void(editor::ImageEditor &)> &before = {})
    {
        mode_button(window(), 1)->click();
        _outside->edit_image = [this, press, before](const QImage &image, config::Config *, const QString &path) {
            _captured << image;
            return press_in_editor(&window().config, image, path, press, before);
        };
    }

    // A new window, as after a restart, with its dialogs and notifications caught.
    void make_window()
    {
        // Makes the world first, then the window, then the replacements. A case that wants other
        // behaviour sets its own function after this, and has to do so again after a second
        // make_window().
        _outside = std::make_shared<app::OutsideWorld>();
        _window = std::make_unique<SnaplarkWindow>(_outside);
        // Writes as the program does, but first notes the mode of a file that exists and is still
        // empty. That is the moment between creating a capture file and filling it, when loose
        // permissions would matter. A path not yet there, or one that already has content, adds
        // nothing to _modes.
        _outside->write_png = [this](const QImage &image, const QString &path) {
            struct stat info {};
            if (::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size == 0)
                _modes << (info.st_mode & 07777);
            return capture_file::write_capture_png(image, path);
        };
        // A real warning box would wait for a click that nobody makes. The text goes to the log
        // instead, where a case can look for it.
        _outside->warn = [](QWidget *, const QString &title, const QString &text) {
            logger::get_logger(QStringLiteral("test")).info(QStringLiteral("Warnung: %1: %2").arg(title, text));
        };
        _outside->notifier = [this](QSystemTrayIcon *, const QString &title, const QString &message, QSystemTrayIcon::MessageIcon) {
            _notifications << title + QLatin1Char('|') + message;
        };
        window().show();
        // A failure here leaves make_window() alone; the caller runs on with the failure recorded.
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }

    // Starts a capture by the window's button and waits for its final status. The status has to
    // read "Aufnahme …" right after the click, which rules out that the wait below is satisfied by
    // the same text left over from an earlier capture. It also shows that the capture proper
    // starts later, from the event loop that the waiting macros keep turning.
    void capture_and_wait(const QString &status, int timeout = 20000)
    {
        capture_button(window())->click();
        QCOMPARE(status_line(window())->text(), QStringLiteral("Aufnahme …"));
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), status, timeout);
        // The status can be set before the capture counts as over. Without this wait, a trigger
        // fired straight afterwards could be dropped as one that came too early.
        QTRY_VERIFY(!window().capturing());
    }

private slots:
    void initTestCase()
    {
        // A German desktop: its pictures folder is ~/Bilder, made by nobody yet.
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME")));
        // The desktop's folder names are read from this file, so it has to be in place before the
        // first window asks for the pictures folder.
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        dirs.close();
        QDir(testing::test_home() + QStringLiteral("/Bilder")).removeRecursively();
        logger::setup_logging();
        theme::apply(*qApp);
        QVERIFY(_server.start());
        // geometry() is in logical pixels, the root picture in device pixels: a screen of 1280 ×
        // 720 at ratio 2 needs a picture of 2560 × 1440.
        const QSize size = QGuiApplication::primaryScreen()->geometry().size() * qApp->devicePixelRatio();
        _screen = QImage(size, QImage::Format_RGB32);
        // A plain colour around the text. Any window or mark that gets into a capture changes
        // pixels and shows up in the comparison.
        _screen.fill(QColor(40, 60, 80));
        QPainter painter(&_screen);
        // Rendered at exactly the size of TEXT_AREA, so the region drag takes in the whole text
        // block and nothing of the plain ground.
        painter.drawImage(TEXT_AREA.topLeft(), testing::render_text(GERMAN_LINES, TEXT_AREA.size(), 40));
        // The painter has to let go of the picture before it is handed on.
        painter.end();
        // From here on a real read of the screen yields known pixels, which is why the full-screen
        // cases can demand a difference of 0.
        QVERIFY(testing::set_root_picture(_screen));
        account::sign_in(testing::browser_token_result(_server));
    }

    void init()
    {
        // First of all, so that a fault an earlier case left at the service can't disturb the
        // sign-in below. Several cases set faults that last until this command.
        _server.admin(QStringLiteral("clear"));
        // revoked_device_returns_to_sign_in() ends signed out; the cases after it need an account
        // again.
        if (!account::current())
            account::sign_in(testing::browser_token_result(_server));
        {
            // Each case starts from the defaults: a mode click saves the settings map.
            config::Config store;
            for (const QString &key : store.all_keys())
                store.remove(key);
        }
        for (const kept_captures::Kept &kept : kept_captures::list())
            kept_captures::discard(kept.path);
        // The German desktop's pictures folder, not made yet.
        QDir(testing::test_home() + QStringLiteral("/Bilder")).removeRecursively();
        // The records are emptied before the window exists, so nothing it does from its first
        // moment on is lost or mixed with the last case.
        _captured.clear();
        _modes.clear();
        _notifications.clear();
        // Last, because a new window shows what it finds in the settings and among the kept
        // captures; both have to be clean by now.
        make_window();
    }

    // Runs after failed cases as well. The order matters: wait for the capture, destroy the
    // window, then look for files it should have removed.
    void cleanup()
    {
        // Workers report to the window; let them finish before it goes.
        QTRY_VERIFY(!window().capturing());
        _window.reset();
        const QStringList left = capture_files();
        // Leftovers are deleted before the check reports them, so that one case that leaks a file
        // doesn't make the following ones fail too.
        for (const QString &name : left)
            QFile::remove(QDir(QDir::tempPath()).filePath(name));
        QCOMPARE(left, QStringList());
    }

    void region_upload()
    {
        use_region(QStringLiteral("Hochladen"));
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("ok"));
        // One entry means that the overlay opened once for the one click.
        QCOMPARE(_captured.size(), 1);
        QCOMPARE(_captured.first().size(), TEXT_AREA.size());
        const QString link = results(window()).last_url();
        QVERIFY(link.startsWith(QStringLiteral("http://")));
        QCOMPARE(clipboard_text(), link);
        QCOMPARE(last_url_label(window())->text(), link);
        QCOMPARE(window().config.text(QStringLiteral("last_url")), link);
        // The whole list is compared, so a second notification for the same upload would fail as
        // well.
        QCOMPARE(_notifications, QStringList{QStringLiteral("Link kopiert|") + link});
        QVERIFY(window().isVisible());
        // The service holds the very bytes written for the capture.
        QCOMPARE(uploaded_bytes(_server, link), png_bytes(_captured.first()));
        // One value means one capture file had its first write, and 0600 that it was closed to
        // others before any picture was in it.
        QCOMPARE(_modes, QList<unsigned>{0600});
        shot(&window(), QStringLiteral("main_uploaded"));
    }

    void fullscreen_upload_through_editor()
    {
        use_fullscreen(QStringLiteral("Hochladen"));
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(_captured.size(), 1);
        // A difference of 0 over the whole screen also proves that the main window was out of the
        // way when the screen was read.
        QCOMPARE(testing::max_pixel_difference(_captured.first(), _screen), 0);
        QCOMPARE(clipboard_text(), results(window()).last_url());
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), png_bytes(_captured.first()));
        QCOMPARE(_modes, QList<unsigned>{0600});
    }

    void editor_does_not_wait_for_the_file()
    {
        // The capture file's writer holds until the editor is on screen; a
        // road that wrote the file first would meet the editor only after
        // the writer gave up waiting.
        auto gate = std::make_shared<QSemaphore>();
        // Atomic, as it is set by the writer and read from the editor's side, which need not be
        // the same thread.
        auto written = std::make_shared<std::atomic_bool>(false);
        _outside->write_png = [gate, written](const QImage &image, const QString &path) {
            // The result is ignored: after ten seconds the writer goes ahead regardless. A road
            // that writes first then ends in the failed check below and not in a hang.
            gate->tryAcquire(1, 10000);
            const QString error = capture_file::write_capture_png(image, path);
            *written = true;
            return error;
        };
        // Starts as true, so a run in which the editor never opens fails the check instead of
        // passing it by default.
        bool written_when_shown = true;
        use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &) {
            // Read before the release. The other way round, the writer could finish in between and
            // spoil the answer.
            written_when_shown = *written;
            gate->release();
        });
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QVERIFY(!written_when_shown);
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), png_bytes(_captured.first()));
    }

    void fullscreen_marks_are_uploaded()
    {
        QImage edited;
        use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &editor) { edited = draw_mark(editor); });
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        // Makes sure the drawing changed something. If it hadn't, the comparison below would hold
        // even for an upload without the mark.
        QVERIFY(testing::max_pixel_difference(edited, _screen) > 0);
        const QImage uploaded = QImage::fromData(uploaded_bytes(_server, results(window()).last_url()));
        // Both sides are brought to one pixel format, since a decoded PNG needn't come back in the
        // format the editor worked in.
        QCOMPARE(testing::max_pixel_difference(uploaded.convertToFormat(QImage::Format_RGB32),
                                               edited.convertToFormat(QImage::Format_RGB32)),
                 0);
    }

    void upload_with_local_copy_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("copied");
        // The folder of the second row is never created. The upload has to succeed all the same,
        // with the local copy skipped and a line in the log.
        QTest::newRow("save folder") << "local" << true;
        QTest::newRow("missing save folder") << "nowhere" << false;
    }
    void upload_with_local_copy()
    {
        QFETCH(QString, folder);
        QFETCH(bool, copied);
        const QString local = testing::test_home() + QStringLiteral("/local");
        // Clears away the copy of an earlier run, which would otherwise satisfy the check for the
        // file.
        QDir(local).removeRecursively();
        QDir().mkpath(local);
        const QString path = testing::test_home() + QLatin1Char('/') + folder;
        // Set in the window's own map, which the capture consults; the settings dialog plays no
        // part here.
        window().settings[QStringLiteral("save_locally")] = true;
        window().settings[QStringLiteral("local_save_path")] = path;
        window().settings[QStringLiteral("filename_pattern")] = QStringLiteral("kopie.png");
        use_fullscreen(QStringLiteral("Hochladen"));
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        // Checked right after the upload's status, so the local copy has to be finished by then.
        QCOMPARE(QFileInfo::exists(path + QStringLiteral("/kopie.png")), copied);
        if (copied)
            QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), png_bytes(_captured.first()));
        else
            QVERIFY(log_text().contains(
                QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.").arg(path)));
    }

    void open_image_file_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("status");
        QTest::newRow("upload") << "Hochladen" << "Hochgeladen, Link kopiert.";
        QTest::newRow("copy") << "Kopieren" << "In die Zwischenablage kopiert.";
        // An image that was merely opened and thrown away leaves the status line empty, unlike a
        // discarded capture, which reports "Aufnahme verworfen." in actions().
        QTest::newRow("discard") << "Verwerfen" << "";
    }
    void open_image_file()
    {
        QFETCH(QString, press);
        QFETCH(QString, status);
        const QString file = testing::test_home() + QStringLiteral("/bild.png");
        const QImage image = _screen.copy(TEXT_AREA);
        QVERIFY(image.save(file));
        // Three entries per dialog: caption, start folder and filters. Comparing the whole list
        // below also shows that the dialog opened once.
        QStringList asked;
        _outside->ask_open_path = [&](QWidget *, const QString &caption, const QString &start, const QString &filters) {
            asked << caption << start << filters;
            return file;
        };
        QString opened;
        _outside->edit_image = [&](const QImage &shown, config::Config *, const QString &path) {
            opened = path;
            return press_in_editor(&window().config, shown, path, press);
        };
        // Dialog and editor both run inside this call, so `asked` and `opened` can be checked at
        // once. What the button set off, such as the upload, goes on afterwards and is waited for
        // through the status.
        window().open_image_in_editor();
        // No pictures folder yet: home.
        QCOMPARE(asked, (QStringList{QStringLiteral("Bild öffnen"), QDir::homePath(),
                                     QStringLiteral("Bilder (*.png *.jpg *.jpeg *.bmp *.webp);;Alle Dateien (*)")}));
        QCOMPARE(opened, file);
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), status, 20000);
        if (press == QLatin1String("Hochladen")) {
            const QImage uploaded = QImage::fromData(uploaded_bytes(_server, results(window()).last_url()));
            // Only the uploaded side needs converting; the original was cut from _screen and is
            // RGB32 already.
            QCOMPARE(testing::max_pixel_difference(uploaded.convertToFormat(QImage::Format_RGB32), image), 0);
        }
        // Copying an opened image raises no notification, whereas copying a capture does, as
        // actions() checks.
        QCOMPARE(_notifications.size(), press == QLatin1String("Hochladen") ? 1 : 0);
    }

    // The open dialog starts in the pictures folder, then where the last
    // image came from.
    void open_dialog_starts_in_pictures_then_the_last_folder()
    {
        const QString pictures = testing::test_home() + QStringLiteral("/Bilder");
        QVERIFY(QDir().mkpath(pictures));
        const QString other = testing::test_home() + QStringLiteral("/Downloads");
        QVERIFY(QDir().mkpath(other));
        const QString file = other + QStringLiteral("/bild.png");
        QVERIFY(_screen.copy(TEXT_AREA).save(file));
        QStringList starts;
        // Empty at first, which is how the dialog reports that it was cancelled.
        QString answer;
        _outside->ask_open_path = [&](QWidget *, const QString &, const QString &start, const QString &) {
            starts << start;
            return answer;
        };
        // An empty result, as from an editor closed without an action. The folder has to be
        // remembered even so.
        _outside->edit_image = [](const QImage &, config::Config *, const QString &) { return editor::EditResult{}; };
        // Four calls, four start folders. The first is cancelled and so teaches nothing; the
        // second still starts in Bilder but picks a file from Downloads; the third starts in
        // Downloads. The fourth comes after the restart and starts there too, so the folder was
        // stored and not just held in the window.
        window().open_image_in_editor();
        answer = file;
        window().open_image_in_editor();
        window().open_image_in_editor();
        // The old window goes first, so that two of them never share the settings at the same
        // time.
        _window.reset();
        make_window();
        // Set anew, because make_window() has replaced the object that held the earlier function.
        _outside->ask_open_path = [&](QWidget *, const QString &, const QString &start, const QString &) {
            starts << start;
            return QString();
        };
        window().open_image_in_editor();
        QCOMPARE(starts, (QStringList{pictures, pictures, other, other}));
        QDir(pictures).removeRecursively();
    }

    // The same refusals as for the edit command: no editor, a warning.
    void open_image_file_refused()
    {
        const QString file = testing::test_home() + QStringLiteral("/riesig.png");
        // Written once and reused if it is there already. At 20000 × 20000 it has 400 million
        // pixels, four times the limit of 100 million named in the warning.
        QVERIFY(QFile::exists(file) || !testing::write_huge_png(file, 20000, 20000).isEmpty());
        _outside->ask_open_path = [&](QWidget *, const QString &, const QString &, const QString &) { return file; };
        bool opened = false;
        _outside->edit_image = [&](const QImage &, config::Config *, const QString &) {
            opened = true;
            return editor::EditResult{};
        };
        QStringList warnings;
        // Replaces the version that logs, to catch title and text for the comparison.
        _outside->warn = [&](QWidget *, const QString &title, const QString &text) { warnings << title << text; };
        window().open_image_in_editor();
        QVERIFY(!opened);
        QCOMPARE(warnings, (QStringList{QStringLiteral("Bild öffnen"),
                                        QStringLiteral("Bild zu groß zum Bearbeiten (20000 × 20000 Pixel, höchstens "
                                                       "100 Millionen): riesig.png")}));
    }

    void no_notifications_when_off()
    {
        // Copying a region would normally notify, as the "region copy" row of actions() shows, so
        // an empty list here is the setting's doing.
        window().settings[QStringLiteral("notify")] = false;
        use_region(QStringLiteral("Kopieren"));
        capture_and_wait(QStringLiteral("In die Zwischenablage kopiert."));
        QCOMPARE(_notifications, QStringList());
    }

    void actions_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("state");
        // Finished actions end in the state "ok"; the two the user broke off have a text but an
        // empty state, so they appear neither as success nor as error.
        QTest::newRow("region copy") << "region" << "Kopieren" << "In die Zwischenablage kopiert." << "ok";
        QTest::newRow("fullscreen copy") << "full" << "Kopieren" << "In die Zwischenablage kopiert." << "ok";
        QTest::newRow("region cancelled") << "region" << "Abbrechen" << "Aufnahme abgebrochen." << "";
        QTest::newRow("editor discarded") << "full" << "Verwerfen" << "Aufnahme verworfen." << "";
    }
    void actions()
    {
        QFETCH(QString, mode);
        QFETCH(QString, press);
        QFETCH(QString, status);
        QFETCH(QString, state);
        if (mode == QLatin1String("region"))
            use_region(press);
        else
            use_fullscreen(press);
        capture_and_wait(status);
        QCOMPARE(status_line(window())->property("state").toString(), state);
        // Neither copying nor breaking off may leave a link behind as though something had been
        // uploaded.
        QVERIFY(results(window()).last_url().isEmpty());
        if (press == QLatin1String("Kopieren")) {
            QCOMPARE(_notifications, QStringList{QStringLiteral("Kopiert|Screenshot liegt in der Zwischenablage.")});
            // Read back through Qt, as a picture. It is compared with the capture by pixels, since
            // the format may change on its way through the clipboard.
            const QImage copied = QGuiApplication::clipboard()->image();
            QCOMPARE(testing::max_pixel_difference(copied.convertToFormat(QImage::Format_RGB32),
                                                   _captured.first().convertToFormat(QImage::Format_RGB32)),
                     0);
        } else {
            QCOMPARE(_notifications, QStringList());
        }
    }

    void text_recognition()
    {
        if (!ocr::available())
            QSKIP("tesseract is missing");
        use_region(QStringLiteral("Text"));
        // Not capture_and_wait(): the final status holds the number of characters, which is
        // unknown until the text has been recognised. The longer limit leaves tesseract time.
        capture_button(window())->click();
        QTRY_VERIFY_WITH_TIMEOUT(status_line(window())->text().startsWith(QStringLiteral("Text kopiert (")), 60000);
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("ok"));
        const QString text = clipboard_text();
        // Recognition may get a few characters wrong, up to a tenth. The next check is stricter
        // and wants the first two words, with their ö, ß and Ü, exactly right.
        QVERIFY2(testing::char_accuracy(GERMAN_LINES.join('\n'), text) > 0.9, qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("Größere Übungen")));
        // The number shown has to match the text that is really on the clipboard, counted as
        // QString counts it.
        QCOMPARE(status_line(window())->text(), QStringLiteral("Text kopiert (%1 Zeichen).").arg(text.size()));
        QCOMPARE(_notifications, QStringList{QStringLiteral("Text kopiert|") + text});
        shot(&window(), QStringLiteral("main_text_copied"));
    }

    void save_into_folder()
    {
        const QString folder = testing::test_home() + QStringLiteral("/saved");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        window().settings[QStringLiteral("local_save_path")] = folder;
        // Blanks around the pattern are dropped, the slash makes a subfolder that has to be
        // created, and the placeholders are filled in. In the year 2030 the file would be
        // shots/Screenshot-2030.png inside the chosen folder.
        window().settings[QStringLiteral("filename_pattern")] = QStringLiteral("  shots/<title>-<yyyy>.png ");
        // With a usable folder the dialog must stay away. QFAIL, too, needs a void function around
        // it, hence the inner lambda; the empty path then counts as a cancelled dialog.
        _outside->ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) {
            [] { QFAIL("no dialog expected"); }();
            return QString();
        };
        use_region(QStringLiteral("save"));
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        const QString name = QStringLiteral("Screenshot-%1.png").arg(QDate::currentDate().year());
        const QString saved = folder + QStringLiteral("/shots/") + name;
        QVERIFY(QFileInfo::exists(saved));
        QCOMPARE(testing::max_pixel_difference(QImage(saved).convertToFormat(QImage::Format_RGB32),
                                               _captured.first().convertToFormat(QImage::Format_RGB32)),
                 0);
        // The notification names the file alone, without the subfolder.
        QCOMPARE(_notifications, QStringList{QStringLiteral("Gespeichert|") + name});
    }

    // With nothing set, "Speichern" lands in the desktop's own pictures
    // folder, made for this first file.
    void save_lands_in_the_pictures_folder()
    {
        const QDir pictures(testing::test_home() + QStringLiteral("/Bilder"));
        // Holds because init() removed the folder; without it the case couldn't show that saving
        // creates it.
        QVERIFY(!pictures.exists());
        // The default already points at the folder, though nothing is stored and the folder
        // doesn't exist.
        QCOMPARE(window().settings.value(QStringLiteral("local_save_path")).toString(), pictures.path());
        _outside->ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) {
            [] { QFAIL("no dialog expected"); }();
            return QString();
        };
        // The log grows across the cases, and upload_with_local_copy() writes the very warning
        // that must be absent here. Only what is logged after this position is searched.
        const int logged = log_text().size();
        use_region(QStringLiteral("save"));
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        // The names are taken first and the folder is removed before the checks, so a failing
        // check leaves no folder behind.
        const QStringList saved = pictures.entryList(QDir::Files);
        QDir(pictures).removeRecursively();
        QCOMPARE(saved.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^Snaplark_\\d{8}_\\d{6}\\.png$")).match(saved.first()).hasMatch(),
                 qPrintable(saved.first()));
        QVERIFY(!log_text().mid(logged).contains(QStringLiteral("Ungültiger lokaler Speicherpfad")));
    }

    // What the user keeps gets the mode the user's umask gives; the capture
    // files on the way stay owner-only.
    void kept_files_follow_the_umask_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("overlay save") << "overlay";
        QTest::newRow("save dialog") << "dialog";
        QTest::newRow("local copy of an upload") << "copy";
        QTest::newRow("editor save") << "editor";
    }

    void kept_files_follow_the_umask()
    {
        QFETCH(QString, how);
        const QString folder = testing::test_home() + QStringLiteral("/behalten");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        window().settings[QStringLiteral("local_save_path")] = folder;
        window().settings[QStringLiteral("filename_pattern")] = QStringLiteral("bild.png");
        // Set in the stored settings as well as in the window's map, because the editor is handed
        // the stored settings and not the map.
        config::Config().set(QStringLiteral("local_save_path"), folder);
        config::Config().set(QStringLiteral("filename_pattern"), QStringLiteral("bild.png"));
        // Every way of saving ends in the same bild.png, so one check at the end serves all four
        // rows.
        _outside->ask_save_path = [&](QWidget *, const QString &, const QString &, const QString &) {
            return folder + QStringLiteral("/bild.png");
        };
        // A new file is normally asked for with 0666; without the bits of 027 that leaves 0640,
        // the value expected below. The umask belongs to the whole process, so it is put back
        // before the checks, which leave the function when they fail.
        const mode_t before = ::umask(027);
        if (how == QLatin1String("overlay")) {
            use_region(QStringLiteral("save"));
            capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        } else if (how == QLatin1String("dialog")) {
            use_region(QStringLiteral("save_as"));
            capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        } else if (how == QLatin1String("copy")) {
            window().settings[QStringLiteral("save_locally")] = true;
            use_region(QStringLiteral("Hochladen"));
            capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        } else {
            use_fullscreen(QStringLiteral("Speichern"));
            capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        }
        ::umask(before);
        QCOMPARE(file_mode(folder + QStringLiteral("/bild.png")), 0640u);
        // 0600 has no bits that 027 could take away, so the capture files have to come out the
        // same under this umask as under any looser one.
        for (unsigned mode : _modes)
            QCOMPARE(mode, 0600u);
    }

    // The region's file is written while the user still looks at the
    // selection; a confirm without marks takes it, one with marks writes anew.
    void region_written_before_the_confirm_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::newRow("unchanged") << false;
        QTest::newRow("with a mark") << true;
    }
    void region_written_before_the_confirm()
    {
        QFETCH(bool, marked);
        const QString folder = testing::test_home() + QStringLiteral("/frueh");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        window().settings[QStringLiteral("local_save_path")] = folder;
        window().settings[QStringLiteral("filename_pattern")] = QStringLiteral("bild.png");
        int writes = 0;
        // A copy of the writer from make_window(), taken before the replacement. Calling
        // _outside->write_png from inside the new function would call itself without end.
        const capture_file::Writer counted = _outside->write_png;
        _outside->write_png = [&](const QImage &image, const QString &path) {
            ++writes;
            return counted(image, path);
        };
        const editor::Mark mark = editor::Shape{QRectF(20, 20, 60, 40), Qt::red, 4};
        // Stays -1 if the overlay's function never gets as far as the confirm, and the check for 1
        // then fails.
        int writes_at_confirm = -1;
        // use_region() isn't enough here: the case has to stop between the drag and the save and
        // look at what was written in the meantime.
        mode_button(window(), 0)->click();
        _outside->capture_screen = [&](const QString &, bool annotate, config::Config *config, const QString &,
                                      bool live, capture::RegionNews *news) {
            const CaptureResult result = overlay_driver::run(
                [&](const QList<ScreenOverlay *> &overlays) {
                    ScreenOverlay *o = overlays.first();
                    overlay_driver::drag(o, TEXT_AREA.topLeft(), TEXT_AREA.bottomRight() + QPoint(1, 1));
                    // Waiting keeps the event loop turning, so the early write can happen while
                    // the selection is still open. The next line waits for the one capture file it
                    // leaves.
                    QTRY_COMPARE(writes, 1);
                    QTRY_COMPARE(capture_files().size(), 1);
                    if (marked)
                        o->canvas->add(mark);
                    // Taken after the mark was added and before saving, so it counts the early
                    // write alone, with or without a mark.
                    writes_at_confirm = writes;
                    o->save_local();
                },
                annotate, config, live, QPixmap(), news);
            _captured << result.image;
            return result;
        };
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        QCOMPARE(writes_at_confirm, 1);
        // With a mark the early file no longer shows the right picture, and a second write makes
        // 2. Unmarked, the early file is used and the count stays at 1.
        QCOMPARE(writes, marked ? 2 : 1);
        const QImage region = _captured.first();
        QCOMPARE(testing::max_pixel_difference(QImage(folder + QStringLiteral("/bild.png")).convertToFormat(QImage::Format_RGB32),
                                               region.convertToFormat(QImage::Format_RGB32)),
                 0);
        if (marked)
            QVERIFY(testing::max_pixel_difference(region.convertToFormat(QImage::Format_RGB32),
                                                  _screen.copy(TEXT_AREA).convertToFormat(QImage::Format_RGB32))
                    > 0);
        // The early file has to disappear too, also in the row where a second one took its place.
        // Waited for, since it may be removed a little after the status.
        QTRY_COMPARE(capture_files(), QStringList());
    }

    // The editor's Save of a capture gets the PNG the road writes anyway:
    // copied as it is when unchanged, written once more only when edited.
    void editor_save_into_folder_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("unchanged") << false;
        QTest::newRow("with a mark") << true;
    }
    void editor_save_into_folder()
    {
        QFETCH(bool, edited);
        const QString folder = testing::test_home() + QStringLiteral("/saved");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        window().config.set(QStringLiteral("local_save_path"), folder);
        window().settings[QStringLiteral("local_save_path")] = folder;
        _outside->ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) {
            [] { QFAIL("no dialog expected"); }();
            return QString();
        };
        const editor::Mark mark = editor::Shape{QRectF(20, 20, 60, 40), Qt::red, 4};
        use_fullscreen(QStringLiteral("Speichern"), [&](editor::ImageEditor &editor) {
            // press_in_editor() opens an editor of its own, so the setting that the window made on
            // its editor keeper is carried over by hand. With it, the editor leaves the saving of
            // the capture to the window.
            editor.hand_back_saves = _outside->editor_keeper.hand_back_saves;
            if (edited)
                editor.canvas->add(mark);
        });
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        const QStringList files = QDir(folder).entryList({QStringLiteral("Snaplark_*.png")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString saved = QDir(folder).filePath(files.first());
        QVERIFY(log_text().contains(QStringLiteral("Screenshot saved to: ") + saved));
        // The expected picture is made by drawing the same mark on the untouched capture,
        // independently of what the editor handed back.
        const QImage expected = edited ? editor::render(_captured.first(), {mark}) : _captured.first();
        QCOMPARE(testing::max_pixel_difference(QImage(saved).convertToFormat(QImage::Format_RGB32),
                                               expected.convertToFormat(QImage::Format_RGB32)),
                 0);
        // An unchanged capture has to be the same PNG byte for byte, as it is copied. An edited
        // one is compared by its pixels above.
        if (!edited) {
            QFile file(saved);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), png_bytes(_captured.first()));
        }
        QCOMPARE(_notifications, QStringList{QStringLiteral("Gespeichert|") + files.first()});
    }

    void save_as_asks_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        // "save" without a usable folder falls back to the dialog.
        QTest::newRow("save as") << "save_as" << "saved" << "chosen.png" << "Screenshot lokal gespeichert.";
        // An empty answer stands for a dialog the user closed.
        QTest::newRow("save, no folder, cancelled") << "save" << "" << "" << "Speichern abgebrochen.";
        QTest::newRow("save, folder missing") << "save" << "missing" << "chosen" << "Screenshot lokal gespeichert.";
    }
    void save_as_asks()
    {
        QFETCH(QString, press);
        QFETCH(QString, folder);
        QFETCH(QString, answer);
        QFETCH(QString, status);
        const QString home = testing::test_home();
        // "saved" exists from here on, while "missing" never does; the rows rely on that
        // difference.
        QDir(home + QStringLiteral("/saved")).removeRecursively();
        QDir().mkpath(home + QStringLiteral("/saved"));
        window().settings[QStringLiteral("local_save_path")] = folder.isEmpty() ? QString() : home + '/' + folder;
        // With an empty pattern the suggested name falls back to the form Snaplark_, eight digits,
        // an underscore and six digits, which the check below looks for.
        window().settings[QStringLiteral("filename_pattern")] = QStringLiteral("");
        QStringList asked;
        _outside->ask_save_path = [&](QWidget *, const QString &caption, const QString &start, const QString &filters) {
            asked << caption << start << filters;
            return answer.isEmpty() ? QString() : home + QStringLiteral("/saved/") + answer;
        };
        use_region(press);
        capture_and_wait(status);
        // value() gives an empty string when the dialog never opened, so the comparison fails
        // cleanly instead of reading past the end of the list.
        QCOMPARE(asked.value(0), QStringLiteral("Screenshot speichern unter"));
        QVERIFY2(QRegularExpression(QStringLiteral("/Snaplark_\\d{8}_\\d{6}\\.png$")).match(asked.value(1)).hasMatch(),
                 qPrintable(asked.value(1)));
        // A usable save folder, else home (the test home has no Pictures).
        const QString start = home + QLatin1Char('/') + folder;
        // For "saved" the dialog starts in that folder; for an empty or a missing one it starts in
        // the home folder.
        QCOMPARE(QFileInfo(asked.value(1)).path(), !folder.isEmpty() && QFileInfo(start).isDir() ? start : home);
        QCOMPARE(asked.value(2), QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"));
        if (!answer.isEmpty()) {
            // The format is named because the answer "chosen" has no suffix. The file has to be at
            // exactly that path and hold a PNG.
            const QImage saved(home + QStringLiteral("/saved/") + answer, "png");
            QCOMPARE(testing::max_pixel_difference(saved.convertToFormat(QImage::Format_RGB32),
                                                   _captured.first().convertToFormat(QImage::Format_RGB32)),
                     0);
        }
    }

    void revoked_device_returns_to_sign_in()
    {
        // The service goes on refusing until init() clears it for the next case, so a repeated
        // attempt by the program can't succeed by chance.
        _server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("-1")}});
        use_region(QStringLiteral("Hochladen"));
        // The end of this road is a change of page and not a status text, so the case waits for
        // the page itself.
        capture_button(window())->click();
        QTRY_COMPARE_WITH_TIMEOUT(pages(window())->currentIndex(), SnaplarkWindow::PAGE_LOGIN, 20000);
        QCOMPARE(login_message(window())->text(), uploader::REVOKED);
        QVERIFY(login_message(window())->isVisible());
        QVERIFY(window().isVisible());
        // The account has to be gone from the window and from the store; otherwise a restart would
        // come back signed in with a refused device.
        QVERIFY(!window().account);
        QVERIFY(!account::current());
        // Signed out locally only: the service is not asked to revoke.
        QCOMPARE(_server.count(QStringLiteral("/api/client/revoke")), 0);
        shot(&window(), QStringLiteral("signin_revoked"));
    }

    void upload_failure_status()
    {
        _server.fault(QStringLiteral("/api/upload"), 500, 1, QStringLiteral("html"));
        use_region(QStringLiteral("Hochladen"));
        capture_button(window())->click();
        // Only the beginning is fixed; whatever may follow the code is left open.
        QTRY_VERIFY_WITH_TIMEOUT(status_line(window())->text().startsWith(QStringLiteral("Upload fehlgeschlagen (HTTP 500)")),
                                 20000);
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
        // Shown in the status line: no notification while the window is visible.
        QCOMPARE(_notifications, QStringList());
        // A failing service is no reason to sign out, in contrast to the refused device above.
        QVERIFY(account::current());
    }

    // Nothing captured is lost: an edited capture whose upload fails is kept,
    // offered again beside the status, and the very same bytes reach the
    // service once it is back, under the name the file-name pattern gives.
    void failed_upload_is_kept_and_sent_again()
    {
        // Every upload is cut off until the service is cleared further down, just before the
        // retry.
        _server.fault(QStringLiteral("/api/upload"), 0, -1, QStringLiteral("drop"));
        QImage edited;
        use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &editor) { edited = draw_mark(editor); });
        capture_button(window())->click();
        // The button appears with the kept capture, so what follows can rely on both being there.
        QTRY_VERIFY_WITH_TIMEOUT(retry_button(window())->isVisible(), 20000);
        QCOMPARE(status_line(window())->text(), QStringLiteral("Upload fehlgeschlagen: Verbindung abgebrochen"));
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
        QCOMPARE(retry_button(window())->text(), QStringLiteral("Erneut hochladen"));
        const QList<kept_captures::Kept> kept = kept_captures::list();
        QCOMPARE(kept.size(), 1);
        // Keeping the file must not loosen its mode, since the picture now lies on disk for
        // longer.
        QCOMPARE(file_mode(kept.first().path), 0600u);
        QVERIFY(kept_panel(window())->isVisible());
        QCOMPARE(kept_panel(window())->count(), 1);
        // Read now, because the file is gone once the retry has succeeded, and its bytes are
        // compared with the upload then.
        const QByteArray bytes = file_bytes(kept.first().path);
        // What is kept has to be the picture with the mark, not the screen as it was read.
        QCOMPARE(testing::max_pixel_difference(QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32),
                                               edited.convertToFormat(QImage::Format_RGB32)),
                 0);
        shot(&window(), QStringLiteral("main_upload_failed_retry"));

        _server.admin(QStringLiteral("clear"));
        QTest::mouseClick(retry_button(window()), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Hochgeladen, Link kopiert."), 20000);
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), bytes);
        QVERIFY(kept_captures::list().isEmpty());
        QVERIFY(!kept_panel(window())->isVisible());
        QVERIFY(!retry_button(window())->isVisible());
        // Asks the service itself which name it stored. The name has to come from the file-name
        // pattern and not from the file the capture was kept in.
        const QVariantMap page = gallery::fetch_page(*account::current()).toVariantMap();
        const QVariantMap first = page.value(QStringLiteral("images")).toList().value(0).toMap();
        QVERIFY2(QRegularExpression(QStringLiteral("^Snaplark_\\d{8}_\\d{6}\\.png$"))
                     .match(first.value(QStringLiteral("name")).toString())
                     .hasMatch(),
                 qPrintable(first.value(QStringLiteral("name")).toString()));
    }

    // With the window in the tray the notification offers the kept capture;
    // after a restart the list still holds it, to be sent, saved or thrown away.
    void kept_captures_survive_a_restart()
    {
        _server.fault(QStringLiteral("/api/upload"), 0, -1, QStringLiteral("drop"));
        use_region(QStringLiteral("Hochladen"));
        // A hidden window can't show a status, so the failure has to arrive as a notification;
        // with the window visible, upload_failure_status() expects none.
        window().hide();
        window().take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 1, 20000);
        QTRY_COMPARE(_notifications.size(), 1);
        QCOMPARE(_notifications.first(), QStringLiteral("Upload fehlgeschlagen|Upload fehlgeschlagen: Verbindung "
                                                        "abgebrochen\nDie Aufnahme ist aufbewahrt. Klicken für "
                                                        "„Erneut hochladen“."));
        // A click on the notification sends it.
        QTRY_VERIFY(!window().capturing());
        _server.admin(QStringLiteral("clear"));
        // Sends the signal the tray icon gives when the user clicks the notification.
        emit tray_icon(window())->messageClicked();
        QTRY_VERIFY_WITH_TIMEOUT(kept_captures::list().isEmpty(), 20000);
        QTRY_COMPARE(_notifications.size(), 2);
        QVERIFY(_notifications.last().startsWith(QStringLiteral("Link kopiert|http")));

        _server.fault(QStringLiteral("/api/upload"), 0, -1, QStringLiteral("drop"));
        window().take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 1, 20000);
        // A trigger that comes while a capture still counts as running is ignored, so each capture
        // has to be over before the next.
        QTRY_VERIFY(!window().capturing());
        window().take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 2, 20000);
        QTRY_VERIFY(!window().capturing());
        // Newest first: first() is the later of the two captures, last() the earlier. The rows of
        // the panel follow the same order.
        const QList<kept_captures::Kept> kept = kept_captures::list();
        // Kept for the last check, when the file itself no longer exists.
        const QByteArray newest = file_bytes(kept.first().path);

        _window.reset();
        make_window();
        QVERIFY(kept_panel(window())->isVisible());
        QCOMPARE(kept_panel(window())->count(), 2);
        // After the restart the newest one is selected without a click.
        QCOMPARE(kept_panel(window())->selected(), kept.first().path);
        QVERIFY(!kept_list(window())->item(0)->icon().isNull());
        QVERIFY(kept_list(window())->item(0)->text().startsWith(QStringLiteral("Heute, ")));
        shot(&window(), QStringLiteral("main_kept_captures"));

        // The older one saved where the user says, then thrown away.
        const QString target = testing::test_home() + QStringLiteral("/gerettet.png");
        // A file left from an earlier run would hide that nothing was saved.
        QFile::remove(target);
        _outside->ask_save_path = [&](QWidget *, const QString &, const QString &, const QString &) { return target; };
        kept_list(window())->setCurrentRow(1);
        QTest::mouseClick(button_in(kept_panel(window()), QStringLiteral("Speichern …")), Qt::LeftButton);
        QCOMPARE(status_line(window())->text(), QStringLiteral("Screenshot lokal gespeichert."));
        // Saving copies the kept file unchanged and leaves it in the list; it goes only when it is
        // discarded below.
        QCOMPARE(file_bytes(target), file_bytes(kept.last().path));
        QStringList asked;
        // Answers yes to the question before throwing away, and notes its title to prove that it
        // was asked.
        _outside->ask_question = [&](QWidget *, const QString &title, const QString &) {
            asked << title;
            return true;
        };
        QTest::mouseClick(button_in(kept_panel(window()), QStringLiteral("Verwerfen")), Qt::LeftButton);
        QCOMPARE(asked, QStringList{QStringLiteral("Verwerfen")});
        // The newer capture must survive, and with the older row gone it is the one the next
        // button sends.
        QCOMPARE(kept_captures::list().size(), 1);

        _server.admin(QStringLiteral("clear"));
        QTest::mouseClick(button_in(kept_panel(window()), QStringLiteral("Hochladen")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Hochgeladen, Link kopiert."), 20000);
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), newest);
        QVERIFY(kept_captures::list().isEmpty());
        QVERIFY(!kept_panel(window())->isVisible());
    }

    // Only the newest few stay.
    void kept_captures_are_bounded()
    {
        // Starts 100 seconds back and gives each capture a second of its own, so their order is
        // definite without waiting between them.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-100);
        // Two more than the limit: i runs from 0 to LIMIT + 1. The two oldest, 0 and 1, have to
        // go, which leaves 2 as the oldest and LIMIT + 1 as the newest.
        for (int i = 0; i < kept_captures::LIMIT + 2; ++i) {
            const QString path = capture_file::create_capture_file();
            // Each picture is one pixel wider than the one before. The width tells which is which:
            // number 2 is 10 + 2 = 12 pixels wide, as checked below.
            QVERIFY(capture_file::write_capture_png(_screen.copy(0, 0, 10 + i, 10), path).isEmpty());
            QVERIFY(!kept_captures::keep(path, start.addSecs(i)).isEmpty());
        }
        const QList<kept_captures::Kept> kept = kept_captures::list();
        QCOMPARE(kept.size(), kept_captures::LIMIT);
        QCOMPARE(kept.first().taken.toSecsSinceEpoch(), start.addSecs(kept_captures::LIMIT + 1).toSecsSinceEpoch());
        QCOMPARE(kept.last().taken.toSecsSinceEpoch(), start.addSecs(2).toSecsSinceEpoch());
        QCOMPARE(QImage(kept.last().path).width(), 12);
        // Previews go with their captures.
        QCOMPARE(QDir(kept_captures::dir()).entryList(QDir::Files).size(), 2 * kept_captures::LIMIT);
    }

    void triggers_dropped_while_capturing_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("delay") << "delay";
        QTest::newRow("overlay") << "overlay";
        QTest::newRow("editor") << "editor";
    }
    void triggers_dropped_while_capturing()
    {
        QFETCH(QString, during);
        const QString dropped = QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert");
        // The log also holds lines of earlier rows, so the check at the end looks for exactly one
        // more.
        const int before = log_text().count(dropped);
        // A hotkey pressed at that moment.
        const auto hotkey = [this] { window().take_screenshot(); };
        if (during == QLatin1String("editor")) {
            use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &) { hotkey(); });
        } else {
            use_region(QStringLiteral("Hochladen"));
            if (during == QLatin1String("overlay")) {
                // Keeps the function from use_region() to call it from the new one, which merely
                // adds the trigger.
                auto overlay_capture = _outside->capture_screen;
                _outside->capture_screen = [=](const QString &mode, bool annotate, config::Config *config,
                                              const QString &source, bool live, capture::RegionNews *news) {
                    // Set before the overlay starts, it fires as soon as the overlay's event loop
                    // runs.
                    QTimer::singleShot(0, hotkey);  // arrives while the overlay is up
                    return overlay_capture(mode, annotate, config, source, live, news);
                };
            }
        }
        capture_button(window())->click();
        // Nothing has run since the click, so the first capture is still waiting to begin and must
        // already turn away a second trigger.
        if (during == QLatin1String("delay"))
            hotkey();
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Hochgeladen, Link kopiert."), 20000);
        QCOMPARE(_captured.size(), 1);
        // Dropped means once in the log and never carried out later; the single captured picture
        // above shows the second half.
        QCOMPARE(log_text().count(dropped), before + 1);
    }

    void second_capture_while_upload_runs()
    {
        // The first upload waits at the service until released.
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/upload")},
                                                        {QStringLiteral("status"), QStringLiteral("0")},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        use_region(QStringLiteral("Hochladen"));
        capture_button(window())->click();
        // The capture is over while its upload still hangs, which is what makes room for a second
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Lade hoch …"), 20000);
        QTRY_VERIFY(!window().capturing());
        // The second upload overtakes the first, which the service still holds.
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        const QString second = results(window()).last_url();
        QVERIFY(_server.admin(QStringLiteral("release")));
        // When the first upload finally ends it reports its own link, so the last link is no
        // longer the second one.
        QTRY_VERIFY_WITH_TIMEOUT(results(window()).last_url() != second, 20000);
        QCOMPARE(_captured.size(), 2);
    }

    // A copy from the overlay that reached no clipboard loses nothing: the
    // annotated image opens in the editor, from where it is uploaded.
    void failed_overlay_copy_goes_to_the_editor()
    {
        use_region(QStringLiteral("Kopieren"));
        const auto overlay = _outside->capture_screen;
        _outside->capture_screen = [overlay](const QString &mode, bool annotate, config::Config *config,
                                            const QString &source, bool live, capture::RegionNews *news) {
            // The overlay really runs and copies; only its report is changed, so the rest of the
            // road sees a failed copy with a genuine picture.
            CaptureResult result = overlay(mode, annotate, config, source, live, news);
            result.copy_failed = true;  // as when every way to the clipboard is closed
            return result;
        };
        QImage edited;
        QString status_meanwhile;
        _outside->edit_image = [this, &edited, &status_meanwhile](const QImage &image, config::Config *, const QString &path) {
            edited = image;
            // Read while the editor is open, since the later upload overwrites the status.
            status_meanwhile = status_line(window())->text();
            return press_in_editor(&window().config, image, path, QStringLiteral("Hochladen"));
        };
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(status_meanwhile, editor::COPY_FAILED);
        // The function for the editor in this case adds nothing to _captured, so the one entry is
        // the overlay's, and the editor must have received that very picture.
        QCOMPARE(_captured.size(), 1);
        QCOMPARE(edited, _captured.first());
    }

    // The overlay switches the magnifier straight in the store; the window's
    // next save must not undo that.
    void overlay_magnifier_changes_are_kept()
    {
        mode_button(window(), 0)->click();
        _outside->capture_screen = [](const QString &, bool annotate, config::Config *config, const QString &,
                                     bool live, capture::RegionNews *news) {
            return overlay_driver::run(
                [](const QList<ScreenOverlay *> &overlays) {
                    ScreenOverlay *o = overlays.first();
                    o->toggle_magnifier();
                    o->adjust_magnifier_zoom(1);
                    o->adjust_magnifier_pixel_count(1);
                    // Cancelling gives up the capture but not the changes to the magnifier.
                    o->cancel();
                },
                annotate, config, live, QPixmap(), news);
        };
        capture_and_wait(QStringLiteral("Aufnahme abgebrochen."));
        // Opened and read before the window saves again, so these are the values the overlay
        // itself stored.
        const config::Config store;
        const bool shown = store.flag(QStringLiteral("show_magnifier"));
        const long long zoom = store.number(QStringLiteral("magnifier_zoom"));
        const long long count = store.number(QStringLiteral("magnifier_pixel_count"));
        QCOMPARE(shown, false);
        // Make sure the two adjustments took effect; values that never moved would prove nothing
        // about being kept.
        QVERIFY(zoom != 8);
        QVERIFY(count != 15);
        // The click writes the window's whole settings map. If the map still held the old
        // magnifier values, it would put them back here.
        mode_button(window(), 1)->click();  // saves the settings
        QCOMPARE(store.flag(QStringLiteral("show_magnifier")), shown);
        QCOMPARE(store.number(QStringLiteral("magnifier_zoom")), zoom);
        QCOMPARE(store.number(QStringLiteral("magnifier_pixel_count")), count);
        QCOMPARE(window().settings.value(QStringLiteral("show_magnifier")).toBool(), shown);
    }

    void capture_failure()
    {
        mode_button(window(), 1)->click();
        // Takes the place of the screen read and fails as a real one would; the text of the error
        // has to reach the status unchanged after its prefix.
        _outside->capture_screen = [](const QString &, bool, config::Config *, const QString &, bool, capture::RegionNews *) -> CaptureResult {
            throw capture::CaptureError(QStringLiteral("grim lieferte kein Bild (Exit-Code 1) kaputt"));
        };
        capture_button(window())->click();
        QTRY_COMPARE(status_line(window())->text(),
                     QStringLiteral("Aufnahme fehlgeschlagen: grim lieferte kein Bild (Exit-Code 1) kaputt"));
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
        // Handled while the window was still hidden: a notification too.
        QCOMPARE(_notifications.size(), 1);
        QVERIFY(_notifications.first().startsWith(QStringLiteral("Upload fehlgeschlagen|Aufnahme fehlgeschlagen: ")));
        // The window has to come back by itself, or a failed capture would leave the user with
        // nothing on screen.
        QTRY_VERIFY(window().isVisible());
        QVERIFY(!window().capturing());
    }

    // An error after the screen was read, here from the editor, escapes to the
    // application; the capture is over all the same, and the next trigger runs.
    void error_after_the_read_frees_the_trigger()
    {
        mode_button(window(), 1)->click();
        _outside->edit_image = [](const QImage &, config::Config *, const QString &) -> editor::EditResult {
            // Not a CaptureError, so it isn't turned into a status text like the one in
            // capture_failure().
            throw std::runtime_error("Editor kaputt");
        };
        capture_button(window())->click();
        QTRY_VERIFY(!window().capturing());
        QTRY_VERIFY(window().isVisible());
        // A second capture with a working editor proves that the trigger is free again. The failed
        // one recorded no picture, hence the single entry at the end.
        use_fullscreen(QStringLiteral("Verwerfen"));
        capture_and_wait(QStringLiteral("Aufnahme verworfen."));
        QCOMPARE(_captured.size(), 1);
    }

    void write_failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("failing");  // writes that fail, from the first
        QTest::addColumn<QString>("status");
        QTest::newRow("region") << "region" << 1 << "Screenshot konnte nicht gespeichert werden";
        QTest::newRow("fullscreen, both writes") << "full" << 2
                                                 << "Bearbeitete Aufnahme konnte nicht gespeichert werden";
        // The picture is still in memory when the first write fails, so a second write after the
        // editor can save the upload.
        QTest::newRow("fullscreen, first write only") << "full" << 1 << "Hochgeladen, Link kopiert.";
    }
    void write_failures()
    {
        QFETCH(QString, mode);
        QFETCH(int, failing);
        QFETCH(QString, status);
        // Counts across all calls of the writer, so with `failing` at 1 the first write reports an
        // error and the second goes through. A non-empty string is how the writer reports failure.
        auto writes = std::make_shared<int>(0);
        _outside->write_png = [writes, failing](const QImage &image, const QString &path) {
            if ((*writes)++ < failing)
                return QStringLiteral("Kein Platz auf dem Gerät");
            return capture_file::write_capture_png(image, path);
        };
        if (mode == QLatin1String("region")) {
            use_region(QStringLiteral("Hochladen"));
        } else {
            // The first write fails while the editor is open; its warning
            // reaches the user before the editor closes.
            use_fullscreen(QStringLiteral("Hochladen"), [this](editor::ImageEditor &) {
                // The wait runs the event loop with the editor still open, so the warning has to
                // come through at that point and not just after the editor closes.
                QTRY_COMPARE(status_line(window())->text(), QStringLiteral("Screenshot konnte nicht gespeichert werden"));
            });
        }
        capture_and_wait(status);
        if (failing > 0 && mode == QLatin1String("region"))
            QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
    }
};

// The program's application object: an error escaping an event handler is
// logged and the loop goes on, as in the program.
int main(int argc, char **argv)
{
    app::Application application(argc, argv);
    // Fixes font sizes to 96 dpi whatever the screen reports, so the layout in the pictures taken
    // by shot() doesn't depend on the display.
    application.setAttribute(Qt::AA_Use96Dpi, true);
    // Created after the application and destroyed before it, as its window and service need the
    // application alive.
    TestMainWindowCapture test;
    // Runs initTestCase() once and init() and cleanup() around every case and data row; the number
    // of failures becomes the exit code.
    return QTest::qExec(&test, argc, argv);
}
#include "test_main_window_capture.moc"
