/*
 * Keeps key bindings and editor settings in step between the local config and the user's account.
 * An answer from `request` goes to `decide`, which compares its stamp with the stored one and
 * either leaves things alone, asks for an upload or writes the values through `apply`. Incoming
 * values pass a type check, a check of what a user could set and a check for doubled bindings
 * before they reach the config. `remember` then stores the stamp and a hash of the local values,
 * and `changed_since_sync` compares against that hash. The hash is taken over the JSON text built
 * here, so that text has to be the same for the same values.
 */
#include "prefsync.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QCryptographicHash>
#include <QRegularExpression>

#include "config.h"
#include "editor/keymap.h"
#include "editor/marks.h"
#include "logger.h"
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"

namespace snaplark::prefsync {

namespace {

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
// Longer than any key name, colour, tool or font family a device stores.
constexpr int MAX_TEXT = 256;

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("prefsync"));
    return instance;
}

const QString KEYS_PREFIX = QStringLiteral("keys/");
const QString EDITOR_PREFIX = QStringLiteral("editor/");

bool is_choice(const QVector<editor::Choice> &choices, const QString &id)
{
    return std::any_of(choices.begin(), choices.end(), [&](const editor::Choice &c) { return c.first == id; });
}

// Why the settings dialog or the tool panel would not let a user set `value`
// (typed by its default) for `key`; empty when they would.
QString refusal(const QString &key, const QVariant &value)
{
    const QString text = value.toString();
    // The length counts UTF-16 units, and only values whose default is a string are limited.
    if (value.userType() == QMetaType::QString && text.size() > MAX_TEXT)
        return QStringLiteral("zu lang (%1 Zeichen)").arg(text.size());
    if (key.startsWith(KEYS_PREFIX)) {
        const QString name = key.mid(KEYS_PREFIX.size());
        // These two entries hold a modifier alone, which is checked by a different rule than a
        // full key combination.
        if (name == keymap::WHEEL_MODIFIER || name == keymap::DRAG_MODIFIER)
            return keymap::valid_modifier(text) ? QString() : QStringLiteral("keine Zusatztaste");
        return keymap::valid_binding(text) ? QString() : QStringLiteral("keine Tastenkombination");
    }
    // `apply` passes only keys that have a default, so a key without the "keys/" prefix starts
    // with "editor/" here.
    const QString name = key.mid(EDITOR_PREFIX.size());
    if (editor::RANGES.contains(name)) {
        const editor::Range range = editor::RANGES.value(name);
        if (value.toInt() < range.minimum || value.toInt() > range.maximum)
            return QStringLiteral("außerhalb von %1 bis %2").arg(range.minimum).arg(range.maximum);
    } else if (name.endsWith(QLatin1String("_color"))) {
        static const QRegularExpression colour(QStringLiteral("^#[0-9a-fA-F]{6}$"));
        if (!colour.match(text).hasMatch())
            return QStringLiteral("keine Farbe der Form #rrggbb");
    } else if (name == QLatin1String("tool")) {
        if (editor::tool_index(text) < 0)
            return QStringLiteral("kein Werkzeug");
    } else if (name == QLatin1String("redact_mode")) {
        if (!is_choice(editor::REDACT_MODES, text))
            return QStringLiteral("keine Art des Unkenntlichmachens");
    } else if (value.userType() == QMetaType::QString) {
        // What remains is free text; a tab or a line break in it is enough to refuse the value.
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
            return QStringLiteral("Steuerzeichen im Text");
    }
    return {};
}

void refuse(const QString &key, const QString &reason)
{
    log().warning(QStringLiteral("Wert vom Konto nicht übernommen: %1 (%2)").arg(key, reason));
}

// `keys` keeps the order in which the entries were added, used for uploads; `defaults` serves the
// lookup by key and decides the type of each value.
struct Synced {
    QStringList keys;
    QVariantMap defaults;
};

const Synced &synced()
{
    static const Synced table = [] {
        Synced s;
        const keymap::KeyMap keys = keymap::defaults();
        for (const QString &name : keymap::map_keys()) {
            // The prefix must stay equal to `KEYS_PREFIX`, which `refusal` and `apply` use to
            // recognise and cut these keys.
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
// Booleans are left out on purpose of the check: `true` is not taken as the number 1.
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
        if (is_flag(value))
            return value.toBool();
        // Text is read by the same rule as a stored flag; a number is no flag and yields none.
        if (value.userType() == QMetaType::QString)
            return _typed(value, fallback);
        return std::nullopt;
    case QMetaType::Int:
        if (value.userType() == QMetaType::Double) {
            const double d = value.toDouble();
            // Only whole numbers inside the int range pass, so the cast cannot overflow: 3.0
            // becomes 3, while 3.5, NaN and 2147483648.0 yield none.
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
    // The remaining defaults are text, and a number or flag from the service is not turned into
    // text for them.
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

// Declared ahead because maps and values write each other recursively.
void write_value(QByteArray &out, const QVariant &value);

void write_map(QByteArray &out, const QVariantMap &map, const QStringList &order)
{
    QStringList keys;
    // Names in `order` that the map lacks are skipped, and a name listed twice is written once, so
    // the object never repeats a key.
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
        if (!std::isfinite(d))
            out += "null";
        else if (d == std::floor(d) && std::fabs(d) < 9.007199254740992e15)
            out += QByteArray::number(static_cast<long long>(d));
        else
            out += QByteArray::number(d, 'g', 17);
        return;
    }
    case QMetaType::QVariantMap:
        // The requested order applies to the outermost map only; nested maps come out sorted.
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

// More lenient than `accepted`: a stored number that cannot be read or does not fit an int, such
// as 3000000000, gives the default instead of none.
QVariant _typed(const QVariant &stored, const QVariant &fallback)
{
    switch (fallback.userType()) {
    case QMetaType::Bool:
        return config::to_flag(stored);
    case QMetaType::Int:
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
    // Keys without a stored value are left out rather than filled with defaults, so an untouched
    // setting is neither uploaded nor hashed.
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
    // No order is passed, so the hash depends on the contents alone. Changing how the JSON text is
    // written changes the hashes and makes stored ones look like local edits.
    return QString::fromLatin1(QCryptographicHash::hash(_json_text(values), QCryptographicHash::Sha256).toHex());
}

int apply(config::Config &config, const QVariantMap &values)
{
    // Taken over only what a user could have set here; the rest keeps its
    // local value.
    QVariantMap taken;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant fallback = _default_of(it.key());
        // Keys this program does not sync are passed over without a log entry.
        if (!fallback.isValid())
            continue;
        const auto value = accepted(it.value(), fallback);
        if (!value) {
            refuse(it.key(), QStringLiteral("falscher Typ"));
            continue;
        }
        if (const QString reason = refusal(it.key(), *value); !reason.isEmpty()) {
            refuse(it.key(), reason);
            continue;
        }
        // Colours are stored in lower case, so #AABBCC and #aabbcc do not count as different
        // values in the fingerprint.
        const bool colour = it.key().endsWith(QLatin1String("_color"));
        taken.insert(it.key(), colour ? QVariant(value->toString().toLower()) : *value);
    }
    // No binding may end up on two actions, as the settings dialog demands:
    // a changed binding that shares its key with another is not taken.
    const keymap::KeyMap local = keymap::load(&config);
    // Conflicts are judged on the key map as it would be after the merge, local bindings included.
    keymap::KeyMap merged = local;
    for (auto it = taken.begin(); it != taken.end(); ++it)
        if (it.key().startsWith(KEYS_PREFIX))
            merged.insert(it.key().mid(KEYS_PREFIX.size()), it.value().toString());
    // Taking one binding back can cause a new conflict, so the check repeats until a pass changes
    // nothing. Say A, B, C are locally x, y, z and the account sends A=y, B=z: B clashes with C
    // and returns to y, which now clashes with A, so the next pass returns A to x. Each step
    // removes an entry from `taken`, so the loop ends.
    for (bool reverted = true; reverted;) {
        reverted = false;
        for (const QString &name : keymap::conflicting(merged)) {
            const QString key = KEYS_PREFIX + name;
            // Bindings equal to the local ones stay, so a clash that already existed locally is
            // not touched.
            if (taken.contains(key) && merged.value(name) != local.value(name)) {
                refuse(key, QStringLiteral("doppelt belegt"));
                taken.remove(key);
                merged.insert(name, local.value(name));
                reverted = true;
            }
        }
    }
    // The config is written only now, after all checks; the returned number includes values that
    // equal the local ones.
    for (auto it = taken.begin(); it != taken.end(); ++it)
        config.set(it.key(), it.value());
    return taken.size();
}

QVariantMap request(const QVariantMap &record, const std::optional<QVariantMap> &values)
{
    http::Fields fields;
    // An empty map still sends the field, as "{}", and so differs from a read, which sends no
    // field.
    if (values)
        fields.append({PREFS, QString::fromLatin1(_json_text(*values, synced_keys()))});
    const QString url = record.value(QStringLiteral("server")).toString() + QStringLiteral("/api/client/prefs");
    const std::optional<http::Response> response = account::authorized(
        record, [&](const QString &token) { return login::_post(url, fields, token, REQUEST_TIMEOUT); });
    // A 404 is an answer, not an error: the mark makes `decide` return UNCHANGED, so nothing is
    // pushed to such a service.
    if (response && response->status == 404)
        return {{PREFS, QVariantMap()}, {UPDATED_AT, QVariant()}, {UNSUPPORTED, true}};
    QVariantMap answer = uploader::_settings_answer(response);
    // Callers can rely on a map here, even if the service sent a list or nothing under this key.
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
        // A numeric stamp goes through the JSON writer, so 5 and 5.0 give the same text and
        // compare equal later. Other types leave the text empty and count as no stamp.
        QByteArray number;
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
    // The account holds nothing yet: local values are worth pushing if there are any.
    if (!stamp)
        return collect(config).isEmpty() ? UNCHANGED : PUSH;
    // Stamps are compared for equality only, not by age; any different stamp leads to an apply.
    if (config.contains(STAMP_KEY) && config.get(STAMP_KEY, QVariant()).toString() == *stamp)
        return UNCHANGED;
    // `apply` must run first, since `remember` hashes the config as it stands afterwards. The
    // stamp is kept even if some values were refused, so the same answer is not applied again.
    apply(config, answer.value(PREFS).toMap());
    remember(config, answer);
    return APPLY;
}

void remember(config::Config &config, const QVariantMap &answer)
{
    // An answer without a stamp leaves the stored one in place, while the hash is renewed either
    // way.
    if (const auto stamp = _stamp(answer))
        config.set(STAMP_KEY, *stamp);
    // Hashes the local state, not the answer: refused values and keys the account lacks would
    // otherwise look like local edits straight away.
    config.set(HASH_KEY, fingerprint(collect(config)));
}

bool changed_since_sync(const config::Config &config)
{
    // With no hash stored yet this is true, even when no synced key has a value.
    return fingerprint(collect(config)) != config.get(HASH_KEY, QString()).toString();
}

}  // namespace snaplark::prefsync
