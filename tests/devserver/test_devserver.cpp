#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

#include "support/devserver.h"

using snaplark::testing::DevServer;
using snaplark::testing::WebAnswer;
using snaplark::testing::web_get;
using snaplark::testing::web_post;
using snaplark::testing::web_upload;

namespace {

const QString VERIFIER = QStringLiteral("v").repeated(86);
const QString DEVICE_GRANT = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
const QString UPGRADE_GRANT = QStringLiteral("urn:fotarra:params:oauth:grant-type:upgrade");

QString challenge_of(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString connect_url(const DevServer &server, const QString &redirect_uri, const QString &verifier = VERIFIER)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("snaplark-desktop"));
    query.addQueryItem(QStringLiteral("device_name"), QStringLiteral("Testrechner <b>"));
    query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(redirect_uri)));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("st4te"));
    query.addQueryItem(QStringLiteral("code_challenge"), challenge_of(verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    return server.origin() + QStringLiteral("/connect?") + query.query(QUrl::FullyEncoded);
}

QMap<QString, QString> query_of(const QString &location)
{
    QMap<QString, QString> items;
    for (const auto &[name, value] : QUrlQuery(QUrl(location)).queryItems(QUrl::FullyDecoded))
        items.insert(name, value);
    return items;
}

QJsonObject json(const WebAnswer &answer) { return QJsonDocument::fromJson(answer.body).object(); }

WebAnswer token(DevServer &server, const QMap<QString, QString> &form)
{
    return web_post(server.origin() + QStringLiteral("/api/client/token"), form);
}

// A signed-in device: (access token, refresh token) through the consent page.
std::pair<QString, QString> sign_in(DevServer &server, bool rotation = true)
{
    const QString redirect = QStringLiteral("http://127.0.0.1:4711/callback");
    const QString location = server.consent(connect_url(server, redirect), true);
    QMap<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                {QStringLiteral("code"), query_of(location).value(QStringLiteral("code"))},
                                {QStringLiteral("code_verifier"), VERIFIER},
                                {QStringLiteral("redirect_uri"), redirect}};
    if (rotation)
        form.insert(QStringLiteral("rotation"), QStringLiteral("1"));
    const QJsonObject body = json(token(server, form));
    return {body.value(QStringLiteral("access_token")).toString(),
            body.value(QStringLiteral("refresh_token")).toString()};
}

int settings_status(DevServer &server, const QString &bearer)
{
    return web_post(server.origin() + QStringLiteral("/api/client/settings"), {}, bearer).status;
}

}  // namespace

class TestDevserver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(server.start()); }
    void init() { QVERIFY(server.admin(QStringLiteral("clear"))); }

    void consent_only_for_loopback_redirects_data()
    {
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<int>("status");
        QTest::newRow("ipv4 loopback") << "http://127.0.0.1:5000/callback" << 200;
        QTest::newRow("ipv6 loopback") << "http://[::1]:5000/callback" << 200;
        QTest::newRow("name") << "http://localhost:5000/callback" << 400;
        QTest::newRow("https") << "https://127.0.0.1:5000/callback" << 400;
        QTest::newRow("no port") << "http://127.0.0.1/callback" << 400;
        QTest::newRow("other host") << "http://example.org:5000/callback" << 400;
        QTest::newRow("user info") << "http://127.0.0.1:5000@example.org:80/" << 400;
    }

    void consent_only_for_loopback_redirects()
    {
        QFETCH(QString, redirect);
        QFETCH(int, status);
        const WebAnswer page = web_get(connect_url(server, redirect));
        QCOMPARE(page.status, status);
        QVERIFY(!page.headers.contains(QStringLiteral("location")));
        if (status == 200) {
            QVERIFY(page.body.contains("Zulassen"));
            QVERIFY(page.body.contains("Ablehnen"));
            QVERIFY(page.body.contains("Testrechner &lt;b&gt;"));  // the device name, escaped
        }
    }

    void denial_redirects_with_error()
    {
        const QString location =
            server.consent(connect_url(server, QStringLiteral("http://127.0.0.1:4711/callback")), false);
        QVERIFY(location.startsWith(QLatin1String("http://127.0.0.1:4711/callback?")));
        const auto query = query_of(location);
        QCOMPARE(query.value(QStringLiteral("error")), QStringLiteral("access_denied"));
        QCOMPARE(query.value(QStringLiteral("state")), QStringLiteral("st4te"));
        QVERIFY(!query.contains(QStringLiteral("code")));
    }

    void code_exchange_data()
    {
        QTest::addColumn<QString>("verifier");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<double>("wait");
        QTest::addColumn<int>("status");
        const QString redirect = QStringLiteral("http://127.0.0.1:4711/callback");
        QTest::newRow("right") << VERIFIER << redirect << 0.0 << 200;
        QTest::newRow("other verifier") << QStringLiteral("w").repeated(86) << redirect << 0.0 << 400;
        QTest::newRow("no verifier") << QString() << redirect << 0.0 << 400;
        QTest::newRow("other redirect") << VERIFIER << QStringLiteral("http://127.0.0.1:4712/callback") << 0.0 << 400;
        QTest::newRow("expired") << VERIFIER << redirect << 61.0 << 400;
    }

    // Codes are bound to the challenge and the redirect address, short-lived
    // and good for one exchange only.
    void code_exchange()
    {
        QFETCH(QString, verifier);
        QFETCH(QString, redirect);
        QFETCH(double, wait);
        QFETCH(int, status);
        const QString sent_to = QStringLiteral("http://127.0.0.1:4711/callback");
        const QString code =
            query_of(server.consent(connect_url(server, sent_to), true)).value(QStringLiteral("code"));
        QVERIFY(!code.isEmpty());
        QVERIFY(server.advance_clock(wait));
        const QMap<QString, QString> form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                          {QStringLiteral("code"), code},
                                          {QStringLiteral("code_verifier"), verifier},
                                          {QStringLiteral("redirect_uri"), redirect},
                                          {QStringLiteral("rotation"), QStringLiteral("1")}};
        const WebAnswer first = token(server, form);
        QCOMPARE(first.status, status);
        if (status == 200) {
            const QJsonObject body = json(first);
            QVERIFY(!body.value(QStringLiteral("access_token")).toString().isEmpty());
            QVERIFY(!body.value(QStringLiteral("refresh_token")).toString().isEmpty());
            QCOMPARE(body.value(QStringLiteral("expires_in")).toInt(), 3600);
            QCOMPARE(body.value(QStringLiteral("device")).toString(), QStringLiteral("Testrechner <b>"));
            QCOMPARE(body.value(QStringLiteral("upload_url")).toString(), server.origin() + QStringLiteral("/api/upload"));
            // The same code again is refused and takes back what it bought.
            QCOMPARE(token(server, form).status, 400);
            QCOMPARE(settings_status(server, body.value(QStringLiteral("access_token")).toString()), 401);
        } else {
            QCOMPARE(json(first).value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
        }
    }

    void device_flow()
    {
        const WebAnswer start = web_post(server.origin() + QStringLiteral("/api/client/device"),
                                         {{QStringLiteral("client_id"), QStringLiteral("snaplark-desktop")},
                                          {QStringLiteral("device_name"), QStringLiteral("Laptop")}});
        QCOMPARE(start.status, 200);
        const QJsonObject body = json(start);
        const QString device_code = body.value(QStringLiteral("device_code")).toString();
        const QString user_code = body.value(QStringLiteral("user_code")).toString();
        QCOMPARE(body.value(QStringLiteral("interval")).toInt(), 5);
        QVERIFY(body.value(QStringLiteral("verification_uri_complete")).toString().endsWith(user_code));
        const QMap<QString, QString> poll{{QStringLiteral("grant_type"), DEVICE_GRANT},
                                          {QStringLiteral("device_code"), device_code}};
        const auto error_of = [&] { return json(token(server, poll)).value(QStringLiteral("error")).toString(); };

        QCOMPARE(error_of(), QStringLiteral("slow_down"));  // sooner than 5 s
        QVERIFY(server.advance_clock(6));
        QCOMPARE(error_of(), QStringLiteral("slow_down"));  // the interval was 10 s, now 15 s
        QVERIFY(server.advance_clock(15));
        QCOMPARE(error_of(), QStringLiteral("authorization_pending"));
        QVERIFY(web_get(body.value(QStringLiteral("verification_uri_complete")).toString()).body.contains(user_code.toUtf8()));
        QVERIFY(server.confirm_code(user_code.toLower(), true));
        QVERIFY(server.advance_clock(15));
        const WebAnswer granted = token(server, poll);
        QCOMPARE(granted.status, 200);
        QCOMPARE(json(granted).value(QStringLiteral("device")).toString(), QStringLiteral("Laptop"));
        QVERIFY(!server.confirm_code(QStringLiteral("BCDF-GHJK"), true));
    }

    void device_flow_ends_data()
    {
        QTest::addColumn<bool>("deny");
        QTest::addColumn<double>("wait");
        QTest::addColumn<QString>("error");
        QTest::newRow("denied") << true << 6.0 << "access_denied";
        QTest::newRow("expired") << false << 601.0 << "expired_token";
    }

    void device_flow_ends()
    {
        QFETCH(bool, deny);
        QFETCH(double, wait);
        QFETCH(QString, error);
        const QJsonObject body = json(web_post(server.origin() + QStringLiteral("/api/client/device"),
                                               {{QStringLiteral("client_id"), QStringLiteral("x")}}));
        if (deny)
            QVERIFY(server.confirm_code(body.value(QStringLiteral("user_code")).toString(), false));
        QVERIFY(server.advance_clock(wait));
        const WebAnswer answer = token(server, {{QStringLiteral("grant_type"), DEVICE_GRANT},
                                                {QStringLiteral("device_code"),
                                                 body.value(QStringLiteral("device_code")).toString()}});
        QCOMPARE(answer.status, 400);
        QVERIFY(answer.headers.value(QStringLiteral("content-type")).startsWith(QLatin1String("application/json")));
        QCOMPARE(json(answer).value(QStringLiteral("error")).toString(), error);
    }

    void refresh_rotates_and_reuse_disconnects()
    {
        const auto [access, refresh] = sign_in(server);
        const auto refresh_with = [&](const QString &token_text) {
            return token(server, {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                  {QStringLiteral("refresh_token"), token_text}});
        };
        const WebAnswer rotated = refresh_with(refresh);
        QCOMPARE(rotated.status, 200);
        const QString access2 = json(rotated).value(QStringLiteral("access_token")).toString();
        const QString refresh2 = json(rotated).value(QStringLiteral("refresh_token")).toString();
        QVERIFY(refresh2 != refresh);
        QCOMPARE(settings_status(server, access2), 200);
        // The spent refresh token again: the whole device is disconnected.
        QCOMPARE(refresh_with(refresh).status, 400);
        QCOMPARE(settings_status(server, access2), 401);
        QCOMPARE(refresh_with(refresh2).status, 400);
    }

    void upgrade_and_revoke()
    {
        const auto [legacy, none] = sign_in(server, false);
        QVERIFY(none.isEmpty());
        const auto upgrade = [&](const QString &bearer) {
            return web_post(server.origin() + QStringLiteral("/api/client/token"),
                            {{QStringLiteral("grant_type"), UPGRADE_GRANT}}, bearer);
        };
        const WebAnswer upgraded = upgrade(legacy);
        QCOMPARE(upgraded.status, 200);
        const QString access = json(upgraded).value(QStringLiteral("access_token")).toString();
        QVERIFY(!json(upgraded).value(QStringLiteral("refresh_token")).toString().isEmpty());
        QCOMPARE(upgrade(legacy).status, 401);  // the old token is gone
        QCOMPARE(web_post(server.origin() + QStringLiteral("/api/client/revoke"), {}, access).status, 200);
        QCOMPARE(settings_status(server, access), 401);
    }

    void faults_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content_type");
        QTest::newRow("json") << "json" << 503 << QByteArray("application/json");
        QTest::newRow("html") << "html" << 400 << QByteArray("text/html");
        QTest::newRow("non-json 200") << "html" << 200 << QByteArray("text/html");
        QTest::newRow("drop") << "drop" << 0 << QByteArray();
    }

    void faults()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QByteArray, content_type);
        const QString path = QStringLiteral("/api/client/device");
        QVERIFY(server.fault(path, status, 2, body));
        const QMap<QString, QString> form{{QStringLiteral("client_id"), QStringLiteral("x")}};
        for (int i = 0; i < 2; ++i) {
            const WebAnswer answer = web_post(server.origin() + path, form);
            QCOMPARE(answer.status, status);
            if (status)
                QVERIFY(answer.headers.value(QStringLiteral("content-type")).startsWith(QLatin1String(content_type)));
        }
        QCOMPARE(web_post(server.origin() + path, form).status, 200);
    }

    void refused_tokens()
    {
        const QString access = sign_in(server).first;
        QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("1")}}));
        QCOMPARE(settings_status(server, access), 401);
        QCOMPARE(settings_status(server, access), 200);
    }

    void settings_bounds()
    {
        const QString access = sign_in(server).first;
        const QString url = server.origin() + QStringLiteral("/api/client/settings");
        const WebAnswer read = web_post(url, {}, access);
        QCOMPARE(read.status, 200);
        QCOMPARE(json(read).value(QStringLiteral("retention_max")).toInt(), 365);
        QCOMPARE(web_post(url, {{QStringLiteral("retention_days"), QStringLiteral("366")}}, access).status, 400);
        QCOMPARE(web_post(url, {{QStringLiteral("domain"), QStringLiteral("example.org")}}, access).status, 400);
        const WebAnswer changed = web_post(url, {{QStringLiteral("retention_days"), QStringLiteral("7")},
                                                 {QStringLiteral("domain"), QStringLiteral("localhost")}},
                                           access);
        QCOMPARE(changed.status, 200);
        QCOMPARE(json(changed).value(QStringLiteral("retention_days")).toInt(), 7);
        QCOMPARE(json(changed).value(QStringLiteral("domain")).toString(), QStringLiteral("localhost"));
        QVERIFY(web_post(url, {{QStringLiteral("domain"), QStringLiteral("127.0.0.1")}}, access).status == 200);
    }

    // Tokens, devices and uploads outlive a restart; links serve the file back.
    void uploads_survive_restart()
    {
        const QString access = sign_in(server).first;
        const QByteArray data = QByteArray("\x89PNG\r\n") + QByteArray(5000, 'x');
        QCOMPARE(web_upload(server.origin() + QStringLiteral("/api/upload"), QStringLiteral("a.png"), data, {},
                            QStringLiteral("wrong"))
                     .status,
                 401);
        const WebAnswer uploaded =
            web_upload(server.origin() + QStringLiteral("/api/upload"), QStringLiteral("a.png"), data, {}, access);
        QCOMPARE(uploaded.status, 200);
        const QString page = json(uploaded).value(QStringLiteral("url")).toString();
        QVERIFY(page.startsWith(server.origin() + QStringLiteral("/i/")));
        QVERIFY(server.admin(QStringLiteral("premium"), {{QStringLiteral("on"), QStringLiteral("1")}}));
        const QString direct = json(web_upload(server.origin() + QStringLiteral("/api/upload"), QStringLiteral("b.png"),
                                               data, {{QStringLiteral("link"), QStringLiteral("direct")}}, access))
                                   .value(QStringLiteral("url"))
                                   .toString();
        QVERIFY(direct.endsWith(QLatin1String(".png")));
        QVERIFY(server.admin(QStringLiteral("premium"), {{QStringLiteral("on"), QStringLiteral("0")}}));

        QVERIFY(server.start());
        QCOMPARE(settings_status(server, access), 200);
        const WebAnswer shown = web_get(page);
        QCOMPARE(shown.status, 200);
        QVERIFY(shown.body.contains("<img"));
        const WebAnswer file = web_get(direct);
        QCOMPARE(file.status, 200);
        QCOMPARE(file.body, data);
    }

    void admin_needs_no_secret_but_logs_none()
    {
        sign_in(server);
        const QJsonArray seen = server.requests();
        QVERIFY(!seen.isEmpty());
        const QByteArray dump = QJsonDocument(seen).toJson();
        QVERIFY(dump.contains("authorization_code"));
        QVERIFY(!dump.contains(VERIFIER.toLatin1()));
    }

private:
    DevServer server;
};

QTEST_GUILESS_MAIN(TestDevserver)
#include "test_devserver.moc"
