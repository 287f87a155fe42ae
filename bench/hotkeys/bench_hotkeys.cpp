// The hotkey grabs on X11 (needs a display: scripts/test-session ...).
// Latency from a key press injected through XTEST to screenshot_triggered,
// median of 100 presses, next to the XTEST round trip itself (the request
// and an XSync: the server has made the key event when it returns). Also the
// CPU time the process spends over 30 s with the keys grabbed and none
// pressed, and how long a stop takes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "hotkey_worker.h"
#include "support/ratio_reporter.h"

using snaplark::hotkeys::HotkeyWorker;
using Clock = std::chrono::steady_clock;

namespace {

// Being even, this count makes median() average the 50th and 51st of the sorted samples. A
// benchmark takes all its presses inside one iteration.
constexpr int PRESSES = 100;
constexpr auto IDLE = std::chrono::seconds(30);
// Set by fail() in whichever benchmark breaks and read once by main for the exit status.
bool failed = false;

// The default end is evaluated at each call, so leaving it out means "until now"; passing a stored
// time leaves out whatever ran after it.
double ms_since(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The values must not be empty: the
// even branch reads index n / 2 - 1. For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void fail(benchmark::State &state, const char *why)
{
    // SkipWithError only marks this benchmark's run; the flag carries the failure on to the
    // process's exit status.
    failed = true;
    state.SkipWithError(why);
}

// Presses F9 through XTEST on a connection of its own.
class Injector
{
public:
    Injector() : display(XOpenDisplay(nullptr))
    {
        // Without a display, or when no key is mapped to F9, keycode stays 0, which is no valid X
        // keycode; ok() rejects both cases.
        if (display)
            keycode = XKeysymToKeycode(display, XK_F9);
    }
    ~Injector()
    {
        if (display)
            XCloseDisplay(display);
    }
    bool ok() const { return display && keycode; }
    void key(bool down, bool sync)
    {
        // The last argument is a delay in milliseconds. CurrentTime is 0, so the server acts on
        // the event at once.
        XTestFakeKeyEvent(display, keycode, down, CurrentTime);
        // XSync waits until the server has handled the request. XFlush only sends it, but is still
        // needed, as the request could otherwise sit in Xlib's buffer.
        if (sync)
            XSync(display, False);
        else
            XFlush(display);
    }

    Display *display;
    KeyCode keycode = 0;
};

// Counts screenshot_triggered where it is emitted, on the hook's thread.
class Triggers
{
public:
    explicit Triggers(HotkeyWorker &worker)
    {
        // With no receiver object given, the lambda runs directly on the emitting thread, so the
        // time is taken before any event loop or thread switch adds to it. That is also why the
        // count and time need the lock.
        QObject::connect(&worker, &HotkeyWorker::screenshot_triggered, [this] {
            std::lock_guard<std::mutex> guard(_lock);
            _at = Clock::now();
            ++_count;
            _changed.notify_all();
        });
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _count;
    }
    // The time of trigger number `n`, or none after `timeout`.
    std::optional<Clock::time_point> wait_for(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(_lock);
        // The predicate is tested before sleeping, so a trigger that came between the key press
        // and this call is not missed.
        if (!_changed.wait_for(guard, timeout, [&] { return _count >= n; }))
            return std::nullopt;
        // This is the time of the latest trigger. It belongs to number n as long as callers have
        // one press under way at a time.
        return _at;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    int _count = 0;
    Clock::time_point _at;
};

// Starts a worker for F9 and presses F9 until the hook answers.
bool listening(HotkeyWorker &worker, Triggers &triggers, Injector &injector)
{
    worker.start();
    // Early presses may come before the grab is in place, so they are repeated: at most 100 waits
    // of 50 ms, about 5 s in all.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int before = triggers.count();
        injector.key(true, true);
        const bool fired = triggers.wait_for(before + 1, std::chrono::milliseconds(50)).has_value();
        // Released whether or not the hook answered, so that the next attempt is a new press.
        injector.key(false, true);
        if (fired)
            return true;
    }
    return false;
}

void BM_xtest_round_trip(benchmark::State &state)
{
    Injector injector;
    if (!injector.ok())
        return fail(state, "no X display");
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < PRESSES; ++i) {
            const auto start = Clock::now();
            injector.key(true, true);
            ms.push_back(ms_since(start));
            injector.key(false, true);
        }
        const double m = median(ms);
        // SetIterationTime takes seconds: a median of 0.25 ms is passed as 0.00025. The iteration
        // thus reports one typical press, not the sum of 100.
        state.SetIterationTime(m / 1000);
        state.counters["median_ms"] = m;
    }
}

void BM_press_to_screenshot_triggered(benchmark::State &state)
{
    Injector injector;
    if (!injector.ok())
        return fail(state, "no X display");
    HotkeyWorker worker({QStringLiteral("f9")});
    Triggers triggers(worker);
    if (!listening(worker, triggers, injector))
        return fail(state, "the hook did not answer");
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < PRESSES; ++i) {
            // Read before the press; read afterwards, it could already include the trigger being
            // waited for.
            const int before = triggers.count();
            const auto start = Clock::now();
            // Flushed without a sync, so this thread goes straight on to wait while the server and
            // the hook work.
            injector.key(true, false);
            const auto at = triggers.wait_for(before + 1, std::chrono::milliseconds(2000));
            if (!at)
                return fail(state, "a press was not reported");
            // Ends at the time noted on the hook's thread, which leaves out how long this thread
            // took to wake.
            ms.push_back(ms_since(start, *at));
            injector.key(false, true);
        }
        const double m = median(ms);
        state.SetIterationTime(m / 1000);
        state.counters["median_ms"] = m;
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
    // Ends the hook while triggers, which its signal calls into, still exists; triggers is
    // destroyed before worker.
    worker.stop();
}

// The same, up to the slot that starts a capture on the user-interface
// thread (the queued delivery included).
void BM_press_to_slot_on_ui_thread(benchmark::State &state)
{
    Injector injector;
    if (!injector.ok())
        return fail(state, "no X display");
    HotkeyWorker worker({QStringLiteral("f9")});
    Triggers triggers(worker);
    if (!listening(worker, triggers, injector))
        return fail(state, "the hook did not answer");
    QEventLoop loop;
    Clock::time_point at;
    // The loop as receiver belongs to this thread, so the signal is queued and the lambda runs
    // inside exec(). Both at and timed_out are therefore touched by one thread and need no lock.
    QObject::connect(&worker, &HotkeyWorker::screenshot_triggered, &loop, [&] {
        at = Clock::now();
        loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timed_out = false;
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    QCoreApplication::processEvents();  // deliveries queued by the warm-up
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < PRESSES; ++i) {
            const auto start = Clock::now();
            injector.key(true, false);
            // A trigger that fires before exec() waits in the event queue and is not lost. The
            // timer ends the loop after 2 s if none comes, and timed_out tells the two endings
            // apart.
            timeout.start(2000);
            loop.exec();
            timeout.stop();
            if (timed_out)
                return fail(state, "a press was not delivered");
            ms.push_back(ms_since(start, at));
            injector.key(false, true);
        }
        const double m = median(ms);
        state.SetIterationTime(m / 1000);
        state.counters["median_ms"] = m;
    }
    worker.stop();
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of all the process's threads: 1 s and 250000 us of user time plus 50000
    // us of system time give 1.3.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Process CPU time while the hook waits 30 s for keys that do not come.
void BM_idle_cpu_30s(benchmark::State &state)
{
    Injector injector;
    if (!injector.ok())
        return fail(state, "no X display");
    HotkeyWorker worker({QStringLiteral("f9"), QStringLiteral("print_screen")});
    Triggers triggers(worker);
    if (!listening(worker, triggers, injector))
        return fail(state, "the hook did not answer");
    for (auto _ : state) {
        const double before = cpu_seconds();
        // This thread sleeps and runs no event loop, so it adds next to nothing to the CPU time
        // measured.
        std::this_thread::sleep_for(IDLE);
        state.counters["cpu_s"] = cpu_seconds() - before;
    }
    worker.stop();
}

// From stop() to the thread's end, with the hook listening.
void BM_stop(benchmark::State &state)
{
    Injector injector;
    if (!injector.ok())
        return fail(state, "no X display");
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            // Each sample needs a fresh worker, brought to the point of answering keys before the
            // clock starts.
            HotkeyWorker worker({QStringLiteral("f9")});
            Triggers triggers(worker);
            if (!listening(worker, triggers, injector))
                return fail(state, "the hook did not answer");
            const auto start = Clock::now();
            worker.stop();
            ms.push_back(ms_since(start));
            // Confirms that the time taken covers the thread's end and not merely the request to
            // stop.
            if (!worker.isFinished())
                return fail(state, "the hook did not stop");
        }
        const double m = median(ms);
        state.SetIterationTime(m / 1000);
        state.counters["median_ms"] = m;
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
}

}  // namespace

// Each of the three repetitions yields a median of 100 presses, and the library then reports the
// median of those three.
BENCHMARK(BM_xtest_round_trip)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_press_to_screenshot_triggered)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_press_to_slot_on_ui_thread)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Without manual time the reported duration is just the wait itself; the result to read is the
// cpu_s counter.
BENCHMARK(BM_idle_cpu_30s)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The names follow the registrations above: changing Iterations, Repetitions or UseManualTime
    // there changes the suffixes here. BM_stop has no repetitions, hence no repeats part and no
    // _median.
    snaplark::bench::run_with_ratios(
        argc, argv,
        {{"BM_press_to_screenshot_triggered/iterations:1/repeats:3/manual_time_median", "BM_xtest_round_trip/iterations:1/repeats:3/manual_time_median"},
         {"BM_press_to_slot_on_ui_thread/iterations:1/repeats:3/manual_time_median", "BM_xtest_round_trip/iterations:1/repeats:3/manual_time_median"},
         {"BM_stop/iterations:1/manual_time", "BM_xtest_round_trip/iterations:1/repeats:3/manual_time_median"}});
    return failed ? 1 : 0;
}
