// Sign-in: the consent page, the device-code page and the token grants.
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>

#include "pages.h"
#include "server.h"

namespace snaplark::devserver {

namespace {

// Both names are compared with the whole grant_type field in token(), so a shortened form ends as
// unsupported_grant_type.
const QString UPGRADE_GRANT = QStringLiteral("urn:fotarra:params:oauth:grant-type:upgrade");
const QString DEVICE_GRANT = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

// Only the program's own loopback listener may receive a code.
bool loopback_redirect(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.port() <= 0 || !url.userInfo().isEmpty()
        || url.hasFragment())
        return false;
    const QString authority = url.authority(QUrl::FullyEncoded);
    return authority == QStringLiteral("127.0.0.1:%1").arg(url.port())
           || authority == QStringLiteral("[::1]:%1").arg(url.port());
}

QString with_query(const QString &redirect_uri, const QList<std::pair<QString, QString>> &items)
{
    QUrl url(redirect_uri);
    QUrlQuery query(url);
    for (const auto &[name, value] : items)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

// The state goes back as it came, so that the program can match the answer to its own request.
// add_code() receives the whole request, challenge and redirect address included; the later token
// call brings a verifier and a redirect address of its own.
void send_code(Context &context, httplib::Response &response, const ConsentRequest &request)
{
    const QString code = context.state.add_code(request);
    Context::redirect(response, with_query(request.redirect_uri, {{QStringLiteral("code"), code},
                                                                  {QStringLiteral("state"), request.state}}));
}

// Reports the failure to the waiting program instead of showing a page. The address must have
// passed loopback_redirect() first: connect_page() checks it before its first call here, and
// before it stores a request for connect_decision().
void send_denial(httplib::Response &response, const ConsentRequest &request, const QString &error)
{
    Context::redirect(response, with_query(request.redirect_uri, {{QStringLiteral("error"), error},
                                                                  {QStringLiteral("state"), request.state}}));
}

void connect_page(Context &context, const httplib::Request &http_request, httplib::Response &response)
{
    const QMap<QString, QString> q = Context::form(http_request);
    ConsentRequest request;
    request.device_name = q.value(QStringLiteral("device_name")).left(120);
    request.redirect_uri = q.value(QStringLiteral("redirect_uri"));
    request.state = q.value(QStringLiteral("state"));
    request.code_challenge = q.value(QStringLiteral("code_challenge"));
    // This check comes first because each later outcome may redirect. Until the address has
    // passed, an error can only be shown as a page, or the service would send the browser wherever
    // the query says.
    if (!loopback_redirect(request.redirect_uri)) {
        Context::html(response, 400,
                      pages::message(QStringLiteral("Ungültige Anfrage"),
                                     QStringLiteral("Die Rücksprungadresse muss eine lokale Adresse "
                                                    "(http://127.0.0.1:… oder http://[::1]:…) sein.")));
        return;
    }
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per character that takes 43 base64url
    // characters without padding. The expression is static so that it is compiled once.
    static const QRegularExpression challenge_form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    if (q.value(QStringLiteral("client_id")).isEmpty() || request.state.isEmpty()
        || q.value(QStringLiteral("code_challenge_method")) != QLatin1String("S256")
        || !challenge_form.match(request.code_challenge).hasMatch()) {
        send_denial(response, request, QStringLiteral("invalid_request"));
        return;
    }
    // The replacement happens before the request is passed on, so the consent page and the stored
    // request carry the same name.
    if (request.device_name.isEmpty())
        request.device_name = QStringLiteral("Unbenanntes Gerät");
    if (context.switches.auto_approve) {
        send_code(context, response, request);
        return;
    }
    // The request stays in the state and the page carries only its id, so the form cannot alter
    // the redirect address or the challenge that were checked above.
    const QString consent_id = context.state.add_consent(request);
    Context::html(response, 200,
                  pages::consent(request.device_name, context.state.account(), consent_id));
}

void connect_decision(Context &context, const httplib::Request &http_request, httplib::Response &response)
{
    const QMap<QString, QString> form = Context::form(http_request);
    const auto request = context.state.take_consent(form.value(QStringLiteral("consent")));
    // Without the stored request there is no address to redirect to, so an unknown or missing id
    // can only be answered with a page.
    if (!request) {
        Context::html(response, 400,
                      pages::message(QStringLiteral("Anfrage abgelaufen"),
                                     QStringLiteral("Bitte starte die Anmeldung in Snaplark Desktop erneut.")));
        return;
    }
    // Only the exact value "allow" grants access; a missing or different decision is a denial.
    if (form.value(QStringLiteral("decision")) == QLatin1String("allow"))
        send_code(context, response, *request);
    else
        send_denial(response, *request, QStringLiteral("access_denied"));
}

void device_start(Context &context, const httplib::Request &request, httplib::Response &response)
{
    const QMap<QString, QString> form = Context::form(request);
    // The caller here is the program and not a browser, so errors are JSON.
    if (form.value(QStringLiteral("client_id")).isEmpty()) {
        Context::json(response, 400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_client")}});
        return;
    }
    QString name = form.value(QStringLiteral("device_name")).left(120);
    if (name.isEmpty())
        name = QStringLiteral("Unbenanntes Gerät");
    const DeviceStart start = context.state.start_device(name, context.switches.auto_approve);
    const QString page = context.origin(request) + QStringLiteral("/device");
    Context::json(response, 200,
                  QJsonObject{{QStringLiteral("device_code"), start.device_code},
                              {QStringLiteral("user_code"), start.user_code},
                              {QStringLiteral("verification_uri"), page},
                              {QStringLiteral("verification_uri_complete"),
                               page + QStringLiteral("?user_code=") + start.user_code},
                              {QStringLiteral("interval"), start.interval},
                              {QStringLiteral("expires_in"), start.expires_in}});
}

// Picks the grant by grant_type; the state decides the outcome and this function only passes on
// the fields. Rotation and the user agent go only to the two grants that start from a fresh
// sign-in. The refresh and upgrade grants begin with an existing token and receive neither.
void token(Context &context, const httplib::Request &request, httplib::Response &response)
{
    const QMap<QString, QString> form = Context::form(request);
    const QString grant = form.value(QStringLiteral("grant_type"));
    const bool rotation = form.value(QStringLiteral("rotation")) == QLatin1String("1");
    const QString agent = Context::header(request, "User-Agent");
    const QString origin = context.origin(request);
    if (grant == QLatin1String("authorization_code")) {
        Context::json(response, context.state.grant_authorization_code(
                                    form.value(QStringLiteral("code")), form.value(QStringLiteral("code_verifier")),
                                    form.value(QStringLiteral("redirect_uri")), rotation, agent, origin));
    } else if (grant == DEVICE_GRANT) {
        Context::json(response, context.state.grant_device_code(form.value(QStringLiteral("device_code")),
                                                                rotation, agent, origin));
    } else if (grant == QLatin1String("refresh_token")) {
        Context::json(response, context.state.grant_refresh(form.value(QStringLiteral("refresh_token")), origin));
    } else if (grant == UPGRADE_GRANT) {
        // The token to upgrade comes from the request's bearer credentials, not from a form field
        // as in the other grants.
        Context::json(response, context.state.grant_upgrade(Context::bearer(request), origin));
    } else {
        Context::json(response, 400,
                      QJsonObject{{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}});
    }
}

}  // namespace

void add_auth_routes(Routes &routes, Context &context)
{
    // Captured by value in the handlers, so the context must outlive the routes.
    Context *c = &context;
    routes.get("/connect", [c](const auto &request, auto &response) { connect_page(*c, request, response); });
    routes.post("/connect", [c](const auto &request, auto &response) { connect_decision(*c, request, response); });
    routes.post("/api/client/device",
                [c](const auto &request, auto &response) { device_start(*c, request, response); });
    // Opening the link only fills in the form, with an empty field if there is no user_code.
    // Approval needs the POST below, so merely loading the address decides nothing.
    routes.get("/device", [](const httplib::Request &request, httplib::Response &response) {
        Context::html(response, 200, pages::device(QString::fromStdString(request.get_param_value("user_code"))));
    });
    routes.post("/device", [c](const httplib::Request &request, httplib::Response &response) {
        const QMap<QString, QString> form = Context::form(request);
        const bool allow = form.value(QStringLiteral("decision")) == QLatin1String("allow");
        // The result tells whether the code was accepted, not what was decided: refusing a known
        // code is a success and gets 200 with its own message.
        if (!c->state.decide_device(form.value(QStringLiteral("user_code")), allow)) {
            Context::html(response, 400,
                          pages::message(QStringLiteral("Code unbekannt"),
                                         QStringLiteral("Der Code ist unbekannt oder abgelaufen.")));
            return;
        }
        Context::html(response, 200,
                      allow ? pages::message(QStringLiteral("Gerät verbunden"),
                                             QStringLiteral("Du kannst zu Snaplark Desktop zurückkehren."))
                            : pages::message(QStringLiteral("Anmeldung abgelehnt"),
                                             QStringLiteral("Das Gerät wurde nicht verbunden.")));
    });
    routes.post("/api/client/token", [c](const auto &request, auto &response) { token(*c, request, response); });
    routes.post("/api/client/revoke", [c](const httplib::Request &request, httplib::Response &response) {
        // authorize() is given the response as well, so when it returns nothing the handler leaves
        // without writing to it.
        const auto device = c->authorize(request, response);
        if (!device)
            return;
        // The device comes from the authorization and not from a form field, so a caller cannot
        // name another device to revoke.
        c->state.revoke_device(*device);
        Context::json(response, 200, QJsonObject{});
    });
}

}  // namespace snaplark::devserver
