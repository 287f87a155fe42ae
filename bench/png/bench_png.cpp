// A 4K capture written as the final PNG, grab included, next to the whole
// scrot process writing the same screen; on a photo-like and on a
// screen-like picture shown full screen. Run under a 4K test display:
// SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session build/bench/png/bench_png [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryFile>
#include <QThread>
#include <QWidget>

#include "capture.h"
#include "support/pictures.h"
#include "png_writer.h"
#include "warm.h"

using clock_type = std::chrono::steady_clock;
using snaplark::bench::photo_like;
using snaplark::bench::ui_like;

namespace {

// Both targets are upper limits on our figure divided by scrot's: at most 35 % of its median time,
// and a file at most 5 % larger.
constexpr double TIME_TARGET = 0.35;
constexpr double SIZE_TARGET = 1.05;

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QImage &picture)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), _picture(picture)
    {
        // The picture covers the whole window, so Qt need not clear the background before each
        // paint. This holds only while the picture is at least as large as the window.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::BlankCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, _picture);
    }

private:
    QImage _picture;
};

// An unreadable file gives a null image. Everything else becomes RGB32, because QImage's
// comparison also looks at the format, and two files may decode to different ones.
QImage decoded(const QString &path)
{
    QImage image(path, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Shows the picture and waits until the screen holds it.
bool show_picture(PictureWindow &window, const QImage &picture)
{
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.showFullScreen();
    // The limit is 200 tries, not a fixed time: processEvents returns early when nothing is
    // pending, so 50 ms is only the most one try spends on events.
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The picture is compared as it is, so it must already be RGB32 and as large as the grab
        // of all screens; otherwise no try can match.
        if (snaplark::capture::grab_all_screens().convertToFormat(QImage::Format_RGB32) == picture)
            return true;
    }
    return false;
}

// Times in milliseconds, sizes in bytes. measure() reuses one Run for its rounds, so each round
// overwrites the figures of the one before.
struct Run {
    double ours_ms = 0, scrot_ms = 0, grab_ms = 0;
    qint64 ours_size = 0, scrot_size = 0;
};

// The program's road: grab on this thread, a fresh owner-only temporary
// file, the encoding on a worker.
bool ours_once(const QString &dir, Run &run, QImage *grab_out, QString *path_out)
{
    // The clock covers the grab, creating the temporary file, starting the thread and encoding;
    // reading the file size comes after it.
    const auto start = clock_type::now();
    const QImage grab = snaplark::capture::grab_all_screens();
    const double grab_ms = ms_since(start);
    QTemporaryFile file(dir + QStringLiteral("/capture-XXXXXX.png"));
    // The file has to outlive this object, since the caller decodes it by path and then removes
    // it.
    file.setAutoRemove(false);
    if (!file.open())
        return false;
    const QString path = file.fileName();
    file.close();
    QString error;
    // The lambda holds references to locals of this function. The join right after keeps them
    // alive long enough and makes error readable without a lock.
    std::thread worker([&] { error = snaplark::png_writer::write_png(grab, path); });
    worker.join();
    run.ours_ms = ms_since(start);
    run.grab_ms = grab_ms;
    if (!error.isEmpty()) {
        std::fprintf(stderr, "write_png: %s\n", qPrintable(error));
        return false;
    }
    run.ours_size = QFileInfo(path).size();
    *grab_out = grab;
    *path_out = path;
    return true;
}

bool scrot_once(const QString &path, Run &run)
{
    // A file left from an earlier round could otherwise pass for this one's result. Removing it is
    // not timed.
    QFile::remove(path);
    const auto start = clock_type::now();
    QProcess scrot;
    scrot.start(QStringLiteral("scrot"), {QStringLiteral("-o"), path});
    // waitForFinished is also false when scrot could not be started, so a missing program ends up
    // here as well as a timeout, a crash or an error code.
    const bool ok = scrot.waitForFinished(60000) && scrot.exitStatus() == QProcess::NormalExit
        && scrot.exitCode() == 0;
    run.scrot_ms = ms_since(start);
    if (!ok) {
        std::fprintf(stderr, "scrot failed: %s %s\n", qPrintable(scrot.errorString()),
                     scrot.readAllStandardError().constData());
        return false;
    }
    run.scrot_size = QFileInfo(path).size();
    return true;
}

double median(std::vector<double> v)
{
    // v is a copy, so the caller's order of rounds stays as it was. It must not be empty: seven
    // values give the one at index 3, four give the mean of indexes 1 and 2.
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Alternating rounds on one screen; false when a program failed or pixels differ.
bool measure(const char *name, const QImage &picture, int rounds, bool *met)
{
    PictureWindow window(picture);
    if (!show_picture(window, picture)) {
        std::fprintf(stderr, "%s: the screen never showed the picture\n", name);
        return false;
    }
    const QString dir = QDir::tempPath();
    const QString scrot_path = dir + QStringLiteral("/bench-scrot.png");
    {
        // The first capture after the kept reader was let go, for reference.
        snaplark::capture::warm::release();
        // A Run of its own keeps the cold figures out of the medians.
        Run cold;
        QImage grab;
        QString path;
        if (!ours_once(dir, cold, &grab, &path))
            return false;
        QFile::remove(path);
        std::printf("  %-11s cold:    ours %7.1f ms (grab %5.1f)\n", name, cold.ours_ms, cold.grab_ms);
    }
    std::vector<double> ours, scrot, time_ratio;
    Run run;
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        QImage grab;
        QString path;
        // Changing who goes first spreads the effects of order and of drifting load over both
        // programs.
        const bool ours_first = i % 2 == 0;
        if (ours_first)
            ok = ours_once(dir, run, &grab, &path) && scrot_once(scrot_path, run);
        else
            ok = scrot_once(scrot_path, run) && ours_once(dir, run, &grab, &path);
        if (!ok)
            break;
        const QImage mine = decoded(path);
        // Our file must equal the grab and scrot's file must equal ours, so all three hold the
        // same pixels. Decoding happens after both timings.
        if (mine != grab.convertToFormat(QImage::Format_RGB32) || decoded(scrot_path) != mine) {
            std::fprintf(stderr, "%s: decoded pixels differ from the grab\n", name);
            ok = false;
        }
        QFile::remove(path);
        ours.push_back(run.ours_ms);
        scrot.push_back(run.scrot_ms);
        time_ratio.push_back(run.ours_ms / run.scrot_ms);
        std::printf("  %-11s round %d: ours %7.1f ms (grab %5.1f) %9lld B | scrot %7.1f ms %9lld B | %.2f x time\n",
                    name, i + 1, run.ours_ms, run.grab_ms, run.ours_size, run.scrot_ms, run.scrot_size,
                    run.ours_ms / run.scrot_ms);
    }
    window.close();
    QFile::remove(scrot_path);
    if (!ok)
        return false;
    // A ratio of medians: 300 ms against 1000 ms gives 0.30, which meets the target.
    const double t = median(ours) / median(scrot);
    // Sizes come from the last round; the picture on screen is the same in each.
    const double s = double(run.ours_size) / double(run.scrot_size);
    std::printf("%-11s median ours %.1f ms, scrot %.1f ms: time %.2f x (target %.2f) %s, size %.3f x "
                "(target %.2f) %s, pixels identical\n",
                name, median(ours), median(scrot), t, TIME_TARGET, t <= TIME_TARGET ? "met" : "MISSED", s,
                SIZE_TARGET, s <= SIZE_TARGET ? "met" : "MISSED");
    *met = *met && t <= TIME_TARGET && s <= SIZE_TARGET;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, so median() gets at least one value.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d, %d rounds per picture, %d cores\n", size.width(), size.height(), rounds,
                QThread::idealThreadCount());
    bool met = true;
    // A failure with the first picture skips the second and exits with 1. A missed target only
    // clears met, and the exit code stays 0.
    if (!measure("photo-like", photo_like(size), rounds, &met) || !measure("UI-like", ui_like(size), rounds, &met))
        return 1;
    std::printf("targets %s\n", met ? "met" : "missed");
    return 0;
}
