// Region captures one after another in one program: the overlays of the
// previous capture are shown again and must behave like new ones.
#include <QAbstractButton>
#include <QDir>
#include <QFrame>
#include <QPointer>
#include <QShortcut>
#include <QWindow>
#include <QtTest>

#include "capture.h"
#include "editor/canvas.h"
#include "overlay.h"
#include "overlay_driver.h"
#include "support/fake_pattern.h"
#include "support/testenv.h"
#include "support/x11_root.h"
#include "warm.h"

using namespace snaplark;
using namespace snaplark::capture;
using namespace overlay_driver;

namespace {

QImage inverted(QImage image)
{
    image.invertPixels();
    return image;
}

// The shown overlays of a selection that made its own.
QList<ScreenOverlay *> shown_overlays()
{
    QList<ScreenOverlay *> list;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *o = qobject_cast<ScreenOverlay *>(w); o && o->isVisible() && o->windowHandle()
            && o->windowHandle()->isExposed())
            list << o;
    return list;
}

// Runs RegionSelector::select as the program does (overlays made inside);
// drive acts once they are shown and painted.
CaptureResult capture_region(const std::function<void(ScreenOverlay *)> &drive, bool annotate = false)
{
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&poll, drive] {
        const QList<ScreenOverlay *> shown = shown_overlays();
        if (shown.isEmpty())
            return;
        poll.stop();
        QPointer<ScreenOverlay> overlay = shown.first();
        drive(overlay);
        if (overlay && overlay->isVisible())
            overlay->cancel();  // a failed check returned early
    });
    poll.start();
    return RegionSelector::select({}, annotate);
}

int shortcut_count(ScreenOverlay *o) { return o->findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly).size(); }

}  // namespace

class TestOverlayWarm : public QObject
{
    Q_OBJECT

    QImage _first, _second;

private slots:
    void initTestCase()
    {
        _first = testing::fake_pattern(1920, 1080);
        _second = inverted(_first);
        QVERIFY(testing::set_root_picture(_first));
        QCOMPARE(testing::import_root().size(), QSize(1920, 1080));
    }

    void init()
    {
        warm::set_keep_ms(warm::KEEP_MS);
        warm::release();
        QVERIFY(testing::set_root_picture(_first));
    }

    // The second capture shows the same window again, with the screen as it
    // is now, and selects from the new pixels.
    void second_capture_shows_new_content()
    {
        QPointer<ScreenOverlay> used;
        CaptureResult result = capture_region([&](ScreenOverlay *o) {
            used = o;
            drag(o, QPoint(100, 120), QPoint(400, 300));
        });
        QCOMPARE(testing::max_pixel_difference(result.image, _first.copy(100, 120, 300, 180)), 0);
        QVERIFY(used);
        QVERIFY(!used->isVisible());
        QVERIFY(warm::holding());

        QVERIFY(testing::set_root_picture(_second));
        QImage on_screen;
        result = capture_region([&](ScreenOverlay *o) {
            QCOMPARE(o, used.data());
            QVERIFY(o->selection().isEmpty());
            QVERIFY(!o->cursor_pos());
            const QRect away(0, 200, 1920, 880);  // below the instruction at the top
            QTRY_COMPARE(testing::max_pixel_difference((on_screen = testing::import_root()).copy(away),
                                                       _second.copy(away)),
                         0);
            drag(o, QPoint(500, 600), QPoint(900, 700));
        });
        QCOMPARE(result.image.size(), QSize(400, 100));
        QCOMPARE(testing::max_pixel_difference(result.image, _second.copy(500, 600, 400, 100)), 0);
        on_screen.save(testing::test_home() + QStringLiteral("/reused_overlay.png"));
    }

    void cancel_then_select_on_reused_overlay()
    {
        QVERIFY(capture_region([](ScreenOverlay *o) { QTest::keyClick(o, Qt::Key_Escape); }).image.isNull());
        QVERIFY(capture_region([](ScreenOverlay *o) {
                    mouse(o, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton);
                }).image.isNull());
        // A drag left unfinished by the cancel does not carry over.
        QVERIFY(capture_region([](ScreenOverlay *o) {
                    mouse(o, QEvent::MouseButtonPress, QPoint(50, 50));
                    mouse(o, QEvent::MouseMove, QPoint(300, 300), Qt::LeftButton);
                    QTest::keyClick(o, Qt::Key_Escape);
                }).image.isNull());
        const CaptureResult result = capture_region([](ScreenOverlay *o) {
            mouse(o, QEvent::MouseMove, QPoint(300, 300), Qt::NoButton);  // no selection follows the pointer
            QVERIFY(o->selection().isEmpty());
            drag(o, QPoint(10, 20), QPoint(30, 50));
        });
        QCOMPARE(testing::max_pixel_difference(result.image, _first.copy(10, 20, 20, 30)), 0);
    }

    // After an in-place annotation the next capture starts without the
    // editor, its shortcuts and its action; a later annotation works again.
    void annotation_does_not_carry_over()
    {
        int shortcuts = 0;
        CaptureResult result = capture_region(
            [&](ScreenOverlay *o) {
                drag(o, QPoint(200, 200), QPoint(600, 450));
                QVERIFY(o->canvas);
                shortcuts = shortcut_count(o);
                QVERIFY(shortcuts > 0);
                o->save_local();
            },
            true);
        QVERIFY(!result.image.isNull());
        QCOMPARE(result.action, SAVE);

        result = capture_region([&](ScreenOverlay *o) {
            QVERIFY(!o->canvas && !o->toolbar && !o->panel && !o->handle_layer());
            QCOMPARE(shortcut_count(o), 0);
            QCOMPARE(o->action(), UPLOAD);
            QVERIFY(o->hint().isEmpty());
            drag(o, QPoint(200, 200), QPoint(260, 240));
        });
        QCOMPARE(result.action, UPLOAD);
        QCOMPARE(testing::max_pixel_difference(result.image, _first.copy(200, 200, 60, 40)), 0);

        result = capture_region(
            [&](ScreenOverlay *o) {
                drag(o, QPoint(300, 300), QPoint(500, 400));
                QVERIFY(o->canvas);
                QCOMPARE(shortcut_count(o), shortcuts);
                o->confirm();
            },
            true);
        QCOMPARE(result.image.size(), QSize(200, 100));
        QCOMPARE(testing::max_pixel_difference(result.image, _first.copy(300, 300, 200, 100)), 0);
    }

    void released_after_idle_time()
    {
        warm::set_keep_ms(200);
        QPointer<ScreenOverlay> used;
        capture_region([&](ScreenOverlay *o) {
            used = o;
            QTest::keyClick(o, Qt::Key_Escape);
        });
        QVERIFY(used);
        QVERIFY(warm::holding());
        QTRY_VERIFY(!used);
        QVERIFY(!warm::holding());

        // And the next capture starts afresh.
        const CaptureResult result =
            capture_region([](ScreenOverlay *o) { drag(o, QPoint(5, 5), QPoint(25, 25)); });
        QCOMPARE(testing::max_pixel_difference(result.image, _first.copy(5, 5, 20, 20)), 0);
    }

    // The keeping time runs out while the reused overlays are up: their
    // picture must stay readable until the selection ends.
    void keeping_time_ends_during_a_capture()
    {
        warm::set_keep_ms(300);
        capture_region([](ScreenOverlay *o) { QTest::keyClick(o, Qt::Key_Escape); });
        QVERIFY(warm::holding());
        const CaptureResult result = capture_region([](ScreenOverlay *o) {
            QTest::qWait(600);
            hover(o, QPoint(700, 500));
            o->repaint();
            drag(o, QPoint(40, 50), QPoint(140, 110));
        });
        QCOMPARE(testing::max_pixel_difference(result.image, _first.copy(40, 50, 100, 60)), 0);
    }

    // Whole-screen grabs through the kept reader: the screen as it is at each
    // grab, opaque.
    void full_screen_grabs_follow_the_screen()
    {
        for (const QImage &picture : {_first, _second, _first}) {
            QVERIFY(testing::set_root_picture(picture));
            const QImage grab = grab_all_screens();
            QCOMPARE(grab.format(), QImage::Format_ARGB32);
            QCOMPARE(testing::max_pixel_difference(grab, picture), 0);
            bool opaque = true;
            for (int y = 0; y < grab.height() && opaque; ++y) {
                const auto *row = reinterpret_cast<const QRgb *>(grab.constScanLine(y));
                for (int x = 0; x < grab.width(); ++x)
                    opaque = opaque && qAlpha(row[x]) == 255;
            }
            QVERIFY(opaque);
        }
        QVERIFY(warm::holding());
    }
};

QTEST_MAIN(TestOverlayWarm)
#include "test_overlay_warm.moc"
