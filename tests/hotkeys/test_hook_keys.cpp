/*
 * Checks how native key codes become a HookKey and when a pressed key counts as the wanted one,
 * for X11 and Windows alike. On X11 the path runs from a keymap and modifiers to a keysym, from
 * there with the base keysym to a HookKey, and then into same_key(). On Windows it starts from a
 * virtual key code and the typed text. The keymap is built by hand and the codes are passed in as
 * numbers, so no display, hook or real key press takes part.
 */
#include <QtTest>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "hook_keys.h"
#include "keynames.h"

using namespace snaplark;
using namespace snaplark::hotkeys;

// Lets a HookKey be stored in a QVariant, which the table columns and QFETCH need. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(snaplark::hotkeys::HookKey)

namespace {

// Three keys of a US layout: "s"/"S", "1"/"!", Print; keycodes from 10.
X11Keymap small_keymap()
{
    // Each keycode owns two entries, plain and shifted, so the place is (keycode - 10) * 2 +
    // level. Keycode 11 with Shift is entry 3, the exclamation mark. The six entries cover
    // keycodes 10 to 12, and the final 0 means that Print has no shifted symbol.
    X11Keymap map;
    map.min_keycode = 10;
    map.per_keycode = 2;
    map.keysyms = {XK_s, XK_S, XK_1, XK_exclam, XK_Print, 0};
    return map;
}

}  // namespace

class TestHookKeys : public QObject
{
    Q_OBJECT

private slots:
    // Every name the hook offers exists on both systems, and a press of that
    // key (as the system reports it) matches the named key parse_key gives.
    void named_keys_on_both_systems_data()
    {
        QTest::addColumn<QString>("name");
        // The rows come from the shared list, so a name added there is tested on both systems
        // without a change here.
        for (const QString &name : keynames::SPECIAL_KEYS)
            QTest::newRow(qPrintable(name)) << name;
    }
    void named_keys_on_both_systems()
    {
        QFETCH(QString, name);
        const std::optional<HookKey> x11 = x11_named_key(name);
        // QVERIFY leaves the function on failure, which keeps the lines below from dereferencing
        // an empty optional.
        QVERIFY(x11);
        QCOMPARE(x11->name, name);
        // Base and pressed keysym are the same here, as in a press without modifiers. The result
        // must equal the named key in full.
        QCOMPARE(x11_key(x11->vk, x11->vk, QString()), *x11);
        const std::optional<HookKey> windows = windows_named_key(name);
        QVERIFY(windows);
        QCOMPARE(windows->name, name);
        QCOMPARE(windows_key(windows->vk, QString()), *windows);
    }

    // The base is the key's keysym without modifiers, keysym is what the modifiers made of it. In
    // every row vk is the base: Shift+S types "S" but keeps XK_s, and Alt+Print stays XK_Print. A
    // HookKey lists name, character and vk; a key has either a name or a character, so space is
    // named and has no character.
    void x11_keys_data()
    {
        QTest::addColumn<quint32>("base");
        QTest::addColumn<quint32>("keysym");
        QTest::addColumn<HookKey>("expected");
        QTest::newRow("print") << quint32(XK_Print) << quint32(XK_Print) << HookKey{"print_screen", {}, XK_Print};
        QTest::newRow("alt+print gives sys_req") << quint32(XK_Print) << quint32(XK_Sys_Req)
                                                 << HookKey{"print_screen", {}, XK_Print};
        QTest::newRow("keypad enter") << quint32(XK_KP_Enter) << quint32(XK_KP_Enter)
                                      << HookKey{"enter", {}, XK_KP_Enter};
        QTest::newRow("shift+tab") << quint32(XK_Tab) << quint32(XK_ISO_Left_Tab) << HookKey{"tab", {}, XK_Tab};
        QTest::newRow("right shift") << quint32(XK_Shift_R) << quint32(XK_Shift_R) << HookKey{"shift", {}, XK_Shift_R};
        QTest::newRow("super") << quint32(XK_Super_L) << quint32(XK_Super_L) << HookKey{"cmd", {}, XK_Super_L};
        QTest::newRow("f24") << quint32(XK_F24) << quint32(XK_F24) << HookKey{"f24", {}, XK_F24};
        QTest::newRow("media next") << quint32(XF86XK_AudioNext) << quint32(XF86XK_AudioNext)
                                    << HookKey{"media_next", {}, XF86XK_AudioNext};
        QTest::newRow("space has no character") << quint32(XK_space) << quint32(XK_space)
                                                << HookKey{"space", {}, XK_space};
        QTest::newRow("letter") << quint32(XK_s) << quint32(XK_s) << HookKey{{}, "s", XK_s};
        QTest::newRow("shifted letter keeps base code") << quint32(XK_s) << quint32(XK_S) << HookKey{{}, "S", XK_s};
        QTest::newRow("shifted digit") << quint32(XK_1) << quint32(XK_exclam) << HookKey{{}, "!", XK_1};
        QTest::newRow("latin-1 umlaut") << quint32(XK_adiaeresis) << quint32(XK_adiaeresis)
                                        << HookKey{{}, "ä", XK_adiaeresis};
        // Keysyms for characters beyond the older sets are 0x01000000 plus the Unicode code point,
        // and 20ac is the euro sign.
        QTest::newRow("unicode keysym") << quint32(0x010020ac) << quint32(0x010020ac) << HookKey{{}, "€", 0x010020ac};
        QTest::newRow("other key named by its keysym")
            << quint32(XF86XK_Calculator) << quint32(XF86XK_Calculator) << HookKey{"xf86calculator", {}, XF86XK_Calculator};
    }
    void x11_keys()
    {
        QFETCH(quint32, base);
        QFETCH(quint32, keysym);
        QFETCH(HookKey, expected);
        // Only the calculator row passes a symbol name, which comes back in lower case as the
        // key's name. The other rows pass an empty string and so show that their names and
        // characters come from the keysyms alone.
        const char *symbol = nullptr;
        if (keysym == XF86XK_Calculator)
            symbol = "XF86Calculator";
        const HookKey key = x11_key(base, keysym, QString::fromLatin1(symbol));
        // Comparing field by field makes a failure say which part is wrong.
        QCOMPARE(key.name, expected.name);
        QCOMPARE(key.character, expected.character);
        QCOMPARE(key.vk, expected.vk);
    }

    // A pressed character key matches the key parse_key makes of its name,
    // with or without Shift, through its character or its base keysym.
    void x11_character_hotkeys_match_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("keycode");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("caps_lock");
        // Shift+S yields "S", which is not the wanted "s", but its base is still XK_s and that
        // makes the match. For "!" it is the other way round: the base is XK_1, and the character
        // matches.
        QTest::newRow("s") << "s" << 10 << false << false;
        QTest::newRow("shift+s") << "s" << 10 << true << false;
        QTest::newRow("caps lock s") << "s" << 10 << false << true;
        QTest::newRow("!") << "!" << 11 << true << false;
        QTest::newRow("1") << "1" << 11 << false << false;
    }
    void x11_character_hotkeys_match()
    {
        QFETCH(QString, name);
        QFETCH(int, keycode);
        QFETCH(bool, shift);
        QFETCH(bool, caps_lock);
        const X11Keymap map = small_keymap();
        const quint32 keysym = x11_keysym(map, keycode, X11Modifiers{shift, caps_lock});
        const HookKey pressed = x11_key(x11_base_keysym(map, keycode), keysym, QString());
        QVERIFY(keynames::same_key(pressed, x11_char_key(name)));
        // The counter-check: a comparison that accepted everything would pass the line above.
        QVERIFY(!keynames::same_key(pressed, *x11_named_key(QStringLiteral("print_screen"))));
    }

    void x11_keymap_levels()
    {
        // The braces below are X11Modifiers, Shift first and Caps Lock second; empty ones mean
        // neither.
        const X11Keymap map = small_keymap();
        QCOMPARE(x11_keysym(map, 10, {}), quint32(XK_s));
        QCOMPARE(x11_keysym(map, 10, {true, false}), quint32(XK_S));
        QCOMPARE(x11_keysym(map, 10, {true, true}), quint32(XK_s));  // Shift undoes Caps Lock on letters
        QCOMPARE(x11_keysym(map, 11, {false, true}), quint32(XK_1));  // Caps Lock leaves digits alone
        QCOMPARE(x11_keysym(map, 12, {true, false}), quint32(XK_Print));  // no second level: the first
        // Keycodes outside the map must give 0 and not read beside the table: 9 would lead to
        // entry -2 and 13 to entry 6, one past the last.
        QCOMPARE(x11_keysym(map, 9, {}), quint32(0));   // below the map
        QCOMPARE(x11_keysym(map, 13, {}), quint32(0));  // above it
    }

    // The text column is what the press would type, empty for keys that type nothing. A known name
    // wins over the text, so space stays "space" although it types a blank.
    void windows_keys_data()
    {
        QTest::addColumn<quint32>("vk");
        QTest::addColumn<QString>("text");
        QTest::addColumn<HookKey>("expected");
        QTest::newRow("snapshot") << quint32(0x2C) << "" << HookKey{"print_screen", {}, 0x2C};
        QTest::newRow("left shift") << quint32(0xA0) << "" << HookKey{"shift", {}, 0xA0};
        QTest::newRow("right win") << quint32(0x5C) << "" << HookKey{"cmd", {}, 0x5C};
        QTest::newRow("f13") << quint32(0x7C) << "" << HookKey{"f13", {}, 0x7C};
        QTest::newRow("space typing a blank") << quint32(0x20) << " " << HookKey{"space", {}, 0x20};
        QTest::newRow("letter") << quint32(0x53) << "s" << HookKey{{}, "s", 0x53};
        QTest::newRow("shifted letter") << quint32(0x53) << "S" << HookKey{{}, "S", 0x53};
        // Ctrl+S types the control character 0x13, which is no usable character. The key is then
        // named by its code in decimal, and 0x53 is 83.
        QTest::newRow("control character") << quint32(0x53) << "\x13" << HookKey{"vk_83", {}, 0x53};
        QTest::newRow("nothing") << quint32(0) << "" << HookKey{};
    }
    void windows_keys()
    {
        QFETCH(quint32, vk);
        QFETCH(QString, text);
        QFETCH(HookKey, expected);
        const HookKey key = windows_key(vk, text);
        QCOMPARE(key.name, expected.name);
        QCOMPARE(key.character, expected.character);
        QCOMPARE(key.vk, expected.vk);
    }

    void windows_character_hotkey_matches_shifted_press()
    {
        // The wanted key is a lower-case "s" and the press types "S", but both carry the code
        // 0x53. The "t" differs in code and character and must not match.
        const HookKey wanted = windows_char_key(QStringLiteral("s"), 0x53);
        QVERIFY(keynames::same_key(windows_key(0x53, QStringLiteral("S")), wanted));
        QVERIFY(!keynames::same_key(windows_key(0x54, QStringLiteral("t")), wanted));
    }
};

// Only a QCoreApplication is created, so the tests run without a display.
QTEST_GUILESS_MAIN(TestHookKeys)
#include "test_hook_keys.moc"
