/*
 * Signs the program in to a server in one of two OAuth ways: through the browser with a callback
 * to a local server and PKCE, or with a device code that is polled until the user has decided.
 * Both send their forms through _post, with _post_retry around the requests that are worth
 * repeating, and both end in _token_result, which turns the answer into a map that also holds the
 * server. Expected failures are thrown as LoginError with a text for the user; lasting transport
 * errors pass through unchanged. An optional cancel flag is handed to the HTTP calls and checked
 * during the waits.
 */
#include "login.h"

#include <thread>

#include <QJsonObject>
#include <QSysInfo>


#include "constants.h"
#include "crypto.h"
#include "logger.h"
#include "service/callback_server.h"

namespace snaplark::login {

const QString DEFAULT_SERVER = constants::service_origin();

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("login"));
    return instance;
}

QString strip_slashes(QString server)
{
    // Paths are appended with a leading slash, so a server ending in one or more slashes would
    // otherwise give a doubled one.
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server;
}

QString base64url(const QByteArray &bytes)
{
    // This alphabet has no plus, slash or equals sign, so the text fits into a URL unescaped, and
    // PKCE demands this form for the challenge.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray secure_random(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The buffer starts uninitialised, so a failed fill must throw: its content would not be
    // random, yet would go into the state and the verifier.
    if (!crypto::random_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count))
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: kein sicherer Zufall verfügbar"));
    return bytes;
}

QByteArray sha256(const QByteArray &data)
{
    const QByteArray digest = crypto::sha256(data);
    // An empty digest is taken as a failure; encoding it would give an empty challenge.
    if (digest.isEmpty())
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: SHA-256 nicht verfügbar"));
    return digest;
}

bool cancelled_now(const std::atomic_bool *cancelled) { return cancelled && cancelled->load(); }

// Sleeps, in short steps so that a cancel ends the pause.
void sleep_seconds(double seconds, const std::atomic_bool *cancelled = nullptr)
{
    // A fixed end instead of counted steps, so that late wake-ups do not add up. A pause of 0.5
    // seconds sleeps 200, 200 and 100 ms. The return does not tell a cancel from the end of the
    // pause, so callers check the flag themselves.
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    constexpr auto step = std::chrono::milliseconds(200);
    while (!(cancelled && cancelled->load())) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, step));
    }
}

// Seconds from a JSON value that may be a number or numeric text.
double seconds_of(const QJsonValue &value, double fallback)
{
    if (value.isDouble())
        return value.toDouble();
    // Text such as "5" gives 5. A missing value or one of another type becomes empty text, which
    // does not parse, so the fallback is used.
    bool ok = false;
    const double parsed = value.toString().toDouble(&ok);
    return ok ? parsed : fallback;
}

const QString TIMEOUT_TEXT = QStringLiteral("Keine Bestätigung im Browser erhalten. Bitte erneut versuchen.");
const QString CANCELLED_TEXT = QStringLiteral("Anmeldung abgebrochen.");
const QString EXPIRED_TEXT = QStringLiteral("Der Code ist abgelaufen. Bitte erneut anmelden.");

// Before the browser is sent there: a server that cannot be reached would
// leave the user in front of the browser's error page and the program
// waiting for a callback that never comes. Any HTTP answer will do.
void check_reachable(const QString &server, const std::atomic_bool *cancelled)
{
    http::Options options;
    options.timeout = std::chrono::milliseconds(REACHABLE_TIMEOUT_MS);
    // All three limits are the same, so neither a slow connect nor a trickling answer can stretch
    // the check beyond it.
    options.connect_timeout = options.timeout;
    options.total_timeout = options.timeout;
    options.cancelled = cancelled;
    // The first bytes of the answer are enough: the rest is not read.
    bool answered = false;
    // Returning false stops the transfer, which can surface as a TransportError. The answered flag
    // tells that wanted stop from a real failure. An answer without a body simply returns and
    // counts as reachable as well.
    const http::ChunkHandler enough = [&answered](const char *, size_t) {
        answered = true;
        return false;
    };
    try {
        http::get_stream(server + QStringLiteral("/"), enough, options);
    } catch (const http::TransportError &e) {
        // Has to come before the other checks, because the error may only be the stop that the
        // handler asked for.
        if (answered)
            return;
        if (cancelled_now(cancelled))
            throw LoginError(CANCELLED_TEXT);
        // Only a server that cannot be reached ends the flow here; anything
        // else (an address the browser refuses, say) is for the later steps.
        if (!e.transient())
            return;
        log().warning(QStringLiteral("%1: %2").arg(server, e.message()));
        throw LoginError(QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
    }
}

// Waits for the browser's callback; the server is closed by its owner afterwards.
void wait_for_callback(CallbackHandler &handler, std::chrono::milliseconds timeout,
                       const std::atomic_bool *cancelled)
{
    // One deadline for the whole wait, cut into steps of at most 200 ms so that a cancel is
    // noticed soon. Less than a millisecond left is rounded down to 0 and counts as timed out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    constexpr auto step = std::chrono::milliseconds(200);
    for (;;) {
        if (cancelled_now(cancelled))
            throw LoginError(CANCELLED_TEXT);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw LoginError(TIMEOUT_TEXT);
        if (handler.wait_done(std::min<std::chrono::milliseconds>(step, left)))
            return;
    }
}

}  // namespace

bool server_choice_allowed()
{
    // Another server may be chosen in versions with "-ptb" in their name and in builds that are
    // not release builds.
    return constants::APP_VERSION.contains(QStringLiteral("-ptb")) || !constants::release_build();
}

QString login_server(const QString &wanted)
{
    QString server = DEFAULT_SERVER;
    // Where no choice is allowed, a wanted server is ignored without an error and the default is
    // used.
    if (server_choice_allowed() && !wanted.trimmed().isEmpty())
        server = wanted.trimmed();
    return strip_slashes(server);
}

QString device_name_for(const QString &host)
{
    const QString name = host.isEmpty() ? QStringLiteral("Mein Rechner") : host;
    // Cuts the name after 60 UTF-16 units; a shorter one stays as it is.
    return name.left(60);
}

QString device_name() { return device_name_for(QSysInfo::machineHostName()); }

// The parameter counts random bytes, not characters: 24 bytes give 32 characters, 64 bytes give
// 86.
QString _random_token(int bytes) { return base64url(secure_random(bytes)); }

PkcePair _pkce_pair()
{
    PkcePair pair;
    // 86 characters, within the 43 to 128 that PKCE allows for a verifier.
    pair.verifier = _random_token(64);
    // The hash is taken over the verifier's text, not over the random bytes behind it, because the
    // server recomputes it from the text it receives. The 32 bytes of the digest become 43
    // characters.
    pair.challenge = base64url(sha256(pair.verifier.toLatin1()));
    return pair;
}

http::Response _post(const QString &url, const http::Fields &fields, const QString &token,
                     std::chrono::milliseconds timeout, qint64 max_body, const std::atomic_bool *cancelled)
{
    http::Options options;
    options.timeout = timeout;
    options.max_body = max_body;
    options.bearer = token;
    options.cancelled = cancelled;
    try {
        return http::post_form(url, fields, options);
    } catch (const http::TransportError &) {
        // A cancelled transfer arrives as a transport error. The flag is what tells it apart, so
        // the user reads of a cancel and not of a network problem.
        if (cancelled_now(cancelled))
            throw LoginError(CANCELLED_TEXT);
        throw;
    }
}

http::Response _post_retry(const QString &url, const http::Fields &fields, const QString &token,
                           const std::atomic_bool *cancelled)
{
    // One try before each delay and a last one after the loop, so two delays would mean up to
    // three requests. Only transient statuses and transient transport errors are repeated.
    for (const int delay : RETRY_DELAYS) {
        try {
            const http::Response response =
                _post(url, fields, token, std::chrono::seconds(30), http::DEFAULT_MAX_BODY, cancelled);
            // Any other status goes back to the caller, refusals included, since their body may
            // hold the reason.
            if (!TRANSIENT_STATUS.contains(response.status))
                return response;
            log().warning(QStringLiteral("%1: HTTP %2, neuer Versuch in %3 s")
                              .arg(url)
                              .arg(response.status)
                              .arg(delay));
        } catch (const http::TransportError &e) {
            if (!e.transient())
                throw;
            log().warning(QStringLiteral("%1: %2, neuer Versuch in %3 s").arg(url, e.logged()).arg(delay));
        }
        sleep_seconds(delay, cancelled);
        // The sleep returns early on a cancel, and without this check the next request would still
        // be sent.
        if (cancelled_now(cancelled))
            throw LoginError(CANCELLED_TEXT);
    }
    try {
        // No pause follows this try. A transient status is returned as it is for the caller to
        // report; a transient transport error becomes a text for the user.
        return _post(url, fields, token, std::chrono::seconds(30), http::DEFAULT_MAX_BODY, cancelled);
    } catch (const http::TransportError &e) {
        if (!e.transient())
            throw;
        throw LoginError(
            QStringLiteral("Der Server ist gerade nicht erreichbar. Bitte gleich nochmal versuchen."));
    }
}

QVariantMap _token_result(const http::Response &response, const QString &server)
{
    // Checked before the body, because a gateway's error page is often not JSON and would be
    // reported as an unexpected answer.
    if (TRANSIENT_STATUS.contains(response.status)) {
        throw LoginError(QStringLiteral("Der Server ist gerade nicht erreichbar (HTTP %1). Bitte gleich nochmal versuchen.")
                             .arg(response.status));
    }
    const auto body = response.json();
    if (!body)
        throw LoginError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status));
    const QJsonValue access = body->value(QStringLiteral("access_token"));
    // Success needs both status 200 and a non-empty text as token, so a 200 without a token is an
    // error too.
    if (response.status != 200 || !access.isString() || access.toString().isEmpty()) {
        // Going through QVariant also turns a number into text. Without any error field the status
        // is shown, for example "400".
        const QString error = body->value(QStringLiteral("error")).toVariant().toString();
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1")
                             .arg(error.isEmpty() ? QString::number(response.status) : error));
    }
    QVariantMap result = body->toVariantMap();
    // Inserted last, so it replaces a field of the same name in the server's answer.
    result.insert(QStringLiteral("server"), strip_slashes(server));
    return result;
}

QVariantMap browser_login(const QString &server_in, const OpenUrl &open_url, const QString &name,
                          std::chrono::milliseconds timeout, const std::atomic_bool *cancelled)
{
    const QString server = strip_slashes(server_in);
    const PkcePair pkce = _pkce_pair();
    // Sent along with the browser and compared with the callback below, which ties the answer to
    // this very login.
    const QString state = _random_token(24);
    check_reachable(server, cancelled);

    QMap<QString, QString> callback;
    QString redirect_uri;
    {
        // Created before the address is built, because its port is part of redirect_uri, and
        // before the browser opens, so that the callback finds it.
        CallbackServer loopback;
        redirect_uri = QStringLiteral("http://127.0.0.1:%1/callback").arg(loopback.port());
        const http::Fields query = {
            {QStringLiteral("client_id"), CLIENT_ID},
            {QStringLiteral("device_name"), name.isEmpty() ? device_name() : name},
            {QStringLiteral("redirect_uri"), redirect_uri},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), pkce.challenge},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
        open_url(server + QStringLiteral("/connect?") + QString::fromLatin1(http::form_encode(query)));
        wait_for_callback(loopback.handler(), timeout, cancelled);
        // Copied out while the local server still exists; the checks and the token request below
        // run after it has gone.
        callback = loopback.handler().result();
    }  // the loopback server is closed here in every outcome

    // Checked before anything else in the callback, so that not even an error from a foreign
    // answer is shown as the result of this login.
    if (callback.value(QStringLiteral("state")) != state)
        throw LoginError(QStringLiteral("Die Antwort gehört nicht zu dieser Anmeldung."));
    if (callback.contains(QStringLiteral("error"))) {
        const QString error = callback.value(QStringLiteral("error"));
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde im Browser abgelehnt."));
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error));
    }
    // The verifier leaves the program only here; the browser saw just its hash. redirect_uri must
    // be the same text as in the first step, as OAuth has the server compare the two.
    const http::Response response = _post_retry(
        server + QStringLiteral("/api/client/token"),
        {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
         {QStringLiteral("code"), callback.value(QStringLiteral("code"))},
         {QStringLiteral("code_verifier"), pkce.verifier},
         {QStringLiteral("redirect_uri"), redirect_uri},
         {QStringLiteral("rotation"), QStringLiteral("1")}},
        {}, cancelled);
    return _token_result(response, server);
}

QVariantMap device_login(const QString &server_in, const ShowCode &show_code, const QString &name,
                         const std::atomic_bool *cancelled, const Sleep &sleep_in)
{
    const QString server = strip_slashes(server_in);
    // A caller may supply its own pause. The default one ends early when the flag is set.
    const Sleep sleep = sleep_in ? sleep_in : Sleep([cancelled](double seconds) { sleep_seconds(seconds, cancelled); });
    const http::Response start = _post_retry(
        server + QStringLiteral("/api/client/device"),
        {{QStringLiteral("client_id"), CLIENT_ID},
         {QStringLiteral("device_name"), name.isEmpty() ? device_name() : name}},
        {}, cancelled);
    // Also reached with a transient status that outlasted the retries.
    if (start.status != 200)
        throw LoginError(QStringLiteral("Server lehnt die Anmeldung ab (HTTP %1).").arg(start.status));

    const auto body = start.json();
    if (!body)
        throw std::runtime_error("Antwort des Servers ist kein JSON-Objekt");
    const QString user_code = body->value(QStringLiteral("user_code")).toString();
    const QString device_code = body->value(QStringLiteral("device_code")).toString();
    // The complete address already contains the user code, so it is preferred; the plain one
    // leaves the typing to the user.
    QString uri = body->value(QStringLiteral("verification_uri_complete")).toString();
    if (uri.isEmpty())
        uri = body->value(QStringLiteral("verification_uri")).toString();
    // All three are needed: the code and the address for the user, the device code for the polls.
    // This is checked before show_code, so nothing incomplete is displayed.
    if (user_code.isEmpty() || device_code.isEmpty() || uri.isEmpty())
        throw std::runtime_error("Antwort des Servers ist unvollständig");
    show_code(user_code, uri);

    // Without usable values the polls come every 5 seconds and the code is taken to last 600
    // seconds.
    double interval = seconds_of(body->value(QStringLiteral("interval")), 5);
    const double expires_in = seconds_of(body->value(QStringLiteral("expires_in")), 600);
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(expires_in));
    const QString token_url = server + QStringLiteral("/api/client/token");
    const http::Fields poll = {
        {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
        {QStringLiteral("device_code"), device_code},
        {QStringLiteral("rotation"), QStringLiteral("1")}};

    while (std::chrono::steady_clock::now() < deadline) {
        if (cancelled_now(cancelled))
            throw LoginError(CANCELLED_TEXT);
        // The pause comes before the poll, so each continue below also waits a full interval. At 5
        // seconds and a lifetime of 600, that makes about 120 polls at most.
        sleep(interval);
        // A cancel during the wait must not be answered by a poll that signs in.
        if (cancelled_now(cancelled))
            throw LoginError(CANCELLED_TEXT);
        http::Response response;
        try {
            // Plain _post instead of _post_retry: the loop itself repeats after a transient
            // failure, and further delays inside it would stretch the interval.
            response =
                _post(token_url, poll, {}, std::chrono::seconds(30), http::DEFAULT_MAX_BODY, cancelled);
        } catch (const http::TransportError &e) {
            if (!e.transient())
                throw;
            log().info(QStringLiteral("Warten auf Freigabe: %1").arg(e.logged()));
            continue;
        }
        if (TRANSIENT_STATUS.contains(response.status)) {
            log().info(QStringLiteral("Warten auf Freigabe: HTTP %1").arg(response.status));
            continue;
        }
        if (response.status == 200)
            return _token_result(response, server);
        QString error;
        // An answer that is not JSON leaves error empty and so ends in the last throw of the loop.
        if (response.content_type().startsWith(QLatin1String("application/json"))) {
            if (const auto answer = response.json())
                error = answer->value(QStringLiteral("error")).toString();
        }
        if (error == QLatin1String("authorization_pending"))
            continue;
        if (error == QLatin1String("slow_down")) {
            // The longer interval stays for the rest of the login: from 5 seconds to 10 after the
            // first slow_down, to 15 after the second.
            interval += 5;
            continue;
        }
        if (error == QLatin1String("access_denied"))
            throw LoginError(QStringLiteral("Die Anmeldung wurde abgelehnt."));
        // Every error not handled above, an empty one included, ends the login with the text for
        // an expired code.
        throw LoginError(EXPIRED_TEXT);
    }
    // The deadline passed while the approval was still pending or the server could not be reached.
    throw LoginError(EXPIRED_TEXT);
}

}  // namespace snaplark::login
