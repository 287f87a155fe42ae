// The global shortcuts portal session against a fake portal on the private
// bus: binding with suggestions, the keys the desktop reports, activations,
// every failure, and stopping.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "logger.h"
#include "portal_shortcuts.h"
#include "storage.h"
#include "support/bus_fake.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::portal_shortcuts;
using Keys = QMap<QString, QString>;

namespace {

// Reads the whole file afresh on each call, so a check sees what the worker has logged up to then.
// A file that cannot be opened gives an empty string, which makes the contains() checks fail.
QString log_text()
{
    QFile file(storage::log_path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

const QString DESCRIPTION = QStringLiteral("Bildschirmfoto aufnehmen");

// Maps each shortcut id to its description and its key in the program's own spelling. The expected
// bind call, KDE action and unbound texts below are written out from these three entries, so a
// change here has to be carried over to them.
ShortcutMap slots_0_1_2()
{
    return {{QStringLiteral("capture-0"), {DESCRIPTION, QStringLiteral("print_screen")}},
            {QStringLiteral("capture-1"), {DESCRIPTION + QStringLiteral(" (2)"), QStringLiteral("ctrl+shift+s")}},
            // No trigger for this one: bound without a suggestion.
            {QStringLiteral("capture-2"), {DESCRIPTION + QStringLiteral(" (3)"), QStringLiteral("f30")}}};
}

// What a session reports, collected on this thread.
struct Session : QObject {
    PortalShortcuts worker;
    QStringList activated;
    QStringList failed;
    QList<Keys> changed;
    int unavailable = 0;

    // The connections are made before any test calls start(), so no early signal is missed. With
    // `this` as context, what the worker's thread emits is queued to the test's thread: the lists
    // grow only while its event loop runs, which the QTRY_ macros see to, and need no lock.
    explicit Session(const ShortcutMap &shortcuts = slots_0_1_2()) : worker(shortcuts)
    {
        connect(&worker, &PortalShortcuts::activated, this, [this](const QString &id) { activated << id; });
        connect(&worker, &PortalShortcuts::failed, this, [this](const QString &text) { failed << text; });
        connect(&worker, &PortalShortcuts::changed, this, [this](const Keys &keys) { changed << keys; });
        connect(&worker, &PortalShortcuts::unavailable, this, [this] { ++unavailable; });
    }
};

// The fake records a call as the method name and its arguments joined by '|'. Matching the name
// with the separator keeps out methods whose names merely begin the same way; the order of the
// calls is kept.
QStringList calls_named(const testing::BusFake &fake, const QString &method)
{
    QStringList out;
    for (const QString &call : fake.calls())
        if (call.startsWith(method + QLatin1Char('|')))
            out << call;
    return out;
}

}  // namespace

class TestPortalShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { logger::setup_logging(logger::Level::Debug); }

    void binds_reports_and_listens()
    {
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        Session s;
        s.worker.start();
        // The report comes after the binding is answered, so from here on the three calls checked
        // below have all been made.
        QTRY_COMPARE(s.changed.size(), 1);
        // The desktop took the suggestions; the one without any has no key.
        QCOMPARE(s.changed.first(), (Keys{{QStringLiteral("capture-0"), QStringLiteral("print_screen")},
                                          {QStringLiteral("capture-1"), QStringLiteral("ctrl+shift+s")},
                                          {QStringLiteral("capture-2"), QString()}}));

        // The order is part of the check: Register, then CreateSession, then BindShortcuts.
        // value() gives an empty string for a missing entry, so too short a list fails a
        // comparison instead of stopping the program at a bad index.
        const QStringList calls = portal.calls();
        QCOMPARE(calls.value(0), QStringLiteral("Register|de.fotarra.Snaplark"));
        const QStringList create = calls.value(1).split(QLatin1Char('|'));
        QCOMPARE(create.value(0), QStringLiteral("CreateSession"));
        QVERIFY(QRegularExpression(QStringLiteral("^snaplark_[0-9a-f]{16}$")).match(create.value(1)).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^snaplark_[0-9a-f]{12}$")).match(create.value(2)).hasMatch());
        const QStringList bind = calls.value(2).split(QLatin1Char('|'));
        QCOMPARE(bind.value(0), QStringLiteral("BindShortcuts"));
        // The second token given to CreateSession becomes the last part of the session's object
        // path, and the binding must name that very session.
        QVERIFY(bind.value(1).endsWith(QLatin1Char('/') + create.value(2)));
        QCOMPARE(bind.value(2), QString());
        QVERIFY(QRegularExpression(QStringLiteral("^snaplark_[0-9a-f]{16}$")).match(bind.value(3)).hasMatch());
        // Each request needs a token of its own, because the portal builds the path of the request
        // object, on which the response arrives, from it.
        QVERIFY(bind.value(3) != create.value(1));
        // The fake writes each shortcut as id=description=trigger, separated by semicolons.
        // print_screen has become Print, ctrl+shift+s has become CTRL+SHIFT+s, and capture-2 ends
        // after its description because f30 yields no trigger.
        QCOMPARE(bind.value(4), QStringLiteral("capture-0=Bildschirmfoto aufnehmen=Print;"
                                               "capture-1=Bildschirmfoto aufnehmen (2)=CTRL+SHIFT+s;"
                                               "capture-2=Bildschirmfoto aufnehmen (3)"));
        QVERIFY(log_text().contains(
            QStringLiteral("Tastenkuerzel ueber das Portal gebunden: capture-0, capture-1, capture-2")));
        const QString session = bind.value(1);

        // Presses: another session's and an unknown id's are ignored; the
        // last one arrives after them on the same connection.
        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-0"), QStringLiteral("/other/session")});
        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-7"), QString()});
        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-1"), QString()});
        // Comparing the whole list, not just its size, proves the two presses before were dropped:
        // either of them, let through, would stand ahead of capture-1.
        QTRY_COMPARE(s.activated, QStringList{QStringLiteral("capture-1")});
        // The same shortcut pressed again counts again; repeated ids are not merged.
        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-1"), QString()});
        QTRY_COMPARE(s.activated.size(), 2);

        // Keys changed in the desktop's settings; outside KDE a description
        // without a key name here is taken as it is.
        portal.control(QStringLiteral("ChangeKey"), {QStringLiteral("capture-0"), QStringLiteral("Ctrl+Alt+P")});
        QTRY_COMPARE(s.changed.size(), 2);
        // A description that can be read as a key comes back in the program's lower-case spelling,
        // whereas Hyper+S below keeps its capitals.
        QCOMPARE(s.changed.last().value(QStringLiteral("capture-0")), QStringLiteral("ctrl+alt+p"));
        portal.control(QStringLiteral("ChangeKey"), {QStringLiteral("capture-1"), QStringLiteral("Hyper+S")});
        QTRY_COMPARE(s.changed.size(), 3);
        QCOMPARE(s.changed.last().value(QStringLiteral("capture-1")), QStringLiteral("Hyper+S"));

        // Stopping while listening ends the thread and closes the session.
        s.worker.stop(0);
        QVERIFY(s.worker.wait(1000));
        // Read only after the thread has ended, so the closing call has been made by then. There
        // must be exactly one, for the session that was bound.
        QCOMPARE(calls_named(portal, QStringLiteral("Close")), QStringList{QStringLiteral("Close|") + session});
        QCOMPARE(s.failed, QStringList());
    }

    // Some keys bound, some not: the user hears of the others, the bound one works.
    void part_of_the_keys_bound()
    {
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        portal.set_mode(QStringLiteral("partial"), 0, 0);
        Session s;
        s.worker.start();
        // The text names the two keys left over, in the order of their slots. It is built with the
        // worker's own function, so this checks which keys are named; the line after next checks
        // the advice itself.
        QTRY_COMPARE(s.failed, QStringList{_unbound_text({QStringLiteral("ctrl+shift+s"), QStringLiteral("f30")})});
        // The user learns what to bind in the desktop's own settings instead.
        QVERIFY2(s.failed.first().contains(QStringLiteral("„snaplark capture area“")), qPrintable(s.failed.first()));
        // Checked without waiting, so the report of the bound keys has to arrive no later than the
        // failure text.
        QCOMPARE(s.changed.size(), 1);
        // Shortcuts that were not bound are absent from the map. That differs from the first test,
        // where capture-2 is bound but has no key and so appears with an empty value.
        QCOMPARE(s.changed.first(), (Keys{{QStringLiteral("capture-0"), QStringLiteral("print_screen")}}));
        // The line break right after capture-0 matters: without it the line from a full binding,
        // "capture-0, capture-1, capture-2", would match as well.
        QVERIFY(log_text().contains(QStringLiteral("Tastenkuerzel ueber das Portal gebunden: capture-0\n")));
        portal.control(QStringLiteral("Activate"), {QStringLiteral("capture-0"), QString()});
        QTRY_COMPARE(s.activated, QStringList{QStringLiteral("capture-0")});
        // A partial binding reports a failure yet keeps the thread listening, while the cases in
        // failures() end it.
        QVERIFY(s.worker.isRunning());
    }

    // On KDE the shortcut service knows the exact key, also "none".
    void kde_reports_the_exact_key()
    {
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        testing::BusFake kde(QStringLiteral("fake_kglobalaccel"), QStringLiteral("org.kde.kglobalaccel"));
        QVERIFY(portal.ready());
        QVERIFY(kde.ready());
        // KDE keeps a key as one integer, the Qt modifier bits combined with the key code; Meta
        // with Print is reported as meta+print_screen.
        kde.control(QStringLiteral("Store"), {QStringLiteral("capture-0"), int(Qt::META) | int(Qt::Key_Print)});
        Session s;
        s.worker.start();
        QTRY_COMPARE(s.changed.size(), 1);
        // KDE's answer wins over the portal's: capture-1 is reported without a key because nothing
        // was stored for it here, although the portal takes ctrl+shift+s as a suggestion.
        QCOMPARE(s.changed.first(), (Keys{{QStringLiteral("capture-0"), QStringLiteral("meta+print_screen")},
                                          {QStringLiteral("capture-1"), QString()},
                                          {QStringLiteral("capture-2"), QString()}}));
        // KDE identifies an action by four strings: the component's id, the action's id, then the
        // readable names of both.
        QVERIFY(kde.calls().contains(QStringLiteral(
            "shortcutKeys|de.fotarra.Snaplark,capture-1,Snaplark Desktop,Bildschirmfoto aufnehmen (2)|")));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("response_timeout_ms");
        QTest::addColumn<QString>("text");
        // Whether a session existed when the step failed, and so whether one Close call is
        // expected.
        QTest::addColumn<bool>("session");
        const int normal = RESPONSE_TIMEOUT_S * 1000;
        QTest::newRow("refused") << "refuse" << normal << "BindShortcuts abgelehnt: Nicht erlaubt" << true;
        QTest::newRow("declined by the user")
            << "decline" << normal << "Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen oder lege dort einen eigenen Kurzbefehl an, der „snaplark capture area“ ausführt." << true;
        // In the portal protocol response 1 means the user cancelled and 2 that the request ended
        // in some other way. Declining gets advice on what to do; this case shows the number.
        QTest::newRow("other code") << "fail" << normal << "BindShortcuts fehlgeschlagen (Antwort 2)." << true;
        QTest::newRow("no response") << "silent" << 200 << "Das Portal hat auf BindShortcuts nicht geantwortet."
                                     << true;
        // Without waiting out the response time.
        QTest::newRow("vanished") << "vanish" << normal << "Das Portal hat auf BindShortcuts nicht geantwortet."
                                  << true;
        QTest::newRow("no session") << "nosession" << normal << "Das Portal hat keine Sitzung angelegt." << false;
        // Success, and nothing bound: the user is told, with what to do.
        QTest::newRow("nothing bound")
            << "unbound" << normal
            << _unbound_text({QStringLiteral("print_screen"), QStringLiteral("ctrl+shift+s"), QStringLiteral("f30")})
            << true;
    }
    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(int, response_timeout_ms);
        QFETCH(QString, text);
        QFETCH(bool, session);
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        portal.set_mode(mode, 0, 0);
        Session s;
        // Set before start(), so the thread does not read the value while it is being changed.
        s.worker.response_timeout_ms = response_timeout_ms;
        s.worker.start();
        QTRY_COMPARE(s.failed, QStringList{text});
        // Nobody calls stop() here: after such a failure the thread has to end by itself.
        QVERIFY(s.worker.wait(5000));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - Tastenkuerzel ueber das Portal: ") + text));
        // No keys are reported in any of these cases, not even for "unbound", where the portal
        // answers with success.
        QCOMPARE(s.changed.size(), 0);
        // After "vanish" the fake is gone and cannot be asked for its calls.
        if (mode != QLatin1String("vanish"))
            QCOMPARE(calls_named(portal, QStringLiteral("Close")).size(), session ? 1 : 0);
    }

    void portal_leaves_while_listening()
    {
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        Session s;
        s.worker.start();
        // The binding must be complete before the portal leaves. Otherwise the worker would still
        // be waiting for a response and report the text of the "vanished" case instead.
        QTRY_COMPARE(s.changed.size(), 1);
        portal.control(QStringLiteral("Vanish"));
        QTRY_COMPARE(s.failed, QStringList{QStringLiteral("Das Portal ist nicht mehr erreichbar.")});
        QVERIFY(s.worker.wait(5000));
    }

    void registry_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("flatpak");
        QTest::addColumn<QString>("first_call");
        QTest::addColumn<QString>("logged");
        QTest::newRow("registry refuses") << "noregistry" << "" << "Register|de.fotarra.Snaplark"
                                          << "INFO - Portal-Registry nicht verfuegbar: Keine Registry";
        // With FLATPAK_ID set the worker skips Register and begins with CreateSession; there is no
        // log line to look for.
        QTest::newRow("sandbox") << "ok" << "de.fotarra.Snaplark" << "CreateSession" << "";
    }
    void registry()
    {
        QFETCH(QString, mode);
        QFETCH(QString, flatpak);
        QFETCH(QString, first_call);
        QFETCH(QString, logged);
        // Set before the worker starts, and declared first so that it is undone only after the
        // session and the fake are destroyed.
        testing::ScopedEnv env({QStringLiteral("FLATPAK_ID=") + flatpak});
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        portal.set_mode(mode, 0, 0);
        Session s;
        s.worker.start();
        QTRY_COMPARE(s.changed.size(), 1);  // the session goes on
        QVERIFY(portal.calls().value(0).startsWith(first_call));
        QCOMPARE(calls_named(portal, QStringLiteral("Register")).size(), flatpak.isEmpty() ? 1 : 0);
        if (!logged.isEmpty())
            QVERIFY(log_text().contains(logged));
        // Without an argument stop() itself waits for the thread, so isFinished() holds right
        // after it. The tests that pass 0 call wait() themselves.
        s.worker.stop();
        QVERIFY(s.worker.isFinished());
    }

    // A response that takes its time does not hold up a stop.
    void stop_while_waiting_for_a_response()
    {
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        portal.set_mode(QStringLiteral("silent"), 0, 0);
        Session s;
        s.worker.start();
        // Makes sure the worker really is waiting for the response when it is stopped.
        // CreateSession has been answered by then, which is why one Close is expected below.
        QTRY_COMPARE(calls_named(portal, QStringLiteral("BindShortcuts")).size(), 1);
        s.worker.stop(0);
        QVERIFY(s.worker.wait(1000));
        QCOMPARE(calls_named(portal, QStringLiteral("Close")).size(), 1);
        // Being stopped is not a failure, so the user is told nothing.
        QCOMPARE(s.failed, QStringList());
    }

    void availability()
    {
        QVERIFY(!available());
        {
            Session s;
            // With this set, a missing portal leads to unavailable() and a quiet end of the
            // thread, not to a failure text.
            s.worker.check_available = true;
            s.worker.start();
            QTRY_COMPARE(s.unavailable, 1);
            QVERIFY(s.worker.wait(1000));
            QCOMPARE(s.failed, QStringList());
        }
        testing::BusFake portal(QStringLiteral("fake_shortcuts_portal"), SERVICE);
        QVERIFY(portal.ready());
        QVERIFY(available());
        // The check only reads the interface's version, once; it neither registers the program nor
        // opens a session.
        QCOMPARE(portal.calls(), QStringList{QStringLiteral("Get|org.freedesktop.portal.GlobalShortcuts|version")});
        // An answer later than the bound counts as none.
        portal.set_mode(QStringLiteral("ok"), 5000, 0);
        QVERIFY(!available());
    }

    void no_bus()
    {
        testing::ScopedEnv env({QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")});
        QVERIFY(!available());
        Session s;
        s.worker.start();
        QTRY_COMPARE(s.failed.size(), 1);
        // Only the beginning is compared, since the rest is the reason given for the failed
        // connection.
        QVERIFY2(s.failed.first().startsWith(QStringLiteral("Keine Verbindung zum Session-Bus: ")),
                 qPrintable(s.failed.first()));
    }

    void triggers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("print") << "print_screen" << "Print";
        QTest::newRow("ctrl+shift+s") << "ctrl+shift+s" << "CTRL+SHIFT+s";
        QTest::newRow("beyond f24") << "f30" << "";
    }
    void triggers()
    {
        QFETCH(QString, name);
        QFETCH(QString, trigger);
        // A key without a trigger gives an empty optional, turned into an empty string here so
        // that the "beyond f24" row can be compared like the others.
        QCOMPARE(portal_shortcuts::trigger(name).value_or(QString()), trigger);
    }
};

QTEST_MAIN(TestPortalShortcuts)
#include "test_portal_shortcuts.moc"
