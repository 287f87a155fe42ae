/*
 * Checks the arithmetic that places screens and windows in pixels: where a screen lands in a
 * composed desktop picture, which part of a picture belongs to a screen, and which part of a
 * screen a window's frame covers. The parsers that turn xdotool and sway output into a rectangle
 * are checked too. The table-driven tests take their rows from the _data slot of the same name;
 * the last test composes a picture from one good and one failed read.
 */
#ifdef __linux__
#include <malloc.h>
#endif

#include <QtTest>

#include "capture.h"

#include "geometry.h"

using namespace snaplark::capture;

// QtTest carries column values in QVariant, so the type is declared here, before addColumn and
// QFETCH use it.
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
        // Sizes are multiplied by the scale: 1920x1080 times 2 gives 3840x2160, and the 3200x1080
        // desktop gives 6400x2160.
        QTest::newRow("A enlarged") << QRect(0, 0, 1920, 1080) << mixed << 2.0
                                    << QRect(0, 0, 3840, 2160) << QSize(6400, 2160);
        QTest::newRow("B at its own ratio") << QRect(1920, 0, 1280, 720) << mixed << 2.0
                                            << QRect(3840, 0, 2560, 1440) << QSize(6400, 2160);
        // Positions count from the desktop's own corner, which may be negative: -1280 - (-1280) =
        // 0, so this screen starts at the picture's left edge.
        QTest::newRow("left of origin") << QRect(-1280, 0, 1280, 1024) << QRect(-1280, 0, 3200, 1080)
                                        << 1.0 << QRect(0, 0, 1280, 1024) << QSize(3200, 1080);
        // Fractions are cut off here, while cut_rect rounds: 1 * 1.5 = 1.5 gives 1, 3 * 1.5 = 4.5
        // gives 4, and 5 * 1.5 = 7.5 gives 7.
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
        // The desktop's corner is subtracted before scaling: (0 + 1000) * 1.25 = 1250 and (0 +
        // 500) * 1.25 = 625.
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
        // One missing or unreadable field means no rectangle at all, not one with a zero in that
        // place.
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

    void sway_focused_window_data()
    {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<std::optional<QRect>>("rect");
        // Builds one tree node as JSON text. Tiled children go into nodes and floating ones into
        // floating_nodes, so the parser has to search both lists.
        const auto node = [](const char *type, bool focused, int pid, const char *rect, const char *window_rect,
                             const QByteArray &children = {}, const QByteArray &floating = {}) {
            return QByteArray("{\"type\":\"") + type + "\",\"focused\":" + (focused ? "true" : "false") +
                   ",\"pid\":" + QByteArray::number(pid) + ",\"rect\":" + rect + ",\"window_rect\":" + window_rect +
                   ",\"nodes\":[" + children + "],\"floating_nodes\":[" + floating + "]}";
        };
        const char *zero = "{\"x\":0,\"y\":0,\"width\":0,\"height\":0}";
        const char *output = "{\"x\":0,\"y\":0,\"width\":1280,\"height\":720}";
        const QByteArray tiled = node("con", false, 41, "{\"x\":0,\"y\":0,\"width\":640,\"height\":720}",
                                      "{\"x\":2,\"y\":2,\"width\":636,\"height\":716}");
        // Wraps the windows in root, output and workspace, so a focused window sits three levels
        // below the top.
        const auto tree = [&](const QByteArray &workspace_children, const QByteArray &floating,
                              bool workspace_focused = false) {
            return node("root", false, 0, output, zero,
                        node("output", false, 0, output, zero,
                             node("workspace", workspace_focused, 0, output, zero, workspace_children, floating)));
        };
        // The replace changes only this copy; tiled itself stays unfocused for the other rows.
        QByteArray focused_tiled = tiled;
        focused_tiled.replace("\"focused\":false", "\"focused\":true");
        QTest::newRow("floating window") << tree(tiled, node("floating_con", true, 42,
                                                             "{\"x\":440,\"y\":210,\"width\":400,\"height\":300}",
                                                             "{\"x\":0,\"y\":0,\"width\":400,\"height\":300}"))
                                         << std::optional<QRect>(QRect(440, 210, 400, 300));
        // window_rect is relative to rect: 0 + 2 = 2 on both axes, and the size is the inner
        // 636x716 without the border.
        QTest::newRow("tiled, inside its border")
            << tree(focused_tiled, {}) << std::optional<QRect>(QRect(2, 2, 636, 716));
        QTest::newRow("only the workspace focused") << tree(tiled, {}, true) << std::optional<QRect>();
        // Focus on a container with pid 0 does not count, and the unfocused window inside it is
        // not taken instead.
        QTest::newRow("a focused split is no window")
            << tree(node("con", true, 0, output, zero, tiled), {}) << std::optional<QRect>();
        QTest::newRow("not a tree") << QByteArray("Error: no socket") << std::optional<QRect>();
        // It has a pid, but its window_rect has no size, so there is nothing to cut out.
        QTest::newRow("empty window") << tree(node("con", true, 7, output, zero), {}) << std::optional<QRect>();
    }
    void sway_focused_window()
    {
        QFETCH(QByteArray, tree);
        QFETCH(std::optional<QRect>, rect);
        QCOMPARE(parse_sway_focused_window(tree), rect);
    }

    void window_cut_data()
    {
        QTest::addColumn<QRect>("frame");  // left, top, right, bottom as x, y, w, h fields
        QTest::addColumn<int>("screen");
        QTest::addColumn<QRect>("cut");
        // Right and bottom lie just outside the window, so the size is a plain difference: 500 -
        // 100 = 400 wide and 400 - 100 = 300 high.
        QTest::newRow("first screen") << QRect(100, 100, 500, 400) << 0 << QRect(100, 100, 400, 300);
        // The cut is relative to its screen: 2000 - 1920 = 80, with width 4000 - 2000 = 2000 in
        // physical pixels.
        QTest::newRow("second screen, physical size")
            << QRect(2000, 10, 4000, 1000) << 1 << QRect(80, 10, 2000, 990);
        // The centre, x = 1950, picks the second screen. The part left of 1920 is clipped, which
        // leaves 2100 - 1920 = 180 columns.
        QTest::newRow("hanging over the edge") << QRect(1800, 0, 2100, 300) << 1 << QRect(0, 0, 180, 300);
        // Here -1 stands for an empty result; the cut column is then not compared.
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
        // Only the size is multiplied by the ratio; the position stays at the logical 1920.
        QCOMPARE(screens[1], QRect(1920, 0, 2560, 1440));
        // The full name is needed because this slot, also called window_cut, hides the function.
        // The frame's width and height fields carry right and bottom.
        const auto got = snaplark::capture::window_cut(frame.x(), frame.y(), frame.width(),
                                                       frame.height(), screens);
        QCOMPARE(got ? got->screen : -1, screen);
        if (got)
            QCOMPARE(got->cut, cut);
    }

    // A screen whose read fails leaves black, not whatever the allocator
    // handed over (old pixels of an earlier picture).
    void failed_screen_read_is_black()
    {
        // From here on, new heap memory holds 0xa5 bytes, as memory used before would.
#ifdef __linux__
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        // glibc fills new heap blocks with the complement of this byte, 0xa5. Blocks from mmap
        // arrive zeroed and would look black anyway, so the threshold above keeps the picture
        // (3200 * 1080 * 4 bytes, about 13 MiB) on the heap.
        mallopt(M_PERTURB, 0x5a);
#endif
        QImage first(1920, 1080, QImage::Format_RGB32);
        first.fill(Qt::red);
        // The second screen's reader returns a null image, which is how a failed read appears
        // here.
        const QImage image = _compose(QSize(3200, 1080), {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)},
                                      [&](int i) { return i == 0 ? first : QImage(); });
#ifdef __linux__
        // Switched off before the first check, because a failing QCOMPARE returns from the method
        // at once.
        mallopt(M_PERTURB, 0);
#endif
        QCOMPARE(image.size(), QSize(3200, 1080));
        const auto all_of = [&](const QRect &area, QRgb colour) {
            // QRect's bottom() and right() are the last row and column inside the area, hence <=.
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (image.pixel(x, y) != colour)
                        return false;
            return true;
        };
        QVERIFY(all_of(QRect(0, 0, 1920, 1080), qRgb(255, 0, 0)));
        // The area is 1080 high though the failed screen has 720 rows, so the 360 rows below it,
        // which no screen covers, must be black too.
        QVERIFY(all_of(QRect(1920, 0, 1280, 1080), qRgb(0, 0, 0)));
    }
};

QTEST_GUILESS_MAIN(TestCaptureGeometry)
#include "test_capture_geometry.moc"
