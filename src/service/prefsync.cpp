/*
 * Keeps the local key map and editor values in step with the copy held by the account. `request`
 * does the network part without a config; `decide` then compares the answer with the config and
 * reports nothing to do, asks for an upload or writes the values itself. `remember` stores the
 * answer's stamp and a hash of the local values, which later calls of `decide` and
 * `changed_since_sync` compare against. Hashes and uploads share one JSON writer, so a change to
 * its output makes every stored hash look outdated.
 */
#include "prefsync.h"

#include <climits>
#include <cmath>

#include <QCryptographicHash>

#include "config.h"
#include "editor/keymap.h"
#include "editor/marks.h"
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"

namespace snaplark::prefsync {

namespace {

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);

// `keys` fixes the order of an upload; the type of each entry in `defaults` decides how a stored
// or received value is read.
struct Synced {
    QStringList keys;
    QVariantMap defaults;
};

const Synced &synced()
{
    // Built once on first use, so the references handed out by `synced_keys` stay valid and the
    // set of keys cannot change during a run.
    static const Synced table = [] {
        Synced s;
        const keymap::KeyMap keys = keymap::defaults();
        for (const QString &name : keymap::map_keys()) {
            s.keys << QStringLiteral("keys/") + name;
            s.defaults.insert(s.keys.last(), keys.value(name));
        }
        for (const editor::Setting &setting : editor::DEFAULTS) {
            s.keys << QStringLiteral("editor/") + setting.name;
            s.defaults.insert(s.keys.last(), setting.fallback);
        }
        return s;
    }();
    return table;
}

bool is_flag(const QVariant &value) { return value.userType() == QMetaType::Bool; }
bool is_number(const QVariant &value)
{
    const int type = value.userType();
    return type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
           || type == QMetaType::ULongLong || type == QMetaType::Double;
}

// A value of the service in the type of its default; none when it has no
// sensible reading there, so a broken answer never replaces a local value.
std::optional<QVariant> accepted(const QVariant &value, const QVariant &fallback)
{
    switch (fallback.userType()) {
    case QMetaType::Bool:
        // A number is no flag here: 1 is refused, while text is read by `_typed`.
        if (is_flag(value))
            return value.toBool();
        if (value.userType() == QMetaType::QString)
            return _typed(value, fallback);
        return std::nullopt;
    case QMetaType::Int:
        if (value.userType() == QMetaType::Double) {
            const double d = value.toDouble();
            // The bound is checked before the cast, since converting a double outside the int
            // range is undefined. 3.0 becomes 3; 3.5 and 3e9 are refused and the local value
            // stays.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 2147483648.0)
                return int(d);
            return std::nullopt;
        }
        if (is_number(value) || value.userType() == QMetaType::QString) {
            const auto number = config::to_number(value);
            if (number && *number >= INT_MIN && *number <= INT_MAX)
                return int(*number);
        }
        return std::nullopt;
    default:
        if (value.userType() == QMetaType::QString)
            return value.toString();
        return std::nullopt;
    }
}

void write_string(QByteArray &out, const QString &text)
{
    out += '"';
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u >= 0x20 && u <= 0x7e)
                out += char(u);
            else
                out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        }
    }
    out += '"';
}

void write_value(QByteArray &out, const QVariant &value);

void write_map(QByteArray &out, const QVariantMap &map, const QStringList &order)
{
    QStringList keys;
    // Keys in `order` that the map lacks are skipped and repeated ones count once, so the object
    // never has a key twice.
    for (const QString &key : order)
        if (map.contains(key) && !keys.contains(key))
            keys << key;
    for (auto it = map.begin(); it != map.end(); ++it)  // sorted
        if (!keys.contains(it.key()))
            keys << it.key();
    out += '{';
    for (int i = 0; i < keys.size(); ++i) {
        if (i)
            out += ", ";
        write_string(out, keys[i]);
        out += ": ";
        write_value(out, map.value(keys[i]));
    }
    out += '}';
}

void write_value(QByteArray &out, const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out += value.toString().toLatin1();
        return;
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(d))
            out += "null";
        else if (d == std::floor(d) && std::fabs(d) < 9.007199254740992e15)
            out += QByteArray::number(static_cast<long long>(d));
        else
            out += QByteArray::number(d, 'g', 17);
        return;
    }
    case QMetaType::QVariantMap:
        write_map(out, value.toMap(), {});
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out += '[';
        for (int i = 0; i < list.size(); ++i) {
            if (i)
                out += ", ";
            write_value(out, list[i]);
        }
        out += ']';
        return;
    }
    default:
        if (!value.isValid() || value.isNull())
            out += "null";
        else
            write_string(out, value.toString());
    }
}

}  // namespace

const QStringList &synced_keys() { return synced().keys; }

QVariant _default_of(const QString &key) { return synced().defaults.value(key); }

bool enabled(const config::Config &config) { return config.flag(ENABLED_KEY, true); }

QVariant _typed(const QVariant &stored, const QVariant &fallback)
{
    switch (fallback.userType()) {
    case QMetaType::Bool:
        return config::to_flag(stored);
    case QMetaType::Int:
        // Text that is no number, or a number beyond the int range, gives the default instead of a
        // truncated value.
        if (const auto number = config::to_number(stored); number && *number >= INT_MIN && *number <= INT_MAX)
            return int(*number);
        return fallback;
    default:
        return stored.toString();
    }
}

QVariantMap collect(const config::Config &config)
{
    QVariantMap values;
    // Keys without a stored value are left out rather than filled with defaults. An untouched
    // configuration therefore gives an empty map, which `decide` takes as nothing to upload.
    for (const QString &key : synced_keys())
        if (config.contains(key))
            values.insert(key, _typed(config.get(key, QVariant()), _default_of(key)));
    return values;
}

QByteArray _json_text(const QVariantMap &values, const QStringList &order)
{
    QByteArray out;
    write_map(out, values, order);
    return out;
}

QString fingerprint(const QVariantMap &values)
{
    return QString::fromLatin1(QCryptographicHash::hash(_json_text(values), QCryptographicHash::Sha256).toHex());
}

int apply(config::Config &config, const QVariantMap &values)
{
    int stored = 0;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant fallback = _default_of(it.key());
        // Only synced keys have a default, so an answer cannot write other settings such as the
        // sync switch or the stored stamp.
        if (!fallback.isValid())
            continue;
        if (const auto value = accepted(it.value(), fallback)) {
            config.set(it.key(), *value);
            ++stored;
        }
    }
    return stored;
}

QVariantMap request(const QVariantMap &record, const std::optional<QVariantMap> &values)
{
    http::Fields fields;
    // No values means a read and sends no field; an empty map is still an upload and sends "{}".
    if (values)
        fields.append({PREFS, QString::fromLatin1(_json_text(*values, synced_keys()))});
    const QString url = record.value(QStringLiteral("server")).toString() + QStringLiteral("/api/client/prefs");
    const std::optional<http::Response> response = account::authorized(
        record, [&](const QString &token) { return login::_post(url, fields, token, REQUEST_TIMEOUT); });
    // Must come before `_settings_answer`, which would raise an error for a 404. The mark makes
    // `decide` leave everything as it is.
    if (response && response->status == 404)
        return {{PREFS, QVariantMap()}, {UPDATED_AT, QVariant()}, {UNSUPPORTED, true}};
    QVariantMap answer = uploader::_settings_answer(response);
    // From here on the preferences are a map, even if the service sent null, a list or nothing.
    if (answer.value(PREFS).userType() != QMetaType::QVariantMap)
        answer.insert(PREFS, QVariantMap());
    return answer;
}

std::optional<QString> _stamp(const QVariantMap &answer)
{
    const QVariant value = answer.value(UPDATED_AT);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    QString text;
    if (value.userType() == QMetaType::QString) {
        text = value.toString();
    } else if (is_number(value)) {
        QByteArray number;
        // The JSON writer gives a whole number without exponent or fraction: 1700000000.0 becomes
        // "1700000000", so the stamp compares equal to its stored text next time.
        write_value(number, value);
        text = QString::fromLatin1(number);
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString decide(config::Config &config, const QVariantMap &answer)
{
    if (answer.value(UNSUPPORTED).toBool())
        return UNCHANGED;
    const std::optional<QString> stamp = _stamp(answer);
    // Without a stamp the account has no preferences yet, so the local ones go up if there are
    // any.
    if (!stamp)
        return collect(config).isEmpty() ? UNCHANGED : PUSH;
    // An equal stamp says only that the service has nothing new; local edits are found by
    // `changed_since_sync`.
    if (config.contains(STAMP_KEY) && config.get(STAMP_KEY, QVariant()).toString() == *stamp)
        return UNCHANGED;
    // The values are stored before `remember` hashes the config. In the other order the hash would
    // describe the old values and the next check would report a local change.
    apply(config, answer.value(PREFS).toMap());
    remember(config, answer);
    return APPLY;
}

void remember(config::Config &config, const QVariantMap &answer)
{
    // An answer without a stamp leaves the previous one in place, but the hash is renewed either
    // way.
    if (const auto stamp = _stamp(answer))
        config.set(STAMP_KEY, *stamp);
    config.set(HASH_KEY, fingerprint(collect(config)));
}

bool changed_since_sync(const config::Config &config)
{
    // Before the first sync the stored hash is empty and never equals 64 hex digits, so the config
    // counts as changed.
    return fingerprint(collect(config)) != config.get(HASH_KEY, QString()).toString();
}

}  // namespace snaplark::prefsync
