// The real program under a window manager (openbox) with its tray docked in
// trayer, while its own dialogs are open: none of them is in a region,
// full-screen or window capture, and none keeps the overlay from the mouse
// and the keyboard, be it the hotkey listener's error or the settings
// dialog waiting for its answer. Input comes through XTEST (xdotool).
#include <QProcess>
#include <QtTest>

#include "config.h"
#include "service/account.h"
#include "signin.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "support/fake_pattern.h"
#include "support/x11_root.h"
#include "theme.h"

using namespace snaplark;
using namespace snaplark::testing;

namespace {

const QString CANCELLED = QStringLiteral("INFO - Aufnahme abgebrochen");

// The image on the clipboard, as another program reads it.
QImage clipboard_image()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QStringLiteral("image/png")});
    if (!xclip.waitForFinished(5000) || xclip.exitCode() != 0)
        return {};
    return QImage::fromData(xclip.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class TestCaptureOverDialogs : public QObject
{
    Q_OBJECT

    DevServer _server;
    QProcess _app;
    QImage _desktop;  // the screen without any window of the program

    // Signed in, with these settings, the program started into the tray.
    void start_app(const QMap<QString, QString> &values)
    {
        {
            config::Config store;
            // The tray's first-start hint would be on the screen: a window of the program.
            store.set(QStringLiteral("tray_start_hint_shown"), true);
            for (auto it = values.begin(); it != values.end(); ++it)
                store.set(it.key(), it.value());
        }
        account::sign_in(browser_token_result(_server));
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")), 15000);
        // The icon is docked; the screen as it is now is what a capture shows.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
        QVERIFY(snaplark_windows().isEmpty());
        _desktop = import_root().convertToFormat(QImage::Format_RGB32);
    }

    void choose_in_tray_menu(int entry)
    {
        QPoint at;
        open_tray_menu(entry, at);
        QVERIFY(!at.isNull());
        click_at(at);
    }

    // A region drawn over `area` on the overlay and copied: the clipboard then
    // holds what the capture read there.
    void copy_region(const QRect &area, const QString &shot)
    {
        QVERIFY(QRect(QPoint(0, 0), _desktop.size()).contains(area.adjusted(0, 0, 10, 0)));
        QString overlay;
        QTRY_VERIFY_WITH_TIMEOUT(!(overlay = overlay_window()).isEmpty(), 15000);
        QVERIFY(drag(area.topLeft(), area.bottomRight() + QPoint(1, 1)));
        // The overlay took the drag once the selection shows the desktop
        // undimmed, and the rest dimmed.
        const auto shows_selection = [&] {
            const QImage now = import_root().convertToFormat(QImage::Format_RGB32);
            const QPoint inside = area.center(), outside(area.right() + 10, area.center().y());
            return now.pixel(inside) == _desktop.pixel(inside) && now.pixel(outside) != _desktop.pixel(outside);
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows_selection(), 10000);
        save_screen(shot, QGuiApplication::primaryScreen()->geometry());
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
        QTRY_VERIFY_WITH_TIMEOUT(overlay_window().isEmpty(), 10000);
    }

    // Inside the screen, with room to its right for a point outside it.
    QRect on_screen(const QRect &area) const
    {
        return area.intersected(QRect(QPoint(0, 0), _desktop.size()).adjusted(0, 0, -20, -20));
    }

    void expect_clipboard(const QImage &expected)
    {
        QImage copied;
        QTRY_VERIFY_WITH_TIMEOUT(!(copied = clipboard_image()).isNull(), 10000);
        QCOMPARE(copied.size(), expected.size());
        QCOMPARE(max_pixel_difference(copied, expected), 0);
    }

    // Escape ends the capture the hotkey or the tray started with `start`.
    void cancel_capture(const std::function<void()> &start)
    {
        const int cancelled = log_text().count(CANCELLED);
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_COMPARE_WITH_TIMEOUT(log_text().count(CANCELLED), cancelled + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(overlay_window().isEmpty(), 10000);
    }

private slots:
    void initTestCase()
    {
        theme::apply(*qApp);  // the tray menu's twin is laid out like the program's
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QVERIFY(set_root_picture(fake_pattern(screen.width(), screen.height())));
    }

    void init() { fresh_program_home(); }

    void cleanup() { stop_program(_app); }

    // The hotkey listener's error stays on the screen while the user captures
    // from the tray, and is no part of the capture.
    void hotkey_error_leaves_the_capture_to_the_user()
    {
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("gibtsnicht")}});
        QStringList box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visible_windows(QStringLiteral("Tastenkürzel"))).isEmpty(), 15000);
        const QRect where = window_rect(box.first());
        save_screen(QStringLiteral("x11wm_hotkey_error"), where.adjusted(-40, -60, 40, 40));

        choose_in_tray_menu(1);  // "Screenshot aufnehmen"
        const QRect area = on_screen(where.adjusted(-30, -50, 30, 30));
        copy_region(area, QStringLiteral("x11wm_overlay_over_hotkey_error"));
        if (QTest::currentTestFailed())
            return;
        expect_clipboard(_desktop.copy(area));

        // The box is back where it was, and Escape ends the next capture.
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("Tastenkürzel")).size(), 1, 5000);
        QCOMPARE(window_rect(visible_windows(QStringLiteral("Tastenkürzel")).first()), where);
        cancel_capture([this] { choose_in_tray_menu(1); });
        request_close(visible_windows(QStringLiteral("Tastenkürzel")).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Tastenkürzel")).isEmpty(), 5000);
        QCOMPARE(_app.state(), QProcess::Running);
    }

    void settings_dialog_is_in_no_capture_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("region") << QStringLiteral("Bereich auswählen");
        QTest::newRow("fullscreen") << QStringLiteral("Vollbild");
        // The dialog is the active window: with it set aside there is none,
        // and the screen under the cursor is taken.
        QTest::newRow("window") << QStringLiteral("Aktuelles Fenster");
    }

    // The settings dialog waits for its answer (modal) while a hotkey
    // starts a capture: the overlay still takes the drag and the keys, the
    // dialog is not in the picture, and it is back afterwards, still open.
    void settings_dialog_is_in_no_capture()
    {
        QFETCH(QString, mode);
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("f9")}, {QStringLiteral("mode"), mode}});
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Tastenkürzel aktiv: f9")), 10000);
        choose_in_tray_menu(4);  // "Einstellungen …"
        QStringList dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!(dialog = visible_windows(QStringLiteral("Einstellungen"))).isEmpty(), 15000);
        const QRect where = window_rect(dialog.first());
        QTRY_COMPARE_WITH_TIMEOUT(xdotool_output({QStringLiteral("getactivewindow")}), dialog.first(), 5000);

        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("F9")}));
        if (mode == QStringLiteral("Bereich auswählen")) {
            const QRect area = on_screen(where.adjusted(-20, -40, 20, 20));
            copy_region(area, QStringLiteral("x11wm_overlay_over_settings"));
            if (QTest::currentTestFailed())
                return;
            expect_clipboard(_desktop.copy(area));
        } else {
            // The editor shows the capture; its own key copies it.
            QStringList editor;
            QTRY_VERIFY_WITH_TIMEOUT(!(editor = visible_windows(QStringLiteral("Snaplark bearbeiten"))).isEmpty(), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(xdotool_output({QStringLiteral("getactivewindow")}), editor.first(), 5000);
            QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
            expect_clipboard(_desktop);
        }

        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(QStringLiteral("Einstellungen")).size(), 1, 5000);
        QCOMPARE(window_rect(visible_windows(QStringLiteral("Einstellungen")).first()), where);
        if (mode == QStringLiteral("Bereich auswählen"))
            cancel_capture([] { QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("F9")})); });
        // Still waiting for its answer: closing it is what ends it.
        request_close(visible_windows(QStringLiteral("Einstellungen")).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 5000);
        QCOMPARE(_app.state(), QProcess::Running);
        QVERIFY(!log_text().contains(QStringLiteral(" - ERROR - ")));
    }
};

QTEST_MAIN(TestCaptureOverDialogs)
#include "test_capture_over_dialogs.moc"
