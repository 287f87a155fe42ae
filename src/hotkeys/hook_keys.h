#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QVector>

// What the platform hooks decide about keys, as pure functions.
namespace snaplark::hotkeys {

// --- X11 (keysyms, keycodes, modifier masks) ---

// The core keyboard mapping: per_keycode columns per keycode, starting at
// min_keycode.
struct X11Keymap {
    int min_keycode = 8;
    int per_keycode = 0;
    QVector<quint32> keysyms;

    quint32 at(int keycode, int column) const;
    int max_keycode() const;
};

// The modifier mapping: per_modifier keycodes for each of the eight
// modifiers (Shift, Lock, Control, Mod1 … Mod5), 0 where unused.
struct X11ModifierMap {
    int per_modifier = 0;
    QVector<quint8> keycodes;
};

// Where this server keeps the modifiers that are no fixed bit.
struct X11Masks {
    quint16 alt = 1 << 3;       // Mod1
    quint16 num_lock = 1 << 4;  // Mod2
    quint16 meta = 1 << 6;      // Mod4, the logo key
};

constexpr quint16 X11_SHIFT = 1 << 0;
constexpr quint16 X11_LOCK = 1 << 1;
constexpr quint16 X11_CONTROL = 1 << 2;

X11Masks x11_masks(const X11Keymap &map, const X11ModifierMap &modifiers);

// A key with the exact modifier state that triggers it.
struct X11Grab {
    int keycode = 0;
    quint16 modifiers = 0;
    friend bool operator==(const X11Grab &a, const X11Grab &b)
    {
        return a.keycode == b.keycode && a.modifiers == b.modifiers;
    }
};

// The keysym of a key name's key part; 0 for none (unknown, a modifier).
quint32 x11_keysym(const QString &key);
// The grab of a key name on this keyboard; none when the name is no hotkey
// or its key is not on the keyboard. A character on the second level of its
// key ("!") needs Shift.
std::optional<X11Grab> x11_grab(const X11Keymap &map, const X11Masks &masks, const QString &name);
// The lock states a grab is made for as well: Caps Lock and Num Lock on or off.
QVector<quint16> x11_lock_variants(const X11Masks &masks);
// A press's state without the lock keys and the mouse buttons.
quint16 x11_effective_state(const X11Masks &masks, quint16 state);
// The key name a press records ("ctrl+shift+s", "print_screen"), named by
// the key's first keysym; "" for a modifier or lock key and for keys
// outside the vocabulary.
QString x11_recorded_name(const X11Keymap &map, const X11Masks &masks, int keycode, quint16 state);
// The character a keysym types, or "" (white space and control keysyms give "").
QString x11_keysym_char(quint32 keysym);

// --- Windows (virtual key codes, RegisterHotKey flags) ---

constexpr quint32 WIN_MOD_ALT = 0x0001;
constexpr quint32 WIN_MOD_CONTROL = 0x0002;
constexpr quint32 WIN_MOD_SHIFT = 0x0004;
constexpr quint32 WIN_MOD_WIN = 0x0008;
constexpr quint32 WIN_MOD_NOREPEAT = 0x4000;

struct WindowsHotkey {
    quint32 modifiers = 0;  // WIN_MOD_* flags, always with WIN_MOD_NOREPEAT
    quint32 vk = 0;
};

// VkKeyScanW's answer for a character: the virtual key in the low byte, the
// Shift (1), Ctrl (2) and Alt (4) it needs in the high byte; -1 when no key
// types it.
using VkScan = std::function<int(QChar character)>;

// The system hotkey of a key name; none when it is no hotkey here.
std::optional<WindowsHotkey> windows_hotkey(const QString &name, const VkScan &vk_scan);
// The key name a key down records; text: what the key types without any
// modifier. "" for a modifier key and for keys outside the vocabulary.
QString windows_recorded_name(quint32 vk, const QString &text, bool ctrl, bool alt, bool shift, bool win);

}  // namespace snaplark::hotkeys
