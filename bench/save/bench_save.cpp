// What a user waits for, watched from outside the real program on a 4K
// screen: the program runs as a user starts it (signed in, in the tray, its
// fonts and style sheet), keys and the mouse come through XTEST, and this
// process's own X connection sees the overlay painted (a pixel of its
// instruction box no longer the picture's), the editor painted, the clipboard
// change owner (XFixes) and inotify the saved file closed. Roads:
// - overlay Save: hotkey, drag over the whole screen, Ctrl+S, file in the save folder;
// - editor Save: full-screen mode, hotkey, editor painted, Ctrl+S, file;
// - upload with a local copy: hotkey, drag, Ctrl+Return, the copy, and confirm to link.
// Baselines in the same run: the whole `scrot -o FILE` process writing the
// same screen, and `curl -F` uploading the same file to the same service.
// SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session build/bench/save/bench_save [rounds]
#include <sched.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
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

using namespace snaplark;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr double SAVE_TARGET = 0.35;
constexpr double SIZE_TARGET = 1.05;
constexpr double LINK_TARGET = 1.5;
constexpr int TIMEOUT_MS = 30000;
constexpr double USER_PAUSE_MS = 400;

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// The cores this process may run on (taskset included).
int usable_cores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : QThread::idealThreadCount();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QImage &picture) : QWidget(nullptr, Qt::FramelessWindowHint), _picture(picture)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, _picture); }

private:
    QImage _picture;
};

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

    // Clipboard owner changes and newly mapped windows since the last call.
    void drain(bool *clipboard_changed, Window *mapped)
    {
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == fixes_event + XFixesSelectionNotify && clipboard_changed)
                *clipboard_changed = true;
            if (event.type == MapNotify && mapped) {
                XWindowAttributes a;
                if (XGetWindowAttributes(dpy, event.xmap.window, &a) && !a.override_redirect && a.width > 300
                    && a.height > 300)
                    *mapped = event.xmap.window;
            }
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

// What a quick user takes from the selection, or the editor shown, to the
// key: the program may use it, the figures leave it out.
void user_pause();

bool wait_until(const std::function<bool()> &done, int timeout_ms = TIMEOUT_MS)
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

void user_pause()
{
    const auto start = clock_type::now();
    wait_until([&] { return ms_since(start) >= USER_PAUSE_MS; });
}

int count_in_log(const QString &text)
{
    QFile log(storage::log_path());
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(log.readAll()).count(text);
}

QString home;
QString folder;

// A line of the process's smaps_rollup or status in MB ("Rss:", "Private_Dirty:").
double memory_mb(qint64 pid, const char *file, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong() / 1024.0;
    return -1;
}

struct Program {
    QProcess process;
    ~Program()
    {
        process.kill();
        process.waitForFinished(5000);
        QFile::remove(home + QStringLiteral("/tmp/snaplark-desktop.lock"));
    }
};

// The signed-in program into the tray, the print key its hotkey.
bool start_program(Program &program, const QString &mode, bool upload_copy)
{
    {
        config::Config store;
        store.set_many({{QStringLiteral("hotkey_0"), QStringLiteral("print_screen")},
                        {QStringLiteral("mode"), mode},
                        {QStringLiteral("save_locally"), upload_copy},
                        {QStringLiteral("local_save_path"), folder},
                        {QStringLiteral("notifications"), false}});
    }
    const int active = count_in_log(QStringLiteral("Tastenkürzel aktiv: "));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    program.process.setProcessEnvironment(env);
    program.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.process.start(QStringLiteral(SNAPLARK_BENCH_BINARY_DIR "/src/snaplark"), QStringList());
    const bool up = wait_until([&] { return count_in_log(QStringLiteral("Tastenkürzel aktiv: ")) > active; });
    QThread::msleep(500);
    return up;
}

// The whole scrot process writing the screen; -1 on failure.
double scrot_ms(const QString &path)
{
    QFile::remove(path);
    const auto start = clock_type::now();
    QProcess scrot;
    scrot.start(QStringLiteral("scrot"), {QStringLiteral("-o"), path});
    const bool ok = scrot.waitForFinished(60000) && scrot.exitStatus() == QProcess::NormalExit && scrot.exitCode() == 0;
    return ok ? ms_since(start) : -1;
}

double curl_ms(const QString &file, const QVariantMap &record)
{
    const QString token = account::access_token(record).value_or(QString());
    const auto start = clock_type::now();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code}"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token,
                QStringLiteral("-F"), QStringLiteral("file=@") + file, record.value(QStringLiteral("upload_url")).toString()});
    const bool ok = curl.waitForFinished(60000) && curl.readAllStandardOutput() == "200";
    return ok ? ms_since(start) : -1;
}

struct Figures {
    std::vector<double> ours, scrot, painted, link, curl;
    double first = -1, first_painted = -1;
    qint64 size = 0, scrot_size = 0;
};

QImage decoded(const QString &path)
{
    QImage image(path, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

enum class Road { OverlaySave, EditorSave, UploadCopy };

// One capture along the road; false on failure. `painted_ms` is hotkey to
// the overlay's or the editor's first paint.
bool one_capture(Watcher &w, Road road, const QImage &picture, double *saved_ms, double *painted_ms,
                 double *link_ms, QString *saved, QPoint *covered)
{
    const int width = picture.width(), height = picture.height();
    // The loupe follows the pointer: away from the instruction box.
    w.move(width / 4, height / 2);
    XSync(w.dpy, False);
    bool clipboard_changed = false;
    Window editor = 0;
    w.drain(&clipboard_changed, &editor);
    clipboard_changed = false;
    editor = 0;
    while (!w.finished_file().isEmpty()) {
    }
    const auto start = clock_type::now();
    double confirmed_at = 0;
    w.tap(XK_Print);
    if (road == Road::EditorSave) {
        if (!wait_until([&] {
                w.drain(nullptr, &editor);
                return editor != 0;
            }))
            return false;
        XWindowAttributes a;
        XGetWindowAttributes(w.dpy, editor, &a);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(w.dpy, editor, w.root, 0, 0, &rx, &ry, &child);
        // Painted once most of a row of its toolbar is no longer the picture beneath.
        if (!wait_until([&] {
                int differ = 0;
                for (int i = 0; i < 5; ++i) {
                    const int x = 20 + i * (a.width - 40) / 4, y = 12;
                    const QRgb under = picture.pixel(std::clamp(rx + x, 0, width - 1), std::clamp(ry + y, 0, height - 1)) & 0xffffff;
                    differ += w.pixel(editor, x, y) != under;
                }
                return differ >= 4;
            }))
            return false;
        *painted_ms = ms_since(start);
        *covered = QPoint(rx + 20, ry + 12);
        w.move(rx + a.width / 2, ry + a.height / 2);
        user_pause();
        confirmed_at = ms_since(start);
        w.chord(XK_Control_L, XK_s);
    } else {
        const int bx = width / 2, by = 30;
        const QRgb under = picture.pixel(bx, by) & 0xffffff;
        if (!wait_until([&] { return w.pixel(w.root, bx, by) != under; }))
            return false;
        *painted_ms = ms_since(start);
        *covered = QPoint(bx, by);
        w.drag(0, 0, width - 1, height - 1);
        user_pause();
        confirmed_at = ms_since(start);
        if (road == Road::OverlaySave)
            w.chord(XK_Control_L, XK_s);
        else
            w.chord(XK_Control_L, XK_Return);
    }
    QString name;
    double link_at = -1;
    if (!wait_until([&] {
            if (name.isEmpty()) {
                name = w.finished_file();
                // The user's own time from the paint to the key is not the program's.
                if (!name.isEmpty())
                    *saved_ms = *painted_ms + ms_since(start) - confirmed_at;
            }
            if (road == Road::UploadCopy && link_at < 0) {
                w.drain(&clipboard_changed, nullptr);
                if (clipboard_changed)
                    link_at = ms_since(start);
            }
            return !name.isEmpty() && (road != Road::UploadCopy || link_at >= 0);
        }))
        return false;
    *link_ms = link_at < 0 ? -1 : link_at - confirmed_at;
    *saved = QDir(folder).filePath(name);
    return true;
}

// Rounds along one road on one picture, each next to a scrot run (and a curl
// upload of the saved file for the upload road); false when anything failed.
bool measure(Watcher &w, Road road, const char *road_name, const char *picture_name, const QImage &picture,
             int rounds, const QVariantMap &record, bool *met)
{
    Program program;
    const QString mode = road == Road::EditorSave ? QStringLiteral("Vollbild") : QStringLiteral("Bereich auswählen");
    if (!start_program(program, mode, road == Road::UploadCopy)) {
        std::fprintf(stderr, "%s: program did not come up\n", road_name);
        return false;
    }
    const QString scrot_path = home + QStringLiteral("/tmp/scrot.png");
    const qint64 pid = program.process.processId();
    const double idle_rss = memory_mb(pid, "smaps_rollup", "Rss:");
    const double idle_dirty = memory_mb(pid, "smaps_rollup", "Private_Dirty:");
    Figures f;
    for (int round = 0; round <= rounds; ++round) {
        double saved_ms = -1, painted_ms = -1, link_ms = -1;
        QString saved;
        QPoint covered;
        if (!one_capture(w, road, picture, &saved_ms, &painted_ms, &link_ms, &saved, &covered)) {
            std::fprintf(stderr, "%s %s round %d: no file in time\n", road_name, picture_name, round);
            return false;
        }
        // The overlay or editor gone again before scrot reads the screen.
        if (!wait_until([&] {
                return w.pixel(w.root, covered.x(), covered.y()) == (picture.pixel(covered) & 0xffffff);
            })) {
            std::fprintf(stderr, "%s: the program's window stayed on the screen\n", road_name);
            return false;
        }
        const double s = scrot_ms(scrot_path);
        if (s < 0) {
            std::fprintf(stderr, "scrot failed\n");
            return false;
        }
        const QImage mine = decoded(saved);
        const QImage theirs = decoded(scrot_path);
        if (mine.isNull() || theirs != picture.convertToFormat(QImage::Format_RGB32)
            || mine != theirs.copy(QRect(QPoint(0, 0), mine.size())) || mine.width() < picture.width() - 1) {
            std::fprintf(stderr, "%s %s round %d: saved pixels (%dx%d) differ from the screen (scrot %s)\n",
                         road_name, picture_name, round, mine.width(), mine.height(),
                         theirs == picture.convertToFormat(QImage::Format_RGB32) ? "same" : "differs too");
            if (qEnvironmentVariableIsSet("BENCH_KEEP"))
                mine.save(QStringLiteral("/tmp/bench_mine.png")), theirs.save(QStringLiteral("/tmp/bench_theirs.png"));
            return false;
        }
        double curl = -1;
        if (road == Road::UploadCopy && (curl = curl_ms(saved, record)) < 0) {
            std::fprintf(stderr, "curl upload failed\n");
            return false;
        }
        f.size = QFileInfo(saved).size();
        f.scrot_size = QFileInfo(scrot_path).size();
        std::printf("  %-13s %-10s %s: painted %7.1f ms, file %7.1f ms%s | scrot %7.1f ms | %dx%d %lld B / %lld B\n",
                    road_name, picture_name, round == 0 ? "first" : "later", painted_ms, saved_ms,
                    link_ms >= 0 ? qPrintable(QStringLiteral(", link %1 ms, curl %2 ms")
                                                  .arg(link_ms, 0, 'f', 1)
                                                  .arg(curl, 0, 'f', 1))
                                 : "",
                    s, mine.width(), mine.height(), f.size, f.scrot_size);
        QFile::remove(saved);
        if (round == 0) {
            f.first = saved_ms;
            f.first_painted = painted_ms;
        } else {
            f.ours.push_back(saved_ms);
            f.painted.push_back(painted_ms);
        }
        f.scrot.push_back(s);
        if (link_ms >= 0) {
            f.link.push_back(link_ms);
            f.curl.push_back(curl);
        }
        QThread::msleep(300);
    }
    // For orientation only (the startup benchmark holds the memory targets):
    // the program just started into the tray, then right after the rounds.
    std::printf("  %-13s %-10s memory: started %.1f MB RSS (%.1f MB private dirty), after %d captures %.1f MB "
                "(%.1f MB)\n",
                road_name, picture_name, idle_rss, idle_dirty, rounds + 1, memory_mb(pid, "smaps_rollup", "Rss:"),
                memory_mb(pid, "smaps_rollup", "Private_Dirty:"));
    const double scrot = median(f.scrot);
    const double later = median(f.ours) / scrot, first = f.first / scrot;
    const double size = double(f.size) / double(f.scrot_size);
    const auto verdict = [](double r, double target) { return r <= target ? "met" : "MISSED"; };
    std::printf("%-13s %-10s hotkey -> file: first %.0f ms = %.2f x scrot, later %.0f ms = %.2f x scrot "
                "(%.0f ms) (target %.2f) %s/%s; size %.3f x (target %.2f) %s; pixels identical; painted first "
                "%.0f ms, later %.0f ms\n",
                road_name, picture_name, f.first, first, median(f.ours), later, scrot, SAVE_TARGET,
                verdict(first, SAVE_TARGET), verdict(later, SAVE_TARGET), size, SIZE_TARGET,
                verdict(size, SIZE_TARGET), f.first_painted, median(f.painted));
    *met = *met && first <= SAVE_TARGET && later <= SAVE_TARGET && size <= SIZE_TARGET;
    if (!f.link.empty()) {
        const double ratio = median(f.link) / median(f.curl);
        std::printf("%-13s %-10s confirm -> link on the clipboard %.0f ms = %.2f x curl -F of that file (%.0f ms) "
                    "(target %.2f) %s\n",
                    road_name, picture_name, median(f.link), ratio, median(f.curl), LINK_TARGET,
                    verdict(ratio, LINK_TARGET));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir homes;
    home = homes.path();
    folder = home + QStringLiteral("/Bilder");
    for (const QString &dir : {QStringLiteral("/.config"), QStringLiteral("/tmp"), QStringLiteral("/Bilder")})
        QDir().mkpath(home + dir);
    qputenv("SNAPLARK_TEST_HOME", home.toLocal8Bit());
    qputenv("SNAPLARK_BINARY_DIR", SNAPLARK_BENCH_BINARY_DIR);
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("SNAPLARK_TOKEN_STORE", "file");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    testing::DevServer server;
    if (!server.start({QStringLiteral("--auto-approve")})) {
        std::fprintf(stderr, "bench_save: local service did not start\n");
        return 1;
    }
    const QVariantMap record = account::sign_in(login::browser_login(
        server.origin(), [&](const QString &url) { testing::web_get(server.consent(url, true)); }));
    testing::BusFake tray_host(QStringLiteral("fake_status_notifier"), QStringLiteral("org.kde.StatusNotifierWatcher"));
    if (!tray_host.ready()) {
        std::fprintf(stderr, "bench_save: status notifier watcher did not start\n");
        return 1;
    }
    Watcher w;
    if (!w.dpy || w.notify < 0) {
        std::fprintf(stderr, "bench_save: no display or no inotify\n");
        return 1;
    }
    w.watch_folder(folder);
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d, first capture + %d later per road and picture, %d cores\n", size.width(),
                size.height(), rounds, usable_cores());
    bool ok = true, met = true;
    const std::pair<const char *, QImage> pictures[] = {{"photo-like", bench::photo_like(size)},
                                                        {"UI-like", bench::ui_like(size)}};
    for (const auto &[picture_name, picture] : pictures) {
        PictureWindow window(picture);
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.show();
        const QRgb centre = picture.pixel(size.width() / 2, size.height() / 2) & 0xffffff;
        if (!wait_until([&] {
                QCoreApplication::processEvents();
                return w.pixel(w.root, size.width() / 2, size.height() / 2) == centre;
            })) {
            std::fprintf(stderr, "the screen never showed the picture\n");
            return 1;
        }
        for (const auto &[road, road_name] : {std::pair{Road::OverlaySave, "overlay Save"},
                                              std::pair{Road::EditorSave, "editor Save"},
                                              std::pair{Road::UploadCopy, "upload copy"}})
            ok = ok && measure(w, road, road_name, picture_name, picture, rounds, record, &met);
        window.close();
        QCoreApplication::processEvents();
    }
    account::sign_out(false);
    if (!ok) {
        std::fprintf(stderr, "bench_save: FAILED\n");
        return 1;
    }
    std::printf("all save targets %s\n", met ? "met" : "NOT met");
    return 0;
}
