// The capture roads on a real sway (scripts/sway-session): its headless
// output shows a known background, the pointer and the keys are the
// compositor's own (moved through its IPC, typed with wtype), and every
// picture is checked pixel by pixel against that background.
#include <functional>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "capture.h"
#include "logger.h"
#include "overlay.h"
#include "support/fake_pattern.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::capture;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << args << process.readAllStandardError();
        return false;
    }
    return true;
}

bool sway(const QString &command) { return run(QStringLiteral("swaymsg"), {command}); }

// The pointer device (tests/support/sway_input), for all tests, and where
// it was put last.
QProcess *pointer_device = nullptr;
QPoint pointer_at;

bool pointer(const QByteArray &command)
{
    pointer_device->write(command + '\n');
    if (!pointer_device->waitForReadyRead(5000))
        return false;
    return pointer_device->readLine().trimmed() == "ok";
}

bool pointer_to(const QPoint &at)
{
    pointer_at = at;
    return pointer("move " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()));
}

// What the compositor shows, read by grim.
QImage screen_by_grim()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    if (!run(QStringLiteral("grim"), {path}))
        return {};
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

QImage rgb(const QImage &image) { return image.convertToFormat(QImage::Format_RGB32); }

// The headless output draws the pointer into its pictures, so every read
// (grim's, the portal's) has it: the two pictures are compared around it.
int difference_beside_pointer(const QImage &read, const QImage &expected, const QPoint &pointer)
{
    const QRect hole(pointer - QPoint(16, 16), QSize(48, 48));
    QImage a = rgb(read), b = rgb(expected);
    for (QImage *image : {&a, &b}) {
        QPainter painter(image);
        painter.fillRect(hole, Qt::black);
    }
    return testing::max_pixel_difference(a, b);
}

const QPoint RESTING_POINTER(1100, 600);

// The overlay's instruction box, dark, at the top centre.
bool shows_overlay(const QImage &screen)
{
    const QColor c = screen.pixelColor(screen.width() / 2 - 200, 28);
    return std::max({c.red(), c.green(), c.blue()}) <= 48;
}

// A window of the test's own showing a picture, at a fixed size (which sway
// floats) and without decoration.
class PatternWindow : public QWidget
{
public:
    explicit PatternWindow(const QImage &picture) : QWidget(nullptr, Qt::FramelessWindowHint), _picture(picture)
    {
        setFixedSize(picture.size());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, _picture); }

private:
    QImage _picture;
};

void shot(const QImage &image, const QString &name)
{
    image.save(testing::screenshot_dir() + QStringLiteral("/sway_") + name + QStringLiteral(".png"));
}

// Runs a region capture; `drive` acts once the overlay is up and frozen,
// and must end the selection with real input (`by_input` tells whether it
// did). Whatever it leaves open is cancelled, so a failed check cannot hang
// the test.
CaptureResult region(const QString &source, const std::function<void()> &drive, bool &by_input, bool live = false)
{
    by_input = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ScreenOverlay *overlay = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *o = qobject_cast<ScreenOverlay *>(w); o && o->isVisible())
                overlay = o;
        if (!overlay || overlay->waiting || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
            return;
        poll.stop();
        QPointer<ScreenOverlay> guard = overlay;
        QSignalSpy finished(overlay, &ScreenOverlay::finished);
        drive();
        by_input = !finished.isEmpty() || (guard && finished.wait(5000));
        if (!by_input && guard)
            guard->cancel();
    });
    poll.start();
    return capture::capture(AREA, false, nullptr, source, live);
}

}  // namespace

class TestCaptureSway : public QObject
{
    Q_OBJECT

    QImage _pattern;
    QProcess _pointer;

private slots:
    void initTestCase()
    {
        logger::setup_logging();  // the log tells which source read and how long freezing took
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        QVERIFY(is_wayland());
        const QSize size = QGuiApplication::primaryScreen()->geometry().size();
        QVERIFY(size.width() >= 800 && size.height() >= 400);
        pointer_device = &_pointer;
        _pointer.start(testing::binary_dir() + QStringLiteral("/tests/support/sway_input"),
                       {QString::number(size.width()), QString::number(size.height())});
        QVERIFY(_pointer.waitForReadyRead(5000));
        QCOMPARE(_pointer.readLine().trimmed(), QByteArray("ready"));
        _pattern = rgb(testing::fake_pattern(size.width(), size.height()));
        const QString path = testing::test_home() + QStringLiteral("/pattern.png");
        QVERIFY(_pattern.save(path));
        QVERIFY(pointer_to(RESTING_POINTER));
        QVERIFY(sway(QStringLiteral("output * bg %1 fill").arg(path)));
        // The background client draws in its own time.
        QTRY_COMPARE_WITH_TIMEOUT(difference_beside_pointer(screen_by_grim(), _pattern, RESTING_POINTER), 0, 5000);
    }

    void cleanupTestCase()
    {
        _pointer.closeWriteChannel();
        QVERIFY(_pointer.waitForFinished(5000));
    }

    // Every test starts on the bare desktop: a window closed at the end of
    // the last one may still be on the screen for a moment.
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(difference_beside_pointer(screen_by_grim(), _pattern, pointer_at), 0, 5000);
    }

    void sources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("Auto") << AUTO;
        QTest::newRow("Portal") << PORTAL;
        QTest::newRow("grim") << QStringLiteral("grim");
    }

    void full_screen_data() { sources_data(); }
    void full_screen()
    {
        QFETCH(QString, source);
        QVERIFY(pointer_to(RESTING_POINTER));
        const CaptureResult result = capture::capture(FULLSCREEN, false, nullptr, source);
        QCOMPARE(difference_beside_pointer(result.image, _pattern, RESTING_POINTER), 0);
    }

    // A window of a fixed size floats, in the middle: grim reads it where
    // sway says the focused window is. The portal reads no window: the screen
    // under the pointer.
    void window_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("window_read");
        QTest::newRow("Auto") << AUTO << true;
        QTest::newRow("Portal") << PORTAL << false;
        QTest::newRow("grim") << QStringLiteral("grim") << true;
    }
    void window()
    {
        QFETCH(QString, source);
        QFETCH(bool, window_read);
        QVERIFY(pointer_to(RESTING_POINTER));
        const QImage picture = rgb(testing::fake_pattern(400, 300).mirrored(true, false));
        PatternWindow window(picture);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint middle(_pattern.width() / 2, _pattern.height() / 2);
        QImage screen;
        QTRY_COMPARE_WITH_TIMEOUT((screen = screen_by_grim()).pixel(middle), picture.pixel(200, 150), 5000);
        const CaptureResult result = capture::capture(WINDOW, false, nullptr, source);
        if (window_read)
            QCOMPARE(testing::max_pixel_difference(rgb(result.image), picture), 0);
        else
            QCOMPARE(difference_beside_pointer(result.image, screen, RESTING_POINTER), 0);
    }

    // The frozen overlay shows the desktop (as the compositor draws it), and
    // a drag of the real pointer gives the desktop's pixels under it. The
    // live setting gets a frozen overlay too: sway draws nothing under a
    // full-screen window, so a see-through one would show black.
    void region_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("live");
        QTest::newRow("Auto") << AUTO << false;
        QTest::newRow("Portal") << PORTAL << false;
        QTest::newRow("grim") << QStringLiteral("grim") << false;
        QTest::newRow("live") << AUTO << true;
    }
    void region()
    {
        QFETCH(QString, source);
        QFETCH(bool, live);
        QVERIFY(pointer_to(RESTING_POINTER));
        QImage overlay_shot, selecting;
        bool by_input = false;
        const CaptureResult result = ::region(
            source,
            [&] {
                // The compositor shows the overlay (its instruction on top) and,
                // left of the magnifier beside the pointer, the desktop as it was.
                const QRect clear(0, 100, 900, 300);
                QTRY_VERIFY_WITH_TIMEOUT(shows_overlay(overlay_shot = screen_by_grim()), 5000);
                QCOMPARE(testing::max_pixel_difference(overlay_shot.copy(clear), _pattern.copy(clear)), 0);
                QVERIFY(pointer_to({100, 80}));
                QVERIFY(pointer("press"));
                QVERIFY(pointer_to({200, 150}));
                QVERIFY(pointer_to({300, 200}));
                // While dragging: the selection undimmed (inside its frame,
                // away from the pointer), the rest dimmed.
                const QRect inside(102, 82, 170, 90);
                const QPoint outside(600, 400);
                QTRY_VERIFY_WITH_TIMEOUT(
                    (selecting = screen_by_grim()).pixelColor(outside) != _pattern.pixelColor(outside), 5000);
                QCOMPARE(testing::max_pixel_difference(selecting.copy(inside), _pattern.copy(inside)), 0);
                QVERIFY(pointer("release"));
            },
            by_input, live);
        shot(overlay_shot, QStringLiteral("overlay_") + QString(QTest::currentDataTag()));
        shot(selecting, QStringLiteral("overlay_selecting_") + QString(QTest::currentDataTag()));
        QVERIFY(by_input);
        QCOMPARE(result.image.size(), QSize(200, 120));
        QCOMPARE(testing::max_pixel_difference(rgb(result.image), _pattern.copy(100, 80, 200, 120)), 0);
    }

    // Escape typed through the compositor reaches the overlay: nothing taken.
    void region_cancelled_by_a_real_key()
    {
        bool by_input = false;
        const CaptureResult result = ::region(
            AUTO,
            [] {
                QVERIFY(run(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("Escape")}));
            },
            by_input);
        QVERIFY(by_input);
        QVERIFY(result.image.isNull());
    }
};

QTEST_MAIN(TestCaptureSway)
#include "test_capture_sway.moc"
