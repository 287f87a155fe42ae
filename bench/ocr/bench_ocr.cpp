// recognize() next to the plain "tesseract IMAGE stdout --psm 3" on the same
// image, both at the same OpenMP thread limit (the one recognize() gives
// tesseract: 1 unless the user set OMP_THREAD_LIMIT), so the ratio does not
// follow the number of cores. Two samples: ten German and English lines,
// black on white at 17 px, and dark interface text (light grey on a dark
// panel) at 11 px. Wall clock, plus the CPU time tesseract itself used
// (child_cpu_ms), and each side's character accuracy.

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

const QStringList DARK_SAMPLE = {
    QStringLiteral("Datei  Bearbeiten  Ansicht  Gehe zu  Werkzeuge  Hilfe"),
    QStringLiteral("Neuer Ordner wurde im Verzeichnis Bilder angelegt."),
    QStringLiteral("Settings saved. Restart the application to apply."),
    QStringLiteral("Größe: 1,2 MB, geändert vor 5 Minuten, Typ PNG"),
    QStringLiteral("Search results for \"upload\" in 12 files"),
    QStringLiteral("Übertragung abgeschlossen, Verbindung getrennt."),
    QStringLiteral("Warning: the disk is almost full (93 % used)."),
    QStringLiteral("Zuletzt geöffnet: Präsentation_März.odp"),
};

struct Sample {
    const QStringList *lines;
    QImage image;
    QString path;
};

Sample make_sample(const char *name, const QStringList &lines, const QImage &image)
{
    static QTemporaryDir dir;
    Sample sample{&lines, image, dir.filePath(QLatin1String(name) + QStringLiteral(".png"))};
    image.save(sample.path, "PNG");
    return sample;
}

const Sample &light_sample()
{
    static const Sample sample = make_sample("light", SAMPLE, testing::render_text(SAMPLE, QSize(1200, 400), 17));
    return sample;
}

const Sample &dark_sample()
{
    static const Sample sample =
        make_sample("dark", DARK_SAMPLE,
                    testing::render_text(DARK_SAMPLE, QSize(520, 220), 11, QColor(0xd4, 0xd4, 0xd4),
                                         QColor(0x2b, 0x2d, 0x30)));
    return sample;
}

const Sample &sample_of(benchmark::State &state) { return state.range(0) ? dark_sample() : light_sample(); }

double accuracy_pct(const Sample &sample, const QString &text)
{
    return 100.0 * testing::char_accuracy(sample.lines->join(QLatin1Char('\n')), ocr::clean(text));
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
    // The command as a user would type it, tesseract's defaults, at the
    // thread limit recognize() runs it with.
    const Sample &sample = sample_of(state);
    process::Options options;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("OMP_THREAD_LIMIT")))
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    options.environment = env;
    QString text;
    const double cpu = children_cpu_s();
    for (auto _ : state) {
        const auto r = process::run(QStringLiteral("tesseract"),
                                    {sample.path, QStringLiteral("stdout"), QStringLiteral("--psm"),
                                     QStringLiteral("3")},
                                    60000, options);
        if (!r.ok())
            state.SkipWithError("tesseract failed");
        text = QString::fromUtf8(r.output);
    }
    report_child_cpu(state, cpu);
    state.counters["accuracy_pct"] = accuracy_pct(sample, text);
}

void BM_recognize(benchmark::State &state)
{
    const Sample &sample = sample_of(state);
    QString text;
    const double cpu = children_cpu_s();
    for (auto _ : state) {
        text = ocr::recognize(sample.image);
        benchmark::DoNotOptimize(text.data());
    }
    report_child_cpu(state, cpu);
    const double accuracy = accuracy_pct(sample, text);
    state.counters["accuracy_pct"] = accuracy;
    if (accuracy < 98.0)
        std::printf("recognize read %.1f %% of the characters (target 98 %%):\n%s\n", accuracy, qPrintable(text));
}

}  // namespace


int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--save-samples") {
        light_sample().image.save(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/light.png"));
        dark_sample().image.save(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/dark.png"));
        return 0;
    }
    // Rounds alternate between the two, so a change in the machine's load
    // during the run hits both sides alike.
    std::vector<bench::Ratio> pairs;
    for (const auto &[sample, index] : {std::pair{"light17", 0}, std::pair{"dark11", 1}})
        for (int round = 1; round <= 3; ++round) {
            const std::string suffix = std::string("/") + sample + "/round" + std::to_string(round);
            const std::string plain = "plain_tesseract" + suffix, ours = "recognize" + suffix;
            benchmark::RegisterBenchmark(plain.c_str(), BM_plain_tesseract)
                ->Arg(index)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
            benchmark::RegisterBenchmark(ours.c_str(), BM_recognize)
                ->Arg(index)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
            const std::string tail = "/" + std::to_string(index) + "/iterations:3/real_time";
            pairs.push_back({ours + tail, plain + tail, 0.5});
        }
    return bench::run_with_ratios(argc, argv, pairs);
}
