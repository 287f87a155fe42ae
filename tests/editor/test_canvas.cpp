#include <QClipboard>
#include <QPaintEvent>
#include <QProcess>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTextBoundaryFinder>
#include <QtTest>

#include "editor/render.h"
#include "editor_fixture.h"

using namespace snaplark::editor;
using fixture::Editor;

namespace {

// Records the regions of the paint events a widget receives.
class PaintSpy : public QObject
{
public:
    // Installing the filter is all the setup needed; the spy must live as long as its paint events
    // are of interest.
    explicit PaintSpy(QWidget *w) { w->installEventFilter(this); }
    QRegion painted;
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Regions add up until a test resets the member, so one event's area can be measured
            // only after clearing it.
            painted += static_cast<QPaintEvent *>(event)->region();
            ++count;
        }
        // False passes the event on, so the widget still paints itself.
        return false;
    }
};

// Throws if the mark at i holds another type, which makes the lookup a type check too. The
// reference points into marks, so do not keep it across a change to the list.
template <class T>
const T &mark_at(const Canvas *canvas, int i)
{
    return std::get<T>(canvas->marks.at(i));
}

}  // namespace

class TestCanvas : public QObject
{
    Q_OBJECT

private slots:
    // Zoom is held between 0.05 and 8: asking for 10 gives 8, so the 400x300 image becomes
    // 3200x2400, and asking for 0.01 gives 0.05.
    void zoom_clamps()
    {
        Editor e;
        e.canvas->set_scale(10);
        QCOMPARE(e.canvas->scale, 8.0);
        QCOMPARE(e.canvas->size(), QSize(3200, 2400));
        e.canvas->set_scale(0.01);
        QCOMPARE(e.canvas->scale, 0.05);
        ToolPanel panel;
        QImage one(1, 1, QImage::Format_RGB32);
        Canvas tiny(one, &panel);
        tiny.set_scale(0.05);
        // 0.05 of a single pixel would leave an empty widget, so the size must stop at 1x1.
        QCOMPARE(tiny.size(), QSize(1, 1));
        // The first editor is still at 0.05, so widget position (10, 5) divides to image position
        // (200, 100).
        QCOMPARE(e.canvas->to_image(QPointF(10, 5)), QPointF(200, 100));
    }

    // A click without movement still yields two points, both at the same place. The widths run
    // parallel to the points, one entry for each.
    void pen_click_adds_press_and_release_point()
    {
        Editor e;
        e.panel->select_tool(PEN);
        e.panel->pen_width->setValue(9);
        e.press({50, 60});
        e.release({50, 60});
        QCOMPARE(e.canvas->marks.size(), 1);
        const Stroke &s = mark_at<Stroke>(e.canvas, 0);
        QCOMPARE(s.points, (QVector<QPointF>{{50, 60}, {50, 60}}));
        QCOMPARE(*s.widths, (QVector<int>{9, 9}));
        // The wheel during a stroke changes the width of the following points.
        e.press({10, 10});
        e.move({20, 10});
        e.panel->pen_width->setValue(20);
        e.move({30, 10});
        e.release({40, 10});
        // Each point keeps the width that was set when it was added: 9 for the press (written 20 -
        // 11) and the first move, then 20 for the second move and the release.
        QCOMPARE(*mark_at<Stroke>(e.canvas, 1).widths, (QVector<int>{20 - 11, 9, 20, 20}));
    }

    void small_drags_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<bool>("kept");
        QTest::newRow("rect 1 px") << RECT << QPointF(101, 101) << false;
        QTest::newRow("rect 2x2") << RECT << QPointF(102, 102) << true;
        QTest::newRow("rect 2x1") << RECT << QPointF(102, 101) << false;
        QTest::newRow("arrow 2 px") << ARROW << QPointF(102, 100) << false;
        QTest::newRow("arrow 3 px") << ARROW << QPointF(103, 100) << true;
        QTest::newRow("redaction 1 px") << REDACT << QPointF(101, 140) << false;
        QTest::newRow("redaction 2x2") << REDACT << QPointF(102, 102) << true;
    }
    void small_drags()
    {
        QFETCH(QString, tool);
        QFETCH(QPointF, to);
        QFETCH(bool, kept);
        Editor e;
        e.panel->select_tool(tool);
        e.drag({100, 100}, to);
        QCOMPARE(e.canvas->marks.size(), kept ? 1 : 0);
        QVERIFY(!e.canvas->drawing());
    }

    // Shift is held only in the release event, after an unmodified move, so the final shape has to
    // be computed from the release and not taken over from the last move.
    void shift_snaps_at_release()
    {
        Editor e;
        e.panel->select_tool(ARROW);
        e.press({100, 100});
        e.move({200, 180});
        e.release({200, 180}, Qt::ShiftModifier);
        const Arrow &a = mark_at<Arrow>(e.canvas, 0);
        QCOMPARE(a.end, snap_arrow_angle({100, 100}, {200, 180}));
        // The drag covers (100, 80), about 39 degrees, and snaps to 45 degrees, where both axes
        // have the same length.
        QVERIFY(qFuzzyCompare(a.end.x() - 100, a.end.y() - 100));
        e.panel->select_tool(RECT);
        e.press({100, 100});
        e.move({40, 80});
        e.release({40, 80}, Qt::ShiftModifier);
        // The drag spans 60 by 20 up and to the left. The longer side sets the square, which grows
        // away from the press point: from (100, 100) back to (40, 40).
        QCOMPARE(mark_at<Shape>(e.canvas, 1).rect, QRectF(40, 40, 60, 60));
    }

    void move_threshold_order_and_undo()
    {
        Editor e;
        e.canvas->add(Shape{QRectF(50, 50, 100, 100), Qt::red, 4});
        e.canvas->add(StepBadge{QPointF(300, 200), 1, Qt::red, 14});
        e.canvas->set_scale(2.0);
        e.panel->select_tool(MOVE);
        // 2 screen pixels (sum of axes) stay put.
        e.press({100, 200});
        e.move({101, 201});
        e.release({101, 201});
        QCOMPARE(mark_at<Shape>(e.canvas, 0).rect, QRectF(50, 50, 100, 100));
        QCOMPARE(e.canvas->undo_steps(), 2);
        // 4 screen pixels move, in image pixels: (2, 2) / 2.
        e.press({100, 200});
        e.move({102, 202});
        QVERIFY(e.canvas->moving());
        e.release({102, 202});
        QCOMPARE(e.canvas->marks.size(), 2);
        QCOMPARE(mark_at<Shape>(e.canvas, 0).rect, QRectF(51, 51, 100, 100));
        QVERIFY(std::holds_alternative<StepBadge>(e.canvas->marks[1]));
        QCOMPARE(e.canvas->undo_steps(), 3);
        e.canvas->undo();
        QCOMPARE(mark_at<Shape>(e.canvas, 0).rect, QRectF(50, 50, 100, 100));
        // A click inside the rectangle, off its border, selects nothing.
        e.press({200, 200});
        e.release({200, 200});
        QVERIFY(!e.canvas->selected());
    }

    void step_numbers()
    {
        Editor e;
        e.panel->select_tool(STEP);
        for (int i = 0; i < 5; ++i) {
            e.press({20.0 + 30 * i, 20});
            e.release({20.0 + 30 * i, 20});
        }
        QCOMPARE(mark_at<StepBadge>(e.canvas, 4).number, 5);
        e.panel->reset_step_button->click();
        e.press({20, 100});
        e.release({20, 100});
        e.press({50, 100});
        e.release({50, 100});
        QCOMPARE(mark_at<StepBadge>(e.canvas, 5).number, 1);
        QCOMPARE(mark_at<StepBadge>(e.canvas, 6).number, 6);

        Editor f;
        f.panel->select_tool(STEP);
        for (int i = 0; i < 5; ++i) {
            f.press({20.0 + 30 * i, 20});
            f.release({20.0 + 30 * i, 20});
        }
        f.panel->select_tool(MOVE);
        f.press({140, 20});
        f.release({140, 20});
        QCOMPARE(f.canvas->selected(), std::optional<int>(4));
        QVERIFY(f.panel->delete_button->isEnabled());
        f.panel->delete_button->click();
        QCOMPARE(f.canvas->marks.size(), 4);
        QCOMPARE(f.canvas->next_step_number(), 5);
    }

    void history_rules()
    {
        Editor e;
        e.canvas->add(StepBadge{QPointF(10, 10), 1, Qt::red, 14});
        e.canvas->add(StepBadge{QPointF(40, 10), 2, Qt::red, 14});
        e.panel->select_tool(TEXT);
        e.press({100, 100});
        e.release({100, 100});
        QVERIFY(e.canvas->text_input());
        QTest::keyClicks(e.canvas, QStringLiteral("Hallo"));
        QCOMPARE(e.canvas->text_input()->text, QStringLiteral("Hallo"));
        e.canvas->undo();
        QVERIFY(!e.canvas->text_input());
        QCOMPARE(e.canvas->marks.size(), 2);
        e.canvas->undo();
        QCOMPARE(e.canvas->marks.size(), 1);
        QCOMPARE(e.canvas->redo_steps(), 1);
        QVERIFY(e.panel->redo_button->isEnabled());
        e.canvas->add(StepBadge{QPointF(70, 10), 3, Qt::red, 14});
        QVERIFY(e.canvas->redo_steps() == 0);
        QVERIFY(!e.panel->redo_button->isEnabled());
        QVERIFY(e.panel->undo_button->isEnabled());
    }

    void re_edit_text()
    {
        Editor e;
        QFont font;
        font.setPixelSize(30);
        e.canvas->add(TextMark{QPointF(50, 50), QStringLiteral("Alt"), font, Qt::black, false});
        e.panel->select_tool(TEXT);
        // A click on the text re-edits it in its own style.
        e.press({60, 60});
        e.release({60, 60});
        QCOMPARE(e.canvas->editing(), std::optional<int>(0));
        QCOMPARE(e.panel->font_size->value(), 30);
        QCOMPARE(e.canvas->caret(), 3);
        QTest::keyClick(e.canvas, Qt::Key_Escape);
        QVERIFY(!e.canvas->text_input());
        QCOMPARE(mark_at<TextMark>(e.canvas, 0).text, QStringLiteral("Alt"));
        QCOMPARE(e.canvas->undo_steps(), 1);
        e.press({60, 60});
        e.release({60, 60});
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(e.canvas, Qt::Key_Backspace);
        QTest::keyClick(e.canvas, Qt::Key_Space);
        QTest::keyClick(e.canvas, Qt::Key_Return);
        QVERIFY(e.canvas->marks.isEmpty());
        e.canvas->undo();
        QCOMPARE(mark_at<TextMark>(e.canvas, 0).text, QStringLiteral("Alt"));
    }

    // Redo while a text is re-edited: the redone list has another mark at
    // the edited index, which the edited text must not replace.
    void redo_while_re_editing_text()
    {
        Editor e;
        QFont font;
        font.setPixelSize(30);
        const Shape shape{QRectF(200, 150, 60, 40), Qt::red, 4};
        e.canvas->add(TextMark{QPointF(50, 50), QStringLiteral("Alt"), font, Qt::black, false});
        e.canvas->add(shape);
        e.canvas->select(0);
        e.canvas->delete_selected();  // the text deleted
        e.canvas->undo();             // and back: the deletion waits for redo
        e.panel->select_tool(TEXT);
        e.press({60, 60});
        e.release({60, 60});
        QCOMPARE(e.canvas->editing(), std::optional<int>(0));
        QTest::keyClicks(e.canvas, QStringLiteral("er"));
        e.panel->redo_button->click();
        e.canvas->commit_text();
        QCOMPARE(e.canvas->marks.size(), 2);
        QCOMPARE(mark_at<TextMark>(e.canvas, 0).text, QStringLiteral("Alter"));
        QCOMPARE(mark_at<Shape>(e.canvas, 1).rect, shape.rect);
        // A text only opened and left as it was changes nothing: redo still redoes.
        e.canvas->select(0);
        e.canvas->delete_selected();
        e.canvas->undo();
        e.press({60, 60});
        e.release({60, 60});
        QCOMPARE(e.canvas->editing(), std::optional<int>(0));
        e.panel->redo_button->click();
        QCOMPARE(e.canvas->marks.size(), 1);
        QCOMPARE(mark_at<Shape>(e.canvas, 0).rect, shape.rect);
    }

    void draft_keys()
    {
        Editor e;
        e.panel->select_tool(TEXT);
        e.canvas->start_text({20, 20}, QStringLiteral("ab\ncd"));
        QTest::keyClick(e.canvas, Qt::Key_Home);
        QCOMPARE(e.canvas->caret(), 3);
        QTest::keyClick(e.canvas, Qt::Key_Left);
        QTest::keyClick(e.canvas, Qt::Key_Home);
        QCOMPARE(e.canvas->caret(), 0);
        QTest::keyClick(e.canvas, Qt::Key_End);
        QCOMPARE(e.canvas->caret(), 2);
        QTest::keyClick(e.canvas, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(e.canvas->text_input()->text, QStringLiteral("ab\n\ncd"));
        QTest::keyClick(e.canvas, Qt::Key_Delete);
        QTest::keyClick(e.canvas, Qt::Key_Delete);
        QCOMPARE(e.canvas->text_input()->text, QStringLiteral("ab\nd"));
        // AltGr on some keyboards arrives as Control+Alt and still types.
        QTest::keyClick(e.canvas, Qt::Key_At, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(e.canvas, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(e.canvas->text_input()->text, QStringLiteral("ab\n@d"));
        QInputMethodEvent im;
        im.setCommitString(QString::fromUtf8("äß😀"));
        QApplication::sendEvent(e.canvas, &im);
        QCOMPARE(e.canvas->text_input()->text, QString::fromUtf8("ab\n@äß😀d"));
        QTest::keyClick(e.canvas, Qt::Key_Tab);
        QCOMPARE(e.canvas->text_input()->text, QString::fromUtf8("ab\n@äß😀d"));
        QGuiApplication::clipboard()->setText(QStringLiteral("XY"));
        QTest::keySequence(e.canvas, QKeySequence::Paste);
        QVERIFY(e.canvas->text_input()->text.contains(QStringLiteral("XY")));
        // The caret blinks; every edit shows it again.
        QVERIFY(e.canvas->caret_blinking());
        QTRY_VERIFY_WITH_TIMEOUT(!e.canvas->caret_shown(), 2000);
        QTest::keyClick(e.canvas, Qt::Key_Left);
        QVERIFY(e.canvas->caret_shown());
        QTest::keyClick(e.canvas, Qt::Key_Return);
        QVERIFY(!e.canvas->caret_blinking());
    }

    void typed_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::newRow("letter") << QStringLiteral("x") << true;
        QTest::newRow("emoji pair") << QString::fromUtf8("😀") << true;
        QTest::newRow("no-break space") << QString(QChar(0x00a0)) << false;
        QTest::newRow("zero-width space") << QString(QChar(0x200b)) << false;
        QTest::newRow("private use") << QString(QChar(0xe000)) << false;
        QTest::newRow("lone surrogate") << QString(QChar(0xd83d)) << false;
    }
    void typed_text()
    {
        QFETCH(QString, text);
        QFETCH(bool, typed);
        Editor e;
        e.panel->select_tool(TEXT);
        e.canvas->start_text({20, 20});
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(e.canvas, &key);
        QCOMPARE(e.canvas->text_input()->text, typed ? text : QString());
    }

    // Caret keys and deletion step over whole characters as the reader sees
    // them, never leaving half of a surrogate pair or a detached accent.
    void draft_steps_by_character_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        const int left = Qt::Key_Left, right = Qt::Key_Right, back = Qt::Key_Backspace, del = Qt::Key_Delete,
                  home = Qt::Key_Home;
        const QString e_acute = QStringLiteral("e\u0301");
        const QString family = QString::fromUtf8("👩\u200d👩\u200d👧");
        const QString flags = QString::fromUtf8("🇩🇪🇫🇷");
        QTest::newRow("ascii") << "abc" << true << QList<int>{left, back} << "ac" << 1;
        QTest::newRow("ascii delete") << "abc" << true << QList<int>{home, right, del} << "ac" << 1;
        QTest::newRow("emoji typed, backspace") << QString::fromUtf8("a😀") << true << QList<int>{back} << "a" << 1;
        QTest::newRow("emoji delete") << QString::fromUtf8("😀b") << false << QList<int>{home, del} << "b" << 0;
        QTest::newRow("emoji left and right")
            << QString::fromUtf8("a😀b") << false << QList<int>{left, left, right, back} << "ab" << 1;
        QTest::newRow("combining accent typed") << "c" + e_acute << true << QList<int>{back} << "c" << 1;
        QTest::newRow("combining accent delete") << e_acute + "x" << false << QList<int>{home, del} << "x" << 0;
        QTest::newRow("combining accent left") << e_acute + "x" << false << QList<int>{left, left} << e_acute + "x" << 0;
        QTest::newRow("flags") << flags << false << QList<int>{left, back} << QString::fromUtf8("🇫🇷") << 0;
        QTest::newRow("family") << "a" + family << false << QList<int>{back} << "a" << 1;
        QTest::newRow("family left") << family + "b" << false << QList<int>{left, left, del} << "b" << 0;
        QTest::newRow("skin tone") << QString::fromUtf8("Hi 👋🏽") << false << QList<int>{back} << "Hi " << 3;
        QTest::newRow("ends stay put") << QString::fromUtf8("😀") << false << QList<int>{del, right, right} << QString::fromUtf8("😀") << 2;
    }
    void draft_steps_by_character()
    {
        QFETCH(QString, text);
        QFETCH(bool, typed);
        QFETCH(QList<int>, keys);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        Editor e;
        e.panel->select_tool(TEXT);
        if (typed) {
            // As a keyboard or input method delivers them: one whole character per key.
            e.canvas->start_text({20, 20});
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            for (int start = 0, end; (end = finder.toNextBoundary()) > 0; start = end) {
                QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(start, end - start));
                QApplication::sendEvent(e.canvas, &key);
            }
            QCOMPARE(e.canvas->text_input()->text, text);
        } else {
            e.canvas->start_text({20, 20}, text);
        }
        for (int key : keys)
            QTest::keyClick(e.canvas, Qt::Key(key));
        QCOMPARE(e.canvas->text_input()->text, expected);
        QCOMPARE(e.canvas->caret(), caret);
    }

    void re_edit_steps_by_character()
    {
        Editor e;
        QFont font;
        font.setPixelSize(30);
        e.canvas->add(TextMark{QPointF(50, 50), QString::fromUtf8("Ok 👍🏽"), font, Qt::black, false});
        e.panel->select_tool(TEXT);
        e.press({60, 60});
        e.release({60, 60});
        QCOMPARE(e.canvas->editing(), std::optional<int>(0));
        QTest::keyClick(e.canvas, Qt::Key_Backspace);
        QTest::keyClick(e.canvas, Qt::Key_Return);
        QCOMPARE(mark_at<TextMark>(e.canvas, 0).text, QStringLiteral("Ok "));
    }

    void typing_beats_single_key_shortcuts()
    {
        Editor e(nullptr, QSize(400, 300), true);
        QVERIFY(e.show());
        e.panel->select_tool(TEXT);
        e.canvas->add(StepBadge{QPointF(300, 200), 1, Qt::red, 14});
        const int size = e.panel->font_size->value();
        e.canvas->start_text({20, 20});
        QTest::keyClicks(e.canvas, QStringLiteral("a+b-S"));
        QTest::keyClick(e.canvas, Qt::Key_Left);
        QTest::keyClick(e.canvas, Qt::Key_Delete);
        QCOMPARE(e.canvas->text_input()->text, QStringLiteral("a+b-"));
        QCOMPARE(e.panel->font_size->value(), size);
        QCOMPARE(e.panel->tool(), TEXT);
        QCOMPARE(e.canvas->marks.size(), 1);
        // The undo shortcut still reaches the window: it drops the draft.
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!e.canvas->text_input());
        QTest::keyClick(e.canvas, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(e.canvas->marks.isEmpty());
        // Without a draft, "+" is the size shortcut and "S" picks the pen.
        QTest::keyClick(e.canvas, Qt::Key_Plus);
        QVERIFY(e.panel->font_size->value() > size);
        QTest::keyClick(e.canvas, Qt::Key_S);
        QCOMPARE(e.panel->tool(), PEN);
    }

    // The image is larger than the 900x600 window, so the scroll area has room to scroll.
    void wheel_resizes_or_scrolls()
    {
        Editor e(nullptr, QSize(2000, 1500));
        QVERIFY(e.show());
        e.panel->select_tool(PEN);
        const int width = e.panel->pen_width->value();
        // Real wheel clicks from the X server (buttons 4 and 5), so the
        // event travels on to the scroll area the way a user's does.
        const QPoint at = e.canvas->mapToGlobal(QPoint(100, 100));
        // A failed check in here returns from the lambda only: the test is marked as failed but
        // runs on.
        auto xdotool = [](const QStringList &args) { QCOMPARE(QProcess::execute("xdotool", args), 0); };
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
        // The click comes back through the X server some time after xdotool exits, so the value
        // has to be polled.
        QTRY_COMPARE(e.panel->pen_width->value(), width + 1);
        // With Control held the canvas uses up the wheel event; it must not scroll the view as
        // well.
        QCOMPARE(e.scroll->verticalScrollBar()->value(), 0);
        xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"});
        QTRY_COMPARE(e.panel->pen_width->value(), width);
        xdotool({"click", "5"});
        QTRY_VERIFY(e.scroll->verticalScrollBar()->value() > 0);
        QCOMPARE(e.panel->pen_width->value(), width);
    }

    // Only the new part of a stroke should be repainted, not the whole canvas.
    void pen_repaints_small_area()
    {
        Editor e;
        QVERIFY(e.show());
        e.panel->select_tool(PEN);
        PaintSpy spy(e.canvas);
        e.press({100, 100});
        e.move({104, 102});
        QTRY_VERIFY(spy.count > 0);
        // Forgets the first paints, so that the box below covers just the step from (104, 102) to
        // (110, 105).
        spy.painted = QRegion();
        e.move({110, 105});
        QTRY_VERIFY(!spy.painted.isEmpty());
        const QRect box = spy.painted.boundingRect();
        // That step is 6 by 3 px; the limit of 40 leaves room for the pen's width around it. On
        // failure the message gives the real size.
        QVERIFY2(box.width() < 40 && box.height() < 40, qPrintable(QStringLiteral("%1x%2").arg(box.width()).arg(box.height())));
        QVERIFY(box.contains(QPoint(110, 105)) && box.contains(QPoint(104, 102)));
        e.release({110, 105});
        QCOMPARE(mark_at<Stroke>(e.canvas, 0).points.size(), 4);
    }

    void transparent_image_leaves_no_trails()
    {
        // An opened PNG may be transparent: what was painted over it before
        // must not show through when the area is painted again.
        Editor e;
        QImage clear(400, 300, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        e.canvas->rebase(clear, QPointF());
        e.panel->select_tool(PEN);
        e.panel->pen_width->setValue(40);
        QVERIFY(e.show());
        // Reads the real screen. A grab() of the widget would paint into a fresh picture and could
        // not show leftovers.
        auto on_screen = [&](QPoint p) {
            const QPoint g = e.canvas->mapToGlobal(p);
            return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), 1, 1).toImage().pixel(0, 0);
        };
        // Far from both pointer positions, so this is the colour of the canvas with nothing drawn
        // on it.
        const QRgb untouched = on_screen({300, 250});
        e.move({100, 100});
        QTRY_VERIFY(on_screen({120, 100}) != untouched);  // the brush tip's ring
        // A width of 40 puts the ring 20 px from the pointer: at x = 120 before this move and at x
        // = 270 after it, when 120 must look untouched again.
        e.move({250, 100});
        QTRY_COMPARE(on_screen({250 + 20, 100}) != untouched, true);
        QCOMPARE(on_screen({120, 100}), untouched);
    }

    // Marks also live in the undo and redo stacks. Each must be shifted by the offset exactly
    // once, however many stacks hold it.
    void rebase_shifts_every_stack_once()
    {
        Editor e;
        const Shape shape{QRectF(10, 10, 50, 50), Qt::red, 4};
        e.canvas->add(shape);
        e.canvas->add(Redaction{QRect(100, 100, 40, 40), BLUR, 8});
        e.canvas->undo();  // the redaction is reachable only by redo
        e.canvas->rebase(fixture::gradient_image(500, 300), QPointF(10, 0.4));
        QCOMPARE(e.canvas->size(), QSize(500, 300));
        // Shapes keep fractions: (10, 10) plus (10, 0.4) is (20, 10.4).
        QCOMPARE(mark_at<Shape>(e.canvas, 0).rect, QRectF(20, 10.4, 50, 50));
        e.canvas->redo();
        QCOMPARE(mark_at<Shape>(e.canvas, 0).rect, QRectF(20, 10.4, 50, 50));
        // A redaction has whole pixels, so 100 + 0.4 rounds back to 100 while x moves to 110.
        QCOMPARE(mark_at<Redaction>(e.canvas, 1).rect, QRect(110, 100, 40, 40));
        e.canvas->undo();
        e.canvas->undo();
        QVERIFY(e.canvas->marks.isEmpty());
    }

    void live_redaction_placeholder()
    {
        Editor e;
        e.canvas->set_live(true);
        e.panel->select_tool(REDACT);
        e.drag({20, 20}, {120, 80});
        const QRect area(20, 20, 100, 60);
        QCOMPARE(mark_at<Redaction>(e.canvas, 0).rect, area);
        QImage placeholder(e.canvas->base.size(), e.canvas->base.format());
        placeholder.fill(Qt::transparent);
        {
            QImage expected = e.canvas->base;
            QPainter painter(&expected);
            paint_redaction_placeholder(painter, area);
            painter.end();
            QCOMPARE(e.canvas->rendered(), expected);
        }
        // A later stroke lies under the placeholder.
        e.panel->select_tool(PEN);
        e.drag({10, 50}, {200, 50});
        QImage expected = render(e.canvas->base, {e.canvas->marks[1]});
        {
            QPainter painter(&expected);
            paint_redaction_placeholder(painter, area);
        }
        QCOMPARE(e.canvas->rendered(), expected);
        // The real pixels arrive: the result holds the real redaction.
        const QImage real = fixture::gradient_image(400, 300).mirrored(true, false);
        e.canvas->rebase(real, QPointF(0, 0));
        const QImage result = e.canvas->result();
        // Rows above the later stroke hold exactly the redacted real pixels.
        const QImage redacted = redact_image(real.copy(area).convertToFormat(result.format()), PIXELATE, 16);
        QCOMPARE(result.copy(20, 20, 100, 20), redacted.copy(0, 0, 100, 20));
    }

    void double_click_re_edits_text()
    {
        Editor e;
        QFont font;
        font.setPixelSize(40);
        font.setItalic(true);
        e.canvas->add(TextMark{QPointF(50, 50), QStringLiteral("Notiz"), font, Qt::yellow, true});
        e.panel->select_tool(MOVE);
        e.double_click({60, 70});
        QCOMPARE(e.panel->tool(), TEXT);
        QCOMPARE(e.canvas->editing(), std::optional<int>(0));
        QCOMPARE(e.panel->font_size->value(), 40);
        QVERIFY(e.panel->italic->isChecked());
        QCOMPARE(e.panel->text_color->color(), QColor(Qt::yellow));
        QCOMPARE(e.canvas->text_input()->text, QStringLiteral("Notiz"));
        // The edited mark leaves the cached picture while it is the draft.
        QCOMPARE(e.canvas->rendered(), render(e.canvas->base, {}));
        QTest::keyClicks(e.canvas, QStringLiteral("!"));
        QTest::keyClick(e.canvas, Qt::Key_Return);
        QCOMPARE(e.canvas->marks.size(), 1);
        QCOMPARE(mark_at<TextMark>(e.canvas, 0).text, QStringLiteral("Notiz!"));
    }

    void live_placeholder_while_drawing_and_dragging()
    {
        Editor e;
        QVERIFY(e.show());
        e.canvas->set_live(true);
        e.panel->select_tool(REDACT);
        const QRect area(20, 20, 100, 60);
        QImage expected = e.canvas->base;
        {
            QPainter painter(&expected);
            paint_redaction_placeholder(painter, area);
        }
        const QPoint inside(70, 24);  // off the dashed outline
        e.press({20, 20});
        e.move({120, 80});
        QCOMPARE(e.canvas->grab().toImage().pixel(inside), expected.pixel(inside));
        e.release({120, 80});
        // Dragged to a new place: the placeholder travels with it.
        e.press({60, 40});
        e.move({160, 140});
        QVERIFY(e.canvas->moving());
        const QImage during = e.canvas->grab().toImage();
        QCOMPARE(during.pixel(inside), e.canvas->base.pixel(inside));
        QCOMPARE(during.pixel(inside + QPoint(100, 100)), [&] {
            QImage moved = e.canvas->base;
            QPainter painter(&moved);
            paint_redaction_placeholder(painter, area.translated(100, 100));
            painter.end();
            return moved.pixel(inside + QPoint(100, 100));
        }());
        e.release({160, 140});
        QCOMPARE(mark_at<Redaction>(e.canvas, 0).rect, area.translated(100, 100));
        QCOMPARE(e.canvas->undo_steps(), 2);
    }

    // The image is plain white, so any darker pixel in the grab belongs to the grid.
    void pixel_grid_at_high_zoom()
    {
        Editor e(nullptr, QSize(40, 30));
        QImage flat(40, 30, QImage::Format_RGB32);
        flat.fill(Qt::white);
        e.canvas->rebase(flat, QPointF());
        e.canvas->set_scale(8.0);
        const QImage zoomed = e.canvas->grab().toImage();
        // Grid lines on pixel boundaries, plain image between them.
        QVERIFY(qRed(zoomed.pixel(80, 44)) < 250);
        // At zoom 8, x = 80 is the edge of image column 10 and x = 84 its middle. y = 44 is the
        // middle of row 5, away from the horizontal lines.
        QCOMPARE(zoomed.pixel(84, 44), qRgb(255, 255, 255));
        e.canvas->set_scale(3.0);
        const QImage plain = e.canvas->grab().toImage();
        // At zoom 3, x = 30 is again the edge of column 10, but no grid is drawn at this zoom.
        QCOMPARE(plain.pixel(30, 16), qRgb(255, 255, 255));
        QCOMPARE(plain.pixel(31, 16), qRgb(255, 255, 255));
    }

    // Alt with a press hands the drag to the callback, and the selected pen draws nothing.
    void view_drag_callback()
    {
        QStringList phases;
        ToolPanel panel;
        // The callback writes to phases by reference, so phases is declared first and outlives the
        // canvas.
        Canvas canvas(fixture::gradient_image(100, 100), &panel, nullptr,
                      [&](const QString &phase, const QPoint &) { phases << phase; });
        panel.select_tool(PEN);
        auto send = [&](QEvent::Type type, QPointF pos, Qt::KeyboardModifiers mods) {
            QMouseEvent event(type, pos, pos, Qt::LeftButton, Qt::LeftButton, mods);
            QApplication::sendEvent(&canvas, &event);
        };
        send(QEvent::MouseButtonPress, {10, 10}, Qt::AltModifier);
        send(QEvent::MouseMove, {20, 10}, Qt::AltModifier);
        // Alt is already up here; a drag that has begun must still report its end.
        send(QEvent::MouseButtonRelease, {30, 10}, Qt::NoModifier);
        QCOMPARE(phases, (QStringList{"start", "move", "end"}));
        QVERIFY(canvas.marks.isEmpty());
    }
};

// Q_OBJECT is used in a .cpp file, so the moc code has to be included after the class.
QTEST_MAIN(TestCanvas)
#include "test_canvas.moc"
