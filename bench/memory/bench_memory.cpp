// The program's memory in a desktop-like session (openbox, an XEmbed tray,
// a notification daemon, the German locale: scripts/x11wm-session), watched
// from outside: the real program started into the tray and signed in, region
// captures on a 4K screen as a user makes them (hotkey, drag, Ctrl+Return,
// link on the clipboard, a notification), each uploaded to the local
// service. Figures from /proc/PID/smaps_rollup once the program is idle
// again (the capture state it keeps for a minute given back):
// - RSS just after the start (target at most 30 MB), again after a restart
//   that follows the whole use (the captures and the gallery);
// - Private_Dirty after 20 captures (target at most idle + 3 MB) and its
//   growth from 20 to 300 captures (target at most 1 MB).
// scripts/x11wm-session with SNAPLARK_X11WM_SCREEN=3840x2160x24 (run-bench does
// that); BENCH_CAPTURES (300) and BENCH_IDLE_S (65) shorten a trial run.
#include <clocale>
#include <map>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QScreen>

#include "support/outside.h"
#include "support/pictures.h"

using namespace snaplark;
using namespace snaplark::bench;

namespace {

constexpr double IDLE_RSS_TARGET_MB = 30;
constexpr double DIRTY_AFTER_20_TARGET_MB = 3;
constexpr double GROWTH_TARGET_MB = 1;

struct Memory {
    double rss = -1, dirty = -1;
};

Memory memory_of(qint64 pid)
{
    return {memory_mb(pid, "smaps_rollup", "Rss:"), memory_mb(pid, "smaps_rollup", "Private_Dirty:")};
}

// Private_Dirty by kind of mapping (heap, anonymous, shared memory, files), in MB.
QString dirty_by_kind(qint64 pid)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return QString();
    std::map<QString, double> kinds;
    QString kind;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !line.endsWith(':')) {
            const QString name = fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QString();
            kind = name.isEmpty()             ? QStringLiteral("anonymous")
                   : name == QLatin1String("[heap]") ? QStringLiteral("heap")
                   : name.startsWith(QLatin1String("/SYSV")) || name.startsWith(QLatin1String("/memfd"))
                       ? QStringLiteral("shared")
                   : name.startsWith(QLatin1Char('[')) ? QStringLiteral("other")
                                                       : QStringLiteral("files");
        } else if (line.startsWith("Private_Dirty:")) {
            kinds[kind] += fields.value(1).toDouble() / 1024.0;
        }
    }
    QStringList parts;
    for (const auto &[name, mb] : kinds)
        parts << QStringLiteral("%1 %2").arg(name).arg(mb, 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

void print_memory(const char *when, const Memory &m, qint64 pid)
{
    std::printf("  %-40s RSS %6.1f MB, Private_Dirty %6.1f MB (%s)\n", when, m.rss, m.dirty,
                qPrintable(dirty_by_kind(pid)));
    std::fflush(stdout);
}

// One region capture with its upload; false when the overlay or the link did not come.
bool capture(Watcher &w, const QImage &picture, int n)
{
    const QPoint box(picture.width() / 2, 30);
    const QRgb under = picture.pixel(box) & 0xffffff;
    w.move(picture.width() / 4, picture.height() / 2);
    w.forget_events();
    // The window manager of this session holds the print key.
    w.tap(XK_F9);
    if (!wait_until([&] { return w.pixel(w.root, box.x(), box.y()) != under; }))
        return false;
    // Selections of changing size, as a user's are.
    const int inset = 40 + (n * 97) % 900;
    w.drag(inset, 80 + inset / 2, picture.width() - 1 - inset / 3, picture.height() - 1 - inset / 2);
    idle_for(100);
    w.chord(XK_Control_L, XK_Return);
    bool linked = false;
    return wait_until([&] {
        w.drain(&linked, nullptr);
        return linked;
    }) && wait_until([&] { return w.pixel(w.root, box.x(), box.y()) == under; });
}

bool captures(Watcher &w, const QImage &picture, int from, int to)
{
    for (int n = from; n < to; ++n) {
        if (!capture(w, picture, n)) {
            std::fprintf(stderr, "capture %d: no overlay or no link in time\n", n + 1);
            return false;
        }
        idle_for(150);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Home home;
    QApplication app(argc, argv);
    // Figures with a decimal point, whatever the session's language.
    setlocale(LC_NUMERIC, "C");
    const int total = std::max(21, qEnvironmentVariableIntValue("BENCH_CAPTURES") ?: 300);
    const double idle_ms = 1000 * qEnvironmentVariable("BENCH_IDLE_S", QStringLiteral("65")).toDouble();
    SignedIn account;
    if (!account.start()) {
        std::fprintf(stderr, "bench_memory: local service did not start or the sign-in failed\n");
        return 1;
    }
    Watcher w;
    if (!w.usable()) {
        std::fprintf(stderr, "bench_memory: no display\n");
        return 1;
    }
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d, %d cores, LANG=%s, desktop %s, %d captures, idle %.0f s before each figure\n",
                size.width(), size.height(), usable_cores(), qgetenv("LANG").constData(),
                qgetenv("XDG_CURRENT_DESKTOP").constData(), total, idle_ms / 1000);
    const QImage picture = bench::ui_like(size);
    PictureWindow window(picture);
    if (!fill_screen(window, w))
        return 1;
    const QVariantMap settings = {{QStringLiteral("mode"), QStringLiteral("Bereich auswählen")},
                                  {QStringLiteral("notifications"), true},
                                  {QStringLiteral("hotkey_0"), QStringLiteral("f9")}};
    Program program(home);
    if (!program.start(settings))
        return 1;
    idle_for(5000);
    const Memory idle = memory_of(program.pid());
    print_memory("idle after the start", idle, program.pid());
    if (!captures(w, picture, 0, 20))
        return 1;
    print_memory("right after 20 captures", memory_of(program.pid()), program.pid());
    idle_for(idle_ms);
    const Memory after_20 = memory_of(program.pid());
    print_memory("idle after 20 captures", after_20, program.pid());
    if (!captures(w, picture, 20, total))
        return 1;
    idle_for(idle_ms);
    const Memory after_all = memory_of(program.pid());
    print_memory(qPrintable(QStringLiteral("idle after %1 captures").arg(total)), after_all, program.pid());
    // The gallery with all those uploads, then the restart.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("de.fotarra.Snaplark"), QStringLiteral("/de/fotarra/Snaplark"),
        QStringLiteral("de.fotarra.Snaplark"), QStringLiteral("OpenGallery")));
    idle_for(5000);
    print_memory("gallery open", memory_of(program.pid()), program.pid());
    if (!program.running()) {
        std::fprintf(stderr, "bench_memory: the program ended during the use\n");
        return 1;
    }
    program.stop();
    if (!program.start(settings))
        return 1;
    idle_for(5000);
    const Memory restarted = memory_of(program.pid());
    print_memory("idle after a restart", restarted, program.pid());
    // As under `make run`, where the local service also answers the update
    // check: once more, after that answer.
    program.stop();
    qputenv("SNAPLARK_UPDATE_URL", (account.server.origin() + QStringLiteral("/updates/snaplark")).toUtf8());
    const int checked = count_in_log(QStringLiteral("Update"));
    if (!program.start(settings))
        return 1;
    wait_until([&] { return count_in_log(QStringLiteral("Update")) > checked; });
    idle_for(5000);
    print_memory("idle after a restart, update check answered", memory_of(program.pid()), program.pid());

    const double growth = after_all.dirty - after_20.dirty, over_idle = after_20.dirty - idle.dirty;
    std::printf("memory idle RSS %.1f MB (target %.0f) %s; after the restart %.1f MB (target %.0f) %s; "
                "Private_Dirty after 20 captures idle + %.1f MB (target + %.0f) %s; growth 20 -> %d captures "
                "%+.1f MB (target %.0f) %s\n",
                idle.rss, IDLE_RSS_TARGET_MB, verdict(idle.rss / IDLE_RSS_TARGET_MB, 1), restarted.rss,
                IDLE_RSS_TARGET_MB, verdict(restarted.rss / IDLE_RSS_TARGET_MB, 1), over_idle,
                DIRTY_AFTER_20_TARGET_MB, verdict(over_idle / DIRTY_AFTER_20_TARGET_MB, 1), total, growth,
                GROWTH_TARGET_MB, verdict(growth / GROWTH_TARGET_MB, 1));
    std::printf("  ratios: idle RSS %.2f x, after the restart %.2f x, dirty over idle %.2f x, growth %.2f x\n",
                idle.rss / IDLE_RSS_TARGET_MB, restarted.rss / IDLE_RSS_TARGET_MB,
                over_idle / DIRTY_AFTER_20_TARGET_MB, growth / GROWTH_TARGET_MB);
    return 0;
}
