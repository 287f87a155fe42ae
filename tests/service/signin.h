#pragma once

// Real sign-ins against the local service for the session and upload tests.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "service/account.h"
#include "service/login.h"
#include "support/devserver.h"

namespace snaplark::testing {

// A token result through the browser flow; the service approves by itself
// (started with --auto-approve) or through its consent page.
inline QVariantMap browser_token_result(DevServer &server, const QString &name = QStringLiteral("Testgerät"))
{
    return login::browser_login(
        server.origin(), [&](const QString &url) { web_get(server.consent(url, true)); }, name);
}

// A token result as an older sign-in without rotation had it: no refresh token.
inline QVariantMap legacy_token_result(DevServer &server)
{
    const WebAnswer start = web_post(server.origin() + QStringLiteral("/api/client/device"),
                                     {{QStringLiteral("client_id"), QStringLiteral("snaplark-desktop")}});
    const QJsonObject body = QJsonDocument::fromJson(start.body).object();
    server.confirm_code(body.value(QStringLiteral("user_code")).toString(), true);
    server.advance_clock(30);
    const WebAnswer granted = web_post(
        server.origin() + QStringLiteral("/api/client/token"),
        {{QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
         {QStringLiteral("device_code"), body.value(QStringLiteral("device_code")).toString()}});
    QVariantMap result = QJsonDocument::fromJson(granted.body).object().toVariantMap();
    result.insert(QStringLiteral("server"), server.origin());
    return result;
}

// Moves the stored access token's expiry to `seconds` from now.
inline void set_time_left(double seconds)
{
    QFile file(account::account_path());
    file.open(QIODevice::ReadOnly);
    QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    record.insert(QStringLiteral("expires_at"), QDateTime::currentMSecsSinceEpoch() / 1000.0 + seconds);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(record).toJson());
}

inline int grants(DevServer &server, const QString &grant)
{
    return server.count(QStringLiteral("/api/client/token"), grant);
}

}  // namespace snaplark::testing
