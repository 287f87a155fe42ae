/*
 * Checks the geometry functions of a capture overlay with plain points, sizes and rectangles,
 * mostly on a 1920 x 1080 overlay. Qt Test runs a slot once for each row added by the slot of the
 * same name ending in _data, and runs the other slots once. The expected numbers pin gaps,
 * clamping and the order in which placements are tried, so changing a margin in the geometry code
 * moves many rows at once. The slots share no state, and only the annotation checks chain several
 * functions, feeding the toolbar's place into the hint and both into the label.
 */
#include <QtTest>

#include "overlay_geometry.h"

using namespace snaplark::capture;

using OptPoint = std::optional<QPoint>;
// Test columns hold their values as QVariant, so the optional point has to be a known metatype
// before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(OptPoint)

class TestOverlayGeometry : public QObject
{
    Q_OBJECT

private slots:
    void selection_data()
    {
        // The expected size is the plain difference of the coordinates, 110 - 10 = 100 by 70 - 20
        // = 50. QRect built from two corner points would count both end pixels and give 101 x 51.
        QTest::addColumn<OptPoint>("a");
        QTest::addColumn<OptPoint>("b");
        QTest::addColumn<QRect>("sel");
        QTest::newRow("forward") << OptPoint(QPoint(10, 20)) << OptPoint(QPoint(110, 70)) << QRect(10, 20, 100, 50);
        QTest::newRow("reverse") << OptPoint(QPoint(110, 70)) << OptPoint(QPoint(10, 20)) << QRect(10, 20, 100, 50);
        QTest::newRow("crossed") << OptPoint(QPoint(110, 20)) << OptPoint(QPoint(10, 70)) << QRect(10, 20, 100, 50);
        QTest::newRow("no corner") << OptPoint() << OptPoint(QPoint(1, 1)) << QRect();
    }
    void selection()
    {
        QFETCH(OptPoint, a);
        QFETCH(OptPoint, b);
        QFETCH(QRect, sel);
        QCOMPARE(normalized_selection(a, b), sel);
    }

    void source_and_label_data()
    {
        // The label box is the text plus 12 in width and 6 in height, so 62 x 18. It sits 4 above
        // the selection: 100 - 4 - 18 = 78.
        QTest::addColumn<QRect>("sel");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<bool>("annotating");
        QTest::addColumn<QRect>("source");
        QTest::addColumn<QRect>("label");  // text of 50 x 12
        QTest::newRow("ratio 1.5") << QRect(10, 100, 200, 100) << 1.5 << false << QRect(15, 150, 300, 150)
                                   << QRect(10, 78, 62, 18);
        // Scaled values are cut, not rounded: 3 x 1.25 = 3.75 gives 3 and 5 x 1.25 = 6.25 gives 6.
        // The label would start at 3 - 22 = -19 and is held at 0.
        QTest::newRow("truncated") << QRect(3, 3, 5, 5) << 1.25 << false << QRect(3, 3, 6, 6) << QRect(3, 0, 62, 18);
        QTest::newRow("top: clamped") << QRect(40, 0, 80, 80) << 1.0 << false << QRect(40, 0, 80, 80)
                                      << QRect(40, 0, 62, 18);
        // The 8 pixel handles stand outside the selection, so the label moves up by that much: 78
        // - 8 = 70.
        QTest::newRow("annotating lifts by a handle") << QRect(10, 100, 20, 20) << 1.0 << true
                                                      << QRect(10, 100, 20, 20) << QRect(10, 70, 62, 18);
        // Aligned with the selection the label would end at 1962, so it slides left to 1920 - 62 =
        // 1858.
        QTest::newRow("right edge: kept on the screen") << QRect(1900, 100, 20, 20) << 1.0 << false
                                                        << QRect(1900, 100, 20, 20) << QRect(1858, 78, 62, 18);
    }
    void source_and_label()
    {
        QFETCH(QRect, sel);
        QFETCH(qreal, ratio);
        QFETCH(bool, annotating);
        QTEST(source_rect(sel, ratio), "source");
        QTEST(label_box(QSize(50, 12), sel, annotating, 1920), "label");
    }

    void boxes()
    {
        // Centred the way QRect::moveCenter centres (its centre is the mean of first and last pixel).
        QCOMPARE(instruction_box(QSize(400, 14), 1920), QRect(749, 25, 424, 26));
        // Both boxes add 24 to the text width and 12 to its height. With the centre at 960,
        // moveCenter puts the left edge at 960 - 323 / 2 = 799 in integer division.
        QCOMPARE(hint_box(QSize(300, 14), 1920), QRect(799, 17, 324, 26));
        QCOMPARE(hint_wrap_width(1920), 900);
        QCOMPARE(hint_wrap_width(600), 560);
    }

    void magnifier_settings_data()
    {
        // The count comes out odd and within 5 to 35, so the grid has a single middle pixel. An
        // even stored value goes up to the next odd one.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("count");
        QTest::newRow("16 → 17") << 16 << 17;
        QTest::newRow("3 → 5") << 3 << 5;
        QTest::newRow("40 → 35") << 40 << 35;
        QTest::newRow("15") << 15 << 15;
    }
    void magnifier_settings()
    {
        QFETCH(int, stored);
        QTEST(initial_pixel_count(stored), "count");
    }

    void steps()
    {
        // Counts move by two, which keeps them odd, and stay put at either limit.
        QCOMPARE(stepped_pixel_count(35, 1), 35);
        QCOMPARE(stepped_pixel_count(5, -1), 5);
        QCOMPARE(stepped_pixel_count(15, 1), 17);
        QCOMPARE(initial_zoom(1), 2);
        // A starting zoom of 50 is kept although stepping up stops at 32.
        QCOMPARE(initial_zoom(50), 50);
        QCOMPARE(stepped_zoom(5, 1), 6);
        QCOMPARE(stepped_zoom(5, -1), 3);
        QCOMPARE(stepped_zoom(32, 1), 32);
        QCOMPARE(stepped_zoom(2, -1), 2);
        QCOMPARE(stepped_zoom(8, 1), 10);
        // A value above the top step counts as 32 first, so one step down gives 24 and not 32.
        QCOMPARE(stepped_zoom(50, -1), 24);
    }

    void pixel()
    {
        QCOMPARE(pixel_under(QPoint(10, 10), 1.5, QSize(100, 100)), QPoint(15, 15));
        // The scaled point (198, -6) is held inside the image, whose last valid index is 99.
        QCOMPARE(pixel_under(QPoint(99, -3), 2.0, QSize(100, 100)), QPoint(99, 0));
    }

    void loupe_data()
    {
        QTest::addColumn<QPoint>("mouse");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("grid");
        // 15 pixels at zoom 8: grid 120, content max(120, 150) = 150, window 162 x 172.
        QTest::newRow("free") << QPoint(100, 100) << QRect(118, 118, 162, 172) << QRect(139, 124, 120, 120);
        // The loupe normally starts 18 right of and below the pointer. Here that would leave the
        // screen, so it flips on both axes: 1919 - 18 - 162 = 1739 and 1079 - 18 - 172 = 889. The
        // grid keeps its offset of 21 and 6 within the window, where 21 is 6 plus half of the 30
        // spare pixels.
        QTest::newRow("bottom right corner") << QPoint(1919, 1079) << QRect(1739, 889, 162, 172)
                                             << QRect(1760, 895, 120, 120);
        QTest::newRow("top left") << QPoint(0, 0) << QRect(18, 18, 162, 172) << QRect(39, 24, 120, 120);
    }
    void loupe()
    {
        QFETCH(QPoint, mouse);
        const LoupeGeometry geo = loupe_geometry(mouse, QSize(1920, 1080), 15, 8, 150, false);
        QTEST(geo.window, "window");
        QTEST(geo.grid, "grid");
        // With the selection line the window grows by 14.
        QCOMPARE(loupe_geometry(QPoint(100, 100), QSize(1920, 1080), 15, 8, 150, true).window.height(), 186);
        // Too small an overlay: pinned at 8.
        QCOMPARE(loupe_geometry(QPoint(50, 50), QSize(100, 100), 15, 8, 150, false).window.topLeft(), QPoint(8, 8));
    }

    void loupe_repaint()
    {
        const QRegion r = loupe_repaint_region(QRect(118, 118, 162, 172), QPoint(300, 400));
        // The given window must be covered with 2 extra pixels on each side.
        QVERIFY(r.contains(QRect(116, 116, 166, 176)));
        // The loupe may lie on any side of the pointer, so the area reaches equally far both ways:
        // 162 + 18 + 6 = 186 across and 172 + 18 + 6 = 196 down.
        QVERIFY(r.contains(QRect(300 - 186, 400 - 196, 372, 392)));
        QVERIFY(!r.contains(QPoint(600, 700)));
    }

    void toolbar_data()
    {
        // Without a remembered side the order is below, above, right, left, inside. The toolbar
        // keeps 16 from the selection and 8 from the screen edge.
        QTest::addColumn<QRect>("sel");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("side");
        const QSize tb(400, 80);
        Q_UNUSED(tb)
        QTest::newRow("middle: below, left-aligned") << QRect(500, 300, 300, 200) << "" << QPoint(500, 516) << "below";
        // Left-aligned it would end at 2200, so it moves to 1920 - 400 - 8 = 1512.
        QTest::newRow("slid inside the screen") << QRect(1800, 300, 100, 100) << "" << QPoint(1512, 416) << "below";
        QTest::newRow("at the bottom: above") << QRect(500, 900, 300, 180) << "" << QPoint(500, 804) << "above";
        // Neither above nor below has room. Beside the selection the toolbar rests at the bottom,
        // 1080 - 80 - 8 = 992.
        QTest::newRow("full height: right") << QRect(100, 0, 300, 1080) << "" << QPoint(416, 992) << "right";
        QTest::newRow("full height at the right: left")
            << QRect(1400, 0, 520, 1080) << "" << QPoint(984, 992) << "left";
        QTest::newRow("whole screen: inside") << QRect(0, 0, 1920, 1080) << "" << QPoint(8, 992) << "inside";
        // Below would fit too, but the remembered side wins while it has room, so the toolbar does
        // not jump during a change of selection.
        QTest::newRow("above stays above") << QRect(500, 300, 300, 200) << "above" << QPoint(500, 204) << "above";
        // Above would need 40 - 16 - 80 = -56, so the normal order applies again and gives 40 +
        // 200 + 16 = 256.
        QTest::newRow("remembered side no longer fits")
            << QRect(500, 40, 300, 200) << "above" << QPoint(500, 256) << "below";
    }
    void toolbar()
    {
        QFETCH(QRect, sel);
        QFETCH(QString, last);
        const ToolbarPlacement p = toolbar_position(sel, QSize(400, 80), QSize(1920, 1080), last);
        QTEST(p.pos, "pos");
        QTEST(p.side, "side");
    }

    // While annotating: a hint of 600 x 14 and a label text of 50 x 12 beside
    // a toolbar of 1000 x 80 placed by the toolbar rule.
    void annotation_adornments_data()
    {
        QTest::addColumn<QRect>("sel");
        QTest::addColumn<QString>("side");
        QTest::addColumn<QRect>("hint");
        QTest::addColumn<QRect>("label");
        // The two places for the hint, each 17 from its screen edge: 1037 + 26 = 1063 = 1080 - 17.
        const QRect top(649, 17, 624, 26), bottom(649, 1037, 624, 26);
        QTest::newRow("middle: label above, hint at the top")
            << QRect(500, 300, 300, 200) << "below" << top << QRect(500, 270, 62, 18);
        // The hint at the top would cover the selection, which starts at 6, so it goes to the
        // bottom.
        QTest::newRow("at the top: label at the edge, hint at the bottom")
            << QRect(300, 6, 600, 300) << "below" << bottom << QRect(300, 0, 62, 18);
        // The toolbar fills 664 to 744 and the label above would start at 730, so the label goes
        // below and is held at 1080 - 18 = 1062.
        QTest::newRow("at the bottom: toolbar above, label below")
            << QRect(300, 760, 600, 316) << "above" << top << QRect(300, 1062, 62, 18);
        // The toolbar starts at 34 and would cut into a hint at the top, which ends at 43.
        // Covering the selection is accepted, covering the toolbar is not.
        QTest::newRow("tall: hint over the selection, clear of the toolbar")
            << QRect(500, 130, 900, 946) << "above" << bottom << QRect(500, 1062, 62, 18);
        // An inset of 12 clears the corner handle, which is pushed inside and takes up 0 to 8.
        QTest::newRow("left half: toolbar right, label inside at the top")
            << QRect(0, 0, 500, 1080) << "right" << top << QRect(12, 12, 62, 18);
        QTest::newRow("whole screen: toolbar inside, label inside at the top")
            << QRect(0, 0, 1920, 1080) << "inside" << top << QRect(12, 12, 62, 18);
        QTest::newRow("right edge: label kept on the screen")
            << QRect(1890, 300, 30, 100) << "below" << top << QRect(1858, 270, 62, 18);
    }
    void annotation_adornments()
    {
        QFETCH(QRect, sel);
        const QSize overlay(1920, 1080), tb(1000, 80);
        const ToolbarPlacement placement = toolbar_position(sel, tb, overlay, QString());
        QTEST(placement.side, "side");
        const QRect toolbar(placement.pos, tb);
        // The order matters: the hint avoids the toolbar, and the label then needs both rectangles
        // to avoid them.
        const QRect hint = annotation_hint_box(QSize(600, 14), sel, toolbar, overlay);
        const QRect label = annotation_label_box(QSize(50, 12), sel, toolbar, hint, overlay);
        QTEST(hint, "hint");
        QTEST(label, "label");
        QVERIFY(!hint.intersects(toolbar));
        QVERIFY(!label.intersects(toolbar));
        QVERIFY(!label.intersects(hint));
        for (const QRect &square : handle_squares(sel, overlay))
            QVERIFY(!label.intersects(square));
    }

    void handles()
    {
        const auto middle = handle_squares(QRect(100, 100, 200, 100), QSize(1920, 1080));
        QCOMPARE(middle.value("lt"), QRect(92, 92, 8, 8));
        QCOMPARE(middle.value("rb"), QRect(300, 200, 8, 8));
        QCOMPARE(middle.value("t"), QRect(195, 92, 8, 8));  // centre x = (100 + 299) / 2 = 199
        // The centre row is (100 + 199) / 2 = 149, less half a handle gives 145.
        QCOMPARE(middle.value("l"), QRect(92, 145, 8, 8));
        QCOMPARE(middle.size(), 8);
        // At the borders the handles are pushed inside, over the selection.
        const auto border = handle_squares(QRect(0, 0, 1920, 1080), QSize(1920, 1080));
        QCOMPARE(border.value("lt"), QRect(0, 0, 8, 8));
        QCOMPARE(border.value("rb"), QRect(1912, 1072, 8, 8));
    }

    void edges_data()
    {
        QTest::addColumn<QRect>("sel");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("edges");
        const QRect mid(100, 100, 200, 100);
        // The band is 10 wide and lies outside the selection: columns 90 to 99 on the left and 300
        // to 309 on the right. The result names the horizontal edge before the vertical one, as
        // resizing and the cursors expect.
        QTest::newRow("outside band left") << mid << QPoint(90, 150) << "l";
        QTest::newRow("too far") << mid << QPoint(89, 150) << "";
        QTest::newRow("inside") << mid << QPoint(100, 150) << "";
        QTest::newRow("right edge band") << mid << QPoint(300, 150) << "r";
        QTest::newRow("right band end") << mid << QPoint(310, 150) << "";
        QTest::newRow("corner") << mid << QPoint(95, 95) << "lt";
        QTest::newRow("bottom right") << mid << QPoint(305, 205) << "rb";
        // At the left border the reach goes inside: min(10, 200 / 4).
        const QRect at_left(0, 100, 200, 100);
        QTest::newRow("border: inner reach") << at_left << QPoint(9, 150) << "l";
        QTest::newRow("border: beyond reach") << at_left << QPoint(10, 150) << "";
        // A quarter of 20 is 5, so only columns 0 to 4 count and the middle of a narrow selection
        // stays free for other hits.
        const QRect narrow(0, 100, 20, 100);
        QTest::newRow("border: quarter of a narrow span") << narrow << QPoint(5, 150) << "";
        QTest::newRow("border: within the quarter") << narrow << QPoint(4, 150) << "l";
        QTest::newRow("empty") << QRect() << QPoint(0, 0) << "";
    }
    void edges()
    {
        QFETCH(QRect, sel);
        QFETCH(QPoint, pos);
        QTEST(edge_hit(pos, sel, QSize(1920, 1080)), "edges");
    }

    void cursors()
    {
        // Opposite corners share a diagonal, so they share a cursor.
        QCOMPARE(cursor_for_edges("lt"), Qt::SizeFDiagCursor);
        QCOMPARE(cursor_for_edges("rb"), Qt::SizeFDiagCursor);
        QCOMPARE(cursor_for_edges("rt"), Qt::SizeBDiagCursor);
        QCOMPARE(cursor_for_edges("lb"), Qt::SizeBDiagCursor);
        QCOMPARE(cursor_for_edges("l"), Qt::SizeHorCursor);
        QCOMPARE(cursor_for_edges("b"), Qt::SizeVerCursor);
        QCOMPARE(cursor_for_edges(""), Qt::ArrowCursor);
    }

    void resize_data()
    {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("sel");
        // Only the distance from this press point counts, applied to the selection as it was at
        // the press. The edges not named stay fixed.
        const QPoint press(100, 150);
        QTest::newRow("left 20 out") << "l" << press + QPoint(-20, 0) << QRect(80, 100, 220, 100);
        // The dragged edge stops 8 short of the opposite one, 300 - 8 = 292, so the selection
        // never flips or becomes empty.
        QTest::newRow("left past the right edge") << "l" << press + QPoint(500, 0) << QRect(292, 100, 8, 100);
        QTest::newRow("left past the screen") << "l" << press + QPoint(-500, 0) << QRect(0, 100, 300, 100);
        QTest::newRow("bottom right") << "rb" << press + QPoint(30, 40) << QRect(100, 100, 230, 140);
        QTest::newRow("right to the screen end") << "r" << press + QPoint(5000, 0) << QRect(100, 100, 1820, 100);
        QTest::newRow("top down past bottom") << "t" << press + QPoint(0, 400) << QRect(100, 192, 200, 8);
    }
    void resize()
    {
        QFETCH(QString, edges);
        QFETCH(QPoint, to);
        QTEST(resized_selection(edges, QPoint(100, 150), to, QRect(100, 100, 200, 100), QSize(1920, 1080)), "sel");
    }

    void move()
    {
        const QRect s(100, 100, 200, 100);
        const QSize o(1920, 1080);
        QCOMPARE(moved_selection(QPoint(150, 150), QPoint(180, 130), s, o), QRect(130, 80, 200, 100));
        // Moving keeps the size and stops at the border, unlike resizing, which would shrink or
        // grow the rectangle. The far limits are 1920 - 200 = 1720 and 1080 - 100 = 980.
        QCOMPARE(moved_selection(QPoint(150, 150), QPoint(-500, 150), s, o), QRect(0, 100, 200, 100));
        QCOMPARE(moved_selection(QPoint(150, 150), QPoint(5000, 5000), s, o), QRect(1720, 980, 200, 100));
    }
};

// The guiless main creates only a QCoreApplication, so no display is needed. The moc include has
// to follow the class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestOverlayGeometry)
#include "test_overlay_geometry.moc"
