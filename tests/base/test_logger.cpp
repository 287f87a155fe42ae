/*
 * Runs the program's logger against a real log file and reads that file back to judge it: line
 * format, rotation by size, file modes, links and uncaught errors. Before each test init() resets
 * the logger and deletes the files; the test then calls setup_logging(), logs, and looks at
 * log_file(), which asks storage for the path on every call. Tests that need another folder point
 * XDG_CONFIG_HOME at it, then put the variable back and reset the logger. main() builds the
 * program's own Application first, since qApp and the timers depend on it.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "application.h"
#include "errors.h"
#include "logger.h"
#include "storage.h"

#include <sys/stat.h>

namespace logger = snaplark::logger;

namespace {

QString log_file() { return snaplark::storage::log_path(); }

// Reads the file afresh on each call. A missing file and an empty one both give an empty list, and
// a record that spans several lines counts once per line.
QStringList log_lines()
{
    QFile f(log_file());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void remove_logs()
{
    // On Unix a deleted file lives on behind an open handle, so the logger is reset before the
    // files go, not after.
    logger::reset_for_tests();
    QFile::remove(log_file());
    // One suffix beyond the .3 that at_most_four_files() expects: a stray .4 from an earlier run
    // would fail that test.
    for (int i = 1; i <= 4; ++i)
        QFile::remove(log_file() + QLatin1Char('.') + QString::number(i));
}

void write_file(const QString &path, qint64 size)
{
    QFile f(path);
    // A failed QVERIFY returns from this helper alone; the test is marked as failed, but the
    // caller carries on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.write(QByteArray(size, 'x')) == size);
}

// Length of one written line, line end included, for a message of `n` characters.
qint64 line_length(const QString &level, int n)
{
    // 23 is the timestamp: date 10, space 1, time 8, comma and milliseconds 4. The 3s are the " -
    // " separators and the last 1 is the line end. With a four-digit process id, INFO and one
    // character: 23+3+4+3+4+3+1+1 = 42. The result equals bytes as long as the message is ASCII.
    return 23 + 3 + QString::number(QCoreApplication::applicationPid()).size() + 3 + level.size() + 3 + n + 1;
}

}  // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before every test function, so a test may count lines from zero.
    void init() { remove_logs(); }

    void line_format_and_levels()
    {
        auto log = logger::setup_logging();
        // Four calls but three expected lines: debug messages are below the level that gets
        // written.
        log.debug(QStringLiteral("nicht sichtbar"));
        log.info(QStringLiteral("Hallo Welt – äöü"));
        logger::get_logger(QStringLiteral("other")).error(QStringLiteral("zweiter"));
        // A message sent through Qt itself, not through a Logger, must land in the same file and
        // in call order.
        qWarning("from qt");
        const QStringList lines = log_lines();
        QCOMPARE(lines.size(), 3);
        // Group 1 is the process id, group 2 the level, group 3 the text. The umlauts and the dash
        // in group 3 also show that the file is UTF-8, since log_lines() decodes it as such.
        const QRegularExpression format(
            QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (\d+) - (INFO|ERROR|WARNING) - (.*)$)"));
        const auto first = format.match(lines[0]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(first.captured(1).toLongLong(), QCoreApplication::applicationPid());
        QCOMPARE(first.captured(3), QStringLiteral("Hallo Welt – äöü"));
        QVERIFY(lines[1].endsWith(QStringLiteral(" - ERROR - zweiter")));
        QVERIFY(lines[2].endsWith(QStringLiteral(" - WARNING - from qt")));
    }

    void second_setup_adds_no_sink()
    {
        logger::setup_logging();
        // A second sink on the same file would write this line twice, and the count would be 2.
        logger::setup_logging().info(QStringLiteral("einmal"));
        QCOMPARE(log_lines().size(), 1);
    }

    void rotation_at_limit()
    {
        const QString message = QStringLiteral("m");
        // With a four-digit process id this is 42 bytes: the file starts at MAX_BYTES - 43, and
        // the first call brings it to MAX_BYTES - 1.
        const qint64 line = line_length(QStringLiteral("INFO"), message.size());
        // One byte short of the limit: no rotation.
        write_file(log_file(), logger::MAX_BYTES - line - 1);
        auto log = logger::setup_logging();
        log.info(message);
        QVERIFY(!QFile::exists(log_file() + QStringLiteral(".1")));
        // The size is read right after the call, so the logger may not hold a finished line back
        // in a buffer.
        QCOMPARE(QFileInfo(log_file()).size(), logger::MAX_BYTES - 1);
        // The next line would reach the limit exactly: rotate first.
        log.info(message);
        QCOMPARE(QFileInfo(log_file() + QStringLiteral(".1")).size(), logger::MAX_BYTES - 1);
        QCOMPARE(QFileInfo(log_file()).size(), line);
    }

    void oversized_record_into_empty_file()
    {
        auto log = logger::setup_logging();
        // Longer than MAX_BYTES by itself. Rotating an empty file would gain nothing, so the line
        // is written whole and the file passes the limit; the next line finds it too big and
        // rotates.
        log.info(QString(1200000, QLatin1Char('y')));
        QVERIFY(!QFile::exists(log_file() + QStringLiteral(".1")));
        QVERIFY(QFileInfo(log_file()).size() > logger::MAX_BYTES);
        log.info(QStringLiteral("danach"));
        QVERIFY(QFile::exists(log_file() + QStringLiteral(".1")));
        QCOMPARE(log_lines().size(), 1);
    }

    void at_most_four_files()
    {
        auto log = logger::setup_logging();
        for (int i = 0; i < 6; ++i) {
            // The file is refilled behind the logger's back, so rotation has to go by its real
            // size. Five bytes of room are too few for a line, hence each of the six rounds
            // rotates: three fill .1 to .3, and from the fourth on the oldest has to go.
            write_file(log_file(), logger::MAX_BYTES - 5);
            log.info(QStringLiteral("rotation %1").arg(i));
        }
        QVERIFY(QFile::exists(log_file() + QStringLiteral(".3")));
        QVERIFY(!QFile::exists(log_file() + QStringLiteral(".4")));
        QCOMPARE(log_lines().size(), 1);
    }

    // Another process (a file-manager command) rotated the file: our lines go
    // into the new file, not into the rotated one through the old handle.
    void follows_rotation_by_another_process()
    {
        auto log = logger::setup_logging();
        log.info(QStringLiteral("eins"));
        // A rename leaves an open handle attached to the same file, now called .1, so the logger
        // has to notice that its path no longer leads there.
        QVERIFY(QFile::rename(log_file(), log_file() + QStringLiteral(".1")));
        log.info(QStringLiteral("zwei"));
        QCOMPARE(log_lines().size(), 1);
        QVERIFY(log_lines().first().endsWith(QStringLiteral(" - zwei")));
        QFile rotated(log_file() + QStringLiteral(".1"));
        QVERIFY(rotated.open(QIODevice::ReadOnly));
        QVERIFY(!rotated.readAll().contains("zwei"));
    }

    // Account files and log must not be readable or writable by other local
    // users, whatever the umask; files from before are narrowed at start.
    void private_under_loose_umask()
    {
#ifdef Q_OS_WIN
        QSKIP("Unix file modes and umask");
#endif
        const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
        const QString base = QDir::tempPath() + QStringLiteral("/loose-umask");
        QDir(base).removeRecursively();
        // With an empty umask, files and folders get exactly the mode their creator asks for, so
        // owner-only modes must come from storage and the logger themselves.
        const mode_t old_mask = ::umask(0);
        const auto mode = [](const QString &path) {
            struct stat info {};
            ::stat(QFile::encodeName(path).constData(), &info);
            // Drops the file type bits: 0100600 becomes 0600. If stat fails, the zeroed struct
            // gives 0, which equals none of the expected modes.
            return int(info.st_mode & 07777);
        };

        // Nothing of this path exists yet, so data_dir() has to create the config folder as well
        // as its own below it, both with 0700.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/fresh/config")));
        const QString fresh = snaplark::storage::data_dir();
        QCOMPARE(mode(fresh), 0700);
        QCOMPARE(mode(base + QStringLiteral("/fresh/config")), 0700);
        logger::setup_logging().info(QStringLiteral("privat"));
        QCOMPARE(mode(fresh + QStringLiteral("/snaplark.log")), 0600);

        const QString old_dir = base + QStringLiteral("/old/snaplark");
        QVERIFY(QDir().mkpath(old_dir));
        ::chmod(QFile::encodeName(old_dir).constData(), 0777);
        QFile account(old_dir + QStringLiteral("/account.json"));
        QVERIFY(account.open(QIODevice::WriteOnly));
        account.close();
        ::chmod(QFile::encodeName(account.fileName()).constData(), 0666);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/old")));
        // Asking for the folder is what narrows it: 0777 becomes 0700, and account.json inside
        // goes from 0666 to 0600.
        QCOMPARE(snaplark::storage::data_dir(), old_dir);
        QCOMPARE(mode(old_dir), 0700);
        QCOMPARE(mode(account.fileName()), 0600);

        ::umask(old_mask);
        qputenv("XDG_CONFIG_HOME", old_config);
        logger::reset_for_tests();
    }

    // Links planted in the data directory are neither narrowed nor written
    // through: what they point at stays as it was.
    void planted_links_are_not_followed()
    {
#ifdef Q_OS_WIN
        QSKIP("the XDG folders and symbolic links of Unix");
#endif
        const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
        const QString base = QDir::tempPath() + QStringLiteral("/planted");
        QDir(base).removeRecursively();
        const QString dir = base + QStringLiteral("/snaplark");
        QVERIFY(QDir().mkpath(dir));
        const auto mode = [](const QString &path) {
            struct stat info {};
            ::stat(QFile::encodeName(path).constData(), &info);
            return int(info.st_mode & 07777);
        };
        QStringList victims;
        // One name belongs to a file storage keeps, the other to the log, so both narrowing and
        // writing meet a link.
        for (const char *name : {"tokens.json", "snaplark.log"}) {
            const QString victim = base + QStringLiteral("/victim-") + QLatin1String(name);
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine\n");
            file.close();
            // 0644 differs from the 0600 that narrowing would set, so a chmod that went through
            // the link would show.
            QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
            QVERIFY(QFile::link(victim, dir + QLatin1Char('/') + QLatin1String(name)));
            victims << victim;
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base));
        logger::reset_for_tests();
        QCOMPARE(snaplark::storage::data_dir(), dir);
        logger::setup_logging().info(QStringLiteral("nicht hierhin"));
        for (const QString &victim : victims) {
            QCOMPARE(mode(victim), 0644);
            QFile file(victim);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // An exact comparison: a log line appended through the link would make the content
            // longer.
            QCOMPARE(file.readAll(), QByteArray("mine\n"));
        }
        qputenv("XDG_CONFIG_HOME", old_config);
        logger::reset_for_tests();
    }

    // The data folder removed under the running program: the log cannot be
    // opened again, and every thread that logs goes on (standard error only).
    void removed_folder_neither_blocks_nor_deadlocks()
    {
#ifdef Q_OS_WIN
        QSKIP("the folder of an open file cannot go on Windows");
#endif
        const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
        const QString base = QDir::tempPath() + QStringLiteral("/log-folder-gone");
        QDir(base).removeRecursively();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base));
        const logger::Logger log = logger::setup_logging();
        log.info(QStringLiteral("vorher"));
        // Makes sure a log file was really there before its folder is taken away.
        QVERIFY(QFile::exists(log_file()));
        QVERIFY(QDir(base).removeRecursively());

        log.info(QStringLiteral("ohne Ordner"));
        // If the failed reopening above left a lock held, this thread would hang in its own call.
        // The bounded wait turns that into a failed test instead of a stuck run.
        std::unique_ptr<QThread> other(QThread::create([] {
            logger::get_logger(QStringLiteral("worker")).warning(QStringLiteral("aus dem Worker"));
        }));
        other->start();
        QVERIFY(other->wait(10000));
        QVERIFY(!QFile::exists(log_file()));

        qputenv("XDG_CONFIG_HOME", old_config);
        logger::reset_for_tests();
    }

    void error_in_event_handler_is_logged_and_loop_goes_on()
    {
        logger::setup_logging();
        bool later = false;
        // The first timer throws inside the event loop; the second can set its flag only if the
        // loop survived. QTRY_VERIFY keeps the loop turning meanwhile.
        QTimer::singleShot(0, qApp, [] { throw snaplark::Error(QStringLiteral("kaputt")); });
        QTimer::singleShot(5, qApp, [&later] { later = true; });
        QTRY_VERIFY(later);
        const QString all = log_lines().join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral(" - CRITICAL - Unbehandelter Fehler: snaplark::Error: kaputt")),
                 qPrintable(all));
        // The call trace of the throw follows on further lines.
        QVERIFY(log_lines().size() > 1);
    }

    void error_in_worker_body_is_logged()
    {
        logger::setup_logging();
        QThread *worker = QThread::create([] {
            // An exception that leaves a thread's body ends the whole program, so guarded() has to
            // catch and log it in the worker.
            logger::guarded([] { throw std::runtime_error("worker failed"); });
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        // Deleting a QThread that still runs is fatal, so this comes after the successful wait.
        delete worker;
        QVERIFY(log_lines().join(QLatin1Char('\n'))
                    .contains(QStringLiteral("CRITICAL - Unbehandelter Fehler: std::runtime_error: worker failed")));
    }
};

int main(int argc, char **argv)
{
    snaplark::app::Application app(argc, argv);
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_logger.moc"
