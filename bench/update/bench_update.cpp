// What checking a release download costs: `download` (size and SHA-256 taken
// while the bytes arrive) against the same 100 MB fetched from the same local
// service without any check, next to `sha256sum` reading the finished file.
// The ratio is (download - plain fetch) / sha256sum, from alternating runs.

#include <chrono>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "service/http.h"
#include "support/devserver.h"
#include "support/ratio_reporter.h"
#include "update/update.h"

using namespace snaplark;
using Clock = std::chrono::steady_clock;

namespace {

// Set once by main before the benchmarks run and only read by them: the manifest of the published
// release, and the path that each plain fetch overwrites.
QVariantMap release;
QString published_file;
QString plain_target;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Streams the address found under file/url in the release map to plain_target, without hashing or
// checking the size. Truncate makes each repeat start from an empty file, so repeats do the same
// work.
bool plain_fetch()
{
    QFile out(plain_target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write, such as on a full disk, makes the handler return false.
    const http::ChunkHandler write = [&](const char *data, size_t size) {
        return out.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    };
    http::Options options;
    options.timeout = std::chrono::seconds(60);
    const bool ok = http::get_stream(release.value(QStringLiteral("file")).toMap().value(QStringLiteral("url")).toString(),
                                     write, options)
                        .status
                    == 200;
    out.close();
    return ok;
}

// The time taken covers starting the process as well as reading the file. A tool that can't be
// started or runs past 60 seconds counts as a failure.
bool sha256sum(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {path});
    return tool.waitForFinished(60000) && tool.exitCode() == 0;
}

void BM_download_overhead(benchmark::State &state)
{
    // Sums in seconds over all iterations. Each iteration runs the three steps back to back, so a
    // slow phase of the machine tends to hit all of them alike.
    double plain = 0, checked = 0, reference = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!plain_fetch())
            return state.SkipWithError("plain fetch failed");
        plain += seconds_since(start);

        start = Clock::now();
        QString path;
        try {
            path = update::download(release);
        } catch (const std::exception &e) {
            // Returning here leaves the counters unset; the reporter then skips the run's figures
            // and ends the program with status 1.
            return state.SkipWithError(e.what());
        }
        checked += seconds_since(start);

        start = Clock::now();
        if (!sha256sum(path))
            return state.SkipWithError("sha256sum failed");
        reference += seconds_since(start);
        // Only now, since sha256sum had to read this file; the removal falls outside the three
        // measured spans.
        QFile::remove(path);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain / n * 1000;
    state.counters["download_ms"] = checked / n * 1000;
    state.counters["sha256sum_ms"] = reference / n * 1000;
    // Sums are enough here, as the iteration count cancels out. With 300 ms plain, 390 ms checked
    // and 100 ms for sha256sum the ratio is (390 - 300) / 100 = 0.9, within the target of 1.1.
    state.counters["ratio"] = (checked - plain) / reference;
}

void BM_verify_manifest(benchmark::State &state)
{
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(update::fetch_latest(QStringLiteral("stable")));
        } catch (const std::exception &e) {
            return state.SkipWithError(e.what());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("SNAPLARK_TEST_HOME", home.path().toLocal8Bit());
    qputenv("SNAPLARK_BINARY_DIR", SNAPLARK_BENCH_BINARY_DIR);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TMPDIR", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);

    testing::DevServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_update: local service did not start\n");
        return 1;
    }
    // The origin is known only once the service has started, and the address must be in place
    // before the first fetch_latest below.
    qputenv("SNAPLARK_UPDATE_URL", (server.origin() + QStringLiteral("/updates/snaplark")).toUtf8());
    const testing::WebAnswer published =
        testing::web_post(server.origin() + QStringLiteral("/_admin/update/publish"),
                          {{QStringLiteral("version"), QStringLiteral("9.9.9")},
                           {QStringLiteral("size"), QString::number(100 * 1000 * 1000)}});
    if (published.status != 200) {
        std::fprintf(stderr, "bench_update: release not published\n");
        return 1;
    }
    // No release becomes an empty map, so the one test below covers it.
    release = update::fetch_latest(QStringLiteral("stable")).value_or(QVariantMap());
    if (release.isEmpty()) {
        std::fprintf(stderr, "bench_update: release not found\n");
        return 1;
    }
    plain_target = home.path() + QStringLiteral("/plain.bin");
    std::printf("file: %.1f MB\n", 100.0);

    std::vector<bench::Ratio> ratios;
    for (int round = 1; round <= 3; ++round) {
        const std::string name = "download_overhead/round" + std::to_string(round);
        benchmark::RegisterBenchmark(name.c_str(), BM_download_overhead)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        // The name must match what the library reports, with its iterations and real_time
        // suffixes, or the reporter prints "not run". The empty baseline makes it take the "ratio"
        // counter, because the benchmark's own time spans all three steps.
        ratios.push_back({name + "/iterations:3/real_time", "", 1.1});
    }
    // Has no entry in the ratios, so its time is printed without a target; the library picks the
    // iteration count.
    benchmark::RegisterBenchmark("verify_manifest", BM_verify_manifest)->Unit(benchmark::kMicrosecond)->UseRealTime();
    return bench::run_with_ratios(argc, argv, ratios);
}
