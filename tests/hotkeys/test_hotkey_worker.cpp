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

Q_DECLARE_METATYPE(snaplark::hotkeys::HookLoader)

namespace {

HookLoader scripted(QStringList presses, QString failure = {}, QString start_failure = {}, QStringList taken = {})
{
    return [=] { return std::make_unique<ScriptedHook>(presses, failure, start_failure, taken); };
}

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

// A worker on the real hook whose keys are live, with its signals spied on.
struct LiveWorker {
    explicit LiveWorker(const QStringList &names) : worker(names, watching_loader(&watch))
    {
        worker.start();
    }
    bool live() { return QTest::qWaitFor([&] { return watch.listening.load() == 1; }, 5000); }

    Watch watch;
    HotkeyWorker worker;
    QSignalSpy triggered{&worker, &HotkeyWorker::screenshot_triggered};
    QSignalSpy errors{&worker, &HotkeyWorker::error_occurred};
};

bool key(const QString &keys) { return xdotool({QStringLiteral("key"), keys}); }

}  // namespace

class TestHotkeyWorker : public QObject
{
    Q_OBJECT

private slots:
    void keeps_each_set_key_once()
    {
        HotkeyWorker worker({QStringLiteral("print_screen"), QString(), QStringLiteral("F9"), QStringLiteral("f9"),
                             QStringLiteral("Shift+Ctrl+S")});
        QCOMPARE(worker.key_names, (QStringList{"print_screen", "f9", "ctrl+shift+s"}));
    }

    // The worker's texts and rules, played through a scripted hook.
    void reports_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<HookLoader>("loader");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("triggers");
        const QStringList f9 = {"f9"};
        QTest::newRow("one press each") << QStringList{"print_screen", "f9"}
                                        << scripted({"f9", "print_screen", "f9"}) << QStringList() << 3;
        QTest::newRow("a lone modifier is no hotkey")
            << QStringList{"ctrl"} << scripted(f9) << QStringList{"Ungültiger Hotkey: Strg"} << 0;
        QTest::newRow("the other keys still work")
            << QStringList{"shift", "f9", "bogus"} << scripted(f9)
            << QStringList{"Ungültiger Hotkey: Umschalt", "Ungültiger Hotkey: bogus"} << 1;
        QTest::newRow("held by another program")
            << QStringList{"ctrl+shift+s", "f9"} << scripted({"ctrl+shift+s", "f9"}, {}, {}, {"ctrl+shift+s"})
            << QStringList{"Strg+Umschalt+S ist schon belegt"} << 1;
        QTest::newRow("hook not loadable")
            << f9 << HookLoader([]() -> std::unique_ptr<KeyboardHook> { throw HookError(QStringLiteral("kein X")); })
            << QStringList{"Tastenkürzel nicht verfügbar: kein X"} << 0;
        QTest::newRow("hook does not start")
            << f9 << scripted(f9, {}, QStringLiteral("belegt"))
            << QStringList{"Tastenkürzel nicht verfügbar: belegt"} << 0;
        QTest::newRow("hook fails while running")
            << f9 << scripted(f9, QStringLiteral("Verbindung weg")) << QStringList{"Hotkey-Fehler: Verbindung weg"} << 1;
    }
    void reports()
    {
        QFETCH(QStringList, names);
        QFETCH(HookLoader, loader);
        QFETCH(QStringList, errors);
        QFETCH(int, triggers);
        const Outcome outcome = run_to_end(names, loader);
        QCOMPARE(outcome.errors, errors);
        QCOMPARE(outcome.triggers, triggers);
    }

    // The real grabs on the test display: the key goes to this program, not
    // to the client that has the focus.
    void taken_from_the_focused_client_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("keysym");  // as xev names it
        QTest::newRow("print") << "print_screen" << "Print" << "0xff61, Print";
        QTest::newRow("function key") << "f9" << "F9" << "0xffc6, F9";
        QTest::newRow("ctrl+shift+s") << "ctrl+shift+s" << "ctrl+shift+s" << "0x53, S";
        QTest::newRow("meta+shift+s") << "meta+shift+s" << "super+shift+s" << "0x53, S";
        QTest::newRow("alt+f4") << "alt+f4" << "alt+F4" << "0xffc1, F4";
        QTest::newRow("shifted character") << "!" << "shift+1" << "0x21, exclam";
        QTest::newRow("media key") << "media_play_pause" << "XF86AudioPlay" << "0x1008ff14, XF86AudioPlay";
    }
    void taken_from_the_focused_client()
    {
        QFETCH(QString, name);
        QFETCH(QString, keys);
        QFETCH(QString, keysym);
        FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        QCOMPARE(client.focused_window(), client.window);

        LiveWorker live({name});
        QVERIFY(live.live());
        QVERIFY(key(keys));
        QTRY_COMPARE(live.triggered.count(), 1);
        // A key the client does get comes after it: by then the hotkey would have arrived too.
        QVERIFY(key(QStringLiteral("x")));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x78, x")));
        QVERIFY2(!client.got_press(keysym), qPrintable(client.output()));
        live.worker.stop();
        QVERIFY(live.worker.isFinished());
        QCOMPARE(live.triggered.count(), 1);
        QCOMPARE(live.errors.count(), 0);
    }

    // Exactly the modifiers of the hotkey: more or fewer leave the key to the
    // focused client, and a modifier on its own never fires.
    void matched_exactly()
    {
        FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        LiveWorker live({QStringLiteral("ctrl+shift+s")});
        QVERIFY(live.live());
        for (const QString &keys : {QStringLiteral("ctrl+alt+shift+s"), QStringLiteral("ctrl+s"), QStringLiteral("s"),
                                    QStringLiteral("ctrl"), QStringLiteral("shift"), QStringLiteral("ctrl+shift")}) {
            const int from = client.output().size();
            QVERIFY(key(keys));
            QVERIFY(key(QStringLiteral("x")));
            QTRY_VERIFY(client.got_press(QStringLiteral("0x78, x"), from));
            const QString s = keys.contains(QLatin1String("shift")) ? QStringLiteral("0x53, S") : QStringLiteral("0x73, s");
            if (keys.endsWith(QLatin1Char('s')))
                QVERIFY2(client.got_press(s, from), qPrintable(keys));
        }
        // Ctrl+C still copies in the focused client.
        const int from = client.output().size();
        QVERIFY(key(QStringLiteral("ctrl+c")));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x63, c"), from));
        QCoreApplication::processEvents();
        QCOMPARE(live.triggered.count(), 0);

        QVERIFY(key(QStringLiteral("ctrl+shift+s")));
        QTRY_COMPARE(live.triggered.count(), 1);
    }

    // Caps Lock and Num Lock on, each and both: the hotkey still fires.
    void lock_keys_on()
    {
        LiveWorker live({QStringLiteral("ctrl+shift+s"), QStringLiteral("print_screen")});
        QVERIFY(live.live());
        const QStringList locks = {QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock"),
                                   QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")};
        // Pressed again at the end, even when a check fails: later tests
        // need them off.
        struct Undo {
            QStringList pressed;
            ~Undo()
            {
                for (const QString &lock : pressed)
                    key(lock);
            }
        } undo;
        int expected = 0;
        // Caps on; Caps and Num on; Num on; both off again.
        for (const QString &lock : locks) {
            QVERIFY(key(lock));
            if (!undo.pressed.removeOne(lock))
                undo.pressed << lock;
            QVERIFY(key(QStringLiteral("ctrl+shift+s")));
            QVERIFY(key(QStringLiteral("Print")));
            expected += 2;
            QTRY_COMPARE(live.triggered.count(), expected);
        }
        QCOMPARE(live.errors.count(), 0);
    }

    // A key another client holds is reported by its German name; the others work.
    void key_held_by_another_client()
    {
        KeyHolder holder;
        QVERIFY(holder.hold(XK_s, 1 | 4));  // Ctrl+Shift+S
        LiveWorker live({QStringLiteral("ctrl+shift+s"), QStringLiteral("f9")});
        QVERIFY(live.live());
        QCOMPARE(live.errors.count(), 1);
        QCOMPARE(live.errors.at(0).at(0).toString(), QStringLiteral("Strg+Umschalt+S ist schon belegt"));
        QVERIFY(key(QStringLiteral("F9")));
        QTRY_COMPARE(live.triggered.count(), 1);
        live.worker.stop();

        // Only that key was given up: the other client keeps it, and this
        // program gets it once it is free.
        LiveWorker again({QStringLiteral("ctrl+shift+s")});
        QVERIFY(again.live());
        QCOMPARE(again.errors.count(), 1);
        QVERIFY(again.worker.wait(2000));  // nothing left to listen for
    }

    // A held key repeats; one capture per press, not per repeat.
    void held_key_fires_once()
    {
        LiveWorker live({QStringLiteral("print_screen"), QStringLiteral("f9")});
        QVERIFY(live.live());
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Print")}));
        QTest::qWait(1500);  // held past the server's repeat delay
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Print")}));
        // F9 comes after every repeat of Print.
        QVERIFY(key(QStringLiteral("F9")));
        QTRY_COMPARE(live.triggered.count(), 2);
        QVERIFY(key(QStringLiteral("Print")));
        QTRY_COMPARE(live.triggered.count(), 3);
        QVERIFY(key(QStringLiteral("F9")));
        QTRY_COMPARE(live.triggered.count(), 4);
    }

    // Presses quicker than the server's clock: a release and the next press
    // of the same millisecond are two presses, not a repeat.
    void quick_presses_each_fire()
    {
        LiveWorker live({QStringLiteral("f9")});
        QVERIFY(live.live());
        Display *display = XOpenDisplay(nullptr);
        QVERIFY(display);
        const KeyCode f9 = XKeysymToKeycode(display, XK_F9);
        for (int i = 0; i < 5; ++i) {
            XTestFakeKeyEvent(display, f9, True, CurrentTime);
            XTestFakeKeyEvent(display, f9, False, CurrentTime);
        }
        XSync(display, False);
        XCloseDisplay(display);
        QTRY_COMPARE(live.triggered.count(), 5);
    }

    // Stopping ends the hook's thread and gives its connection back.
    void stop_leaves_nothing_behind()
    {
        const int fds_before = open_fds();
        auto live = std::make_unique<LiveWorker>(QStringList{QStringLiteral("f9")});
        QVERIFY(live->live());
        QVERIFY(open_fds() >= fds_before + 1);
        QElapsedTimer timer;
        timer.start();
        live->worker.stop();
        qInfo("stop took %lld ms", timer.elapsed());
        QVERIFY(live->worker.isFinished());
        live.reset();
        QCOMPARE(open_fds(), fds_before);

        // A stop that comes before the keys are live ends it as well.
        Watch watch;
        auto worker = std::make_unique<HotkeyWorker>(QStringList{QStringLiteral("f9")}, watching_loader(&watch));
        worker->start();
        worker->stop();
        QVERIFY(worker->isFinished());
        worker.reset();
        QCOMPARE(open_fds(), fds_before);

        // The key is free again for the next listener.
        LiveWorker next({QStringLiteral("f9")});
        QVERIFY(next.live());
        QCOMPARE(next.errors.count(), 0);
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
