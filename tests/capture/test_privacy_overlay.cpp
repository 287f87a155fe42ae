/*
 * Drives the capture overlay over a prepared screen picture and checks that a visible password is
 * found and painted over before an upload. planted_screen() supplies the picture and the
 * password's place; run() hands the open overlays to a callback, which drags a selection, waits
 * for the guard's scan and clicks, and afterwards returns the result. Findings count from the
 * selection's corner while the planted place counts from the screen's, so comparisons shift one of
 * them by the selection's top left.
 */
#include <QAbstractButton>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "editor/canvas.h"
#include "editor/privacy_guard.h"
#include "editor/tool_panel.h"
#include "overlay.h"
#include "overlay_driver.h"
#include "support/secret_screens.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::capture;
using namespace overlay_driver;

namespace {

// A terminal asked for at 480 by 150 covers x 300 to 779 and y 200 to 349 from here, inside the
// selection dragged from (260, 170) to (820, 400).
const QPoint PLACED(300, 200);

// The screen's picture with a terminal showing a password at PLACED.
struct PlantedScreen {
    QPixmap picture;
    QRect secret;  // on the screen, in its pixels
};

PlantedScreen planted_screen()
{
    using namespace testing::secret_screens_detail;
    const QVector<Line> lines = {{plain(QStringLiteral("$ psql -U admin"))},
                                 {plain(QStringLiteral("password: ")), secret(secrets::PASSWORD, QStringLiteral("Hq4#mZt81pXe"))},
                                 {plain(QStringLiteral("psql (15.4)"))}};
    const testing::SecretScreen terminal = render(QStringLiteral("overlay"), Style{QStringLiteral("terminal"), QSize(480, 150)},
                                                  lines, 16, true, testing::source_dir() + QStringLiteral("/fonts"));
    QScreen *screen = QGuiApplication::primaryScreen();
    QImage image(screen->geometry().size() * screen->devicePixelRatio(), QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x4a, 0x5a));
    // The temporary painter ends with this statement, so the image is finished before it becomes a
    // pixmap.
    QPainter(&image).drawImage(PLACED, terminal.image);
    return {QPixmap::fromImage(image), terminal.planted[0].rect.translated(PLACED)};
}

// Finds a toolbar button by its exact text and passes over hidden ones. A null result can
// therefore also mean that the button exists but is not on offer, which is how the first test
// checks that nothing is left to black out.
QAbstractButton *button(ScreenOverlay *o, const QString &text)
{
    for (QAbstractButton *b : o->toolbar->findChildren<QAbstractButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

}  // namespace

class TestPrivacyOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here leaves out the whole class, as both tests need the text recognition.
        if (!secrets::available())
            QSKIP("no tesseract");
    }

    // Found once the selection is made and again after it moved; "Alles
    // schwärzen" covers it, and an upload of covered findings asks nothing.
    void selection_scanned_outlined_and_blacked_out()
    {
        const PlantedScreen screen = planted_screen();
        QRect selection;
        int asked = 0;
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(260, 170), QPoint(820, 400));
                editor::PrivacyGuard *guard = ov->privacy_guard();
                QVERIFY(guard);
                connect(guard, &editor::PrivacyGuard::box_shown, ov, [&] { ++asked; });
                QTRY_VERIFY_WITH_TIMEOUT(!guard->scanning(), 20000);
                QCOMPARE(guard->uncovered().size(), 1);
                // A finding at (50, 40) in a selection starting at (260, 170) lies at (310, 210)
                // on the screen.
                QVERIFY(guard->uncovered()[0].rect.translated(ov->selection().topLeft()).intersects(screen.secret));
                QVERIFY(button(ov, editor::BLACK_OUT_ALL));
                // The spy exists before update(), so the repaint cannot be missed and the picture
                // is grabbed after it.
                QSignalSpy painted(ov, &ScreenOverlay::painted);
                ov->update();
                QVERIFY(painted.wait());
                ov->grab().save(QDir(testing::screenshot_dir()).filePath(QStringLiteral("privacy_overlay_outlined.png")));

                // Moved: the old findings are dropped and the new picture scanned.
                drag(ov->canvas, QPoint(300, 30), QPoint(280, 20), Qt::AltModifier);
                // Checked with no waiting in between: stale findings must be gone as soon as the
                // move ends. The drag of 20 left and 10 up leaves the terminal inside the
                // selection, so the password can be found again.
                QVERIFY(guard->scanning());
                QVERIFY(guard->uncovered().isEmpty());
                QTRY_VERIFY_WITH_TIMEOUT(!guard->scanning(), 20000);
                QCOMPARE(guard->uncovered().size(), 1);
                QVERIFY(guard->uncovered()[0].rect.translated(ov->selection().topLeft()).intersects(screen.secret));

                button(ov, editor::BLACK_OUT_ALL)->click();
                QCOMPARE(ov->canvas->marks.size(), 1);
                QVERIFY(!button(ov, editor::BLACK_OUT_ALL));
                // Taken after the move, as the result image starts at the final corner; the
                // planted place is shifted by it below.
                selection = ov->selection();
                button(ov, QStringLiteral("Hochladen"))->click();
            },
            true, nullptr, false, screen.picture);
        QCOMPARE(asked, 0);
        QCOMPARE(result.action, UPLOAD);
        QVERIFY(testing::blacked_out(result.image, screen.secret.translated(-selection.topLeft())));
    }

    // "Hochladen" with the finding uncovered asks; the default answer blacks it out.
    void upload_asks_and_blacks_out()
    {
        const PlantedScreen screen = planted_screen();
        QRect selection;
        const CaptureResult result = run(
            [&](const QList<ScreenOverlay *> &o) {
                ScreenOverlay *ov = o[0];
                drag(ov, QPoint(260, 170), QPoint(820, 400));
                editor::PrivacyGuard *guard = ov->privacy_guard();
                QTRY_VERIFY_WITH_TIMEOUT(!guard->scanning(), 20000);
                // Connected before the click, because the question is answered from inside this
                // handler; Return presses the box's default button.
                connect(guard, &editor::PrivacyGuard::box_shown, ov, [&](QWidget *box) {
                    auto *question = qobject_cast<QMessageBox *>(box);
                    QVERIFY(question);
                    question->grab().save(
                        QDir(testing::screenshot_dir()).filePath(QStringLiteral("privacy_overlay_question.png")));
                    QTest::keyClick(question, Qt::Key_Return);
                });
                selection = ov->selection();
                button(ov, QStringLiteral("Hochladen"))->click();
            },
            true, nullptr, false, screen.picture);
        QCOMPARE(result.action, UPLOAD);
        QVERIFY(testing::blacked_out(result.image, screen.secret.translated(-selection.topLeft())));
    }
};

QTEST_MAIN(TestPrivacyOverlay)
#include "test_privacy_overlay.moc"
