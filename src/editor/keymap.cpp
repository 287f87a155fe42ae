/*
 * Converts key bindings between their stored text, Qt key sequences and labels for the user, and
 * finds bindings that clash. A KeyMap starts as defaults(), load() lays the stored values over it,
 * and save() writes it back under the same config keys, with map_keys() fixing the set and order
 * for both. Actions hold a key sequence in portable text; the wheel and drag entries hold a
 * modifier name from MODIFIERS instead. An empty action binding means no key, and it neither
 * matches a key event nor clashes.
 */
#include "keymap.h"

#include <QHash>
#include <QKeyEvent>

#include "config.h"

namespace snaplark::keymap {

// The order here is the order of map_keys() and decides which action is named first in a conflict.
// The ids are also part of the config keys, so a renamed id no longer finds its stored binding.
const QVector<Action> ACTIONS = {
    {QStringLiteral("tool_move"), QStringLiteral("Werkzeug Verschieben"), QStringLiteral("V")},
    {QStringLiteral("tool_pen"), QStringLiteral("Werkzeug Stift"), QStringLiteral("S")},
    {QStringLiteral("tool_arrow"), QStringLiteral("Werkzeug Pfeil"), QStringLiteral("A")},
    {QStringLiteral("tool_rect"), QStringLiteral("Werkzeug Rechteck"), QStringLiteral("R")},
    {QStringLiteral("tool_step"), QString::fromUtf8("Werkzeug Zähler"), QStringLiteral("N")},
    {QStringLiteral("tool_text"), QStringLiteral("Werkzeug Text"), QStringLiteral("T")},
    {QStringLiteral("tool_redact"), QStringLiteral("Werkzeug Unkenntlich"), QStringLiteral("U")},
    {QStringLiteral("undo"), QString::fromUtf8("Rückgängig"), QStringLiteral("Ctrl+Z")},
    {QStringLiteral("redo"), QStringLiteral("Wiederholen"), QStringLiteral("Ctrl+Y")},
    {QStringLiteral("delete"), QString::fromUtf8("Ausgewähltes löschen"), QStringLiteral("Del")},
    {QStringLiteral("size_up"), QString::fromUtf8("Größer"), QStringLiteral("+")},
    {QStringLiteral("size_down"), QStringLiteral("Kleiner"), QStringLiteral("-")},
    {QStringLiteral("upload"), QStringLiteral("Hochladen"), QStringLiteral("Ctrl+Return")},
    {QStringLiteral("copy"), QStringLiteral("In die Zwischenablage"), QStringLiteral("Ctrl+C")},
    {QStringLiteral("ocr"), QStringLiteral("Text erkennen und kopieren"), QStringLiteral("O")},
    {QStringLiteral("cancel"), QStringLiteral("Abbrechen"), QStringLiteral("Esc")},
    {QStringLiteral("zoom_in"), QStringLiteral("Hineinzoomen (Fenster)"), QStringLiteral("Ctrl++")},
    {QStringLiteral("zoom_out"), QStringLiteral("Herauszoomen (Fenster)"), QStringLiteral("Ctrl+-")},
    {QStringLiteral("zoom_fit"), QStringLiteral("Einpassen (Fenster)"), QStringLiteral("Ctrl+0")},
    {QStringLiteral("toggle_magnifier"), QStringLiteral("Lupe ein-/ausschalten"), QStringLiteral("M")},
    {QStringLiteral("copy_color"), QStringLiteral("Farbcode unter der Lupe kopieren"), QStringLiteral("C")},
};

const QVector<Modifier> MODIFIERS = {
    {QStringLiteral("ctrl"), QStringLiteral("Strg"), Qt::ControlModifier},
    {QStringLiteral("shift"), QStringLiteral("Umschalt"), Qt::ShiftModifier},
    {QStringLiteral("alt"), QStringLiteral("Alt"), Qt::AltModifier},
    {QStringLiteral("meta"), QStringLiteral("Meta"), Qt::MetaModifier},
};

namespace {

const QString PREFIX = QStringLiteral("keys/");

// The pointer goes into MODIFIERS, which is const, so it stays valid after the call; it is null
// for an unknown or empty name.
const Modifier *find_modifier(const QString &name)
{
    for (const auto &m : MODIFIERS) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

QString action_label(const QString &id)
{
    for (const auto &a : ACTIONS) {
        if (a.id == id)
            return a.label;
    }
    return id;
}

// For display only: Ctrl+Del can come out as Strg+Entf, which sequence() could not parse back, so
// the result must not be stored.
QString display_label(const QKeySequence &seq)
{
    QString text = seq.toString(QKeySequence::NativeText);
    text.replace(QStringLiteral("Ctrl"), QStringLiteral("Strg"));
    text.replace(QStringLiteral("Shift"), QStringLiteral("Umschalt"));
    text.replace(QStringLiteral("Del"), QStringLiteral("Entf"));
    return text;
}

}  // namespace

QStringList map_keys()
{
    QStringList keys;
    for (const auto &a : ACTIONS)
        keys << a.id;
    keys << WHEEL_MODIFIER << DRAG_MODIFIER;
    return keys;
}

KeyMap defaults()
{
    KeyMap values;
    for (const auto &a : ACTIONS)
        values.insert(a.id, a.default_key);
    values.insert(WHEEL_MODIFIER, DEFAULT_WHEEL);
    values.insert(DRAG_MODIFIER, DEFAULT_DRAG);
    return values;
}

KeyMap load(const config::Config *config)
{
    // Entries without a stored value keep their default, so the returned map has an entry for each
    // key in map_keys().
    KeyMap values = defaults();
    if (!config)
        return values;
    for (const QString &key : map_keys()) {
        const QString stored = PREFIX + key;
        // An empty stored value is a binding the user removed; keep it empty.
        if (config->contains(stored))
            values[key] = config->get(stored, QString()).toString();
    }
    return values;
}

void save(config::Config *config, const KeyMap &values)
{
    if (!config)
        return;
    // Keys missing from values keep what the config already holds. An empty value is written too,
    // which is how load() tells a removed binding from one never set.
    for (const QString &key : map_keys()) {
        if (values.contains(key))
            config->set(PREFIX + key, values.value(key));
    }
}

QKeySequence sequence(const KeyMap &values, const QString &action)
{
    // An action missing from the map gives an empty string and so an empty sequence, the same as a
    // removed binding.
    return QKeySequence::fromString(values.value(action), QKeySequence::PortableText);
}

QString label(const KeyMap &values, const QString &action)
{
    return display_label(sequence(values, action));
}

int modifier(const KeyMap &values, const QString &key)
{
    if (const Modifier *m = find_modifier(values.value(key)); m && values.contains(key))
        return m->flag;
    // Reached for a missing or unknown name. The two fallbacks are the flags of DEFAULT_WHEEL and
    // DEFAULT_DRAG and have to change with them.
    return key == WHEEL_MODIFIER ? int(Qt::ControlModifier) : int(Qt::AltModifier);
}

QString modifier_label(const KeyMap &values, const QString &key)
{
    if (!values.contains(key))
        return QString();
    const QString name = values.value(key);
    if (const Modifier *m = find_modifier(name))
        return m->label;
    return name;
}

namespace {

// Each pair of entries that share a binding: (first holder, second holder).
QVector<QPair<QString, QString>> shared_bindings(const KeyMap &values)
{
    QVector<QPair<QString, QString>> pairs;
    QHash<QString, QString> holder;  // portable text -> first action id
    for (const auto &a : ACTIONS) {
        // The round trip through QKeySequence evens out spelling, so ctrl+z and Ctrl+Z count as
        // the same binding.
        const QString text = sequence(values, a.id).toString(QKeySequence::PortableText);
        if (text.isEmpty())
            continue;
        const auto it = holder.constFind(text);
        // The first holder stays in the hash, so undo, redo and copy on one key give (undo, redo)
        // and (undo, copy), but not (redo, copy).
        if (it != holder.constEnd())
            pairs.append({it.value(), a.id});
        else
            holder.insert(text, a.id);
    }
    if (values.value(WHEEL_MODIFIER) == values.value(DRAG_MODIFIER))
        pairs.append({WHEEL_MODIFIER, DRAG_MODIFIER});
    return pairs;
}

}  // namespace

QStringList conflicts(const KeyMap &values)
{
    QStringList problems;
    for (const auto &[first, second] : shared_bindings(values)) {
        if (first == WHEEL_MODIFIER)
            problems << QStringLiteral("Mausrad und Ziehen nutzen dieselbe Taste");
        else
            problems << QStringLiteral("%1: %2 und %3")
                            .arg(label(values, second), action_label(first), action_label(second));
    }
    return problems;
}

QStringList conflicting(const KeyMap &values)
{
    QStringList keys;
    for (const auto &[first, second] : shared_bindings(values)) {
        for (const QString &key : {first, second})
            if (!keys.contains(key))
                keys << key;
    }
    return keys;
}

bool valid_binding(const QString &portable)
{
    if (portable.isEmpty())
        return true;
    const QKeySequence seq = QKeySequence::fromString(portable, QKeySequence::PortableText);
    // Several chords in a row, such as Ctrl+K, Ctrl+C, parse to a count of 2 and are refused.
    if (seq.count() != 1)
        return false;
    // With the modifier bits cleared, Ctrl+Z leaves Key_Z, while a modifier pressed by itself
    // leaves one of the codes listed below.
    const int key = seq[0] & ~int(Qt::KeyboardModifierMask);
    static const QVector<int> not_keys = {0, Qt::Key_unknown, Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt,
                                          Qt::Key_Meta};
    return !not_keys.contains(key);
}

bool valid_modifier(const QString &name) { return find_modifier(name) != nullptr; }

bool matches(const KeyMap &values, const QString &action, const QKeyEvent *key_event)
{
    const QKeySequence bound = sequence(values, action);
    if (bound.isEmpty() || !key_event)
        return false;
    // Qt packs modifiers and key code into one int, so the event becomes a one-chord sequence that
    // can be compared with the binding.
    const QKeySequence pressed(int(key_event->modifiers()) | key_event->key());
    return pressed.matches(bound) == QKeySequence::ExactMatch;
}

}  // namespace snaplark::keymap
