// The main window's hotkeys with the real X11 hook on the test display: keys
// typed through XTEST while another client has the focus, the key recorder
// driven from the main page, and a hook that cannot start.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <QElapsedTimer>
#include <QProcess>

#include <X11/keysym.h>

#include "constants.h"
#include "hook_fixtures.h"
#include "hotkey_wiring.h"
#include "hotkeys/portal_shortcuts.h"
#include "support/bus_fake.h"
#include "utils.h"
#include "key_recorder.h"
#include "logger.h"
#include "overlay.h"
#include "theme.h"
#include "window_fixture.h"

using namespace snaplark;
using namespace window_fixture;
using app::SnaplarkWindow;
using hotkeys::HookLoader;
using hotkeys::HotkeyRecorderDialog;

namespace {

const QString AREA = QStringLiteral("Bereich auswählen");
const QString IGNORED = QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert");

bool key(const QString &keys) { return testing::xdotool({QStringLiteral("key"), keys}); }

const QString PORTAL = QStringLiteral("org.freedesktop.portal.Desktop");
const QString KDE_SHORTCUTS = QStringLiteral("org.kde.kglobalaccel");

QStringList calls_named(const testing::BusFake &fake, const QString &method)
{
    QStringList out;
    for (const QString &call : fake.calls())
        if (call.startsWith(method + QLatin1Char('|')))
            out << call;
    return out;
}

// The longest stretch in which this thread's event loop ran nothing although
// it could have: time spent waiting for a processor (other programs on a
// busy machine) is not counted, a blocking call is.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        _timer.setInterval(5);
        connect(&_timer, &QTimer::timeout, this, &StallMeter::tick);
        _last_queued = queued_ns();
        _since.start();
        _timer.start();
    }
    qint64 longest_ms = 0;
    qint64 longest_wall_ms = 0;

private:
    static qint64 queued_ns()
    {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QString::fromLatin1(file.readAll()).split(QLatin1Char(' ')).value(1).toLongLong();
    }
    void tick()
    {
        const qint64 wall_ns = _since.nsecsElapsed();
        _since.restart();
        const qint64 queued = queued_ns();
        const qint64 stalled_ms = (wall_ns - (queued - _last_queued)) / 1000000;
        _last_queued = queued;
        longest_ms = std::max(longest_ms, stalled_ms);
        longest_wall_ms = std::max(longest_wall_ms, wall_ns / 1000000);
    }

    QTimer _timer;
    QElapsedTimer _since;
    qint64 _last_queued = 0;
};

}  // namespace

class TestHotkeyWiring : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::Watch> _watch;
    std::shared_ptr<app::OutsideWorld> _outside;
    std::unique_ptr<SnaplarkWindow> _window;
    QStringList _captures;  // the modes of the captures started
    QStringList _warnings;
    QStringList _infos;

    SnaplarkWindow &window() { return *_window; }
    app::HotkeyWiring &wiring() { return *window().findChild<app::HotkeyWiring *>(); }
    // The main page's hotkey row.
    QLineEdit *hotkey_display() { return window().findChild<QLineEdit *>(QStringLiteral("hotkeyDisplay")); }
    QPushButton *hotkey_change() { return window().findChild<QPushButton *>(QStringLiteral("hotkeyChange")); }
    QPushButton *hotkey_clear() { return window().findChild<QPushButton *>(QStringLiteral("clearButton")); }
    QCheckBox *hotkey_switch() { return window().findChild<QCheckBox *>(QStringLiteral("switch")); }
    QMessageBox *error_box() { return window().findChild<QMessageBox *>(QStringLiteral("hotkey_error_box")); }

    // A signed-in window with these hotkey slots stored, its hook watched.
    void make_window(const QStringList &keys, const HookLoader &loader = {}, bool fake_warn = true)
    {
        {
            config::Config store;
            for (const QString &k : store.all_keys())
                store.remove(k);
            for (int slot = 0; slot < keys.size(); ++slot)
                store.set(QStringLiteral("hotkey_%1").arg(slot), keys[slot]);
        }
        _watch = std::make_unique<testing::Watch>();
        _outside = std::make_shared<app::OutsideWorld>();
        // Signed in as a start finds it: the account file and its token.
        account::sign_out(false);
        account::sign_in(
            {{QStringLiteral("account"), QStringLiteral("Test")}, {QStringLiteral("access_token"), QStringLiteral("t")}});
        _window = std::make_unique<SnaplarkWindow>(_outside);
        _outside->hook_loader = loader ? loader : testing::watching_loader(_watch.get());
        _outside->capture_screen = [this](const QString &mode, bool, config::Config *, const QString &, bool, capture::RegionNews *) {
            _captures << mode;
            return capture::CaptureResult{};
        };
        if (fake_warn)
            _outside->warn = [this](QWidget *, const QString &title, const QString &text) {
                _warnings << title + QLatin1Char('|') + text;
            };
        _outside->inform = [this](QWidget *, const QString &title, const QString &text) { _infos << title + QLatin1Char('|') + text; };
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }

    // Presses "Ändern" and runs `act` on the recorder dialog once it holds the keyboard.
    void record(const std::function<void(HotkeyRecorderDialog *)> &act)
    {
        bool acted = false;
        const int recording_before = _watch->recording;
        when_exposed<HotkeyRecorderDialog>([&](HotkeyRecorderDialog *dialog) {
            acted = true;
            [&] {
                QVERIFY(!wiring().listening());  // no capture while a key is recorded
                QTRY_COMPARE(_watch->recording.load(), recording_before + 1);
                act(dialog);
            }();
            if (dialog->isVisible())
                dialog->reject();
        });
        hotkey_change()->click();
        QVERIFY(acted);
    }

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        theme::apply(*qApp);
    }

    void cleanup()
    {
        _window.reset();
        _captures.clear();
        _warnings.clear();
        _infos.clear();
    }

    // The key goes to the capture, not to the client that has the focus.
    void hotkey_starts_region_capture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("keysym");  // as xev names it
        QTest::newRow("print") << "print_screen" << "Print" << "0xff61, Print";
        QTest::newRow("function key") << "f9" << "F9" << "0xffc6, F9";
        QTest::newRow("ctrl+shift+s") << "ctrl+shift+s" << "ctrl+shift+s" << "0x53, S";
        QTest::newRow("meta+shift+s") << "meta+shift+s" << "super+shift+s" << "0x53, S";
    }
    void hotkey_starts_region_capture()
    {
        QFETCH(QString, name);
        QFETCH(QString, keys);
        QFETCH(QString, keysym);
        make_window({name});
        QVERIFY(!wiring().listening());
        // Listens from start, without a stored on/off state.
        QTRY_COMPARE(_watch->listening.load(), 1);
        QVERIFY(hotkey_switch()->isChecked());

        testing::FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        QCOMPARE(client.focused_window(), client.window);
        QVERIFY(key(keys));
        QTRY_COMPARE(_captures, QStringList{AREA});
        QTRY_VERIFY(!window().capturing());
        // The window comes back after the capture; the client gets the focus
        // again for a key it does get, which comes after the hotkey.
        QVERIFY(testing::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), client.window}));
        QVERIFY(key(QStringLiteral("x")));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x78, x")));
        QVERIFY2(!client.got_press(keysym), qPrintable(client.output()));
        QCOMPARE(_warnings, QStringList());
    }

    // The real overlay: a hotkey pressed while it is up starts nothing, now or later.
    void key_during_capture_is_dropped()
    {
        make_window({QStringLiteral("print_screen")});
        QTRY_COMPARE(_watch->listening.load(), 1);
        int overlays = 0;
        _outside->capture_screen = [&](const QString &mode, bool annotate, config::Config *config,
                                      const QString &source, bool live, capture::RegionNews *news) {
            _captures << mode;
            const int ignored = log_text().count(IGNORED);
            when_exposed<capture::ScreenOverlay>([&, ignored](capture::ScreenOverlay *overlay) {
                ++overlays;
                [&] {
                    QTRY_VERIFY(!overlay->waiting);
                    QVERIFY(key(QStringLiteral("Print")));
                    QTRY_COMPARE(log_text().count(IGNORED), ignored + 1);
                }();
                overlay->cancel();
            });
            return capture::capture(mode, annotate, config, source, live, news);
        };
        QVERIFY(key(QStringLiteral("Print")));
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Aufnahme abgebrochen."), 20000);
        QTRY_VERIFY(!window().capturing());
        QCOMPARE(overlays, 1);
        QCoreApplication::processEvents();
        QCOMPARE(_captures, QStringList{AREA});

        // The next press after the capture starts the next one.
        QVERIFY(key(QStringLiteral("Print")));
        QTRY_COMPARE(_captures.size(), 2);
        QTRY_VERIFY(!window().capturing());
        QCOMPARE(overlays, 2);
    }

    // Recording, cancelling and clearing from the main page, each in effect at once.
    void change_and_clear_from_main_page()
    {
        make_window({QStringLiteral("f9")});
        QTRY_COMPARE(_watch->listening.load(), 1);
        QCOMPARE(window().tray_tooltip(), QStringLiteral("Snaplark Desktop (F9)"));
        QSignalSpy tooltips(&window(), &SnaplarkWindow::tray_tooltip_changed);

        // Ctrl+Shift+S typed into the recorder "Ändern" opens.
        record([&](HotkeyRecorderDialog *dialog) {
            QVERIFY(key(QStringLiteral("ctrl+shift+s")));
            QTRY_COMPARE(dialog->get_recorded_key(), QStringLiteral("ctrl+shift+s"));
            shot(dialog, QStringLiteral("hotkey_recorder_ctrl_shift_s"));
            button_in(dialog, QStringLiteral("Übernehmen"))->click();
        });
        QCOMPARE(wiring().keys().value(0), QStringLiteral("ctrl+shift+s"));
        QCOMPARE(config::Config().text(QStringLiteral("hotkey_0")), QStringLiteral("ctrl+shift+s"));
        QCOMPARE(hotkey_display()->text(), QStringLiteral("Strg+Umschalt+S"));
        QVERIFY(log_text().contains(QStringLiteral("Hotkey gesetzt auf: ctrl+shift+s")));
        QTRY_COMPARE(_watch->listening.load(), 2);
        QVERIFY(wiring().listening());
        QCOMPARE(tooltips.last().at(0).toString(), QStringLiteral("Snaplark Desktop (Strg+Umschalt+S)"));
        shot(&window(), QStringLiteral("hotkey_ctrl_shift_s"));

        // Pressed in another program: a capture, and that program gets
        // nothing of it; F9 and Ctrl+C are that program's own again.
        testing::FocusedClient client;
        QVERIFY(key(QStringLiteral("F9")));
        QVERIFY(key(QStringLiteral("ctrl+c")));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x63, c")));
        QVERIFY(client.got_press(QStringLiteral("0xffc6, F9")));
        QCoreApplication::processEvents();
        QCOMPARE(_captures, QStringList());
        QVERIFY(key(QStringLiteral("ctrl+shift+s")));
        QTRY_COMPARE(_captures, QStringList{AREA});
        QTRY_VERIFY(!window().capturing());
        QVERIFY(!client.got_press(QStringLiteral("0x53, S")));
        window().show_window();

        // Cancelling keeps the key and listens again.
        record([&](HotkeyRecorderDialog *dialog) {
            button_in(dialog, QStringLiteral("Abbrechen"))->click();
        });
        QCOMPARE(wiring().keys().value(0), QStringLiteral("ctrl+shift+s"));
        QTRY_COMPARE(_watch->listening.load(), 3);
        QVERIFY(hotkey_switch()->isChecked());

        // Clearing the only key switches off and stops listening.
        hotkey_clear()->click();
        QVERIFY(!wiring().listening());
        QVERIFY(!hotkey_switch()->isChecked());
        QVERIFY(!hotkey_switch()->isEnabled());
        QVERIFY(!hotkey_clear()->isEnabled());
        QCOMPARE(config::Config().text(QStringLiteral("hotkey_0")), QString());
        QCOMPARE(tooltips.last().at(0).toString(), constants::APP_NAME);
        QVERIFY(testing::xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), client.window}));
        const int seen = client.output().size();
        QVERIFY(key(QStringLiteral("ctrl+shift+s")));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x53, S"), seen));
        QCoreApplication::processEvents();
        QCOMPARE(_captures.size(), 1);
        QCOMPARE(_watch->listening.load(), 3);
        shot(&window(), QStringLiteral("hotkey_none"));

        // A first key recorded with the switch off switches it on; Print,
        // which desktops keep from ordinary windows, is recorded too.
        record([&](HotkeyRecorderDialog *dialog) {
            QVERIFY(key(QStringLiteral("Print")));
            QTRY_COMPARE(dialog->get_recorded_key(), QStringLiteral("print_screen"));
            button_in(dialog, QStringLiteral("Übernehmen"))->click();
        });
        QVERIFY(hotkey_switch()->isChecked());
        QVERIFY(hotkey_switch()->isEnabled());
        QCOMPARE(hotkey_display()->text(), QStringLiteral("Druck"));
        QTRY_COMPARE(_watch->listening.load(), 4);
        QVERIFY(key(QStringLiteral("Print")));
        QTRY_COMPARE(_captures.size(), 2);
        QTRY_VERIFY(!window().capturing());
        QCOMPARE(_warnings, QStringList());
        QCOMPARE(_infos, QStringList());  // X11: the program owns its keys
    }

    void row_states_and_tooltip()
    {
        make_window({QStringLiteral("print_screen"), QString(), QStringLiteral("f9")});
        QCOMPARE(window().tray_tooltip(), constants::APP_NAME);  // not listening yet
        QTRY_COMPARE(_watch->listening.load(), 1);
        QCOMPARE(window().tray_tooltip(), QStringLiteral("Snaplark Desktop (Druck, F9)"));
        QCOMPARE(hotkey_display()->text(), QStringLiteral("Druck"));
        QVERIFY(hotkey_clear()->isEnabled());
        QVERIFY(hotkey_change()->isEnabled());
        shot(&window(), QStringLiteral("hotkey_active"));

        hotkey_switch()->click();
        QVERIFY(!wiring().listening());
        QCOMPARE(window().tray_tooltip(), constants::APP_NAME);
        QVERIFY(hotkey_switch()->isEnabled());
        shot(&window(), QStringLiteral("hotkey_switched_off"));
        hotkey_switch()->click();
        QTRY_COMPARE(_watch->listening.load(), 2);

        // Slot 0 cleared, slot 2 left: the switch stays on and usable.
        hotkey_clear()->click();
        QCOMPARE(wiring().keys(), (QStringList{QString(), QString(), QStringLiteral("f9"), QString()}));
        QTRY_COMPARE(_watch->listening.load(), 3);  // restarted with the remaining key
        QVERIFY(hotkey_switch()->isChecked());
        QVERIFY(!hotkey_clear()->isEnabled());
        QCOMPARE(window().tray_tooltip(), QStringLiteral("Snaplark Desktop (F9)"));
        shot(&window(), QStringLiteral("hotkey_slot0_empty"));
        // The placeholder does not look like a key: none of the key's colour in the field.
        const QImage field = hotkey_display()->grab().toImage();
        int key_coloured = 0;
        for (int y = 0; y < field.height(); ++y)
            for (int x = 0; x < field.width(); ++x)
                key_coloured += field.pixelColor(x, y) == QColor(theme::SAFELIGHT);
        QCOMPARE(key_coloured, 0);
        QCOMPARE(hotkey_display()->placeholderText(), QStringLiteral("Keins festgelegt"));
    }

    // A key another program holds: said in German, and the other keys work.
    void key_held_elsewhere()
    {
        testing::KeyHolder holder;
        QVERIFY(holder.hold(XK_s, 1 | 4));  // Ctrl+Shift+S
        make_window({QStringLiteral("ctrl+shift+s"), QString(), QStringLiteral("f9")});
        QTRY_VERIFY(error_box());
        QCOMPARE(error_box()->windowTitle(), QStringLiteral("Tastenkürzel"));
        QCOMPARE(error_box()->text(), QStringLiteral("Strg+Umschalt+S ist schon belegt"));
        QVERIFY(log_text().contains(QStringLiteral("Hotkey-Fehler: Strg+Umschalt+S ist schon belegt")));
        QVERIFY(hotkey_switch()->isChecked());
        QVERIFY(key(QStringLiteral("F9")));
        QTRY_COMPARE(_captures, QStringList{AREA});
        QTRY_VERIFY(!window().capturing());
    }

    void hook_that_cannot_start()
    {
        make_window({QStringLiteral("print_screen")},
                    [] { return hotkeys::load_x11_keyboard_hook(":199"); }, false);
        const QString error = QStringLiteral("Tastenkürzel nicht verfügbar: Keine Verbindung zum X-Server :199");
        QString title, text;
        when_exposed<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            shot(box, QStringLiteral("hotkey_error"));
            box->accept();
        });
        QTRY_COMPARE(text, error);
        QCOMPARE(title, QStringLiteral("Tastenkürzel"));
        QVERIFY(log_text().contains(QStringLiteral("Hotkey-Fehler: ") + error));
        // The switch stays on until the user turns it off.
        QVERIFY(hotkey_switch()->isChecked());

        // The window goes on working.
        capture_button(window())->click();
        QTRY_COMPARE(_captures, QStringList{AREA});
        QTRY_VERIFY(!window().capturing());
        window().show_window();
        hotkey_switch()->click();
        QVERIFY(!wiring().listening());
        // With a working hook the same window listens again.
        _outside->hook_loader = testing::watching_loader(_watch.get());
        hotkey_switch()->click();
        QTRY_COMPARE(_watch->listening.load(), 1);
        QVERIFY(key(QStringLiteral("Print")));
        QTRY_COMPARE(_captures.size(), 2);
        QTRY_VERIFY(!window().capturing());
    }

    // Under Wayland the desktop owns the keys; without the portal the hook
    // still serves X11 programs.
    void desktop_owned_keys()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland")});
        make_window({QStringLiteral("f9")});
        QTRY_COMPARE(_watch->listening.load(), 1);
        QVERIFY(log_text().contains(
            QStringLiteral("WARNING - Kein GlobalShortcuts-Portal, Tastenkürzel wirken unter Wayland nur in X11-Programmen")));

        // Keys changed in the desktop's settings come back into the slots.
        wiring().take_system_keys({{QStringLiteral("capture-1"), QStringLiteral("ctrl+shift+s")},
                                     {QStringLiteral("capture-0"), QStringLiteral("f9")},
                                     {QStringLiteral("capture-x"), QStringLiteral("f1")},
                                     {QStringLiteral("capture-7"), QStringLiteral("f2")},
                                     {QStringLiteral("capture"), QStringLiteral("f3")}});
        QCOMPARE(wiring().keys(), (QStringList{QStringLiteral("f9"), QStringLiteral("ctrl+shift+s"), QString(), QString()}));
        QCOMPARE(config::Config().text(QStringLiteral("hotkey_1")), QStringLiteral("ctrl+shift+s"));
        QVERIFY(log_text().contains(QStringLiteral("Tastenkürzel 2 im System geändert: - -> ctrl+shift+s")));
        QCOMPARE(window().tray_tooltip(), QStringLiteral("Snaplark Desktop (F9, Strg+Umschalt+S)"));

        // A change made here: the user is told where keys are changed.
        hotkey_clear()->click();
        QTRY_COMPARE(_infos, QStringList{QStringLiteral("Tastenkürzel|Unter Wayland verwaltet das System die Tasten. "
                                                        "Änderungen dort übernimmt Snaplark automatisch.")});
        wiring().take_system_keys({{QStringLiteral("capture-1"), QStringLiteral("ctrl+shift+s")}});
        QCOMPARE(_infos.size(), 1);
        _window.reset();
    }

    // Under Wayland the portal binds the set slots with the user's keys as
    // suggestions, the desktop's own choice comes back into the slot, and
    // each activation starts a capture; no keyboard hook runs.
    void portal_serves_the_keys()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland")});
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), PORTAL);
        QVERIFY(portal.ready());
        portal.control(QStringLiteral("Assign"), {QStringLiteral("capture-0"), QStringLiteral("Ctrl+Alt+P")});
        make_window({QStringLiteral("print_screen"), QString(), QStringLiteral("f9")});
        QTRY_COMPARE_WITH_TIMEOUT(wiring().keys().value(0), QStringLiteral("ctrl+alt+p"), 10000);
        const QStringList bind = calls_named(portal, QStringLiteral("BindShortcuts"));
        QCOMPARE(bind.size(), 1);
        QCOMPARE(bind.first().section(QLatin1Char('|'), 4),
                 QStringLiteral("capture-0=Bildschirmfoto aufnehmen=Print;capture-2=Bildschirmfoto aufnehmen (3)=F9"));
        QCOMPARE(config::Config().text(QStringLiteral("hotkey_0")), QStringLiteral("ctrl+alt+p"));
        QVERIFY(log_text().contains(QStringLiteral("Tastenkürzel 1 im System geändert: print_screen -> ctrl+alt+p")));
        QCOMPARE(hotkey_display()->text(), QStringLiteral("Strg+Alt+P"));
        QCOMPARE(window().tray_tooltip(), QStringLiteral("Snaplark Desktop (Strg+Alt+P, F9)"));
        QCOMPARE(_watch->listening.load(), 0);

        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-2"), QString()});
        QTRY_COMPARE(_captures, QStringList{AREA});
        QTRY_VERIFY(!window().capturing());
        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-0"), QString()});
        QTRY_COMPARE(_captures.size(), 2);
        QTRY_VERIFY(!window().capturing());

        // Off ends the session.
        hotkey_switch()->click();
        QVERIFY(!wiring().listening());
        QTRY_COMPARE(calls_named(portal, QStringLiteral("Close")).size(), 1);
        QCOMPARE(window().tray_tooltip(), constants::APP_NAME);
        QCOMPARE(_warnings, QStringList());
    }

    void refused_portal_warns_and_the_window_goes_on()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland")});
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), PORTAL);
        QVERIFY(portal.ready());
        portal.set_mode(QStringLiteral("refuse"), 0, 0);
        QString title, text;
        when_exposed<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            shot(box, QStringLiteral("hotkey_portal_refused"));
            box->accept();
        });
        make_window({QStringLiteral("print_screen")}, {}, false);
        QTRY_COMPARE_WITH_TIMEOUT(text, QStringLiteral("BindShortcuts abgelehnt: Nicht erlaubt"), 10000);
        QCOMPARE(title, QStringLiteral("Tastenkürzel"));
        QVERIFY(log_text().contains(QStringLiteral("Hotkey-Fehler: BindShortcuts abgelehnt: Nicht erlaubt")));
        QVERIFY(hotkey_switch()->isChecked());
        capture_button(window())->click();
        QTRY_COMPARE(_captures, QStringList{AREA});
        QTRY_VERIFY(!window().capturing());
    }

    // Keys changed here go to KDE's shortcut service, which may refuse one.
    void changes_go_to_kde()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland")});
        testing::BusFake kde(QStringLiteral("fake_kglobalaccel"), KDE_SHORTCUTS);
        QVERIFY(kde.ready());
        const int logged = log_text().size();  // earlier tests log here too
        make_window({QStringLiteral("f9"), QStringLiteral("f8")});
        // Keys set here replace the service's (flags 6); the listener's
        // registrations (flags 2) keep them.
        const auto set_here = [&kde] {
            QStringList out;
            for (const QString &call : calls_named(kde, QStringLiteral("setShortcutKeys")))
                if (call.endsWith(QLatin1String("|6")))
                    out << call;
            return out;
        };
        hotkey_clear()->click();
        QTRY_COMPARE(set_here(), QStringList{QStringLiteral("setShortcutKeys|de.fotarra.Snaplark,capture-0,"
                                                            "Snaplark Desktop,Bildschirmfoto aufnehmen||6")});

        kde.set_mode(QStringLiteral("kf6"), 0, 1);
        const QStringList before = wiring().keys();
        wiring().set_keys({before.value(0), QStringLiteral("print_screen"), before.value(2), before.value(3)});
        wiring().push_to_system(before);
        QTRY_VERIFY(log_text().contains(QStringLiteral("WARNING - Tastenkürzel 2 nicht im System gesetzt: print_screen")));
        QCOMPARE(set_here().last(), QStringLiteral("setShortcutKeys|de.fotarra.Snaplark,capture-1,Snaplark Desktop,"
                                                   "Bildschirmfoto aufnehmen (2)|%1 0 0 0|6").arg(int(Qt::Key_Print)));
        QCOMPARE(_infos, QStringList());
        // Not a KDE session: the service gets the keys, but the portal (here
        // missing) listens, not a registration of the service's own.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().mid(logged).contains(QStringLiteral("Kein GlobalShortcuts-Portal")), 10000);
        for (const QString &call : kde.calls())
            QVERIFY2(!call.endsWith(QLatin1String("|2")), qPrintable(call));
    }

    // On KDE the session reads the keys back from the shortcut service: a
    // key changed here reaches the service before the new session asks.
    void kde_has_the_new_key_before_the_session_reads_it()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("XDG_CURRENT_DESKTOP=KDE")});
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), PORTAL);
        testing::BusFake kde(QStringLiteral("fake_kglobalaccel"), KDE_SHORTCUTS);
        QVERIFY(portal.ready());
        QVERIFY(kde.ready());
        kde.control(QStringLiteral("Store"), {QStringLiteral("capture-0"), int(Qt::Key_F9)});
        const int logged = log_text().size();  // earlier tests log here too
        const auto log_since = [logged] { return log_text().mid(logged); };
        make_window({QStringLiteral("f9")});
        QTRY_VERIFY_WITH_TIMEOUT(log_since().contains(QStringLiteral("Tastenkuerzel im System: capture-0=f9")), 10000);

        // What recording a key does, with a service that takes its time.
        kde.set_mode(QStringLiteral("kf6"), 500, 0);
        const QStringList before = wiring().keys();
        wiring().stop_listener();
        wiring().set_keys({QStringLiteral("f7"), before.value(1), before.value(2), before.value(3)});
        wiring().push_to_system(before);
        wiring().start_listener();
        QTRY_VERIFY_WITH_TIMEOUT(log_since().contains(QStringLiteral("Tastenkuerzel im System: capture-0=f7")), 15000);
        QCOMPARE(wiring().keys().value(0), QStringLiteral("f7"));
        // KDE's own service serves the keys there, not the portal.
        QCOMPARE(calls_named(portal, QStringLiteral("BindShortcuts")).size(), 0);
        QVERIFY(!log_since().contains(QStringLiteral("im System geändert")));
    }

    // Portal and shortcut service answering only after 5 s: the window's
    // event loop keeps running throughout.
    void slow_services_never_block_the_window()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland")});
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), PORTAL);
        testing::BusFake kde(QStringLiteral("fake_kglobalaccel"), KDE_SHORTCUTS);
        QVERIFY(portal.ready());
        QVERIFY(kde.ready());
        portal.set_mode(QStringLiteral("ok"), 5000, 0);
        kde.set_mode(QStringLiteral("kf6"), 5000, 0);
        const int logged = log_text().size();  // earlier tests log here too
        const auto log_since = [logged] { return log_text().mid(logged); };
        make_window({QStringLiteral("f9")});
        qint64 longest = 0, longest_wall = 0;
        const auto measured = [&](const std::function<void()> &phase) {
            StallMeter meter;
            phase();
            longest = std::max(longest, meter.longest_ms);
            longest_wall = std::max(longest_wall, meter.longest_wall_ms);
        };

        // The portal is too slow to count as there: the hook serves.
        measured([&] {
            QTRY_COMPARE_WITH_TIMEOUT(_watch->listening.load(), 1, 15000);
            QVERIFY(log_since().contains(QStringLiteral("Kein GlobalShortcuts-Portal")));
        });
        // (Stopping the X11 hook waits for the X server; not measured here.)
        hotkey_switch()->click();

        measured([&] {
            // So is the shortcut service: the user is told where keys are
            // changed. (Saving the settings, which waits for the disk, is
            // left out.)
            const QStringList before = wiring().keys();
            wiring().set_keys({QString(), before.value(1), before.value(2), before.value(3)});
            wiring().push_to_system(before);
            QTRY_COMPARE_WITH_TIMEOUT(_infos.size(), 1, 15000);

            // A portal whose responses take 5 s; switched off and on meanwhile.
            portal.set_mode(QStringLiteral("ok"), 0, 5000);
            wiring().set_keys({QStringLiteral("f7"), before.value(1), before.value(2), before.value(3)});
            wiring().update_row();
            hotkey_switch()->click();
            QTRY_COMPARE(calls_named(portal, QStringLiteral("CreateSession")).size(), 1);
            hotkey_switch()->click();
            hotkey_switch()->click();
            QTRY_COMPARE_WITH_TIMEOUT(calls_named(portal, QStringLiteral("BindShortcuts")).size(), 1, 15000);
            QTRY_VERIFY_WITH_TIMEOUT(log_since().contains(QStringLiteral("Tastenkuerzel im System: capture-0=f7")),
                                     15000);
            hotkey_switch()->click();
        });
        qInfo("longest stall of the event loop: %lld ms (%lld ms wall clock)", longest, longest_wall);
        QVERIFY2(longest < 50, qPrintable(QString::number(longest)));
    }

    // The program itself under a simulated Wayland session: the portal binds,
    // the desktop's key is adopted, and every activation starts a capture
    // read through KWin's screenshot interface.
    void real_program_under_wayland()
    {
        testing::ScopedEnv env({QStringLiteral("XDG_SESSION_TYPE=wayland")});
        testing::DevServer server;
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), PORTAL);
        testing::BusFake kwin(QStringLiteral("fake_kwin"), QStringLiteral("org.kde.KWin"));
        QVERIFY(portal.ready());
        QVERIFY(kwin.ready());
        portal.control(QStringLiteral("Assign"), {QStringLiteral("capture-0"), QStringLiteral("Shift+Print")});
        {
            config::Config store;
            for (const QString &k : store.all_keys())
                store.remove(k);
            store.set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
            // The start-up's note on missing programs would wait for a click.
            platform::ScreenServices services;
            services.kwin = [] { return true; };
            store.set(QStringLiteral("missing_deps_warned"),
                      utils::DependencyChecker::check_dependencies(services).missing.join(QStringLiteral("; ")));
        }
        account::sign_in(testing::browser_token_result(server));
        QFile::remove(storage::log_path());

        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(testing::binary_dir() + QStringLiteral("/src/snaplark"), QStringList());
        QVERIFY(app.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(calls_named(portal, QStringLiteral("BindShortcuts")).size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(config::Config().text(QStringLiteral("hotkey_0")), QStringLiteral("shift+print_screen"),
                                  10000);
        QVERIFY(log_text().contains(QStringLiteral("Tastenkürzel 1 im System geändert: print_screen -> shift+print_screen")));

        for (int round = 1; round <= 2; ++round) {
            const int reads = kwin.calls().size();
            portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-0"), QString()});
            QTRY_VERIFY_WITH_TIMEOUT(kwin.calls().size() > reads, 20000);
            // The overlay is up once the screen was read; Escape ends it.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    key(QStringLiteral("Escape"));
                    return log_text().count(QStringLiteral("INFO - Aufnahme abgebrochen")) == round;
                }(),
                20000);
        }
        QVERIFY(kwin.calls().first().startsWith(QStringLiteral("Capture")));
        QCOMPARE(app.state(), QProcess::Running);
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }
};

QTEST_MAIN(TestHotkeyWiring)
#include "test_hotkey_wiring.moc"
