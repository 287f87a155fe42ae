// Region captures in one running program, trigger to frozen overlay painted,
// next to a fresh Qt program doing the least for the same (grab, one
// frameless full-screen window painted once; bench_overlay_baseline), each
// baseline run a new process. The first capture after start is measured in
// a new process of this program (--first); later captures within the keep
// time in this one. Run under a 4K test display:
// SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session build/bench/overlay_warm/bench_overlay_warm [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>

#include "overlay.h"
#include "warm.h"

using snaplark::capture::RegionSelector;
using snaplark::capture::ScreenOverlay;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr double FIRST_TARGET = 1.0;
constexpr double LATER_TARGET = 0.15;

// Ends the selection at the first paint of an overlay and notes the time.
class FirstPaint : public QObject
{
public:
    clock_type::time_point painted;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !_connected)
            if (auto *overlay = qobject_cast<ScreenOverlay *>(watched)) {
                _connected = true;
                _connection = connect(overlay, &ScreenOverlay::painted, overlay, [this, overlay] {
                    painted = clock_type::now();
                    disconnect(_connection);
                    overlay->cancel();
                });
            }
        return false;
    }
    void reset() { _connected = false; }

private:
    bool _connected = false;
    QMetaObject::Connection _connection;
};

double capture_ms(FirstPaint &first)
{
    first.reset();
    const auto start = clock_type::now();
    RegionSelector::select();
    return std::chrono::duration<double, std::milli>(first.painted - start).count();
}

// A child program's printed milliseconds, or a negative value on failure.
double run_child(const QString &program, const QStringList &args)
{
    QProcess child;
    child.start(program, args);
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), child.readAllStandardError().constData());
        return -1;
    }
    bool ok = false;
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    const double ms = lines.isEmpty() ? -1 : lines.last().toDouble(&ok);
    return ok ? ms : -1;
}

// Resident memory of this process in MB.
double resident_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024 * 1024) : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // Without Mesa, which the first window would load (tens of MB of library
    // pages), the resident figures show the capture buffers alone.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    FirstPaint first;
    app.installEventFilter(&first);
    if (argc > 1 && QByteArray(argv[1]) == "--first") {
        std::printf("%.3f\n", capture_ms(first));
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d, %d rounds\n", size.width(), size.height(), rounds);
    const QString baseline = QStringLiteral(SNAPLARK_BASELINE_PROGRAM);
    const QString self = QCoreApplication::applicationFilePath();

    const double idle_mb = resident_mb();
    // This program's own first capture warms what later ones reuse.
    std::printf("first capture in this process: %.1f ms\n", capture_ms(first));
    std::vector<double> base, firsts, laters;
    for (int i = 0; i < rounds; ++i) {
        const double b = run_child(baseline, {});
        const double f = run_child(self, {QStringLiteral("--first")});
        const double l = capture_ms(first);
        if (b < 0 || f < 0)
            return 1;
        base.push_back(b);
        firsts.push_back(f);
        laters.push_back(l);
        std::printf("  round %d: fresh Qt program %7.1f ms | first capture %7.1f ms | later capture %6.1f ms\n",
                    i + 1, b, f, l);
    }
    const double first_ratio = median(firsts) / median(base);
    const double later_ratio = median(laters) / median(base);
    std::printf("medians: baseline %.1f ms, first %.1f ms, later %.1f ms\n", median(base), median(firsts),
                median(laters));
    std::printf("first capture after start: %.2f x (target %.2f) %s\n", first_ratio, FIRST_TARGET,
                first_ratio <= FIRST_TARGET ? "met" : "MISSED");
    std::printf("later captures:            %.2f x (target %.2f) %s\n", later_ratio, LATER_TARGET,
                later_ratio <= LATER_TARGET ? "met" : "MISSED");
    const double kept_mb = resident_mb();
    // Released by the keep time as the running program does, shortened.
    snaplark::capture::warm::set_keep_ms(100);
    snaplark::capture::warm::touch();
    while (snaplark::capture::warm::holding())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    std::printf("resident memory: before the first capture %.1f MB, kept between captures %.1f MB, "
                "after the release %.1f MB\n",
                idle_mb, kept_mb, resident_mb());
    return 0;
}
