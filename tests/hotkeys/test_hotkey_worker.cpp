/*
 * Runs HotkeyWorker threads against keyboard hooks and checks how many screenshot triggers and
 * which error texts they emit. The table tests feed scripted key events through run_to_end(),
 * which starts a worker and waits for its thread to end by itself. The tests on the real X11 hook
 * follow a fixed order: start the worker, wait until the Watch reports a listening hook, then send
 * keys with xdotool or XTest, then read the counts. A key sent before the hook listens could be
 * missed, so that wait must stay in front of the key press.
 */
#include <QSignalSpy>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "hook_fixtures.h"
#include "hotkey_worker.h"

using namespace snaplark;
using namespace snaplark::hotkeys;
using namespace snaplark::testing;

// Test columns and QFETCH hold their values through Qt's metatype system, so both types must be
// declared before addColumn() names them.
Q_DECLARE_METATYPE(QVector<snaplark::testing::KeyEvent>)
Q_DECLARE_METATYPE(snaplark::hotkeys::HookLoader)

namespace {

// Gives back a loader, not a hook: each call builds a fresh ScriptedHook. The lambda captures by
// copy because the loader is kept in a test row and runs long after the arguments of this call are
// gone.
HookLoader scripted(QVector<KeyEvent> events, QString failure = {}, QString start_failure = {})
{
    return [=] { return std::make_unique<ScriptedHook>(events, failure, start_failure); };
}

KeyEvent press_char(const QString &c) { return {true, x11_char_key(c)}; }

// Runs a worker to its end and gives its triggers and errors.
struct Outcome {
    int triggers = 0;
    QStringList errors;
};

Outcome run_to_end(const QStringList &names, const HookLoader &loader)
{
    // The wait below has no timeout, so the loader's hook has to end on its own or fail. A hook
    // that goes on listening would block the test here.
    HotkeyWorker worker(names, loader);
    std::atomic_int triggers{0};
    QStringList errors;
    std::mutex lock;
    // Without a context object the lambda runs directly in the thread that emits the signal. That
    // is why the counter is atomic and the list has a mutex, and also why the signals arrive
    // although this thread sits in wait() and runs no event loop.
    QObject::connect(&worker, &HotkeyWorker::screenshot_triggered, [&] { ++triggers; });
    QObject::connect(&worker, &HotkeyWorker::error_occurred, [&](const QString &text) {
        std::lock_guard<std::mutex> guard(lock);
        errors << text;
    });
    worker.start();
    worker.wait();
    // The worker's thread has ended by now, so the list can be read without taking the lock.
    return {triggers, errors};
}

}  // namespace

class TestHotkeyWorker : public QObject
{
    Q_OBJECT

private slots:
    void keeps_the_set_slots_only()
    {
        // The worker is not started: the constructor already filters the names, so key_names can
        // be read at once. Four slots go in and two names stay, in their given order.
        HotkeyWorker worker({QStringLiteral("print_screen"), QString(), QStringLiteral(""), QStringLiteral("f9")});
        QCOMPARE(worker.key_names, (QStringList{"print_screen", "f9"}));
    }

    // The handlers' rules, played through a scripted hook.
    void triggers_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QVector<KeyEvent>>("events");
        QTest::addColumn<int>("triggers");
        QTest::newRow("one press") << QStringList{"print_screen"}
                                   << QVector<KeyEvent>{press("print_screen"), release("print_screen")} << 1;
        // The first press counts, the next two are repeats of a key still held, and the release
        // arms the slot again, so the last press makes it 2.
        QTest::newRow("held key repeats its press")
            << QStringList{"print_screen"}
            << QVector<KeyEvent>{press("print_screen"), press("print_screen"), press("print_screen"),
                                 release("print_screen"), press("print_screen"), release("print_screen")}
            << 2;
        // A key that sits in two slots still fires once per press: two presses give 2 triggers,
        // not 4.
        QTest::newRow("two slots, same key") << QStringList{"f9", "f9"}
                                             << QVector<KeyEvent>{press("f9"), release("f9"), press("f9")} << 2;
        QTest::newRow("other keys ignored") << QStringList{"f9"}
                                            << QVector<KeyEvent>{press("f8"), press("shift"), press_char("s")} << 0;
        // Held modifiers do not block a plain key. The event carries two different keysyms because
        // Shift is down, and it must still match the slot "s".
        QTest::newRow("with modifiers held") << QStringList{"s"}
                                             << QVector<KeyEvent>{press("ctrl"), press("shift"),
                                                                  {true, x11_key(0x73, 0x53, {})}}
                                             << 1;
        // Held state is kept per key. Print fires (1), f9 fires (2), the second f9 is a repeat,
        // and Print fires again after its own release (3) while f9 is still down.
        QTest::newRow("each slot by itself")
            << QStringList{"print_screen", "f9"}
            << QVector<KeyEvent>{press("print_screen"), press("f9"), press("f9"), release("print_screen"),
                                 press("print_screen")}
            << 3;
        // Shift let go before the key: the release reports the unshifted character.
        QTest::newRow("shifted character, shift released first")
            << QStringList{"!"}
            << QVector<KeyEvent>{press("shift"), {true, x11_key(XK_1, XK_exclam, {})}, release("shift"),
                                 {false, x11_key(XK_1, XK_1, {})}, press("shift"),
                                 {true, x11_key(XK_1, XK_exclam, {})}}
            << 2;
        // The release of f8 must not arm f9 again, so the second f9 press is still a repeat and
        // the count stays at 1.
        QTest::newRow("release of another key keeps the held one")
            << QStringList{"f9"} << QVector<KeyEvent>{press("f9"), release("f8"), press("f9")} << 1;
    }
    void triggers()
    {
        QFETCH(QStringList, names);
        QFETCH(QVector<KeyEvent>, events);
        QFETCH(int, triggers);
        const Outcome outcome = run_to_end(names, scripted(events));
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.triggers, triggers);
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<HookLoader>("loader");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("triggers");
        const QVector<KeyEvent> f9 = {press("f9")};
        QTest::newRow("combination is no hotkey")
            << QStringList{"ctrl+s"} << scripted(f9) << QStringList{"Ungültiger Hotkey: ctrl+s"} << 0;
        // Bad names are reported one by one in slot order, and they do not keep the valid one
        // between them from working: f9 still gives its trigger.
        QTest::newRow("the other names still work")
            << QStringList{"ctrl+s", "f9", "bogus"} << scripted(f9)
            << QStringList{"Ungültiger Hotkey: ctrl+s", "Ungültiger Hotkey: bogus"} << 1;
        // The lambda has no return statement, so without the written return type it would be
        // deduced as void and would not convert to a HookLoader.
        QTest::newRow("hook not loadable")
            << QStringList{"f9"} << HookLoader([]() -> std::unique_ptr<KeyboardHook> { throw HookError(QStringLiteral("kein X")); })
            << QStringList{"Tastenkürzel nicht verfügbar: kein X"} << 0;
        // The third argument makes the start itself fail, so the scripted press is not delivered
        // and the count stays 0.
        QTest::newRow("hook does not start")
            << QStringList{"f9"} << scripted(f9, {}, QStringLiteral("belegt"))
            << QStringList{"Tastenkürzel nicht verfügbar: belegt"} << 0;
        // The second argument fails the hook after its events have been played. The press
        // therefore still triggers once, and the error has a different prefix from the two
        // start-up failures above.
        QTest::newRow("hook fails while running")
            << QStringList{"f9"} << scripted(f9, QStringLiteral("Verbindung weg"))
            << QStringList{"Hotkey-Fehler: Verbindung weg"} << 1;
    }
    void errors()
    {
        QFETCH(QStringList, names);
        QFETCH(HookLoader, loader);
        QFETCH(QStringList, errors);
        QFETCH(int, triggers);
        const Outcome outcome = run_to_end(names, loader);
        QCOMPARE(outcome.errors, errors);
        QCOMPARE(outcome.triggers, triggers);
    }

    // The real hook on the test display: keys go to another client's window.
    void fires_while_another_client_has_focus_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("xev_sees");
        QTest::newRow("print") << "print_screen" << "Print" << "Print";
        QTest::newRow("function key") << "f9" << "F9" << "F9";
        QTest::newRow("ctrl+shift with a function key") << "f9" << "ctrl+shift+F9" << "F9";
        // With Shift held, xev reports the keysym of the capital letter. The longer text is
        // searched for because a bare "S" could turn up elsewhere in its output.
        QTest::newRow("ctrl+shift with a letter") << "s" << "ctrl+shift+s" << "(keysym 0x53, S)";
        QTest::newRow("media key") << "media_play_pause" << "XF86AudioPlay" << "XF86AudioPlay";
    }
    void fires_while_another_client_has_focus()
    {
        QFETCH(QString, name);
        QFETCH(QString, keys);
        QFETCH(QString, xev_sees);
        FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        // Makes sure the focus really is with the other client. Otherwise a trigger would not show
        // that the hook hears keys meant for someone else.
        QCOMPARE(client.focused_window(), client.window);

        // Declared before the worker, so it is destroyed after it: the worker's loader holds a
        // pointer to the watch.
        Watch watch;
        HotkeyWorker worker({name}, watching_loader(&watch));
        QSignalSpy triggered(&worker, &HotkeyWorker::screenshot_triggered);
        QSignalSpy errors(&worker, &HotkeyWorker::error_occurred);
        worker.start();
        QTRY_COMPARE(watch.listening.load(), 1);
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        QTRY_VERIFY(client.output().contains(xev_sees));  // the focused client got the key
        QTRY_COMPARE(triggered.count(), 1);
        worker.stop();
        QVERIFY(worker.isFinished());
        // Counted again after the thread has stopped, so that a late second trigger for the same
        // press would show up.
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    // A key that no window takes still reaches the hook at once: nothing
    // else happens on the display after the press.
    void reports_a_key_no_window_takes()
    {
        Display *display = XOpenDisplay(nullptr);
        QVERIFY(display);
        // PointerRoot takes the focus away from any fixed client window, so the key below has no
        // window that was chosen to receive it.
        XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        const KeyCode f9 = XKeysymToKeycode(display, XK_F9);

        Watch watch;
        HotkeyWorker worker({QStringLiteral("f9")}, watching_loader(&watch));
        QSignalSpy triggered(&worker, &HotkeyWorker::screenshot_triggered);
        worker.start();
        QTRY_COMPARE(watch.listening.load(), 1);
        XTestFakeKeyEvent(display, f9, True, CurrentTime);
        XTestFakeKeyEvent(display, f9, False, CurrentTime);
        // Xlib only buffers the two fake events. They have to be flushed by hand, as no later call
        // on this connection would send them before the wait below.
        XFlush(display);
        // Log entries start with "+" for a press and "-" for a release. The release follows the
        // press, so once it is logged the press has been handled.
        QTRY_COMPARE(watch.count(QStringLiteral("-f9")), 1);
        QCOMPARE(triggered.count(), 1);
        XCloseDisplay(display);
        worker.stop();
    }

    // Real auto-repeat of a held key: one capture per press, not per repeat.
    void held_key_fires_once()
    {
        Watch watch;
        HotkeyWorker worker({QStringLiteral("print_screen")}, watching_loader(&watch));
        std::atomic_int triggers{0};
        connect(&worker, &HotkeyWorker::screenshot_triggered, [&] { ++triggers; });
        worker.start();
        QTRY_COMPARE(watch.listening.load(), 1);

        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Print")}));
        // Three logged presses mean the first one plus at least two auto-repeats. The longer
        // timeout leaves room for the server's repeat delay.
        QTRY_VERIFY_WITH_TIMEOUT(watch.count(QStringLiteral("+print_screen")) >= 3, 10000);
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Print")}));
        QTRY_COMPARE(watch.count(QStringLiteral("-print_screen")), 1);
        // The watch logs after the worker's handler: the count is final here.
        QCOMPARE(triggers.load(), 1);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Print")}));
        QTRY_COMPARE(watch.count(QStringLiteral("-print_screen")), 2);
        QCOMPARE(triggers.load(), 2);
        worker.stop();
    }

    // The same with real key events: a second press after a sloppy release fires.
    void shifted_character_fires_again()
    {
        Watch watch;
        HotkeyWorker worker({QStringLiteral("!")}, watching_loader(&watch));
        std::atomic_int triggers{0};
        connect(&worker, &HotkeyWorker::screenshot_triggered, [&] { ++triggers; });
        worker.start();
        QTRY_COMPARE(watch.listening.load(), 1);
        for (int round = 1; round <= 2; ++round) {
            // Shift goes up before the 1, so the press is heard as "!" and the release as "1",
            // which is why the log is searched for "-1". In round 2 both counts must reach 2.
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("shift")}));
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("1")}));
            QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("shift")}));
            QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("1")}));
            QTRY_COMPARE(watch.count(QStringLiteral("-1")), round);
            QCOMPARE(triggers.load(), round);
        }
        worker.stop();
    }

    // Stopping ends the hook's thread and its X connections.
    void stop_leaves_nothing_behind()
    {
        const int fds_before = open_fds();
        Watch watch;
        auto worker = std::make_unique<HotkeyWorker>(QStringList{QStringLiteral("f9")}, watching_loader(&watch));
        worker->start();
        QTRY_COMPARE(watch.listening.load(), 1);
        QVERIFY(open_fds() >= fds_before + 2);  // two connections to the X server
        QElapsedTimer timer;
        timer.start();
        // No wait follows, so stop() itself must not return before the thread has ended.
        worker->stop();
        qInfo("stop took %lld ms", timer.elapsed());
        QVERIFY(worker->isFinished());
        // The worker object still exists here: it is the stop, not the destructor, that has to
        // close the connections.
        QCOMPARE(open_fds(), fds_before);

        // A stop that comes before the hook listens ends it as well.
        worker = std::make_unique<HotkeyWorker>(QStringList{QStringLiteral("f9")}, watching_loader(&watch));
        worker->start();
        worker->stop();
        QVERIFY(worker->isFinished());
        QCOMPARE(open_fds(), fds_before);
    }

    void server_without_record()
    {
        // Declared ahead of the worker because its loader refers to the server and reads the
        // display from it.
        ServerWithoutRecord server;
        QTRY_VERIFY(server.ready());
        HotkeyWorker broken({QStringLiteral("print_screen")},
                            [&] { return load_x11_keyboard_hook(server.display); });
        QSignalSpy errors(&broken, &HotkeyWorker::error_occurred);
        broken.start();
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
                 QStringLiteral("Tastenkürzel nicht verfügbar: Der X-Server bietet die Erweiterung RECORD nicht an"));
        QVERIFY(broken.wait(2000));

        // The caller goes on: a hook on a server with RECORD works.
        Watch watch;
        HotkeyWorker worker({QStringLiteral("print_screen")}, watching_loader(&watch));
        QSignalSpy triggered(&worker, &HotkeyWorker::screenshot_triggered);
        worker.start();
        QTRY_COMPARE(watch.listening.load(), 1);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Print")}));
        QTRY_COMPARE(triggered.count(), 1);
    }

    void no_server()
    {
        HotkeyWorker worker({QStringLiteral("f9")}, [] { return load_x11_keyboard_hook(":199"); });
        QSignalSpy errors(&worker, &HotkeyWorker::error_occurred);
        worker.start();
        // Nobody calls stop(): a failed connection has to end the thread by itself, and within the
        // five seconds.
        QVERIFY(worker.wait(5000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
                 QStringLiteral("Tastenkürzel nicht verfügbar: Keine Verbindung zum X-Server :199"));
    }
};


QTEST_GUILESS_MAIN(TestHotkeyWorker)
#include "test_hotkey_worker.moc"
