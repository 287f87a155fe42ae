#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include <QString>
#include <QVariantMap>
#include <QVector>

#include "errors.h"
#include "service/http.h"

namespace snaplark::login {

SNAPLARK_ERROR(LoginError);

// The only server of release builds; development builds default to the local service.
extern const QString DEFAULT_SERVER;
inline const QString CLIENT_ID = QStringLiteral("snaplark-desktop");
inline constexpr int LOGIN_TIMEOUT_S = 300;
// How long the browser flow tries to reach the server before it sends the
// browser there.
inline constexpr int REACHABLE_TIMEOUT_MS = 10000;
inline const QVector<int> TRANSIENT_STATUS = {502, 503, 504};
inline const QVector<int> RETRY_DELAYS = {1, 2, 4};

bool server_choice_allowed();
// The origin to sign in to, without trailing "/".
QString login_server(const QString &wanted);
QString device_name();
// `device_name()` for a given host name.
QString device_name_for(const QString &host);

struct PkcePair {
    QString verifier;   // 86 characters
    QString challenge;  // 43 characters, S256 of the verifier
};
PkcePair _pkce_pair();
// base64url without "=" of `bytes` secure random bytes.
QString _random_token(int bytes);

// One form POST with the User-Agent and, when given, the bearer token.
// Transport failures raise `http::TransportError`; every status is a result.
// Setting `cancelled` ends the call within about a second ("Anmeldung abgebrochen.").
http::Response _post(const QString &url, const http::Fields &fields, const QString &token = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30),
                     qint64 max_body = http::DEFAULT_MAX_BODY, const std::atomic_bool *cancelled = nullptr);
// `_post` with up to three retries on connection failures and transient statuses.
http::Response _post_retry(const QString &url, const http::Fields &fields, const QString &token = {},
                           const std::atomic_bool *cancelled = nullptr);

QVariantMap _token_result(const http::Response &response, const QString &server);

using OpenUrl = std::function<void(const QString &url)>;
using ShowCode = std::function<void(const QString &code, const QString &uri)>;
using Sleep = std::function<void(double seconds)>;

QVariantMap browser_login(const QString &server, const OpenUrl &open_url, const QString &name = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(LOGIN_TIMEOUT_S),
                          const std::atomic_bool *cancelled = nullptr);

// `sleep` is the pause between polls; by default the calling thread sleeps,
// and a cancel ends the pause.
QVariantMap device_login(const QString &server, const ShowCode &show_code, const QString &name = {},
                         const std::atomic_bool *cancelled = nullptr, const Sleep &sleep = {});

}  // namespace snaplark::login
