/*
 * Tests the recording of a hotkey from the naming functions up to the finished dialog. The
 * recorder thread and the dialog get their keyboard hook from a loader: watching_loader counts in
 * a Watch when recording has begun, and failing_loader throws, which leaves the dialog with its
 * own key events. Keys sent by xdotool pass through the X server and go to whoever holds the
 * keyboard or the focus, while QTest::keyClick hands them straight to the dialog. Tests that use
 * the real hook wait for the Watch before they send a key, as an earlier one could miss the
 * recorder.
 */
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "hook_fixtures.h"
#include "key_recorder.h"
#include "support/testenv.h"
#include "theme.h"

using namespace snaplark;
using namespace snaplark::hotkeys;
using namespace snaplark::testing;

namespace {

// Closes the next message box once it is up; keeps its title and text.
class BoxWatcher : public QObject
{
public:
    // A message box runs an event loop of its own and holds up the code that opened it, so the
    // test cannot close it in its next line. A timer still fires inside that loop. Create the
    // watcher before the event loop gets a chance to open the box.
    BoxWatcher()
    {
        connect(&_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The recorder dialog is modal too and may be the active modal widget until the box is
            // up. The cast then gives null and the timer tries again 10 ms later.
            if (!box || !box->isVisible())
                return;
            // Stopped for good: one watcher deals with one box. The texts are copied before
            // accept(), as the box may be gone once its loop ends.
            _timer.stop();
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        _timer.start(10);
    }
    // Both stay empty until a box was seen, so tests can wait for them to change.
    QString title;
    QString text;

private:
    QTimer _timer;
};

QLabel *display_of(QDialog &dialog) { return dialog.findChild<QLabel *>(QStringLiteral("keyDisplay")); }
QPushButton *apply_of(QDialog &dialog) { return dialog.findChild<QPushButton *>(QStringLiteral("primaryButton")); }

// The thread that holds the keyboard for a single key; none for combinations.
KeyRecorderThread *recorder_of(QDialog &dialog) { return dialog.findChild<KeyRecorderThread *>(); }

// The instruction label is known only by having no object name. Another unnamed label ahead of it
// in the dialog would be taken instead, and a name given to it would make this null, which the
// callers dereference at once.
QLabel *instruction_of(QDialog &dialog)
{
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->objectName().isEmpty())
            return label;
    }
    return nullptr;
}

// Shows the dialog and gives it the X focus, which xdotool's keys follow. The order matters: X
// refuses the focus to a window that is not yet viewable, and Qt has to see the window as active
// before keys are sent. False if any of the steps fails.
bool show_focused(QDialog &dialog)
{
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return false;
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(dialog.winId())})
        && QTest::qWaitForWindowActive(&dialog);
}

void shot(QWidget &widget, const QString &name)
{
    widget.grab().save(snaplark::testing::screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

HookLoader failing_loader()
{
    // Throws when the loader is called, not when it is made. The return type has to be spelled
    // out: with no return statement the lambda would return void and not fit HookLoader.
    return []() -> std::unique_ptr<KeyboardHook> { throw HookError(QStringLiteral("kein X")); };
}

}  // namespace

class TestKeyRecorder : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this slot once, before all the others.
    void initTestCase() { theme::apply(*qApp); }

    void key_name_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // Walks the dialog's own table, so a new entry is tested without a new row here. The text
        // is left empty to show that the key code alone is enough.
        for (auto it = HotkeyRecorderDialog::QT_KEYS.begin(); it != HotkeyRecorderDialog::QT_KEYS.end(); ++it)
            QTest::newRow(qPrintable(QStringLiteral("qt key %1").arg(it.key(), 0, 16))) << it.key() << "" << it.value();
        QTest::newRow("f1") << int(Qt::Key_F1) << "" << "f1";
        QTest::newRow("f24") << int(Qt::Key_F24) << "" << "f24";
        QTest::newRow("f25") << int(Qt::Key_F25) << "" << "";
        QTest::newRow("letter from its text") << int(Qt::Key_S) << "S" << "s";
        QTest::newRow("umlaut") << int(Qt::Key_Adiaeresis) << "Ä" << "ä";
        // Ctrl+S types the control character 0x13 (0x53 & 0x1f). It is not printable, so key_name
        // gives nothing, although the key code is that of S.
        QTest::newRow("control character") << int(Qt::Key_S) << "\x13" << "";
        QTest::newRow("no text") << int(Qt::Key_Launch0) << "" << "";
        QTest::newRow("escape is no hotkey name") << int(Qt::Key_Escape) << "\x1b" << "";
    }
    void key_name()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(HotkeyRecorderDialog::key_name(key, text), name);
    }

    // Key events that reach the dialog itself: the key with its modifiers.
    void hotkey_name_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // The same control character as text, but with Ctrl held the letter has to come from the
        // key code.
        QTest::newRow("ctrl+shift+s") << int(Qt::Key_S) << int(Qt::ControlModifier | Qt::ShiftModifier) << "\x13"
                                      << "ctrl+shift+s";
        QTest::newRow("meta+alt+f5") << int(Qt::Key_F5) << int(Qt::MetaModifier | Qt::AltModifier) << ""
                                     << "alt+meta+f5";
        QTest::newRow("print") << int(Qt::Key_Print) << 0 << "" << "print_screen";
        QTest::newRow("lone control") << int(Qt::Key_Control) << int(Qt::ControlModifier) << "" << "";
        QTest::newRow("lone altgr") << int(Qt::Key_AltGr) << 0 << "" << "";
        QTest::newRow("unknown") << int(Qt::Key_unknown) << int(Qt::ControlModifier) << "" << "";
    }
    void hotkey_name()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(HotkeyRecorderDialog::hotkey_name(key, Qt::KeyboardModifiers(modifiers), text), name);
    }

    // The recorder holds the keyboard: it hears keys with their modifiers,
    // passes lone modifiers by, and the focused client gets none of them.
    void thread_records_one_key_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("mapping");  // a keymap change made while recording
        QTest::newRow("ctrl+shift+s") << QStringList{"ctrl+shift+s"} << "ctrl+shift+s" << "";
        QTest::newRow("print") << QStringList{"Print"} << "print_screen" << "";
        QTest::newRow("meta+shift+s") << QStringList{"super+shift+s"} << "shift+meta+s" << "";
        QTest::newRow("media key") << QStringList{"XF86AudioMute"} << "media_volume_mute" << "";
        // xdotool presses the four one after the other. The first three must neither be reported
        // nor end the recording, so the only name that arrives is "ctrl+f9".
        QTest::newRow("lone modifiers first") << QStringList{"ctrl", "shift", "super", "ctrl+F9"} << "ctrl+f9" << "";
        // Mapped before the press, not by xdotool around it: a mapping made
        // and undone around one press can be undone before the recorder reads it.
        QTest::newRow("key mapped while recording") << QStringList{"F13"} << "f13" << "keycode 248 = F13";
    }
    void thread_records_one_key()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, recorded);
        QFETCH(QString, mapping);
        FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        Watch watch;
        KeyRecorderThread recorder(watching_loader(&watch));
        QSignalSpy spy(&recorder, &KeyRecorderThread::key_recorded);
        recorder.start();
        // From here on the hook records. Keys sent earlier could land in the focused client.
        QTRY_COMPARE(watch.recording.load(), 1);
        if (!mapping.isEmpty())
            QCOMPARE(QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), mapping}), 0);
        QVERIFY(xdotool(QStringList{QStringLiteral("key")} + keys));
        QTRY_COMPARE(spy.count(), 1);
        // Takes the mapping back once the key has been recorded: the part before "=" plus a bare
        // "=" turns "keycode 248 = F13" into "keycode 248 =", which leaves the keycode without a
        // keysym.
        if (!mapping.isEmpty())
            QProcess::execute(QStringLiteral("xmodmap"), {QStringLiteral("-e"), mapping.section(QLatin1Char('='), 0, 0) + QLatin1Char('=')});
        QCOMPARE(spy.at(0).at(0).toString(), recorded);
        QVERIFY(recorder.wait(5000));  // one key only: the recorder ends by itself
        QCOMPARE(spy.count(), 1);
        // The keyboard is back: the next key reaches the client, and it is
        // the first key the client got.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("x")}));
        QTRY_VERIFY(client.output().contains(QStringLiteral("(keysym 0x78, x)")));
        // The output holds everything the client got since it started, so a count of one means
        // that only the "x" arrived and none of the recorded keys.
        QVERIFY2(client.output().count(QStringLiteral("KeyPress event")) == 1, qPrintable(client.output()));
    }

    // Another program holds the keyboard (an open menu that never closes):
    // the recorder gives up and says so.
    void thread_reports_a_keyboard_held_elsewhere()
    {
        KeyHolder holder;
        QVERIFY(holder.hold_keyboard());
        KeyRecorderThread recorder;
        QSignalSpy spy(&recorder, &KeyRecorderThread::key_recorded);
        recorder.start();
        // QTRY_COMPARE waits five seconds by default, so the recorder has to give up within that
        // time.
        QTRY_COMPARE(spy.count(), 1);
        // A failure comes through the same signal as a key, with an empty name.
        QCOMPARE(spy.at(0).at(0).toString(), QString());
    }

    // Ctrl+Shift+S into the dialog, while another client has the focus; the
    // dialog shows it the German way.
    void dialog_records_a_combination_through_the_hook()
    {
        // Declared before the dialog so that it is destroyed after it: the loader is handed a
        // pointer to it.
        Watch watch;
        HotkeyRecorderDialog dialog(nullptr, false, watching_loader(&watch));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Hotkey"));
        QCOMPARE(dialog.size(), QSize(300, 150));
        QVERIFY(dialog.isModal());
        QCOMPARE(instruction_of(dialog)->text(), QStringLiteral("Taste drücken …"));
        QVERIFY(!apply_of(dialog)->isEnabled());
        QCOMPARE(apply_of(dialog)->text(), QStringLiteral("Übernehmen"));
        QVERIFY(dialog.findChild<QPushButton *>(QString()));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_COMPARE(watch.recording.load(), 1);
        shot(dialog, QStringLiteral("hotkey_recorder_waiting"));

        // Takes the focus away from the dialog, so the keys below can reach it only through the
        // hook.
        FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl")}));  // a lone modifier records nothing
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")}));
        // The dialog shows the translated name but keeps the stored one, which is what
        // get_recorded_key gives to the caller.
        QTRY_COMPARE(display_of(dialog)->text(), QStringLiteral("Strg+Umschalt+S"));
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("ctrl+shift+s"));
        QCOMPARE(instruction_of(dialog)->text(), QStringLiteral("Erkannt"));
        QCOMPARE(display_of(dialog)->property("recorded").toBool(), true);
        QVERIFY(apply_of(dialog)->isEnabled());
        QVERIFY(recorder_of(dialog) && recorder_of(dialog)->wait(5000));
        // Not even the lone Ctrl may reach the client, as the keyboard was held from before it
        // started.
        QVERIFY2(!client.output().contains(QStringLiteral("KeyPress")), qPrintable(client.output()));
        shot(dialog, QStringLiteral("hotkey_recorder_recorded"));

        QTest::mouseClick(apply_of(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("ctrl+shift+s"));
    }

    void dialog_records_a_key_of_its_own()
    {
        HotkeyRecorderDialog dialog(nullptr, false, failing_loader());
        // Has to exist before the dialog is shown: the QTRY below runs the event loop in which the
        // warning opens, and nothing else would close it.
        BoxWatcher box;  // the failing hook's warning
        dialog.show();
        QTRY_COMPARE(box.text, QStringLiteral("Die Taste konnte nicht aufgenommen werden."));
        QCOMPARE(box.title, QStringLiteral("Hotkey"));
        QCOMPARE(instruction_of(dialog)->text(), QStringLiteral("Keine Taste erkannt"));
        QVERIFY(!apply_of(dialog)->isEnabled());

        // Keys the window does get still count; the last report wins.
        QVERIFY(show_focused(dialog));
        // Sent through the X server to the focused window; the keyClick calls below skip that way.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_COMPARE(dialog.get_recorded_key(), QStringLiteral("space"));
        QTest::keyClick(&dialog, Qt::Key_F13);
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("f13"));
        QVERIFY(dialog.isVisible());  // neither Space nor Enter presses a button
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("enter"));
        // Tab would normally move the focus to the next button. Here it has to be recorded like
        // any other key.
        QTest::keyClick(&dialog, Qt::Key_Tab);
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("tab"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(display_of(dialog)->text(), QStringLiteral("Tab"));
        QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("ctrl+shift+s"));
        QTest::keyClick(&dialog, Qt::Key_Control, Qt::ControlModifier);  // alone: nothing
        // A lone modifier leaves the key recorded before it in place instead of clearing it.
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("ctrl+shift+s"));
        QCOMPARE(display_of(dialog)->text(), QStringLiteral("Strg+Umschalt+S"));
    }

    // Escape cancels: nothing recorded, although only the recorder got it.
    void escape_cancels_single_key_recording()
    {
        Watch watch;
        HotkeyRecorderDialog dialog(nullptr, false, watching_loader(&watch));
        // Recording begins although the window has not been shown yet.
        QTRY_COMPARE(watch.recording.load(), 1);
        QVERIFY(show_focused(dialog));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Checked without waiting: once the dialog is hidden, its recorder thread must already
        // have ended.
        QVERIFY(recorder_of(dialog)->isFinished());
        QCoreApplication::processEvents();  // a late report of the hook changes nothing
        QCOMPARE(dialog.get_recorded_key(), QString());
    }

    void cancel_after_a_key_records_nothing()
    {
        HotkeyRecorderDialog dialog(nullptr, false, failing_loader());
        BoxWatcher box;
        dialog.show();
        QTRY_VERIFY(!box.text.isEmpty());
        // Called directly in place of a report from the recorder, since the failing loader leaves
        // no hook to send one.
        dialog.on_key_recorded(QStringLiteral("f9"));
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("f9"));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            // Found by its visible text, so a new label on the button needs a change here too.
            if (button->text() == QStringLiteral("Abbrechen"))
                cancel = button;
        }
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Cancelling has to drop the "f9" again, or a caller that reads the key without looking at
        // the result would take it.
        QCOMPARE(dialog.get_recorded_key(), QString());
    }

    // Closing the window while the recorder waits gives the keyboard back.
    void closing_stops_the_recorder()
    {
        Watch watch;
        HotkeyRecorderDialog dialog(nullptr, false, watching_loader(&watch));
        QVERIFY(show_focused(dialog));
        QTRY_COMPARE(watch.recording.load(), 1);
        QVERIFY(recorder_of(dialog)->isRunning());
        QVERIFY(dialog.close());
        // No wait here either: close() may return only after the recorder thread has ended.
        QVERIFY(recorder_of(dialog)->isFinished());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void combination_mode()
    {
        // The second argument switches to combinations. The loader would throw if it were called,
        // and no BoxWatcher stands by, so this mode has to do without a hook.
        HotkeyRecorderDialog dialog(nullptr, true, failing_loader());
        QVERIFY(!recorder_of(dialog));  // its own key events only
        QCOMPARE(instruction_of(dialog)->text(), QStringLiteral("Tastenkombination drücken …"));
        QVERIFY(show_focused(dialog));

        QTest::keyClick(&dialog, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyClick(&dialog, Qt::Key_Shift, Qt::ShiftModifier);
        QCOMPARE(dialog.get_recorded_key(), QString());  // modifiers alone do not count
        QVERIFY(!apply_of(dialog)->isEnabled());

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")}));
        // Combinations are kept in QKeySequence's portable spelling, unlike the lower-case
        // "ctrl+shift+s" of a single key. The display uses the native spelling, which can differ
        // with platform and language.
        QTRY_COMPARE(dialog.get_recorded_key(), QStringLiteral("Ctrl+Shift+S"));
        QCOMPARE(display_of(dialog)->text(),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S).toString(QKeySequence::NativeText));
        QCOMPARE(instruction_of(dialog)->text(), QStringLiteral("Erkannt"));
        shot(dialog, QStringLiteral("hotkey_recorder_combination"));

        // In this mode Escape is a key like the others and gets recorded; it cancels only the
        // recording of a single key.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Esc"));
        // Qt reports Shift+Tab as Key_Backtab, which has to be turned back into Tab to give
        // "Shift+Tab".
        QTest::keyClick(&dialog, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Shift+Tab"));
        QTest::keyClick(&dialog, Qt::Key_F5, Qt::AltModifier | Qt::MetaModifier);
        // QKeySequence puts Meta first, whereas hotkey_name writes "alt+meta+f5".
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Meta+Alt+F5"));

        // Clicked with the mouse, because a key press would be recorded and replace the
        // combination.
        QTest::mouseClick(apply_of(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.get_recorded_key(), QStringLiteral("Meta+Alt+F5"));
    }
};

// The dialogs are widgets and need a QApplication, so the guiless main of the other tests would
// not do.
QTEST_MAIN(TestKeyRecorder)
#include "test_key_recorder.moc"
