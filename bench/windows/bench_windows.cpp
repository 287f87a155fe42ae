// Hotkey -> the program's window on the screen, watched from outside on a
// 4K screen: the real program runs as a user starts it (signed in, in the
// tray, its fonts and style sheet, the print key its hotkey) and this
// process's own X connection sees the window mapped and its pixels painted.
// - region overlay: the first capture after the start, later ones, and the
//   first after a minute without captures, next to a fresh Qt program that
//   grabs the screen and paints one frameless full-screen window (started
//   for each round; the time from its start);
// - full-screen capture to the editor: first, later and after a minute
//   idle, next to a running Qt program that grabs the screen and shows it
//   in one plain window of the editor's size, made on its first round and
//   reused after (as the program keeps its editor), made anew after the
//   idle minute (as the program makes its editor anew then).
// SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session build/bench/windows/bench_windows [rounds]
// BENCH_IDLE_S sets the idle time (default 61 s; the program keeps its
// capture state for a minute).
#include <QApplication>
#include <QDBusConnection>
#include <QScreen>

#include "support/outside.h"
#include "support/pictures.h"

using namespace snaplark;
using namespace snaplark::bench;

namespace {

constexpr double OVERLAY_FIRST_TARGET = 0.5;
constexpr double OVERLAY_LATER_TARGET = 0.15;
constexpr double EDITOR_TARGET = 1.3;

struct Shown {
    double mapped = -1, painted = -1;
};

// Times from `start` until a window larger than 300 x 300 is mapped and
// until `painted` says its pixels are there; -1 on time-out.
Shown watch(Watcher &w, clock_type::time_point start, const std::function<bool(Window)> &painted,
            Window *window = nullptr)
{
    Shown shown;
    Window mapped = 0;
    const bool ok = wait_until([&] {
        if (!mapped) {
            w.drain(nullptr, &mapped);
            if (mapped)
                shown.mapped = ms_since(start);
        }
        if (mapped && painted(mapped)) {
            shown.painted = ms_since(start);
            return true;
        }
        return false;
    });
    if (window)
        *window = mapped;
    return ok ? shown : Shown{};
}

bool gone(Watcher &w, const QImage &picture, QPoint at)
{
    return wait_until([&] { return w.pixel(w.root, at.x(), at.y()) == (picture.pixel(at) & 0xffffff); });
}

struct Series {
    Shown first, idle;
    std::vector<double> later, later_mapped, baseline, baseline_mapped;
    double baseline_first = -1, baseline_first_mapped = -1;
};

void print_round(const char *road, const char *picture, const char *what, const Shown &s)
{
    std::printf("  %-8s %-10s %-26s mapped %7.1f ms, painted %7.1f ms\n", road, picture, what, s.mapped, s.painted);
    std::fflush(stdout);
}

// The region overlay; false when anything failed.
bool overlay_road(Watcher &w, const Home &home, const char *picture_name, const QImage &picture, int rounds,
                  double idle_ms, bool *met)
{
    const QPoint box(picture.width() / 2, 30);
    const QRgb under = picture.pixel(box) & 0xffffff;
    const auto painted = [&](Window) { return w.pixel(w.root, box.x(), box.y()) != under; };
    Program program(home);
    if (!program.start({{QStringLiteral("mode"), QStringLiteral("Bereich auswählen")}})) {
        std::fprintf(stderr, "overlay: the program did not come up\n");
        return false;
    }
    const auto capture = [&](const char *what) {
        // The loupe follows the pointer: away from the instruction box.
        w.move(picture.width() / 4, picture.height() / 2);
        w.forget_events();
        const auto start = clock_type::now();
        w.tap(XK_Print);
        const Shown s = watch(w, start, painted);
        if (s.painted >= 0) {
            print_round("overlay", picture_name, what, s);
            w.tap(XK_Escape);
            if (!gone(w, picture, box))
                return Shown{};
        }
        return s;
    };
    const auto fresh_qt = [&]() {
        w.forget_events();
        QProcess baseline;
        const auto start = clock_type::now();
        baseline.start(QStringLiteral(SNAPLARK_BASELINE_PROGRAM), {QStringLiteral("overlay")});
        const Shown s = watch(w, start, painted);
        baseline.closeWriteChannel();
        if (!baseline.waitForFinished(10000))
            baseline.kill();
        if (s.painted >= 0) {
            print_round("overlay", picture_name, "fresh Qt program", s);
            if (!gone(w, picture, box))
                return Shown{};
        }
        return s;
    };
    Series f;
    f.first = capture("first after the start");
    if (f.first.painted < 0)
        return false;
    for (int round = 0; round < rounds; ++round) {
        const Shown b = fresh_qt();
        idle_for(300);
        const Shown later = capture("later");
        if (b.painted < 0 || later.painted < 0)
            return false;
        f.baseline.push_back(b.painted);
        f.baseline_mapped.push_back(b.mapped);
        f.later.push_back(later.painted);
        f.later_mapped.push_back(later.mapped);
        idle_for(300);
    }
    std::printf("  overlay  %-10s idle for %.0f s\n", picture_name, idle_ms / 1000);
    std::fflush(stdout);
    idle_for(idle_ms);
    f.idle = capture("first after a minute idle");
    if (f.idle.painted < 0)
        return false;
    const double base = median(f.baseline);
    const double first = f.first.painted / base, idle = f.idle.painted / base, later = median(f.later) / base;
    std::printf("overlay  %-10s hotkey -> overlay painted, against a fresh Qt program (%.0f ms, mapped %.0f ms): "
                "first %.0f ms = %.2f x (target %.2f) %s; after a minute idle %.0f ms = %.2f x (target %.2f) %s; "
                "later %.0f ms = %.2f x (target %.2f) %s; mapped first %.0f, idle %.0f, later %.0f ms\n",
                picture_name, base, median(f.baseline_mapped), f.first.painted, first, OVERLAY_FIRST_TARGET,
                verdict(first, OVERLAY_FIRST_TARGET), f.idle.painted, idle, OVERLAY_FIRST_TARGET,
                verdict(idle, OVERLAY_FIRST_TARGET), median(f.later), later, OVERLAY_LATER_TARGET,
                verdict(later, OVERLAY_LATER_TARGET), f.first.mapped, f.idle.mapped, median(f.later_mapped));
    *met = *met && first <= OVERLAY_FIRST_TARGET && idle <= OVERLAY_FIRST_TARGET && later <= OVERLAY_LATER_TARGET;
    return program.running();
}

// Full screen into the editor; false when anything failed.
bool editor_road(Watcher &w, const Home &home, const char *picture_name, const QImage &picture, int rounds,
                 double idle_ms, bool *met)
{
    Program program(home);
    if (!program.start({{QStringLiteral("mode"), QStringLiteral("Vollbild")}})) {
        std::fprintf(stderr, "editor: the program did not come up\n");
        return false;
    }
    QProcess baseline;
    baseline.start(QStringLiteral(SNAPLARK_BASELINE_PROGRAM), {QStringLiteral("window")});
    if (!baseline.waitForStarted(10000)) {
        std::fprintf(stderr, "editor: the baseline program did not start\n");
        return false;
    }
    idle_for(500);
    QRect editor_at;
    const auto painted = [&](Window window) {
        const QRect at = w.geometry(window);
        editor_at = at;
        return w.top_row_painted(window, at, picture);
    };
    const auto closed = [&] { return gone(w, picture, editor_at.topLeft() + QPoint(20, 12)); };
    const auto capture = [&](const char *what) {
        w.move(picture.width() / 2, picture.height() / 2);
        w.forget_events();
        const auto start = clock_type::now();
        w.tap(XK_Print);
        const Shown s = watch(w, start, painted);
        if (s.painted >= 0) {
            print_round("editor", picture_name, what, s);
            // The key map's cancel key closes the editor.
            w.move(editor_at.center().x(), editor_at.center().y());
            w.tap(XK_Escape);
            if (!closed())
                return Shown{};
        }
        return s;
    };
    const auto plain_window = [&](const char *what, bool anew) {
        if (anew) {
            baseline.write("drop\n");
            baseline.waitForBytesWritten(1000);
            idle_for(300);
        }
        w.forget_events();
        const auto start = clock_type::now();
        baseline.write(QStringLiteral("show %1 %2 %3 %4\n")
                           .arg(editor_at.x())
                           .arg(editor_at.y())
                           .arg(editor_at.width())
                           .arg(editor_at.height())
                           .toLatin1());
        baseline.waitForBytesWritten(1000);
        const Shown s = watch(w, start, painted);
        if (s.painted >= 0) {
            print_round("editor", picture_name, what, s);
            baseline.write("hide\n");
            baseline.waitForBytesWritten(1000);
            if (!closed())
                return Shown{};
        }
        return s;
    };
    Series f;
    f.first = capture("first after the start");
    const Shown b = f.first.painted < 0 ? Shown{} : plain_window("grab + plain window, first", false);
    if (f.first.painted < 0 || b.painted < 0)
        return false;
    f.baseline_first = b.painted;
    f.baseline_first_mapped = b.mapped;
    for (int round = 0; round < rounds; ++round) {
        idle_for(300);
        const Shown later = capture("later");
        idle_for(300);
        const Shown base = later.painted < 0 ? Shown{} : plain_window("grab + plain window", false);
        if (later.painted < 0 || base.painted < 0)
            return false;
        f.later.push_back(later.painted);
        f.later_mapped.push_back(later.mapped);
        f.baseline.push_back(base.painted);
        f.baseline_mapped.push_back(base.mapped);
    }
    std::printf("  editor   %-10s idle for %.0f s\n", picture_name, idle_ms / 1000);
    std::fflush(stdout);
    idle_for(idle_ms);
    f.idle = capture("first after a minute idle");
    const Shown base_idle = f.idle.painted < 0 ? Shown{} : plain_window("grab + a new plain window", true);
    baseline.closeWriteChannel();
    if (!baseline.waitForFinished(10000))
        baseline.kill();
    if (f.idle.painted < 0 || base_idle.painted < 0)
        return false;
    const double base = median(f.baseline);
    const double first = f.first.painted / f.baseline_first, later = median(f.later) / base,
                 idle = f.idle.painted / base_idle.painted;
    std::printf("editor   %-10s full screen -> editor painted (%dx%d), against grab + a plain window: first %.0f ms "
                "= %.2f x its first (%.0f ms) (target %.2f) %s; later %.0f ms = %.2f x (%.0f ms) (target %.2f) %s; "
                "after a minute idle %.0f ms = %.2f x a new plain window (%.0f ms) (target %.2f) %s; mapped first "
                "%.0f / %.0f, later %.0f / %.0f ms\n",
                picture_name, editor_at.width(), editor_at.height(), f.first.painted, first, f.baseline_first,
                EDITOR_TARGET, verdict(first, EDITOR_TARGET), median(f.later), later, base, EDITOR_TARGET,
                verdict(later, EDITOR_TARGET), f.idle.painted, idle, base_idle.painted, EDITOR_TARGET,
                verdict(idle, EDITOR_TARGET),
                f.first.mapped, f.baseline_first_mapped, median(f.later_mapped), median(f.baseline_mapped));
    *met = *met && first <= EDITOR_TARGET && later <= EDITOR_TARGET && idle <= EDITOR_TARGET;
    return program.running();
}

}  // namespace

int main(int argc, char **argv)
{
    Home home;
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const double idle_ms = 1000 * qEnvironmentVariable("BENCH_IDLE_S", QStringLiteral("61")).toDouble();
    TraySession session;
    if (!session.start("bench_windows"))
        return 1;
    Watcher &w = session.w;
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d, %d cores, %d later rounds per road and picture, idle %.0f s\n", size.width(),
                size.height(), usable_cores(), rounds, idle_ms / 1000);
    bool met = true;
    const bool ok = on_each_picture(w, [&](const char *picture_name, const QImage &picture) {
        return overlay_road(w, home, picture_name, picture, rounds, idle_ms, &met)
            && editor_road(w, home, picture_name, picture, rounds, idle_ms, &met);
    });
    return finish("bench_windows", ok, met, "window");
}
