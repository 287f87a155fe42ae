/*
 * Checks the conversions between a key's stored name, such as ctrl+shift+s, and four other forms:
 * a trigger text, a Qt key code, a desktop's description and the German text a user reads. Most
 * tests are tables whose rows run one at a time through a single conversion, and some feed one
 * conversion's result into another to prove that nothing is lost on the way back. Conversions that
 * can fail are expected to give an empty optional, while splitting, normalizing and displaying
 * give plain values. The tests share only constants, so their order does not matter.
 */
#include <QKeySequence>
#include <QtTest>

#include "keynames.h"

using namespace snaplark;
using namespace snaplark::keynames;

// QtTest carries column values by their meta type, so these optionals are declared to it. The
// macro specializes a Qt template and has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Typed empty values for the tables: a cell must have exactly the type of its column, so a bare
// std::nullopt would not fit.
const std::optional<QString> NONE_TEXT;
const std::optional<int> NONE_CODE;

// Decodes as UTF-8 because some rows hold umlauts: ä is two bytes there and would become two
// characters if read as Latin-1.
std::optional<QString> text(const char *value) { return QString::fromUtf8(value); }

}  // namespace

// QtTest finds the private slots through the meta object and pairs each slot with the one of the
// same name plus _data. That one runs first and fills the table, then the test slot runs once per
// row. Renaming only one of a pair breaks the link.
class TestKeynames : public QObject
{
    Q_OBJECT

private slots:
    // Every row of the special keys: trigger, Qt key, and back from the Qt key.
    void special_keys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("qt_key");
        // The key is stored as int so that it matches the int column; the Qt::Key constants
        // convert on their own.
        const struct { const char *name, *trigger; int key; } rows[] = {
            {"print_screen", "Print", Qt::Key_Print}, {"pause", "Pause", Qt::Key_Pause},
            {"scroll_lock", "Scroll_Lock", Qt::Key_ScrollLock}, {"insert", "Insert", Qt::Key_Insert},
            {"delete", "Delete", Qt::Key_Delete}, {"home", "Home", Qt::Key_Home}, {"end", "End", Qt::Key_End},
            {"page_up", "Page_Up", Qt::Key_PageUp}, {"page_down", "Page_Down", Qt::Key_PageDown},
            {"backspace", "BackSpace", Qt::Key_Backspace}, {"enter", "Return", Qt::Key_Return},
            {"tab", "Tab", Qt::Key_Tab}, {"space", "space", Qt::Key_Space}, {"esc", "Escape", Qt::Key_Escape},
            {"caps_lock", "Caps_Lock", Qt::Key_CapsLock}, {"num_lock", "Num_Lock", Qt::Key_NumLock},
            {"media_play_pause", "XF86AudioPlay", Qt::Key_MediaTogglePlayPause},
            {"media_volume_mute", "XF86AudioMute", Qt::Key_VolumeMute},
            {"media_volume_down", "XF86AudioLowerVolume", Qt::Key_VolumeDown},
            {"media_volume_up", "XF86AudioRaiseVolume", Qt::Key_VolumeUp},
            {"media_previous", "XF86AudioPrev", Qt::Key_MediaPrevious},
            {"media_next", "XF86AudioNext", Qt::Key_MediaNext},
        };
        for (const auto &row : rows)
            QTest::newRow(row.name) << row.name << row.trigger << row.key;
    }
    void special_keys()
    {
        QFETCH(QString, name);
        QFETCH(QString, trigger);
        QFETCH(int, qt_key);
        QCOMPARE(keynames::to_trigger(name), std::optional<QString>(trigger));
        // PRINT_SCREEN has to give the same trigger as print_screen, so the lookup must ignore
        // case.
        QCOMPARE(keynames::to_trigger(name.toUpper()), std::optional<QString>(trigger));
        QCOMPARE(keynames::to_qt(name), std::optional<int>(qt_key));
        QCOMPARE(keynames::from_qt(qt_key), std::optional<QString>(name));
        // With all four modifier bits set, from_qt has to separate them from the key before it can
        // look the key up. The prefix is written in the order from_qt puts out, ctrl, alt, shift,
        // meta; any other order would not compare equal.
        QCOMPARE(keynames::from_qt(*keynames::to_qt(QStringLiteral("ctrl+alt+shift+meta+") + name)),
                 std::optional<QString>(QStringLiteral("ctrl+alt+shift+meta+") + name));
    }

    void to_trigger_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("combination") << "ctrl+shift+s" << text("CTRL+SHIFT+s");
        // A trigger keeps the modifiers in the order given and writes meta as LOGO. from_qt and
        // normalized sort them instead.
        QTest::newRow("every modifier, given order") << "meta+shift+alt+ctrl+k" << text("LOGO+SHIFT+ALT+CTRL+k");
        QTest::newRow("f1") << "f1" << text("F1");
        QTest::newRow("f12") << "F12" << text("F12");
        QTest::newRow("f24") << "f24" << text("F24");
        // Triggers end at f24, although to_qt goes on to f35. A name can therefore have a Qt code
        // and no trigger.
        QTest::newRow("f25") << "f25" << NONE_TEXT;
        QTest::newRow("f0") << "f0" << NONE_TEXT;
        // The number must be written plainly: f01 is not accepted as another spelling of f1.
        QTest::newRow("f leading zero") << "f01" << NONE_TEXT;
        QTest::newRow("escape alias") << "Escape" << text("Escape");
        QTest::newRow("return alias") << "ctrl+return" << text("CTRL+Return");
        // Only the last part is the key. The foo before it is no modifier, so it is left out and
        // the rest still converts.
        QTest::newRow("no modifier name dropped") << "ctrl+foo+s" << text("CTRL+s");
        // Empty parts are dropped, which makes ctrl the last part and thus the key. A modifier has
        // no trigger as a key, so there is no result.
        QTest::newRow("trailing plus") << "ctrl+" << NONE_TEXT;
        QTest::newRow("blanks around parts") << " alt + x " << text("ALT+x");
        QTest::newRow("umlaut") << "ä" << text("ä");
        QTest::newRow("plain modifier name") << "shift" << NONE_TEXT;
        QTest::newRow("empty") << "" << NONE_TEXT;
        QTest::newRow("only plus signs") << "++" << NONE_TEXT;
        QTest::newRow("unknown word") << "hyper" << NONE_TEXT;
        // Without a number, f is an ordinary letter and must not be caught by the function key
        // rule.
        QTest::newRow("f alone") << "f" << text("f");
    }
    void to_trigger()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(keynames::to_trigger(name), expected);
    }

    void to_qt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("letter") << "s" << std::optional<int>(Qt::Key_S);
        QTest::newRow("combination") << "ctrl+shift+s" << std::optional<int>(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
        QTest::newRow("meta alt") << "meta+alt+1" << std::optional<int>(Qt::META | Qt::ALT | Qt::Key_1);
        QTest::newRow("f1") << "f1" << std::optional<int>(Qt::Key_F1);
        QTest::newRow("f35") << "f35" << std::optional<int>(Qt::Key_F35);
        // F35 is the last function key Qt defines. Counting one further from Qt::Key_F1 would land
        // on the code of a different key, so the bound is needed.
        QTest::newRow("f36") << "f36" << NONE_CODE;
        // Parts are separated by plus signs only, so the minus is left as a key of its own.
        QTest::newRow("punctuation") << "shift+-" << std::optional<int>(Qt::SHIFT | Qt::Key_Minus);
        // An umlaut has a trigger but no Qt code here, so such a key cannot be handed to a service
        // that takes codes.
        QTest::newRow("a-umlaut") << "ä" << NONE_CODE;
        QTest::newRow("sharp s") << "ß" << NONE_CODE;
        QTest::newRow("return alias") << "return" << std::optional<int>(Qt::Key_Return);
        QTest::newRow("unknown word") << "foo" << NONE_CODE;
        QTest::newRow("empty") << "" << NONE_CODE;
    }
    void to_qt()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(keynames::to_qt(name), expected);
    }

    void from_qt_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<std::optional<QString>>("expected");
        // Zero is the code of no key at all and must not become an empty name.
        QTest::newRow("zero") << 0 << NONE_TEXT;
        // Space is also a printable character; the special name has to win, or the result would be
        // a blank.
        QTest::newRow("space") << int(Qt::Key_Space) << text("space");
        // The modifiers come out as ctrl before meta even though the code was put together the
        // other way round.
        QTest::newRow("table order, not bit order")
            << int(Qt::META | Qt::CTRL | Qt::Key_Print) << text("ctrl+meta+print_screen");
        // Qt's letter codes are those of the capitals, so the S has to be lowered for the name.
        QTest::newRow("ctrl shift s") << int(Qt::CTRL | Qt::SHIFT | Qt::Key_S) << text("ctrl+shift+s");
        QTest::newRow("f35") << int(Qt::Key_F35) << text("f35");
        QTest::newRow("digit") << int(Qt::ALT | Qt::Key_7) << text("alt+7");
        QTest::newRow("tilde") << int(Qt::Key_AsciiTilde) << text("~");
        // Qt has a code for this letter, but from_qt refuses it just as to_qt refuses ä, which
        // keeps both directions in step.
        QTest::newRow("accented letter") << int(Qt::Key_Adiaeresis) << NONE_TEXT;
        // The name enter belongs to Qt::Key_Return. If the keypad's key took it too, that code
        // would come back from to_qt as a different one.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << NONE_TEXT;
        // Once the modifier bits are taken off, no key remains.
        QTest::newRow("modifiers only") << int(Qt::CTRL) << NONE_TEXT;
    }
    void from_qt()
    {
        QFETCH(int, code);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(keynames::from_qt(code), expected);
    }

    // A name (modifiers in table order) survives the trip through Qt key codes and the key
    // sequence the desktop's shortcut service stores.
    void qt_round_trip_data()
    {
        QTest::addColumn<QString>("name");
        // Each name has its modifiers in the order from_qt writes them, because the test compares
        // the text exactly.
        for (const char *name : {"print_screen", "ctrl+shift+s", "shift+meta+s", "alt+f4", "f13", "f35", "k", "1",
                                 "ctrl+alt+delete", "shift+media_next", "ctrl+/"})
            QTest::newRow(name) << name;
    }
    void qt_round_trip()
    {
        QFETCH(QString, name);
        const std::optional<int> code = keynames::to_qt(name);
        // Leaves the test when there is no code, so the dereferences below have a value.
        QVERIFY(code);
        QCOMPARE(keynames::from_qt(*code), std::optional<QString>(name));
        // The direct way back is checked first; if only the comparison after this line fails, the
        // key sequence has changed the code.
        const QKeySequence sequence(*code);
        QCOMPARE(keynames::from_qt(sequence[0]), std::optional<QString>(name));
    }

    void from_description_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("meta shift s") << "Meta+Shift+S" << text("meta+shift+s");
        QTest::newRow("german with blanks") << "Strg + Umschalt + Druck" << text("ctrl+shift+print_screen");
        QTest::newRow("f9") << "F9" << text("f9");
        // Descriptions are not held to the limits of f24 or f35: f99 is read as a name, though
        // to_qt has no code for it.
        QTest::newRow("f99 digits") << "F99" << text("f99");
        // An unknown modifier makes the whole description fail, unlike in to_trigger. Dropping it
        // would turn Hyper+S into plain s, a different shortcut.
        QTest::newRow("hyper") << "Hyper+S" << NONE_TEXT;
        QTest::newRow("page up with underscore") << "Page_Up" << text("page_up");
        // Page_Up is read with its underscore, yet an underscore standing alone is a key and must
        // survive.
        QTest::newRow("ctrl underscore") << "Ctrl+_" << text("ctrl+_");
        QTest::newRow("control alt del") << "Control+Alt+Del" << text("ctrl+alt+delete");
        // Three words for the same modifier give meta three times; from_description does not
        // remove repeats, normalized does.
        QTest::newRow("super logo win") << "Super+Logo+Win+x" << text("meta+meta+meta+x");
        QTest::newRow("unknown last word") << "Ctrl+Foo" << NONE_TEXT;
        QTest::newRow("empty") << "" << NONE_TEXT;
        QTest::newRow("blanks only") << "  " << NONE_TEXT;
        QTest::newRow("empty parts dropped") << "Alt++X" << text("alt+x");
        QTest::newRow("umlaut letter") << "Ctrl+Ä" << text("ctrl+ä");
    }
    void from_description()
    {
        QFETCH(QString, description);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(keynames::from_description(description), expected);
    }

    // Every word of the two description tables.
    void description_words_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("name");
        // English and German words, several to one name, so the way from a word to a name cannot
        // be reversed by this table.
        const struct { const char *word, *name; } keys[] = {
            {"Print", "print_screen"}, {"Druck", "print_screen"}, {"SysReq", "print_screen"}, {"Pause", "pause"},
            {"Scroll_Lock", "scroll_lock"}, {"Rollen", "scroll_lock"}, {"Ins", "insert"}, {"Insert", "insert"},
            {"Einfg", "insert"}, {"Del", "delete"}, {"Delete", "delete"}, {"Entf", "delete"}, {"Home", "home"},
            {"Pos1", "home"}, {"End", "end"}, {"Ende", "end"}, {"PgUp", "page_up"}, {"PageUp", "page_up"},
            {"BildAuf", "page_up"}, {"PgDown", "page_down"}, {"Page_Down", "page_down"}, {"BildAb", "page_down"},
            {"Backspace", "backspace"}, {"Return", "enter"}, {"Enter", "enter"}, {"Tab", "tab"},
            {"Space", "space"}, {"Leertaste", "space"}, {"Esc", "esc"}, {"Escape", "esc"},
        };
        for (const auto &row : keys)
            QTest::newRow(row.word) << row.word << row.name;
        const struct { const char *word, *name; } modifiers[] = {
            {"Ctrl", "ctrl"}, {"STRG", "ctrl"}, {"control", "ctrl"}, {"Alt", "alt"}, {"Shift", "shift"},
            {"Umschalt", "shift"}, {"Meta", "meta"}, {"Super", "meta"}, {"Logo", "meta"}, {"Win", "meta"},
        };
        for (const auto &row : modifiers) {
            // The prefix sets these row tags apart from the key rows. Tab is added because a
            // description needs a key: Ctrl becomes Ctrl+Tab and is expected as ctrl+tab.
            QTest::newRow(qPrintable(QStringLiteral("modifier %1").arg(QString::fromLatin1(row.word))))
                << QStringLiteral("%1+Tab").arg(QString::fromLatin1(row.word)) << row.name + QStringLiteral("+tab");
        }
    }
    void description_words()
    {
        QFETCH(QString, word);
        QFETCH(QString, name);
        QCOMPARE(keynames::from_description(word), std::optional<QString>(name));
    }

    void split_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "" << QStringList() << "";
        QTest::newRow("plus only") << "+" << QStringList() << "";
        QTest::newRow("trimmed and lowered") << " Ctrl + SHIFT + S " << QStringList{"ctrl", "shift"} << "s";
        QTest::newRow("unknown part dropped") << "ctrl+foo+s" << QStringList{"ctrl"} << "s";
        // Aliases apply to the last part only: return becomes enter, while escape stands in a
        // modifier's place, is none, and is dropped.
        QTest::newRow("alias on the key only") << "escape+return" << QStringList() << "enter";
        // The last part that is not empty becomes the key even if it is a modifier; callers have
        // to deal with that.
        QTest::newRow("trailing plus") << "ctrl+" << QStringList() << "ctrl";
    }
    void split()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, modifiers);
        QFETCH(QString, key);
        const auto [got_modifiers, got_key] = keynames::_split(name);
        QCOMPARE(got_modifiers, modifiers);
        QCOMPARE(got_key, key);
    }

    // What the user reads, wherever a key is shown.
    void display_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("print") << "print_screen" << "Druck";
        QTest::newRow("ctrl shift s") << "ctrl+shift+s" << "Strg+Umschalt+S";
        QTest::newRow("function key") << "f9" << "F9";
        QTest::newRow("meta shift s") << "meta+shift+s" << "Meta+Umschalt+S";
        // The shown order is Meta, Strg, Alt, Umschalt, whatever the order given, and differs from
        // the stored one.
        QTest::newRow("all modifiers, as Qt orders them") << "shift+alt+ctrl+meta+x" << "Meta+Strg+Alt+Umschalt+X";
        QTest::newRow("any case, aliases") << "Ctrl+Escape" << "Strg+Esc";
        QTest::newRow("page up") << "alt+page_up" << "Alt+Bild auf";
        QTest::newRow("umlaut") << "ctrl+ä" << "Strg+Ä";
        // Letters are shown as capitals, but the capital form of ß would be the two letters SS, so
        // it stays.
        QTest::newRow("sharp s stays") << "ß" << "ß";
        QTest::newRow("digit") << "shift+1" << "Umschalt+1";
        // to_trigger gives nothing for a lone modifier, yet the display still has to name it.
        QTest::newRow("a lone modifier, as stored before") << "ctrl" << "Strg";
        QTest::newRow("the logo key by its old name") << "cmd" << "Meta";
        QTest::newRow("media key") << "media_next" << "Nächster Titel";
        // A name that is not known is shown unchanged, not as an empty text.
        QTest::newRow("outside the vocabulary") << "xf86calculator" << "xf86calculator";
        QTest::newRow("empty") << "" << "";
    }
    void display()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(keynames::display(name), shown);
    }

    // Every special key has a German text, and the desktop's descriptions
    // read the ones a description may carry back.
    void special_labels()
    {
        for (const Special &s : SPECIAL) {
            QVERIFY2(!s.label.isEmpty() && s.label != s.name, qPrintable(s.name));
            // A label may be unreadable as a description, but if it is read, it must lead to the
            // same name and not to another key.
            if (const auto back = keynames::from_description(s.label))
                QCOMPARE(*back, s.name);
        }
        // Here a result is required, so a shown combination with a special key must be readable as
        // a whole.
        QCOMPARE(keynames::from_description(keynames::display(QStringLiteral("ctrl+shift+page_down"))),
                 text("ctrl+shift+page_down"));
        // The empty entry is left out before joining, so no stray comma appears between the two
        // keys.
        QCOMPARE(keynames::display_list({"f9", "", "ctrl+shift+s"}), QStringLiteral("F9, Strg+Umschalt+S"));
    }

    void normalized_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("order and case") << "Shift+Ctrl+S" << "ctrl+shift+s";
        // Repeated modifiers are merged, so equal shortcuts are stored as equal texts.
        QTest::newRow("twice the same modifier") << "ctrl+ctrl+f9" << "ctrl+f9";
        QTest::newRow("alias") << "alt+return" << "alt+enter";
        // Without any part left the result is an empty text, not a failure.
        QTest::newRow("empty") << " + " << "";
    }
    void normalized()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QCOMPARE(keynames::normalized(name), stored);
    }

    void modifiers_are_no_keys()
    {
        // The name is also the failure message, since a loop has no row tag to tell which one
        // failed.
        for (const char *name : {"ctrl", "alt", "shift", "meta", "cmd", "super"})
            QVERIFY2(keynames::is_modifier(QString::fromLatin1(name)), name);
        // Caps lock counts as a key here, and an empty name is not a modifier either.
        for (const char *name : {"s", "f9", "print_screen", "caps_lock", ""})
            QVERIFY2(!keynames::is_modifier(QString::fromLatin1(name)), name);
    }
};


// Starts without a GUI application, so no display is needed; the key sequence above only holds
// codes.
QTEST_GUILESS_MAIN(TestKeynames)
#include "test_keynames.moc"
