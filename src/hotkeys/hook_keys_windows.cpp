#include "hook_keys.h"

#include "keynames.h"

namespace snaplark::hotkeys {

namespace {

struct Named {
    const char *name;
    quint32 vk;
};

// Virtual key codes of the system (winuser.h); the first code of a name is
// the one its named key carries. The low-level hook reports the left and
// right modifier keys with their own codes.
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
    {"shift", 0x10},             // VK_SHIFT
    {"shift", 0xA0},             // VK_LSHIFT
    {"shift", 0xA1},             // VK_RSHIFT
    {"ctrl", 0x11},              // VK_CONTROL
    {"ctrl", 0xA2},              // VK_LCONTROL
    {"ctrl", 0xA3},              // VK_RCONTROL
    {"alt", 0x12},               // VK_MENU
    {"alt", 0xA4},               // VK_LMENU
    {"alt", 0xA5},               // VK_RMENU
    {"cmd", 0x5B},               // VK_LWIN
    {"cmd", 0x5C},               // VK_RWIN
};

constexpr quint32 VK_F1 = 0x70;
constexpr quint32 VK_F24 = 0x87;

}  // namespace

HookKey windows_key(quint32 vk, const QString &text)
{
    if (vk >= VK_F1 && vk <= VK_F24)
        return {QStringLiteral("f%1").arg(vk - VK_F1 + 1), {}, vk};
    for (const Named &n : NAMED) {
        if (n.vk == vk)
            return {QString::fromLatin1(n.name), {}, vk};
    }
    if (keynames::is_printable_char(text))
        return {{}, text, vk};
    if (vk == 0)
        return {};
    return {QStringLiteral("vk_%1").arg(vk), {}, vk};
}

std::optional<HookKey> windows_named_key(const QString &name)
{
    for (quint32 vk = VK_F1; vk <= VK_F24; ++vk) {
        if (name == QStringLiteral("f%1").arg(vk - VK_F1 + 1))
            return HookKey{name, {}, vk};
    }
    for (const Named &n : NAMED) {
        if (name == QLatin1String(n.name))
            return HookKey{name, {}, n.vk};
    }
    return std::nullopt;
}

HookKey windows_char_key(const QString &character, quint32 vk_scan)
{
    return {{}, character, vk_scan};
}

}  // namespace snaplark::hotkeys
