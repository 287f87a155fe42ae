/*
 * Translates hotkey names such as "ctrl+shift+s" into trigger text, Qt key codes and German
 * labels, and builds such names from Qt codes and from typed descriptions. Constant tables hold
 * the vocabulary. Functions that read a name take it apart with _split first; to_trigger, to_qt
 * and display then try the key as a special key, a function key and a single character.
 * to_trigger, to_qt, from_qt and from_description return nullopt for what they cannot express,
 * while display shows an unknown key as it is.
 */
#include "keynames.h"

#include <algorithm>

#include <QVector>


namespace snaplark::keynames {

// Each row holds the name used in hotkeys, the trigger text (an X keysym name), the Qt key and the
// German label. Names must be lower case, because _split lower-cases its input before the lookup.
const QVector<Special> SPECIAL = {
    {QStringLiteral("print_screen"), QStringLiteral("Print"), Qt::Key_Print, QStringLiteral("Druck")},
    {QStringLiteral("pause"), QStringLiteral("Pause"), Qt::Key_Pause, QStringLiteral("Pause")},
    {QStringLiteral("scroll_lock"), QStringLiteral("Scroll_Lock"), Qt::Key_ScrollLock, QStringLiteral("Rollen")},
    {QStringLiteral("insert"), QStringLiteral("Insert"), Qt::Key_Insert, QStringLiteral("Einfg")},
    {QStringLiteral("delete"), QStringLiteral("Delete"), Qt::Key_Delete, QStringLiteral("Entf")},
    {QStringLiteral("home"), QStringLiteral("Home"), Qt::Key_Home, QStringLiteral("Pos1")},
    {QStringLiteral("end"), QStringLiteral("End"), Qt::Key_End, QStringLiteral("Ende")},
    {QStringLiteral("page_up"), QStringLiteral("Page_Up"), Qt::Key_PageUp, QStringLiteral("Bild auf")},
    {QStringLiteral("page_down"), QStringLiteral("Page_Down"), Qt::Key_PageDown, QStringLiteral("Bild ab")},
    {QStringLiteral("backspace"), QStringLiteral("BackSpace"), Qt::Key_Backspace, QStringLiteral("Rücktaste")},
    {QStringLiteral("enter"), QStringLiteral("Return"), Qt::Key_Return, QStringLiteral("Eingabe")},
    {QStringLiteral("tab"), QStringLiteral("Tab"), Qt::Key_Tab, QStringLiteral("Tab")},
    {QStringLiteral("space"), QStringLiteral("space"), Qt::Key_Space, QStringLiteral("Leertaste")},
    {QStringLiteral("esc"), QStringLiteral("Escape"), Qt::Key_Escape, QStringLiteral("Esc")},
    {QStringLiteral("caps_lock"), QStringLiteral("Caps_Lock"), Qt::Key_CapsLock, QStringLiteral("Feststelltaste")},
    {QStringLiteral("num_lock"), QStringLiteral("Num_Lock"), Qt::Key_NumLock, QStringLiteral("Num")},
    {QStringLiteral("media_play_pause"), QStringLiteral("XF86AudioPlay"), Qt::Key_MediaTogglePlayPause, QStringLiteral("Wiedergabe/Pause")},
    {QStringLiteral("media_volume_mute"), QStringLiteral("XF86AudioMute"), Qt::Key_VolumeMute, QStringLiteral("Ton aus")},
    {QStringLiteral("media_volume_down"), QStringLiteral("XF86AudioLowerVolume"), Qt::Key_VolumeDown, QStringLiteral("Leiser")},
    {QStringLiteral("media_volume_up"), QStringLiteral("XF86AudioRaiseVolume"), Qt::Key_VolumeUp, QStringLiteral("Lauter")},
    {QStringLiteral("media_previous"), QStringLiteral("XF86AudioPrev"), Qt::Key_MediaPrevious, QStringLiteral("Vorheriger Titel")},
    {QStringLiteral("media_next"), QStringLiteral("XF86AudioNext"), Qt::Key_MediaNext, QStringLiteral("Nächster Titel")},
};

// The row order is the modifier order of the names that join and from_qt build: ctrl, alt, shift,
// meta. Reordering the rows changes the text of those names.
const QVector<Modifier> MODIFIERS = {
    {QStringLiteral("ctrl"), QStringLiteral("CTRL"), Qt::ControlModifier, QStringLiteral("Strg")},
    {QStringLiteral("alt"), QStringLiteral("ALT"), Qt::AltModifier, QStringLiteral("Alt")},
    {QStringLiteral("shift"), QStringLiteral("SHIFT"), Qt::ShiftModifier, QStringLiteral("Umschalt")},
    {QStringLiteral("meta"), QStringLiteral("LOGO"), Qt::MetaModifier, QStringLiteral("Meta")},
};

// Covers all of Qt's modifier bits, also those without a row in MODIFIERS such as the keypad bit,
// so that from_qt is left with the bare key.
const int MODIFIER_MASK = Qt::KeyboardModifierMask;

// Other spellings of a key, replaced in _split before any table is searched; SPECIAL knows only
// the names on the right.
const QVector<std::pair<QString, QString>> ALIASES = {
    {QStringLiteral("escape"), QStringLiteral("esc")},
    {QStringLiteral("return"), QStringLiteral("enter")},
};

// Words for keys in descriptions. The left side must be lower case without spaces or underscores,
// since from_description strips both: "Bild auf" is looked up as "bildauf". The right side must be
// a name from SPECIAL.
const QVector<std::pair<QString, QString>> DESCRIPTION_KEYS = {
    {QStringLiteral("print"), QStringLiteral("print_screen")},
    {QStringLiteral("druck"), QStringLiteral("print_screen")},
    {QStringLiteral("sysreq"), QStringLiteral("print_screen")},
    {QStringLiteral("pause"), QStringLiteral("pause")},
    {QStringLiteral("scrolllock"), QStringLiteral("scroll_lock")},
    {QStringLiteral("rollen"), QStringLiteral("scroll_lock")},
    {QStringLiteral("ins"), QStringLiteral("insert")},
    {QStringLiteral("insert"), QStringLiteral("insert")},
    {QStringLiteral("einfg"), QStringLiteral("insert")},
    {QStringLiteral("del"), QStringLiteral("delete")},
    {QStringLiteral("delete"), QStringLiteral("delete")},
    {QStringLiteral("entf"), QStringLiteral("delete")},
    {QStringLiteral("home"), QStringLiteral("home")},
    {QStringLiteral("pos1"), QStringLiteral("home")},
    {QStringLiteral("end"), QStringLiteral("end")},
    {QStringLiteral("ende"), QStringLiteral("end")},
    {QStringLiteral("pgup"), QStringLiteral("page_up")},
    {QStringLiteral("pageup"), QStringLiteral("page_up")},
    {QStringLiteral("bildauf"), QStringLiteral("page_up")},
    {QStringLiteral("pgdown"), QStringLiteral("page_down")},
    {QStringLiteral("pagedown"), QStringLiteral("page_down")},
    {QStringLiteral("bildab"), QStringLiteral("page_down")},
    {QStringLiteral("backspace"), QStringLiteral("backspace")},
    {QStringLiteral("return"), QStringLiteral("enter")},
    {QStringLiteral("enter"), QStringLiteral("enter")},
    {QStringLiteral("tab"), QStringLiteral("tab")},
    {QStringLiteral("space"), QStringLiteral("space")},
    {QStringLiteral("leertaste"), QStringLiteral("space")},
    {QStringLiteral("esc"), QStringLiteral("esc")},
    {QStringLiteral("escape"), QStringLiteral("esc")},
};

// Words for modifiers in descriptions, lower case on the left; the right side must be a name from
// MODIFIERS. Names read by _split do not go through this table.
const QVector<std::pair<QString, QString>> DESCRIPTION_MODIFIERS = {
    {QStringLiteral("ctrl"), QStringLiteral("ctrl")},
    {QStringLiteral("strg"), QStringLiteral("ctrl")},
    {QStringLiteral("control"), QStringLiteral("ctrl")},
    {QStringLiteral("alt"), QStringLiteral("alt")},
    {QStringLiteral("shift"), QStringLiteral("shift")},
    {QStringLiteral("umschalt"), QStringLiteral("shift")},
    {QStringLiteral("meta"), QStringLiteral("meta")},
    {QStringLiteral("super"), QStringLiteral("meta")},
    {QStringLiteral("logo"), QStringLiteral("meta")},
    {QStringLiteral("win"), QStringLiteral("meta")},
};

namespace {

// The first row whose left side equals the key exactly; callers lower-case the key beforehand.
std::optional<QString> lookup(const QVector<std::pair<QString, QString>> &table, const QString &key)
{
    for (const auto &[from, to] : table) {
        if (from == key)
            return to;
    }
    return std::nullopt;
}

// Points into the constant table, so the result stays valid and must not be deleted; null for an
// unknown or empty name.
const Special *special_by_name(const QString &name)
{
    for (const Special &s : SPECIAL) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

// Null for words that are not in MODIFIERS, among them "cmd" and "super", which is_modifier and
// display handle on their own.
const Modifier *modifier_by_name(const QString &name)
{
    for (const Modifier &m : MODIFIERS) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}

// "f" and the canonical digits of a number in [1, last]; 0 when not.
int function_number(const QString &key, int last)
{
    // The length is tested first, so at(0) is never reached on an empty key; two digits are enough
    // for the largest limit in use, 35.
    if (key.size() < 2 || key.size() > 3 || key.at(0) != QLatin1Char('f'))
        return 0;
    const QString digits = key.mid(1);
    bool ok = false;
    const int n = digits.toInt(&ok);
    // Turning the number back into text rejects padded forms: "f05" gives 5, whose text "5"
    // differs from "05".
    if (!ok || n < 1 || n > last || QString::number(n) != digits)
        return 0;
    return n;
}

}  // namespace

bool is_printable_char(const QString &text)
{
    // Counting code points instead of QChars lets a character outside the basic plane, stored as a
    // surrogate pair, pass as one.
    const QVector<uint> points = text.toUcs4();
    if (points.size() != 1)
        return false;
    return QChar::isPrint(points.at(0)) && !QChar::isSpace(points.at(0));
}

// Splits a name into its modifiers and its key, trimmed and in lower case: " Ctrl + Return" gives
// {"ctrl"} and "enter". Modifiers keep their order and duplicates; the key is not checked against
// the vocabulary and is empty when the name has no parts.
std::pair<QStringList, QString> _split(const QString &name)
{
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('+'))) {
        const QString p = part.trimmed().toLower();
        if (!p.isEmpty())
            parts << p;
    }
    if (parts.isEmpty())
        return {{}, QString()};
    // The last part is always taken as the key, even if it is a modifier: "ctrl" alone gives no
    // modifiers and the key "ctrl".
    const QString last = parts.takeLast();
    const QString key = lookup(ALIASES, last).value_or(last);
    QStringList modifiers;
    // Words that MODIFIERS does not name are dropped here. Callers rely on this: they dereference
    // modifier_by_name for these entries without a null check.
    for (const QString &p : parts) {
        if (modifier_by_name(p))
            modifiers << p;
    }
    return {modifiers, key};
}

// "ctrl+print_screen" becomes "CTRL+Print". Modifiers come out in the order they were written,
// function keys end at f24, and a lone modifier or an empty name gives nullopt.
std::optional<QString> to_trigger(const QString &name)
{
    const auto [modifiers, key] = _split(name);
    QString base;
    if (const Special *s = special_by_name(key))
        base = s->trigger;
    else if (function_number(key, 24))
        base = key.toUpper();
    else if (is_printable_char(key))
        base = key;
    else
        return std::nullopt;
    QStringList out;
    for (const QString &m : modifiers)
        out << modifier_by_name(m)->trigger;
    out << base;
    return out.join(QLatin1Char('+'));
}

// Combines key and modifier bits in one int, as Qt key sequences do: "ctrl+s" is 0x53 | 0x04000000
// = 0x04000053. Function keys go up to f35 here, so "f30" has a Qt code but no trigger.
std::optional<int> to_qt(const QString &name)
{
    const auto [modifiers, key] = _split(name);
    int code = 0;
    if (const Special *s = special_by_name(key)) {
        code = s->qt_key;
    } else if (const int n = function_number(key, 35)) {
        // Qt numbers its function keys consecutively, so f5 is Key_F1 + 4.
        code = Qt::Key_F1 + n - 1;
    } else if (is_printable_char(key)) {
        const QString upper = key.toUpper();
        // Qt's codes for ASCII keys equal the upper-case character. "ß" fails on the size, as it
        // turns into "SS", and "ä" fails on the range, as "Ä" is 196.
        if (upper.size() != 1 || upper.at(0).unicode() >= 127)
            return std::nullopt;
        code = upper.at(0).unicode();
    } else {
        return std::nullopt;
    }
    for (const QString &m : modifiers)
        code |= modifier_by_name(m)->qt_modifier;
    return code;
}

// The reverse of to_qt: 0x04000053 gives "ctrl+s". Modifier bits without a row in MODIFIERS are
// left out of the name without an error.
std::optional<QString> from_qt(int code)
{
    if (code == 0)
        return std::nullopt;
    const int key = code & ~MODIFIER_MASK;
    QStringList out;
    for (const Modifier &m : MODIFIERS) {
        if (code & m.qt_modifier)
            out << m.name;
    }
    QString name;
    for (const Special &s : SPECIAL) {
        if (s.qt_key == key) {
            name = s.name;
            break;
        }
    }
    // Only keys not found in SPECIAL get here. 33 to 126 are the visible ASCII characters, so 83
    // ("S") becomes "s"; the space, 32, has already been found in the table.
    if (name.isEmpty()) {
        if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
            name = QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
        else if (key >= 33 && key <= 126)
            name = QString(QChar(key)).toLower();
        else
            return std::nullopt;
    }
    out << name;
    return out.join(QLatin1Char('+'));
}

// Reads a shortcut description in German or English: "Strg+Umschalt+Bild auf" gives
// "ctrl+shift+page_up". Modifiers stay in the order of the text; normalized brings them into table
// order.
std::optional<QString> from_description(const QString &text)
{
    // All white space goes, also inside a word, so that "Bild auf" and "Bildauf" meet the same
    // table row.
    QString compact;
    for (const QChar c : text) {
        if (!c.isSpace())
            compact += c;
    }
    QStringList parts;
    for (const QString &part : compact.split(QLatin1Char('+'))) {
        const QString p = part.trimmed();
        if (!p.isEmpty())
            parts << p;
    }
    if (parts.isEmpty())
        return std::nullopt;
    const QString last = parts.takeLast();
    QStringList out;
    // An unknown modifier rejects the whole description, where _split would drop it: leaving it
    // out would name a different hotkey.
    for (const QString &p : parts) {
        const auto modifier = lookup(DESCRIPTION_MODIFIERS, p.toLower());
        if (!modifier)
            return std::nullopt;
        out << *modifier;
    }
    // Without underscores "Page_Up" matches "pageup". The character branch below uses last
    // instead, because a key that is itself "_" would be empty here.
    const QString low = last.toLower().remove(QLatin1Char('_'));
    if (const auto word = lookup(DESCRIPTION_KEYS, low)) {
        out << *word;
    } else if (low.size() >= 2 && low.at(0) == QLatin1Char('f')
               && std::all_of(low.begin() + 1, low.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
        // Only the form is checked, not the number: "f99" passes here and is turned down later by
        // to_trigger and to_qt.
        out << low;
    } else if (last.toUcs4().size() == 1) {
        out << last.toLower();
    } else {
        return std::nullopt;
    }
    return out.join(QLatin1Char('+'));
}

// Compares exactly, so the key must already be in lower case.
bool is_modifier(const QString &key)
{
    return modifier_by_name(key) || key == QLatin1String("cmd") || key == QLatin1String("super");
}

// Walking the table instead of the argument puts the modifiers in a fixed order, lists duplicates
// once and drops unknown ones. The key is appended unchecked, even when empty.
QString join(const QStringList &modifiers, const QString &key)
{
    QStringList out;
    for (const Modifier &m : MODIFIERS) {
        if (modifiers.contains(m.name))
            out << m.name;
    }
    out << key;
    return out.join(QLatin1Char('+'));
}

// Gives equal hotkeys equal text: "Shift + CTRL+S" and "ctrl+shift+s" both become "ctrl+shift+s".
// Empty when there is no key; an unknown key is kept.
QString normalized(const QString &name)
{
    const auto [modifiers, key] = _split(name);
    return key.isEmpty() ? QString() : join(modifiers, key);
}

// The text for the user: "ctrl+page_up" is shown as "Strg+Bild auf". Empty only when the name has
// no key.
QString display(const QString &name)
{
    const auto [modifiers, key] = _split(name);
    if (key.isEmpty())
        return {};
    // Meta first, as Qt writes key sequences: the editor's keys read alike.
    QStringList out;
    for (const char *name : {"meta", "ctrl", "alt", "shift"}) {
        if (modifiers.contains(QLatin1String(name)))
            out << modifier_by_name(QLatin1String(name))->label;
    }
    if (const Special *s = special_by_name(key)) {
        out << s->label;
    } else if (const Modifier *m = modifier_by_name(key)) {
        // Reached when the name ends in a modifier, such as "ctrl" alone, which _split returns as
        // the key.
        out << m->label;
    } else if (key == QLatin1String("cmd") || key == QLatin1String("super")) {
        out << modifier_by_name(QStringLiteral("meta"))->label;
    } else if (function_number(key, 35)) {
        out << key.toUpper();
    } else if (is_printable_char(key)) {
        // "ß" has no single upper-case letter; it stays as it is.
        const QString upper = key.toUpper();
        out << (upper.toUcs4().size() == 1 ? upper : key);
    } else {
        out << key;
    }
    return out.join(QLatin1Char('+'));
}

QString display_list(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names) {
        // Names without a text are skipped, so the list has no stray separators.
        if (const QString text = display(name); !text.isEmpty())
            out << text;
    }
    return out.join(QStringLiteral(", "));
}

}  // namespace snaplark::keynames
