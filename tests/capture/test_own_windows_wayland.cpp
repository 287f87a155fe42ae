// The program's own windows in no capture on a real Wayland compositor
// (sway or KWin, whichever session runs the test): while a dialog waits in
// its own loop, they go from the screen for the read, and come back exactly
// where they were, with the focus where it was.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "../kwin/kwin_desktop.h"
#include "capture.h"
#include "logger.h"
#include "overlay.h"
#include "platform.h"
#include "support/pattern_desktop.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

bool on_sway() { return qEnvironmentVariableIsSet("SWAYSOCK"); }

using testing::run_tool;

QImage rgb(const QImage &image) { return image.convertToFormat(QImage::Format_RGB32); }

// What the compositor shows, read by its own means.
QImage screen()
{
    if (!on_sway())
        return rgb(kwin_desktop::workspace());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    return run_tool(QStringLiteral("grim"), {path}) ? rgb(QImage(path)) : QImage();
}

QImage pattern() { return testing::screen_pattern(); }

// How far a read is from the pattern. KWin's portal draws the pointer in,
// which waits in the top left corner there; that square is left out.
int off_pattern(const QImage &read)
{
    QImage a = rgb(read), b = pattern();
    if (!on_sway())
        for (QImage *image : {&a, &b})
            QPainter(image).fillRect(QRect(0, 0, 40, 40), Qt::black);
    return testing::max_pixel_difference(a, b);
}

// sway's tree: the focused window's id, and the place of every window.
QJsonObject sway_tree()
{
    QByteArray out;
    return run_tool(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")},
               &out)
        ? QJsonDocument::fromJson(out).object()
        : QJsonObject();
}

void sway_windows(const QJsonObject &node, QStringList &out)
{
    if (node.contains(QLatin1String("pid")))
        out << QStringLiteral("%1 %2 focused=%3")
                   .arg(node.value(QLatin1String("name")).toString())
                   .arg(QString::fromUtf8(QJsonDocument(node.value(QLatin1String("rect")).toObject()).toJson(
                       QJsonDocument::Compact)))
                   .arg(node.value(QLatin1String("focused")).toBool());
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            sway_windows(child.toObject(), out);
}

void sway_focused(const QJsonObject &node, QRect &out)
{
    if (node.value(QLatin1String("focused")).toBool()) {
        const QJsonObject r = node.value(QLatin1String("rect")).toObject();
        out = QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                    r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
    }
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            sway_focused(child.toObject(), out);
}

QStringList compositor_windows()
{
    QStringList out;
    if (on_sway())
        sway_windows(sway_tree(), out);
    return out;
}

// Whether `part` lies in `image` pixel for pixel.
bool find(const QImage &image, const QImage &part)
{
    for (int y = 0; y + part.height() <= image.height(); ++y)
        for (int x = 0; x + part.width() <= image.width(); ++x)
            if (image.pixel(x, y) == part.pixel(0, 0) && image.copy(x, y, part.width(), part.height()) == part)
                return true;
    return false;
}

// A plain window in one colour, of a fixed size (sway floats it).
class ColourWindow : public QWidget
{
public:
    ColourWindow(const QColor &colour, const QSize &size) : _colour(colour)
    {
        setFixedSize(size);
        setWindowTitle(colour.name());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _colour); }

private:
    QColor _colour;
};

void shot(const QImage &image, const QString &name)
{
    image.save(testing::screenshot_dir() + QStringLiteral("/own_windows_%1_%2.png")
                                               .arg(on_sway() ? QStringLiteral("sway") : QStringLiteral("kwin"), name));
}

}  // namespace

class TestOwnWindowsWayland : public QObject
{
    Q_OBJECT

    QProcess _background;

private slots:
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);  // the log tells how long the compositor took
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1280, 720));
        if (on_sway()) {
            const QString path = testing::test_home() + QStringLiteral("/pattern.png");
            QVERIFY(pattern().save(path));
            QVERIFY(run_tool(QStringLiteral("swaymsg"), {QStringLiteral("output * bg %1 fill").arg(path)}));
        } else {
            kwin_desktop::set_up();
            // KWin has no background of its own to set.
            QVERIFY(testing::start_pattern_process(_background));
        }
        QTRY_COMPARE_WITH_TIMEOUT(testing::max_pixel_difference(screen(), pattern()), 0, 10000);
    }

    void cleanupTestCase()
    {
        if (_background.state() != QProcess::NotRunning) {
            _background.terminate();
            QVERIFY(_background.waitForFinished(5000));
        }
    }

    // A window and a message box waiting in exec() (the focus in it), over
    // the pattern; a translucent one on sway, whose opacity the compositor
    // does not tell. Each capture source reads the pattern alone, for the
    // whole screen, the region overlay and (sway) the focused window; the
    // screen afterwards is the screen before, pixel by pixel.
    void own_windows_are_in_no_capture()
    {
        ColourWindow gallery(QColor(200, 30, 40), QSize(500, 400));
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        ColourWindow faint(QColor(20, 200, 60), QSize(300, 200));
        if (on_sway()) {
            faint.show();
            QVERIFY(QTest::qWaitForWindowExposed(&faint));
            // sway knows the window by its title a moment after it shows.
            QTRY_VERIFY_WITH_TIMEOUT(run_tool(QStringLiteral("swaymsg"), {QStringLiteral("[title=\"^%1\"] opacity 0.75")
                                                                         .arg(faint.windowTitle())}),
                                     5000);
        }
        const QStringList sources = on_sway() ? QStringList{capture::AUTO, capture::PORTAL, QStringLiteral("grim")}
                                              : QStringList{capture::AUTO, capture::KWIN, capture::PORTAL};
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Snaplark"), QStringLiteral("Eine Frage, die wartet"),
                        QMessageBox::Ok);
        QImage before, after;
        QStringList places_before, places_after;
        QWindow *focus_before = nullptr, *focus_after = nullptr;
        QList<QImage> reads, regions, windows;
        qint64 slowest = 0;
        QRect box_place;
        bool waited = false;
        QTimer::singleShot(0, &box, [&] {
            // A failed check returns from here: the box must not wait for ever.
            const auto closing = qScopeGuard([&box] { box.done(0); });
            QTRY_VERIFY_WITH_TIMEOUT(box.windowHandle() && box.windowHandle()->isExposed()
                                         && QGuiApplication::focusWindow() == box.windowHandle(),
                                     10000);
            // The screen once the compositor shows the box as drawn.
            const QImage drawn = rgb(box.grab().toImage());
            QTRY_VERIFY_WITH_TIMEOUT(find(before = screen(), drawn), 10000);
            places_before = compositor_windows();
            if (on_sway())
                sway_focused(sway_tree(), box_place);
            focus_before = QGuiApplication::focusWindow();
            QList<unsigned long> ids;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->isVisible())
                    ids << widget->winId();
            for (const QString &source : sources) {
                QElapsedTimer clock;
                clock.start();
                {
                    const platform::WindowsAside aside(ids);
                    slowest = std::max(slowest, clock.elapsed());
                    reads << rgb(capture::grab_all_screens(source));
                    // The region overlay's frozen picture, read while it opens.
                    const QList<capture::ScreenOverlay *> overlays = capture::RegionSelector::overlays(
                        false, nullptr, source);
                    if (overlays.size() == 1)
                        regions << rgb(overlays.first()->region_image(QRect(0, 0, 1280, 720)));
                    qDeleteAll(overlays);
                    if (on_sway() && source != capture::PORTAL)
                        windows << rgb(capture::grab_active_window(source));
                }
                qInfo("%s: aside and back in %lld ms", qPrintable(source), clock.elapsed());
            }
            after = screen();
            places_after = compositor_windows();
            focus_after = QGuiApplication::focusWindow();
            waited = box.isVisible();
        });
        box.exec();
        QVERIFY(waited);  // the box went on waiting while it was unseen
        shot(before, QStringLiteral("before"));
        QCOMPARE(reads.size(), sources.size());
        for (int i = 0; i < reads.size(); ++i) {
            shot(reads[i], sources[i].toLower());
            QVERIFY2(off_pattern(reads[i]) == 0, qPrintable(sources[i]));
        }
        QCOMPARE(regions.size(), sources.size());
        for (int i = 0; i < regions.size(); ++i) {
            shot(regions[i], QStringLiteral("region_") + sources[i].toLower());
            QVERIFY2(off_pattern(regions[i]) == 0, qPrintable(sources[i]));
        }
        // sway reads the focused window (the box) where it lies: the
        // pattern there.
        for (const QImage &window : windows) {
            shot(window, QStringLiteral("window"));
            QCOMPARE(testing::max_pixel_difference(window, pattern().copy(box_place)), 0);
        }
        QCOMPARE(places_after, places_before);
        QCOMPARE(focus_after, focus_before);
        QCOMPARE(testing::max_pixel_difference(after, before), 0);
        qInfo("longest wait for the compositor: %lld ms", slowest);
    }
};

SNAPLARK_PATTERN_TEST_MAIN(TestOwnWindowsWayland)
#include "test_own_windows_wayland.moc"
