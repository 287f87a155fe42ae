#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QStringList>
#include <QVector>

namespace snaplark::hotkeys {
struct HookKey;
class KeyboardHook;
}  // namespace snaplark::hotkeys

// The program's own names of hotkeys ("print_screen", "f12", "ctrl+shift+s")
// and their conversions to the vocabularies of the desktop: XDG shortcut
// triggers, Qt key codes, human-readable trigger descriptions and the keys of
// the keyboard hook. Pure: nothing here touches the system or throws.
namespace snaplark::keynames {

struct Special {
    QString name;
    QString trigger;
    int qt_key;
};

struct Modifier {
    QString name;
    QString trigger;
    int qt_modifier;
};

extern const QVector<Special> SPECIAL;
extern const QVector<Modifier> MODIFIERS;
extern const int MODIFIER_MASK;
// Names accepted on input for others.
extern const QVector<std::pair<QString, QString>> ALIASES;
// Words of trigger descriptions (lower case, "_" removed) and their key names.
extern const QVector<std::pair<QString, QString>> DESCRIPTION_KEYS;
extern const QVector<std::pair<QString, QString>> DESCRIPTION_MODIFIERS;
// The names the keyboard hook knows by name, and its own aliases.
extern const QStringList SPECIAL_KEYS;
extern const QVector<std::pair<QString, QString>> HOOK_ALIASES;

// (modifier names in their given order, key); ({}, "") for an empty name.
std::pair<QStringList, QString> _split(const QString &name);

std::optional<QString> to_trigger(const QString &name);
std::optional<int> to_qt(const QString &name);
std::optional<QString> from_qt(int code);
std::optional<QString> from_description(const QString &text);

// A single key of the hook; names with "+" are no single key.
std::optional<hotkeys::HookKey> parse_key(const hotkeys::KeyboardHook &hook, const QString &name);
bool same_key(const hotkeys::HookKey &pressed, const hotkeys::HookKey &wanted);

// One printable character other than white space (one code point).
bool is_printable_char(const QString &text);

}  // namespace snaplark::keynames
