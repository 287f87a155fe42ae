#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace snaplark::config {
class Config;
}

namespace snaplark::prefsync {

inline const QString ENABLED_KEY = QStringLiteral("sync/enabled");
inline const QString STAMP_KEY = QStringLiteral("sync/updated_at");
inline const QString HASH_KEY = QStringLiteral("sync/last_hash");

// Keys of an answer: the service's value map, its stamp (absent or null when
// the account has none) and the mark of a service without the interface.
inline const QString PREFS = QStringLiteral("prefs");
inline const QString UPDATED_AT = QStringLiteral("updated_at");
inline const QString UNSUPPORTED = QStringLiteral("unsupported");

inline const QString UNCHANGED = QStringLiteral("unchanged");
inline const QString PUSH = QStringLiteral("push");
inline const QString APPLY = QStringLiteral("apply");

// "keys/{action}" for the key map's entries, then "editor/{name}" for the
// editor's values.
const QStringList &synced_keys();
bool enabled(const config::Config &config);

// Synced key -> value, typed by its default, for every key with a stored value.
QVariantMap collect(const config::Config &config);
// SHA-256 (lower-case hex) of the map as sorted JSON text.
QString fingerprint(const QVariantMap &values);
// Stores the synced keys of `values`; the number stored.
int apply(config::Config &config, const QVariantMap &values);

// Reads (no values) or uploads the account's preferences. Worker-side: touches
// no settings. Raises `uploader::SettingsError`; transport errors arrive as
// `http::TransportError`.
QVariantMap request(const QVariantMap &record, const std::optional<QVariantMap> &values = std::nullopt);

// UNCHANGED, PUSH or APPLY; APPLY has already written the values.
QString decide(config::Config &config, const QVariantMap &answer);
void remember(config::Config &config, const QVariantMap &answer);
bool changed_since_sync(const config::Config &config);

// A stored value read by the type of its default.
QVariant _typed(const QVariant &stored, const QVariant &fallback);
// The default of a synced key; invalid for any other key.
QVariant _default_of(const QString &key);
// The JSON text of `values`: keys in `order` first, then the rest sorted;
// ", " and ": " between items, everything outside printable ASCII escaped.
QByteArray _json_text(const QVariantMap &values, const QStringList &order = {});
// The answer's stamp; none when absent, null or empty.
std::optional<QString> _stamp(const QVariantMap &answer);

}  // namespace snaplark::prefsync
