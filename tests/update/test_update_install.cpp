// The AppImage road end to end: a running "old" program downloads the
// release from the local service, swaps its AppImage for it and starts it;
// the new one waits until the old one has gone.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include "support/devserver.h"
#include "support/testenv.h"

using namespace snaplark;

class TestUpdateInstall : public QObject
{
    Q_OBJECT

    testing::DevServer _server;

    static QString report_text(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private slots:
    void initTestCase() { QVERIFY(_server.start()); }

    void swap_and_restart()
    {
        const QString probe = testing::binary_dir() + QStringLiteral("/tests/update/update_probe");
        QFile probe_file(probe);
        QVERIFY(probe_file.open(QIODevice::ReadOnly));
        const QByteArray probe_bytes = probe_file.readAll();
        const testing::WebAnswer published = testing::web_post(
            _server.origin() + QStringLiteral("/_admin/update/publish"),
            {{QStringLiteral("version"), QStringLiteral("9.9.9")}, {QStringLiteral("source"), probe}});
        QCOMPARE(published.status, 200);

        // The installed AppImage: not executable by anyone but its owner yet.
        const QString apps = testing::test_home() + QStringLiteral("/apps");
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        const QString appimage = apps + QStringLiteral("/Snaplark.AppImage");
        QFile old_file(appimage);
        QVERIFY(old_file.open(QIODevice::WriteOnly));
        old_file.write("#!/bin/sh\nexit 3\n");
        old_file.close();
        QFile::setPermissions(appimage, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString report = testing::test_home() + QStringLiteral("/probe-report");
        QFile::remove(report);

        QProcess old_process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPIMAGE"), appimage);
        env.insert(QStringLiteral("SNAPLARK_UPDATE_URL"), _server.origin() + QStringLiteral("/updates/snaplark"));
        env.insert(QStringLiteral("SNAPLARK_PROBE_REPORT"), report);
        old_process.setProcessEnvironment(env);
        old_process.start(testing::binary_dir() + QStringLiteral("/tests/update/update_old_process"), QStringList());
        QVERIFY(old_process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(old_process.canReadLine() || old_process.state() != QProcess::Running, 30000);
        QCOMPARE(old_process.readLine().trimmed(), QByteArray("installed"));

        // The AppImage is now the verified download, executable, and nothing else is left.
        QFile swapped(appimage);
        QVERIFY(swapped.open(QIODevice::ReadOnly));
        QVERIFY(swapped.readAll() == probe_bytes);
        QCOMPARE(QFileInfo(appimage).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                     | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QCOMPARE(QDir(apps).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Snaplark.AppImage")});

        // The new one started and waits for the old one, which still runs.
        const QString waiting = QStringLiteral("waiting %1 appimage=\n").arg(old_process.processId());
        QTRY_COMPARE_WITH_TIMEOUT(report_text(report), waiting, 10000);
        QVERIFY(old_process.state() == QProcess::Running);

        // The old one quits; the new one goes on at once.
        old_process.closeWriteChannel();
        QVERIFY(old_process.waitForFinished(10000));
        QCOMPARE(old_process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(report_text(report), waiting + QStringLiteral("done gone variable=taken\n"), 10000);
    }
};

QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "test_update_install.moc"
