/*
 * Drives the capture overlay on an X11 root window that shows a known pattern, and compares the
 * results with those pixels. initTestCase() paints the root and keeps what the server returns in
 * _server, the reference for later tests. Most tests hand run() a callback that plays mouse and
 * keyboard on the overlays, and check the CaptureResult it returns. Without annotation a finished
 * drag ends the capture; with it the drag opens a canvas, and the callback has to leave by a
 * button, a key or cancel(). The Wayland tests take their picture from a fake KWin instead.
 */
#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QMenu>
#include <QToolButton>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "config.h"
#include "theme.h"
#include "editor/canvas.h"
#include "editor/tool_panel.h"
#include "ocr/ocr.h"
#include "overlay.h"
#include "overlay_driver.h"
#include "kwin_screenshot.h"
#include "support/bus_fake.h"
#include "support/fake_pattern.h"
#include "support/testenv.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::capture;
using namespace overlay_driver;

namespace {

QString shots_dir() { return testing::screenshot_dir(); }

// Saves the root window rather than a grab of the widget, so the file shows what is really on the
// screen.
void shot(const QString &name) { testing::import_root().save(shots_dir() + QLatin1Char('/') + name + ".png"); }

// Reads the clipboard through a separate process, that is, as another program would get it. The
// wait ends after about 5 seconds (500 rounds of 10 ms), and whatever has arrived by then is
// returned.
QString clipboard_text()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    // The event loop must run meanwhile: this process may be the one serving the clipboard.
    for (int i = 0; i < 500 && xclip.state() != QProcess::NotRunning; ++i)
        QTest::qWait(10);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

QAbstractButton *button(ScreenOverlay *o, const QString &text)
{
    // Action buttons only: the tool buttons have texts too ("Text").
    const auto tools = o->panel->tool_buttons.values();
    for (QAbstractButton *b : o->toolbar->findChildren<QAbstractButton *>())
        if (b->text() == text && !tools.contains(static_cast<QPushButton *>(b)))
            return b;
    // The callers use the result without a check, so the text they pass must match a button's
    // label exactly.
    return nullptr;
}

// A label box as painted: its filled border (inside the rounded corners)
// is dark all round, whatever lies beneath, and its text shows in light
// pixels. Covered by anything, the border shows that instead.
bool shows_a_box_with_text(const QImage &screen, const QRect &box)
{
    // In a box this small the border loops below would have next to nothing to look at and could
    // pass without proof. An empty rectangle is turned down here too.
    if (box.width() < 8 || box.height() < 6)
        return false;
    // The brightest channel decides: (48, 48, 48) still counts as dark, (20, 20, 60) does not.
    const auto dark = [&](int x, int y) {
        const QColor c = screen.pixelColor(x, y);
        return std::max({c.red(), c.green(), c.blue()}) <= 48;
    };
    // Looks one pixel inside the edge and leaves out three pixels at either end for the corners.
    // In a box 100 wide starting at 0 that is x from 3 to 96.
    for (int x = box.left() + 3; x <= box.right() - 3; ++x)
        if (!dark(x, box.top() + 1) || !dark(x, box.bottom() - 1))
            return false;
    for (int y = box.top() + 3; y <= box.bottom() - 3; ++y)
        if (!dark(box.left() + 1, y) || !dark(box.right() - 1, y))
            return false;
    int light = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            // The comparison adds 0 or 1 to the count. The darkest channel decides, so a strong
            // colour such as (255, 0, 0) is not taken for text.
            light += std::min({c.red(), c.green(), c.blue()}) >= 160;
        }
    return light >= 10;
}

// The reference for areas that a blackout has to cover completely.
QImage blackout(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

// Collects the regions of the paint events of the widget it is installed on, in that widget's
// coordinates. The region keeps growing, so a test clears it just before the step it wants to
// measure.
struct PaintRecorder : QObject {
    QRegion region;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(e)->region();
        // The event is passed on, so the watched widget still paints as usual.
        return false;
    }
};

// A Wayland session (as the environment names it) whose screen KWin reads:
// a 1920 × 1080 pattern.
struct WaylandWithKWin {
    // Declared before the environment, so the fake is started before the session claims to be
    // Wayland, and the environment is restored before the fake goes away.
    testing::BusFake kwin{QStringLiteral("fake_kwin"), kwin_screenshot::SERVICE};
    testing::ScopedEnv env{{QStringLiteral("XDG_SESSION_TYPE=wayland")}};
    WaylandWithKWin()
    {
        // A fake that did not start is left for the test to report: tests check kwin.ready() right
        // after creating the session.
        if (kwin.ready())
            kwin.set_mode(QStringLiteral("ok"), 1920, 1080);
    }
};

}  // namespace

// The tests share the X server, its root picture and the clipboard, so a capture has to be ended
// before the next test begins.
class TestOverlay : public QObject
{
    Q_OBJECT

    QImage _server;

private slots:
    void initTestCase()
    {
        theme::apply(*qApp);  // the program's look, for the screenshots
        QVERIFY(testing::set_root_picture(testing::fake_pattern(1920, 1080)));
        // Read back from the server instead of reusing the pattern, so later comparisons are made
        // with the pixels a capture can really see. This has to follow set_root_picture().
        _server = testing::import_root();
        QCOMPARE(_server.size(), QSize(1920, 1080));
    }

    void drag_gives_the_server_pixels_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        // The first two rows are the same rectangle drawn from opposite corners and must give the
        // same picture.
        QTest::newRow("frozen") << false << QPoint(100, 120) << QPoint(400, 300);
        QTest::newRow("frozen, reverse") << false << QPoint(400, 300) << QPoint(100, 120);
        QTest::newRow("live") << true << QPoint(100, 120) << QPoint(400, 300);
    }
    void drag_gives_the_server_pixels()
    {
        QFETCH(bool, live);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        // A failed check inside the callback returns from the callback alone, not from the test.
        // The checks on the result therefore stand after run().
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                // A 2-pixel drag selects nothing; the next drag starts afresh.
                drag(o[0], QPoint(700, 700), QPoint(702, 702));
                QVERIFY(o[0]->selection().isEmpty());
                hover(o[0], QPoint(800, 800));  // no selection follows the pointer
                QVERIFY(o[0]->selection().isEmpty());
                drag(o[0], from, to);
            },
            false, nullptr, live);
        QCOMPARE(result.action, UPLOAD);
        // The end point of the drag is not part of the selection: 400 - 100 = 300 wide and 300 -
        // 120 = 180 high.
        QCOMPARE(result.image.size(), QSize(300, 180));
        QCOMPARE(testing::max_pixel_difference(result.image, _server.copy(100, 120, 300, 180)), 0);
    }

    void escape_and_right_click_cancel()
    {
        // A null image is what marks a cancelled capture. For the right button the press is
        // enough; no release is sent.
        QVERIFY(run([](const QList<ScreenOverlay *> &o) { QTest::keyClick(o[0], Qt::Key_Escape); }).image.isNull());
        QVERIFY(run([](const QList<ScreenOverlay *> &o) {
                    mouse(o[0], QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
                }).image.isNull());
    }

    void loupe_and_label()
    {
        run([&](const QList<ScreenOverlay *> &o) {
            ScreenOverlay *ov = o[0];
            hover(ov, QPoint(900, 500));
            QSignalSpy painted(ov, &ScreenOverlay::painted);
            // The loupe is read and photographed after a paint, so that both belong to the new
            // pointer position.
            QVERIFY(painted.wait());
            shot(QStringLiteral("idle_loupe"));
            const auto idle = ov->loupe();
            QCOMPARE(idle.position, QStringLiteral("X: 900  Y: 500"));
            QCOMPARE(idle.grid, QStringLiteral("15×15"));
            const QColor c = _server.pixelColor(900, 500);
            // The colour appears in hex and in decimal, with two spaces between: #0A1420 would
            // read "#0A1420  (10, 20, 32)".
            QCOMPARE(idle.color_text, QStringLiteral("%1  (%2, %3, %4)")
                                          .arg(c.name().toUpper()).arg(c.red()).arg(c.green()).arg(c.blue()));
            QVERIFY(idle.selection.isEmpty());
            mouse(ov, QEvent::MouseButtonPress, QPoint(500, 300));
            mouse(ov, QEvent::MouseMove, QPoint(800, 450));
            QVERIFY(painted.wait());
            shot(QStringLiteral("selection_label"));
            // The button is still down, so this is the label of an unfinished drag: 800 - 500 =
            // 300 by 450 - 300 = 150. Escape then ends the capture in the middle of it.
            QCOMPARE(ov->loupe().selection, QStringLiteral("Auswahl: 300 × 150"));
            QTest::keyClick(ov, Qt::Key_Escape);
        });
    }

    void magnifier_settings_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("new_count");
        QTest::addColumn<int>("new_zoom");
        // The pixel count is odd, lies between 5 and 35 and moves in steps of two. A configured 16
        // therefore starts as 17 and goes to 19, while 3 and 40 start at the limits and stay
        // there.
        QTest::newRow("16 starts as 17, + gives 19") << 16 << 8 << int(Qt::Key_Plus) << 0 << 19 << 8;
        QTest::newRow("3 starts as 5, - stays") << 3 << 8 << int(Qt::Key_Minus) << 0 << 5 << 8;
        QTest::newRow("40 starts as 35, = stays") << 40 << 8 << int(Qt::Key_Equal) << 0 << 35 << 8;
        // With Ctrl the same keys change the zoom. The configured 5 lies between two levels, so a
        // step goes to the neighbouring level, 6 or 3, and the pixel count keeps its 15.
        QTest::newRow("zoom 5 snaps up to 6") << 15 << 5 << int(Qt::Key_Plus) << int(Qt::ControlModifier) << 15 << 6;
        QTest::newRow("zoom 5 snaps down to 3") << 15 << 5 << int(Qt::Key_Minus) << int(Qt::ControlModifier) << 15 << 3;
    }
    void magnifier_settings()
    {
        QFETCH(int, count);
        QFETCH(int, zoom);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        config::Config cfg;
        cfg.set(QStringLiteral("magnifier_pixel_count"), count);
        cfg.set(QStringLiteral("magnifier_zoom"), zoom);
        QPixmap picture(200, 100);
        // The overlay is given its picture and is not shown; the key event goes straight to the
        // widget. The config is declared earlier and so outlives the overlay that got its address.
        ScreenOverlay overlay(QGuiApplication::primaryScreen(), false, &cfg, picture);
        QTest::keyClick(&overlay, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTEST(overlay.magnifier_pixel_count(), "new_count");
        QTEST(overlay.magnifier_zoom(), "new_zoom");
        // The configuration changes only when a key changes the count. In the first row 19 is
        // stored; in the rows that stay at a limit the user's 3 or 40 is kept, although the
        // overlay works with 5 or 35.
        QTEST(int(cfg.number(QStringLiteral("magnifier_pixel_count"))),
              key == Qt::Key_Plus && !modifiers ? "new_count" : "count");
        if (modifiers)
            QTEST(int(cfg.number(QStringLiteral("magnifier_zoom"))), "new_zoom");
    }

    void wheel_changes_the_loupe()
    {
        QPixmap picture(200, 100);
        ScreenOverlay overlay(QGuiApplication::primaryScreen(), false, nullptr, picture);
        // An angle delta of 120 is one notch of a usual wheel. Without a configuration the loupe
        // starts at 15 pixels, so one notch up gives 17.
        QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&overlay, &up);
        QCOMPARE(overlay.magnifier_pixel_count(), 17);
        QWheelEvent zoom(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&overlay, &zoom);
        // With Ctrl held the notch acts on the zoom: downwards it goes to the next lower level.
        QCOMPARE(overlay.magnifier_zoom(), 6);
    }

    void copy_colour_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        // Taken at the point the test hovers over, from the same pattern that the root window
        // shows.
        const QColor c = testing::fake_pattern(1920, 1080).pixelColor(50, 60);
        QTest::newRow("hex") << 0 << c.name().toUpper();
        QTest::newRow("rgb") << int(Qt::ShiftModifier)
                             << QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
    }
    void copy_colour()
    {
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        run([&](const QList<ScreenOverlay *> &o) {
            hover(o[0], QPoint(50, 60));
            QTest::keyClick(o[0], Qt::Key_C, Qt::KeyboardModifiers(modifiers));
            // Checked before the clipboard because the feedback disappears by itself, and reading
            // the clipboard runs the event loop for a while.
            QCOMPARE(o[0]->copied_feedback(), text);
            QCOMPARE(clipboard_text(), text);
            QVERIFY(!o[0]->selection().isValid() || o[0]->selection().isEmpty());  // the selection goes on
            // The overlay stays open after copying, so the feedback has to clear within 3 seconds
            // on its own. Escape then ends the capture.
            QTRY_VERIFY_WITH_TIMEOUT(o[0]->copied_feedback().isEmpty(), 3000);
            QTest::keyClick(o[0], Qt::Key_Escape);
        });
    }

    void m_switches_the_loupe_off_for_the_next_capture()
    {
        config::Config cfg;
        cfg.set(QStringLiteral("show_magnifier"), true);
        run([](const QList<ScreenOverlay *> &o) {
            QTest::keyClick(o[0], Qt::Key_M);
            QVERIFY(!o[0]->show_magnifier());
            QTest::keyClick(o[0], Qt::Key_Escape);
        }, false, &cfg);
        // The key has written the choice to the configuration. The second run gets the same object
        // and must start without the loupe, with no key pressed.
        QVERIFY(!cfg.flag(QStringLiteral("show_magnifier")));
        run([](const QList<ScreenOverlay *> &o) {
            QVERIFY(!o[0]->show_magnifier());
            QTest::keyClick(o[0], Qt::Key_Escape);
        }, false, &cfg);
    }

    // Partial repaints are checked by their regions, and their result against
    // a full repaint of the same state.
    void repaints_are_bounded()
    {
        run([&](const QList<ScreenOverlay *> &o) {
            ScreenOverlay *ov = o[0];
            QSignalSpy painted(ov, &ScreenOverlay::painted);
            // Installed as a filter on the overlay, it sees the region of each paint event before
            // the overlay handles it.
            PaintRecorder recorder;
            ov->installEventFilter(&recorder);
            hover(ov, QPoint(500, 500));
            QVERIFY(painted.wait());
            // The old place has to be noted before the pointer moves, since the repaint must cover
            // both the old loupe and the new one.
            const QRect old_loupe = ov->magnifier_rect();
            QVERIFY(!old_loupe.isEmpty());
            recorder.region = QRegion();
            hover(ov, QPoint(530, 520));
            QVERIFY(painted.wait());
            // Nothing is left after the subtraction if the painted region lies inside the allowed
            // one. Painting less than allowed is accepted here; whether it was enough is decided
            // by the picture comparison further down.
            QVERIFY((recorder.region - loupe_repaint_region(old_loupe, QPoint(530, 520))).isEmpty());

            mouse(ov, QEvent::MouseButtonPress, QPoint(300, 300));
            mouse(ov, QEvent::MouseMove, QPoint(600, 500));  // creates the selection: all of it
            QVERIFY(painted.wait());
            // Starting from (600, 500), the first point makes the selection larger both ways, the
            // second makes it narrower but taller, and the third makes it smaller both ways.
            // Shrinking matters because the uncovered area has to be painted again.
            for (const QPoint to : {QPoint(640, 520), QPoint(610, 560), QPoint(400, 380)}) {
                const QRect old_sel = ov->selection();
                const QRect old_loupe_rect = ov->magnifier_rect();
                recorder.region = QRegion();
                mouse(ov, QEvent::MouseMove, to);
                QVERIFY(painted.wait());
                const QRect new_sel = ov->selection();
                // Selections, labels just above them, old and new loupe.
                QRegion bound = QRegion(old_sel.adjusted(0, -40, 0, 0)) + QRegion(new_sel.adjusted(0, -40, 0, 0))
                    + QRegion(old_loupe_rect.adjusted(-2, -2, 2, 2)) + QRegion(ov->magnifier_rect().adjusted(-2, -2, 2, 2));
                QVERIFY2((recorder.region - bound).isEmpty(), "repaint beyond what changed");
                // Guards against a bound that has itself grown to the full width and would allow a
                // repaint of everything.
                QVERIFY(recorder.region.boundingRect().width() < ov->width());
            }
            // The screen holds the sum of the partial repaints, while grab() paints the whole
            // widget afresh. A difference would be a spot that some partial repaint left stale.
            const QImage screen = testing::import_root();
            const QImage full = ov->grab().toImage();
            QCOMPARE(testing::max_pixel_difference(screen, full), 0);
            // The capture runs without annotation, so letting go of the button finishes it.
            mouse(ov, QEvent::MouseButtonRelease, QPoint(400, 380));
        });
    }

    void annotate_resize_move_upload()
    {
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(200, 200), QPoint(600, 450));
                // With annotation switched on, the end of the drag creates the canvas over the
                // selection instead of returning the picture.
                QVERIFY(ov->canvas);
                QCOMPARE(ov->toolbar_side(), QStringLiteral("below"));
                editor::Canvas *canvas = ov->canvas;
                ov->panel->select_tool(editor::PEN);
                drag(canvas, QPoint(50, 50), QPoint(150, 60));
                ov->panel->select_tool(editor::REDACT);
                drag(canvas, QPoint(200, 100), QPoint(300, 200));
                QCOMPARE(canvas->marks.size(), 2);
                // Kept for the comparison after the resize. Marks are drawn in canvas coordinates,
                // and the canvas starts at (200, 200) on the screen at this point.
                const QImage before = canvas->result();

                // The left edge 20 pixels outwards: marks stay where they are on the screen.
                mouse(ov, QEvent::MouseButtonPress, QPoint(195, 325));
                mouse(ov, QEvent::MouseMove, QPoint(185, 325), Qt::LeftButton);
                mouse(ov, QEvent::MouseButtonRelease, QPoint(175, 325));
                // The edge moves by the distance the pointer covers, not to the pointer itself:
                // from 195 to 175 is 20 pixels, so the edge goes from 200 to 180. The release
                // brings the last 10 of them.
                QCOMPARE(ov->selection(), QRect(180, 200, 420, 250));
                QCOMPARE(ov->canvas->pos(), QPoint(180, 200));
                const QImage resized = canvas->result();
                QCOMPARE(resized.size(), QSize(420, 250));
                // The former picture now begins 20 pixels from the left, marks included. The strip
                // in front of it has to be filled from the screen.
                QCOMPARE(testing::max_pixel_difference(resized.copy(20, 0, 400, 250), before), 0);
                QCOMPARE(testing::max_pixel_difference(resized.copy(0, 0, 20, 250), _server.copy(180, 200, 20, 250)), 0);

                // With the drag modifier the selection moves and the marks travel.
                drag(canvas, QPoint(300, 30), QPoint(330, 40), Qt::AltModifier);
                // The drag covers (30, 10), so the corner goes from (180, 200) to (210, 210) and
                // the size stays as it is.
                QCOMPARE(ov->selection(), QRect(210, 210, 420, 250));
                const QImage moved = canvas->result();
                // The stroke runs through (120, 55) of the image before and after.
                QCOMPARE(moved.pixelColor(120, 55), resized.pixelColor(120, 55));
                // These two checks show that the stroke really covers the point, so the equality
                // above is not just equal background. The stroke went from (50, 50) to (150, 60)
                // and shifted 20 to the right with the resize, which puts it at y = 55 for x =
                // 120.
                QVERIFY(moved.pixelColor(120, 55) != _server.pixelColor(210 + 120, 210 + 55));
                QVERIFY(resized.pixelColor(120, 55) != _server.pixelColor(180 + 120, 200 + 55));
                QSignalSpy painted(ov, &ScreenOverlay::painted);
                ov->update();
                QVERIFY(painted.wait());
                shot(QStringLiteral("annotation_below"));
                button(ov, QStringLiteral("Hochladen"))->click();
            },
            true);
        QCOMPARE(result.action, UPLOAD);
        QCOMPARE(result.image.size(), QSize(420, 250));
        // Away from the marks the pixels are the screen's.
        QCOMPARE(testing::max_pixel_difference(result.image.copy(0, 200, 100, 50), _server.copy(210, 410, 100, 50)), 0);
        // The redacted area was drawn at (200, 100) and lies at (220, 100) since the resize, which
        // is (430, 310) on the screen. There the picture must differ.
        QVERIFY(testing::max_pixel_difference(result.image.copy(220, 100, 100, 100), _server.copy(430, 310, 100, 100)) > 0);
    }

    void ways_out_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("action");
        // The first column holds a button text, a key sequence or one of the words menu and right,
        // which the test treats separately.
        QTest::newRow("Kopieren") << "Kopieren" << COPY;
        QTest::newRow("Ctrl+S") << "Ctrl+S" << SAVE;
        QTest::newRow("Ctrl+Shift+S") << "Ctrl+Shift+S" << SAVE_AS;
        QTest::newRow("Speichern unter") << "menu" << SAVE_AS;
        QTest::newRow("Text") << "Text" << OCR;
        // A cancelled capture still reports UPLOAD. It is the null image that tells it from a real
        // upload.
        QTest::newRow("right click") << "right" << UPLOAD;
    }
    void ways_out()
    {
        QFETCH(QString, how);
        QFETCH(QString, action);
        if (how == QLatin1String("Text") && !ocr::available())
            QSKIP("no text recognition here");
        // Emptied first, so that a picture found there later cannot come from an earlier row.
        QGuiApplication::clipboard()->clear();
        QString save_name;
        QColor save_border;
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(300, 300), QPoint(500, 400));
                // Dressed by the application's style sheet, like the editor's.
                QAbstractButton *save = button(ov, QStringLiteral("Speichern"));
                // Name and colour are noted while the toolbar exists and compared after the
                // capture has ended.
                save_name = save->objectName();
                // Half way down the left edge the pixel belongs to the border line and is clear of
                // the corners.
                save_border = save->grab().toImage().pixelColor(0, save->height() / 2);
                ov->panel->select_tool(editor::PEN);
                drag(ov->canvas, QPoint(20, 20), QPoint(120, 70));
                // Qt delivers shortcuts to the active window, so the key sequences would be lost
                // before the overlay has become active.
                QTRY_VERIFY(QApplication::activeWindow() == ov);
                // A key sequence goes to the canvas. The menu case triggers the second entry of
                // the save button's menu without opening it, and the right button is pressed
                // outside the selection, which starts at (300, 300).
                if (how.startsWith(QLatin1String("Ctrl")))
                    QTest::keySequence(ov->canvas, QKeySequence(how));
                else if (how == QLatin1String("menu"))
                    static_cast<QToolButton *>(button(ov, QStringLiteral("Speichern")))->menu()->actions().at(1)->trigger();
                else if (how == QLatin1String("right"))
                    mouse(ov, QEvent::MouseButtonPress, QPoint(50, 50), Qt::RightButton);
                else
                    button(ov, how)->click();
            },
            true);
        QCOMPARE(result.action, action);
        QCOMPARE(save_name, QStringLiteral("saveButton"));
        QCOMPARE(save_border, QColor(theme::LINE));
        if (how == QLatin1String("right")) {
            QVERIFY(result.image.isNull());
            return;
        }
        QCOMPARE(result.image.size(), QSize(200, 100));
        if (action == COPY)  // already on the clipboard when the capture returns
            QCOMPARE(testing::max_pixel_difference(QGuiApplication::clipboard()->image(), result.image), 0);
    }

    // The pointer held on a press goes on to a neighbouring screen: the
    // selection stops at this screen's border, and live reads are not
    // stretched.
    void drag_past_the_left_border_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("frozen") << false;
        QTest::newRow("live") << true;
    }
    void drag_past_the_left_border()
    {
        QFETCH(bool, live);
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                drag(o[0], QPoint(100, 50), QPoint(-30, 250));
                // The press was at x = 100 and the pointer ends at -30. The selection stops at 0
                // and is 100 wide, not 130.
                QCOMPARE(o[0]->selection(), QRect(0, 50, 100, 200));
            },
            false, nullptr, live);
        QCOMPARE(result.image.size(), QSize(100, 200));
        // An exact comparison also finds stretching: 130 columns squeezed into 100 would not match
        // the screen.
        QCOMPARE(testing::max_pixel_difference(result.image, _server.copy(0, 50, 100, 200)), 0);
    }

    // A blackout marked on a live selection dragged past the border covers
    // exactly the screen pixels it was drawn over.
    void live_redaction_past_the_left_border()
    {
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(100, 300), QPoint(-40, 400));
                // Here too the left side ends at 0 although the pointer went to -40, so canvas x
                // equals screen x in this test.
                QCOMPARE(ov->canvas->pos(), QPoint(0, 300));
                ov->panel->select_tool(editor::REDACT);
                ov->panel->redact_combo->setCurrentIndex(2);
                // The points are given on the overlay and converted for the canvas: (10, 320)
                // becomes (10, 20) because the canvas starts at (0, 300). In the result the black
                // square must therefore start at (10, 20).
                drag(ov->canvas, ov->canvas->mapFrom(ov, QPoint(10, 320)), ov->canvas->mapFrom(ov, QPoint(50, 360)));
                button(ov, QStringLiteral("Hochladen"))->click();
            },
            true, nullptr, true);
        QCOMPARE(result.image.size(), QSize(100, 100));
        // The rows above the mark, which starts at y = 20, must be untouched screen pixels.
        QCOMPARE(testing::max_pixel_difference(result.image.copy(0, 0, 100, 15), _server.copy(0, 300, 100, 15)), 0);
        QCOMPARE(testing::max_pixel_difference(result.image.copy(10, 20, 40, 40), blackout(40, 40)), 0);
    }

    // Ratio 1.5: a blackout lands on the picture pixels it was drawn over,
    // and stays on them while the left edge is pulled outwards one logical
    // pixel at a time.
    void redaction_at_a_fractional_ratio()
    {
        // The screen's 1920 × 1080 times 1.5 gives 2880 × 1620, so in logical pixels the picture
        // still fits the screen exactly.
        QPixmap picture = QPixmap::fromImage(_server.scaled(2880, 1620));
        picture.setDevicePixelRatio(1.5);
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(300, 300), QPoint(500, 400));
                ov->panel->select_tool(editor::REDACT);
                ov->panel->redact_combo->setCurrentIndex(2);
                drag(ov->canvas, QPoint(20, 20), QPoint(60, 60));  // picture pixels 30 to 90
                const QImage drawn = ov->canvas->result();
                // The selection is 200 × 100 logical pixels; the result is counted in picture
                // pixels.
                QCOMPARE(drawn.size(), QSize(300, 150));
                QCOMPARE(testing::max_pixel_difference(drawn.copy(30, 30, 60, 60), blackout(60, 60)), 0);
                // The area directly to the right must not be black as well, or a blackout that is
                // too wide would pass.
                QVERIFY(testing::max_pixel_difference(drawn.copy(90, 30, 60, 60), blackout(60, 60)) > 0);
                mouse(ov, QEvent::MouseButtonPress, QPoint(295, 350));
                // Twenty moves of one logical pixel, each worth 1.5 picture pixels. If the marks
                // were shifted by a rounded amount at each step, the error would add up and show
                // in the final position.
                for (int x = 294; x >= 275; --x)
                    mouse(ov, QEvent::MouseMove, QPoint(x, 350), Qt::LeftButton);
                mouse(ov, QEvent::MouseButtonRelease, QPoint(275, 350));
                // From 295 to 275 the pointer covers 20 logical pixels, so the edge goes from 300
                // to 280 and the width from 200 to 220.
                QCOMPARE(ov->selection(), QRect(280, 300, 220, 100));
                button(ov, QStringLiteral("Hochladen"))->click();
            },
            true, nullptr, false, picture);
        // The picture now starts 30 pixels further left.
        QCOMPARE(result.image.size(), QSize(330, 150));
        // The returned image carries no scaling, so its size and the coordinates below are real
        // pixels.
        QCOMPARE(result.image.devicePixelRatio(), 1.0);
        // Drawn at x = 30, the blackout sits at 60 now that 30 pixels were added on the left. Its
        // height in the picture is unchanged.
        QCOMPARE(testing::max_pixel_difference(result.image.copy(60, 30, 60, 60), blackout(60, 60)), 0);
        QVERIFY(testing::max_pixel_difference(result.image.copy(120, 30, 60, 60), blackout(60, 60)) > 0);
    }

    void live_marks_land_on_the_real_pixels()
    {
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(300, 300), QPoint(500, 400));
                // In live mode the canvas has no frozen picture to rely on, so the upload has to
                // join the marks with pixels read from the screen.
                QVERIFY(ov->canvas->live());
                ov->panel->select_tool(editor::PEN);
                drag(ov->canvas, QPoint(20, 50), QPoint(180, 50));
                button(ov, QStringLiteral("Hochladen"))->click();
            },
            true, nullptr, true);
        QCOMPARE(result.image.size(), QSize(200, 100));
        // The stroke runs along y = 50. The top 30 rows are clear of it and must equal the screen,
        // while the band from y = 45 to 54 has to differ.
        QCOMPARE(testing::max_pixel_difference(result.image.copy(0, 0, 200, 30), _server.copy(300, 300, 200, 30)), 0);
        QVERIFY(testing::max_pixel_difference(result.image.copy(40, 45, 100, 10), _server.copy(340, 345, 100, 10)) > 0);
    }

    // At the screen's left border the left handles lie over the canvas: a
    // plain press there resizes, a press with a modifier reaches the canvas.
    void handles_at_the_border()
    {
        run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(0, 300), QPoint(200, 400));
                editor::Canvas *canvas = ov->canvas;
                ov->panel->select_tool(editor::PEN);
                // The layer with the handles covers the whole overlay, so it also lies over the
                // canvas and over selections that touch the border.
                QCOMPARE(ov->handle_layer()->geometry(), ov->rect());
                // Five pixels from the left edge still counts as the handle, and the canvas shows
                // the resize cursor there. In the middle the tool's own cursor has to come back.
                hover(canvas, QPoint(5, 50));
                QVERIFY(ov->edge_hover());
                QCOMPARE(canvas->cursor().shape(), Qt::SizeHorCursor);
                hover(canvas, QPoint(100, 50));
                QVERIFY(!ov->edge_hover());
                QVERIFY(canvas->cursor().shape() != Qt::SizeHorCursor);

                drag(canvas, QPoint(5, 50), QPoint(35, 50));
                // The press at x = 5 is released at 35, so the left edge goes from 0 to 30 while
                // the right edge stays at 200. No mark may be left behind by the same drag.
                QCOMPARE(ov->selection(), QRect(30, 300, 170, 100));
                QCOMPARE(canvas->marks.size(), 0);
                // The same place on the canvas is near the left edge again after the resize. With
                // Shift the pen draws there and the selection keeps its size.
                drag(canvas, QPoint(5, 50), QPoint(60, 60), Qt::ShiftModifier);
                QCOMPARE(canvas->marks.size(), 1);
                QCOMPARE(ov->selection(), QRect(30, 300, 170, 100));
                // The left edge dragged past the right one stops at a width of 8.
                mouse(ov, QEvent::MouseButtonPress, QPoint(25, 350));
                mouse(ov, QEvent::MouseMove, QPoint(600, 350), Qt::LeftButton);
                mouse(ov, QEvent::MouseButtonRelease, QPoint(600, 350));
                // The right edge stays at 200, so the smallest width of 8 puts the left edge at
                // 192, although the pointer went on to 600.
                QCOMPARE(ov->selection(), QRect(192, 300, 8, 100));
            },
            true);
    }

    // Wayland: the screen is read before any overlay shows (compositors that
    // draw nothing under a full-screen window would give black behind it);
    // a failed read shows none and fails the capture.
    void wayland_reads_before_the_overlays_show()
    {
        WaylandWithKWin session;
        QVERIFY(session.kwin.ready());
        testing::BusFake &kwin = session.kwin;
        const QImage picture = testing::fake_pattern(1920, 1080);
        const QList<ScreenOverlay *> made = RegionSelector::overlays();
        QCOMPARE(made.size(), 1);
        // The picture was read while the overlays were being made, so they are neither waiting nor
        // visible yet.
        QVERIFY(!made[0]->waiting);
        QVERIFY(!made[0]->isVisible());
        QCOMPARE(testing::max_pixel_difference(made[0]->pixmap().toImage(), picture), 0);
        // These overlays were not handed to a selector, so the test closes them itself before the
        // next capture makes its own.
        for (ScreenOverlay *o : made)
            o->close();
        const CaptureResult result =
            run([&](const QList<ScreenOverlay *> &o) { drag(o[0], QPoint(10, 20), QPoint(110, 70)); });
        QCOMPARE(testing::max_pixel_difference(result.image, picture.copy(10, 20, 100, 50)), 0);

        kwin.set_mode(QStringLiteral("unauthorized"));
        // The fake now refuses, and the error has to come from making the overlays, before a
        // selection could start.
        QVERIFY_EXCEPTION_THROWN(RegionSelector::overlays(false, nullptr, KWIN), CaptureError);
        // Looks through the application's top-level windows, since the caller gets no list when
        // the call throws. The check is repeated for a while to give the event loop time to remove
        // closed windows.
        const auto any_overlay = [] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::any_of(windows.begin(), windows.end(),
                               [](QWidget *w) { return qobject_cast<ScreenOverlay *>(w) != nullptr; });
        };
        QTRY_VERIFY(!any_overlay());
    }

    // Overlays a caller made to wait for their picture are frozen once
    // shown; a failed read closes them, and Escape while settling cancels
    // without a read.
    void waiting_overlays_are_frozen_when_shown()
    {
        WaylandWithKWin session;
        QVERIFY(session.kwin.ready());
        testing::BusFake &kwin = session.kwin;
        QScreen *screen = QGuiApplication::primaryScreen();
        // Makes an overlay without a picture; the last argument marks it as waiting, and KWIN
        // names the source it will be read from.
        const auto waiting = [screen] {
            return QList<ScreenOverlay *>{new ScreenOverlay(screen, false, nullptr, QPixmap(), false, KWIN, true)};
        };
        QList<ScreenOverlay *> overlays = waiting();
        QVERIFY(overlays[0]->waiting);
        QVERIFY(overlays[0]->pixmap().isNull());
        // Has to be set up before select(), which does not return until the selection is over. The
        // overlay is the timer's context, so the timer is dropped if the overlay goes first. The
        // callback still waits for the picture before it drags.
        QTimer::singleShot(RegionSelector::SETTLE_MS + 100, overlays[0], [o = overlays[0]] {
            QTRY_VERIFY(!o->waiting);
            drag(o, QPoint(10, 20), QPoint(110, 70));
        });
        const CaptureResult result = RegionSelector::select(overlays, false, nullptr, KWIN);
        QCOMPARE(testing::max_pixel_difference(result.image, testing::fake_pattern(1920, 1080).copy(10, 20, 100, 50)),
                 0);

        kwin.set_mode(QStringLiteral("unauthorized"));
        overlays = waiting();
        // Becomes null when the overlay is deleted, so the test can watch for that without
        // touching a dead object.
        QPointer<ScreenOverlay> first = overlays[0];
        QVERIFY_EXCEPTION_THROWN(RegionSelector::select(overlays, false, nullptr, KWIN), CaptureError);
        QTRY_VERIFY(!first);

        const QList<ScreenOverlay *> cancelled = waiting();
        // Fires as soon as select() runs its event loop, well inside the settling time. The fake
        // is still refusing, so a read would throw; a plain null image shows that none took place.
        QTimer::singleShot(0, cancelled[0], [o = cancelled[0]] { QTest::keyClick(o, Qt::Key_Escape); });
        QVERIFY(RegionSelector::select(cancelled, false, nullptr, KWIN).image.isNull());
    }

    // The window manager may close an overlay (a normal window on Wayland):
    // that cancels, and no other overlay stays up.
    void closed_overlay_cancels()
    {
        QList<ScreenOverlay *> overlays = RegionSelector::overlays();
        // A second overlay stands for the other screens.
        overlays << new ScreenOverlay(overlays[0]->screen_ref(), false, nullptr, overlays[0]->pixmap());
        // Both overlays know the whole group, which is how closing one can reach the other.
        for (ScreenOverlay *o : overlays)
            o->set_group({overlays[0], overlays[1]});
        QPointer<ScreenOverlay> other = overlays[1];
        QTimer::singleShot(0, overlays[0], [o = overlays[0]] { o->close(); });
        bool stuck = false;
        // If closing one overlay did not end the selection, select() would block for good. After 5
        // seconds this timer cancels the overlays that are left, and the test fails on the flag
        // instead of hanging.
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [&stuck] {
            stuck = true;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *o = qobject_cast<ScreenOverlay *>(w))
                    o->cancel();
        });
        rescue.start(5000);
        QVERIFY(RegionSelector::select(overlays).image.isNull());
        QVERIFY(!stuck);
        // The second overlay was not closed by the test, so its deletion shows that cancelling
        // covered the group.
        QTRY_VERIFY(!other);
    }

    // While annotating, the size label and the tool hint stay readable
    // wherever the toolbar goes: on the screen their boxes are filled and
    // show their text, with nothing laid over them.
    void adornments_stay_readable_data()
    {
        QTest::addColumn<QRect>("sel");
        QTest::addColumn<QString>("side");
        // The selection begins 6 pixels from the top, so there is no room for the size label above
        // it, while the toolbar takes the space below.
        QTest::newRow("near the top") << QRect(300, 6, 600, 300) << "below";
        QTest::newRow("at the top, centred") << QRect(660, 0, 600, 400) << "below";
        // The selection ends at 760 + 316 = 1076, which leaves 4 pixels below it on a screen 1080
        // high. The toolbar has to go above.
        QTest::newRow("near the bottom") << QRect(300, 760, 600, 316) << "above";
        QTest::newRow("tall, at the bottom") << QRect(500, 130, 900, 946) << "above";
        // Only 5 pixels are free above and below, so the toolbar goes to a side: to the right of
        // the first selection, and to the left of the second, which ends at 1915 of 1920.
        QTest::newRow("full height") << QRect(100, 5, 500, 1070) << "right";
        QTest::newRow("full height at the right") << QRect(1300, 5, 615, 1070) << "left";
        QTest::newRow("whole screen") << QRect(0, 0, 1920, 1080) << "inside";
    }
    void adornments_stay_readable()
    {
        QFETCH(QRect, sel);
        QFETCH(QString, side);
        run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                // Uses the size instead of bottomRight(), which in a QRect lies one pixel short.
                // The end point of a drag is not included, so this gives exactly the wanted
                // selection.
                drag(ov, sel.topLeft(), sel.topLeft() + QPoint(sel.width(), sel.height()));
                QCOMPARE(ov->selection(), sel);
                QCOMPARE(ov->toolbar_side(), side);
                // Two recorders, because the handle layer and the overlay below it are separate
                // widgets with different limits on what they may repaint.
                PaintRecorder layer, overlay;
                ov->handle_layer()->installEventFilter(&layer);
                ov->installEventFilter(&overlay);
                ov->handle_layer()->update();
                // Waits for a paint of the layer first, so that measuring starts from a state that
                // has been drawn.
                QTRY_VERIFY(!layer.region.isEmpty());
                for (const QString &tool : {editor::ARROW, editor::PEN}) {
                    // A tool change repaints the old and new label, hint and toolbar only.
                    const QRegion before = QRegion(ov->label_rect()) + QRegion(ov->hint_rect())
                        + QRegion(ov->toolbar->geometry());
                    // Cleared after the old places were noted and right before the tool change, so
                    // that just its repaints are counted.
                    layer.region = overlay.region = QRegion();
                    ov->panel->select_tool(tool);
                    QTRY_VERIFY(!layer.region.isEmpty());
                    const QRect label = ov->label_rect(), hint = ov->hint_rect();
                    const QRect toolbar = ov->toolbar->geometry();
                    const QRegion bound = before + QRegion(label) + QRegion(hint) + QRegion(toolbar);
                    // The canvas repaints itself on a tool change, and the layer above it with it.
                    QVERIFY2((layer.region - bound - ov->canvas->geometry()).isEmpty(), "repaint beyond what changed");
                    // The overlay itself gets no allowance for the canvas, unlike the layer above.
                    QVERIFY2((overlay.region - bound).isEmpty(), "repaint beyond what changed");

                    const QImage screen = testing::import_root();
                    // As in the test of bounded repaints, the screen after partial painting has to
                    // equal a complete new painting.
                    QCOMPARE(testing::max_pixel_difference(screen, ov->grab().toImage()), 0);
                    // Builds the file name from the row and the tool: "at the top, centred"
                    // becomes at_the_top_centred, without comma or blanks.
                    screen.save(shots_dir() + QStringLiteral("/adornments_")
                                + QString::fromLatin1(QTest::currentDataTag()).remove(',').replace(' ', '_')
                                + QLatin1Char('_') + tool + QStringLiteral(".png"));
                    // Positions come first: both boxes inside the overlay and clear of the toolbar
                    // and of each other. The pixel checks then catch what rectangles cannot show,
                    // such as another widget lying on top.
                    QVERIFY(ov->rect().contains(label));
                    QVERIFY(ov->rect().contains(hint));
                    QVERIFY(!label.intersects(toolbar));
                    QVERIFY(!hint.intersects(toolbar));
                    QVERIFY(!label.intersects(hint));
                    QVERIFY2(shows_a_box_with_text(screen, label), "size label not readable");
                    QVERIFY2(shows_a_box_with_text(screen, hint), "tool hint not readable");
                }
                // Nothing else ends an annotated capture here, so the overlay is cancelled for
                // run() to return.
                ov->cancel();
            },
            true);
    }

    void toolbar_placements_data()
    {
        QTest::addColumn<QRect>("sel");
        QTest::addColumn<QString>("side");
        QTest::newRow("below") << QRect(700, 300, 400, 200) << "below";
        // 800 + 270 = 1070 leaves 10 pixels below, too few for the toolbar.
        QTest::newRow("above") << QRect(700, 800, 400, 270) << "above";
        QTest::newRow("right") << QRect(100, 5, 500, 1070) << "right";
        QTest::newRow("left") << QRect(1300, 5, 615, 1070) << "left";
        // A margin of 3 pixels remains on all four sides, so the toolbar has no place outside and
        // goes into the selection.
        QTest::newRow("inside") << QRect(3, 3, 1914, 1074) << "inside";
    }
    void toolbar_placements()
    {
        QFETCH(QRect, sel);
        QFETCH(QString, side);
        run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, sel.topLeft(), sel.topLeft() + QPoint(sel.width(), sel.height()));
                QCOMPARE(ov->selection(), sel);
                QCOMPARE(ov->toolbar_side(), side);
                // Whatever side was chosen, the toolbar must lie completely on the screen, or some
                // of its buttons could not be reached.
                QVERIFY(QRect(QPoint(0, 0), ov->size()).contains(ov->toolbar->geometry()));
                QSignalSpy painted(ov, &ScreenOverlay::painted);
                ov->update();
                // The screenshot is taken after a fresh paint, so that it shows the toolbar in its
                // final place.
                QVERIFY(painted.wait());
                shot(QStringLiteral("toolbar_") + side);
                ov->cancel();
            },
            true);
    }
};

// The overlays are widgets, so this needs the main function that creates a full QApplication;
// initTestCase() also uses it for the theme.
QTEST_MAIN(TestOverlay)
#include "test_overlay.moc"
