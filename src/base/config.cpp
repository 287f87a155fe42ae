/*
 * Keeps the settings in two layers: the store on disk and a map of values a failed write left
 * behind. Reads ask the map first, then the store, with defaults from one static table. Every
 * change goes through `_write`, which syncs, applies a removal and the pending values, syncs again
 * and empties the map only on success. Flags and numbers are parsed from text, because the file
 * may hand back a string where a bool or a number was set.
 */
#include "config.h"

#include <QDir>
#include <QSettings>

#include "constants.h"
#include "logger.h"
#include "paths.h"
#include "storage.h"

namespace snaplark::config {

const QVector<Key> &keys()
{
    // Built once, on the first call. The pictures folder in it is the one of that moment;
    // `find_key` puts in the current one.
    static const QVector<Key> table = [] {
        const QString pictures = paths::pictures_dir();
        return QVector<Key>{
            {QStringLiteral("migration_checked"), Type::Flag, false},
            {QStringLiteral("hotkey_0"), Type::Text, QString()},
            {QStringLiteral("hotkey_1"), Type::Text, QString()},
            {QStringLiteral("hotkey_2"), Type::Text, QString()},
            {QStringLiteral("hotkey_3"), Type::Text, QString()},
            {QStringLiteral("mode"), Type::Text, constants::SCREENSHOT_MODES_UI.first()},
            {QStringLiteral("screenshot_tool"), Type::Text, constants::DEFAULT_SCREENSHOT_TOOL},
            {QStringLiteral("update_channel"), Type::Text, QStringLiteral("stable")},
            {QStringLiteral("delay"), Type::Number, 0},
            {QStringLiteral("region_capture"), Type::Text, QStringLiteral("frozen")},
            {QStringLiteral("show_magnifier"), Type::Flag, true},
            {QStringLiteral("magnifier_grid"), Type::Flag, true},
            {QStringLiteral("magnifier_pixel_count"), Type::Number, 15},
            {QStringLiteral("magnifier_zoom"), Type::Number, 8},
            {QStringLiteral("notifications"), Type::Flag, true},
            // Looks for passwords, tokens and account numbers before a picture leaves.
            {QStringLiteral("privacy_guard"), Type::Flag, true},
            {QStringLiteral("direct_link"), Type::Flag, false},
            {QStringLiteral("tray_minimize"), Type::Flag, true},
            {QStringLiteral("save_locally"), Type::Flag, false},
            {QStringLiteral("local_save_path"), Type::Text, pictures},
            {QStringLiteral("filename_pattern"), Type::Text, constants::DEFAULT_FILENAME_PATTERN},
            {QStringLiteral("auto_update"), Type::Flag, false},
            {QStringLiteral("sync/enabled"), Type::Flag, true},
            {QStringLiteral("sync/updated_at"), Type::Text, QVariant()},
            {QStringLiteral("sync/last_hash"), Type::Text, QString()},
            {QStringLiteral("last_url"), Type::Text, QString()},
            {QStringLiteral("tray_hint_shown"), Type::Flag, false},
            {QStringLiteral("tray_start_hint_shown"), Type::Flag, false},
            {QStringLiteral("open_folder"), Type::Text, QString()},
            {QStringLiteral("missing_deps_warned"), Type::Text, QString()},
        };
    }();
    return table;
}

std::optional<Key> find_key(const QString &name)
{
    // Each `k` is a copy, so changing its fallback below leaves the shared table alone.
    for (Key k : keys()) {
        if (k.name != name)
            continue;
        // The desktop's folder may be renamed while the program runs
        // (xdg-user-dirs-update); the default follows it.
        if (name == QLatin1String("local_save_path"))
            k.fallback = paths::pictures_dir();
        return k;
    }
    // A name outside the table has no default; the readers below then fall back to an invalid
    // variant, false or 0.
    return std::nullopt;
}

// Just the word "true" counts, in any letter case: "True" and a bool true give true, while "1",
// "yes" and an invalid variant give false.
bool to_flag(const QVariant &value)
{
    return value.toString().toLower() == QLatin1String("true");
}

// Goes by the whole text: " 15 " gives 15, while "15.5", an empty text or a number too large for
// long long gives nothing.
std::optional<long long> to_number(const QVariant &value)
{
    bool ok = false;
    const long long n = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

Config::Config() : _store(storage::settings()) {}

// Defined here because the header only forward-declares QSettings, and the unique_ptr needs the
// full type to delete it.
Config::~Config() = default;

QVariant Config::get(const QString &key) const
{
    const auto k = find_key(key);
    return get(key, k ? k->fallback : QVariant());
}

QVariant Config::get(const QString &key, const QVariant &fallback) const { return _value(key, fallback); }

QVariant Config::_value(const QString &key, const QVariant &fallback) const
{
    // A value whose write failed wins over the store, so the running program sees its latest
    // change even if the disk still has the older one.
    const auto unsaved = _unsaved.find(key);
    return unsaved != _unsaved.end() ? *unsaved : _store->value(key, fallback);
}

QString Config::text(const QString &key) const { return get(key).toString(); }

bool Config::flag(const QString &key) const
{
    const auto k = find_key(key);
    return flag(key, k ? to_flag(k->fallback) : false);
}

bool Config::flag(const QString &key, bool fallback) const
{
    // The fallback counts only for a missing key. A stored "yes" reads as false even when the
    // fallback is true.
    return to_flag(_value(key, fallback));
}

long long Config::number(const QString &key) const
{
    const auto k = find_key(key);
    return number(key, k ? k->fallback.toLongLong() : 0);
}

long long Config::number(const QString &key, long long fallback) const
{
    if (!contains(key))
        return fallback;
    // Text that is no number is treated like a missing key: "abc" stored under "magnifier_zoom"
    // reads as the table's 8.
    return to_number(_value(key, {})).value_or(fallback);
}

QString Config::choice(const QString &key, const QStringList &allowed) const
{
    // The table's default is not asked here: a missing key reads as empty text and so ends at the
    // first allowed value, unless empty text is itself allowed.
    const QString value = _value(key, {}).toString();
    if (allowed.contains(value))
        return value;
    return allowed.isEmpty() ? QString() : allowed.first();
}

bool Config::contains(const QString &key) const { return _unsaved.contains(key) || _store->contains(key); }

QStringList Config::all_keys() const
{
    // Pending keys are added to the stored ones, each name once, so the list agrees with
    // `contains`.
    QStringList keys = _store->allKeys();
    for (auto it = _unsaved.begin(); it != _unsaved.end(); ++it)
        if (!keys.contains(it.key()))
            keys << it.key();
    return keys;
}

namespace {

// Types whose text form is enough to compare them. Others, such as doubles and lists, never count
// as already stored, so `_write` sets them again each time.
bool _scalar(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// The file holds scalars as text: a value read back from it is a string, one
// set in this process keeps its type.
bool _stored_as(const QVariant &stored, const QVariant &value)
{
    // The number 15 and a stored "15" are equal here, as are true and "true"; a plain variant
    // comparison could be misled by the differing types.
    return _scalar(stored) && _scalar(value) && stored.toString() == value.toString();
}

}  // namespace

bool Config::set(const QString &key, const QVariant &value) { return set_many({{key, value}}); }

bool Config::set_many(const Values &values)
{
    QStringList keys;
    for (const auto &[key, value] : values) {
        // Goes into the map before the write, so a failure loses nothing. When a key comes twice,
        // the later value stays.
        _unsaved.insert(key, value);
        keys << key;
    }
    return _write(keys, {});
}

bool Config::remove(const QString &key)
{
    // Must come before the write, or the loop in `_write` would set the key again right after
    // removing it.
    _unsaved.remove(key);
    return _write({key}, key);
}

bool Config::_write(const QStringList &keys, const QString &removed)
{
    // A handle keeps its first error for good: after one, a fresh handle
    // tells whether the store takes writes again.
    if (_store->status() != QSettings::NoError)
        _store = storage::settings();
    _store->sync();  // with nothing pending only reads what another process wrote since
    // QSettings takes an empty name as everything in the current group, so the check keeps a plain
    // `set` from clearing the store. A real name also takes the keys below it along.
    if (!removed.isEmpty())
        _store->remove(removed);
    // Runs over all pending values, not just those of this call: what an earlier failure left
    // behind goes out now too.
    for (auto it = _unsaved.begin(); it != _unsaved.end(); ++it) {
        // Setting a value the store holds would still rewrite the file.
        if (!(_store->contains(it.key()) && _stored_as(_store->value(it.key()), it.value())))
            _store->setValue(it.key(), it.value());
    }
    // QSettings reports a write error only once it has tried the file, so the status is read after
    // this sync.
    _store->sync();
    if (_store->status() == QSettings::NoError) {
        _unsaved.clear();
        return true;
    }
    static const logger::Logger log = logger::get_logger(QStringLiteral("config"));
    // Names the keys of this call only; older pending ones were logged when they failed.
    log.error(QStringLiteral("Einstellung %1 nicht gespeichert: %2 ist nicht beschreibbar")
                  .arg(keys.join(QStringLiteral(", ")), _store->fileName()));
    return false;
}

QString Config::unsaved_message() const
{
    return QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: %1 ist nicht beschreibbar. "
                          "Die Änderungen gelten nur bis zum Beenden.")
        .arg(QDir::toNativeSeparators(_store->fileName()));
}

}  // namespace snaplark::config
