// Screen reads on a real KDE Plasma Wayland desktop: a known picture on the
// screen, read through each source the desktop offers, pixel by pixel.
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <QtTest>

#include "capture.h"
#include "overlay.h"
#include "kwin_desktop.h"
#include "kwin_screenshot.h"
#include "logger.h"
#include "portal.h"
#include "support/testenv.h"

using namespace snaplark;
using capture::CaptureResult;
using capture::RegionSelector;
using capture::ScreenOverlay;

namespace {

// Blocks of colours no two alike, with one-pixel lines that any scaling or
// shift would blur.
QImage pattern(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int cols = 8, rows = 5;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            p.fillRect(QRect(c * size.width() / cols, r * size.height() / rows, size.width() / cols + 1,
                             size.height() / rows + 1),
                       QColor::fromHsv((c * rows + r) * 360 / (cols * rows), 200, 90 + 20 * (c % 4)));
    p.setPen(Qt::white);
    for (int x = 3; x < size.width(); x += 37)
        p.drawLine(x, 0, x, size.height() - 1);
    p.setPen(Qt::black);
    for (int y = 5; y < size.height(); y += 29)
        p.drawLine(0, y, size.width() - 1, y);
    return image;
}

class PatternWindow : public QWidget
{
public:
    explicit PatternWindow(const QSize &size) : picture(pattern(size)) { resize(size); }
    const QImage picture;

    // The whole screen is the picture: no frame, nothing else in front.
    void cover_the_screen()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        showFullScreen();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, picture); }
};

// Where `part` lies in `image` pixel for pixel, if it does.
std::optional<QPoint> find(const QImage &image, const QImage &part)
{
    const QImage a = image.convertToFormat(QImage::Format_RGB32), b = part.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + b.height() <= a.height(); ++y)
        for (int x = 0; x + b.width() <= a.width(); ++x)
            if (a.pixel(x, y) == b.pixel(0, 0) && a.copy(x, y, b.width(), b.height()) == b)
                return QPoint(x, y);
    return std::nullopt;
}

}  // namespace

class TestKWinCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        kwin_desktop::set_up();
    }

    void whole_desktop_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("Auto") << capture::AUTO;
        QTest::newRow("KWin") << capture::KWIN;
        QTest::newRow("Portal") << capture::PORTAL;
    }
    void whole_desktop()
    {
        QFETCH(QString, source);
        PatternWindow window(QGuiApplication::primaryScreen()->size());
        window.cover_the_screen();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage image;
        // The portal draws the pointer in; it waits in the corner, and the
        // square it and its shadow may cover there is left out.
        QVERIFY(kwin_desktop::input({QStringLiteral("move"), QString::number(window.width() - 1),
                                     QString::number(window.height() - 1)}));
        const QRect pointer(window.width() - 33, window.height() - 33, 64, 64);
        const auto same = [&] {
            image = capture::grab_all_screens(source).convertToFormat(QImage::Format_RGB32);
            if (image.size() != window.picture.size())
                return false;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != window.picture.pixel(x, y) && !pointer.contains(x, y))
                        return false;
            return true;
        };
        // The compositor shows the window a frame or two after it is exposed.
        QTRY_VERIFY_WITH_TIMEOUT(same(), 10000);
        image.save(testing::screenshot_dir() + QStringLiteral("/kwin_desktop_%1.png").arg(source.toLower()));
    }

    // A region chosen on the overlay with the real pointer: the frozen
    // picture under the overlay is the desktop, as KWin shows it, and the
    // region its pixels.
    void region_data() { whole_desktop_data(); }
    void region()
    {
        QFETCH(QString, source);
        PatternWindow window(QGuiApplication::primaryScreen()->size());
        window.cover_the_screen();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(kwin_desktop::workspace().convertToFormat(QImage::Format_RGB32) == window.picture,
                                 10000);
        // The pointer away from the region: the portal draws it in.
        QVERIFY(kwin_desktop::input({QStringLiteral("move"), QStringLiteral("1200"), QStringLiteral("650")}));

        const QList<ScreenOverlay *> overlays = RegionSelector::overlays(false, nullptr, source);
        QCOMPARE(overlays.size(), 1);
        QPointer<ScreenOverlay> overlay = overlays.first();
        QImage shown;
        bool dragged = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            if (!overlay || overlay->waiting || !overlay->windowHandle() || !overlay->windowHandle()->isExposed())
                return;
            // What the user sees: the overlay as KWin composes it.
            shown = kwin_desktop::workspace();
            if (shown.isNull() || shown.convertToFormat(QImage::Format_RGB32) == window.picture)
                return;  // not drawn yet
            poll.stop();
            dragged = kwin_desktop::input({QStringLiteral("move"), QStringLiteral("100"), QStringLiteral("120"),
                                           QStringLiteral("down"), QStringLiteral("move"), QStringLiteral("250"),
                                           QStringLiteral("200"), QStringLiteral("move"), QStringLiteral("400"),
                                           QStringLiteral("300"), QStringLiteral("up")});
            if (!dragged && overlay)
                overlay->cancel();
        });
        poll.start();
        const CaptureResult result = RegionSelector::select(overlays, false, nullptr, source);
        QVERIFY(dragged);
        shown.save(testing::screenshot_dir() + QStringLiteral("/kwin_overlay_%1.png").arg(source.toLower()));
        result.image.save(testing::screenshot_dir() + QStringLiteral("/kwin_region_%1.png").arg(source.toLower()));
        QCOMPARE(result.image.size(), QSize(300, 180));
        QCOMPARE(result.image.convertToFormat(QImage::Format_RGB32), window.picture.copy(100, 120, 300, 180));

        // The desktop shows through the overlay, dimmed: its lines are still
        // brighter than the blocks beside them.
        const QImage seen = shown.convertToFormat(QImage::Format_RGB32);
        int lighter = 0, samples = 0;
        for (int x = 3; x < window.width() - 1; x += 37 * 5) {
            const int y = 600;
            ++samples;
            if (qGray(seen.pixel(x, y)) > qGray(seen.pixel(x + 1, y)) + 20)
                ++lighter;
        }
        QCOMPARE(lighter, samples);
    }

    // The active window as KWin draws it: its title bar and client area, no
    // shadow around them.
    void active_window_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("Auto") << capture::AUTO;
        QTest::newRow("KWin") << capture::KWIN;
    }
    void active_window()
    {
        QFETCH(QString, source);
        PatternWindow window(QSize(400, 260));
        window.setWindowTitle(QStringLiteral("Muster"));
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QImage image;
        std::optional<QPoint> at;
        const auto grab = [&source] {
            try {
                return capture::grab_active_window(source);
            } catch (const capture::CaptureError &) {
                return QImage();  // the window not yet active
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT((at = find(image = grab(), window.picture)), 10000);
        image.save(testing::screenshot_dir() + QStringLiteral("/kwin_window_%1.png").arg(source.toLower()));
        // Only the frame's borders beside the client area; a shadow adds tens of pixels on every side.
        QVERIFY2(image.width() - window.width() <= 10, qPrintable(QString::number(image.width())));
        QVERIFY2(image.height() - window.height() <= 40, qPrintable(QString::number(image.height())));
        QVERIFY(at->y() + window.height() >= image.height() - 5);
    }

    // KDE's portal answers as if refused when the pictures folder is missing.
    void portal_without_a_pictures_folder()
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QDir(folder).removeRecursively();
        const QImage image = portal::screenshot();
        QCOMPARE(image.size(), QGuiApplication::primaryScreen()->size());
        QVERIFY(QDir(folder).exists());
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());  // the portal's file is gone again
    }
};

QTEST_MAIN(TestKWinCapture)
#include "test_kwin_capture.moc"
