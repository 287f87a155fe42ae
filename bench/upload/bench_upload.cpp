// upload_file against the plain `curl -F` upload of the same 20 MB PNG to the
// same local service, signed in as the same account.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"
#include "support/devserver.h"
#include "support/ratio_reporter.h"

using namespace snaplark;

namespace {

// Both are filled in by main before the benchmarks run, so the two uploads send the same file with
// the same account record.
QString file_path;
QVariantMap record;

void BM_upload_file(benchmark::State &state)
{
    for (auto _ : state) {
        // A new uploader for each upload. On failure the second value holds the error text instead
        // of the link.
        const auto [ok, link] = uploader::FileUploader().upload_file(file_path, record);
        if (!ok) {
            state.SkipWithError(link.toUtf8().constData());
            return;
        }
        benchmark::DoNotOptimize(link.data());
    }
}

void BM_curl_cli(benchmark::State &state)
{
    // Fetched once, ahead of the timed loop, so the loop measures only the curl process: its
    // start, the upload and its exit.
    const QString token = account::access_token(record).value_or(QString());
    const QStringList arguments = {
        QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
        QStringLiteral("%{http_code}"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token,
        QStringLiteral("-F"), QStringLiteral("file=@") + file_path,
        record.value(QStringLiteral("upload_url")).toString()};
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        // The body goes to /dev/null and -w prints the status code, so standard output is exactly
        // "200" on success. A failed connection prints 000 and is caught by the same comparison.
        if (!curl.waitForFinished(60000) || curl.readAllStandardOutput() != "200") {
            state.SkipWithError("curl upload failed");
            return;
        }
    }
}

// A PNG of noise, so that it does not compress: about 20 MB.
QString make_png(const QString &dir)
{
    // 2560 x 2048 pixels of 4 bytes are 20,971,520 bytes, about 21 MB. A row is exactly width
    // 32-bit values, so fillRange covers it without running over.
    QImage image(2560, 2048, QImage::Format_ARGB32);
    // The fixed seed gives the same pixels in every run, which keeps the file comparable between
    // runs.
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    const QString path = dir + QStringLiteral("/bench.png");
    image.save(path, "PNG", 0);
    return path;
}

}  // namespace

int main(int argc, char **argv)
{
    // Everything the run writes stays in a temporary directory.
    QTemporaryDir home;
    qputenv("SNAPLARK_TEST_HOME", home.path().toLocal8Bit());
    qputenv("SNAPLARK_BINARY_DIR", SNAPLARK_BENCH_BINARY_DIR);
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("SNAPLARK_TOKEN_STORE", "file");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Through the network helper, as the program uploads on Linux (its start
    // counts wherever it had ended between uploads).
    qputenv("SNAPLARK_NET_HELPER", SNAPLARK_BENCH_BINARY_DIR "/modules/snaplark-net");
    QCoreApplication app(argc, argv);

    testing::DevServer server;
    if (!server.start({QStringLiteral("--auto-approve")})) {
        std::fprintf(stderr, "bench_upload: local service did not start\n");
        return 1;
    }
    // The callback opens the consent page in place of a user in a browser. The record must exist
    // before the benchmarks run, as both read the upload account from it.
    record = account::sign_in(login::browser_login(server.origin(), [&](const QString &url) {
        testing::web_get(server.consent(url, true));
    }));
    file_path = make_png(home.path());
    std::printf("file: %.1f MB\n", QFileInfo(file_path).size() / 1e6);

    std::vector<bench::Ratio> pairs;
    // Each round runs curl and then the uploader, so the two sides of a ratio are measured close
    // together. With 200 ms for curl and 250 ms for upload_file the ratio is 1.25, within the
    // target of 1.3.
    for (int round = 1; round <= 3; ++round) {
        const std::string plain = "curl_cli/round" + std::to_string(round);
        const std::string ours = "upload_file/round" + std::to_string(round);
        benchmark::RegisterBenchmark(plain.c_str(), BM_curl_cli)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
        benchmark::RegisterBenchmark(ours.c_str(), BM_upload_file)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
        pairs.push_back({ours + "/iterations:5/real_time", plain + "/iterations:5/real_time", 1.3});
    }
    const int status = bench::run_with_ratios(argc, argv, pairs);
    // Only after the last benchmark, since both sides need the account; the status is kept first
    // so that it still becomes the exit code.
    account::sign_out(false);
    return status;
}
