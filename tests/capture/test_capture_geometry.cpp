/*
 * Checks the pure rectangle arithmetic of the capture code with literal numbers, so no screen has
 * to be present. QtTest runs the slot ending in _data first and then calls the slot of the same
 * stem once per row. QFETCH looks columns up by name and type, so a column renamed or retyped in
 * one of the two must change in the other as well. Comparisons are exact, which pins down the
 * rounding and not just the rough position.
 */
#include <QtTest>

#include "geometry.h"

using namespace snaplark::capture;

// Lets a std::optional<QRect> travel through QVariant, which addColumn and QFETCH use to store a
// cell. Without it the xdotool rows would not compile.
Q_DECLARE_METATYPE(std::optional<QRect>)

class TestCaptureGeometry : public QObject
{
    Q_OBJECT

private slots:
    void composition_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("virt");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QSize>("size");
        // Mixed ratios 1 and 2: the whole desktop at the higher one.
        const QRect mixed(0, 0, 3200, 1080);
        // Sizes and offsets are both multiplied: 1920x1080 becomes 3840x2160, and the 3200x1080
        // desktop becomes 6400x2160.
        QTest::newRow("A enlarged") << QRect(0, 0, 1920, 1080) << mixed << 2.0
                                    << QRect(0, 0, 3840, 2160) << QSize(6400, 2160);
        QTest::newRow("B at its own ratio") << QRect(1920, 0, 1280, 720) << mixed << 2.0
                                            << QRect(3840, 0, 2560, 1440) << QSize(6400, 2160);
        // Positions count from the desktop's own corner: -1280 - (-1280) = 0, so this screen
        // starts the composed image.
        QTest::newRow("left of origin") << QRect(-1280, 0, 1280, 1024) << QRect(-1280, 0, 3200, 1080)
                                        << 1.0 << QRect(0, 0, 1280, 1024) << QSize(3200, 1080);
        // Fractions are dropped here: 1 × 1.5 = 1.5 gives 1, 3 × 1.5 = 4.5 gives 4, and 5 × 1.5 =
        // 7.5 gives 7.
        QTest::newRow("truncated") << QRect(1, 1, 3, 3) << QRect(0, 0, 5, 5) << 1.5
                                   << QRect(1, 1, 4, 4) << QSize(7, 7);
    }
    void composition()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, virt);
        QFETCH(qreal, scale);
        QFETCH(QRect, rect);
        QFETCH(QSize, size);
        QCOMPARE(composition_rect(screen, virt, scale), rect);
        QCOMPARE(composition_size(virt, scale), size);
    }

    void cut_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("virt");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QRect>("cut");
        QTest::newRow("native") << QRect(1920, 0, 1280, 720) << QRect(0, 0, 3200, 1080) << 1.0
                                << QRect(1920, 0, 1280, 720);
        QTest::newRow("double") << QRect(1920, 0, 1280, 720) << QRect(0, 0, 3200, 1080) << 2.0
                                << QRect(3840, 0, 2560, 1440);
        // 0.5 → 0, 1.5 → 2, 2.5 → 2, 3.5 → 4: halves go to the even side.
        QTest::newRow("halves to even") << QRect(1, 3, 5, 7) << QRect(0, 0, 20, 20) << 0.5
                                        << QRect(0, 2, 2, 4);
        // The desktop corner is subtracted before scaling: (0 + 1000) × 1.25 = 1250 and (0 + 500)
        // × 1.25 = 625.
        QTest::newRow("offset virtual") << QRect(0, 0, 1000, 500) << QRect(-1000, -500, 2000, 1000)
                                        << 1.25 << QRect(1250, 625, 1250, 625);
    }
    void cut()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, virt);
        QFETCH(qreal, scale);
        QFETCH(QRect, cut);
        QCOMPARE(cut_rect(screen, virt, scale), cut);
    }

    void xdotool_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<QRect>>("rect");
        QTest::newRow("complete") << "WINDOW=4194312\nX=100\nY=50\nWIDTH=640\nHEIGHT=480\nSCREEN=0\n"
                                  << std::optional<QRect>(QRect(100, 50, 640, 480));
        QTest::newRow("negative, any order") << "HEIGHT=20\nWIDTH=30\nY=-4\nX=-10"
                                             << std::optional<QRect>(QRect(-10, -4, 30, 20));
        QTest::newRow("noise lines") << "warning: something\nX=1\nY=2\nWIDTH=3\nHEIGHT=4\n"
                                     << std::optional<QRect>(QRect(1, 2, 3, 4));
        // One missing field voids the whole answer; no partly filled rectangle comes back.
        QTest::newRow("no WIDTH") << "X=1\nY=2\nHEIGHT=4\n" << std::optional<QRect>();
        QTest::newRow("not a number") << "X=1\nY=2\nWIDTH=3px\nHEIGHT=4\n" << std::optional<QRect>();
        QTest::newRow("empty") << "" << std::optional<QRect>();
        QTest::newRow("value with =") << "X=1\nY=2\nWIDTH=3=3\nHEIGHT=4\n" << std::optional<QRect>();
    }
    void xdotool()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<QRect>, rect);
        QCOMPARE(parse_xdotool_geometry(output), rect);
    }

    void window_cut_data()
    {
        QTest::addColumn<QRect>("frame");  // left, top, right, bottom as x, y, w, h fields
        QTest::addColumn<int>("screen");
        QTest::addColumn<QRect>("cut");
        QTest::newRow("first screen") << QRect(100, 100, 500, 400) << 0 << QRect(100, 100, 400, 300);
        // The centre, x = (2000 + 4000) / 2 = 3000, picks the second screen. The cut is relative
        // to it: 2000 - 1920 = 80, with a width of 4000 - 2000 = 2000.
        QTest::newRow("second screen, physical size")
            << QRect(2000, 10, 4000, 1000) << 1 << QRect(80, 10, 2000, 990);
        // The centre x = 1950 lies just past 1920, so the second screen wins. The part left of it
        // is clipped, which leaves 2100 - 1920 = 180 columns.
        QTest::newRow("hanging over the edge") << QRect(1800, 0, 2100, 300) << 1 << QRect(0, 0, 180, 300);
        // -1 stands for an empty optional, so the cut column is not compared in this row.
        QTest::newRow("centre nowhere") << QRect(9000, 9000, 9100, 9100) << -1 << QRect();
    }
    void window_cut()
    {
        QFETCH(QRect, frame);
        QFETCH(int, screen);
        QFETCH(QRect, cut);
        // Screen 2 has ratio 2: logical 1280x720 at (1920, 0) is 2560x1440 physical.
        const QVector<QRect> screens{physical_screen_rect(QRect(0, 0, 1920, 1080), 1.0),
                                     physical_screen_rect(QRect(1920, 0, 1280, 720), 2.0)};
        // The ratio enlarges the size alone; the position stays at 1920.
        QCOMPARE(screens[1], QRect(1920, 0, 2560, 1440));
        // The full name is needed because inside the class window_cut means the test slot, which
        // hides the function brought in by the using directive.
        const auto got = snaplark::capture::window_cut(frame.x(), frame.y(), frame.width(),
                                                       frame.height(), screens);
        QCOMPARE(got ? got->screen : -1, screen);
        if (got)
            QCOMPARE(got->cut, cut);
    }
};

QTEST_GUILESS_MAIN(TestCaptureGeometry)
#include "test_capture_geometry.moc"
