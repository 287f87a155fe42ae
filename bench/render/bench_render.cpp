// render() of 50 typical marks on a 4K image next to one plain copy of that
// image, and redact_image() of a 1000 x 600 area per mode.

#include <cmath>

#include <QGuiApplication>
#include <QPainter>

#include "editor/render.h"
#include "support/ratio_reporter.h"
#include "support/typical_marks.h"

using namespace snaplark::editor;

namespace {

QImage screen_like(int w, int h, QImage::Format format)
{
    // The pixels start uninitialized; the gradient below has to cover the whole image.
    QImage image(w, h, format);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(30, 60, 90));
    g.setColorAt(1, QColor(220, 210, 180));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::black);
    QFont font;
    font.setPixelSize(14);
    p.setFont(font);
    // One line of text per 20 pixels, with the baseline 15 below its top: a height of 2160 gives
    // 108 lines.
    for (int y = 0; y < h; y += 20)
        p.drawText(10, y + 15, QStringLiteral("Zeile %1 mit etwas Text, wie er auf Bildschirmen steht").arg(y));
    return image;
}


const QImage &base_opaque()
{
    // Built on the first call and shared by all benchmarks. Drawing the text needs fonts, so the
    // first call must come after main() has created the application.
    static const QImage image = screen_like(3840, 2160, QImage::Format_RGB32);
    return image;
}

void BM_copy_argb32(benchmark::State &state)
{
    const QImage &base = base_opaque();  // built outside the timed loop
    for (auto _ : state) {
        // A plain assignment would merely share the pixel data. Converting to another format
        // forces a new buffer and a pass over every pixel.
        QImage copy = base.convertToFormat(QImage::Format_ARGB32);
        benchmark::DoNotOptimize(copy.bits());
    }
}

void BM_render_50_marks(benchmark::State &state)
{
    const QVector<Mark> marks = snaplark::bench::typical_marks();
    for (auto _ : state) {
        QImage out = render(base_opaque(), marks);
        benchmark::DoNotOptimize(out.bits());
    }
}

// The same marks painted on straight (not premultiplied) ARGB32, for the
// choice of the working format.
void BM_render_50_marks_straight_argb(benchmark::State &state)
{
    const QVector<Mark> marks = snaplark::bench::typical_marks();
    for (auto _ : state) {
        // The conversion is timed on purpose of comparison: each iteration needs a fresh image, as
        // the marks are painted into it.
        QImage image = base_opaque().convertToFormat(QImage::Format_ARGB32);
        // Each mark gets its own painter, so pen, brush or transform set for one cannot carry over
        // to the next.
        for (const Mark &mark : marks) {
            QPainter painter(&image);
            paint_mark(painter, image, mark);
        }
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_redact(benchmark::State &state, const QString &mode)
{
    // Cut out and converted before the loop, so that only redact_image() is timed.
    const QImage part = base_opaque().copy(500, 500, 1000, 600).convertToFormat(argb_format(base_opaque()));
    for (auto _ : state) {
        QImage out = redact_image(part, mode, 16);
        benchmark::DoNotOptimize(out.bits());
    }
}

void BM_copy_area(benchmark::State &state)
{
    // The same area in the same format as in BM_redact, which makes this copy the fitting baseline
    // for every mode.
    const QImage part = base_opaque().copy(500, 500, 1000, 600).convertToFormat(argb_format(base_opaque()));
    for (auto _ : state) {
        QImage out = part.copy();
        benchmark::DoNotOptimize(out.bits());
    }
}

}  // namespace

BENCHMARK(BM_copy_argb32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_50_marks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_50_marks_straight_argb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_area)->Unit(benchmark::kMicrosecond);
// The second argument becomes part of the name, here "BM_redact/pixelate"; the table in main()
// refers to it.
BENCHMARK_CAPTURE(BM_redact, pixelate, PIXELATE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_redact, blur, BLUR)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_redact, blackout, BLACKOUT)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Qt reads this when the application is constructed, so it has to be set before. No display is
    // needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Pairs are given by benchmark name, so renaming a function or a captured case means changing
    // its string here too.
    return snaplark::bench::run_with_ratios(
        argc, argv,
        {{"BM_render_50_marks", "BM_copy_argb32", 6.0},
         {"BM_render_50_marks_straight_argb", "BM_copy_argb32"},
         {"BM_redact/pixelate", "BM_copy_area"},
         {"BM_redact/blur", "BM_copy_area"},
         {"BM_redact/blackout", "BM_copy_area"}});
}
