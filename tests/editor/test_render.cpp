/*
 * Renders marks onto small synthetic pictures and reads the pixels back to check redactions,
 * strokes, text, arrows and badges. Results are compared with colours at chosen points or with a
 * second render that must come out equal. Noise pictures make a redaction measurable, because
 * flattening lowers the number of colours, while plain fills isolate the paint of single marks.
 * The order of the list passed to render matters, since later marks are painted over earlier ones.
 */
#include <QPainter>
#include <QtTest>

#include "editor/render.h"
#include "support/testenv.h"

using namespace snaplark::editor;

namespace {

// A busy image: every pixel differs from its neighbours.
QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // The fixed start value makes the noise repeatable, so two calls with the same size return
    // equal pictures. Overflow in the unsigned arithmetic below wraps and is well defined.
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = qRgb(seed >> 24, (seed >> 16) & 0xff, (seed >> 8) & 0xff);
        }
    }
    return image;
}

QImage filled(int w, int h, const QColor &color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

int distinct_colors(const QImage &image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

// The area must lie within both images, since each pixel is read without a range check here.
// QRect's bottom() and right() are the last pixels inside, hence the <= in both loops. pixel()
// returns ARGB values whatever the storage format, so a base and a rendered picture can be
// compared directly.
bool same_pixels(const QImage &a, const QImage &b, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

TextMark text(const QString &value, const QPointF &pos, const QColor &color, bool box)
{
    QFont font;
    font.setPixelSize(24);
    return TextMark{pos, value, font, color, box};
}

}  // namespace

class TestRender : public QObject
{
    Q_OBJECT

private slots:
    void redact_flattens_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("strength");
        QTest::addColumn<int>("colors");
        // A block larger than the picture covers all of it, so 10 by 10 at strength 16 leaves one
        // colour. In the last row, 64 by 32 splits into 4 by 2 blocks, and the noise gives each of
        // the 8 its own colour.
        QTest::newRow("pixelate narrower than strength") << QSize(10, 10) << PIXELATE << 16 << 1;
        QTest::newRow("blur to 1x1") << QSize(100, 40) << BLUR << 64 << 1;
        QTest::newRow("blackout") << QSize(30, 7) << BLACKOUT << 0 << 1;
        QTest::newRow("unknown mode pixelates") << QSize(10, 10) << QStringLiteral("swirl") << 16 << 1;
        QTest::newRow("pixelate blocks") << QSize(64, 32) << PIXELATE << 16 << 8;
    }
    void redact_flattens()
    {
        QFETCH(QSize, size);
        QFETCH(QString, mode);
        QFETCH(int, strength);
        QFETCH(int, colors);
        const QImage out = redact_image(noise(size.width(), size.height()), mode, strength);
        QCOMPARE(out.size(), size);
        QCOMPARE(distinct_colors(out), colors);
        if (mode == BLACKOUT)
            QCOMPARE(out.pixel(0, 0), qRgba(0, 0, 0, 255));
    }

    void weak_strength_acts_as_two()
    {
        const QImage part = noise(40, 20);
        const QImage two = redact_image(part, PIXELATE, 2);
        // Strengths below 2 act as 2, because a block of one pixel would leave the picture as it
        // was. The comparison with 3 shows that strength does change this picture, so the
        // equalities mean something.
        QCOMPARE(redact_image(part, PIXELATE, 0), two);
        QCOMPARE(redact_image(part, PIXELATE, 1), two);
        QVERIFY(redact_image(part, PIXELATE, 3) != two);
        QCOMPARE(redact_image(part, BLUR, 1), redact_image(part, BLUR, 2));
    }

    void redaction_half_outside_changes_inside_only()
    {
        const QImage base = noise(100, 80);
        // The rectangle runs to x 139 but the picture ends at 99. The result must equal that of a
        // rectangle already cut to 60..99, so the blocks are laid out over the visible part. A
        // redaction wholly outside changes nothing.
        const Redaction half{QRect(60, 20, 80, 40), PIXELATE, 8};
        const QImage out = render(base, {half});
        QVERIFY(same_pixels(out, base, QRect(0, 0, 60, 80)));
        QVERIFY(same_pixels(out, base, QRect(60, 0, 40, 20)));
        QVERIFY(!same_pixels(out, base, QRect(60, 20, 40, 40)));
        QCOMPARE(out, render(base, {Redaction{QRect(60, 20, 40, 40), PIXELATE, 8}}));
        QCOMPARE(render(base, {Redaction{QRect(200, 200, 10, 10), BLUR, 8}}), render(base, {}));
    }

    // A screen picture keeps its screen's ratio; marks are in its pixels all the same.
    void marks_ignore_the_pictures_ratio()
    {
        QImage base = noise(100, 80);
        QImage flat = base;
        // flat was copied beforehand and keeps a ratio of 1. A QPainter scales its coordinates by
        // the picture's ratio, so without compensation the shape at x 40 would start at pixel 80
        // here.
        base.setDevicePixelRatio(2.0);
        const QVector<Mark> marks{Redaction{QRect(10, 10, 20, 20), BLACKOUT, 16},
                                  Shape{QRectF(40, 30, 30, 30), QColor(Qt::red), 4}};
        QCOMPARE(snaplark::testing::max_pixel_difference(render(base, marks), render(flat, marks)), 0);
    }

    void redaction_hides_earlier_text_only()
    {
        const QImage base = filled(200, 100, Qt::darkGray);
        const TextMark before = text(QStringLiteral("Geheim"), QPointF(10, 10), Qt::white, false);
        const TextMark after = text(QStringLiteral("Offen"), QPointF(10, 50), Qt::white, false);
        // The blackout covers the whole picture, so it wipes out the grey and the first text. Only
        // the text that follows it in the list remains, just as on a black base.
        const Redaction red{QRect(0, 0, 200, 100), BLACKOUT, 16};
        const QImage out = render(base, {before, red, after});
        const QImage text_only = render(filled(200, 100, Qt::black), {after});
        QCOMPARE(out, text_only);
        // Rules out two equally blank pictures: visible text brings black, white and the shades
        // along the glyph edges.
        QVERIFY(distinct_colors(out) > 2);
    }

    void empty_list_is_argb_copy()
    {
        const QImage base = noise(30, 20);
        const QImage out = render(base, {});
        QVERIFY(out.format() == QImage::Format_ARGB32 || out.format() == QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(snaplark::testing::max_pixel_difference(out, base), 0);
        QImage alpha(4, 4, QImage::Format_ARGB32);
        // Low alpha reveals rounding through the premultiplied form: green 200 at alpha 77 would
        // be stored as 60 and read back as about 199, so the exact value must survive.
        alpha.fill(QColor(10, 200, 30, 77));
        QCOMPARE(render(alpha, {}).pixel(1, 1), qRgba(10, 200, 30, 77));
    }

    void nothing_painted_data()
    {
        QTest::addColumn<QVariant>("which");
        QTest::newRow("half-pixel arrow");
        QTest::newRow("blank text");
        QTest::newRow("newline text");
    }
    void nothing_painted()
    {
        const QImage base = filled(60, 60, Qt::gray);
        // The row's name selects the mark, and a name not tested for below gets the arrow. Rename
        // a row in both places.
        const QString tag = QTest::currentDataTag();
        Mark mark = Arrow{QPointF(30, 30), QPointF(30.5, 30), Qt::red, 8};
        if (tag == QLatin1String("blank text"))
            mark = text(QStringLiteral("   "), QPointF(5, 5), Qt::white, true);
        else if (tag == QLatin1String("newline text"))
            mark = text(QStringLiteral(" \n\n "), QPointF(5, 5), Qt::black, true);
        // An arrow half a pixel long leaves no trace, and text made only of spaces and newlines
        // draws no box either, although its box flag is on.
        QCOMPARE(render(base, {mark}), render(base, {}));
    }

    void stroke_paths()
    {
        // Equal widths: one path, so the semi-transparent colour does not
        // darken where consecutive segments overlap.
        const QImage base = filled(100, 100, Qt::white);
        // Over white, this red leaves green at about 127 where it is laid once and about 63 where
        // it is laid twice. Comparing the joint at (50, 50) with (30, 50) therefore tells one path
        // from separate segments.
        const QColor glass(255, 0, 0, 128);
        const Stroke equal{{{10, 50}, {50, 50}, {50, 90}}, glass, 10, QVector<int>{10, 10, 10}};
        const QImage one = render(base, {equal});
        QCOMPARE(one.pixel(50, 50), one.pixel(30, 50));
        // Changing widths: each segment is its own line with round caps, so
        // the joint is covered twice and comes out darker.
        Stroke grown = equal;
        grown.widths = QVector<int>{10, 10, 12};
        const QImage segments = render(base, {grown});
        QVERIFY(qGreen(segments.pixel(50, 50)) < qGreen(segments.pixel(30, 50)));
        // The wider second segment.
        QVERIFY(qGreen(segments.pixel(55, 70)) < 250);
        QCOMPARE(qGreen(one.pixel(55, 70)), 255);
        // A single point is a round dot of the width.
        const QImage dot = render(base, {Stroke{{{50, 50}}, Qt::blue, 10, std::nullopt}});
        QCOMPARE(dot.pixel(50, 50), qRgb(0, 0, 255));
        QCOMPARE(dot.pixel(50, 57), qRgb(255, 255, 255));
    }

    void box_colors_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("box");
        QTest::newRow("white text") << QColor(Qt::white) << QColor(0, 0, 0, 170);
        QTest::newRow("black text") << QColor(Qt::black) << QColor(255, 255, 255, 200);
        // The box colour follows the HSL lightness of the text. Pure red has (255 + 0) / 2 = 127
        // and gets the dark box, grey at 110 gets the light one, so the switch lies between them.
        QTest::newRow("red text (lightness 127)") << QColor(255, 0, 0) << QColor(0, 0, 0, 170);
        QTest::newRow("lightness 110") << QColor::fromHsl(0, 0, 110) << QColor(255, 255, 255, 200);
    }
    void box_colors()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, box);
        QCOMPARE(_box_color(text), box);
    }

    void text_box_painted()
    {
        const QImage base = filled(200, 80, QColor(0, 0, 255));
        const TextMark mark = text(QStringLiteral("Hallo"), QPointF(20, 20), Qt::white, true);
        const QImage out = render(base, {mark});
        // Just inside the padded box, left of the first glyph: blue under 170/255 black.
        const QRgb inside = out.pixel(int(text_rect(mark).left()) - 2, int(text_rect(mark).center().y()));
        QCOMPARE(qBlue(inside), 255 - 170);
        QVERIFY(distinct_colors(out) > 3);
    }

    void arrow_and_badge()
    {
        const QImage base = filled(200, 100, Qt::white);
        // A width of 4 centred on 50 covers rows 48 to 52. Row 45 is clear of the shaft, and row
        // 46 at x 180 can only be black because of the head.
        const QImage arrow = render(base, {Arrow{QPointF(10, 50), QPointF(190, 50), Qt::black, 4}});
        QCOMPARE(arrow.pixel(100, 50), qRgb(0, 0, 0));
        QCOMPARE(arrow.pixel(180, 50), qRgb(0, 0, 0));   // head is filled
        QCOMPARE(arrow.pixel(180, 46), qRgb(0, 0, 0));   // head is wider than the shaft
        QCOMPARE(arrow.pixel(100, 45), qRgb(255, 255, 255));
        const QImage red = render(base, {StepBadge{QPointF(50, 50), 7, QColor("#ff3b30"), 14.0}});
        const QImage white = render(base, {StepBadge{QPointF(50, 50), 7, Qt::white, 14.0}});
        QCOMPARE(red.pixel(40, 50), QColor("#ff3b30").rgb());
        QCOMPARE(red.pixel(70, 50), qRgb(255, 255, 255));
        // White digit on red, black digit on white.
        bool white_ink = false, black_ink = false;
        // The pixel centres in this window are at most about 13.4 from the badge centre, less than
        // its radius of 14, so the white background is not mistaken for the digit.
        for (int y = 40; y < 60; ++y)
            for (int x = 40; x < 60; ++x) {
                white_ink |= red.pixel(x, y) == qRgb(255, 255, 255);
                black_ink |= qGray(white.pixel(x, y)) < 40;
            }
        QVERIFY(white_ink);
        QVERIFY(black_ink);
    }

    void placeholder_hatch()
    {
        QImage image = filled(40, 40, Qt::white);
        {
            // The block ends the painter before any pixel is read.
            QPainter painter(&image);
            paint_redaction_placeholder(painter, QRect(10, 10, 20, 20));
        }
        QCOMPARE(image.pixel(5, 5), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(35, 20), qRgb(255, 255, 255));
        // Dark translucent fill with light-blue diagonals 8 pixels apart.
        int dark = 0, hatch = 0;
        for (int x = 10; x < 30; ++x) {
            const QRgb p = image.pixel(x, 20);
            if (qRed(p) < 70 && qBlue(p) < 70)
                ++dark;
            else if (qBlue(p) > 150 && qRed(p) < qBlue(p) - 40)
                ++hatch;
        }
        QVERIFY(dark >= 10);
        QVERIFY(hatch >= 2 && hatch <= 6);
        // The hatch rises to the right: the line through (x, bottom) passes (x + 1, bottom - 1).
        int lit_x = -1;
        for (int x = 12; x < 28 && lit_x < 0; ++x)
            if (qBlue(image.pixel(x, 29)) > 150 && qRed(image.pixel(x, 29)) < 120)
                lit_x = x;
        QVERIFY(lit_x > 0);
        QVERIFY(qBlue(image.pixel(lit_x + 4, 25)) > 150);
    }
};
// Text marks and the badge digit need fonts, and these need the QGuiApplication that this main
// sets up.
QTEST_MAIN(TestRender)
#include "test_render.moc"
