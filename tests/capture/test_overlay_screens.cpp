// Region selection across two side-by-side screens (Xephyr with Xinerama).
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "config.h"
#include "overlay.h"
#include "overlay_driver.h"
#include "support/fake_pattern.h"
#include "support/testenv.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::capture;
using namespace overlay_driver;

// Drives region selection over two nested screens, 1920x1080 with 1280x720 to its right, and
// checks that their overlays act as one selection. main starts the display and sets DISPLAY before
// QApplication connects to it; initTestCase then paints the root picture the pixel check compares
// against. Each test passes run a callback that acts on the overlays, and examines the result once
// run returns.
class TestOverlayScreens : public QObject
{
    Q_OBJECT

private slots:
    // The picture spans both screens: 1920 + 1280 = 3200 wide, and as high as the taller one.
    void initTestCase() { QVERIFY(testing::set_root_picture(testing::fake_pattern(3200, 1080))); }

    void one_overlay_per_screen_and_escape_ends_all()
    {
        // A QPointer turns null when its overlay is deleted, so the check after run tells deleted
        // from merely hidden.
        QList<QPointer<ScreenOverlay>> seen;
        const CaptureResult result = run([&](const QList<ScreenOverlay *> &o) {
            QCOMPARE(o.size(), 2);
            QCOMPARE(o[0]->geometry(), QRect(0, 0, 1920, 1080));
            QCOMPARE(o[1]->geometry(), QRect(1920, 0, 1280, 720));
            QVERIFY(o[0]->isVisible() && o[1]->isVisible());
            for (ScreenOverlay *ov : o)
                seen << ov;
            QTest::keyClick(o[1], Qt::Key_Escape);
        });
        QVERIFY(result.image.isNull());
        QTRY_VERIFY(!seen[0] && !seen[1]);  // both closed and gone
    }

    void selection_on_the_second_screen()
    {
        // Read before the overlays open, so the reference holds the bare root picture.
        const QImage server = testing::import_root();
        const CaptureResult result = run([](const QList<ScreenOverlay *> &o) {
            drag(o[1], QPoint(100, 50), QPoint(300, 250));
        });
        // Drag points are local to the second overlay, which starts at x = 1920: 1920 + 100 =
        // 2020, and 300 - 100 = 200 wide.
        QCOMPARE(testing::max_pixel_difference(result.image, server.copy(2020, 50, 200, 200)), 0);
    }

    void m_on_one_screen_hides_the_loupe_on_all()
    {
        // Both runs share this object, so the second one can show that the hidden loupe is
        // remembered even though Escape ended the first.
        config::Config cfg;
        run([](const QList<ScreenOverlay *> &o) {
            QVERIFY(o[0]->show_magnifier() && o[1]->show_magnifier());
            QTest::keyClick(o[1], Qt::Key_M);
            QVERIFY(!o[0]->show_magnifier());
            QVERIFY(!o[1]->show_magnifier());
            QTest::keyClick(o[0], Qt::Key_Plus);
            QCOMPARE(o[1]->magnifier_pixel_count(), 17);
            QTest::keyClick(o[0], Qt::Key_Escape);
        }, false, &cfg);
        run([](const QList<ScreenOverlay *> &o) {
            QVERIFY(!o[0]->show_magnifier() && !o[1]->show_magnifier());
            QTest::keyClick(o[0], Qt::Key_Escape);
        }, false, &cfg);
    }

    // A screen taken away in the middle of a selection ends the selection on
    // every screen; nothing is left holding the screen. Last here: the notice
    // is given by hand, the screen itself stays.
    void screen_removed_during_the_selection()
    {
        QList<QPointer<ScreenOverlay>> seen;
        const CaptureResult result = run([&](const QList<ScreenOverlay *> &o) {
            for (ScreenOverlay *ov : o)
                seen << ov;
            // No release follows, so the drag is still open when the notice arrives.
            mouse(o[1], QEvent::MouseButtonPress, QPoint(100, 50));
            mouse(o[1], QEvent::MouseMove, QPoint(200, 150));
            // The checks below run without returning to the event loop, so the notice must be
            // fully handled when emit returns.
            emit qGuiApp->screenRemoved(o[1]->screen_ref());
            QVERIFY(!o[1]->screen_ref());
            QVERIFY(o[0]->screen_ref());
            QVERIFY(!o[0]->isVisible() && !o[1]->isVisible());
        });
        QVERIFY(result.image.isNull());
        QTRY_VERIFY(!seen[0] && !seen[1]);
    }
};

int main(int argc, char **argv)
{
    // Declared before app and so destroyed after it: the display outlives Qt's connection.
    testing::NestedDisplay nested({QStringLiteral("1920x1080"), QStringLiteral("1280x720")});
    if (nested.display().isEmpty()) {
        qWarning("Xephyr did not start");
        return 1;
    }
    qputenv("DISPLAY", nested.display().toLatin1());
    QApplication app(argc, argv);
    TestOverlayScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_overlay_screens.moc"
