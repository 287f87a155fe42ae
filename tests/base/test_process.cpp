/*
 * Checks process::run(), find_program() and start_detached() with real child processes. Most
 * children are small shell scripts written into a folder that initTestCase() puts at the front of
 * PATH, so they can be called by bare name. The scripts report back through files, such as a
 * process id, and the helpers look that id up under /proc to see whether the process lives and
 * which session it is in. Where a process ends a moment later, the test polls with QTRY_VERIFY.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "process.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Alive means running or stopped; a zombie or a missing entry is gone.
bool process_alive(const QString &pid)
{
    const QString stat = read_text(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    if (stat.isEmpty())
        return false;
    // The command name stands in parentheses and may itself contain spaces or brackets, so the
    // last ")" counts. In "42 (a) b) S 1" the state letter S sits two places after it.
    const int close = stat.lastIndexOf(QLatin1Char(')'));
    return close > 0 && stat.mid(close + 2, 1) != QLatin1String("Z");
}

QString session_of(const QString &pid)
{
    // Counting starts after the command name: "42 (sh) S 1 42 42" splits into S, 1, 42, 42, and
    // entry 3 is the session. A process that is gone gives an empty string.
    const QString stat = read_text(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
    // Fields after the command: state ppid pgrp session ...
    return stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' ')).value(3);
}

}  // namespace

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testing::prepend_fake_bin_to_path(); }

    void captures_output_errors_and_exit_code()
    {
        testing::write_fake_program(QStringLiteral("talk"),
                                    "#!/bin/sh\nprintf 'out:%s' \"$1\"\nprintf 'err' >&2\nexit 3\n");
        const auto r = process::run(QStringLiteral("talk"), {QStringLiteral("a b;$(x)")}, 5000);
        // Finished says that the program ended by itself, not that it succeeded: with exit code 3
        // started() holds and ok() does not.
        QCOMPARE(r.status, process::Status::Finished);
        QVERIFY(r.started());
        QVERIFY(!r.ok());
        QCOMPARE(r.exit_code, 3);
        // The argument arrives as one word, untouched by any shell.
        QCOMPARE(r.output, QByteArray("out:a b;$(x)"));
        QCOMPARE(r.errors, QByteArray("err"));
    }

    void passes_input_bytes_on_stdin()
    {
        // 8 bytes of UTF-8 text, a zero byte and 200000 more make 200009. The zero byte shows that
        // the length counts, not a terminator. cat writes back while it still reads, so run() has
        // to feed input and drain output together or both sides would block on full pipes.
        QByteArray input("Grüße\n");
        input.append('\0');
        input.append(QByteArray(200000, 'x'));  // more than a pipe buffer holds
        process::Options options;
        options.input = input;
        const auto r = process::run(QStringLiteral("cat"), {}, 5000, options);
        QVERIFY(r.ok());
        QCOMPARE(r.output, input);
    }

    void missing_program_does_not_start()
    {
        const auto r = process::run(QStringLiteral("snaplark-no-such-program"), {}, 1000);
        QCOMPARE(r.status, process::Status::FailedToStart);
        QVERIFY(!r.started());
        QVERIFY(!r.error.isEmpty());
    }

    void time_out_kills_the_child_and_what_it_started()
    {
        const QString pidfile = testing::test_home() + QStringLiteral("/sleeper.pid");
        // The script records the id of the sleep it started, not its own. Killing the shell alone
        // would leave that sleep running, and it also holds the output pipe open.
        testing::write_fake_program(QStringLiteral("hang"),
                                    "#!/bin/sh\nsleep 60 &\necho $! > \"$1\"\nwait\n");
        QElapsedTimer clock;
        clock.start();
        const auto r = process::run(QStringLiteral("hang"), {pidfile}, 300);
        // Far above the 300 ms limit, yet far below the 60 seconds run() would take if it waited
        // for the sleep.
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(r.status, process::Status::TimedOut);
        // started() is false here although the script did run, so callers must look at the status
        // to tell a time-out from a failed start.
        QVERIFY(!r.started());
        QVERIFY(!r.error.isEmpty());
        const QString sleeper = read_text(pidfile);
        QVERIFY(!sleeper.isEmpty());
        QTRY_VERIFY(!process_alive(sleeper));
    }

    // Another thread turns the flag: the child and what it started end, long
    // before the time-out.
    void cancel_flag_kills_the_child_and_what_it_started()
    {
        const QString pidfile = testing::test_home() + QStringLiteral("/cancelled.pid");
        // A leftover file would make the other thread cancel at once, before the new sleep exists.
        QFile::remove(pidfile);
        testing::write_fake_program(QStringLiteral("hang"),
                                    "#!/bin/sh\nsleep 60 &\necho $! > \"$1\"\nwait\n");
        std::atomic_bool cancel{false};
        std::thread canceller([&] {
            // The shell creates the file empty and writes the id afterwards, so waiting for a
            // size, not for existence, ensures the id is in it. A missing file also has size 0.
            // QFileInfo caches, hence a new one each turn.
            while (QFileInfo(pidfile).size() == 0)
                std::this_thread::yield();
            cancel = true;
        });
        process::Options options;
        // Options holds a pointer, so the flag has to outlive the call.
        options.cancel = &cancel;
        const auto r = process::run(QStringLiteral("hang"), {pidfile}, 60000, options);
        // Joined before the first check: a failing QCOMPARE returns from the test, and destroying
        // a thread that was not joined ends the program.
        canceller.join();
        QCOMPARE(r.status, process::Status::Cancelled);
        QVERIFY(!r.started());
        const QString sleeper = read_text(pidfile);
        QVERIFY(!sleeper.trimmed().isEmpty());
        QTRY_VERIFY(!process_alive(sleeper));
    }

    void default_environment_is_cleaned()
    {
        // The variables an AppImage sets for itself; a system program that inherited its library
        // path could load the wrong libraries.
        qputenv("APPIMAGE", "/home/u/Snaplark.AppImage");
        qputenv("APPDIR", "/tmp/.mount_Snap");
        qputenv("LD_LIBRARY_PATH", "/tmp/.mount_Snap/usr/lib");
        const auto cleaned = process::run(QStringLiteral("env"), {}, 5000);
        process::Options own;
        // An environment given by the caller is passed on as it is, without the cleaning.
        own.environment = QProcessEnvironment::systemEnvironment();
        const auto raw = process::run(QStringLiteral("env"), {}, 5000, own);
        // Unset before the checks, since a failing check returns and would leave them to the later
        // tests.
        qunsetenv("APPIMAGE");
        qunsetenv("APPDIR");
        qunsetenv("LD_LIBRARY_PATH");
        QVERIFY(cleaned.ok());
        QVERIFY(!cleaned.output.contains("APPIMAGE="));
        QVERIFY(!cleaned.output.contains("LD_LIBRARY_PATH="));
        QVERIFY(cleaned.output.contains("PATH="));
        QVERIFY(raw.output.contains("APPIMAGE=/home/u/Snaplark.AppImage"));
    }

    void finds_programs_on_the_environments_path()
    {
        const QString fake = testing::write_fake_program(QStringLiteral("only-here"), "#!/bin/sh\n");
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), testing::fake_bin_dir());
        QCOMPARE(process::find_program(QStringLiteral("only-here"), env), fake);
        // The script's folder is still on this process's own PATH, so an empty result shows that
        // the environment handed in decides.
        env.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        QVERIFY(process::find_program(QStringLiteral("only-here"), env).isEmpty());
        // A full path is taken without a search, but the file must be executable, as the last
        // check shows.
        QCOMPARE(process::find_program(fake, env), fake);
        QFile plain(testing::test_home() + QStringLiteral("/not-executable"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(process::find_program(plain.fileName(), env).isEmpty());
    }

    void detached_start_runs_in_its_own_session_without_our_descriptors()
    {
        const QString dir = testing::test_home();
        const QString marker = dir + QStringLiteral("/inherit-marker");
        // A descriptor without close-on-exec: a plain fork/exec would pass it on.
        const int fd = ::open(QFile::encodeName(marker).constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        // The script lists its open descriptors, then its id, under temporary names and moves them
        // into place in that order. Once "pid" exists, both files are complete. It then stays
        // alive until "release" appears.
        testing::write_fake_program(
            QStringLiteral("opener"),
            "#!/bin/sh\n"
            "d=\"$1\"\n"
            "ls -l /proc/$$/fd/ > \"$d/fds.tmp\"\n"
            "echo $$ > \"$d/pid.tmp\"\n"
            "mv \"$d/fds.tmp\" \"$d/fds\"; mv \"$d/pid.tmp\" \"$d/pid\"\n"
            "while [ ! -e \"$d/release\" ]; do sleep 0.02; done\n");
        const auto start = process::start_detached(QStringLiteral("opener"), {dir});
        ::close(fd);
        QVERIFY2(start.started, qPrintable(start.error));
        QTRY_VERIFY(QFileInfo::exists(dir + QStringLiteral("/pid")));
        const QString pid = read_text(dir + QStringLiteral("/pid")).trimmed();
        // The parent came back while the program still runs.
        QVERIFY(process_alive(pid));
        // Meaningful because the process was just found alive: for a gone one session_of() gives
        // an empty string, which would differ too.
        QVERIFY(session_of(pid) != session_of(QString::number(::getpid())));
        const QString fds = read_text(dir + QStringLiteral("/fds"));
        QVERIFY2(!fds.contains(QLatin1String("inherit-marker")), qPrintable(fds));
        // Standard input, output and error on the null device, wherever it points.
        const QString null_device = QFileInfo(QStringLiteral("/dev/null")).canonicalFilePath();
        // The space before the digit keeps descriptor 10 from matching as 0.
        for (const char *fd : {" 0 -> ", " 2 -> "})
            QVERIFY2(fds.contains(QLatin1String(fd) + null_device + QLatin1Char('\n')), qPrintable(fds));
        QFile release(dir + QStringLiteral("/release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        // A zombie counts as gone here, so this does not depend on who collects the exit status.
        QTRY_VERIFY(!process_alive(pid));
    }

    void detached_start_reports_exec_failure()
    {
        // The script itself can be found and is executable; starting it fails in exec because its
        // interpreter is missing. That failure has to travel back to the caller.
        testing::write_fake_program(QStringLiteral("broken"), "#!/nonexistent/interpreter\n");
        const auto start = process::start_detached(QStringLiteral("broken"), {});
        QVERIFY(!start.started);
        QVERIFY(!start.error.isEmpty());
        const auto missing = process::start_detached(QStringLiteral("snaplark-no-such-program"), {});
        QVERIFY(!missing.started);
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
