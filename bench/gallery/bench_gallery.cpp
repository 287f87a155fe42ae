// The gallery window against the local service seeded with 500 pictures, on
// the test display:
// - memory after scrolling through all 500 (thumbnails fetched and shown),
//   above the idle program; target at most 60 MB;
// - opening with a warm cache until the first screen of thumbnails shows,
//   next to a bare Qt window that reads and decodes the same thumbnails and
//   shows them in a list; target at most 2.0 x;
// - every frame's wall time (scroll step, events, repaint) while scrolling
//   through all 500 from a fresh opening, pages and thumbnails arriving
//   meanwhile, as a ratio to 16 ms; target: the longest frame at most 1 x
//   (the user-interface thread's own CPU time beside it).

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QListWidget>
#include <QScrollBar>
#include <QWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include "service/account.h"
#include "service/gallery_window.h"
#include "service/login.h"
#include "support/devserver.h"
#include "support/ratio_reporter.h"
#include "theme.h"

using namespace snaplark;
using gallery::GalleryWindow;

namespace {

using Clock = std::chrono::steady_clock;

QVariantMap record;
double idle_rss_mb = 0;
QStringList first_screen_keys;

// Work done by the calling thread, whatever else runs on the machine.
double thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double rss_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::unique_ptr<GalleryWindow> open_window()
{
    auto window = std::make_unique<GalleryWindow>(record, [](const QString &) { return true; },
                                                  [](const QString &) { return utils_env::OpenResult{true, {}}; });
    window->show();
    return window;
}

// Runs the event loop until `done` or a minute has passed. Sleeps while
// nothing arrives: a spinning loop would take a core from the workers.
template <typename F>
bool wait_for(F done)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;  // wakes the loop now and then so the minute is noticed
    tick.start(50);
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QList<QListWidgetItem *> visible_items(QListWidget *grid)
{
    QList<QListWidgetItem *> items;
    const QRect view = grid->viewport()->rect();
    for (int row = 0; row < grid->count(); ++row) {
        QListWidgetItem *item = grid->item(row);
        if (grid->visualItemRect(item).intersects(view))
            items << item;
    }
    return items;
}

bool first_screen_shown(GalleryWindow &window)
{
    if (window.page() < 1)
        return false;
    const qint64 placeholder = window.placeholder().cacheKey();
    const QList<QListWidgetItem *> items = visible_items(window.grid());
    return !items.isEmpty() && std::all_of(items.begin(), items.end(), [&](QListWidgetItem *item) {
        return item->icon().cacheKey() != placeholder;
    });
}

// Scrolls to the end, page by page, until all entries and thumbnails are in.
bool load_everything(GalleryWindow &window)
{
    while (window.page() < window.pages() || window.loading()) {
        const int page = window.page();
        window.grid()->verticalScrollBar()->setValue(window.grid()->verticalScrollBar()->maximum());
        if (!wait_for([&] { return window.page() > page || window.page() >= window.pages(); }))
            return false;
    }
    return wait_for([&] { return window.thumbs_shown() >= window.entry_count(); });
}

void BM_memory_after_scrolling_500(benchmark::State &state)
{
    double above = 0;
    for (auto _ : state) {
        auto window = open_window();
        if (!wait_for([&] { return window->page() >= 1; }) || !load_everything(*window)) {
            state.SkipWithError("gallery did not load");
            return;
        }
        window->grid()->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        if (window->entry_count() != 500) {
            state.SkipWithError("not 500 entries");
            return;
        }
        above = rss_mb() - idle_rss_mb;
        state.counters["icons_only_MB"] = 500 * 168 * 120 * 4 / (1024.0 * 1024.0);
    }
    state.counters["above_idle_MB"] = above;
    state.counters["ratio"] = above / 60.0;
}

void BM_decode_first_screen(benchmark::State &state)
{
    QList<QByteArray> files;
    for (const QString &key : first_screen_keys) {
        QFile file(QDir(gallery::cache_dir()).filePath(key));
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cache not warm");
            return;
        }
        files << file.readAll();
    }
    for (auto _ : state) {
        for (const QByteArray &bytes : files) {
            QImage image = QImage::fromData(bytes);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.counters["thumbnails"] = files.size();
}

// A bare Qt window: reads and decodes the same thumbnails from the cache and
// shows them in an icon list, until painted.
void BM_bare_list_window(benchmark::State &state)
{
    QStringList paths;
    for (const QString &key : first_screen_keys)
        paths << QDir(gallery::cache_dir()).filePath(key);
    for (auto _ : state) {
        const auto start = Clock::now();
        QListWidget list;
        list.setViewMode(QListView::IconMode);
        list.setIconSize(QSize(168, 120));
        list.resize(900, 640);
        for (const QString &path : paths) {
            const QImage image(path);
            if (image.isNull()) {
                state.SkipWithError("cache not warm");
                return;
            }
            list.addItem(new QListWidgetItem(QIcon(QPixmap::fromImage(image)), QFileInfo(path).fileName()));
        }
        list.show();
        if (!wait_for([&] { return list.windowHandle() && list.windowHandle()->isExposed(); })) {
            state.SkipWithError("list never shown");
            return;
        }
        list.repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        list.close();
        QCoreApplication::processEvents();
    }
    state.counters["thumbnails"] = paths.size();
}

// The service round trip for the first page alone, for comparison.
void BM_fetch_first_page(benchmark::State &state)
{
    for (auto _ : state) {
        const QJsonObject page = gallery::fetch_page(record);
        benchmark::DoNotOptimize(page.size());
    }
}

void BM_open_warm_first_screen(benchmark::State &state)
{
    double to_page = 0, to_screen = 0, shown_at = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto window = open_window();
        shown_at += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!wait_for([&] { return window->page() >= 1; })) {
            state.SkipWithError("no first page");
            return;
        }
        const auto paged = Clock::now();
        if (!wait_for([&] { return first_screen_shown(*window); })) {
            state.SkipWithError("first screen never showed");
            return;
        }
        window->repaint();
        const auto shown = Clock::now();
        to_page += std::chrono::duration<double, std::milli>(paged - start).count();
        to_screen += std::chrono::duration<double, std::milli>(shown - paged).count();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        window.reset();
        QCoreApplication::processEvents();
    }
    // Where the time goes: the window and its first page, then the thumbnails.
    state.counters["show_ms"] = shown_at / double(state.iterations());
    state.counters["to_page_ms"] = to_page / double(state.iterations());
    state.counters["page_to_screen_ms"] = to_screen / double(state.iterations());
}

// The program keeps its gallery window when it is closed; opening it again
// shows that window and loads the first page anew.
void BM_reopen_warm_first_screen(benchmark::State &state)
{
    auto window = open_window();
    if (!wait_for([&] { return first_screen_shown(*window); })) {
        state.SkipWithError("first screen never showed");
        return;
    }
    double to_page = 0, shown_at = 0;
    for (auto _ : state) {
        window->close();
        QCoreApplication::processEvents();
        QThread::msleep(200);
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        window->show();
        shown_at += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!wait_for([&] { return window->page() >= 1; })) {
            state.SkipWithError("no first page");
            return;
        }
        to_page += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!wait_for([&] { return first_screen_shown(*window); })) {
            state.SkipWithError("first screen never showed");
            return;
        }
        window->repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["show_ms"] = shown_at / double(state.iterations());
    state.counters["to_page_ms"] = to_page / double(state.iterations());
}

void BM_scroll_frames(benchmark::State &state)
{
    std::vector<double> frames, walls;
    for (auto _ : state) {
        frames.clear();
        walls.clear();
        auto window = open_window();
        if (!wait_for([&] { return window->page() >= 1; })) {
            state.SkipWithError("gallery did not load");
            return;
        }
        QScrollBar *bar = window->grid()->verticalScrollBar();
        const int step = 40;  // about what one notch of the wheel moves
        for (;;) {
            if (bar->value() >= bar->maximum()) {
                if (window->page() >= window->pages() && !window->loading())
                    break;
                // Waiting for the next page is not a frame.
                const int count = window->entry_count();
                if (!wait_for([&] { return window->entry_count() > count || window->page() >= window->pages(); })) {
                    state.SkipWithError("next page never came");
                    return;
                }
                continue;
            }
            const auto start = Clock::now();
            const double cpu_start = thread_cpu_ms();
            bar->setValue(bar->value() + step);
            QCoreApplication::processEvents();
            window->grid()->viewport()->repaint();
            frames.push_back(thread_cpu_ms() - cpu_start);
            walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (window->entry_count() != 500) {
            state.SkipWithError("not 500 entries");
            return;
        }
    }
    std::sort(frames.begin(), frames.end());
    const auto at = [&](double q) { return frames[std::min(frames.size() - 1, size_t(q * frames.size()))]; };
    state.counters["frames"] = double(frames.size());
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = frames.back();
    // What the user sees is the wall time, including the time other
    // programs on this machine take the core.
    std::sort(walls.begin(), walls.end());
    state.counters["wall_p50_ms"] = walls[walls.size() / 2];
    state.counters["wall_p99_ms"] = walls[std::min(walls.size() - 1, size_t(0.99 * walls.size()))];
    state.counters["wall_max_ms"] = walls.back();
    state.counters["ratio"] = walls.back() / 16.0;
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("SNAPLARK_TEST_HOME", home.path().toLocal8Bit());
    qputenv("SNAPLARK_BINARY_DIR", SNAPLARK_BENCH_BINARY_DIR);
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("SNAPLARK_TOKEN_STORE", "file");
    QApplication app(argc, argv);
    theme::apply(app);

    testing::DevServer server;
    if (!server.start({QStringLiteral("--auto-approve")})
        || !server.admin(QStringLiteral("seed"), {{QStringLiteral("count"), QStringLiteral("500")}})) {
        std::fprintf(stderr, "bench_gallery: local service did not start\n");
        return 1;
    }
    record = account::sign_in(login::browser_login(
        server.origin(), [&](const QString &url) { testing::web_get(server.consent(url, true)); }));
    // The idle program: application, theme, sign-in and its main window
    // (here a plain one: the first window loads the display's libraries).
    QWidget main_window;
    main_window.resize(400, 300);
    main_window.show();
    wait_for([&] { return main_window.windowHandle() && main_window.windowHandle()->isExposed(); });
    QCoreApplication::processEvents();
    idle_rss_mb = rss_mb();

    benchmark::RegisterBenchmark("memory_after_scrolling_500", BM_memory_after_scrolling_500)
        ->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("decode_first_screen", [](benchmark::State &state) {
        if (first_screen_keys.isEmpty()) {
            auto window = open_window();
            wait_for([&] { return first_screen_shown(*window); });
            for (QListWidgetItem *item : visible_items(window->grid()))
                first_screen_keys << window->entry(item->data(gallery::ID_ROLE).toLongLong())
                                         .value(QStringLiteral("image")).toString();
        }
        BM_decode_first_screen(state);
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("bare_list_window", BM_bare_list_window)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
    benchmark::RegisterBenchmark("fetch_first_page", BM_fetch_first_page)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
    benchmark::RegisterBenchmark("open_warm_first_screen", BM_open_warm_first_screen)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
    benchmark::RegisterBenchmark("reopen_warm_first_screen", BM_reopen_warm_first_screen)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
    benchmark::RegisterBenchmark("scroll_500_frames", BM_scroll_frames)->Iterations(1)->Unit(benchmark::kMillisecond);

    const int status = bench::run_with_ratios(
        argc, argv,
        {{"open_warm_first_screen/iterations:15/manual_time", "bare_list_window/iterations:15/manual_time", 2.0},
         {"reopen_warm_first_screen/iterations:15/manual_time", "bare_list_window/iterations:15/manual_time", 2.0},
         {"scroll_500_frames/iterations:1", "", 1.0},
         {"memory_after_scrolling_500/iterations:1", "", 1.0}});
    account::sign_out(false);
    return status;
}
