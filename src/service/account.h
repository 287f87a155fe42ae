#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QVariantMap>

#include "service/http.h"
#include "service/token_store.h"

namespace snaplark::account {

inline constexpr int REFRESH_MARGIN_S = 120;
inline const QString UPGRADE_GRANT = QStringLiteral("urn:fotarra:params:oauth:grant-type:upgrade");

QString account_path();

// The signed-in account's record from account.json; none when signed out.
std::optional<QVariantMap> current();
// Stores a sign-in's token result (signing out a previous account first) and
// returns its record.
QVariantMap sign_in(const QVariantMap &token_result);

// A valid access token for the signed-in account, refreshed when due; none
// when the sign-in is gone. Refreshes are one at a time within the process.
// A forced refresh the service could not answer throws http::TransportError.
std::optional<QString> access_token(const QVariantMap &record, bool force_refresh = false);

// One HTTP call with a token; called again once with a fresh token after 401.
// Throws http::TransportError like `send`, also when the token service is
// unreachable for that fresh token.
using Send = std::function<http::Response(const QString &token)>;
std::optional<http::Response> authorized(const QVariantMap &record, const Send &send);

// Signs out locally at once and, with `revoke`, at the service: in the
// calling thread, or with `background` on a thread of its own that the
// program waits for at exit.
void sign_out(bool revoke = true, bool background = false);
// Waits for background sign-outs still talking to the service.
void wait_for_revocations();

// The host of the record's server, for display.
QString host(const QVariantMap &record);

// Tests only: a fresh run may try the upgrade grant again.
void _forget_upgrade_attempt();

}  // namespace snaplark::account
