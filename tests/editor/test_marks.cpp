/*
 * Checks the geometry of editor marks: hit testing, bounding boxes, translation, and the angle and
 * square constraints applied to a drag. Table-driven slots take their rows from the slot of the
 * same name ending in _data, which Qt Test runs first; each row is then fetched by column name.
 * Expected values are worked out by hand from mark sizes, except for text, where they come from
 * the font metrics of the machine running the test.
 */
#include <QtMath>
#include <QtTest>

#include "editor/marks.h"

using namespace snaplark::editor;

// Lets Mark be a QTest column type, which has to be known to the meta-type system. The macro
// specialises a Qt template, so it must stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(Mark)

namespace {

// Leaving out widths gives nullopt, which is distinct from an empty list; the tests use both.
Stroke stroke(QVector<QPointF> points, int width, std::optional<QVector<int>> widths = std::nullopt)
{
    return Stroke{std::move(points), Qt::red, width, std::move(widths)};
}

TextMark text(const QString &value, int pixel_size = 32)
{
    QFont font;
    // Pixel size, not point size, keeps the padding figures independent of screen DPI.
    font.setPixelSize(pixel_size);
    return TextMark{QPointF(10, 20), value, font, Qt::white, true};
}

}  // namespace

class TestMarks : public QObject
{
    Q_OBJECT

private slots:
    void tables()
    {
        QCOMPARE(TOOLS.size(), 7);
        QCOMPARE(tool_index(REDACT), 6);
        QCOMPARE(TOOL_ACTIONS.value(STEP), QStringLiteral("tool_step"));
        QCOMPARE(DEFAULTS.size(), 17);
        QCOMPARE(SWATCHES.size(), 12);
    }

    void hits_data()
    {
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<bool>("expected");

        // Reach is half the width plus the tolerance: 5 + 4 = 9, so x = 59 hits and 59.5 misses.
        const Mark dot = stroke({{50, 50}}, 10);
        QTest::newRow("one-point stroke, at reach") << dot << QPointF(59, 50) << 4.0 << true;
        QTest::newRow("one-point stroke, beyond") << dot << QPointF(59.5, 50) << 4.0 << false;
        // The second segment ends at width 20, giving a reach of 10 + 4 = 14, which covers y = 13.
        // The first ends at width 6 and reaches only 7.
        const Mark grown = stroke({{0, 0}, {100, 0}, {200, 0}}, 6, QVector<int>{6, 6, 20});
        QTest::newRow("stroke segment uses its end width") << grown << QPointF(150, 13) << 4.0 << true;
        QTest::newRow("stroke first segment is thin") << grown << QPointF(50, 13) << 4.0 << false;
        // Three points but two widths: the last segment falls back to 30, so its reach is 15 + 4 =
        // 19. Falling back to the stroke's base width of 6 would give 7 and miss y = 18.
        const Mark short_widths = stroke({{0, 0}, {100, 0}, {200, 0}}, 6, QVector<int>{6, 30});
        QTest::newRow("stroke short widths list uses last entry")
            << short_widths << QPointF(150, 18) << 4.0 << true;

        // The negative size normalises to a square from 20 to 100. Only the outline is hit, within
        // 2 + 4 = 6 on either side of it, so 13.9 (6.1 away) misses and 25.9 (5.9 away) hits.
        const Mark big = Shape{QRectF(100, 100, -80, -80), Qt::red, 4};
        QTest::newRow("rect inside, off border") << big << QPointF(60, 60) << 4.0 << false;
        QTest::newRow("rect on border") << big << QPointF(20, 60) << 4.0 << true;
        QTest::newRow("rect just outside reach") << big << QPointF(13.9, 60) << 4.0 << false;
        QTest::newRow("rect inner edge of reach") << big << QPointF(25.9, 60) << 4.0 << true;
        // The centre is 3 from each side, inside the reach of 6, so a tiny shape can be hit
        // anywhere within it.
        const Mark tiny = Shape{QRectF(0, 0, 6, 6), Qt::red, 4};
        QTest::newRow("tiny rect centre") << tiny << QPointF(3, 3) << 4.0 << true;
        QTest::newRow("tiny rect outside") << tiny << QPointF(13, 3) << 4.0 << false;

        const Mark arrow = Arrow{QPointF(0, 0), QPointF(100, 0), Qt::red, 5};
        QTest::newRow("15 px beyond tip") << arrow << QPointF(115, 0) << 4.0 << true;
        QTest::newRow("20 px beyond tip") << arrow << QPointF(120, 0) << 4.0 << false;
        QTest::newRow("shaft within 8") << arrow << QPointF(40, 8) << 4.0 << true;
        QTest::newRow("shaft beyond 8") << arrow << QPointF(40, 8.5) << 4.0 << false;

        // Radius 14 plus tolerance 4 puts the limit at 18 from the centre.
        const Mark badge = StepBadge{QPointF(50, 50), 1, Qt::red, 14.0};
        QTest::newRow("badge edge") << badge << QPointF(68, 50) << 4.0 << true;
        QTest::newRow("badge outside") << badge << QPointF(68.5, 50) << 4.0 << false;

        // The filled area is hit up to and including its far edge at 30, and tolerance is ignored:
        // half a pixel outside misses even with a tolerance of 10.
        const Mark red = Redaction{QRect(10, 10, 20, 20), PIXELATE, 16};
        QTest::newRow("redaction edge counts") << red << QPointF(30, 30) << 0.0 << true;
        QTest::newRow("redaction outside") << red << QPointF(30.5, 30) << 10.0 << false;
    }
    void hits()
    {
        QFETCH(Mark, mark);
        QFETCH(QPointF, pos);
        QFETCH(double, tolerance);
        QFETCH(bool, expected);
        QCOMPARE(snaplark::editor::hits(mark, pos, tolerance), expected);
    }

    void bounds_data()
    {
        QTest::addColumn<Mark>("mark");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("one-point stroke") << Mark(stroke({{10, 10}}, 6)) << QRectF(7, 7, 6, 6);
        // Padding is half the widest entry, 10 on each side, not half the base width of 6.
        QTest::newRow("stroke widths grew 6 to 20")
            << Mark(stroke({{0, 0}, {100, 50}}, 6, QVector<int>{6, 20})) << QRectF(-10, -10, 120, 70);
        // An empty list behaves like no list: the base width of 8 pads by 4.
        QTest::newRow("stroke empty widths")
            << Mark(stroke({{0, 0}, {100, 50}}, 8, QVector<int>{})) << QRectF(-4, -4, 108, 58);
        QTest::newRow("shape unnormalised")
            << Mark(Shape{QRectF(50, 50, -40, -20), Qt::red, 4}) << QRectF(8, 28, 44, 24);
        // The points are sorted into a 100 by 50 box, then padded by 17.5, which is 3.5 times the
        // width.
        QTest::newRow("arrow") << Mark(Arrow{QPointF(100, 0), QPointF(0, 50), Qt::red, 5})
                               << QRectF(-17.5, -17.5, 135, 85);
        QTest::newRow("badge") << Mark(StepBadge{QPointF(50, 50), 3, Qt::red, 14.0})
                               << QRectF(34, 34, 32, 32);
        // QRect corners are inclusive pixels, so 10 to 30 and 20 to 30 span 21 by 11 once the
        // swapped corners are put in order.
        QTest::newRow("redaction") << Mark(Redaction{QRect(QPoint(30, 30), QPoint(10, 20)), BLUR, 8})
                                   << QRectF(10, 20, 21, 11);
    }
    void bounds()
    {
        QFETCH(Mark, mark);
        QFETCH(QRectF, expected);
        // Qualified because the slot of the same name hides the namespace function inside this
        // class.
        QCOMPARE(snaplark::editor::bounds(mark), expected);
    }

    void text_geometry()
    {
        const TextMark empty = text(QString());
        const QFontMetricsF fm(empty.font);
        // Empty text still occupies one line and is 1 wide, so its rectangle is never empty.
        QCOMPARE(text_rect(empty), QRectF(10, 20, 1, fm.lineSpacing() + 1));
        const TextMark two = text(QStringLiteral("ab\nlonger line"));
        const QRectF r = text_rect(two);
        QCOMPARE(r.width(), fm.horizontalAdvance(QStringLiteral("longer line")) + 1);
        QCOMPARE(r.height(), 2 * fm.lineSpacing() + 1);
        // Padding is 0.18 of the pixel size with a floor of 3: size 10 would otherwise give 1.8.
        QCOMPARE(text_padding(text(QStringLiteral("x"), 10)), 3.0);
        QCOMPARE(text_padding(two), 32 * 0.18);
        const double pad = text_padding(two);
        QCOMPARE(snaplark::editor::bounds(two), r.adjusted(-pad, -pad / 2, pad, pad / 2));
    }

    void translated_moves_every_point()
    {
        // Redactions sit on whole pixels, so the move is rounded: 10.6 becomes 11 and 9.6 becomes
        // 10, with the size unchanged.
        const Mark red = translated(Redaction{QRect(10, 10, 5, 5), PIXELATE, 16}, QPointF(0.6, -0.4));
        QCOMPARE(std::get<Redaction>(red).rect, QRect(11, 10, 5, 5));
        const Stroke s = std::get<Stroke>(translated(stroke({{1, 1}, {2, 3}}, 4), QPointF(0.5, 1)));
        // The extra parentheses stop the preprocessor from splitting the braced list at its
        // commas.
        QCOMPARE(s.points, (QVector<QPointF>{{1.5, 2}, {2.5, 4}}));
        QVERIFY(!s.widths.has_value());
        const Arrow a = std::get<Arrow>(translated(Arrow{{0, 0}, {5, 5}, Qt::blue, 3}, QPointF(1, 2)));
        QCOMPARE(a.start, QPointF(1, 2));
        QCOMPARE(a.end, QPointF(6, 7));
        QCOMPARE(a.color, QColor(Qt::blue));
        const Shape sh = std::get<Shape>(translated(Shape{QRectF(1, 1, 2, 2), Qt::red, 4}, QPointF(-1, 0.5)));
        QCOMPARE(sh.rect, QRectF(0, 1.5, 2, 2));
        const TextMark t = std::get<TextMark>(translated(text(QStringLiteral("a")), QPointF(1, 1)));
        QCOMPARE(t.pos, QPointF(11, 21));
    }

    void snap_data()
    {
        QTest::addColumn<QPointF>("end");
        QTest::addColumn<QPointF>("expected");
        const double r = 100.0;
        const double a50 = qDegreesToRadians(50.0);
        // Snapping turns the arrow to the nearest multiple of 45 degrees and keeps its length,
        // here 100.
        QTest::newRow("50 degrees") << QPointF(r * std::cos(a50), r * std::sin(a50))
                                    << QPointF(r * std::cos(M_PI / 4), r * std::sin(M_PI / 4));
        QTest::newRow("zero length") << QPointF(0, 0) << QPointF(0, 0);
        QTest::newRow("near horizontal") << QPointF(100, 10)
                                         << QPointF(std::hypot(100, 10), 0);
        // 22.5° lies exactly between 0 (even) and 45° (odd multiple): goes to 0.
        const double t1 = M_PI / 8;
        // Rounding halves away from zero would send this one to 45 degrees instead.
        QTest::newRow("tie to even 0") << QPointF(r * std::cos(t1), r * std::sin(t1)) << QPointF(r, 0);
        // 67.5° lies between 45° (odd) and 90° (even): goes to 90°.
        const double t3 = 3 * M_PI / 8;
        QTest::newRow("tie to even 90") << QPointF(r * std::cos(t3), r * std::sin(t3)) << QPointF(0, r);
    }
    void snap()
    {
        QFETCH(QPointF, end);
        QFETCH(QPointF, expected);
        const QPointF got = snap_arrow_angle(QPointF(0, 0), end);
        // An absolute tolerance is used because cos and sin leave tiny residues where the exact
        // coordinate is 0.
        QVERIFY2(std::abs(got.x() - expected.x()) < 1e-9 && std::abs(got.y() - expected.y()) < 1e-9,
                 qPrintable(QStringLiteral("%1,%2").arg(got.x()).arg(got.y())));
    }

    void square_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<bool>("square");
        QTest::addColumn<QRectF>("expected");
        // The offsets from (100, 100) are -30 and -10; the larger one sets the side to 30 and each
        // sign sets the direction, so the anchor stays the bottom-right corner.
        QTest::newRow("up-left square") << QPointF(70, 90) << true << QRectF(70, 70, 30, 30);
        QTest::newRow("up-left free") << QPointF(70, 90) << false << QRectF(70, 90, 30, 10);
        // With no vertical movement there is no sign to follow, so the square grows downwards.
        QTest::newRow("zero dy counts positive") << QPointF(120, 100) << true << QRectF(100, 100, 20, 20);
    }
    void square()
    {
        QFETCH(QPointF, pos);
        QFETCH(bool, square);
        QFETCH(QRectF, expected);
        QCOMPARE(square_rect(QPointF(100, 100), pos, square), expected);
    }
};

// Supplies main with an application object, which the font metrics need. The moc include after it
// is required because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestMarks)
#include "test_marks.moc"
