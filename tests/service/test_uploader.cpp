/*
 * Runs uploads and settings calls against a local DevServer and checks both what the caller gets
 * back and what the server recorded. The server starts once for the whole run, while every test
 * and data row begins with a new sign-in in `record` and an emptied request list, so request
 * counts start from zero. A test first tells the server how to behave, through `admin` or `fault`,
 * then makes the call and compares the result. The tests that need a broken sign-in record change
 * a copy of it.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

#include "logger.h"
#include "service/uploader.h"
#include "signin.h"
#include "storage.h"
#include "support/testenv.h"

using namespace snaplark;
using testing::DevServer;
using uploader::FileUploader;

namespace {

const QString UPLOAD = QStringLiteral("/api/upload");

// QDir::System is needed for sockets and pipes: their links in this folder lead to no path on disk
// and would otherwise be left out. Only the difference between two calls means anything, not the
// number itself.
int open_descriptors() { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size(); }

// A PNG of noise, so that it does not compress: about 20 MB.
QString big_png()
{
    // The ß also takes a file name outside ASCII through the upload.
    const QString path = testing::test_home() + QStringLiteral("/groß.png");
    // Made once and then reused, since several tests need it and writing it is slow.
    if (QFile::exists(path))
        return path;
    // 2560 x 2048 pixels of 4 bytes are 20,971,520 bytes, which keeps the file above the
    // 20,000,000 that big_png_round_trip asks for. A smaller picture would fail there.
    QImage image(2560, 2048, QImage::Format_ARGB32);
    // The fixed seed gives the same picture on every run.
    QRandomGenerator random(7);
    // ARGB32 takes exactly one quint32 per pixel, so filling width() values covers a row without
    // running into the next one.
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    // For PNG, quality 0 asks Qt for the strongest compression; noise stays large even so.
    image.save(path, "PNG", 0);
    return path;
}

// Written anew on each call, so a test gets the same 2000 bytes whatever an earlier one did to the
// file. The content is no real PNG, only the name says so; tests that use it must not depend on a
// picture that can be decoded.
QString small_file()
{
    const QString path = testing::test_home() + QStringLiteral("/klein.png");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(2000, 'k'));
    return path;
}

}  // namespace

class TestUploader : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before all tests. Logging comes first because bad_input opens the log file and
    // reads what the uploader wrote there.
    void initTestCase()
    {
        logger::setup_logging();
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
    }

    // Qt calls this before each test function and again before each data row. The order matters:
    // the old sign-in goes first, then the server's state, then a new sign-in is made. The request
    // list is cleared last, or the requests of the sign-in itself would be counted by the tests.
    void init()
    {
        account::sign_out(false);
        QVERIFY(server.admin(QStringLiteral("clear")));
        record = account::sign_in(testing::browser_token_result(server));
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
    }

    // The empty request list shows that the missing record is noticed before anything goes over
    // the network, not by an answer from the server.
    void without_record_nothing_is_sent()
    {
        const auto [ok, text] = FileUploader().upload_file(small_file(), std::nullopt);
        QVERIFY(!ok);
        QCOMPARE(text, uploader::NOT_SIGNED_IN);
        QVERIFY(server.requests().isEmpty());
    }

    void big_png_round_trip()
    {
        // The page link unless asked for the direct one; "link" goes only then.
        const auto [plain_ok, plain] = FileUploader().upload_file(small_file(), record, false);
        QVERIFY(plain_ok);
        // The form had the file as its only field, so the server chose the page link by default.
        QCOMPARE(server.requests().last().toObject().value(QStringLiteral("fields")).toArray(), QJsonArray{"file"});
        const QString path = big_png();
        QVERIFY(QFileInfo(path).size() > 20'000'000);
        QVERIFY(server.admin(QStringLiteral("premium"), {{QStringLiteral("on"), QStringLiteral("1")}}));
        const auto [ok, link] = FileUploader().upload_file(path, record, true);
        QVERIFY2(ok, qPrintable(link));
        // A direct link has /f/ in its path and keeps the file's ending; the page link checked
        // further down has /i/.
        QVERIFY2(link.startsWith(server.origin() + QStringLiteral("/f/")) && link.endsWith(QLatin1String(".png")),
                 qPrintable(link));
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Fetching the direct link and comparing every byte shows that the 20 MB arrived whole and
        // unchanged.
        QCOMPARE(testing::web_get(link).body, original.readAll());
        QVERIFY(QFile::exists(path));  // the caller's file stays

        const auto [page_ok, page] = FileUploader().upload_file(path, record, false);
        QVERIFY(page_ok);
        QVERIFY2(page.startsWith(server.origin() + QStringLiteral("/i/")), qPrintable(page));
        QVERIFY(server.admin(QStringLiteral("premium"), {{QStringLiteral("on"), QStringLiteral("0")}}));
    }

    void refused_token_data()
    {
        // With 1 refusal the first upload gets a 401 and the repeat with the fresh token passes.
        // With 2 the repeat is refused as well and the upload ends in REVOKED.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("ok");
        QTest::newRow("fresh token accepted") << 1 << true;
        QTest::newRow("fresh token refused") << 2 << false;
    }

    // After a 401 the whole file goes again with a fresh token, once.
    void refused_token()
    {
        QFETCH(int, refusals);
        QFETCH(bool, ok);
        QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QString::number(refusals)}}));
        const auto [success, text] = FileUploader().upload_file(small_file(), record);
        QCOMPARE(success, ok);
        if (!ok)
            QCOMPARE(text, uploader::REVOKED);
        // Both rows expect the same traffic: two uploads with one refresh between them. A third
        // upload in the second row would mean that the uploader keeps trying.
        QCOMPARE(server.count(UPLOAD), 2);
        QCOMPARE(testing::grants(server, QStringLiteral("refresh_token")), 1);
    }

    // Someone spent the stored refresh token twice: the service disconnected
    // the device. One forced refresh, then REVOKED; no loop.
    void reused_refresh_token_ends_in_revoked()
    {
        // The record holds only a reference to the refresh token; the token itself comes from the
        // account's store. It is read before it is spent, so both calls below send the same value.
        const QString refresh = account::load_token(record.value(QStringLiteral("refresh_ref")).toString()).value();
        const auto spend = [&] {
            return testing::web_post(server.origin() + QStringLiteral("/api/client/token"),
                                     {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                      {QStringLiteral("refresh_token"), refresh}});
        };
        // The first use is valid and answers 200. The second use of the same token answers 400,
        // and from then on the uploader's own refresh cannot succeed either.
        QCOMPARE(spend().status, 200);
        QCOMPARE(spend().status, 400);
        const auto [ok, text] = FileUploader().upload_file(small_file(), record);
        QVERIFY(!ok);
        QCOMPARE(text, uploader::REVOKED);
        QCOMPARE(server.count(UPLOAD), 1);
        // Two of the three grants are the calls to spend above, the third is the uploader's single
        // refresh. As that one fails, the file is not sent again and the upload count stays at 1.
        QCOMPARE(testing::grants(server, QStringLiteral("refresh_token")), 3);
    }

    // Every failure reads German; what the system, curl or the service's page
    // said is in the log only.
    void bad_input_data()
    {
        // `text` must match the message exactly, while `logged` need only occur somewhere in what
        // this upload added to the log.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing file") << "missing" << "Upload fehlgeschlagen: Datei nicht lesbar: fehlt.png" << false
                                      << "No such file or directory";
        // Permission bits do not stop root, so as root the row uploads the test home itself, a
        // directory, and expects its name and another system error.
        QTest::newRow("unreadable file")
            << "unreadable"
            << (::geteuid() == 0 ? "Upload fehlgeschlagen: Datei nicht lesbar: test_uploader"
                                 : "Upload fehlgeschlagen: Datei nicht lesbar: klein.png")
            << false << (::geteuid() == 0 ? "Is a directory" : "Permission denied");
        QTest::newRow("500 with a long page") << "500" << "Upload fehlgeschlagen (HTTP 500)." << false
                                              << "Upload abgelehnt (HTTP 500): <!DOCTYPE html>";
        QTest::newRow("500 with the service's words")
            << "500 json" << "Upload fehlgeschlagen (HTTP 500): Geplanter Fehler (HTTP 500)." << false << "Upload abgelehnt (HTTP 500): {";
        // A 200 counts as success even when the answer holds no link; the text then says that no
        // address came.
        QTest::newRow("200 without link") << "nolink" << "Upload erfolgreich (keine Adresse erhalten)" << true << "";
        QTest::newRow("dropped mid-upload") << "drop" << "Upload fehlgeschlagen: Verbindung abgebrochen" << false
                                            << "Upload-Fehler: Verbindung abgebrochen (";
        QTest::newRow("connection refused") << "refused" << "Upload fehlgeschlagen: Keine Verbindung zum Server"
                                            << false << "Upload-Fehler: Keine Verbindung zum Server (";
        QTest::newRow("TLS failure") << "tls" << "Upload fehlgeschlagen: Sichere Verbindung fehlgeschlagen" << false
                                     << "Upload-Fehler: Sichere Verbindung fehlgeschlagen (";
    }

    void bad_input()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, logged);
        QString path = small_file();
        // A copy, so that the changed addresses below do not reach `record`.
        QVariantMap used = record;
        if (mode == QLatin1String("missing"))
            path = testing::test_home() + QStringLiteral("/fehlt.png");
        if (mode == QLatin1String("unreadable")) {
            if (::geteuid() == 0)  // root reads every file, but no directory as one
                path = testing::test_home();
            else
                QFile::setPermissions(path, QFileDevice::WriteOwner);
        }
        if (mode == QLatin1String("500"))
            QVERIFY(server.fault(UPLOAD, 500, 1, QStringLiteral("html")));
        if (mode == QLatin1String("500 json"))
            QVERIFY(server.fault(UPLOAD, 500, 1, QStringLiteral("json")));
        if (mode == QLatin1String("nolink"))
            QVERIFY(server.fault(UPLOAD, 200, 1, QStringLiteral("html")));
        if (mode == QLatin1String("drop")) {
            // A large body gives the server time to break off in the middle; 2000 bytes could be
            // through before that.
            path = big_png();
            QVERIFY(server.fault(UPLOAD, 0, 1, QStringLiteral("drop")));
        }
        const QString upload_url = used.value(QStringLiteral("upload_url")).toString();
        // Nothing is expected to listen on port 1 of the loopback address, so the connection is
        // refused at once.
        if (mode == QLatin1String("refused"))
            used.insert(QStringLiteral("upload_url"), QStringLiteral("http://127.0.0.1:1/api/upload"));
        // Same host and port, but the server there speaks plain HTTP, so the TLS handshake fails.
        if (mode == QLatin1String("tls"))
            used.insert(QStringLiteral("upload_url"), QString(upload_url).replace(QStringLiteral("http:"), QStringLiteral("https:")));
        // Opened and moved to its end before the upload, so that readAll later returns only the
        // lines this upload wrote. It must also be open before the descriptors are counted, or it
        // would itself look like a leak.
        QFile log(storage::log_path());
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(log.size());
        const int descriptors = open_descriptors();
        const auto [success, said] = FileUploader().upload_file(path, used);
        QCOMPARE(success, ok);
        QCOMPARE(said, text);
        // The file and the connection have to be closed on the failure paths too.
        QCOMPARE(open_descriptors(), descriptors);
        const QString written = QString::fromUtf8(log.readAll());
        QVERIFY2(written.contains(logged), qPrintable(written));
        // Makes klein.png readable again after the unreadable row. The test home is left out: a
        // directory with only read and write permission could no longer be entered.
        if (path != testing::test_home())
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void first_link_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");
        QTest::newRow("json") << R"({"id":"x","url":"http://h/i/x"})" << "http://h/i/x";
        QTest::newRow("before a tag") << "<a>https://h/i/x</a>" << "https://h/i/x";
        QTest::newRow("first of two") << "http://a/1 https://b/2" << "http://a/1";
        QTest::newRow("brackets and pipes") << "[http://h/x]|{y}" << "http://h/x";
        QTest::newRow("none") << "ftp://h/x" << "";
        QTest::newRow("bare scheme") << "http:// x" << "";
        QTest::newRow("bare scheme, then a link") << "http://\thttps://h/x\ny" << "https://h/x";
        QTest::newRow("word before") << "httpx https://h/x" << "https://h/x";
    }

    void first_link()
    {
        QFETCH(QString, text);
        QFETCH(QString, link);
        QCOMPARE(uploader::first_link(text), link);
    }

    void upload_settings()
    {
        // Without further arguments the call only reads, which the empty field list of the first
        // request confirms below.
        const QVariantMap read = uploader::upload_settings(record);
        QCOMPARE(read.value(QStringLiteral("retention_min")).toInt(), 1);
        QCOMPARE(read.value(QStringLiteral("domains")).toStringList(), QStringList({"127.0.0.1", "localhost"}));
        // std::nullopt leaves the domain alone: only retention_days is sent, and the answer still
        // names the domain read before.
        const QVariantMap changed = uploader::upload_settings(record, std::nullopt, 30);
        QCOMPARE(changed.value(QStringLiteral("retention_days")).toInt(), 30);
        // Taken before the domain calls below, so that first() is the read and last() is the
        // change to 30 days.
        const QJsonArray seen = server.requests();
        QCOMPARE(seen.first().toObject().value(QStringLiteral("fields")).toArray(), QJsonArray());
        QCOMPARE(seen.last().toObject().value(QStringLiteral("fields")).toArray(), QJsonArray{"retention_days"});
        QCOMPARE(changed.value(QStringLiteral("domain")), read.value(QStringLiteral("domain")));
        QCOMPARE(uploader::upload_settings(record, QStringLiteral("localhost")).value(QStringLiteral("domain")).toString(),
                 QStringLiteral("localhost"));
        // The upload uses the same record as before, yet its link now starts with the newly chosen
        // domain.
        const auto [ok, link] = FileUploader().upload_file(small_file(), record);
        QVERIFY(ok && link.startsWith(QLatin1String("http://localhost:")));
        uploader::upload_settings(record, QStringLiteral("127.0.0.1"));
    }

    void settings_errors_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("revoked");
        // The messages are compared as beginnings, so a row may leave out details that follow,
        // such as the cause after "Keine Verbindung zum Server". `revoked` is true just for the
        // two rows where the sign-in is gone.
        QTest::newRow("out of bounds") << "bounds" << "Die Aufbewahrung muss zwischen 1 und 365 Tagen liegen." << false;
        QTest::newRow("403 bare") << "403" << "HTTP 403" << false;
        QTest::newRow("not json") << "html" << "Unerwartete Antwort vom Server (HTTP 502)." << false;
        QTest::newRow("refused") << "401" << "Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt." << true;
        QTest::newRow("signed out") << "none" << "Nicht angemeldet." << true;
        QTest::newRow("unreachable") << "gone" << "Fotarra ist gerade nicht erreichbar: Keine Verbindung zum Server" << false;
    }

    void settings_errors()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(bool, revoked);
        const QString path = QStringLiteral("/api/client/settings");
        QVariantMap used = record;
        // Stays empty except in the bounds row, where 400 lies above the limit of 365; the other
        // rows make a plain read fail.
        std::optional<int> days;
        if (mode == QLatin1String("bounds"))
            days = 400;
        if (mode == QLatin1String("403"))
            QVERIFY(server.fault(path, 403, 1, QStringLiteral("empty")));
        if (mode == QLatin1String("html"))
            QVERIFY(server.fault(path, 502, 1, QStringLiteral("html")));
        // Two refusals are needed, since after a single one a fresh token would be accepted, as in
        // refused_token.
        if (mode == QLatin1String("401"))
            QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("2")}}));
        if (mode == QLatin1String("none")) {
            account::sign_out(false);
            used = {};
        }
        if (mode == QLatin1String("gone")) {
            // The settings call is led astray through "server", while bad_input changes
            // "upload_url" for uploads.
            used.insert(QStringLiteral("server"), QStringLiteral("http://127.0.0.1:1"));
        }
        try {
            uploader::upload_settings(used, std::nullopt, days);
            QFAIL("no error");
        } catch (const uploader::SettingsError &e) {
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
            QCOMPARE(e.revoked(), revoked);
        }
    }

private:
    DevServer server;
    // Set by init for each test and row.
    QVariantMap record;
};

// No display is needed: QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestUploader)
#include "test_uploader.moc"
