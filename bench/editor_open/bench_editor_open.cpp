// A full-screen capture in the running program, trigger to the editor
// window's first paint, next to the least that can do the same: the grab
// and a plain window showing that image, painted once. Both in this one
// process, alternating, after a first round of each. Run under a 4K test
// display (bench/editor_open/screen).
#include <chrono>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QButtonGroup>
#include <QLabel>
#include <QTimer>

#include "capture/capture.h"
#include "editor/editor_window.h"
#include "logger.h"
#include "main_window.h"
#include "support/ratio_reporter.h"
#include "theme.h"

using namespace snaplark;
using clock_type = std::chrono::steady_clock;

namespace {

// Notes the first paint of a top-level widget of type T, then runs `done` on it.
template <typename T>
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(std::function<void(T *)> done) : _done(std::move(done)) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted)
            if (auto *widget = qobject_cast<QWidget *>(watched))
                if (T *top = qobject_cast<T *>(widget->window())) {
                    // After this paint has been handled, so its time counts.
                    QTimer::singleShot(0, top, [this, top] {
                        if (painted)
                            return;
                        painted = clock_type::now();
                        _done(top);
                    });
                }
        return false;
    }
    std::optional<clock_type::time_point> painted;

private:
    std::function<void(T *)> _done;
};

bool wait_for(const std::function<bool()> &done)
{
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (!done()) {
        if (clock_type::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A user's captures are seconds apart: what a capture leaves running in the
// background (its file written on another thread) ends before the next one.
void settle()
{
    const auto until = clock_type::now() + std::chrono::milliseconds(400);
    while (clock_type::now() < until)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

double ms_since(clock_type::time_point start, clock_type::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_grab_and_plain_window(benchmark::State &state)
{
    for (auto _ : state) {
        QLabel *shown = nullptr;
        FirstPaint<QLabel> first([&](QLabel *label) { shown = label; });
        const auto start = clock_type::now();
        QLabel window;
        window.setPixmap(QPixmap::fromImage(capture::grab_all_screens()));
        window.show();
        if (!wait_for([&] { return shown != nullptr; })) {
            state.SkipWithError("plain window not painted");
            return;
        }
        state.SetIterationTime(ms_since(start, *first.painted) / 1000.0);
        settle();
    }
}

app::SnaplarkWindow *program = nullptr;

void BM_fullscreen_to_editor(benchmark::State &state)
{
    for (auto _ : state) {
        FirstPaint<editor::ImageEditor> first([](editor::ImageEditor *editor) { editor->reject(); });
        const auto start = clock_type::now();
        program->take_screenshot();
        if (!wait_for([&] { return first.painted.has_value() && !program->capturing(); })) {
            state.SkipWithError("editor not shown");
            return;
        }
        state.SetIterationTime(ms_since(start, *first.painted) / 1000.0);
        settle();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    theme::apply(app);
    app::SnaplarkWindow window;
    window.account = QVariantMap{{QStringLiteral("account"), QStringLiteral("Bench")}};
    window.show_page();
    window.findChildren<QPushButton *>(QStringLiteral("segment")).value(1)->click();  // full screen, into the editor
    program = &window;

    // A first round of each warms what a running program has warm.
    const auto add = [](const char *name, void (*bm)(benchmark::State &), int rounds) {
        benchmark::RegisterBenchmark(name, bm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds);
    };
    add("grab_and_plain_window_first", BM_grab_and_plain_window, 1);
    add("fullscreen_to_editor_first", BM_fullscreen_to_editor, 1);
    add("grab_and_plain_window", BM_grab_and_plain_window, 9);
    add("fullscreen_to_editor", BM_fullscreen_to_editor, 9);
    return bench::run_with_ratios(argc, argv,
                                  {{"fullscreen_to_editor/iterations:9/manual_time",
                                    "grab_and_plain_window/iterations:9/manual_time", 1.3}});
}
