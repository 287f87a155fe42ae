// The program itself on a real KDE Plasma desktop: the capture hotkey is
// registered with KDE's shortcut service, a press on KWin's keyboard opens
// the region overlay, and the key still works after a restart.
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <linux/input-event-codes.h>

#include "desktop/utils.h"
#include "config.h"
#include "kwin_desktop.h"
#include "platform.h"
#include "service/account.h"
#include "service/signin.h"
#include "storage.h"
#include "support/devserver.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

QString log_text()
{
    QFile file(storage::log_path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList hotkey_keys()
{
    return {QStringLiteral("keydown"), QString::number(KEY_LEFTCTRL), QStringLiteral("keydown"),
            QString::number(KEY_LEFTSHIFT), QStringLiteral("key"),       QString::number(KEY_F9),
            QStringLiteral("keyup"),   QString::number(KEY_LEFTSHIFT), QStringLiteral("keyup"),
            QString::number(KEY_LEFTCTRL)};
}

}  // namespace

class TestKWinProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kwin_desktop::set_up(); }

    void hotkey_opens_the_overlay_and_outlives_a_restart()
    {
        testing::DevServer server;
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
        {
            config::Config store;
            store.set(QStringLiteral("hotkey_0"), QStringLiteral("ctrl+shift+f9"));
            // The start-up's note on missing programs would wait for a click.
            platform::ScreenServices services;
            services.kwin = [] { return true; };
            services.portal = [] { return true; };
            store.set(QStringLiteral("missing_deps_warned"),
                      utils::DependencyChecker::check_dependencies(services).missing.join(QStringLiteral("; ")));
        }
        account::sign_in(testing::browser_token_result(server));

        for (int start = 1; start <= 2; ++start) {
            QFile::remove(storage::log_path());
            QProcess app;
            app.setProcessChannelMode(QProcess::ForwardedChannels);
            app.start(testing::binary_dir() + QStringLiteral("/src/snaplark"), QStringList());
            QVERIFY(app.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Tastenkuerzel bei KDE angemeldet: capture-0")),
                                     20000);
            QVERIFY(!log_text().contains(QStringLiteral("Hotkey-Fehler")));
            QVERIFY(kwin_desktop::input(hotkey_keys()));
            // The overlay is up once it takes keys; Escape ends it.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    kwin_desktop::input({QStringLiteral("key"), QString::number(KEY_ESC)});
                    return log_text().contains(QStringLiteral("INFO - Aufnahme abgebrochen"));
                }(),
                20000);
            QCOMPARE(config::Config().text(QStringLiteral("hotkey_0")), QStringLiteral("ctrl+shift+f9"));
            QCOMPARE(app.state(), QProcess::Running);
            app.terminate();
            QVERIFY(app.waitForFinished(10000));
        }
    }
};

QTEST_GUILESS_MAIN(TestKWinProgram)
#include "test_kwin_program.moc"
