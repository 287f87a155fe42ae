// Start-up of the real program next to a bare Qt program, both watched from
// outside the same way: the tray icon counts as shown when the desktop's
// status notifier watcher (the test fake) hears it register; a window counts
// as shown once its first paint is on the X server (its centre pixel is no
// longer the black of the empty screen). Each round starts a fresh process
// and kills it afterwards. Also: the idle program's memory in the tray, and
// whether Qt's GL integration got loaded.
#include <cstdio>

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

    const int status = bench::run_with_ratios(
        argc, argv,
        {{"tray_program/iterations:12/manual_time", "tray_bare_qt/iterations:12/manual_time", 1.5},
         {"window_program/iterations:12/manual_time", "window_bare_qt/iterations:12/manual_time", 1.5},
         {"idle_memory_in_tray/iterations:1", "", 1.0}});
    account::sign_out(false);
    return status;
}

#include "bench_startup.moc"
