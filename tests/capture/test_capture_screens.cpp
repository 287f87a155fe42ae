// Two side-by-side screens (Xephyr with Xinerama inside the test display).
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "capture.h"
#include "support/fake_pattern.h"
#include "support/testenv.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::capture;

// Expects exactly the screens that main() sets up, in that order: the wide one at the left, the
// small one touching its right border.
class TestCaptureScreens : public QObject
{
    Q_OBJECT

private slots:
    void two_screens_side_by_side()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0]->geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(screens[1]->geometry(), QRect(1920, 0, 1280, 720));
    }

    void composed_image_is_the_server_picture()
    {
        // 3200 is 1920 + 1280, and 1080 is the height of the taller screen.
        const QImage content = testing::fake_pattern(3200, 1080).convertToFormat(QImage::Format_RGB32);
        QVERIFY(testing::set_root_picture(content));
        const QImage image = grab_all_screens();
        QCOMPARE(image.size(), QSize(3200, 1080));
        const QImage server = testing::import_root();
        QCOMPARE(server.size(), QSize(3200, 1080));
        // Compared screen by screen, because the rectangle around both also holds an area that
        // belongs to neither.
        for (const QRect &screen : {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)})
            QCOMPARE(testing::max_pixel_difference(image.copy(screen), server.copy(screen)), 0);
        // No screen covers the area below the small one: black.
        const QImage below = image.copy(1920, 720, 1280, 360);
        QImage black(below.size(), below.format());
        black.fill(Qt::black);
        QCOMPARE(testing::max_pixel_difference(below, black), 0);
        // One screen read alone is its own part of the desktop.
        const QPixmap second = Desktop(AUTO, true).pixmap(screens_second());
        QCOMPARE(testing::max_pixel_difference(second.toImage(), server.copy(1920, 0, 1280, 720)), 0);
    }

private:
    // value(1) gives a null pointer when there is no second screen, where operator[] would be out
    // of range.
    static QScreen *screens_second() { return QGuiApplication::screens().value(1); }
};

int main(int argc, char **argv)
{
    // Declared before the application so that it is destroyed after it: the X server must outlive
    // its client.
    testing::NestedDisplay nested({QStringLiteral("1920x1080"), QStringLiteral("1280x720")});
    if (nested.display().isEmpty()) {
        qWarning("Xephyr did not start");
        return 1;
    }
    // Must come before QApplication is constructed, since Qt connects to the display named here at
    // that moment.
    qputenv("DISPLAY", nested.display().toLatin1());
    QApplication app(argc, argv);
    TestCaptureScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_capture_screens.moc"
