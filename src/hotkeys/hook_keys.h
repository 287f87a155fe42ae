#pragma once

#include <optional>

#include <QString>
#include <QVector>

#include "keyboard_hook.h"

// What the platform hooks decide about keys, as pure functions.
namespace snaplark::hotkeys {

// --- X11 (keysyms) ---

// The core keyboard mapping: keysyms_per_keycode columns per keycode,
// starting at min_keycode.
struct X11Keymap {
    int min_keycode = 8;
    int per_keycode = 0;
    QVector<quint32> keysyms;

    quint32 at(int keycode, int column) const;
};

// The modifier state the hook tracks itself: recorded device events carry
// no modifier state of their own.
struct X11Modifiers {
    bool shift = false;
    bool caps_lock = false;
};

// The keysym a key produces with these modifiers, and the key's base keysym.
quint32 x11_keysym(const X11Keymap &map, int keycode, const X11Modifiers &modifiers);
quint32 x11_base_keysym(const X11Keymap &map, int keycode);
// The character a keysym types, or "" (white space and control keysyms give "").
QString x11_keysym_char(quint32 keysym);
// The hook key of a press: named by its base keysym or its keysym, else the
// character it types with the key's base keysym as code, else keysym_name.
HookKey x11_key(quint32 base_keysym, quint32 keysym, const QString &keysym_name);
std::optional<HookKey> x11_named_key(const QString &name);
HookKey x11_char_key(const QString &character);

// --- Windows (virtual key codes) ---

HookKey windows_key(quint32 vk, const QString &text);
std::optional<HookKey> windows_named_key(const QString &name);
// vk_scan: the virtual key that types the character, 0 when none does.
HookKey windows_char_key(const QString &character, quint32 vk_scan);

}  // namespace snaplark::hotkeys
