// Window captures under a reparenting window manager (openbox): the active
// window comes out as exactly its own pixels, whatever frame and title bar
// the window manager draws around it.
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include "capture.h"
#include "support/fake_pattern.h"
#include "support/testenv.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::capture;

namespace {

// A managed window (title bar and all) that shows a pattern of its own.
class PatternWindow : public QWidget
{
public:
    explicit PatternWindow(const QSize &size) : pattern(testing::fake_pattern(size.width(), size.height()))
    {
        pattern.invertPixels();  // unlike the root's pattern around it
        pattern = pattern.convertToFormat(QImage::Format_RGB32);
        setWindowTitle(QStringLiteral("Muster"));
        setFixedSize(size);
    }
    QImage pattern;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, pattern); }
};

QString active_window()
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class TestWindowFrames : public QObject
{
    Q_OBJECT

private slots:
    void window_capture_is_the_window_content()
    {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QVERIFY(testing::set_root_picture(testing::fake_pattern(screen.width(), screen.height())));
        PatternWindow window(QSize(300, 200));
        window.move(230, 170);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(active_window(), QString::number(window.winId()));
        // The window manager has framed it: there is a title bar to get wrong.
        QTRY_VERIFY(window.windowHandle()->frameMargins().top() > 0);

        const CaptureResult result = capture::capture(WINDOW);
        const QImage server = testing::import_root();
        server.save(testing::screenshot_dir() + QStringLiteral("/window_frames_desktop.png"));
        result.image.save(testing::screenshot_dir() + QStringLiteral("/window_frames_capture.png"));
        QCOMPARE(result.image.size(), window.pattern.size());
        QCOMPARE(testing::max_pixel_difference(result.image, window.pattern), 0);
    }
};

QTEST_MAIN(TestWindowFrames)
#include "test_window_frames.moc"
