/*
 * Drives the editor window as a user would, with key presses, mouse events and window closing, and
 * checks what comes out: window size, zoom, result image, action, clipboard and written files.
 * Most tests build their own editor, show it, add marks to its canvas and trigger one way of
 * leaving it. Message boxes and file dialogs are replaced through the editor's function members,
 * so nothing waits for a person. Where a real modal loop runs, a helper acts from inside that
 * loop. The window has to be shown and active before keys are sent to it.
 */
#include <functional>

#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "config.h"
#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/keymap.h"
#include "editor/render.h"
#include "editor/tool_panel.h"
#include "editor_fixture.h"
#include "theme.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::editor;

namespace {

// The editor's view of the image, by its name.
QScrollArea *scroll_of(const ImageEditor &editor)
{
    return editor.findChild<QScrollArea *>(QStringLiteral("editorScroll"));
}

// Runs `act` on the next window of type W once it is shown, from the event
// loop of that window's own modal run.
template <typename W>
class WhenShown : public QObject
{
public:
    // The filter sits on the application, so it also catches windows created long after this
    // object, such as the message box that reject() opens.
    explicit WhenShown(std::function<void(W *)> act) : _act(std::move(act)) { qApp->installEventFilter(this); }
    ~WhenShown() override { qApp->removeEventFilter(this); }
    // Makes the helper act once, and lets a test check afterwards that the window really appeared.
    bool shown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<W *>(watched);
        // Child widgets get show events too, so isWindow() restricts the match to top-level
        // windows.
        if (event->type() == QEvent::Show && window && window->isWindow() && !shown) {
            shown = true;
            // The show event arrives while the window is still being shown, before its modal loop
            // runs. The queued call waits for that loop, so the action may close the window and
            // thereby end it. With the window as context, the call is dropped if the window is
            // destroyed first.
            QMetaObject::invokeMethod(window, [this, window] { _act(window); }, Qt::QueuedConnection);
        }
        // The event is just observed; returning true would keep it from the window.
        return false;
    }

private:
    std::function<void(W *)> _act;
};

// The question the window asked in place of a message box, and the answer.
struct Asked {
    // Both hooks capture this object, so it must live as long as the editor may still ask or warn.
    // A second Asked on the same editor takes over the hooks, and the first one then records
    // nothing more.
    explicit Asked(ImageEditor &editor, bool answer = false)
    {
        editor.confirm = [this, answer](QWidget *, const QString &t, const QString &x) {
            titles << t;
            texts << x;
            return answer;
        };
        // Warnings go into the same lists as questions; a warning has no answer to give.
        editor.warn = [this](QWidget *, const QString &t, const QString &x) {
            titles << t;
            texts << x;
        };
    }
    QStringList titles;
    QStringList texts;
};

// Returns the outcome instead of checking it here: QVERIFY leaves just the function it stands in,
// so the test itself has to write QVERIFY(show(editor)) in order to stop.
bool show(ImageEditor &editor)
{
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        return false;
    editor.activateWindow();
    return QTest::qWaitForWindowActive(&editor);
}

// The size an editor for this image should have on the screen of this run.
QSize size_rule(const QSize &image)
{
    return editor_window_size(image, QGuiApplication::primaryScreen()->availableGeometry().size());
}

// Layouts nested in the bar settle one request after another.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// True if the widget's whole rectangle lies within the window; touching the edge counts as inside.
// The widget must be a descendant of the editor, as mapTo() requires.
bool inside(const ImageEditor &editor, const QWidget *w)
{
    return QRect(QPoint(0, 0), editor.size()).contains(QRect(w->mapTo(&editor, QPoint(0, 0)), w->size()));
}

// Every shown part of the bar lies inside the window, none squeezed below
// what it needs.
bool bar_fits(const ImageEditor &editor)
{
    QList<QWidget *> parts{editor.panel->undo_button, editor.panel->redo_button};
    for (QWidget *b : editor.panel->tool_buttons)
        parts << b;
    QWidget *page = editor.panel->options->currentWidget();
    // isVisibleTo(page) skips controls the page has hidden on purpose, such as the strength
    // control under blackout, but keeps those that merely ended up outside the window, which is
    // the fault searched for.
    for (QWidget *w : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(page))
            parts << w;
    for (QWidget *w : parts) {
        // A minimum width set by hand takes precedence over the layout's hint, as it does in Qt's
        // layouts. With a minimum of 0 and a hint of 60 the widget needs 60 pixels.
        const int needed = w->minimumWidth() > 0 ? w->minimumWidth() : w->minimumSizeHint().width();
        if (!w->isVisible() || !inside(editor, w) || w->width() < needed) {
            qWarning() << "cut:" << w << w->geometry() << w->minimumSizeHint();
            return false;
        }
    }
    // The page can be squeezed as a whole even if its direct children pass, so its own width is
    // checked last.
    return page->width() >= page->minimumSizeHint().width();
}

// The hint shows all its lines inside the window, at a width to read it.
bool hint_readable(const ImageEditor &editor)
{
    const QLabel *hint = editor.hint();
    // heightForWidth() gives the height the wrapped text needs at the label's present width; a
    // lower label would cut off its last lines.
    const bool ok = hint->isVisible() && inside(editor, hint) && hint->width() >= 200
                    && hint->height() >= hint->heightForWidth(hint->width()) && hint->wordWrap();
    if (!ok)
        qWarning() << "hint:" << hint->isVisible() << hint->geometry() << hint->heightForWidth(hint->width());
    return ok;
}

void grab_shot(QWidget &window, const QString &name)
{
    window.grab().save(QDir(testing::screenshot_dir()).filePath(name + QStringLiteral(".png")));
}

QString temp_path(const QString &name) { return QDir(testing::test_home()).filePath(name); }

}  // namespace

class TestEditorWindow : public QObject
{
    Q_OBJECT

private slots:
    // Earlier tests on this display leave the real pointer wherever they drove
    // it; over a button it would show that button's hover look.
    void initTestCase()
    {
        QCursor::setPos(0, 0);
        theme::apply(*qApp);
    }

    void window_size_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("expected");
        // The three rows hit three cases. The large window is 85 % of the 1920 x 1040 area, which
        // gives 1632 x 884. The medium one is the image plus 60 and 140. By that sum the small one
        // would be 460 x 440, and it gets 760 x 520 instead.
        QTest::newRow("small capture") << QSize(400, 300) << QSize(760, 520);
        QTest::newRow("large capture") << QSize(3000, 2000) << QSize(1632, 884);
        QTest::newRow("medium") << QSize(1000, 600) << QSize(1060, 740);
    }
    void window_size()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, expected);
        // The rule is checked twice: here as a plain function with a fixed screen area, then on a
        // live window with the area of the real screen.
        QCOMPARE(editor_window_size(image, QSize(1920, 1040)), expected);
        ImageEditor editor(fixture::gradient_image(image.width(), image.height()));
        QVERIFY(show(editor));
        QTRY_COMPARE(editor.size(), size_rule(image));
        QVERIFY(editor.canvas->isVisible());
        // Wider by hand: labels come back once they fit beside every page.
        editor.resize(1300, editor.height());
        settle();
        QCOMPARE(editor.width(), 1300);
        // An empty text means the button shows its icon alone. At 1300 the bar fits in one row,
        // but not yet with labels.
        QCOMPARE(editor.panel->tool_buttons.value(PEN)->text(), QString());
        QVERIFY(!editor.panel->two_rows());
        editor.resize(1600, editor.height());
        // The labels return in response to the resize, so the check polls until they are there.
        QTRY_COMPARE(editor.panel->tool_buttons.value(PEN)->text(), QStringLiteral("Stift"));
        QCOMPARE(editor.width(), 1600);
        // And narrow again: the window may shrink back to the rule.
        editor.resize(size_rule(image).width(), editor.height());
        settle();
        // If the labelled bar set the window's minimum width, the resize would stop short of the
        // rule here.
        QCOMPARE(editor.width(), size_rule(image).width());
    }

    // Whichever tool is picked or remembered, the window keeps the size of
    // the rule; the bar rearranges and the hint stays readable in full.
    void size_rule_for_every_tool_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<QSize>("image");
        for (const auto &[id, label] : TOOLS) {
            // "Picked" starts with the pen and switches by hand once the window is up;
            // "remembered" starts with the tool from the settings. The two reach the same page by
            // different paths.
            QTest::addRow("%s picked", qPrintable(id)) << id << false << QSize(400, 300);
            QTest::addRow("%s remembered", qPrintable(id)) << id << true << QSize(400, 300);
        }
        QTest::newRow("text on a large capture") << TEXT << true << QSize(3000, 2000);
        QTest::newRow("redact on a large capture") << REDACT << false << QSize(3000, 2000);
    }
    void size_rule_for_every_tool()
    {
        QFETCH(QString, tool);
        QFETCH(bool, remembered);
        QFETCH(QSize, image);
        config::Config cfg;
        cfg.set(QStringLiteral("editor/tool"), remembered ? tool : PEN);
        // Blackout hides the strength control: picking another mode later
        // must not widen the window either.
        cfg.set(QStringLiteral("editor/redact_mode"), BLACKOUT);
        ImageEditor editor(fixture::gradient_image(image.width(), image.height()), &cfg);
        // Taken out again right after construction, so they do not stay behind for other tests.
        // The check of panel->tool() below still finds the remembered tool, so the editor must
        // have read it when it was built.
        cfg.remove(QStringLiteral("editor/tool"));
        cfg.remove(QStringLiteral("editor/redact_mode"));
        QVERIFY(show(editor));
        const QSize rule = size_rule(image);
        QTRY_COMPARE(editor.size(), rule);
        QCOMPARE(editor.panel->tool(), remembered ? tool : PEN);
        if (!remembered)
            editor.panel->select_tool(tool);
        settle();
        QCOMPARE(editor.size(), rule);
        QVERIFY2(bar_fits(editor), qPrintable(tool));
        QVERIFY2(hint_readable(editor), qPrintable(editor.hint()->text()));
        // The tooltip carries the hint of the selected tool.
        QCOMPARE(editor.hint()->toolTip(), editor.panel->hint_text(tool));
        // Looked up by the mode's id and not by its label, so the entry's wording and position do
        // not matter. This brings back the strength control that blackout had hidden.
        editor.panel->redact_combo->setCurrentIndex(editor.panel->redact_combo->findData(PIXELATE));
        // Every other tool in turn: never wider, never cut.
        for (const auto &[id, label] : TOOLS) {
            editor.panel->select_tool(id);
            settle();
            QCOMPARE(editor.size(), rule);
            QVERIFY2(bar_fits(editor), qPrintable(id));
            QVERIFY2(hint_readable(editor), qPrintable(id));
        }
    }

    void opens_fitted_and_zooms()
    {
        ImageEditor big(fixture::gradient_image(3000, 2000));
        QCOMPARE(big.windowTitle(), QStringLiteral("Snaplark bearbeiten"));
        QVERIFY(show(big));
        QVERIFY(big.canvas->scale < 1.0);
        QVERIFY(big.canvas->width() <= scroll_of(big)->viewport()->width());
        // The label shows the scale in whole percent, rounded to nearest: 0.427 reads "43 %".
        QCOMPARE(big.zoom_label()->text(), QStringLiteral("%1 %").arg(std::lround(big.canvas->scale * 100)));

        ImageEditor small(fixture::gradient_image(400, 300), nullptr, nullptr, QStringLiteral("/tmp/bild.png"));
        // Just the file name goes into the title, without its folder.
        QCOMPARE(small.windowTitle(), QStringLiteral("Snaplark bearbeiten – bild.png"));
        QVERIFY(show(small));
        QCOMPARE(small.canvas->scale, 1.0);  // fitting never enlarges
        // zoom() multiplies the current scale, while set_zoom() sets it. The reset to 1.0 before
        // the next step keeps the factors apart; otherwise 1.25 * 0.8 would read "100 %".
        small.zoom(1.25);
        QCOMPARE(small.zoom_label()->text(), QStringLiteral("125 %"));
        small.set_zoom(1.0);
        small.zoom(0.8);
        QCOMPARE(small.zoom_label()->text(), QStringLiteral("80 %"));
        // Out-of-range values are clamped, not refused: 100 ends at a scale of 8, and 0.0001 below
        // ends at 0.05.
        small.set_zoom(100);
        QCOMPARE(small.zoom_label()->text(), QStringLiteral("800 %"));
        small.set_zoom(0.0001);
        QCOMPARE(small.zoom_label()->text(), QStringLiteral("5 %"));
        small.set_zoom(1.0);
        QTest::keyClick(&small, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(small.zoom_label()->text(), QStringLiteral("125 %"));
        // This image fits at a scale of 1.0, so the check holds for a return to the fitted size as
        // well as for a return to 100 %.
        QTest::keyClick(&small, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(small.zoom_label()->text(), QStringLiteral("100 %"));
    }

    // Both scroll bars and the save button take their look from the
    // application's style sheet.
    void styled_by_the_application()
    {
        ImageEditor editor(fixture::gradient_image(3000, 2000));
        QVERIFY(show(editor));
        // At full size the picture is larger than the view in both directions, so both bars have
        // to appear.
        editor.set_zoom(1.0);
        settle();
        QScrollBar *h = scroll_of(editor)->horizontalScrollBar();
        QScrollBar *v = scroll_of(editor)->verticalScrollBar();
        QVERIFY(h->isVisible() && v->isVisible());
        QCOMPARE(h->height(), 8);
        QCOMPARE(v->width(), 8);
        // The handle sits at the start of each bar.
        QCOMPARE(h->grab().toImage().pixelColor(12, 4), QColor(theme::LINE));
        // 4 is the middle of the 8 pixel wide bar, and 12 lies far enough along to be past the
        // rounded end of the handle.
        QCOMPARE(v->grab().toImage().pixelColor(4, 12), QColor(theme::LINE));
        grab_shot(editor, QStringLiteral("editor_scrolled"));

        auto *save = editor.findChild<QToolButton *>(QStringLiteral("saveButton"));
        QVERIFY(save);
        // Without a style sheet of its own, the button can have the colours checked below only
        // from outside.
        QVERIFY(save->styleSheet().isEmpty());
        const QImage button = save->grab().toImage();
        // The leftmost pixel at half height lies on the border, away from the corners.
        QCOMPARE(button.pixelColor(0, button.height() / 2), QColor(theme::LINE));
        QCOMPARE(save->palette().color(QPalette::ButtonText), QColor(theme::PAPER));
    }

    void view_drag_pans()
    {
        ImageEditor editor(fixture::gradient_image(3000, 2000));
        QVERIFY(show(editor));
        editor.set_zoom(1.0);
        QScrollBar *h = scroll_of(editor)->horizontalScrollBar();
        QScrollBar *v = scroll_of(editor)->verticalScrollBar();
        h->setValue(500);
        v->setValue(400);
        // The pointer's screen position drives the view; where on the canvas it is does not matter.
        const auto drag = Qt::KeyboardModifiers(keymap::modifier(editor.panel->keys(), keymap::DRAG_MODIFIER));
        const auto send = [&](QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                              Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
            // Built by hand to choose the global position freely while the local one stays the
            // same for each event.
            QMouseEvent event(type, QPointF(700, 500), global, button, buttons, mods);
            QApplication::sendEvent(editor.canvas, &event);
        };
        send(QEvent::MouseButtonPress, QPoint(600, 600), Qt::LeftButton, Qt::LeftButton, drag);
        send(QEvent::MouseMove, QPoint(550, 620), Qt::NoButton, Qt::LeftButton, drag);
        // The view moves against the pointer, as if the picture were held. From (600, 600) to
        // (550, 620) is -50 and +20, so the bars go from 500 to 550 and from 400 to 380.
        QCOMPARE(h->value(), 550);
        QCOMPARE(v->value(), 380);
        send(QEvent::MouseButtonRelease, QPoint(500, 600), Qt::LeftButton, Qt::NoButton, drag);
        // The release still moves the view: 100 pixels left of the press gives 500 + 100 = 600.
        QCOMPARE(h->value(), 600);
        send(QEvent::MouseMove, QPoint(0, 0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);  // no drag running
        QCOMPARE(h->value(), 600);
    }

    void discard_asks_only_with_marks()
    {
        ImageEditor empty(fixture::gradient_image(200, 100));
        // Would answer "no" and keep the window open; the empty title list below shows that it was
        // not consulted.
        Asked never(empty);
        QVERIFY(show(empty));
        QTest::keyClick(empty.canvas, Qt::Key_Escape);
        QVERIFY(!empty.isVisible());
        QCOMPARE(empty.result(), int(QDialog::Rejected));
        QVERIFY(never.titles.isEmpty());

        ImageEditor editor(fixture::gradient_image(200, 100));
        QVERIFY(show(editor));
        editor.canvas->add(StepBadge{QPointF(50, 50), 1, Qt::red, 14});
        Asked no(editor, false);
        editor.reject();
        QCOMPARE(no.titles, QStringList{QStringLiteral("Verwerfen")});
        // value(0) gives an empty string if nothing was asked, so the comparison fails cleanly
        // where an index access would abort.
        QCOMPARE(no.texts.value(0), QString::fromUtf8("Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen."));
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.canvas->marks.size(), 1);
        // While typing, discarding drops only the typed text and asks nothing.
        editor.panel->select_tool(TEXT);
        editor.canvas->start_text(QPointF(10, 10), QStringLiteral("Entwurf"));
        // The first reject() with an open draft is used up by the draft; it takes another one to
        // reach the question about the marks.
        editor.reject();
        QVERIFY(!editor.canvas->text_input());
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.canvas->marks.size(), 1);
        QCOMPARE(no.titles.size(), 1);
        // Takes over the editor's hooks from the earlier Asked, this time with "yes" as the
        // answer.
        Asked yes(editor, true);
        editor.reject();
        QCOMPARE(yes.titles.size(), 1);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Rejected));
    }

    // The real question: a message box with the designed texts, the standard
    // Yes and No buttons (in the language of the loaded translations) and No
    // as the default. The answer arrives when the box is shown.
    void discard_question_is_a_real_message_box_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("no keeps the window") << int(QMessageBox::No) << false;
        QTest::newRow("yes discards") << int(QMessageBox::Yes) << true;
    }
    void discard_question_is_a_real_message_box()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        ImageEditor editor(fixture::gradient_image(200, 100));
        QVERIFY(show(editor));
        editor.canvas->add(StepBadge{QPointF(50, 50), 1, Qt::red, 14});
        QString title, text;
        QStringList buttons;
        bool no_is_default = false;
        // Capturing the locals by reference works because the action runs inside editor.reject(),
        // whose modal loop ends before this function goes on.
        WhenShown<QMessageBox> box([&](QMessageBox *b) {
            title = b->windowTitle();
            text = b->text();
            for (QAbstractButton *button : b->buttons())
                buttons << button->text();
            no_is_default = b->defaultButton() == b->button(QMessageBox::No);
            // If the button is missing, the box is closed all the same; otherwise its modal loop
            // would not end and the run would hang.
            if (QAbstractButton *chosen = b->button(QMessageBox::StandardButton(answer)))
                chosen->click();
            else
                b->reject();
        });
        editor.reject();
        QVERIFY(box.shown);
        QCOMPARE(title, QStringLiteral("Verwerfen"));
        QCOMPARE(text, QString::fromUtf8("Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen."));
        // Qt's standard buttons take their texts from this translation context, so the expectation
        // follows whatever language is loaded.
        QStringList expected{QCoreApplication::translate("QPlatformTheme", "&Yes"),
                             QCoreApplication::translate("QPlatformTheme", "&No")};
        // The order of the buttons differs between desktops, so both lists are sorted before they
        // are compared.
        buttons.sort();
        expected.sort();
        QCOMPARE(buttons, expected);
        QVERIFY(no_is_default);
        QCOMPARE(editor.isVisible(), !closes);
        // Discarding closes the window but does not clear the canvas, so the mark is there in both
        // rows.
        QCOMPARE(editor.canvas->marks.size(), 1);
    }

    void escape_follows_cancel_binding()
    {
        config::Config cfg;
        keymap::KeyMap keys = keymap::defaults();
        keys[QStringLiteral("cancel")] = QStringLiteral("Ctrl+Q");
        keymap::save(&cfg, keys);
        ImageEditor editor(fixture::gradient_image(200, 100), &cfg);
        QVERIFY(show(editor));
        QTest::keyClick(editor.canvas, Qt::Key_Escape);
        // Sent to the window as well as to the canvas, since QDialog closes on Escape by itself,
        // independent of the key map.
        QTest::keyClick(&editor, Qt::Key_Escape);
        QVERIFY(editor.isVisible());
        QTest::keyClick(editor.canvas, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!editor.isVisible());
        // Puts the default keys back, so the changed binding does not stay in the settings for
        // later tests.
        keymap::save(&cfg, keymap::defaults());
    }

    void copy_puts_annotated_image_on_clipboard()
    {
        ImageEditor editor(fixture::gradient_image(200, 100));
        QVERIFY(show(editor));
        const StepBadge badge{QPointF(50, 50), 1, Qt::red, 14};
        editor.canvas->add(badge);
        QTest::keyClick(editor.canvas, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.action, QStringLiteral("copy"));
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        // The reference is rendered from the untouched base and the single badge, independent of
        // what the editor stored as its result.
        const QImage expected = render(editor.canvas->base, {badge});
        QCOMPARE(editor.result_image, expected);
        const QImage pasted = QGuiApplication::clipboard()->image();
        // The clipboard may hand the picture back in another pixel format, so it is converted
        // first and compared by pixel values.
        QCOMPARE(testing::max_pixel_difference(pasted.convertToFormat(expected.format()), expected), 0);
    }

    // With every way to the clipboard closed, "Kopieren" keeps the window
    // and its marks, says why, and a later "Hochladen" uploads.
    void failed_copy_keeps_the_image()
    {
        ImageEditor editor(fixture::gradient_image(200, 100));
        QStringList warnings;
        editor.warn = [&](QWidget *, const QString &title, const QString &text) { warnings << title + QLatin1Char('|') + text; };
        // Stands for a clipboard that cannot be reached; the editor learns of it through the false
        // return value.
        editor.copy_image = [](const QImage &) { return false; };
        QVERIFY(show(editor));
        editor.canvas->add(StepBadge{QPointF(50, 50), 1, Qt::red, 14});
        QTest::keyClick(editor.canvas, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(editor.isVisible());
        QCOMPARE(warnings, QStringList{QStringLiteral("Kopieren|") + editor::COPY_FAILED});
        QCOMPARE(editor.canvas->marks.size(), 1);
        // The same window is used again, which shows that the failed copy left it in working
        // order.
        QTest::keyClick(editor.canvas, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.action, QStringLiteral("upload"));
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }

    void ocr_button_and_key()
    {
        // This run has tesseract on its path; test_editor_no_ocr runs without.
        ImageEditor editor(fixture::gradient_image(200, 100));
        QVERIFY(editor.ocr_available());
        QPushButton *text_button = nullptr;
        for (auto *b : editor.findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly))
            if (b->text() == QStringLiteral("Text"))
                text_button = b;
        QVERIFY(text_button);
        QCOMPARE(text_button->toolTip(), QStringLiteral("Text erkennen und kopieren, ohne Hochladen (O)"));
        QVERIFY(show(editor));
        QTest::keyClick(editor.canvas, Qt::Key_O);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.action, QStringLiteral("ocr"));
        // Recognition needs the picture, so leaving by this way must fill result_image too.
        QVERIFY(!editor.result_image.isNull());
    }

    void edit_runs_modally()
    {
        // Once the window is up, draw with the real mouse path and press "Kopieren".
        bool pressed = false;
        WhenShown<ImageEditor> draw([&](ImageEditor *editor) {
            editor->panel->select_tool(STEP);
            // The step tool sets a badge with one click, so a single click is enough to change the
            // picture.
            QTest::mouseClick(editor->canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
            for (auto *b : editor->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (b->text() == QStringLiteral("Kopieren")) {
                    pressed = true;
                    b->click();
                }
            }
            // Without the button nobody would close the window, and edit() below would not return.
            if (!pressed)
                editor->done(QDialog::Rejected);
        });
        // Blocks until the window is closed; the action above runs in between, from the window's
        // own event loop.
        const EditResult copied = ImageEditor::edit(fixture::gradient_image(120, 90));
        QVERIFY(pressed);
        QCOMPARE(copied.action, QStringLiteral("copy"));
        QCOMPARE(copied.image.size(), QSize(120, 90));
        // Differs from the source if the badge was painted in. The source is converted first, so
        // that a different pixel format alone does not decide the outcome.
        QVERIFY(copied.image != fixture::gradient_image(120, 90).convertToFormat(copied.image.format()));

        // Closed from the title bar without marks: discarded, nothing asked.
        WhenShown<ImageEditor> close([](ImageEditor *editor) { editor->close(); });
        const EditResult discarded = ImageEditor::edit(fixture::gradient_image(120, 90));
        QVERIFY(close.shown);
        // A null image is how the caller learns that the edit was discarded.
        QVERIFY(discarded.image.isNull());
    }

    // Kept between edits: the same window comes back for the next edit with
    // nothing of the last one in it, and goes after the keeping time.
    void kept_window_serves_the_next_edit_fresh()
    {
        EditorKeeper keeper;
        // Turns null when the window is destroyed, which the last check of this test relies on.
        QPointer<ImageEditor> first;
        WId first_id = 0;
        {
            // Changes tool, marks, zoom and path on purpose, so that anything carried over into
            // the next edit shows up below.
            WhenShown<ImageEditor> draw([&](ImageEditor *editor) {
                first = editor;
                first_id = editor->winId();
                editor->panel->select_tool(STEP);
                QTest::mouseClick(editor->canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
                editor->set_zoom(2.0);
                editor->accept();
            });
            const EditResult uploaded
                = keeper.edit(fixture::gradient_image(120, 90), nullptr, QStringLiteral("/tmp/erstes.png"));
            QCOMPARE(uploaded.action, QStringLiteral("upload"));
            QVERIFY(uploaded.image != fixture::gradient_image(120, 90).convertToFormat(uploaded.image.format()));
        }
        QVERIFY(keeper.holding());
        QVERIFY(first);
        QVERIFY(!first->isVisible());
        QVERIFY(first->findChildren<Canvas *>().isEmpty());  // the pictures are not kept
        QCOMPARE(first->windowTitle(), QStringLiteral("Snaplark bearbeiten"));

        // A throwaway editor tells which tool a new window starts with, so the test need not name
        // it.
        const QString fresh_tool = ImageEditor(fixture::gradient_image(10, 10)).panel->tool();
        // Gathered as strings and compared after the edit: a failing QVERIFY inside the action
        // would leave just the lambda, and the window would stay open.
        QStringList seen;
        WhenShown<ImageEditor> look([&](ImageEditor *editor) {
            settle();
            grab_shot(*editor, QStringLiteral("editor_kept_second_edit"));
            // The native window id is compared too, since the same object could have been given a
            // new window on the screen.
            seen << (editor == first && editor->winId() == first_id ? QStringLiteral("same window")
                                                                     : QStringLiteral("new window"))
                 << editor->windowTitle() << QString::number(editor->canvas->marks.size())
                 << QString::number(editor->canvas->scale) << editor->panel->tool()
                 << QString::number(editor->canvas->base.width()) << editor->action
                 << (hint_readable(*editor) ? QStringLiteral("hint") : QStringLiteral("no hint"));
            editor->reject();  // no marks: nothing asked
        });
        // Shortened before the second edit, so that the wait for the window to go takes
        // milliseconds.
        keeper.set_keep_ms(50);
        const EditResult discarded = keeper.edit(fixture::gradient_image(300, 200), nullptr);
        QVERIFY(discarded.image.isNull());
        // In order: window, title without the earlier path, no marks, scale 1 because 300 x 200
        // fits, the starting tool, the width of the new picture, the initial action and the
        // readable hint.
        QCOMPARE(seen, (QStringList{QStringLiteral("same window"), QStringLiteral("Snaplark bearbeiten"),
                                    QStringLiteral("0"), QStringLiteral("1"), fresh_tool, QStringLiteral("300"),
                                    QStringLiteral("upload"), QStringLiteral("hint")}));
        QTRY_VERIFY(!keeper.holding());
        QVERIFY(!first);
    }

    void upload_shortcut_accepts()
    {
        ImageEditor editor(fixture::gradient_image(200, 100));
        QVERIFY(show(editor));
        editor.canvas->add(Shape{QRectF(10, 10, 50, 50), Qt::red, 4});
        QTest::keyClick(editor.canvas, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.action, QStringLiteral("upload"));
        // The canvas keeps its base and marks after the window has closed, so the result can be
        // rendered again and compared.
        QCOMPARE(editor.result_image, render(editor.canvas->base, editor.canvas->marks));
    }

    void overwrite_leaves_no_old_bytes()
    {
        // A 2 MB PNG of noise, then a small edited image saved over it.
        QImage noise(1000, 700, QImage::Format_RGB32);
        // A fixed seed gives the same noise on each run, and with it the same file size. Unsigned
        // overflow in the step below wraps by definition.
        quint32 seed = 7;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                // Dropping the low 8 bits leaves 24 for red, green and blue. Such noise hardly
                // compresses, so the file stays near 1000 * 700 * 3 = 2.1 million bytes.
                noise.setPixel(x, y, seed >> 8);
            }
        const QString path = temp_path(QStringLiteral("gross.png"));
        QVERIFY(noise.save(path, "PNG"));
        QVERIFY(QFileInfo(path).size() > 2000000);
        // For a file of the current user Qt reports both the owner and the user flags, so both are
        // needed for the comparison below. Group read is an extra bit that a newly created file
        // might not have.
        const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, mode));

        ImageEditor editor(fixture::gradient_image(120, 80), nullptr, nullptr, path);
        QVERIFY(show(editor));
        editor.canvas->add(Shape{QRectF(10, 10, 50, 50), Qt::red, 4});
        QTest::keyClick(editor.canvas, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(editor.action, QStringLiteral("saved"));
        QVERIFY(!editor.isVisible());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Far below the old 2 MB: the file was replaced and not just written over at its start.
        QVERIFY(bytes.size() < 100000);
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ExeOwner | QFile::ExeUser), mode);
        // A PNG ends with this chunk, so leftover bytes of the longer old file would show up
        // behind it.
        QVERIFY(bytes.endsWith(QByteArray::fromHex("0000000049454e44ae426082")));  // IEND chunk
        QImage reread;
        QVERIFY(reread.loadFromData(bytes));
        QCOMPARE(reread.convertToFormat(QImage::Format_RGB32), editor.result_image.convertToFormat(QImage::Format_RGB32));
        // No temporary or backup file with this prefix may remain beside the target.
        QCOMPARE(QDir(testing::test_home()).entryList({QStringLiteral("gross*")}, QDir::Files),
                 QStringList{QStringLiteral("gross.png")});
    }

    void read_only_target_warns_and_stays()
    {
        const QString path = temp_path(QStringLiteral("geschuetzt.png"));
        QVERIFY(fixture::gradient_image(50, 50).save(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser));
        // Read in a lambda called on the spot, so the file is closed again before the editor tries
        // to write to it.
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        ImageEditor editor(fixture::gradient_image(50, 50), nullptr, nullptr, path);
        Asked warned(editor);
        QVERIFY(show(editor));
        editor.canvas->add(Shape{QRectF(10, 10, 20, 20), Qt::red, 4});
        editor.save_locally();
        QCOMPARE(warned.titles, QStringList{QStringLiteral("Fehler beim Speichern")});
        QCOMPARE(warned.texts.value(0), QString::fromUtf8("Datei konnte nicht überschrieben werden:\n%1").arg(path));
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.canvas->marks.size(), 1);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A failed save must leave the old content as it was, not cut short or half written.
        QCOMPARE(f.readAll(), before);
    }

    void save_as_formats_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        // A name without an extension gets ".png". The explicit lengths fix how many leading bytes
        // are compared.
        QTest::newRow("no extension") << "ohne" << "ohne.png" << QByteArray("\x89PNG", 4);
        QTest::newRow("jpg") << "foto.jpg" << "foto.jpg" << QByteArray("\xff\xd8\xff", 3);
        QTest::newRow("webp") << "foto.webp" << "foto.webp" << QByteArray("RIFF", 4);
    }
    void save_as_formats()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        config::Config cfg;
        cfg.set(QStringLiteral("local_save_path"), testing::test_home());
        ImageEditor editor(fixture::gradient_image(80, 60), &cfg);
        QString asked_title, asked_initial;
        // Takes the place of the file dialog: notes the title and the suggested path, then returns
        // the chosen one.
        editor.ask_save_path = [&](QWidget *, const QString &title, const QString &initial, const QString &) {
            asked_title = title;
            asked_initial = initial;
            return temp_path(chosen);
        };
        QVERIFY(show(editor));
        QTest::keyClick(editor.canvas, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(asked_title, QStringLiteral("Screenshot speichern unter"));
        // The suggestion is a file in the configured folder, so its parent must be that folder.
        QCOMPARE(QFileInfo(asked_initial).absolutePath(), QFileInfo(testing::test_home()).absoluteFilePath());
        QCOMPARE(editor.action, QStringLiteral("saved"));
        QFile file(temp_path(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first bytes show the real format, which must follow the chosen extension; a PNG
        // merely named "foto.jpg" would fail here.
        QVERIFY(file.readAll().startsWith(magic));
    }

    void save_as_cancelled_stays_open()
    {
        ImageEditor editor(fixture::gradient_image(80, 60));
        // An empty path is what a cancelled file dialog returns.
        editor.ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) { return QString(); };
        QVERIFY(show(editor));
        editor.save_as();
        QVERIFY(editor.isVisible());
        // The action keeps its initial value, because nothing was saved.
        QCOMPARE(editor.action, QStringLiteral("upload"));
    }

    void save_locally_into_folder()
    {
        config::Config cfg;
        const QString folder = temp_path(QStringLiteral("ablage"));
        QVERIFY(QDir().mkpath(folder));
        cfg.set(QStringLiteral("local_save_path"), folder);
        // A pattern without placeholders gives a file name known in advance: "fest" becomes
        // "fest.png".
        cfg.set(QStringLiteral("filename_pattern"), QStringLiteral("fest"));
        ImageEditor editor(fixture::gradient_image(80, 60), &cfg);
        bool asked = false;
        editor.ask_save_path = [&](QWidget *, const QString &, const QString &, const QString &) {
            asked = true;
            return QString();
        };
        QVERIFY(show(editor));
        editor.save_locally();
        QVERIFY(!asked);
        QCOMPARE(editor.action, QStringLiteral("saved"));
        QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("fest.png"))).isFile());
        // A missing folder falls back to the save dialog without a message.
        cfg.set(QStringLiteral("local_save_path"), temp_path(QStringLiteral("fehlt")));
        ImageEditor again(fixture::gradient_image(80, 60), &cfg);
        // The copied hook still refers to the same asked variable, so the second editor sets the
        // flag checked below.
        again.ask_save_path = editor.ask_save_path;
        QVERIFY(show(again));
        again.save_locally();
        QVERIFY(asked);
        // The dialog came up and returned an empty path, so the window stays open as after any
        // cancelled save.
        QVERIFY(again.isVisible());
        cfg.remove(QStringLiteral("filename_pattern"));
        // Without a pattern the default name applies: the prefix, eight digits, an underscore and
        // six digits.
        QVERIFY(QRegularExpression(QStringLiteral("^Snaplark_\\d{8}_\\d{6}\\.png$")).match(again.suggested_name()).hasMatch());
        cfg.set(QStringLiteral("filename_pattern"), QStringLiteral("<title>-<yyyy>"));
        // The window was built before this setting changed, so the name is read from the settings
        // at each call. Without a title, <title> becomes "Screenshot".
        QCOMPARE(again.suggested_name(), QStringLiteral("Screenshot-%1.png").arg(QDate::currentDate().year()));
        cfg.remove(QStringLiteral("filename_pattern"));
    }
};

// Supplies main() with a QApplication. The moc file has to be included below because the Q_OBJECT
// class is declared in a source file and not in a header.
QTEST_MAIN(TestEditorWindow)
#include "test_editor_window.moc"
