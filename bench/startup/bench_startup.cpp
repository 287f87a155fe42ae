// Start-up of the real program next to a bare Qt program, both watched from
// outside the same way: the tray icon counts as shown when the desktop's
// status notifier watcher (the test fake) hears it register; a window counts
// as shown once its first paint is on the X server (its centre pixel is no
// longer the black of the empty screen). Each round starts a fresh process
// and kills it afterwards. Also: the idle program's memory in the tray, its
// memory two minutes after 20 region captures with uploads (driven like a
// user: the print key, a drag, the upload key), and whether Qt's GL
// integration got loaded.
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "config.h"
#include "storage.h"
#include "service/account.h"
#include "service/login.h"
#include "support/bus_fake.h"
#include "support/devserver.h"
#include "support/ratio_reporter.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None
#undef Bool

using namespace snaplark;

namespace {

constexpr int TIMEOUT_MS = 20000;
constexpr double IDLE_TARGET_MB = 30;
constexpr int CAPTURES = 20;
constexpr int AFTER_USE_WAIT_MS = 120000;

QString program() { return QStringLiteral(SNAPLARK_BENCH_BINARY_DIR "/src/snaplark"); }
QString bare() { return QStringLiteral(SNAPLARK_BENCH_BINARY_DIR "/bench/startup/startup_bare"); }

// Homes of the child programs: one signed in (it starts into the tray), one
// signed out (it shows its window at once).
QString signed_in_home;
QString signed_out_home;

QProcessEnvironment child_env(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    // Its single-instance lock apart from a program the user may be running.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/tmp"));
    return env;
}

class RegistrationWatch : public QObject
{
    Q_OBJECT
public:
    RegistrationWatch()
    {
        QDBusConnection::sessionBus().connect(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                              QStringLiteral("/StatusNotifierWatcher"),
                                              QStringLiteral("org.kde.StatusNotifierWatcher"),
                                              QStringLiteral("StatusNotifierItemRegistered"), this,
                                              SLOT(registered(QString)));
    }
    int count = 0;
public slots:
    void registered(const QString &) { ++count; }
};

RegistrationWatch *watch = nullptr;

// Killed at the end; the lock file it leaves is removed, so that every
// start is an ordinary one, not the recovery from a crashed instance.
struct Child {
    QProcess process;
    ~Child()
    {
        process.kill();
        process.waitForFinished(5000);
        const QString home = process.processEnvironment().value(QStringLiteral("HOME"));
        QFile::remove(home + QStringLiteral("/tmp/snaplark-desktop.lock"));
    }
};

// Start to tray icon registered, in ms; negative on failure.
double time_to_tray(Child &child, const QString &path, const QStringList &args, const QString &home)
{
    const int before = watch->count;
    child.process.setProcessEnvironment(child_env(home));
    QElapsedTimer clock;
    clock.start();
    child.process.start(path, args);
    while (watch->count == before && clock.elapsed() < TIMEOUT_MS)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return watch->count == before ? -1 : clock.nsecsElapsed() / 1e6;
}

// Start to the first painted top-level window of the child, in ms.
double time_to_window(Child &child, const QString &path, const QStringList &args, const QString &home)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return -1;
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    child.process.setProcessEnvironment(child_env(home));
    QElapsedTimer clock;
    clock.start();
    child.process.start(path, args);
    Window shown = 0;
    int cx = 0, cy = 0;
    double result = -1;
    while (clock.elapsed() < TIMEOUT_MS) {
        while (!shown && XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type != MapNotify)
                continue;
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, event.xmap.window, &a) && a.width > 100 && a.height > 100
                && !a.override_redirect) {
                shown = event.xmap.window;
                cx = a.width / 2;
                cy = a.height / 2;
            }
        }
        if (shown) {
            XImage *pixel = XGetImage(dpy, shown, cx, cy, 1, 1, AllPlanes, ZPixmap);
            const unsigned long value = pixel ? XGetPixel(pixel, 0, 0) : 0;
            if (pixel)
                XDestroyImage(pixel);
            if (value & 0xffffff) {
                result = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
        QThread::usleep(300);
    }
    XCloseDisplay(dpy);
    return result;
}

using Timer = double (*)(Child &, const QString &, const QStringList &, const QString &);

void run_rounds(benchmark::State &state, Timer timer, const QString &path, const QStringList &args,
                const QString &home)
{
    for (auto _ : state) {
        Child child;
        const double ms = timer(child, path, args, home);
        if (ms < 0) {
            state.SkipWithError("not shown in time");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

long rss_kb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool gl_loaded(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    // libGL itself comes with QtGui; the integration plugin and a driver are what cost.
    return text.contains("xcbglintegrations") || text.contains("_dri.so");
}

void BM_idle_memory_in_tray(benchmark::State &state)
{
    for (auto _ : state) {
        Child child;
        if (time_to_tray(child, program(), {}, signed_in_home) < 0) {
            state.SkipWithError("no tray icon");
            return;
        }
        // For orientation: the floor, a bare Qt program with a tray icon.
        Child floor;
        if (time_to_tray(floor, bare(), {QStringLiteral("tray")}, signed_out_home) < 0) {
            state.SkipWithError("no tray icon from the bare program");
            return;
        }
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        const double mb = rss_kb(child.process.processId()) / 1024.0;
        state.counters["rss_mb"] = mb;
        state.counters["bare_rss_mb"] = rss_kb(floor.process.processId()) / 1024.0;
        state.counters["ratio"] = mb / IDLE_TARGET_MB;
        state.counters["gl_loaded"] = gl_loaded(child.process.processId()) ? 1 : 0;
        if (gl_loaded(child.process.processId()))
            state.SkipWithError("Qt's GL integration is loaded");
    }
}

int run_quiet(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(TIMEOUT_MS))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The program's log: this process runs with the signed-in program's home.
int count_in_log(const QString &text)
{
    QFile log(storage::log_path());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(log.readAll()).count(text);
}

// Waits until the condition holds, handling events meanwhile.
bool wait_for(const std::function<bool()> &done, int timeout_ms = TIMEOUT_MS)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

void idle_for(int ms)
{
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// One region capture uploaded: the print key, a drag on the frozen overlay,
// the upload key.
bool capture_and_upload(int round)
{
    const QString xdotool = QStringLiteral("xdotool");
    const QString uploaded = QStringLiteral("Upload erfolgreich: ");
    const int before = count_in_log(uploaded);
    if (run_quiet(xdotool, {QStringLiteral("key"), QStringLiteral("Print")}) != 0)
        return false;
    // The overlay is up once a window covers the screen.
    if (!wait_for([&] {
            QProcess search;
            search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                   QStringLiteral("snaplark")});
            search.waitForFinished(TIMEOUT_MS);
            for (const QByteArray &id : search.readAllStandardOutput().split('\n')) {
                QProcess geometry;
                geometry.start(xdotool, {QStringLiteral("getwindowgeometry"), QString::fromLatin1(id.trimmed())});
                geometry.waitForFinished(TIMEOUT_MS);
                if (geometry.readAllStandardOutput().contains("Geometry: 1920x1080"))
                    return true;
            }
            return false;
        }))
        return false;
    const int x = 200 + 10 * round, y = 150 + 5 * round;
    const QStringList drag = {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                              QStringLiteral("mousedown"), QStringLiteral("1"),
                              QStringLiteral("mousemove"), QString::number(x + 300), QString::number(y + 200),
                              QStringLiteral("mousemove"), QString::number(x + 600), QString::number(y + 400),
                              QStringLiteral("mouseup"), QStringLiteral("1")};
    if (run_quiet(xdotool, drag) != 0)
        return false;
    QThread::msleep(200);
    if (run_quiet(xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+Return")}) != 0)
        return false;
    return wait_for([&] { return count_in_log(uploaded) > before; });
}

// Memory after use: the idle figure, then 20 region captures with uploads,
// then two minutes without captures (warm buffers are released after one).
void BM_memory_after_captures(benchmark::State &state)
{
    {
        config::Config store;
        store.set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
    }
    for (auto _ : state) {
        Child child;
        if (time_to_tray(child, program(), {}, signed_in_home) < 0) {
            state.SkipWithError("no tray icon");
            return;
        }
        if (!wait_for([] { return count_in_log(QStringLiteral("Tastenkürzel aktiv: ")) > 0; })) {
            state.SkipWithError("hotkeys not active");
            return;
        }
        idle_for(10000);
        const double idle_mb = rss_kb(child.process.processId()) / 1024.0;
        for (int round = 0; round < CAPTURES; ++round) {
            if (!capture_and_upload(round)) {
                state.SkipWithError(qPrintable(QStringLiteral("capture %1 not uploaded").arg(round + 1)));
                return;
            }
        }
        const double busy_mb = rss_kb(child.process.processId()) / 1024.0;
        idle_for(AFTER_USE_WAIT_MS);
        const double after_mb = rss_kb(child.process.processId()) / 1024.0;
        state.counters["idle_mb"] = idle_mb;
        state.counters["after_last_capture_mb"] = busy_mb;
        state.counters["two_min_later_mb"] = after_mb;
        state.counters["ratio"] = after_mb / idle_mb / 1.2;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir homes;
    signed_in_home = homes.path() + QStringLiteral("/in");
    signed_out_home = homes.path() + QStringLiteral("/out");
    for (const QString &home : {signed_in_home, signed_out_home})
        for (const char *dir : {"/.config", "/tmp"})
            QDir().mkpath(home + QLatin1String(dir));
    // This process signs in as the tray program's user.
    qputenv("SNAPLARK_TEST_HOME", signed_in_home.toLocal8Bit());
    qputenv("SNAPLARK_BINARY_DIR", SNAPLARK_BENCH_BINARY_DIR);
    qputenv("HOME", signed_in_home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (signed_in_home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (signed_in_home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("SNAPLARK_TOKEN_STORE", "file");
    QApplication app(argc, argv);

    testing::DevServer server;
    if (!server.start({QStringLiteral("--auto-approve")})) {
        std::fprintf(stderr, "bench_startup: local service did not start\n");
        return 1;
    }
    account::sign_in(login::browser_login(
        server.origin(), [&](const QString &url) { testing::web_get(server.consent(url, true)); }));
    testing::BusFake watcher(QStringLiteral("fake_status_notifier"), QStringLiteral("org.kde.StatusNotifierWatcher"));
    if (!watcher.ready()) {
        std::fprintf(stderr, "bench_startup: status notifier watcher did not start\n");
        return 1;
    }
    RegistrationWatch registrations;
    watch = &registrations;

    const auto add = [](const char *name, Timer timer, QString path, QStringList args, const QString *home) {
        benchmark::RegisterBenchmark(name, [=](benchmark::State &state) { run_rounds(state, timer, path, args, *home); })
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
    };
    add("tray_bare_qt", time_to_tray, bare(), {QStringLiteral("tray")}, &signed_out_home);
    add("tray_program", time_to_tray, program(), {}, &signed_in_home);
    add("window_bare_qt", time_to_window, bare(), {QStringLiteral("window")}, &signed_out_home);
    add("window_program", time_to_window, program(), {}, &signed_out_home);
    benchmark::RegisterBenchmark("idle_memory_in_tray", BM_idle_memory_in_tray)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memory_after_captures", BM_memory_after_captures)->Iterations(1)->Unit(benchmark::kMillisecond);

    const int status = bench::run_with_ratios(
        argc, argv,
        {{"tray_program/iterations:12/manual_time", "tray_bare_qt/iterations:12/manual_time", 1.5},
         {"window_program/iterations:12/manual_time", "window_bare_qt/iterations:12/manual_time", 1.5},
         {"idle_memory_in_tray/iterations:1", "", 1.0},
         {"memory_after_captures/iterations:1", "", 1.0}});
    account::sign_out(false);
    return status;
}

#include "bench_startup.moc"
