// KDE's global shortcut service on the private bus, in the method shapes of
// KDE Frameworks 6 and 5, a service that offers neither, and no bus at all.
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "kglobalaccel.h"
#include "logger.h"
#include "storage.h"
#include "support/bus_fake.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::kglobalaccel;

namespace {

// The four texts that identify an action, joined by commas as the fake lists them in its calls:
// component, action, the component's shown name and the action's description. The last must equal
// the description passed to set_key.
const QString ACTION = QStringLiteral("de.fotarra.Snaplark,capture-1,Snaplark Desktop,Bildschirmfoto aufnehmen (2)");

// Gives an empty text if the log cannot be opened, so a check for a message then fails.
QString log_text()
{
    QFile file(storage::log_path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Joins key and modifiers into the one plain int that the fake's Store takes.
int code(int key, int modifiers = 0) { return key | modifiers; }

}  // namespace

// A test that needs the service creates its own fake and checks ready() before using it. The last
// test creates none and relies on the service being absent.
class TestKGlobalAccel : public QObject
{
    Q_OBJECT

private slots:
    // Debug level is needed because the last test looks for a DEBUG line, which a higher level
    // would keep out of the log.
    void initTestCase() { logger::setup_logging(logger::Level::Debug); }

    void method_table()
    {
        // The signature is made of the input types in order: as and a(ai) give asa(ai). An
        // argument without a direction counts as input, the output b is left out, and so are
        // signals and properties. A method with outputs only keeps an empty signature.
        const MethodTable table = _parse_methods(QStringLiteral(
            "<node><interface name=\"org.kde.KGlobalAccel\">"
            "<method name=\"setForeignShortcutKeys\"><arg type=\"as\" direction=\"in\"/>"
            "<arg type=\"a(ai)\"/><arg type=\"b\" direction=\"out\"/></method>"
            "<signal name=\"yourShortcutGotChanged\"><arg type=\"as\"/><arg type=\"ai\"/></signal>"
            "<method name=\"allComponents\"><arg type=\"ao\" direction=\"out\"/></method>"
            "<property name=\"x\" type=\"s\" access=\"read\"/>"
            "</interface></node>"));
        QCOMPARE(table, (MethodTable{{QStringLiteral("setForeignShortcutKeys"), QStringLiteral("asa(ai)")},
                                     {QStringLiteral("allComponents"), QString()}}));
        QVERIFY(_parse_methods(QStringLiteral("not xml")).isEmpty());
    }

    void shapes_read_and_set_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("print");  // what the set method receives for print_screen
        QTest::addColumn<QString>("set_method");
        // In this shape a key travels as four numbers with the unused places zero; the older shape
        // sends the single number.
        QTest::newRow("frameworks 6") << "kf6" << QStringLiteral("%1 0 0 0").arg(int(Qt::Key_Print))
                                      << "setShortcutKeys";
        QTest::newRow("frameworks 5") << "kf5" << QString::number(int(Qt::Key_Print)) << "setShortcut";
    }
    void shapes_read_and_set()
    {
        QFETCH(QString, shape);
        QFETCH(QString, print);
        QFETCH(QString, set_method);
        testing::BusFake fake(QStringLiteral("fake_kglobalaccel"), SERVICE);
        QVERIFY(fake.ready());
        // The shape is set before available(), whose answer depends on the methods the service
        // offers.
        fake.set_mode(shape, 0, 0);
        QVERIFY(available());

        const QString description = QStringLiteral("Bildschirmfoto aufnehmen (2)");
        // An empty text means the service answered and has no key. If it cannot be asked, the
        // result is std::nullopt instead.
        QCOMPARE(read_key(QStringLiteral("capture-1"), description), QString());  // no key yet
        // Registered first, then the key replaces whatever the service had.
        QVERIFY(set_key(QStringLiteral("capture-1"), description, QStringLiteral("print_screen")));
        // Only the last two calls are compared, so whatever reading the key has sent before does
        // not matter.
        QCOMPARE(fake.calls().mid(fake.calls().size() - 2),
                 (QStringList{QStringLiteral("doRegister|") + ACTION + QLatin1Char('|'),
                              set_method + QLatin1Char('|') + ACTION + QLatin1Char('|') + print + QStringLiteral("|6")}));
        QCOMPARE(read_key(QStringLiteral("capture-1"), description), QStringLiteral("print_screen"));

        // Removing sends no key at all.
        QVERIFY(set_key(QStringLiteral("capture-1"), description, QString()));
        // The key's place between the two bars is empty, but the call itself is still made.
        QCOMPARE(fake.calls().last(), set_method + QLatin1Char('|') + ACTION + QStringLiteral("||6"));
        QCOMPARE(read_key(QStringLiteral("capture-1"), description), QString());

        // A name without a Qt code never reaches the service.
        const int calls = fake.calls().size();
        // The umlaut has no Qt code. Comparing the number of calls also shows that the action was
        // not even registered.
        QVERIFY(!set_key(QStringLiteral("capture-1"), description, QStringLiteral("ctrl+ä")));
        QCOMPARE(fake.calls().size(), calls);

        // Keys the desktop set itself, and one without a name here.
        fake.control(QStringLiteral("Store"),
                     {QStringLiteral("capture-0"), code(Qt::Key_S, Qt::META | Qt::SHIFT)});
        QCOMPARE(read_key(QStringLiteral("capture-0")), QStringLiteral("shift+meta+s"));
        fake.control(QStringLiteral("Store"), {QStringLiteral("capture-0"), code(Qt::Key_Launch0)});
        // A key without a name here reads as an empty text, not as a failed read.
        QCOMPARE(read_key(QStringLiteral("capture-0")), QString());
    }

    // The listener registers each action, reports the keys the service has,
    // names the ones it has none for, and passes presses on.
    void listener_reports_and_fires()
    {
        testing::BusFake fake(QStringLiteral("fake_kglobalaccel"), SERVICE);
        QVERIFY(fake.ready());
        // Stored before the listener starts, so F7 is already there when the action is registered
        // with its own wish, f9.
        fake.control(QStringLiteral("Store"), {QStringLiteral("capture-0"), code(Qt::Key_F7)});
        Shortcuts listener({{QStringLiteral("capture-0"), {QStringLiteral("Bildschirmfoto aufnehmen"), QStringLiteral("f9")}},
                            {QStringLiteral("capture-1"), {QStringLiteral("Bildschirmfoto aufnehmen (2)"), QString()}}});
        // The spies are connected before start(), or signals sent early would be missed.
        QSignalSpy changed(&listener, &Shortcuts::changed);
        QSignalSpy failed(&listener, &Shortcuts::failed);
        QSignalSpy listening(&listener, &Shortcuts::listening);
        QSignalSpy activated(&listener, &Shortcuts::activated);
        listener.start();
        QVERIFY(listening.wait(10000));
        QCOMPARE(changed.size(), 1);
        using Keys = QMap<QString, QString>;
        // The desktop's f7 wins over the wanted f9. The alias Keys is needed because the comma in
        // the map type would split the macro's arguments.
        QCOMPARE(changed.first().first().value<Keys>().value(QStringLiteral("capture-0")), QStringLiteral("f7"));
        // Registered keeping the key the desktop has; capture-1 wants none.
        QVERIFY(fake.calls().contains(QStringLiteral("setShortcutKeys|de.fotarra.Snaplark,capture-0,Snaplark Desktop,"
                                                     "Bildschirmfoto aufnehmen|%1 0 0 0|2").arg(int(Qt::Key_F9))));
        // capture-1 has no key either, but it wants none, so that is not reported as a failure.
        QCOMPARE(failed.size(), 0);
        fake.control(QStringLiteral("Press"), {QStringLiteral("capture-1")});
        // The listener was not given capture-9, so two presses lead to one activation.
        fake.control(QStringLiteral("Press"), {QStringLiteral("capture-9")});
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toString(), QStringLiteral("capture-1"));
        listener.stop();
        // Checked without waiting: stop() may return only when the listener has ended.
        QVERIFY(listener.isFinished());
    }

    void service_refuses_the_key()
    {
        testing::BusFake fake(QStringLiteral("fake_kglobalaccel"), SERVICE);
        QVERIFY(fake.ready());
        // The 1 makes the service reject the key; the other tests pass 0 there.
        fake.set_mode(QStringLiteral("kf6"), 0, 1);
        QVERIFY(!set_key(QStringLiteral("capture-0"), QStringLiteral("Bildschirmfoto aufnehmen"),
                         QStringLiteral("f9")));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - kglobalaccel lehnt ab: Komponente unbekannt")));
    }

    void service_without_the_methods()
    {
        testing::BusFake fake(QStringLiteral("fake_kglobalaccel"), SERVICE);
        QVERIFY(fake.ready());
        fake.set_mode(QStringLiteral("none"), 0, 0);
        QVERIFY(!available());
        // The service is on the bus but cannot be asked for keys, so this is no value rather than
        // an empty one.
        QCOMPARE(read_key(QStringLiteral("capture-0")), std::nullopt);
        QVERIFY(!set_key(QStringLiteral("capture-0"), QStringLiteral("Bildschirmfoto aufnehmen"),
                         QStringLiteral("f9")));
        // The missing methods have to be noticed before anything is sent.
        QCOMPARE(fake.calls(), QStringList());
    }

    // Destroying the setter (the program quits) does not wait for a slow
    // service to take the whole batch.
    void destroying_the_setter_leaves_a_slow_batch()
    {
        testing::BusFake fake(QStringLiteral("fake_kglobalaccel"), SERVICE);
        QVERIFY(fake.ready());
        fake.set_mode(QStringLiteral("kf6"), 1500, 0);
        // Held by pointer so that it can be destroyed in the middle of the test; the spy outlives
        // it and can still be counted.
        auto setter = std::make_unique<KeySetter>();
        QSignalSpy pushed(setter.get(), &KeySetter::pushed);
        QVector<Change> changes;
        for (int slot = 0; slot < 4; ++slot)
            changes << Change{QStringLiteral("capture-%1").arg(slot), QStringLiteral("Bildschirmfoto aufnehmen"),
                              QStringLiteral("f9")};
        setter->push(changes);
        // Waits for the first call, so the setter is destroyed while the batch is running and not
        // before it began.
        QTRY_VERIFY_WITH_TIMEOUT(!fake.calls().isEmpty(), 15000);
        setter.reset();
        // A finished batch would leave at least one call for each of its four changes.
        QVERIFY(fake.calls().size() < changes.size());
        // An abandoned batch must not be announced as pushed.
        QCOMPARE(pushed.count(), 0);
    }

    void no_service_and_no_bus()
    {
        // First half: the bus is there, but nobody offers the service.
        QVERIFY(!available());
        QCOMPARE(read_key(QStringLiteral("capture-0")), std::nullopt);
        QVERIFY(log_text().contains(QStringLiteral("DEBUG - kglobalaccel lesen: ")));

        // From here to the end of the test the session bus address names a socket that does not
        // exist, so even connecting fails.
        testing::ScopedEnv env({QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")});
        QVERIFY(!available());
        QCOMPARE(read_key(QStringLiteral("capture-0")), std::nullopt);
        // A failed write is logged as a warning, while a failed read above is only a debug line.
        QVERIFY(!set_key(QStringLiteral("capture-0"), QString(), QStringLiteral("f9")));
        QVERIFY(log_text().contains(QStringLiteral("WARNING - kglobalaccel setzen: ")));
    }
};

QTEST_MAIN(TestKGlobalAccel)
#include "test_kglobalaccel.moc"
