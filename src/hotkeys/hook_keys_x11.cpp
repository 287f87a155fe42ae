/*
 * Translates between X11 keysyms and HookKey values in both directions. x11_base_keysym and
 * x11_keysym read a keysym out of an X11Keymap table, and x11_key turns such a pair into a named
 * key or a character key. x11_named_key and x11_char_key go the other way and build a HookKey from
 * a name or a character. Nothing here keeps state; both directions share the NAMED table, so a
 * name must be spelled the same for lookup and report.
 */
#include "hook_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "keynames.h"

namespace snaplark::hotkeys {

namespace {

struct Named {
    const char *name;
    quint32 keysym;
};

// The first keysym of a name is the one its named key carries.
const Named NAMED[] = {
    {"print_screen", XK_Print},
    {"pause", XK_Pause},
    {"scroll_lock", XK_Scroll_Lock},
    {"insert", XK_Insert},
    {"delete", XK_Delete},
    {"home", XK_Home},
    {"end", XK_End},
    {"page_up", XK_Prior},
    {"page_down", XK_Next},
    {"backspace", XK_BackSpace},
    {"enter", XK_Return},
    {"enter", XK_KP_Enter},
    {"tab", XK_Tab},
    {"tab", XK_ISO_Left_Tab},
    {"space", XK_space},
    {"esc", XK_Escape},
    {"caps_lock", XK_Caps_Lock},
    {"num_lock", XK_Num_Lock},
    {"media_play_pause", XF86XK_AudioPlay},
    {"media_volume_mute", XF86XK_AudioMute},
    {"media_volume_down", XF86XK_AudioLowerVolume},
    {"media_volume_up", XF86XK_AudioRaiseVolume},
    {"media_previous", XF86XK_AudioPrev},
    {"media_next", XF86XK_AudioNext},
    {"shift", XK_Shift_L},
    {"shift", XK_Shift_R},
    {"ctrl", XK_Control_L},
    {"ctrl", XK_Control_R},
    {"alt", XK_Alt_L},
    {"alt", XK_Alt_R},
    {"cmd", XK_Super_L},
    {"cmd", XK_Super_R},
};

QString name_of(quint32 keysym)
{
    // Function keysyms are consecutive, so the number is computed: XK_F5 - XK_F1 + 1 gives "f5".
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return QStringLiteral("f%1").arg(keysym - XK_F1 + 1);
    for (const Named &n : NAMED) {
        if (n.keysym == keysym)
            return QString::fromLatin1(n.name);
    }
    return {};
}

bool is_lower_letter(quint32 keysym)
{
    // The division sign sits inside the Latin-1 run of small letters but has no case, so Caps Lock
    // must not affect it.
    return (keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_agrave && keysym <= XK_thorn && keysym != XK_division);
}

}  // namespace

quint32 X11Keymap::at(int keycode, int column) const
{
    const int row = keycode - min_keycode;
    // Without the column check, a column past per_keycode would read the next key's entries.
    if (row < 0 || column < 0 || column >= per_keycode)
        return 0;
    // The table is flat, per_keycode entries for each keycode: with min_keycode 8 and per_keycode
    // 4, keycode 10 in column 1 is entry 2 * 4 + 1 = 9.
    const int index = row * per_keycode + column;
    return index < keysyms.size() ? keysyms.at(index) : 0;
}

quint32 x11_base_keysym(const X11Keymap &map, int keycode)
{
    return map.at(keycode, 0);
}

quint32 x11_keysym(const X11Keymap &map, int keycode, const X11Modifiers &modifiers)
{
    const quint32 lower = map.at(keycode, 0);
    quint32 upper = map.at(keycode, 1);
    // A key with nothing in its Shift column keeps its plain keysym, so holding Shift does not
    // make it report 0.
    if (upper == 0)
        upper = lower;
    bool shifted = modifiers.shift;
    // Caps Lock inverts Shift for small letters only: with both active "a" stays "a", while Caps
    // Lock alone leaves "1" as "1".
    if (modifiers.caps_lock && is_lower_letter(lower))
        shifted = !shifted;
    return shifted ? upper : lower;
}

QString x11_keysym_char(quint32 keysym)
{
    uint point = 0;
    // Latin-1 keysyms equal their code points; other characters carry an offset of 0x01000000, so
    // 0x010020ac becomes U+20AC. Any other keysym yields an empty text.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        point = keysym;
    else if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
        point = keysym - 0x01000000;
    else
        return {};
    const QString text = QString::fromUcs4(&point, 1);
    return keynames::is_printable_char(text) ? text : QString();
}

HookKey x11_key(quint32 base_keysym, quint32 keysym, const QString &keysym_name)
{
    // The plain keysym goes first, so a named key keeps its name whatever the modifiers make of
    // it.
    if (const QString name = name_of(base_keysym); !name.isEmpty())
        return {name, {}, base_keysym};
    if (const QString name = name_of(keysym); !name.isEmpty())
        return {name, {}, keysym};
    // The character follows Shift but the code stays that of the plain key: Shift+A gives "A" with
    // the keysym of "a".
    if (const QString character = x11_keysym_char(keysym); !character.isEmpty())
        return {{}, character, base_keysym ? base_keysym : keysym};
    return {keysym_name.toLower(), {}, keysym ? keysym : base_keysym};
}

std::optional<HookKey> x11_named_key(const QString &name)
{
    for (int n = 1; n <= 24; ++n) {
        if (name == QStringLiteral("f%1").arg(n))
            return HookKey{name, {}, quint32(XK_F1 + n - 1)};
    }
    for (const Named &n : NAMED) {
        if (name == QLatin1String(n.name))
            return HookKey{name, {}, n.keysym};
    }
    return std::nullopt;
}

HookKey x11_char_key(const QString &character)
{
    const QVector<uint> points = character.toUcs4();
    // Counting code points rather than UTF-16 units lets a surrogate pair pass as one character.
    // Empty or longer text gets code 0.
    if (points.size() != 1)
        return {{}, character, 0};
    const uint point = points.at(0);
    const bool latin1 = (point >= 0x20 && point <= 0x7e) || (point >= 0xa0 && point <= 0xff);
    return {{}, character, latin1 ? point : 0x01000000 + point};
}

}  // namespace snaplark::hotkeys
