// Capture hotkeys on a real KDE Plasma desktop: KDE's global shortcut service
// inside KWin and the portal's KDE back-end.
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <linux/input-event-codes.h>

#include "keynames.h"
#include "kwin_desktop.h"
#include "kglobalaccel.h"
#include "logger.h"
#include "portal_shortcuts.h"

using namespace snaplark;

namespace {

const QString DESCRIPTION = QStringLiteral("Bildschirmfoto aufnehmen");

QString normal(const QString &name) { return keynames::from_qt(*keynames::to_qt(name)).value_or(QString()); }

QString stored_shortcuts()
{
    QFile file(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/kglobalshortcutsrc"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestKWinHotkeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        kwin_desktop::set_up();
    }

    // A key set here is kept by the desktop, reaches the program when
    // pressed, and is there again for the program's next start.
    void key_is_stored_fires_and_survives_a_restart()
    {
        QVERIFY(kglobalaccel::available());
        const QString key = normal(QStringLiteral("ctrl+shift+f9"));
        QVERIFY(kglobalaccel::set_key(QStringLiteral("capture-0"), DESCRIPTION, key));
        QCOMPARE(kglobalaccel::read_key(QStringLiteral("capture-0"), DESCRIPTION), key);
        QTRY_VERIFY_WITH_TIMEOUT(stored_shortcuts().contains(QStringLiteral("capture-0=Ctrl+Shift+F9,")), 10000);

        {
            kglobalaccel::Shortcuts listener({{QStringLiteral("capture-0"), {DESCRIPTION, key}}});
            QSignalSpy listening(&listener, &kglobalaccel::Shortcuts::listening);
            QSignalSpy activated(&listener, &kglobalaccel::Shortcuts::activated);
            QSignalSpy failed(&listener, &kglobalaccel::Shortcuts::failed);
            listener.start();
            QVERIFY(listening.wait(10000));
            // The keys themselves, pressed on KWin's keyboard.
            QVERIFY(kwin_desktop::input({QStringLiteral("keydown"), QString::number(KEY_LEFTCTRL),
                                         QStringLiteral("keydown"), QString::number(KEY_LEFTSHIFT),
                                         QStringLiteral("key"), QString::number(KEY_F9),
                                         QStringLiteral("keyup"), QString::number(KEY_LEFTSHIFT),
                                         QStringLiteral("keyup"), QString::number(KEY_LEFTCTRL)}));
            QTRY_COMPARE(activated.size(), 1);
            QCOMPARE(activated.first().first().toString(), QStringLiteral("capture-0"));
            QCOMPARE(failed.size(), 0);
        }

        // The next start suggests its own key; the desktop's stays and is reported.
        kglobalaccel::Shortcuts restarted({{QStringLiteral("capture-0"), {DESCRIPTION, QStringLiteral("f8")}}});
        QSignalSpy changed(&restarted, &kglobalaccel::Shortcuts::changed);
        QSignalSpy listening(&restarted, &kglobalaccel::Shortcuts::listening);
        restarted.start();
        QVERIFY(listening.wait(10000));
        QCOMPARE(changed.size(), 1);
        const QMap<QString, QString> reported = changed.first().first().value<QMap<QString, QString>>();
        QCOMPARE(reported.value(QStringLiteral("capture-0")), key);

        // Removing it leaves the action without a key.
        QVERIFY(kglobalaccel::set_key(QStringLiteral("capture-0"), DESCRIPTION, QString()));
        QCOMPARE(kglobalaccel::read_key(QStringLiteral("capture-0"), DESCRIPTION), QString());
    }

    // A key that KWin has for itself is not the program's: set_key says so,
    // and the listener tells the user what to do.
    void key_the_desktop_has_already()
    {
        const QString taken = normal(QStringLiteral("alt+tab"));
        QVERIFY(!kglobalaccel::set_key(QStringLiteral("capture-1"), DESCRIPTION + QStringLiteral(" (2)"), taken));

        kglobalaccel::Shortcuts listener({{QStringLiteral("capture-2"), {DESCRIPTION + QStringLiteral(" (3)"), taken}}});
        QSignalSpy failed(&listener, &kglobalaccel::Shortcuts::failed);
        QSignalSpy listening(&listener, &kglobalaccel::Shortcuts::listening);
        listener.start();
        QVERIFY(listening.wait(10000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), kglobalaccel::_unbound_text({taken}));
    }

    // KDE's portal answers the binding with success and an empty list.
    void portal_that_binds_nothing()
    {
        QVERIFY(portal_shortcuts::available());
        portal_shortcuts::PortalShortcuts worker(
            {{QStringLiteral("capture-0"), {DESCRIPTION, QStringLiteral("f9")}}});
        QSignalSpy failed(&worker, &portal_shortcuts::PortalShortcuts::failed);
        worker.start();
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().toString(), portal_shortcuts::_unbound_text({QStringLiteral("f9")}));
        QVERIFY(worker.wait(5000));
    }
};

QTEST_GUILESS_MAIN(TestKWinHotkeys)
#include "test_kwin_hotkeys.moc"
