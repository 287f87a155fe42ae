/*
 * Sends one file to the service and reads or changes the account's upload settings. Both requests
 * go through account::authorized(), which calls the given lambda with a token; no response counts
 * as not signed in, and status 401 as a lost sign-in. An upload reports a success flag with a
 * text, normally the link that first_link() picks out of the raw answer. A settings call returns
 * the answer's JSON object or throws SettingsError, as _settings_answer() decides.
 */
#include "uploader.h"

#include <QFileInfo>

#include "logger.h"
#include "service/account.h"
#include "service/login.h"

namespace snaplark::uploader {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("uploader"));
    return instance;
}

constexpr auto UPLOAD_TIMEOUT = std::chrono::seconds(30);
constexpr auto SETTINGS_TIMEOUT = std::chrono::seconds(10);

}  // namespace

// A plain scan: a regular expression here kept PCRE2 and its compiled
// pattern in the program after the first upload.
QString first_link(const QString &text)
{
    // Quotes and brackets end a link as white space does, so markup or JSON around an address is
    // not taken along.
    const auto ends_link = [](QChar c) {
        return c.isSpace() || QStringLiteral("<>\"'[]{}|\\^`").contains(c);
    };
    for (int at = text.indexOf(QLatin1String("http")); at >= 0; at = text.indexOf(QLatin1String("http"), at + 1)) {
        int start = at + 4;
        if (start < text.size() && text.at(start) == QLatin1Char('s'))
            ++start;
        if (!QStringView(text).mid(start).startsWith(QLatin1String("://")))
            continue;
        start += 3;
        int end = start;
        while (end < text.size() && !ends_link(text.at(end)))
            ++end;
        if (end > start)
            return text.mid(at, end - at);
    }
    return {};
}

UploadResult FileUploader::upload_file(const QString &file_path, const std::optional<QVariantMap> &record,
                                       bool direct, const QString &upload_name) const
{
    if (!record)
        return {false, NOT_SIGNED_IN};
    const QString url = record->value(QStringLiteral("upload_url")).toString();
    // fileName() keeps just the last component: an upload_name of a/b.png is sent as b.png.
    const QString name = upload_name.isEmpty() ? QFileInfo(file_path).fileName() : QFileInfo(upload_name).fileName();
    QList<http::Part> parts = {{QStringLiteral("file"), {}, file_path, name, {}}};
    if (direct)
        parts.append({QStringLiteral("link"), "direct", {}, {}, {}});

    std::optional<http::Response> response;
    try {
        // The file is opened afresh for each send, so a retry sends all of it again.
        response = account::authorized(*record, [&](const QString &token) {
            http::Options options;
            options.timeout = UPLOAD_TIMEOUT;
            options.bearer = token;
            return http::post_multipart(url, parts, options);
        });
    } catch (const http::TransportError &e) {
        log().error(QStringLiteral("Upload-Fehler: %1").arg(e.logged()));
        return {false, QStringLiteral("Upload fehlgeschlagen: %1").arg(e.message())};
    }
    if (!response)
        return {false, NOT_SIGNED_IN};
    // Tested ahead of the general status check, so that callers get REVOKED itself and not an HTTP
    // 401 sentence they would not recognise.
    if (response->status == 401)
        return {false, REVOKED};
    const QString text = response->text();
    if (response->status != 200) {
        // The service's own words only when it gives them as such; a page
        // or a stack trace is for the log.
        log().error(QStringLiteral("Upload abgelehnt (HTTP %1): %2").arg(response->status).arg(text.left(200)));
        // An answer that is no JSON object, or lacks this text, leaves said empty, and the user
        // sees just the status code.
        const QString said = response->json().value_or(QJsonObject()).value(QStringLiteral("error_description")).toString();
        if (said.isEmpty())
            return {false, QStringLiteral("Upload fehlgeschlagen (HTTP %1).").arg(response->status)};
        return {false, QStringLiteral("Upload fehlgeschlagen (HTTP %1): %2").arg(response->status).arg(said.left(200))};
    }
    const QString link = first_link(text);
    // The upload counts as done even without a link; the second value is then a sentence, not an
    // address.
    if (link.isEmpty())
        return {true, QStringLiteral("Upload erfolgreich (keine Adresse erhalten)")};
    return {true, link};
}

QVariantMap upload_settings(const QVariantMap &record, const std::optional<QString> &domain,
                            const std::optional<int> &retention_days)
{
    // An unset value is not sent at all, which differs from sending an empty domain or 0 days.
    http::Fields fields;
    if (domain)
        fields.append({QStringLiteral("domain"), *domain});
    if (retention_days)
        fields.append({QStringLiteral("retention_days"), QString::number(*retention_days)});
    const QString url = record.value(QStringLiteral("server")).toString() + QStringLiteral("/api/client/settings");

    std::optional<http::Response> response;
    try {
        response = account::authorized(record, [&](const QString &token) {
            return login::_post(url, fields, token, SETTINGS_TIMEOUT);
        });
    } catch (const http::TransportError &e) {
        log().warning(QStringLiteral("Upload-Einstellungen: %1").arg(e.logged()));
        throw SettingsError(QStringLiteral("Fotarra ist gerade nicht erreichbar: %1").arg(e.message()));
    }
    return _settings_answer(response);
}

QVariantMap _settings_answer(const std::optional<http::Response> &response)
{
    if (!response)
        throw SettingsError(QStringLiteral("Nicht angemeldet."), true);
    if (response->status == 401)
        throw SettingsError(QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."), true);
    // The body is parsed before the status is judged, so a 502 with an HTML page gives the
    // unexpected-answer text with its code.
    const auto body = response->json();
    if (!body)
        throw SettingsError(QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response->status));
    if (response->status != 200) {
        // The fullest text wins: error_description, then error, then the bare status.
        QString message = body->value(QStringLiteral("error_description")).toString();
        if (message.isEmpty())
            message = body->value(QStringLiteral("error")).toString();
        if (message.isEmpty())
            message = QStringLiteral("HTTP %1").arg(response->status);
        throw SettingsError(message);
    }
    return body->toVariantMap();
}

}  // namespace snaplark::uploader
