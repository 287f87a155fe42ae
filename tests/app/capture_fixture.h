#pragma once

// The main window's capture road: overlay and editor driven by their own
// buttons, uploads to the real local service, the clipboard read back by
// xclip, tesseract on German text, and no capture file left behind. Each
// case starts from a new window with the default settings, signed in.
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

namespace window_fixture {

using app::SnaplarkWindow;
using capture::CaptureResult;
using capture::ScreenOverlay;

inline const QStringList GERMAN_LINES = {QStringLiteral("Größere Übungen für Käse"), QStringLiteral("Straße der Bäume")};
inline const QRect TEXT_AREA(100, 100, 900, 300);

// A rectangle drawn in the editor; the edited image.
inline QImage draw_mark(editor::ImageEditor &editor)
{
    editor.panel->select_tool(editor::RECT);
    editor::Canvas *canvas = editor.canvas;
    const auto send = [canvas](QEvent::Type type, QPointF image_pos, Qt::MouseButtons buttons) {
        const QPointF pos = image_pos * canvas->scale;
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton);
    send(QEvent::MouseMove, {400, 300}, Qt::LeftButton);
    send(QEvent::MouseMove, {600, 400}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {600, 400}, Qt::NoButton);
    [&] { QCOMPARE(canvas->marks.size(), 1); }();
    return canvas->result();
}

inline unsigned file_mode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

inline QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QAbstractButton *overlay_button(ScreenOverlay *o, const QString &text)
{
    const auto tools = o->panel->tool_buttons.values();
    for (QAbstractButton *b : o->toolbar->findChildren<QAbstractButton *>())
        if (b->text() == text && !tools.contains(static_cast<QPushButton *>(b)))
            return b;
    return nullptr;
}

// The window and what it reached of the outside world, made anew for each case.
class CaptureWindowTest : public QObject
{
    Q_OBJECT

protected:
    testing::DevServer _server;
    QImage _screen;
    std::shared_ptr<app::OutsideWorld> _outside;
    std::unique_ptr<SnaplarkWindow> _window;
    QList<QImage> _captured;        // what the overlay handed back
    QList<unsigned> _modes;  // capture files' modes before their first write
    QStringList _notifications;

    SnaplarkWindow &window() { return *_window; }

    // The region mode with a drag over the text, then `press` on the
    // toolbar ("Hochladen", "Kopieren", "Text", "Abbrechen") or a save action.
    void use_region(const QString &press)
    {
        mode_button(window(), 0)->click();
        _outside->capture_screen = [this, press](const QString &mode, bool annotate, config::Config *config,
                                                const QString &, bool live, capture::RegionNews *news) {
            [&] { QCOMPARE(mode, QStringLiteral("Bereich auswählen")); }();
            const CaptureResult result = overlay_driver::run(
                [press](const QList<ScreenOverlay *> &overlays) {
                    ScreenOverlay *o = overlays.first();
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

    void use_fullscreen(const QString &press, const std::function<void(editor::ImageEditor &)> &before = {})
    {
        mode_button(window(), 1)->click();
        _outside->edit_image = [this, press, before](const QImage &image, config::Config *config, const QString &path) {
            _captured << image;
            return press_in_editor(config, image, path, press, before);
        };
    }

    // Settings as the settings dialog leaves them (store keys): written, then loaded.
    void set_settings(const QVariantMap &values)
    {
        config::Config store;
        for (auto it = values.begin(); it != values.end(); ++it)
            QVERIFY(store.set(it.key(), it.value()));
        window().load_settings();
    }

    // A new window, as after a restart, with its dialogs and notifications caught.
    void make_window()
    {
        _outside = std::make_shared<app::OutsideWorld>();
        _window = std::make_unique<SnaplarkWindow>(_outside);
        _outside->write_png = [this](const QImage &image, const QString &path) {
            struct stat info {};
            if (::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size == 0)
                _modes << (info.st_mode & 07777);
            return capture_file::write_capture_png(image, path);
        };
        _outside->warn = [](QWidget *, const QString &title, const QString &text) {
            logger::get_logger(QStringLiteral("test")).info(QStringLiteral("Warnung: %1: %2").arg(title, text));
        };
        _outside->notifier = [this](QSystemTrayIcon *, const QString &title, const QString &message, QSystemTrayIcon::MessageIcon) {
            _notifications << title + QLatin1Char('|') + message;
        };
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }

    void capture_and_wait(const QString &status, int timeout = 20000)
    {
        capture_button(window())->click();
        QCOMPARE(status_line(window())->text(), QStringLiteral("Aufnahme …"));
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), status, timeout);
        QTRY_VERIFY(!window().capturing());
    }

private slots:
    void initTestCase()
    {
        // A German desktop: its pictures folder is ~/Bilder, made by nobody yet.
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        dirs.close();
        QDir(testing::test_home() + QStringLiteral("/Bilder")).removeRecursively();
        logger::setup_logging();
        theme::apply(*qApp);
        QVERIFY(_server.start());
        const QSize size = QGuiApplication::primaryScreen()->geometry().size() * qApp->devicePixelRatio();
        _screen = QImage(size, QImage::Format_RGB32);
        _screen.fill(QColor(40, 60, 80));
        QPainter painter(&_screen);
        painter.drawImage(TEXT_AREA.topLeft(), testing::render_text(GERMAN_LINES, TEXT_AREA.size(), 40));
        painter.end();
        QVERIFY(testing::set_root_picture(_screen));
        account::sign_in(testing::browser_token_result(_server));
    }

    void init()
    {
        _server.admin(QStringLiteral("clear"));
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
        _captured.clear();
        _modes.clear();
        _notifications.clear();
        make_window();
    }

    void cleanup()
    {
        // Workers report to the window; let them finish before it goes.
        QTRY_VERIFY(!window().capturing());
        _window.reset();
        const QStringList left = capture_files();
        for (const QString &name : left)
            QFile::remove(QDir(QDir::tempPath()).filePath(name));
        QCOMPARE(left, QStringList());
    }
};

// The program's application object: an error escaping an event handler is
// logged and the loop goes on, as in the program.
inline int run_capture_test(QObject &test, int argc, char **argv)
{
    app::Application application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    return QTest::qExec(&test, argc, argv);
}

}  // namespace window_fixture
