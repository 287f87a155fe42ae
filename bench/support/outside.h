#pragma once

// What the benchmarks that watch the real program from outside share: a home
// of their own, the program started as a user starts it (signed in, into the
// tray, its fonts and style sheet, the print key as its hotkey), an X
// connection of the benchmark's own that sends keys and the mouse through
// XTEST and reads pixels, window maps, clipboard owners and finished files.

#include <sched.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>
#include <QWidget>

#include "config.h"
#include "storage.h"
#include "service/account.h"
#include "service/login.h"
#include "support/bus_fake.h"
#include "support/devserver.h"
#include "support/pictures.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#undef Status
#undef None
#undef Bool

namespace snaplark::bench {

using clock_type = std::chrono::steady_clock;

constexpr int TIMEOUT_MS = 30000;

inline double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The cores this process may run on (taskset included).
inline int usable_cores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : QThread::idealThreadCount();
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline const char *verdict(double ratio, double target)
{
    return ratio >= 0 && ratio <= target ? "met" : "MISSED";
}

// Fills the screen with a picture the program then captures.
class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QImage &picture) : QWidget(nullptr, Qt::FramelessWindowHint), _picture(picture)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    const QImage &picture() const { return _picture; }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, _picture); }

private:
    QImage _picture;
};

inline bool wait_until(const std::function<bool()> &done, int timeout_ms = TIMEOUT_MS)
{
    const auto start = clock_type::now();
    while (!done()) {
        if (ms_since(start) > timeout_ms)
            return false;
        // The picture window repaints what the program's windows uncover.
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    return true;
}

// Waits without looking, the events of this process handled.
inline void idle_for(double ms)
{
    const auto start = clock_type::now();
    wait_until([&] { return ms_since(start) >= ms; }, int(ms) + 1000);
}

// This process's own view of the display.
struct Watcher {
    Display *dpy = XOpenDisplay(nullptr);
    Window root = dpy ? DefaultRootWindow(dpy) : 0;
    Atom clipboard = dpy ? XInternAtom(dpy, "CLIPBOARD", False) : 0;
    int fixes_event = 0;
    int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);

    Watcher()
    {
        int error = 0;
        if (dpy && XFixesQueryExtension(dpy, &fixes_event, &error))
            XFixesSelectSelectionInput(dpy, root, clipboard, XFixesSetSelectionOwnerNotifyMask);
        if (dpy)
            XSelectInput(dpy, root, SubstructureNotifyMask);
    }
    ~Watcher()
    {
        if (dpy)
            XCloseDisplay(dpy);
        close(notify);
    }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    bool usable() const { return dpy && notify >= 0; }

    void watch_folder(const QString &folder) const
    {
        inotify_add_watch(notify, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }

    // The name of a finished file in the save folder, if one appeared.
    QString finished_file() const
    {
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(notify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            if (name.startsWith(QLatin1String("Snaplark_")) && name.endsWith(QLatin1String(".png")))
                return name;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
        return QString();
    }

    // Clipboard owner changes and newly mapped windows larger than 300 x 300
    // since the last call.
    void drain(bool *clipboard_changed, Window *mapped)
    {
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == fixes_event + XFixesSelectionNotify && clipboard_changed)
                *clipboard_changed = true;
            if (event.type == MapNotify && mapped) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy, event.xmap.window, &a) && a.width > 300 && a.height > 300)
                    *mapped = event.xmap.window;
            }
        }
    }
    void forget_events()
    {
        XSync(dpy, False);
        drain(nullptr, nullptr);
        while (!finished_file().isEmpty()) {
        }
    }

    QRgb pixel(Window window, int x, int y) const
    {
        XImage *image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
        const QRgb value = image ? QRgb(XGetPixel(image, 0, 0) & 0xffffff) : 0;
        if (image)
            XDestroyImage(image);
        return value;
    }

    // A window's place on the screen and its size.
    QRect geometry(Window window) const
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, window, &a))
            return QRect();
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy, window, root, 0, 0, &rx, &ry, &child);
        return QRect(rx, ry, a.width, a.height);
    }

    // A window painted over `picture` beneath it: most of a row near its
    // top (a toolbar) is no longer the picture's.
    bool top_row_painted(Window window, const QRect &at, const QImage &picture) const
    {
        int differ = 0;
        for (int i = 0; i < 5; ++i) {
            const int x = 20 + i * (at.width() - 40) / 4, y = 12;
            const QRgb under = picture.pixel(std::clamp(at.x() + x, 0, picture.width() - 1),
                                             std::clamp(at.y() + y, 0, picture.height() - 1))
                               & 0xffffff;
            differ += pixel(window, x, y) != under;
        }
        return differ >= 4;
    }

    void key(KeySym sym, bool down) { XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0); }
    void tap(KeySym sym)
    {
        key(sym, true);
        key(sym, false);
        XFlush(dpy);
    }
    void chord(KeySym modifier, KeySym sym)
    {
        key(modifier, true);
        tap(sym);
        key(modifier, false);
        XFlush(dpy);
    }
    void move(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        XFlush(dpy);
    }
    void drag(int x0, int y0, int x1, int y1)
    {
        move(x0, y0);
        XTestFakeButtonEvent(dpy, 1, true, 0);
        move((x0 + x1) / 2, (y0 + y1) / 2);
        move(x1, y1);
        XTestFakeButtonEvent(dpy, 1, false, 0);
        XFlush(dpy);
    }
};

// Shows the picture over the whole screen; false (said on stderr) when the
// screen never shows it.
inline bool fill_screen(PictureWindow &window, Watcher &w)
{
    // The geometry for a display without a window manager, full screen for one with.
    window.setGeometry(QRect(QPoint(0, 0), window.picture().size()));
    window.showFullScreen();
    const QPoint centre(window.picture().width() / 2, window.picture().height() / 2);
    const QRgb expected = window.picture().pixel(centre) & 0xffffff;
    if (wait_until([&] { return w.pixel(w.root, centre.x(), centre.y()) == expected; }))
        return true;
    std::fprintf(stderr, "the screen never showed the picture\n");
    return false;
}

// Runs `measure` on each of the photo-like and the UI-like picture over the
// whole screen, until one fails; false then.
inline bool on_each_picture(Watcher &w, const std::function<bool(const char *, const QImage &)> &measure)
{
    const QSize size = QGuiApplication::primaryScreen()->size();
    const std::pair<const char *, QImage> pictures[] = {{"photo-like", photo_like(size)}, {"UI-like", ui_like(size)}};
    for (const auto &[name, picture] : pictures) {
        PictureWindow window(picture);
        if (!fill_screen(window, w) || !measure(name, picture))
            return false;
        window.close();
        QCoreApplication::processEvents();
    }
    return true;
}

// The program's end: non-zero when something failed, else the verdict.
inline int finish(const char *name, bool ok, bool met, const char *targets)
{
    if (!ok) {
        std::fprintf(stderr, "%s: FAILED\n", name);
        return 1;
    }
    std::printf("all %s targets %s\n", targets, met ? "met" : "NOT met");
    return 0;
}

// A line of the process's smaps_rollup or status in MB ("Rss:", "Private_Dirty:").
inline double memory_mb(qint64 pid, const char *file, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong() / 1024.0;
    return -1;
}

// A home of the benchmark's own (config, data, save folder "Bilder"), set
// before the application object exists, so the program and this process
// share it.
class Home
{
public:
    Home()
    {
        path = _dir.path();
        folder = path + QStringLiteral("/Bilder");
        for (const QString &dir : {QStringLiteral("/.config"), QStringLiteral("/tmp"), QStringLiteral("/Bilder")})
            QDir().mkpath(path + dir);
        qputenv("SNAPLARK_TEST_HOME", path.toLocal8Bit());
        qputenv("SNAPLARK_BINARY_DIR", SNAPLARK_BENCH_BINARY_DIR);
        qputenv("HOME", path.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (path + QStringLiteral("/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (path + QStringLiteral("/.local/share")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (path + QStringLiteral("/.cache")).toLocal8Bit());
        qputenv("SNAPLARK_TOKEN_STORE", "file");
    }
    QString path, folder;

private:
    QTemporaryDir _dir;
};

// The local service, and the account signed in through the real browser road.
struct SignedIn {
    testing::DevServer server;
    QVariantMap record;

    bool start()
    {
        if (!server.start({QStringLiteral("--auto-approve")}))
            return false;
        record = account::sign_in(login::browser_login(
            server.origin(), [&](const QString &url) { testing::web_get(server.consent(url, true)); }));
        return !record.isEmpty();
    }
    ~SignedIn() { account::sign_out(false); }
};

// What the benchmarks in the test session share: the account signed in, the
// status notifier fake as the tray host, and the benchmark's own view of the
// display. False, with the reason on stderr, when any of them is missing.
struct TraySession {
    SignedIn account;
    std::unique_ptr<testing::BusFake> tray_host;
    Watcher w;

    bool start(const char *name)
    {
        if (!account.start()) {
            std::fprintf(stderr, "%s: local service did not start or the sign-in failed\n", name);
            return false;
        }
        tray_host = std::make_unique<testing::BusFake>(QStringLiteral("fake_status_notifier"),
                                                       QStringLiteral("org.kde.StatusNotifierWatcher"));
        if (!tray_host->ready()) {
            std::fprintf(stderr, "%s: status notifier watcher did not start\n", name);
            return false;
        }
        if (!w.usable()) {
            std::fprintf(stderr, "%s: no display or no inotify\n", name);
            return false;
        }
        return true;
    }
};

inline int count_in_log(const QString &text)
{
    QFile log(storage::log_path());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(log.readAll()).count(text);
}

// The real program, started into the tray as a user starts it.
class Program
{
public:
    explicit Program(const Home &home) : _home(home) {}
    ~Program() { stop(); }

    // `settings` are stored before the start; the print key becomes the
    // first hotkey and notifications and the privacy guard are off unless
    // they say otherwise. True once the program says its keys
    // are live.
    bool start(QVariantMap settings)
    {
        if (!settings.contains(QStringLiteral("hotkey_0")))
            settings.insert(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
        settings.insert(QStringLiteral("local_save_path"), _home.folder);
        if (!settings.contains(QStringLiteral("notifications")))
            settings.insert(QStringLiteral("notifications"), false);
        // The capture roads themselves: a confirm soon after the selection
        // would wait for the privacy scan, which bench_secret_scan measures.
        if (!settings.contains(QStringLiteral("privacy_guard")))
            settings.insert(QStringLiteral("privacy_guard"), false);
        {
            config::Config::Values values;
            for (auto it = settings.cbegin(); it != settings.cend(); ++it)
                values.append({it.key(), it.value()});
            config::Config store;
            store.set_many(values);
        }
        const int active = count_in_log(QStringLiteral("Tastenkürzel aktiv: "));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.path + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("TMPDIR"), _home.path + QStringLiteral("/tmp"));
        process.setProcessEnvironment(env);
        // Its log lines are in its log file; stderr kept beside it for a failure.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(_home.path + QStringLiteral("/tmp/program.err"), QIODevice::Append);
        started = clock_type::now();
        process.start(QStringLiteral(SNAPLARK_BENCH_BINARY_DIR "/src/snaplark"), QStringList());
        const bool up = wait_until([&] { return count_in_log(QStringLiteral("Tastenkürzel aktiv: ")) > active; });
        idle_for(500);
        if (!up || process.state() != QProcess::Running) {
            QFile errors(_home.path + QStringLiteral("/tmp/program.err"));
            errors.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "the program did not come up; it said:\n%s\n",
                         errors.readAll().right(4000).constData());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        QFile::remove(_home.path + QStringLiteral("/tmp/snaplark-desktop.lock"));
    }

    bool running() const { return process.state() == QProcess::Running; }
    qint64 pid() const { return process.processId(); }

    QProcess process;
    clock_type::time_point started;

private:
    const Home &_home;
};

}  // namespace snaplark::bench
