// recognize() on a rendered 1200 x 400 image of ten German and English lines,
// next to the plain "tesseract IMAGE stdout --psm 3" with its defaults on the
// same image. Wall clock, plus the CPU time tesseract itself used
// (child_cpu_ms), which depends less on what else the machine runs.

#include <string>
#include <vector>

#include <sys/resource.h>

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "ocr.h"
#include "process.h"
#include "support/ratio_reporter.h"
#include "support/text_image.h"

using namespace snaplark;

namespace {

const QStringList SAMPLE = {
    QStringLiteral("Bildschirmfotos werden direkt nach der Aufnahme hochgeladen."),
    QStringLiteral("The link is copied to the clipboard right after the upload."),
    QStringLiteral("Größere Änderungen an den Einstellungen gelten sofort."),
    QStringLiteral("Press the hotkey again to capture another region."),
    QStringLiteral("Die Texterkennung läuft vollständig auf diesem Rechner."),
    QStringLiteral("Screenshots can be annotated with arrows, boxes and text."),
    QStringLiteral("Schwärzen, Verpixeln und Weichzeichnen schützen Daten."),
    QStringLiteral("Your gallery shows every image of the account at once."),
    QStringLiteral("Über das Menü öffnet sich der Ordner mit den Dateien."),
    QStringLiteral("Updates are checked every twelve hours in the background."),
};

const QImage &sample_image()
{
    static const QImage image = testing::render_text(SAMPLE, QSize(1200, 400), 17);
    return image;
}

QString sample_path()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("sample.png"));
        sample_image().save(p, "PNG");
        return p;
    }();
    return path;
}

// CPU seconds of all ended children so far: what tesseract itself used.
double children_cpu_s()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report_child_cpu(benchmark::State &state, double start)
{
    state.counters["child_cpu_ms"] =
        benchmark::Counter(1000.0 * (children_cpu_s() - start) / double(state.iterations()));
}

void BM_plain_tesseract(benchmark::State &state)
{
    // The command as a user would type it: their own environment, tesseract's defaults.
    process::Options options;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    options.environment = env;
    const double cpu = children_cpu_s();
    for (auto _ : state) {
        const auto r = process::run(QStringLiteral("tesseract"),
                                    {sample_path(), QStringLiteral("stdout"), QStringLiteral("--psm"),
                                     QStringLiteral("3")},
                                    60000, options);
        if (!r.ok())
            state.SkipWithError("tesseract failed");
        benchmark::DoNotOptimize(r.output.data());
    }
    report_child_cpu(state, cpu);
}

void BM_recognize(benchmark::State &state)
{
    QString text;
    const double cpu = children_cpu_s();
    for (auto _ : state) {
        text = ocr::recognize(sample_image());
        benchmark::DoNotOptimize(text.data());
    }
    report_child_cpu(state, cpu);
    state.counters["accuracy_pct"] = 100.0 * testing::char_accuracy(SAMPLE.join(QLatin1Char('\n')), text);
}

}  // namespace


int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--save-sample") {
        sample_image().save(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    // Rounds alternate between the two, so a change in the machine's load
    // during the run hits both sides alike.
    std::vector<bench::Ratio> pairs;
    for (int round = 1; round <= 3; ++round) {
        const std::string plain = "plain_tesseract/round" + std::to_string(round);
        const std::string ours = "recognize/round" + std::to_string(round);
        benchmark::RegisterBenchmark(plain.c_str(), BM_plain_tesseract)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        benchmark::RegisterBenchmark(ours.c_str(), BM_recognize)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        pairs.push_back({ours + "/iterations:3/real_time", plain + "/iterations:3/real_time", 0.5});
    }
    return bench::run_with_ratios(argc, argv, pairs);
}
