// Screen reads on a real GNOME Shell (scripts/gnome-session): a known
// picture covers the screen, and the whole screen and the region overlay's
// frozen picture, read through each source the desktop offers, are that
// picture pixel by pixel.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include "capture.h"
#include "logger.h"
#include "overlay.h"
#include "support/pattern_desktop.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

// Drops any alpha channel, so that pictures from different sources are compared in one format.
QImage rgb(const QImage &image) { return image.convertToFormat(QImage::Format_RGB32); }

// Blocks for up to five seconds. A failure comes back as a message of another type than
// ReplyMessage, so callers that depend on success must check the type.
QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

bool overview_shown()
{
    const QDBusMessage reply = call(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")});
    // A failed call counts as shown, so the wait in initTestCase goes on until the shell really
    // answers false. Get wraps the value in a variant, which is unpacked here.
    return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

}  // namespace

class TestCaptureGnome : public QObject
{
    Q_OBJECT

    QProcess _background;
    // The expected desktop, set once in initTestCase; the tests compare against it and take the
    // region size from it.
    QImage _pattern;

private slots:
    // The order matters: the overview must be gone and the permission stored before the portal is
    // read for the first time.
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        _pattern = testing::screen_pattern();
        // The shell starts in its overview, which shows windows as thumbnails.
        call(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
             {QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"),
              QVariant::fromValue(QDBusVariant(false))});
        // The reply to Set is not looked at; this wait tells whether it worked.
        QTRY_VERIFY_WITH_TIMEOUT(!overview_shown(), 10000);
        // What the user grants once in the shell's dialog ("Allow Applications
        // to Take Screenshots?"), given beforehand.
        const QDBusMessage granted =
            call(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                 QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                 QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("SetPermission"),
                 {QStringLiteral("screenshot"), true, QStringLiteral("screenshot"), QString(),
                  QStringList{QStringLiteral("yes")}});
        QCOMPARE(granted.type(), QDBusMessage::ReplyMessage);
        QVERIFY(testing::start_pattern_process(_background));
        // The pattern process draws in its own time, so the read is repeated until not one pixel
        // differs.
        QTRY_COMPARE_WITH_TIMEOUT(testing::max_pixel_difference(rgb(capture::grab_all_screens(capture::PORTAL)), _pattern),
                                  0, 20000);
    }

    void cleanupTestCase()
    {
        _background.terminate();
        _background.waitForFinished(5000);
    }

    // Shared by both tests through their own _data slots. QtTest does not run a slot whose name
    // ends in _data as a test.
    void sources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("Auto") << capture::AUTO;
        QTest::newRow("Portal") << capture::PORTAL;
    }

    void full_screen_data() { sources_data(); }
    void full_screen()
    {
        QFETCH(QString, source);
        const QImage image = rgb(capture::grab_all_screens(source));
        // Saved before the comparison, so the picture is there to look at when the check fails.
        image.save(testing::screenshot_dir() + QStringLiteral("/gnome_desktop_%1.png").arg(source.toLower()));
        QCOMPARE(testing::max_pixel_difference(image, _pattern), 0);
    }

    // The overlay's frozen picture is read before it shows: the desktop.
    void region_data() { sources_data(); }
    void region()
    {
        QFETCH(QString, source);
        const QList<capture::ScreenOverlay *> overlays = capture::RegionSelector::overlays(false, nullptr, source);
        // With a single overlay, its region coordinates can be compared directly with those of the
        // pattern.
        QCOMPARE(overlays.size(), 1);
        const QImage frozen = rgb(overlays.first()->region_image(QRect(QPoint(), _pattern.size())));
        // A part away from the corner would show a wrong offset, which the whole picture cannot.
        const QImage part = rgb(overlays.first()->region_image(QRect(100, 80, 200, 120)));
        // The caller owns the overlays. They are deleted before the checks, since a failing
        // QCOMPARE leaves the method.
        qDeleteAll(overlays);
        QCOMPARE(testing::max_pixel_difference(frozen, _pattern), 0);
        QCOMPARE(testing::max_pixel_difference(part, _pattern.copy(100, 80, 200, 120)), 0);
    }
};

SNAPLARK_PATTERN_TEST_MAIN(TestCaptureGnome)
#include "test_capture_gnome.moc"
