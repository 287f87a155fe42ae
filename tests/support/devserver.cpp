/*
 * Runs a service program as a child process and drives it over blocking HTTP calls. start() has to
 * succeed first: it reads the port from the program's output, and origin() builds the service's
 * addresses from it. The admin, fault, clock and page calls then go through web_get or web_post,
 * which open a new client for each call and turn its result into a WebAnswer. A failed connection
 * is therefore just status 0, which callers further up see as false, an empty array or an empty
 * string.
 */
#include "devserver.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <httplib.h>

#include "testenv.h"

namespace snaplark::testing {

namespace {

// Raised by the DevServer constructor, so that two servers in one test process get the separate
// directories devserver-1 and devserver-2.
int instances = 0;

WebAnswer answer_of(const httplib::Result &result)
{
    WebAnswer answer;
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = QByteArray::fromStdString(result->body);
    // Header names are case-insensitive in HTTP, hence the lower-casing; consent() relies on it
    // when it looks up "location". A header that occurs twice keeps only the value inserted last.
    for (const auto &[name, value] : result->headers)
        answer.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
    return answer;
}

httplib::Client client_for(const QUrl &url)
{
    // Port 80 applies when the address names none. The client keeps its default of not following
    // redirects, which consent() needs to see a 302 and its target.
    httplib::Client client(url.host().toStdString(), url.port(80));
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client;
}

std::string path_of(const QUrl &url)
{
    return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
}

}  // namespace

WebAnswer web_get(const QString &text)
{
    const QUrl url(text);
    auto client = client_for(url);
    return answer_of(client.Get(path_of(url)));
}

WebAnswer web_post(const QString &text, const QMap<QString, QString> &form, const QString &bearer)
{
    const QUrl url(text);
    auto client = client_for(url);
    httplib::Params params;
    for (auto it = form.begin(); it != form.end(); ++it)
        params.emplace(it.key().toStdString(), it.value().toStdString());
    httplib::Headers headers;
    // An empty bearer sends no Authorization header at all, rather than one with an empty token.
    if (!bearer.isEmpty())
        headers.emplace("Authorization", "Bearer " + bearer.toStdString());
    return answer_of(client.Post(path_of(url), headers, params));
}

WebAnswer web_upload(const QString &text, const QString &file_name, const QByteArray &data,
                     const QMap<QString, QString> &fields, const QString &bearer)
{
    const QUrl url(text);
    auto client = client_for(url);
    httplib::MultipartFormDataItems items = {
        {"file", data.toStdString(), file_name.toStdString(), "application/octet-stream"}};
    // The empty file name and content type make httplib write a plain form field instead of a
    // second file part.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        items.push_back({it.key().toStdString(), it.value().toStdString(), "", ""});
    httplib::Headers headers;
    if (!bearer.isEmpty())
        headers.emplace("Authorization", "Bearer " + bearer.toStdString());
    return answer_of(client.Post(path_of(url), headers, items));
}

DevServer::DevServer()
{
    _data = test_home() + QStringLiteral("/devserver-%1").arg(++instances);
    // Leftovers of an earlier run under the same number would otherwise be served as this test's
    // data. The directory must exist again before start() opens server.log in it.
    QDir(_data).removeRecursively();
    QDir().mkpath(_data);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    // A snapshot: environment variables the test changes after constructing the object don't reach
    // the server, not even on a restart.
    _process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
}

DevServer::~DevServer() { stop(); }

bool DevServer::start(const QStringList &options)
{
    // QProcess refuses to start while its program still runs, and the old process has to give up
    // the port before the new one can take it.
    stop();
    const QString program = binary_dir() + QStringLiteral("/tools/devserver/snaplark-devserver");
    // _port is 0 until a start has succeeded; afterwards it is the port found then, so addresses
    // built before a restart stay valid.
    QStringList arguments = {QStringLiteral("--port"), QString::number(_port), QStringLiteral("--data"), _data};
    arguments += options;
    _process.setReadChannel(QProcess::StandardOutput);
    _process.setStandardErrorFile(_data + QStringLiteral("/server.log"), QIODevice::Append);
    _process.start(program, arguments);
    if (!_process.waitForStarted(10000))
        return false;
    static const QRegularExpression ready(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray seen;
    // The line may arrive in pieces, so output is collected up to the first newline. The 10
    // seconds apply to each wait, not to the whole loop. On failure the process may still be
    // running; the next stop(), start() or the destructor ends it.
    while (!seen.contains('\n')) {
        if (!_process.waitForReadyRead(10000))
            return false;
        seen += _process.readAll();
    }
    const auto match = ready.match(QString::fromUtf8(seen));
    if (!match.hasMatch())
        return false;
    _port = match.captured(1).toInt();
    return true;
}

void DevServer::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first, so the program can shut down by itself, and kills it only after 10
    // seconds.
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

bool DevServer::admin(const QString &path, const QMap<QString, QString> &fields)
{
    return web_post(origin() + QStringLiteral("/_admin/") + path, fields).status == 200;
}

bool DevServer::fault(const QString &path, int status, int times, const QString &body, int delay_ms)
{
    return admin(QStringLiteral("fault"), {{QStringLiteral("path"), path},
                                           {QStringLiteral("status"), QString::number(status)},
                                           {QStringLiteral("times"), QString::number(times)},
                                           {QStringLiteral("body"), body},
                                           {QStringLiteral("delay_ms"), QString::number(delay_ms)}});
}

bool DevServer::trickle(const QString &path, int every_ms, int times)
{
    // Uses the same admin call as fault() but sends no status, body or delay_ms, leaving those to
    // the service.
    return admin(QStringLiteral("fault"), {{QStringLiteral("path"), path},
                                           {QStringLiteral("times"), QString::number(times)},
                                           {QStringLiteral("trickle_ms"), QString::number(every_ms)}});
}

bool DevServer::advance_clock(double seconds)
{
    return admin(QStringLiteral("clock"), {{QStringLiteral("advance"), QString::number(seconds)}});
}

QJsonArray DevServer::requests()
{
    const WebAnswer answer = web_get(origin() + QStringLiteral("/_admin/requests"));
    // Without a usable answer the parsed document is null and each lookup yields an empty value,
    // so the result is an empty array and count() gives 0.
    return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("requests")).toArray();
}

int DevServer::count(const QString &path, const QString &grant_type)
{
    int n = 0;
    // Fetches the list anew on each call. With two calls of /token, one of them with grant type
    // refresh_token, count("/token") is 2 and count("/token", "refresh_token") is 1.
    for (const auto &value : requests()) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("path")).toString() == path
            && (grant_type.isEmpty() || entry.value(QStringLiteral("grant_type")).toString() == grant_type))
            ++n;
    }
    return n;
}

QJsonArray DevServer::devices()
{
    const WebAnswer answer = web_get(origin() + QStringLiteral("/_admin/devices"));
    return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("devices")).toArray();
}

QString DevServer::consent(const QString &connect_url, bool allow)
{
    const WebAnswer page = web_get(connect_url);
    if (page.status == 302)
        return page.headers.value(QStringLiteral("location"));  // approved without asking
    // The page's hidden value has to be posted back with the decision. If it isn't found, nothing
    // is posted and the result is empty, just as when the final answer has no location header.
    static const QRegularExpression field(QStringLiteral("name=\"consent\" value=\"([^\"]+)\""));
    const auto match = field.match(QString::fromUtf8(page.body));
    if (!match.hasMatch())
        return {};
    const WebAnswer decided = web_post(
        origin() + QStringLiteral("/connect"),
        {{QStringLiteral("consent"), match.captured(1)},
         {QStringLiteral("decision"), allow ? QStringLiteral("allow") : QStringLiteral("deny")}});
    return decided.headers.value(QStringLiteral("location"));
}

bool DevServer::confirm_code(const QString &user_code, bool allow)
{
    // True means the service answered the decision with 200, so a refusal that was accepted is
    // true as well.
    return web_post(origin() + QStringLiteral("/device"),
                    {{QStringLiteral("user_code"), user_code},
                     {QStringLiteral("decision"), allow ? QStringLiteral("allow") : QStringLiteral("deny")}})
               .status
           == 200;
}

}  // namespace snaplark::testing
