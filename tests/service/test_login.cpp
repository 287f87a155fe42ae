/*
 * Runs the browser sign-in, the device-code sign-in and the worker that wraps both against a
 * DevServer, and compares results, error texts, pages, request counts and log content. One server
 * is started for the whole class and cleared before each test, while faults, held calls and clock
 * steps are requested from it as a test needs them. In browser tests a Browser object is handed to
 * the flow as its open-address callback and plays the user, fetching the redirect on the flow's
 * loopback port before or while the flow waits. Device tests pass a replacement sleep, and the
 * user's confirmation or cancellation happens inside it, between two polls. Errors reach the
 * checks as plain text through failure_of, or as signals from the worker.
 */
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <httplib.h>

#include "logger.h"
#include "service/login.h"
#include "service/login_worker.h"
#include "storage.h"
#include "support/devserver.h"

using namespace snaplark;
using login::LoginError;
using testing::DevServer;
using testing::WebAnswer;
using testing::web_get;

namespace {

// Values come back percent-decoded. A name that occurs twice keeps its last value, and the map
// sorts by name, so the order of the fields in the address is lost.
QMap<QString, QString> query_of(const QString &url)
{
    QMap<QString, QString> items;
    for (const auto &[name, value] : QUrlQuery(QUrl(url)).queryItems(QUrl::FullyDecoded))
        items.insert(name, value);
    return items;
}

// Gives -1 when the address names no port, which is also what an empty redirect_uri leads to.
int port_of(const QString &url) { return QUrl(url).port(); }

// -1: refused; otherwise a connected socket.
int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The kernel expects port and address in network byte order, hence htons here and htonl below.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        // errno is not looked at, so every failed connect counts as refused.
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

// Makes a real connection and closes it at once, so a listener that is still open sees a client
// that sends nothing.
bool refuses(int port)
{
    const int fd = connect_to(port);
    if (fd >= 0)
        ::close(fd);
    return fd < 0;
}

// Local addresses listening on `port`, as the kernel lists them.
QStringList listeners(int port)
{
    QStringList found;
    // The kernel tables print ports as four uppercase hex digits, so port 8080 is searched as
    // ":1F90". The colon keeps the match at the start of the port.
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // A table that cannot be opened, such as tcp6 on a machine without IPv6, is passed over.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Runs of blanks shrink to one, which makes the positions fixed: field 1 is the local
            // address and field 3 the state, where 0A means listening. The size check drops the
            // empty last line, and the heading line matches neither condition.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(wanted.toLatin1()) && fields[3] == "0A")
                found << QString::fromLatin1(fields[1]);
        }
    }
    return found;
}

// Turns the outcome of a flow into text that a data row can hold: the message of a LoginError, or
// "<no error>" when the flow returns. Exceptions of other types pass through.
QString failure_of(const std::function<void()> &flow)
{
    try {
        flow();
    } catch (const LoginError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Plays the user's browser on the consent address.
struct Browser {
    explicit Browser(DevServer &server, QString mode = QStringLiteral("allow"), std::atomic_bool *cancel = nullptr)
        : server(server), mode(std::move(mode)), cancel(cancel)
    {
    }
    DevServer &server;
    // Selects how the user behaves. A mode that operator() does not compare against behaves like
    // "allow".
    QString mode;
    // Has to be set for mode "cancel", which writes through it unchecked; the other modes do not
    // touch it.
    std::atomic_bool *cancel;
    // This and the fields below are filled in by operator() and read by the test after the flow.
    // The modes "cancel" and "ignore" return early and leave page as it was.
    QString consent_url;
    int port = 0;
    QStringList listening;
    WebAnswer page;

    void operator()(const QString &url)
    {
        consent_url = url;
        port = port_of(query_of(url).value(QStringLiteral("redirect_uri")));
        // Has to be read here, while the flow still waits for its callback; once the flow has
        // ended the port is closed and the list would be empty.
        listening = listeners(port);
        if (mode == QLatin1String("cancel")) {
            *cancel = true;
            return;
        }
        // No callback is ever sent, so the flow runs into its time limit.
        if (mode == QLatin1String("ignore"))
            return;
        QString target = url;
        if (mode == QLatin1String("other challenge")) {
            // The decoded challenge can be searched in the raw address because its base64url
            // characters are not percent-encoded. Its replacement has the same 43 characters, so
            // it looks valid but does not belong to the flow's verifier, and the mismatch shows
            // only at the token request.
            const QString challenge = query_of(url).value(QStringLiteral("code_challenge"));
            target.replace(challenge, QStringLiteral("A").repeated(43));
        }
        QString location = server.consent(target, mode != QLatin1String("deny"));
        // Exchanges the value of state up to the next "&" and leaves the rest of the redirect as
        // the server gave it.
        if (mode == QLatin1String("wrong state"))
            location.replace(QRegularExpression(QStringLiteral("state=[^&]+")), QStringLiteral("state=fremd"));
        // The state stays correct, so the flow gets past its state check and has to deal with the
        // error itself.
        if (mode == QLatin1String("server error"))
            location.replace(QRegularExpression(QStringLiteral("code=[^&]+")), QStringLiteral("error=server_error"));
        // Waits for the page, so when the flow calls this object directly, the listener has to
        // answer before its own callback has returned.
        page = web_get(location);
    }
};

// Browser sign-in redeems its code here and device sign-in polls here, so faults and counts on
// this path apply to both flows.
const QString TOKEN_PATH = QStringLiteral("/api/client/token");

// A replacement sleep that ends a flow gone astray instead of polling on.
void count_poll(int &polls)
{
    // The eleventh wait throws. Being a LoginError, it is caught by failure_of and shows up as a
    // wrong text instead of a test that hangs.
    if (++polls > 10)
        throw LoginError(QStringLiteral("zu viele Abfragen"));
}

}  // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(server.start()); }
    // Qt Test calls this before each test function and before each data row. Tests compare
    // absolute request counts, so requests of an earlier row must not be left over.
    void init()
    {
        QVERIFY(server.admin(QStringLiteral("clear")));
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
    }

    void login_server_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << login::DEFAULT_SERVER;
        // All trailing slashes go, not just one, so a path can be appended without doubling the
        // slash.
        QTest::newRow("slashes") << QStringLiteral("http://127.0.0.1:9///") << QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("plain") << QStringLiteral("https://example.org") << QStringLiteral("https://example.org");
    }

    // Development builds may choose their server.
    void login_server()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, expected);
        QVERIFY(login::server_choice_allowed());
        QCOMPARE(login::login_server(wanted), expected);
    }

    void device_name_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        // A machine without a host name still gets a readable device name.
        QTest::newRow("empty") << QString() << QStringLiteral("Mein Rechner");
        // Names are cut, not rejected: of 70 characters the first 60 stay.
        QTest::newRow("long") << QStringLiteral("h").repeated(70) << QStringLiteral("h").repeated(60);
        QTest::newRow("plain") << QStringLiteral("werkbank") << QStringLiteral("werkbank");
    }

    void device_name()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(login::device_name_for(host), expected);
    }

    void pkce_pair()
    {
        const login::PkcePair one = login::_pkce_pair();
        const login::PkcePair two = login::_pkce_pair();
        static const QRegularExpression url_safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
        // 64 bytes give 86 characters in unpadded base64 (64 * 8 / 6 = 85.3, rounded up); the 32
        // bytes of a SHA-256 hash give 43.
        QCOMPARE(one.verifier.size(), 86);
        QCOMPARE(one.challenge.size(), 43);
        QVERIFY(url_safe.match(one.verifier).hasMatch());
        // The hash is taken over the verifier's text, not over the bytes it encodes, because the
        // server only ever gets to see the text.
        QCOMPARE(one.challenge,
                 QString::fromLatin1(QCryptographicHash::hash(one.verifier.toLatin1(), QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
        QVERIFY(one.verifier != two.verifier);
        // The argument counts bytes, not characters: 24 bytes become 32 base64 characters without
        // a remainder.
        QCOMPARE(login::_random_token(24).size(), 32);
    }

    void token_result_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("ok") << 200 << QByteArray(R"({"access_token":"a","account":"x"})") << QString();
        // The body holds a token, yet the status decides: a 503 is never taken for a sign-in.
        QTest::newRow("transient") << 503 << QByteArray(R"({"access_token":"a"})")
                                   << "Der Server ist gerade nicht erreichbar (HTTP 503). Bitte gleich nochmal versuchen.";
        QTest::newRow("not json") << 400 << QByteArray("<html>") << "Unerwartete Antwort vom Server (HTTP 400).";
        QTest::newRow("error") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                               << "Anmeldung fehlgeschlagen: invalid_grant";
        // With neither a token nor an error field in the answer, the HTTP status takes the place
        // of the error name, so the text ends in 200.
        QTest::newRow("no token") << 200 << QByteArray(R"({"account":"x"})") << "Anmeldung fehlgeschlagen: 200";
        // An empty token counts as a missing one.
        QTest::newRow("empty token") << 200 << QByteArray(R"({"access_token":""})") << "Anmeldung fehlgeschlagen: 200";
    }

    void token_result()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        http::Response response;
        response.status = status;
        response.body = body;
        QVariantMap result;
        const QString failure = failure_of([&] { result = login::_token_result(response, QStringLiteral("http://s//")); });
        if (error.isEmpty()) {
            QCOMPARE(failure, QStringLiteral("<no error>"));
            QCOMPARE(result.value(QStringLiteral("server")).toString(), QStringLiteral("http://s"));
            QCOMPARE(result.value(QStringLiteral("account")).toString(), QStringLiteral("x"));
        } else {
            QCOMPARE(failure, error);
        }
    }

    void browser_sign_in()
    {
        Browser browser{server};
        // std::function copies what it is given. Without std::ref the flow would call a copy, and
        // the fields checked below would stay empty.
        const QVariantMap result = login::browser_login(server.origin() + QStringLiteral("/"), std::ref(browser),
                                                        QStringLiteral("Testgerät"));
        QCOMPARE(result.value(QStringLiteral("server")).toString(), server.origin());
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        QVERIFY(!result.value(QStringLiteral("refresh_token")).toString().isEmpty());
        QCOMPARE(result.value(QStringLiteral("device")).toString(), QStringLiteral("Testgerät"));
        QCOMPARE(result.value(QStringLiteral("upload_url")).toString(), server.origin() + QStringLiteral("/api/upload"));

        // The consent address, its fields in order.
        QVERIFY(browser.consent_url.startsWith(server.origin() + QStringLiteral("/connect?client_id=snaplark-desktop&")));
        // Reads the item list directly because query_of sorts by name and would hide a changed
        // order.
        QStringList names;
        for (const auto &item : QUrlQuery(QUrl(browser.consent_url)).queryItems())
            names << item.first;
        QCOMPARE(names, QStringList({"client_id", "device_name", "redirect_uri", "state", "code_challenge",
                                     "code_challenge_method"}));
        const auto query = query_of(browser.consent_url);
        QCOMPARE(query.value(QStringLiteral("redirect_uri")),
                 QStringLiteral("http://127.0.0.1:%1/callback").arg(browser.port));
        QCOMPARE(query.value(QStringLiteral("state")).size(), 32);
        QCOMPARE(query.value(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));

        // The browser's page, and a listener on loopback only, gone afterwards.
        QCOMPARE(browser.page.status, 200);
        QCOMPARE(browser.page.headers.value(QStringLiteral("content-type")), QStringLiteral("text/html; charset=utf-8"));
        // The length has to count bytes: the "ß" in the page text is one character but two bytes
        // in UTF-8.
        QCOMPARE(browser.page.headers.value(QStringLiteral("content-length")).toInt(), browser.page.body.size());
        QVERIFY(browser.page.body.contains("<title>Snaplark Desktop</title>"));
        QVERIFY(browser.page.body.contains("Angemeldet. Du kannst dieses Fenster schließen."));
        QVERIFY(browser.page.body.contains("#080a0c"));
        QCOMPARE(browser.listening, QStringList{QStringLiteral("0100007F:%1").arg(browser.port, 4, 16, QLatin1Char('0')).toUpper()});
        QVERIFY(refuses(browser.port));

        // The next attempt has a listener of its own.
        Browser again{server};
        login::browser_login(server.origin(), std::ref(again));
        QVERIFY(again.port != browser.port);
    }

    // An unreachable server ends the browser flow at once with the designed
    // text, instead of sending the browser to an error page and waiting.
    void browser_sign_in_with_unreachable_server()
    {
        QStringList opened;
        const QString failure = failure_of([&] {
            login::browser_login(QStringLiteral("http://127.0.0.1:1"), [&](const QString &url) { opened << url; }, {},
                                 std::chrono::milliseconds(600));
        });
        QCOMPARE(failure, QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
        // An empty list shows that the flow contacts the server before it hands out an address to
        // open.
        QCOMPARE(opened, QStringList());
    }

    void browser_failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("page");
        const QString aborted = QStringLiteral("Anmeldung abgebrochen. Du kannst dieses Fenster schließen.");
        QTest::newRow("denied") << "deny" << "Die Anmeldung wurde im Browser abgelehnt." << aborted;
        // The empty page text means that the page is not compared in this row.
        QTest::newRow("wrong state") << "wrong state" << "Die Antwort gehört nicht zu dieser Anmeldung." << QString();
        QTest::newRow("other error") << "server error" << "Anmeldung fehlgeschlagen: server_error" << aborted;
        // The page reports success here because the callback itself is in order; the server turns
        // down the verifier only afterwards, when the code is redeemed.
        QTest::newRow("verifier does not match") << "other challenge" << "Anmeldung fehlgeschlagen: invalid_grant"
                                                 << "Angemeldet. Du kannst dieses Fenster schließen.";
        QTest::newRow("cancelled") << "cancel" << "Anmeldung abgebrochen." << QString();
        QTest::newRow("time-out") << "ignore" << "Keine Bestätigung im Browser erhalten. Bitte erneut versuchen."
                                  << QString();
    }

    void browser_failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        QFETCH(QString, page);
        std::atomic_bool cancel{false};
        Browser browser{server, mode, &cancel};
        const QString failure = failure_of([&] {
            // The 600 ms bound the "ignore" row, which has nothing else to end it.
            login::browser_login(server.origin(), std::ref(browser), {}, std::chrono::milliseconds(600), &cancel);
        });
        QCOMPARE(failure, error);
        if (!page.isEmpty())
            QVERIFY(QString::fromUtf8(browser.page.body).contains(page));
        QVERIFY(browser.port > 0);
        // The listener has to be gone after a failure too, not only after a sign-in.
        QVERIFY(refuses(browser.port));
        // A code is redeemed only in the "other challenge" row. The others have to end before any
        // token request, so a rejected callback never reaches the token path.
        QCOMPARE(server.count(TOKEN_PATH), mode == QLatin1String("other challenge") ? 1 : 0);
    }

    // A page icon request gets 404, any other method than GET on the callback
    // 405; neither ends the wait.
    void other_paths_during_wait()
    {
        std::thread later;
        Browser real{server};
        QVariantMap result = login::browser_login(server.origin(), [&](const QString &url) {
            const QString base = QStringLiteral("http://127.0.0.1:%1").arg(
                port_of(query_of(url).value(QStringLiteral("redirect_uri"))));
            const WebAnswer icon = web_get(base + QStringLiteral("/favicon.ico"));
            QCOMPARE(icon.status, 404);
            QVERIFY(icon.body.isEmpty());
            httplib::Client client("127.0.0.1", port_of(query_of(url).value(QStringLiteral("redirect_uri"))));
            // State and code are wrong on purpose: if one of these methods were handled as the
            // callback, the flow would end with an error instead of waiting on.
            const std::string wrong = "/callback?state=falsch&code=x";
            // On failure QVERIFY2 leaves only this lambda, so the remaining methods are still
            // tried. The first check is needed before the second, as an answer without a response
            // must not be dereferenced.
            const auto refused = [](const char *method, const httplib::Result &answer) {
                QVERIFY2(answer, method);
                QVERIFY2(answer->status == 405, method);
            };
            refused("HEAD", client.Head(wrong.c_str()));
            refused("POST", client.Post(wrong.c_str(), "code=x", "application/x-www-form-urlencoded"));
            refused("PUT", client.Put(wrong.c_str(), "", "text/plain"));
            refused("DELETE", client.Delete(wrong.c_str()));
            refused("OPTIONS", client.Options(wrong.c_str()));
            // The real callback comes from a thread so that this function can return first. The
            // address is captured by value because the reference may end with this call, whereas
            // real lives until after the join.
            later = std::thread([&real, url] { real(url); });
        });
        later.join();
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
    }

    // Idle connections and an oversized request do not hold up the real callback.
    void crowded_callback()
    {
        // These connections send nothing and stay open until the flow has returned, so they occupy
        // the listener for the whole wait.
        std::vector<int> idle;
        std::thread huge;
        Browser real{server};
        // Well inside the time a crowded listener would need to get to the callback.
        const QVariantMap result = login::browser_login(server.origin(), [&](const QString &url) {
            const int port = port_of(query_of(url).value(QStringLiteral("redirect_uri")));
            for (int i = 0; i < 20; ++i)
                idle.push_back(connect_to(port));
            const int big = connect_to(port);
            huge = std::thread([big] {
                // The code alone is 1 << 20 = 1,048,576 characters long, sent from a thread so
                // that a listener that stops reading does not block the real callback.
                const std::string request = "GET /callback?code=" + std::string(1 << 20, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
                // The send gives up after five seconds without progress, so the join below ends.
                // MSG_NOSIGNAL turns a connection closed by the listener into an error return,
                // where SIGPIPE would end the test process.
                timeval limit{5, 0};
                ::setsockopt(big, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                ::send(big, request.data(), request.size(), MSG_NOSIGNAL);
                ::close(big);
            });
            real(url);
        }, {}, std::chrono::seconds(4));
        huge.join();
        for (const int fd : idle)
            ::close(fd);
        // Shows that the crowd was real: at least the first idle connection was established.
        QVERIFY(!idle.empty() && idle.front() >= 0);
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        QVERIFY(refuses(real.port));
    }

    // 1 + 2 + 4 s of real waiting between four attempts.
    void transient_statuses_are_retried()
    {
        QVERIFY(server.admin(QStringLiteral("auto-approve"), {{QStringLiteral("on"), QStringLiteral("1")}}));
        QVERIFY(server.fault(TOKEN_PATH, 503, 3));
        Browser browser{server};
        QElapsedTimer clock;
        clock.start();
        const QVariantMap result = login::browser_login(server.origin(), std::ref(browser));
        QVERIFY(clock.elapsed() >= 7000);
        QVERIFY(!result.value(QStringLiteral("access_token")).toString().isEmpty());
        // Refused requests count as well: three with 503 and the one that succeeds.
        QCOMPARE(server.count(TOKEN_PATH), 4);

        // Four faults use up all four attempts, so this sign-in fails. The count is not cleared in
        // between, hence 4 + 4 = 8 below.
        QVERIFY(server.fault(TOKEN_PATH, 503, 4));
        QCOMPARE(failure_of([&] { login::browser_login(server.origin(), std::ref(browser)); }),
                 QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP 503). Bitte gleich nochmal versuchen."));
        QCOMPARE(server.count(TOKEN_PATH), 8);
    }

    void connection_failures_are_retried()
    {
        // Starting and stopping a server of its own yields an address where nothing listens any
        // more, while the shared server stays up for the other tests.
        DevServer gone;
        QVERIFY(gone.start());
        const QString origin = gone.origin();
        gone.stop();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failure_of([&] { login::device_login(origin, [](const QString &, const QString &) {}); }),
                 QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
        // Connections that fail are retried with the same waits as transient statuses, 1 + 2 + 4
        // s, before the error is reported.
        QVERIFY(clock.elapsed() >= 7000);
    }

    void device_slow_down()
    {
        QList<double> sleeps;
        QString shown_code, shown_uri;
        const QVariantMap result = login::device_login(
            server.origin(),
            [&](const QString &code, const QString &uri) {
                shown_code = code;
                shown_uri = uri;
            },
            QStringLiteral("Kiste"), nullptr,
            [&](double seconds) {
                sleeps << seconds;
                if (sleeps.size() > 10)
                    throw LoginError(QStringLiteral("zu viele Abfragen"));
                if (sleeps.size() == 3) {  // only now has the user confirmed, and enough time passed
                    QVERIFY(server.confirm_code(shown_code, true));
                    // The server judges the gap between polls by its own clock, which the replaced
                    // sleep does not move, so it is advanced by hand.
                    QVERIFY(server.advance_clock(seconds));
                }
            });
        // The clock is not advanced during the first two waits, so polls come too early and each
        // such answer adds 5 s: 5, 10, 15. The third wait advances it by 15 s, and the next poll
        // gets the token.
        QCOMPARE(sleeps, QList<double>({5, 10, 15}));
        QVERIFY(shown_uri.endsWith(QStringLiteral("/device?user_code=") + shown_code));
        QCOMPARE(result.value(QStringLiteral("device")).toString(), QStringLiteral("Kiste"));
        QVERIFY(!result.value(QStringLiteral("refresh_token")).toString().isEmpty());
    }

    void device_failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("denied") << "deny" << "Die Anmeldung wurde abgelehnt.";
        // A 400 whose body is not JSON is treated like a code that is no longer valid.
        QTest::newRow("html 400") << "html" << "Der Code ist abgelaufen. Bitte erneut anmelden.";
        QTest::newRow("expired") << "expire" << "Der Code ist abgelaufen. Bitte erneut anmelden.";
        QTest::newRow("refused start") << "refuse" << "Server lehnt die Anmeldung ab (HTTP 403).";
        QTest::newRow("cancelled") << "cancel" << "Anmeldung abgebrochen.";
        // A code confirmed during the wait in which the user cancelled must not sign in.
        QTest::newRow("cancelled, then confirmed") << "cancel confirmed" << "Anmeldung abgebrochen.";
        // A transient status while polling does not end the wait; the later approval still counts.
        QTest::newRow("transient, then approved") << "transient" << "<no error>";
    }

    void device_failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        if (mode == QLatin1String("html"))
            QVERIFY(server.fault(TOKEN_PATH, 400, 1, QStringLiteral("html")));
        if (mode == QLatin1String("refuse"))
            QVERIFY(server.fault(QStringLiteral("/api/client/device"), 403));
        if (mode == QLatin1String("transient"))
            QVERIFY(server.fault(TOKEN_PATH, 502));
        std::atomic_bool cancel{false};
        QString code;
        int polls = 0;
        const QString failure = failure_of([&] {
            login::device_login(
                server.origin(), [&](const QString &shown, const QString &) { code = shown; }, {}, &cancel,
                [&](double seconds) {
                    // Has to come first, since the conditions below compare the number of the
                    // current wait.
                    count_poll(polls);
                    if (mode == QLatin1String("deny"))
                        server.confirm_code(code, false);
                    // By the second wait a poll has already met the 502, so the approval comes
                    // after the fault.
                    if (mode == QLatin1String("transient") && polls == 2)
                        server.confirm_code(code, true);
                    if (mode == QLatin1String("cancel") && polls == 2)
                        cancel = true;
                    // Both happen within one wait, so the flow has to look at the flag after
                    // sleeping and before it polls again; otherwise that poll would fetch the
                    // token.
                    if (mode == QLatin1String("cancel confirmed")) {
                        cancel = true;
                        server.confirm_code(code, true);
                    }
                    // Normally the server's clock follows the wait, so that polls are not too
                    // early. The 601 seconds take it past the lifetime of the code in one step.
                    server.advance_clock(mode == QLatin1String("expire") ? 601 : seconds);
                });
        });
        QCOMPARE(failure, error);
    }

    void worker_browser_flow()
    {
        // The second argument chooses the flow: false for the browser, true for the device code.
        login::LoginWorker worker(server.origin(), false);
        QSignalSpy succeeded(&worker, &login::LoginWorker::succeeded);
        QSignalSpy failed(&worker, &login::LoginWorker::failed);
        Browser browser{server};
        // With this as context, a signal from the worker's thread is queued to the test's thread,
        // so the browser acts only while the waiting macro below runs the event loop.
        connect(&worker, &login::LoginWorker::open_url, this, [&](const QString &url) { browser(url); });
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.count(), 1, 20000);
        // The signal arrives before the thread has ended, and the worker must not be destroyed
        // while it still runs.
        QVERIFY(worker.wait(5000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(succeeded.first().first().toMap().value(QStringLiteral("server")).toString(), server.origin());
    }

    void worker_device_flow()
    {
        DevServer quick;
        // The worker is given no replacement sleep and really waits between polls; an interval of
        // 1 s keeps that short.
        QVERIFY(quick.start({QStringLiteral("--device-interval"), QStringLiteral("1")}));
        login::LoginWorker worker(quick.origin(), true);
        QSignalSpy succeeded(&worker, &login::LoginWorker::succeeded);
        connect(&worker, &login::LoginWorker::show_code, this,
                [&](const QString &code, const QString &) { quick.confirm_code(code, true); });
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.count(), 1, 20000);
        QVERIFY(worker.wait(5000));
    }

    void worker_failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancelled") << "cancel" << "Anmeldung abgebrochen.";
        // The window gives a cancelled worker 3000 ms; the poll interval is longer.
        QTest::newRow("device code cancelled") << "device cancel" << "Anmeldung abgebrochen.";
        // The service holds the first call: the cancel does not wait for it.
        QTest::newRow("cancelled while the service holds") << "held" << "Anmeldung abgebrochen.";
        QTest::newRow("start not json") << "html" << "Anmeldung fehlgeschlagen: Antwort des Servers ist kein JSON-Objekt";
    }

    void worker_failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        if (mode == QLatin1String("html"))
            QVERIFY(server.fault(QStringLiteral("/api/client/device"), 200, 1, QStringLiteral("html")));
        // Asks the server itself whether it is holding a request at this moment.
        const auto held = [this] {
            return testing::web_get(server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1");
        };
        if (mode == QLatin1String("held"))
            QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/device")},
                                                           {QStringLiteral("hold"), QStringLiteral("1")}}));
        // Only the "cancel" row takes the browser flow; the others use the device code.
        login::LoginWorker worker(server.origin(), mode != QLatin1String("cancel"));
        QSignalSpy failed(&worker, &login::LoginWorker::failed);
        QSignalSpy succeeded(&worker, &login::LoginWorker::succeeded);
        connect(&worker, &login::LoginWorker::open_url, this, [&](const QString &) { worker.cancelled = true; });
        connect(&worker, &login::LoginWorker::show_code, this, [&](const QString &, const QString &) {
            worker.cancelled = true;
        });
        worker.start();
        if (mode == QLatin1String("held")) {
            // The flag may be set only once the request has reached the server, otherwise the
            // worker could stop before making the call. No code is shown while the call is held,
            // so the handlers above cannot set it.
            QTRY_VERIFY(held());
            worker.cancelled = true;
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 3000);
            // The request is still held after the failure was reported, which proves that the
            // worker did not wait for the answer. The release then lets the call finish.
            QVERIFY(held());
            QVERIFY(server.admin(QStringLiteral("release")));
        } else if (mode == QLatin1String("device cancel")) {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 3000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        }
        QVERIFY(worker.wait(5000));
        QCOMPARE(failed.first().first().toString(), error);
        QCOMPARE(succeeded.count(), 0);
    }

    // The log of whole sign-ins, retries included, holds no secret.
    void log_holds_no_secret()
    {
        logger::setup_logging();
        // Nothing below confirms the device code, so the second sign-in depends on this setting
        // for its approval.
        QVERIFY(server.admin(QStringLiteral("auto-approve"), {{QStringLiteral("on"), QStringLiteral("1")}}));
        // The faults make both flows write their retry messages, which are looked for in the log
        // below.
        QVERIFY(server.fault(TOKEN_PATH, 502));
        Browser browser{server};
        const QVariantMap one = login::browser_login(server.origin(), std::ref(browser));
        QVERIFY(server.fault(TOKEN_PATH, 503));
        int polls = 0;
        const QVariantMap two = login::device_login(
            server.origin(), [&](const QString &, const QString &) {}, {}, nullptr, [&](double s) {
                count_poll(polls);
                server.advance_clock(s);
            });
        logger::reset_for_tests();

        QFile file(storage::log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // These two messages prove that both flows were logged; an empty log would pass every
        // search for secrets.
        QVERIFY2(log.contains(QLatin1String("HTTP 502, neuer Versuch in 1 s")), qPrintable(log));
        QVERIFY(log.contains(QLatin1String("Warten auf Freigabe: HTTP 503")));
        for (const QVariantMap &result : {one, two}) {
            QVERIFY(!log.contains(result.value(QStringLiteral("access_token")).toString()));
            QVERIFY(!log.contains(result.value(QStringLiteral("refresh_token")).toString()));
        }
        QVERIFY(!log.contains(query_of(browser.consent_url).value(QStringLiteral("state"))));
        // Codes, verifiers and device codes are long random words: none at all.
        static const QRegularExpression secret_like(QStringLiteral("[A-Za-z0-9_-]{32,}"));
        // The shortest of these secrets, the state, has exactly 32 characters; challenge and
        // verifier have 43 and 86. Any log text with an unbroken run of that length fails here
        // too, and the message shows the run.
        QVERIFY2(!secret_like.match(log).hasMatch(), qPrintable(secret_like.match(log).captured()));
    }

private:
    DevServer server;
};

// Creates a core application without a GUI, whose event loop the worker tests need. The moc file
// is included because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestLogin)
#include "test_login.moc"
