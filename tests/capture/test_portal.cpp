/*
 * Runs the portal client against a fake service that takes the portal's name on the session bus.
 * Two table-driven tests cover the pure helpers for request paths and file URIs; the others mostly
 * start a BusFake, wait for ready(), choose a mode and call screenshot(), then compare the image
 * or the error text. The mode has to be set before the screenshot is asked for. The bus name is
 * shared, so the tests that use it expect to find it free when they begin.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include "portal.h"
#include "support/fake_pattern.h"
#include "support/bus_fake.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::portal;

class TestPortal : public QObject
{
    Q_OBJECT

private slots:
    // The rows fix how a unique bus name becomes part of an object path: a leading colon is
    // dropped and dots turn into underscores, so ":1.42" gives "1_42". A name without a colon
    // keeps its first character.
    void request_path_data()
    {
        QTest::addColumn<QString>("unique");
        QTest::addColumn<QString>("path");
        QTest::newRow("dots") << ":1.42" << "/org/freedesktop/portal/desktop/request/1_42/snaplark_t";
        QTest::newRow("no colon") << "1.2.3" << "/org/freedesktop/portal/desktop/request/1_2_3/snaplark_t";
    }
    void request_path()
    {
        QFETCH(QString, unique);
        QFETCH(QString, path);
        QCOMPARE(portal::request_path(unique, QStringLiteral("snaplark_t")), path);
    }

    void file_from_uri_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("path");
        QTest::newRow("blank") << "file:///tmp/a%20b.png" << "/tmp/a b.png";
        QTest::newRow("umlaut") << "file:///tmp/%C3%BC.png" << QString::fromUtf8("/tmp/ü.png");
        QTest::newRow("http") << "https://example.org/a.png" << "";
        QTest::newRow("relative") << "a.png" << "";
    }
    void file_from_uri()
    {
        QFETCH(QString, uri);
        QFETCH(QString, path);
        // An empty expected path marks a URI that must be refused: a foreign scheme or a relative
        // name throws PortalError, whose text ends in the URI as it was given.
        if (path.isEmpty()) {
            try {
                portal::file_from_uri(uri);
                QFAIL("no error");
            } catch (const PortalError &e) {
                QCOMPARE(e.message(), QStringLiteral("Unerwartete Antwort des Portals: ") + uri);
            }
        } else {
            QCOMPARE(portal::file_from_uri(uri), path);
        }
    }

    void available_follows_the_service()
    {
        QVERIFY(!available());
        testing::BusFake fake(QStringLiteral("fake_portal"), SERVICE);
        QVERIFY(fake.ready());
        QVERIFY(available());
    }

    void screenshot_reads_and_deletes_the_file()
    {
        testing::BusFake fake(QStringLiteral("fake_portal"), SERVICE);
        QVERIFY(fake.ready());
        fake.set_mode(QStringLiteral("ok"), 120, 80);
        const QImage image = screenshot();
        QCOMPARE(testing::max_pixel_difference(image, testing::fake_pattern(120, 80)), 0);
        // The fake's record of a call is split at '|': an empty field, a token of snaplark_ and 16
        // hex digits, and false.
        const QStringList call = fake.calls().last().split(QLatin1Char('|'));
        QCOMPARE(call.value(0), QString());
        QVERIFY(QRegularExpression(QStringLiteral("^snaplark_[0-9a-f]{16}$")).match(call.value(1)).hasMatch());
        QCOMPARE(call.value(2), QStringLiteral("false"));
        QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("portal shot.png"))));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled")
            << "cancel" << "Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben.";
        QTest::newRow("no answer") << "none" << "Das Portal hat nicht rechtzeitig geantwortet.";
        QTest::newRow("call not answered") << "stuck" << "Das Portal hat nicht rechtzeitig geantwortet.";
        QTest::newRow("not a file") << "http" << "Unerwartete Antwort des Portals: https://example.org/shot.png";
        QTest::newRow("no arguments") << "noargs" << "Das Portal lieferte kein Bild (Antwort 2).";
        QTest::newRow("refused") << "refuse" << "Das Portal hat die Aufnahme abgelehnt.";
    }
    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        testing::BusFake fake(QStringLiteral("fake_portal"), SERVICE);
        QVERIFY(fake.ready());
        fake.set_mode(mode);
        try {
            // The short limit of 500 keeps the modes that never answer from stretching the run.
            screenshot(500);
            QFAIL("no error");
        } catch (const PortalError &e) {
            QCOMPARE(e.message(), text);
        }
    }

    void changed_bus_address_is_honoured()
    {
        // QDBusConnection::sessionBus() keeps one connection for the process, so a client relying
        // on it would not notice a new address. Both available() and screenshot() must fail here
        // although the real bus still runs.
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        QVERIFY(!available());
        try {
            screenshot(500);
            QFAIL("no error");
        } catch (const PortalError &e) {
            QCOMPARE(e.message(), QStringLiteral("Kein Session-Bus erreichbar."));
        }
        // The real address comes back before the fake is started, since fake and client have to
        // meet on the same bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        testing::BusFake fake(QStringLiteral("fake_portal"), SERVICE);
        QVERIFY(fake.ready());
        QVERIFY(available());
    }

    // A fake started while an earlier owner still holds the name waits for
    // it to go, and then owns the name itself.
    void a_fake_waits_for_the_previous_owner()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(SERVICE));
        // The release waits for an event loop to run, so the name is still taken when the fake's
        // constructor is entered. The lambda holds its own mutable copy of the connection because
        // unregisterService() is not const.
        QTimer::singleShot(0, [bus]() mutable { bus.unregisterService(SERVICE); });
        testing::BusFake fake(QStringLiteral("fake_portal"), SERVICE);
        QVERIFY(fake.ready());
        QVERIFY(bus.interface()->serviceOwner(SERVICE).value() != bus.baseService());
        fake.set_mode(QStringLiteral("ok"), 20, 10);
        QCOMPARE(screenshot().size(), QSize(20, 10));
    }

    // A fake that cannot own its name says so and ends.
    void a_fake_says_when_its_name_is_taken()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(SERVICE));
        QProcess fake;
        // Started as a plain process instead of through BusFake, so its exit code and error output
        // can be read. The name stays registered until the process has ended.
        fake.start(testing::binary_dir() + QStringLiteral("/tests/support/fake_portal"), QStringList());
        QVERIFY(fake.waitForFinished(30000));
        bus.unregisterService(SERVICE);
        QCOMPARE(fake.exitCode(), 1);
        QVERIFY(fake.readAllStandardOutput().isEmpty());
        const QString said = QString::fromUtf8(fake.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("cannot own org.freedesktop.portal.Desktop: already owned by ")
                               + bus.baseService()),
                 qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestPortal)
#include "test_portal.moc"
