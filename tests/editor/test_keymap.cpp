/*
 * Checks the key binding functions: whether a changed map survives a save and a later load, how
 * bindings and modifiers become German labels and Qt flags, which clashes are reported and which
 * key events match. Tests start from keymap::defaults() and override a few entries, so expected
 * values also rest on the untouched defaults. Qt Test runs a slot once per row of the slot with
 * the same name plus _data, and QFETCH reads the row by column name.
 */
#include <QKeyEvent>
#include <QtTest>

#include "config.h"
#include "editor/keymap.h"

using namespace snaplark;

class TestKeymap : public QObject
{
    Q_OBJECT

private slots:
    void defaults_round_trip_through_settings_file()
    {
        {
            // The inner block ends cfg's life before reopened is built, so the values come back
            // through storage and not from the same object. The first comparison needs settings
            // without bindings that differ from the defaults.
            config::Config cfg;
            QCOMPARE(keymap::load(&cfg), keymap::defaults());
            QCOMPARE(keymap::defaults().size(), 23);
            keymap::KeyMap values = keymap::defaults();
            values[QStringLiteral("undo")] = QString();
            values[QStringLiteral("tool_pen")] = QStringLiteral("Ctrl+Shift+P");
            values[QStringLiteral("drag_modifier")] = QStringLiteral("meta");
            keymap::save(&cfg, values);
        }
        config::Config reopened;  // a second handle reads the file written above
        const keymap::KeyMap loaded = keymap::load(&reopened);
        // An empty string is a stored choice, distinct from a missing key: undo stays unbound
        // after loading, has an empty label and does not match Ctrl+Z. Once keys/undo is removed
        // below, the default Ctrl+Z returns.
        QVERIFY(loaded.contains(QStringLiteral("undo")));
        QCOMPARE(loaded.value(QStringLiteral("undo")), QString());
        QCOMPARE(loaded.value(QStringLiteral("tool_pen")), QStringLiteral("Ctrl+Shift+P"));
        QCOMPARE(loaded.value(QStringLiteral("drag_modifier")), QStringLiteral("meta"));
        QCOMPARE(keymap::modifier(loaded, QStringLiteral("drag_modifier")), int(Qt::MetaModifier));
        QCOMPARE(keymap::label(loaded, QStringLiteral("undo")), QString());
        QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!keymap::matches(loaded, QStringLiteral("undo"), &z));
        QCOMPARE(loaded.value(QStringLiteral("redo")), QStringLiteral("Ctrl+Y"));
        reopened.remove(QStringLiteral("keys/undo"));
        QCOMPARE(keymap::load(&reopened).value(QStringLiteral("undo")), QStringLiteral("Ctrl+Z"));
        QCOMPARE(keymap::load(nullptr), keymap::defaults());
    }

    void labels_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("expected");
        // The map holds English key names and label translates them part by part, so Ctrl+Shift+Z
        // gives Strg+Umschalt+Z, while a plain letter stays as it is.
        QTest::newRow("undo") << "undo" << "Ctrl+Z" << "Strg+Z";
        QTest::newRow("delete") << "delete" << "Del" << "Entf";
        QTest::newRow("shift") << "redo" << "Ctrl+Shift+Z" << "Strg+Umschalt+Z";
        QTest::newRow("plain") << "tool_pen" << "S" << "S";
    }
    void labels()
    {
        QFETCH(QString, action);
        QFETCH(QString, binding);
        QFETCH(QString, expected);
        keymap::KeyMap values = keymap::defaults();
        values[action] = binding;
        QCOMPARE(keymap::label(values, action), expected);
    }

    void modifiers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("text");
        QTest::newRow("wheel default") << "wheel_modifier" << "ctrl" << int(Qt::ControlModifier) << "Strg";
        QTest::newRow("drag shift") << "drag_modifier" << "shift" << int(Qt::ShiftModifier) << "Umschalt";
        // An unknown name splits the two results: the flag falls back per key, to Control for the
        // wheel and Alt for dragging, while the label shows the stored text unchanged.
        QTest::newRow("wheel unknown") << "wheel_modifier" << "hyper" << int(Qt::ControlModifier) << "hyper";
        QTest::newRow("drag unknown") << "drag_modifier" << "hyper" << int(Qt::AltModifier) << "hyper";
    }
    void modifiers()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(int, flag);
        QFETCH(QString, text);
        keymap::KeyMap values = keymap::defaults();
        values[key] = stored;
        QCOMPARE(keymap::modifier(values, key), flag);
        QCOMPARE(keymap::modifier_label(values, key), text);
        values.remove(key);
        QCOMPARE(keymap::modifier_label(values, key), QString());
    }

    void conflicts()
    {
        keymap::KeyMap values = keymap::defaults();
        QVERIFY(keymap::conflicts(values).isEmpty());
        // T is already the text tool's default, so three actions now share it. The pen is paired
        // with each of the other two, but text and redo get no line of their own. Setting the
        // wheel to alt collides with the default drag modifier and adds the last line.
        values[QStringLiteral("tool_pen")] = QStringLiteral("T");
        values[QStringLiteral("redo")] = QStringLiteral("T");
        values[QStringLiteral("wheel_modifier")] = QStringLiteral("alt");
        const QStringList expected = {
            QStringLiteral("T: Werkzeug Stift und Werkzeug Text"),
            QStringLiteral("T: Werkzeug Stift und Wiederholen"),
            QStringLiteral("Mausrad und Ziehen nutzen dieselbe Taste"),
        };
        QCOMPARE(keymap::conflicts(values), expected);
    }

    void matches_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ctrl+z") << int(Qt::Key_Z) << int(Qt::ControlModifier) << true;
        QTest::newRow("z") << int(Qt::Key_Z) << int(Qt::NoModifier) << false;
        // Modifiers must match exactly, so an extra Shift is enough to miss Ctrl+Z.
        QTest::newRow("ctrl+shift+z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("ctrl+y") << int(Qt::Key_Y) << int(Qt::ControlModifier) << false;
    }
    void matches()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, expected);
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(mods));
        QCOMPARE(keymap::matches(keymap::defaults(), QStringLiteral("undo"), &event), expected);
    }
};

QTEST_GUILESS_MAIN(TestKeymap)
#include "test_keymap.moc"
