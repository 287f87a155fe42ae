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

// The first keysym of a name is the one its hotkey grabs.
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
};

bool is_modifier_keysym(quint32 keysym)
{
    switch (keysym) {
    case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R:
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
    case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
    case XK_ISO_Level3_Shift: case XK_ISO_Level5_Shift: case XK_Mode_switch:
    case XK_Caps_Lock: case XK_Shift_Lock: case XK_Num_Lock:
        return true;
    default:
        return false;
    }
}

QString name_of(quint32 keysym)
{
    if (keysym >= XK_F1 && keysym <= XK_F35)
        return QStringLiteral("f%1").arg(keysym - XK_F1 + 1);
    for (const Named &n : NAMED) {
        if (n.keysym == keysym)
            return QString::fromLatin1(n.name);
    }
    return {};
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

int X11Keymap::max_keycode() const
{
    return per_keycode > 0 ? min_keycode + int(keysyms.size()) / per_keycode - 1 : min_keycode - 1;
}

X11Masks x11_masks(const X11Keymap &map, const X11ModifierMap &modifiers)
{
    X11Masks masks;
    bool alt = false, num = false, meta = false;
    // Mod1 … Mod5 only: Shift, Lock and Control are fixed bits.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const quint16 bit = quint16(1 << modifier);
        for (int i = 0; i < modifiers.per_modifier; ++i) {
            const int keycode = modifiers.keycodes.value(modifier * modifiers.per_modifier + i);
            if (keycode == 0)
                continue;
            for (int column = 0; column < map.per_keycode; ++column) {
                const quint32 keysym = map.at(keycode, column);
                if (!alt && (keysym == XK_Alt_L || keysym == XK_Alt_R)) {
                    masks.alt = bit;
                    alt = true;
                } else if (!num && keysym == XK_Num_Lock) {
                    masks.num_lock = bit;
                    num = true;
                } else if (!meta && (keysym == XK_Super_L || keysym == XK_Super_R)) {
                    masks.meta = bit;
                    meta = true;
                }
            }
        }
    }
    return masks;
}

quint32 x11_keysym(const QString &key)
{
    if (keynames::is_modifier(key))
        return 0;
    for (const Named &n : NAMED) {
        if (key == QLatin1String(n.name))
            return n.keysym;
    }
    for (int n = 1; n <= 35; ++n) {
        if (key == QStringLiteral("f%1").arg(n))
            return XK_F1 + n - 1;
    }
    if (!keynames::is_printable_char(key))
        return 0;
    const uint point = key.toUcs4().at(0);
    const bool latin1 = (point >= 0x20 && point <= 0x7e) || (point >= 0xa0 && point <= 0xff);
    return latin1 ? point : 0x01000000 + point;
}

std::optional<X11Grab> x11_grab(const X11Keymap &map, const X11Masks &masks, const QString &name)
{
    const auto [modifiers, key] = keynames::_split(name);
    const quint32 keysym = x11_keysym(key);
    if (keysym == 0)
        return std::nullopt;
    quint16 state = 0;
    if (modifiers.contains(QStringLiteral("ctrl")))
        state |= X11_CONTROL;
    if (modifiers.contains(QStringLiteral("alt")))
        state |= masks.alt;
    if (modifiers.contains(QStringLiteral("shift")))
        state |= X11_SHIFT;
    if (modifiers.contains(QStringLiteral("meta")))
        state |= masks.meta;
    // The key whose first keysym it is; else the one that has it on the
    // Shift level.
    for (int column = 0; column < 2; ++column) {
        for (int keycode = map.min_keycode; keycode <= map.max_keycode(); ++keycode) {
            if (map.at(keycode, column) == keysym)
                return X11Grab{keycode, quint16(column == 1 ? state | X11_SHIFT : state)};
        }
    }
    return std::nullopt;
}

QVector<quint16> x11_lock_variants(const X11Masks &masks)
{
    return {0, X11_LOCK, masks.num_lock, quint16(X11_LOCK | masks.num_lock)};
}

quint16 x11_effective_state(const X11Masks &masks, quint16 state)
{
    return quint16(state & 0xff & ~(X11_LOCK | masks.num_lock));
}

QString x11_recorded_name(const X11Keymap &map, const X11Masks &masks, int keycode, quint16 state)
{
    const quint32 base = map.at(keycode, 0);
    if (base == 0 || is_modifier_keysym(base))
        return {};
    QString key = name_of(base);
    if (key.isEmpty())
        key = x11_keysym_char(base).toLower();
    if (key.isEmpty())
        return {};
    QStringList modifiers;
    if (state & X11_CONTROL)
        modifiers << QStringLiteral("ctrl");
    if (state & masks.alt)
        modifiers << QStringLiteral("alt");
    if (state & X11_SHIFT)
        modifiers << QStringLiteral("shift");
    if (state & masks.meta)
        modifiers << QStringLiteral("meta");
    return keynames::join(modifiers, key);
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

}  // namespace snaplark::hotkeys
