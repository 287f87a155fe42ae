#include "hook_keys.h"

#include "keynames.h"

namespace snaplark::hotkeys {

namespace {

struct Named {
    const char *name;
    quint32 vk;
};

// Virtual key codes of the system (winuser.h); the first code of a name is
// the one its hotkey registers.
const Named NAMED[] = {
    {"print_screen", 0x2C},      // VK_SNAPSHOT
    {"pause", 0x13},             // VK_PAUSE
    {"scroll_lock", 0x91},       // VK_SCROLL
    {"insert", 0x2D},            // VK_INSERT
    {"delete", 0x2E},            // VK_DELETE
    {"home", 0x24},              // VK_HOME
    {"end", 0x23},               // VK_END
    {"page_up", 0x21},           // VK_PRIOR
    {"page_down", 0x22},         // VK_NEXT
    {"backspace", 0x08},         // VK_BACK
    {"enter", 0x0D},             // VK_RETURN
    {"tab", 0x09},               // VK_TAB
    {"space", 0x20},             // VK_SPACE
    {"esc", 0x1B},               // VK_ESCAPE
    {"caps_lock", 0x14},         // VK_CAPITAL
    {"num_lock", 0x90},          // VK_NUMLOCK
    {"media_play_pause", 0xB3},  // VK_MEDIA_PLAY_PAUSE
    {"media_volume_mute", 0xAD}, // VK_VOLUME_MUTE
    {"media_volume_down", 0xAE}, // VK_VOLUME_DOWN
    {"media_volume_up", 0xAF},   // VK_VOLUME_UP
    {"media_previous", 0xB1},    // VK_MEDIA_PREV_TRACK
    {"media_next", 0xB0},        // VK_MEDIA_NEXT_TRACK
};

constexpr quint32 VK_F1 = 0x70;
constexpr quint32 VK_F24 = 0x87;

bool is_modifier_vk(quint32 vk)
{
    switch (vk) {
    case 0x10: case 0xA0: case 0xA1:  // VK_SHIFT, VK_LSHIFT, VK_RSHIFT
    case 0x11: case 0xA2: case 0xA3:  // VK_CONTROL, VK_LCONTROL, VK_RCONTROL
    case 0x12: case 0xA4: case 0xA5:  // VK_MENU, VK_LMENU, VK_RMENU
    case 0x5B: case 0x5C:             // VK_LWIN, VK_RWIN
    case 0x14: case 0x90:             // VK_CAPITAL, VK_NUMLOCK
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<WindowsHotkey> windows_hotkey(const QString &name, const VkScan &vk_scan)
{
    const auto [modifiers, key] = keynames::_split(name);
    if (key.isEmpty() || keynames::is_modifier(key))
        return std::nullopt;
    WindowsHotkey hotkey;
    hotkey.modifiers = WIN_MOD_NOREPEAT;
    if (modifiers.contains(QStringLiteral("ctrl")))
        hotkey.modifiers |= WIN_MOD_CONTROL;
    if (modifiers.contains(QStringLiteral("alt")))
        hotkey.modifiers |= WIN_MOD_ALT;
    if (modifiers.contains(QStringLiteral("shift")))
        hotkey.modifiers |= WIN_MOD_SHIFT;
    if (modifiers.contains(QStringLiteral("meta")))
        hotkey.modifiers |= WIN_MOD_WIN;
    for (const Named &n : NAMED) {
        if (key == QLatin1String(n.name)) {
            hotkey.vk = n.vk;
            return hotkey;
        }
    }
    for (quint32 vk = VK_F1; vk <= VK_F24; ++vk) {
        if (key == QStringLiteral("f%1").arg(vk - VK_F1 + 1)) {
            hotkey.vk = vk;
            return hotkey;
        }
    }
    // One character of the keyboard layout, with what the layout needs to
    // type it ("!" is Shift+1 on most layouts).
    if (key.size() != 1 || !keynames::is_printable_char(key) || !vk_scan)
        return std::nullopt;
    const int scan = vk_scan(key.at(0));
    if (scan < 0 || (scan & 0xff) == 0xff)
        return std::nullopt;
    hotkey.vk = quint32(scan & 0xff);
    if (scan & 0x100)
        hotkey.modifiers |= WIN_MOD_SHIFT;
    if (scan & 0x200)
        hotkey.modifiers |= WIN_MOD_CONTROL;
    if (scan & 0x400)
        hotkey.modifiers |= WIN_MOD_ALT;
    return hotkey;
}

QString windows_recorded_name(quint32 vk, const QString &text, bool ctrl, bool alt, bool shift, bool win)
{
    if (vk == 0 || is_modifier_vk(vk))
        return {};
    QString key;
    for (const Named &n : NAMED) {
        if (n.vk == vk) {
            key = QString::fromLatin1(n.name);
            break;
        }
    }
    if (key.isEmpty() && vk >= VK_F1 && vk <= VK_F24)
        key = QStringLiteral("f%1").arg(vk - VK_F1 + 1);
    if (key.isEmpty() && keynames::is_printable_char(text))
        key = text.toLower();
    if (key.isEmpty())
        return {};
    QStringList modifiers;
    if (ctrl)
        modifiers << QStringLiteral("ctrl");
    if (alt)
        modifiers << QStringLiteral("alt");
    if (shift)
        modifiers << QStringLiteral("shift");
    if (win)
        modifiers << QStringLiteral("meta");
    return keynames::join(modifiers, key);
}

}  // namespace snaplark::hotkeys
