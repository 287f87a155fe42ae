#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QStringList>
#include <QPair>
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

    // Stores and flushes to disk before returning.
    void set(const QString &key, const QVariant &value);
    // Stores all of them with at most one write of the file, none when
    // nothing changed: each write rewrites the whole file.
    void set_many(const Values &values);
    void remove(const QString &key);

    QSettings &store() { return *_store; }

private:
    std::unique_ptr<QSettings> _store;
};

// Conversions shared with readers that hold a raw QVariant.
bool to_flag(const QVariant &value);
std::optional<long long> to_number(const QVariant &value);

}  // namespace snaplark::config
