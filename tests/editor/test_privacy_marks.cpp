/*
 * Checks the geometry between findings and redaction marks on hand-made rectangles, with no window
 * and no scan. blackout_marks turns findings into marks, and uncovered returns the findings that
 * the given marks leave open. The second test also feeds the output of the first function into the
 * other, so the two must agree on what counts as covered.
 */
#include <QtTest>

#include "editor/privacy_marks.h"
#include "editor/render.h"

using namespace snaplark;
using secrets::Finding;

class TestPrivacyMarks : public QObject
{
    Q_OBJECT

private slots:
    // Each finding becomes an opaque blackout with room around it, kept
    // inside the picture; rendered, not one pixel of the finding shows.
    void blackouts_cover_the_findings()
    {
        const QRect picture(0, 0, 200, 100);
        // The second finding reaches 10 px past the right and bottom edges, to test the clipping.
        const QVector<Finding> found = {{secrets::PASSWORD, QRect(20, 30, 60, 12)},
                                        {secrets::EMAIL, QRect(190, 90, 20, 20)}};
        const QVector<editor::Mark> marks = editor::blackout_marks(found, picture);
        QCOMPARE(marks.size(), 2);
        const auto &first = std::get<editor::Redaction>(marks[0]);
        QCOMPARE(first.mode, editor::BLACKOUT);
        // 3 px are added on each side: 20 - 3 = 17, 30 - 3 = 27, 60 + 6 = 66, 12 + 6 = 18.
        QCOMPARE(first.rect, QRect(17, 27, 66, 18));
        // Clipped to the picture: QRect's corners are inclusive, so a 200 x 100 picture ends at
        // 199, 99.
        QCOMPARE(std::get<editor::Redaction>(marks[1]).rect, QRect(QPoint(187, 87), QPoint(199, 99)));

        QImage base(picture.size(), QImage::Format_RGB32);
        base.fill(Qt::white);
        const QImage out = editor::render(base, marks);
        for (const Finding &f : found)
            for (int y = f.rect.top(); y <= std::min(f.rect.bottom(), 99); ++y)
                for (int x = f.rect.left(); x <= std::min(f.rect.right(), 199); ++x)
                    QCOMPARE(out.pixelColor(x, y), QColor(Qt::black));
        // A pixel far from both findings, so a picture painted black all over would fail.
        QCOMPARE(out.pixelColor(5, 5), QColor(Qt::white));
    }

    void uncovered_findings()
    {
        const Finding left{secrets::TOKEN, QRect(10, 10, 100, 10)};
        const Finding right{secrets::CARD, QRect(200, 10, 50, 10)};
        // The left finding spans x 10 to 109. This mark covers 10 to 59 and the next one 60 to
        // 119, so neither is enough alone.
        editor::Redaction half{QRect(10, 10, 50, 10), editor::BLACKOUT, 16};
        editor::Redaction other_half{QRect(60, 8, 60, 14), editor::BLACKOUT, 16};
        editor::Redaction pixelated{QRect(190, 0, 100, 40), editor::PIXELATE, 16};
        // Two blackouts side by side cover one finding; a pixelation covers nothing.
        QCOMPARE(editor::uncovered({left, right}, {half, other_half, pixelated}), QVector<Finding>{right});
        // x 60 to 109 stays open, and a partly covered finding counts as uncovered. The result
        // keeps the order of the input.
        QCOMPARE(editor::uncovered({left, right}, {half}), (QVector<Finding>{left, right}));
        QCOMPARE(editor::uncovered({left, right}, editor::blackout_marks({left, right}, QRect(0, 0, 300, 50))),
                 QVector<Finding>{});
        // Unnormalised rectangles, as a drag from right to left leaves them.
        editor::Redaction backwards{QRect(QPoint(250, 20), QPoint(200, 10)), editor::BLACKOUT, 16};
        // The mark's corners are swapped, which makes its width and height negative; it still has
        // to cover the area between them.
        QCOMPARE(editor::uncovered({right}, {backwards}), QVector<Finding>{});
    }
};

QTEST_MAIN(TestPrivacyMarks)
#include "test_privacy_marks.moc"
