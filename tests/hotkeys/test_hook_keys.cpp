/*
 * Checks, on small hand-built tables, how a hotkey name becomes an X11 grab or a Windows hotkey
 * and how a pressed key becomes a name again. A "_data" slot fills a table, and the slot of the
 * same name without the suffix runs once for each row. The X11 tests share MASKS, which x11_masks
 * derives from small_keymap and modifier_map; the Windows tests hand in vk_scan as the keyboard
 * layout. Two tests also close the circle: a recorded name has to be accepted by the function that
 * turns names into hotkeys.
 */
#include <QtTest>

#include <X11/keysym.h>

#include "hook_keys.h"

using namespace snaplark;
using namespace snaplark::hotkeys;

namespace {

// X11 keeps Shift, Lock and Control in bits 0 to 2 of a modifier state and Mod1 to Mod5 in bits 3
// to 7. So row n of a modifier map belongs to the bit 1 << n: row 6 is MOD4, which is 64.
constexpr quint16 MOD1 = 1 << 3, MOD2 = 1 << 4, MOD3 = 1 << 5, MOD4 = 1 << 6;

// A few keys of a US layout, keycodes from 10: "s"/"S", "1"/"!", Print,
// Control, Alt/Meta, Super, Num Lock, F9.
X11Keymap small_keymap()
{
    X11Keymap map;
    map.min_keycode = 10;
    map.per_keycode = 2;
    // A flat table with two entries per keycode, plain and shifted: the index is (keycode - 10) *
    // 2 + level. XK_exclam at index 3 is keycode 11 on level 1. The zeros fill empty levels;
    // dropping one would move every later key to a wrong place.
    map.keysyms = {XK_s, XK_S, XK_1, XK_exclam, XK_Print, XK_Sys_Req, XK_Control_L, 0,
                   XK_Alt_L, XK_Meta_L, XK_Super_L, 0, XK_Num_Lock, 0, XK_F9, 0};
    return map;
}

// Control on Control, Alt on Mod1, Num Lock on Mod2, Super on `super_on`.
X11ModifierMap modifier_map(int super_on = 6)
{
    X11ModifierMap map;
    map.per_modifier = 1;
    // Eight rows of one keycode each, in the order of the state bits; 0 means no key. Rows 2 to 4
    // are filled below, so a `super_on` in that range would overwrite one of them.
    map.keycodes = QVector<quint8>(8, 0);
    map.keycodes[2] = 13;
    map.keycodes[3] = 14;
    map.keycodes[4] = 16;
    map.keycodes[super_on] = 15;
    return map;
}

const X11Masks MASKS = x11_masks(small_keymap(), modifier_map());

int vk_scan(QChar c)
{
    // Coded as VkKeyScan does it: the low byte is the virtual key, the next byte the modifiers,
    // with 1 for Shift, 2 for Ctrl and 4 for Alt. 0x651 is key 0x51 with 6, so Ctrl and Alt. -1
    // means that no key types the character.
    switch (c.unicode()) {
    case 's': return 0x53;
    case '1': return 0x31;
    case '!': return 0x131;  // Shift+1
    case '@': return 0x651;  // Ctrl+Alt+Q, as on a German layout
    default: return -1;
    }
}

}  // namespace

// QTest columns and QFETCH need these types registered as metatypes. The macro specializes a Qt
// template, so it stands outside the namespaces and before the first use.
Q_DECLARE_METATYPE(std::optional<snaplark::hotkeys::X11Grab>)
Q_DECLARE_METATYPE(std::optional<snaplark::hotkeys::WindowsHotkey>)

class TestHookKeys : public QObject
{
    Q_OBJECT

private slots:
    void x11_masks_from_the_modifier_map()
    {
        // Alt_L is keycode 14, which modifier_map puts in row 3, hence 1 << 3.
        QCOMPARE(MASKS.alt, MOD1);
        QCOMPARE(MASKS.num_lock, MOD2);
        QCOMPARE(MASKS.meta, MOD4);
        // The logo key elsewhere is found there.
        QCOMPARE(x11_masks(small_keymap(), modifier_map(5)).meta, MOD3);
        // Nothing mapped: the usual places.
        const X11Masks none = x11_masks(small_keymap(), X11ModifierMap{});
        QCOMPARE(none.alt, MOD1);
        QCOMPARE(none.num_lock, MOD2);
        QCOMPARE(none.meta, MOD4);
    }

    void x11_grabs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<X11Grab>>("grab");
        // Returns the optional itself, as QTest insists that a streamed value has exactly the type
        // of its column.
        const auto grab = [](int keycode, quint16 modifiers) { return std::optional<X11Grab>(X11Grab{keycode, modifiers}); };
        const std::optional<X11Grab> none;
        QTest::newRow("letter") << "s" << grab(10, 0);
        QTest::newRow("ctrl+shift+s") << "ctrl+shift+s" << grab(10, X11_CONTROL | X11_SHIFT);
        QTest::newRow("any case and order") << "Shift+Ctrl+S" << grab(10, X11_CONTROL | X11_SHIFT);
        QTest::newRow("meta+shift+s") << "meta+shift+s" << grab(10, X11_SHIFT | MOD4);
        QTest::newRow("alt+print") << "alt+print_screen" << grab(12, MOD1);
        QTest::newRow("function key") << "f9" << grab(17, 0);
        // "!" is level 1 of keycode 11, so the grab has to add Shift by itself. The result equals
        // that of "shift+1" in the next row.
        QTest::newRow("character on the shift level") << "!" << grab(11, X11_SHIFT);
        QTest::newRow("shift+1") << "shift+1" << grab(11, X11_SHIFT);
        QTest::newRow("lone modifier") << "ctrl" << none;
        QTest::newRow("modifiers only") << "ctrl+shift" << none;
        QTest::newRow("logo key alone") << "cmd" << none;
        QTest::newRow("not on this keyboard") << "f35" << none;
        QTest::newRow("unknown") << "bogus" << none;
        QTest::newRow("empty") << "" << none;
    }
    void x11_grabs()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<X11Grab>, grab);
        const std::optional<X11Grab> got = x11_grab(small_keymap(), MASKS, name);
        // Compared first, since a failed QCOMPARE leaves the function: below, `got` is only
        // dereferenced when both hold a value.
        QCOMPARE(got.has_value(), grab.has_value());
        if (grab) {
            QCOMPARE(got->keycode, grab->keycode);
            QCOMPARE(got->modifiers, grab->modifiers);
        }
    }

    // Caps Lock and Num Lock on or off: the same hotkey, never another one.
    void x11_lock_states()
    {
        // An X11 key grab matches one exact modifier state, so each combination of the two locks
        // needs a grab of its own. The comparison fixes their order too.
        const QVector<quint16> variants = x11_lock_variants(MASKS);
        QCOMPARE(variants, (QVector<quint16>{0, X11_LOCK, MOD2, quint16(X11_LOCK | MOD2)}));
        for (const quint16 lock : variants)
            QCOMPARE(x11_effective_state(MASKS, quint16(X11_CONTROL | X11_SHIFT | lock)), quint16(X11_CONTROL | X11_SHIFT));
        QCOMPARE(x11_effective_state(MASKS, quint16(X11_CONTROL | 0x100)), X11_CONTROL);  // a mouse button held
        // Mod1 is Alt here and no lock, so it has to stay in the state.
        QCOMPARE(x11_effective_state(MASKS, quint16(X11_CONTROL | MOD1)), quint16(X11_CONTROL | MOD1));
    }

    void x11_recorded_names_data()
    {
        QTest::addColumn<int>("keycode");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("name");
        QTest::newRow("ctrl+shift+s") << 10 << int(X11_CONTROL | X11_SHIFT) << "ctrl+shift+s";
        QTest::newRow("all four, stored order") << 10 << int(MOD4 | X11_SHIFT | MOD1 | X11_CONTROL)
                                                << "ctrl+alt+shift+meta+s";
        QTest::newRow("caps lock and num lock left out") << 10 << int(X11_LOCK | MOD2) << "s";
        // The name comes from the plain level of the key with Shift put in front, not from the "!"
        // that the press would type.
        QTest::newRow("shifted digit by its key") << 11 << int(X11_SHIFT) << "shift+1";
        QTest::newRow("print with meta") << 12 << int(MOD4) << "meta+print_screen";
        QTest::newRow("function key") << 17 << 0 << "f9";
        QTest::newRow("lone control") << 13 << int(X11_CONTROL) << "";
        QTest::newRow("lone alt") << 14 << 0 << "";
        QTest::newRow("lone super") << 15 << 0 << "";
        QTest::newRow("num lock") << 16 << 0 << "";
        // The table ends at keycode 17; keycode 40 would be index 60 of 16 entries and must give
        // an empty name.
        QTest::newRow("no such key") << 40 << 0 << "";
    }
    void x11_recorded_names()
    {
        QFETCH(int, keycode);
        QFETCH(int, state);
        QFETCH(QString, name);
        QCOMPARE(x11_recorded_name(small_keymap(), MASKS, keycode, quint16(state)), name);
    }

    // What is recorded is what is grabbed again.
    void x11_recorded_name_grabs_the_same_key()
    {
        const X11Keymap map = small_keymap();
        // No lock bits among these states: the recorded name drops them, so the grab could not
        // give them back. The keycodes leave out 13 to 16, the modifiers and Num Lock, whose names
        // are empty.
        for (const quint16 state : {quint16(0), X11_SHIFT, quint16(X11_CONTROL | MOD1), quint16(MOD4 | X11_SHIFT)}) {
            for (int keycode : {10, 11, 12, 17}) {
                const std::optional<X11Grab> grab = x11_grab(map, MASKS, x11_recorded_name(map, MASKS, keycode, state));
                QVERIFY(grab);
                QCOMPARE(grab->keycode, keycode);
                QCOMPARE(grab->modifiers, state);
            }
        }
    }

    void windows_hotkeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<WindowsHotkey>>("hotkey");
        // Adds WIN_MOD_NOREPEAT to every expected hotkey, so the rows name just their own
        // modifiers. With that flag Windows sends no further hotkey messages while the key is
        // held.
        const auto key = [](quint32 modifiers, quint32 vk) {
            return std::optional<WindowsHotkey>(WindowsHotkey{modifiers | WIN_MOD_NOREPEAT, vk});
        };
        const std::optional<WindowsHotkey> none;
        QTest::newRow("print") << "print_screen" << key(0, 0x2C);
        QTest::newRow("ctrl+shift+s") << "ctrl+shift+s" << key(WIN_MOD_CONTROL | WIN_MOD_SHIFT, 0x53);
        QTest::newRow("meta+shift+s") << "meta+shift+s" << key(WIN_MOD_WIN | WIN_MOD_SHIFT, 0x53);
        QTest::newRow("alt+f4") << "alt+f4" << key(WIN_MOD_ALT, 0x73);
        // The function keys count up from 0x70 for F1: F24 is 0x70 + 23 = 0x87. Windows has no
        // code after that one, so "f25" below gives nothing.
        QTest::newRow("f24") << "f24" << key(0, 0x87);
        QTest::newRow("media key") << "media_next" << key(0, 0xB0);
        QTest::newRow("character needing shift") << "!" << key(WIN_MOD_SHIFT, 0x31);
        // vk_scan gives 0x651 for "@": the 6 becomes Ctrl and Alt, the 0x51 the key.
        QTest::newRow("character needing altgr") << "@" << key(WIN_MOD_CONTROL | WIN_MOD_ALT, 0x51);
        QTest::newRow("no key types it") << "ctrl+€" << none;
        QTest::newRow("f25") << "f25" << none;
        QTest::newRow("lone modifier") << "shift" << none;
        QTest::newRow("logo key alone") << "cmd" << none;
        QTest::newRow("empty") << "" << none;
    }
    void windows_hotkeys()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<WindowsHotkey>, hotkey);
        const std::optional<WindowsHotkey> got = windows_hotkey(name, &vk_scan);
        QCOMPARE(got.has_value(), hotkey.has_value());
        if (hotkey) {
            QCOMPARE(got->modifiers, hotkey->modifiers);
            QCOMPARE(got->vk, hotkey->vk);
        }
    }

    void windows_recorded_names_data()
    {
        QTest::addColumn<quint32>("vk");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("held");  // 1 ctrl, 2 alt, 4 shift, 8 win
        QTest::addColumn<QString>("name");
        // 5 is 1 + 4, Ctrl and Shift; the 12 in the next row is 4 + 8, Shift and Win.
        QTest::newRow("ctrl+shift+s") << quint32(0x53) << "s" << 5 << "ctrl+shift+s";
        QTest::newRow("win+shift+s") << quint32(0x53) << "s" << 12 << "shift+meta+s";
        QTest::newRow("print") << quint32(0x2C) << "" << 0 << "print_screen";
        QTest::newRow("f13 with alt") << quint32(0x7C) << "" << 2 << "alt+f13";
        QTest::newRow("space") << quint32(0x20) << " " << 0 << "space";
        QTest::newRow("left shift alone") << quint32(0xA0) << "" << 4 << "";
        QTest::newRow("right ctrl alone") << quint32(0xA3) << "" << 1 << "";
        QTest::newRow("left win alone") << quint32(0x5B) << "" << 8 << "";
        QTest::newRow("caps lock") << quint32(0x14) << "" << 0 << "";
        QTest::newRow("a key without a name") << quint32(0xFF) << "" << 0 << "";
    }
    void windows_recorded_names()
    {
        QFETCH(quint32, vk);
        QFETCH(QString, text);
        QFETCH(int, held);
        QFETCH(QString, name);
        QCOMPARE(windows_recorded_name(vk, text, held & 1, held & 2, held & 4, held & 8), name);
        // Any name that is recorded must also work as a hotkey. A new row whose name ends in a
        // character needs that character in vk_scan as well, or this check fails.
        if (!name.isEmpty())
            QVERIFY(windows_hotkey(name, &vk_scan));
    }
};

QTEST_GUILESS_MAIN(TestHookKeys)
#include "test_hook_keys.moc"
