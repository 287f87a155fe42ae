// The region overlay on a 4K screen: one drag step's repaint next to a full
// repaint of a frameless full-screen window showing the picture (hotkey to
// overlay painted is bench_windows', watched from outside the program). Run
// under a 4K test display:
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

BENCHMARK(BM_full_repaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drag_step_repaint)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d\n", size.width(), size.height());
    return snaplark::bench::run_with_ratios(argc, argv,
                                            {{"BM_drag_step_repaint", "BM_full_repaint"}});
}
