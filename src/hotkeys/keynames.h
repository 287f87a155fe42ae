#pragma once

#include <optional>
#include <utility>

#include <QString>
#include <QStringList>
#include <QVector>

// The program's own names of hotkeys ("print_screen", "f12", "ctrl+shift+s")
// and their conversions to the vocabularies of the desktop: XDG shortcut
// triggers, Qt key codes, human-readable trigger descriptions, and the German
// text a user reads. Pure: nothing here touches the system or throws.
namespace snaplark::keynames {

struct Special {
    QString name;
    QString trigger;
    int qt_key;
    QString label;  // as a German keyboard names it
};

struct Modifier {
    QString name;
    QString trigger;
    int qt_modifier;
    QString label;
};

extern const QVector<Special> SPECIAL;
extern const QVector<Modifier> MODIFIERS;
extern const int MODIFIER_MASK;
// Names accepted on input for others.
extern const QVector<std::pair<QString, QString>> ALIASES;
// Words of trigger descriptions (lower case, "_" removed) and their key names.
extern const QVector<std::pair<QString, QString>> DESCRIPTION_KEYS;
extern const QVector<std::pair<QString, QString>> DESCRIPTION_MODIFIERS;

// (modifier names in their given order, key); ({}, "") for an empty name.
std::pair<QStringList, QString> _split(const QString &name);

std::optional<QString> to_trigger(const QString &name);
std::optional<int> to_qt(const QString &name);
std::optional<QString> from_qt(int code);
std::optional<QString> from_description(const QString &text);

// The name in its stored form: lower case, aliases resolved, each modifier
// once and in table order ("Shift+Ctrl+S" -> "ctrl+shift+s"); "" for none.
QString normalized(const QString &name);
// The modifiers (any order, unknown ones dropped) and a key, joined the stored way.
QString join(const QStringList &modifiers, const QString &key);
// A modifier on its own ("ctrl", "shift", "alt", "meta", and the logo key's
// "cmd"/"super"): never a hotkey.
bool is_modifier(const QString &key);
// The German text of a key name: "Druck", "Strg+Umschalt+S", "F9"; a name
// outside the vocabulary as it is, "" for "".
QString display(const QString &name);
// The German texts of the set names, joined by ", ".
QString display_list(const QStringList &names);

// One printable character other than white space (one code point).
bool is_printable_char(const QString &text);

}  // namespace snaplark::keynames
