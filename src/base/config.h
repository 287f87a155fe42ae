#pragma once

#include <memory>
#include <optional>

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QSettings;

namespace snaplark::config {

enum class Type { Text, Flag, Number };

struct Key {
    QString name;
    Type type;
    QVariant fallback;
};

// Every plain settings key of the program with its type and default. The
// editor/ and keys/ groups are owned by the editor's own tables.
const QVector<Key> &keys();
std::optional<Key> find_key(const QString &name);

// One open handle of the settings store; cheap, not shared between owners.
class Config
{
public:
    Config();
    ~Config();
    Config(const Config &) = delete;
    Config &operator=(const Config &) = delete;

    // Without a default, keys of the table fall back to the table's default.
    QVariant get(const QString &key) const;
    QVariant get(const QString &key, const QVariant &fallback) const;
    QString text(const QString &key) const;
    bool flag(const QString &key) const;
    bool flag(const QString &key, bool fallback) const;
    long long number(const QString &key) const;
    long long number(const QString &key, long long fallback) const;
    // A text key with a fixed set of values: anything else reads as `allowed[0]`.
    QString choice(const QString &key, const QStringList &allowed) const;
    bool contains(const QString &key) const;
    QStringList all_keys() const;

    using Values = QVector<QPair<QString, QVariant>>;

    // Store and flush to disk before returning; false (logged) when the store
    // could not be written: the values then hold for this handle and go to
    // disk with the next write that succeeds. `set_many` writes the file at
    // most once, and not at all when nothing changed: each write rewrites
    // the whole file.
    bool set(const QString &key, const QVariant &value);
    bool set_many(const Values &values);
    bool remove(const QString &key);
    // The text for the user after a failed write, naming the store's file.
    QString unsaved_message() const;

    QSettings &store() { return *_store; }

private:
    bool _write(const QStringList &keys, const QString &removed);
    QVariant _value(const QString &key, const QVariant &fallback) const;
    std::unique_ptr<QSettings> _store;
    // Written while the store refused; kept until a write gets through.
    QMap<QString, QVariant> _unsaved;
};

// Conversions shared with readers that hold a raw QVariant.
bool to_flag(const QVariant &value);
std::optional<long long> to_number(const QVariant &value);

}  // namespace snaplark::config
