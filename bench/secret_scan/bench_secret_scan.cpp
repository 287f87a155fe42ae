// The privacy guard's scan of a full 1920 x 1080 screen of text (a code
// editor at 14 px with a few secrets in it) next to the program's own text
// recognition of the same picture: the scan is one recognition run with
// word boxes plus the matching, so it should cost little more.

#include <string>
#include <vector>

#include <QGuiApplication>

#include "ocr.h"
#include "secret_scan.h"
#include "support/ratio_reporter.h"
#include "support/secret_screens.h"

using namespace snaplark;

namespace {

const testing::SecretScreen &sample()
{
    static const testing::SecretScreen screen = [] {
        using namespace testing::secret_screens_detail;
        const QStringList prose = {
            QStringLiteral("    // Bildschirmfotos werden direkt nach der Aufnahme hochgeladen."),
            QStringLiteral("    const auto link = upload(picture, account, options.direct_link);"),
            QStringLiteral("    if (!link) return show_error(\"Hochladen fehlgeschlagen\", link.error());"),
            QStringLiteral("    for (const Mark &mark : marks) painter.draw(mark, scale * ratio);"),
            QStringLiteral("    // The link is copied to the clipboard right after the upload."),
        };
        const QVector<Line> secrets = {
            {plain(QStringLiteral("DB_PASSWORD=")),
             secret(QStringLiteral("password"), QStringLiteral("Sommer2024!xk"))},
            {plain(QStringLiteral("GITHUB_TOKEN=")),
             secret(QStringLiteral("token"), QStringLiteral("ghp_LOvcDhsq4GfJNCIDUFT6TJVFIgQG2EXssWYn"))},
            {plain(QStringLiteral("ADMIN_MAIL=")),
             secret(QStringLiteral("email"), QStringLiteral("admin@firma-beispiel.de"))},
        };
        QVector<Line> lines;
        // As many lines as fill the screen; the rest is cut.
        for (int i = 0; i < 48; ++i) {
            const int secret_line = QVector<int>{3, 7, 10}.indexOf(i % 12);
            if (secret_line >= 0)
                lines.append(secrets[secret_line]);
            else
                lines.append({plain(prose[i % prose.size()] + QStringLiteral("  ") + prose[(i + 2) % prose.size()])});
        }
        return render(QStringLiteral("bench"), {QStringLiteral("editor"), QSize(1920, 1080)}, lines, 14, false,
                      QStringLiteral(SNAPLARK_FONTS_DIR));
    }();
    return screen;
}

const QImage &screen() { return sample().image; }

void BM_recognize(benchmark::State &state)
{
    for (auto _ : state) {
        const QString text = ocr::recognize(screen());
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_scan(benchmark::State &state)
{
    int found = 0;
    for (auto _ : state) {
        const auto findings = secrets::scan(screen());
        found = findings.size();
    }
    state.counters["findings"] = found;
    state.counters["planted"] = sample().planted.size();
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--save-sample") {
        screen().save(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    // Rounds alternate between the two, so a change in the machine's load
    // during the run hits both sides alike.
    std::vector<bench::Ratio> pairs;
    for (int round = 1; round <= 3; ++round) {
        const std::string plain = "recognize/round" + std::to_string(round);
        const std::string ours = "scan/round" + std::to_string(round);
        benchmark::RegisterBenchmark(plain.c_str(), BM_recognize)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
        benchmark::RegisterBenchmark(ours.c_str(), BM_scan)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
        pairs.push_back({ours + "/iterations:2/real_time", plain + "/iterations:2/real_time", 1.5});
    }
    return bench::run_with_ratios(argc, argv, pairs);
}
