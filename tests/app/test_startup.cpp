/*
 * Runs the built program as child processes and judges it from outside, by exit code, process
 * state, lock file and log text. The log and lock files are shared state between the test and its
 * children, so both are cleared before each test and the log again where a second start must be
 * told from the first. A test waits for the start line in the log before it acts on a running
 * instance. The two cases about other users need root and give the program a session without a
 * runtime directory.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "single_instance.h"
#include "storage.h"
#include "support/testenv.h"

namespace {

QString program() { return snaplark::testing::binary_dir() + QStringLiteral("/src/snaplark"); }

// Opens the file anew on each call, so polling sees what the program has added since. A log that
// cannot be opened reads as empty: waits go on, and checks that a text is absent pass.
QString log_text()
{
    QFile f(snaplark::storage::log_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The first instance has taken the lock once its start line and lock file exist.
void wait_until_running(QProcess &p)
{
    QVERIFY(p.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(snaplark::app::lock_file_path()), 10000);
    // The lock file alone proves little, since a killed instance leaves its own behind; the start
    // line shows that this process got through.
    QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 10000);
}

// A session without a runtime directory whose temporary directory is `tmp`.
QProcessEnvironment without_runtime_dir(const QString &tmp)
{
    // Starts from the test's own environment, so the child keeps the home settings and its log
    // stays where log_text() reads.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    return env;
}

}  // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The checks search the whole log, so lines left by an earlier test could satisfy or spoil
        // them. Removing a file that is not there does no harm.
        QFile::remove(snaplark::app::lock_file_path());
        QFile::remove(snaplark::storage::log_path());
    }

    void command_without_file_fails_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("upload") << QStringLiteral("upload");
        QTest::newRow("edit") << QStringLiteral("edit");
    }

    void command_without_file_fails()
    {
        QFETCH(QString, command);
        QProcess p;
        p.start(program(), {command});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(log_text().contains(QStringLiteral(" - ERROR - %1: keine Datei angegeben").arg(command)));
        // init() removed the lock file, so one found here would come from this run: a failed
        // command must leave none behind.
        QVERIFY(!QFile::exists(snaplark::app::lock_file_path()));
    }

    void second_instance_leaves_at_once()
    {
        QProcess first;
        // A first argument that is neither a command nor a file starts the tray application.
        first.start(program(), {QStringLiteral("/no/such/file.png")});
        wait_until_running(first);

        QProcess second;
        QElapsedTimer clock;
        clock.start();
        second.start(program(), QStringList());
        QVERIFY(second.waitForFinished(10000));
        // The time is only reported; the limit that can fail the test is the 10 seconds above.
        qInfo("second instance ended after %lld ms", clock.elapsed());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Both processes write to the same log, so the second one's warning is found beside the
        // first one's start line.
        QVERIFY(log_text().contains(QStringLiteral(" - WARNING - Läuft bereits, diese Instanz beendet sich.")));
        QCOMPARE(first.state(), QProcess::Running);
        // The second instance must not take the first one's lock file with it when it leaves.
        QVERIFY(QFile::exists(snaplark::app::lock_file_path()));

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    void lock_of_killed_process_is_recovered()
    {
        QProcess first;
        first.start(program(), QStringList());
        wait_until_running(first);
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(10000));
        // The case depends on this leftover: SIGKILL gives the process no chance to clean up, and
        // without the file there would be nothing to recover from.
        QVERIFY(QFile::exists(snaplark::app::lock_file_path()));

        // Without this, the killed instance's start line would end the wait below before the next
        // instance has started.
        QFile::remove(snaplark::storage::log_path());
        QProcess next;
        next.start(program(), QStringList());
        wait_until_running(next);
        QVERIFY(!log_text().contains(QStringLiteral("Läuft bereits")));
        next.terminate();
        QVERIFY(next.waitForFinished(10000));
    }

    // Another user of the machine, with the same shared temporary directory
    // and no runtime directory, starts beside the first user's instance.
    void other_users_instance_runs_beside()
    {
        if (::getuid() != 0)
            QSKIP("starting a program as another user needs root");
        // Walks from the program up through its parent folders, the root itself excepted, since
        // another user needs the execute bit on each to reach it. For /a/b/prog it checks prog,
        // /a/b and /a.
        for (QFileInfo dir(program()); dir.absoluteFilePath() != QLatin1String("/");
             dir = QFileInfo(dir.absolutePath()))
            if (!(dir.permissions() & QFile::ExeOther))
                QSKIP("the program is out of other users' reach here");
        const QString shared = QDir(snaplark::testing::test_home()).filePath(QStringLiteral("shared-tmp"));
        const QString other_home = QDir(snaplark::testing::test_home()).filePath(QStringLiteral("other"));
        for (const QString &dir : {shared, other_home}) {
            QVERIFY(QDir().mkpath(dir));
            // Set with chmod because the umask does not cut it down. The shared folder gets the
            // sticky bit, as a system's temporary directory has; the other home must be writable
            // for a user who does not own it.
            QCOMPARE(::chmod(QFile::encodeName(dir).constData(), dir == shared ? 01777 : 0777), 0);
        }
        QProcessEnvironment env = without_runtime_dir(shared);
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program(), QStringList());
        QVERIFY(first.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 10000);

        // Moves the second user's files, the log among them, to a home of its own, so the two
        // instances' messages stay apart.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), other_home);
        // An address where no bus listens keeps this instance off the first user's session bus,
        // and the offscreen platform spares it a display.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess other;
        other.setProcessEnvironment(env);
        // setpriv replaces itself with the program, so the state and signals of `other` are those
        // of the program itself.
        other.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                QStringLiteral("--clear-groups"), program()});
        QVERIFY(other.waitForStarted(5000));
        const QString other_log = other_home + QStringLiteral("/snaplark/snaplark.log");
        auto other_log_text = [&] {
            QFile f(other_log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // An early exit ends the wait too, so a refused start fails at the check below with its
        // log as the message, not by timeout.
        QTRY_VERIFY_WITH_TIMEOUT(other_log_text().contains(QStringLiteral("Werkzeuge"))
                                     || other.state() == QProcess::NotRunning,
                                 10000);
        QVERIFY2(!other_log_text().contains(QStringLiteral("Läuft bereits")), qPrintable(other_log_text()));
        QCOMPARE(other.state(), QProcess::Running);
        QCOMPARE(first.state(), QProcess::Running);

        other.terminate();
        first.terminate();
        QVERIFY(other.waitForFinished(10000));
        QVERIFY(first.waitForFinished(10000));
    }

    // Without a runtime directory, another local user who planted a live
    // lock (or a folder of the lock's name) in the shared temporary
    // directory does not keep this user's program from starting.
    void lock_planted_by_another_user_does_not_block()
    {
        if (::getuid() != 0)
            QSKIP("planting files as another user needs root");
        const QString shared = QDir(snaplark::testing::test_home()).filePath(QStringLiteral("planted-tmp"));
        // Clears what an earlier run may have left, so that both locks below can be taken anew.
        QDir(shared).removeRecursively();
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        // This test runs as user 0, and both planted names carry that number.
        const QString folder = QDir(shared).filePath(QStringLiteral("snaplark-0"));
        QVERIFY(QDir().mkpath(folder));
        // Held by this live process, so never stale; then handed to "nobody".
        QLockFile in_folder(QDir(folder).filePath(QStringLiteral("snaplark-desktop.lock")));
        QLockFile beside(QDir(shared).filePath(QStringLiteral("snaplark-desktop-0.lock")));
        QVERIFY(in_folder.tryLock(0) && beside.tryLock(0));
        // The lock files exist only once tryLock has made them, so the change of owner has to come
        // after it.
        for (const QString &path : {folder, folder + QStringLiteral("/snaplark-desktop.lock"),
                                    shared + QStringLiteral("/snaplark-desktop-0.lock")})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);

        QProcessEnvironment env = without_runtime_dir(shared);
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(program(), QStringList());
        QVERIFY(first.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge"))
                                     || first.state() == QProcess::NotRunning,
                                 10000);
        QVERIFY2(!log_text().contains(QStringLiteral("Läuft bereits")), qPrintable(log_text()));
        QCOMPARE(first.state(), QProcess::Running);
        // Its own lock still keeps a second start of its own out.
        QProcess second;
        // The same environment as the first start, so that both look for the lock in the same
        // place.
        second.setProcessEnvironment(env);
        second.start(program(), QStringList());
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        // The text was absent before the second start, so it can only come from that one.
        QVERIFY(log_text().contains(QStringLiteral("Läuft bereits")));
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

// No GUI application is needed in the test itself: windows belong to the child processes.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
