/*
 * Drives the editor's privacy scan from end to end on a rendered terminal picture whose password
 * position is known. The tests open an editor window on that picture, then press the guard's
 * button, undo, or call accept(), and read the outcome from the guard, the canvas and the editor's
 * action and result image. Two of them connect to box_shown before calling accept(), because the
 * box has to be answered from inside that call. The scan runs on after the window appears, so a
 * test either waits for it to end or relies on it still running.
 */
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "config.h"
#include "editor/canvas.h"
#include "editor/editor_window.h"
#include "editor/privacy_guard.h"
#include "editor/tool_panel.h"
#include "support/secret_screens.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::editor;

namespace {

// A terminal line with a password after its label, in the shipped font.
testing::SecretScreen planted_password()
{
    using namespace testing::secret_screens_detail;
    // Just one piece is marked secret, which is why the tests expect a single finding and take
    // planted[0] as the password's place.
    const QVector<Line> lines = {{plain(QStringLiteral("$ mysql -u admin -p"))},
                                 {plain(QStringLiteral("Passwort: ")), secret(secrets::PASSWORD, QStringLiteral("Wz7!rKq29vLm"))},
                                 {plain(QStringLiteral("Welcome to the monitor."))}};
    return render(QStringLiteral("guard"), Style{QStringLiteral("terminal"), QSize(520, 160)}, lines, 16, false,
                  testing::source_dir() + QStringLiteral("/fonts"));
}

bool show(QWidget &window)
{
    // show() only requests the window; the wait tells whether it really got on screen, and callers
    // put the result in QVERIFY.
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

void shot(QWidget &window, const QString &name)
{
    window.grab().save(QDir(testing::screenshot_dir()).filePath(name + QStringLiteral(".png")));
}

QPushButton *button_named(QWidget *box, const QString &text)
{
    // Searches nested children too and compares the exact caption, so a caption that differs in
    // one character gives nullptr.
    for (QPushButton *button : box->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

}  // namespace

class TestPrivacyGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so without the text recogniser nothing
        // here runs or fails.
        if (!secrets::available())
            QSKIP("no tesseract");
    }

    // Found, outlined over the picture only, blacked out in one step that one undo takes back.
    void outlines_and_blacks_out_in_one_step()
    {
        const testing::SecretScreen screen = planted_password();
        ImageEditor editor(screen.image);
        QVERIFY(show(editor));
        PrivacyGuard *guard = editor.privacy_guard();
        QVERIFY(guard);
        // Keeps the event loop going while it polls, up to 20 seconds, so the scan's result can be
        // delivered.
        QTRY_VERIFY_WITH_TIMEOUT(!guard->scanning(), 20000);
        const QVector<secrets::Finding> found = guard->uncovered();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].kind, secrets::PASSWORD);
        QVERIFY(found[0].rect.intersects(screen.planted[0].rect));
        // The canvas must hold the guard's own list: what is outlined is what the button will
        // cover.
        QCOMPARE(editor.canvas->findings(), found);
        QTRY_VERIFY(guard->button()->isVisible());
        shot(editor, QStringLiteral("privacy_editor_outlined"));
        // The outline is drawn on the canvas, not into the picture.
        const QImage unmarked = editor.canvas->result();
        // The sampled pixel lies 2 px left of and above the finding, just outside it, and must
        // equal the source picture.
        QCOMPARE(unmarked.pixelColor(found[0].rect.topLeft() - QPoint(2, 2)),
                 screen.image.pixelColor(found[0].rect.topLeft() - QPoint(2, 2)));

        // Counted before the click, so the check is on the difference and holds for whatever count
        // the editor starts with.
        const int steps = editor.canvas->undo_steps();
        QTest::mouseClick(guard->button(), Qt::LeftButton);
        QCOMPARE(editor.canvas->undo_steps(), steps + 1);
        QVERIFY(editor.panel->undo_button->isEnabled());
        // A covered finding leaves both lists at once, and with nothing left to cover the button
        // goes too.
        QVERIFY(guard->uncovered().isEmpty());
        QVERIFY(editor.canvas->findings().isEmpty());
        QVERIFY(!guard->button()->isVisible());
        QVERIFY(testing::blacked_out(editor.canvas->result(), screen.planted[0].rect));
        shot(editor, QStringLiteral("privacy_editor_blacked_out"));

        // Undo removes the blackout, and the same finding has to be back immediately: the checks
        // below do not wait for another scan.
        QTest::mouseClick(editor.panel->undo_button, Qt::LeftButton);
        QVERIFY(editor.canvas->marks.isEmpty());
        QCOMPARE(guard->uncovered(), found);
        QVERIFY(guard->button()->isVisible());
    }

    // "Hochladen" with an uncovered finding asks once, in the real box.
    void upload_asks_about_uncovered_findings_data()
    {
        // The caption to click, whether the editor closes, and whether the password is black in
        // the result. In the last row the third value is not read, since the test returns early
        // when the editor stays open.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("black");
        QTest::newRow("black out") << BLACK_OUT_AND_UPLOAD << true << true;
        QTest::newRow("anyway") << UPLOAD_ANYWAY << true << false;
        QTest::newRow("back to editing") << QStringLiteral("Abbrechen") << false << false;
    }
    void upload_asks_about_uncovered_findings()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        QFETCH(bool, black);
        const testing::SecretScreen screen = planted_password();
        ImageEditor editor(screen.image);
        QVERIFY(show(editor));
        PrivacyGuard *guard = editor.privacy_guard();
        QTRY_VERIFY_WITH_TIMEOUT(!guard->scanning(), 20000);
        QCOMPARE(guard->uncovered().size(), 1);

        int asked = 0;
        // Connected before accept(), which must not return until the box is answered: asked is
        // compared right after the call.
        connect(guard, &PrivacyGuard::box_shown, this, [&](QWidget *box) {
            ++asked;
            auto *question = qobject_cast<QMessageBox *>(box);
            QVERIFY(question);
            // Enter takes the default button, so it has to be the answer that covers the password.
            QCOMPARE(question->defaultButton()->text(), BLACK_OUT_AND_UPLOAD);
            QVERIFY(button_named(box, UPLOAD_ANYWAY));
            // Kinds and counts only: the password itself is never shown.
            QVERIFY(question->text().contains(QStringLiteral("1 × Passwort")));
            // The first three characters are enough to catch a shortened form of the password as
            // well.
            QVERIFY(!question->text().contains(QStringLiteral("Wz7")));
            if (answer == BLACK_OUT_AND_UPLOAD)
                shot(*box, QStringLiteral("privacy_question"));
            button_named(box, answer)->click();
        });
        editor.accept();
        QCOMPARE(asked, 1);
        QCOMPARE(editor.isVisible(), !closed);
        if (!closed)
            return;
        QCOMPARE(editor.action, QStringLiteral("upload"));
        // Works both ways: after the upload-anyway answer the password area must not be black.
        QCOMPARE(testing::blacked_out(editor.result_image, screen.planted[0].rect), black);
    }

    // Pressed while the scan runs: the upload waits, visibly, and may skip the wait.
    void upload_waits_for_the_scan_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::newRow("waits, then asks") << false;
        QTest::newRow("skipped") << true;
    }
    void upload_waits_for_the_scan()
    {
        // With skip the wait box is clicked away and no question follows; without it the question
        // comes as a second box.
        QFETCH(bool, skip);
        const testing::SecretScreen screen = planted_password();
        ImageEditor editor(screen.image);
        QVERIFY(show(editor));
        PrivacyGuard *guard = editor.privacy_guard();
        // Deliberately no wait here: the wait box appears only if the scan is still running when
        // accept() is called.
        QVERIFY(guard->scanning());
        QStringList boxes;
        connect(guard, &PrivacyGuard::box_shown, this, [&](QWidget *box) {
            boxes << box->objectName();
            if (box->objectName() == QLatin1String("privacyWait")) {
                QVERIFY(box->findChild<QLabel *>()->text() == CHECKING);
                shot(*box, QStringLiteral("privacy_waiting"));
                if (skip)
                    button_named(box, SKIP_CHECK)->click();
                // In the row without a skip nothing is clicked, so the wait box has to go by
                // itself once the scan ends.
                return;
            }
            button_named(box, UPLOAD_ANYWAY)->click();
        });
        editor.accept();
        // value(0) gives an empty string if no box came, so the comparison fails cleanly instead
        // of reading past the list.
        QCOMPARE(boxes.value(0), QStringLiteral("privacyWait"));
        QCOMPARE(boxes.size(), skip ? 1 : 2);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.action, QStringLiteral("upload"));
    }

    // The setting off: no scan, no question.
    void setting_off_asks_nothing()
    {
        config::Config cfg;
        cfg.set(QStringLiteral("privacy_guard"), false);
        ImageEditor editor(planted_password().image, &cfg);
        // Removed before the first check that could end the test early; the editor must have read
        // the setting while it was built.
        cfg.remove(QStringLiteral("privacy_guard"));
        QVERIFY(show(editor));
        QVERIFY(!editor.privacy_guard());
        // No slot answers a box in this test, so accept() has to close the editor unaided.
        editor.accept();
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.action, QStringLiteral("upload"));
    }
};

QTEST_MAIN(TestPrivacyGuard)
#include "test_privacy_guard.moc"
