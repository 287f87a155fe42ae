// The region overlay on a 4K screen: from RegionSelector::select being
// called to the first frozen overlay painted, next to the least a Qt program
// can do for the same (grab the screen, show one frameless full-screen
// window, paint the picture once); and one drag step's repaint next to that
// window's full repaint. Run under a 4K test display:
// SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session build/bench/overlay/bench_overlay
#include <chrono>

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "overlay.h"
#include "support/ratio_reporter.h"

using snaplark::capture::RegionSelector;
using snaplark::capture::ScreenOverlay;
using clock_type = std::chrono::steady_clock;

namespace {

// The baseline: one window that shows a grabbed picture.
class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QPixmap &picture)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), _picture(picture)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    std::function<void()> on_paint;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, _picture);
        if (on_paint)
            on_paint();
    }

private:
    QPixmap _picture;
};

// Connects to the first overlay that is about to paint.
class FirstPaint : public QObject
{
public:
    clock_type::time_point painted;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            if (auto *overlay = qobject_cast<ScreenOverlay *>(watched); overlay && !_connected) {
                _connected = true;
                connect(overlay, &ScreenOverlay::painted, overlay, [this, overlay] {
                    painted = clock_type::now();
                    overlay->cancel();
                });
            }
        }
        return false;
    }
    void reset() { _connected = false; }

private:
    bool _connected = false;
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double qt_minimum_first_paint()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const auto start = clock_type::now();
    PictureWindow window(screen->grabWindow(0));
    QEventLoop loop;
    clock_type::time_point painted;
    window.on_paint = [&] {
        painted = clock_type::now();
        loop.quit();
    };
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    loop.exec();
    window.close();
    QCoreApplication::processEvents();
    return ms(painted - start);
}

double select_first_paint(FirstPaint &first)
{
    first.reset();
    const auto start = clock_type::now();
    RegionSelector::select();
    const double elapsed = ms(first.painted - start);
    QCoreApplication::processEvents();
    return elapsed;
}

// Both in alternation within one run: the screen grab in both varies by
// an order of magnitude with the load of the X server, so only pairs taken
// side by side compare. Counters: mean milliseconds of each and their ratio.
void BM_first_paint_pairs(benchmark::State &state)
{
    FirstPaint first;
    qApp->installEventFilter(&first);
    double qt_total = 0, select_total = 0;
    int n = 0;
    for (auto _ : state) {
        if (n % 2 == 0) {
            qt_total += qt_minimum_first_paint();
            select_total += select_first_paint(first);
        } else {
            select_total += select_first_paint(first);
            qt_total += qt_minimum_first_paint();
        }
        ++n;
    }
    qApp->removeEventFilter(&first);
    state.counters["qt_minimum_ms"] = qt_total / n;
    state.counters["select_ms"] = select_total / n;
    state.counters["ratio"] = select_total / qt_total;
}

void send_move(QWidget *w, const QPoint &pos)
{
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void BM_full_repaint(benchmark::State &state)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    PictureWindow window(screen->grabWindow(0));
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    QCoreApplication::processEvents();
    for (auto _ : state)
        window.repaint();
}

// One step of a drag with a selection of 1000 x 800 and the loupe on.
void BM_drag_step_repaint(benchmark::State &state)
{
    const QList<ScreenOverlay *> overlays = RegionSelector::overlays();
    ScreenOverlay *overlay = overlays.first();
    overlay->setGeometry(overlay->screen_ref()->geometry());
    overlay->showFullScreen();
    QCoreApplication::processEvents();
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(1000, 600), overlay->mapToGlobal(QPoint(1000, 600)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &press);
    send_move(overlay, QPoint(2000, 1400));
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        const int d = (i++ % 2) ? 7 : -7;
        send_move(overlay, QPoint(2000 + d, 1400 + d));
        // Paints now what the move invalidated, like the next frame would.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    overlay->close();
    QCoreApplication::processEvents();
}

}  // namespace

BENCHMARK(BM_first_paint_pairs)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_full_repaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drag_step_repaint)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d\n", size.width(), size.height());
    return snaplark::bench::run_with_ratios(argc, argv,
                                            {{"BM_first_paint_pairs/iterations:30", "", 1.2},
                                             {"BM_drag_step_repaint", "BM_full_repaint"}});
}
