// The canvas on a 4K image: re-render after adding one mark to 50, and a full
// paint at scale 1.0 and 0.25, each next to a plain drawImage of the image.

#include <cmath>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>

#include "editor/canvas.h"
#include "editor/tool_panel.h"
#include "support/ratio_reporter.h"
#include "support/typical_marks.h"

using namespace snaplark::editor;

namespace {

QImage screen_like()
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 3840, 2160);
    g.setColorAt(0, QColor(30, 60, 90));
    g.setColorAt(1, QColor(220, 210, 180));
    p.fillRect(image.rect(), g);
    return image;
}


struct Fixture {
    Fixture() : canvas(screen_like(), &panel)
    {
        for (const Mark &m : snaplark::bench::typical_marks())
            canvas.add(m);
    }
    ToolPanel panel;
    Canvas canvas;
};

// Lives until the process ends: widgets must not outlive the application
// object, and a static would be destroyed after it.
Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

void BM_add_mark_to_50(benchmark::State &state)
{
    Canvas &canvas = fixture().canvas;
    for (auto _ : state) {
        canvas.add(Arrow{QPointF(500, 500), QPointF(900, 700), Qt::red, 5});
        state.PauseTiming();
        canvas.undo();  // back to the fifty
        state.ResumeTiming();
    }
}

void BM_render_base_copy(benchmark::State &state)
{
    // The floor of any re-render: one ARGB copy of the 4K base.
    const QImage &base = fixture().canvas.base;
    for (auto _ : state) {
        QImage copy = base.copy();
        benchmark::DoNotOptimize(copy.bits());
    }
}

// Paints the canvas into a widget-sized image, the way a full expose does.
void paint_canvas(benchmark::State &state, double scale)
{
    Canvas &canvas = fixture().canvas;
    canvas.set_scale(scale);
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(target.bits());
    }
}

void draw_image(benchmark::State &state, double scale)
{
    const QImage &image = fixture().canvas.rendered();
    QImage target(QSize(std::lround(image.width() * scale), std::lround(image.height() * scale)),
                  QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.scale(scale, scale);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
        painter.drawImage(0, 0, image);
        painter.end();
        benchmark::DoNotOptimize(target.bits());
    }
}

void BM_paint_canvas_1_0(benchmark::State &state) { paint_canvas(state, 1.0); }
void BM_paint_canvas_0_25(benchmark::State &state) { paint_canvas(state, 0.25); }
void BM_draw_image_1_0(benchmark::State &state) { draw_image(state, 1.0); }
void BM_draw_image_0_25(benchmark::State &state) { draw_image(state, 0.25); }

}  // namespace

BENCHMARK(BM_render_base_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_add_mark_to_50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_image_1_0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paint_canvas_1_0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_image_0_25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paint_canvas_0_25)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return snaplark::bench::run_with_ratios(argc, argv,
                                            {{"BM_add_mark_to_50", "BM_draw_image_1_0"},
                                             {"BM_add_mark_to_50", "BM_render_base_copy"},
                                             {"BM_paint_canvas_1_0", "BM_draw_image_1_0"},
                                             {"BM_paint_canvas_0_25", "BM_draw_image_0_25"}});
}
