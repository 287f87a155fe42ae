/*
 * Tests the environment handed to child programs, the user agent text, the reading of system names
 * and the opening of web links. The table-driven tests feed plain strings to one function each.
 * The link tests put shell scripts named like the real openers into a fake directory, make it the
 * whole PATH for the call, and read back the arguments the scripts wrote to files in the test
 * home. Those files appear with a delay because the openers run detached, so they are polled. The
 * link tests also read the log, which initTestCase has to set up first.
 */
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "logger.h"
#include "storage.h"
#include "support/testenv.h"
#include "useragent.h"
#include "utils_env.h"

using namespace snaplark;

namespace {

// Splits each entry at its first equals sign, so "A=b=c" becomes A with the value "b=c". An entry
// without the sign would get its whole text as both name and value.
QProcessEnvironment env_of(const QStringList &entries)
{
    QProcessEnvironment env;
    for (const QString &entry : entries) {
        const int eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    return env;
}

// Takes the list by value, so the caller's own list keeps its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A file that cannot be opened reads as empty text. The polling checks depend on this, because
// they start reading before the script has created its file.
QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class TestUtilsEnv : public QObject
{
    Q_OBJECT

private slots:
    // The link tests look for messages in the log file, so logging has to run before them.
    void initTestCase() { logger::setup_logging(); }

    void clean_environment_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QStringList>("expected");

        // With neither a package root nor APPIMAGE the saved value is left alone: LD_LIBRARY_PATH
        // keeps /x/lib and its _ORIG twin stays.
        QTest::newRow("outside a package nothing changes")
            << QStringList{"PATH=/usr/bin", "LD_LIBRARY_PATH_ORIG=/usr/lib", "LD_LIBRARY_PATH=/x/lib"}
            << QStringList{}
            << QStringList{"PATH=/usr/bin", "LD_LIBRARY_PATH_ORIG=/usr/lib", "LD_LIBRARY_PATH=/x/lib"};
        // The _ORIG value replaces the current one and then disappears itself, so the child sees
        // only /usr/lib. The two package markers go as well.
        QTest::newRow("saved value wins and goes")
            << QStringList{"APPIMAGE=/a.AppImage", "APPDIR=/tmp/.mount_x",
                           "LD_LIBRARY_PATH=/tmp/.mount_x/usr/lib", "LD_LIBRARY_PATH_ORIG=/usr/lib"}
            << QStringList{"/tmp/.mount_x"} << QStringList{"LD_LIBRARY_PATH=/usr/lib"};
        // Both entries of PATH lie below the root. Nothing is left, so the variable is dropped
        // instead of being passed on empty.
        QTest::newRow("path only inside the package is removed")
            << QStringList{"APPIMAGE=/a.AppImage", "PATH=/opt/pkg/usr/bin:/opt/pkg/bin", "HOME=/h"}
            << QStringList{"/opt/pkg"} << QStringList{"HOME=/h"};
        // The double colon makes an empty middle entry. Of the three entries only /usr/bin is
        // left.
        QTest::newRow("empty entries and package entries dropped")
            << QStringList{"APPIMAGE=/a.AppImage", "PATH=/opt/pkg/usr/bin::/usr/bin"}
            << QStringList{"/opt/pkg"} << QStringList{"PATH=/usr/bin"};
        // /opt/pkgdata is a sibling of the root, not inside it, yet goes because its text begins
        // with /opt/pkg. Of four entries the first and the last remain, in their old order.
        QTest::newRow("order kept, prefix test is plain text")
            << QStringList{"APPIMAGE=/a", "XDG_DATA_DIRS=/usr/share:/opt/pkgdata:/opt/pkg/share:/usr/local/share"}
            << QStringList{"/opt/pkg"} << QStringList{"XDG_DATA_DIRS=/usr/share:/usr/local/share"};
        // The saved value wins even when empty, and an empty result means no variable at all.
        QTest::newRow("empty saved value removes the variable")
            << QStringList{"APPIMAGE=/a", "QT_PLUGIN_PATH=/opt/pkg/plugins", "QT_PLUGIN_PATH_ORIG="}
            << QStringList{"/opt/pkg"} << QStringList{};
        QTest::newRow("markers go, other variables stay")
            << QStringList{"APPIMAGE=/a", "APPDIR=/opt/pkg", "ARGV0=snap", "OWD=/home/u", "LANG=de_DE.UTF-8"}
            << QStringList{"/opt/pkg"} << QStringList{"LANG=de_DE.UTF-8"};
        // A root alone is enough to start the cleaning, here for a list variable and for one with
        // a single path.
        QTest::newRow("unpacked package without APPIMAGE is cleaned too")
            << QStringList{"PATH=/srv/snap/usr/bin:/bin", "GIO_MODULE_DIR=/srv/snap/gio"}
            << QStringList{"/srv/snap"} << QStringList{"PATH=/bin"};
        // /weird goes although no root names it, because the saved value replaces the whole list
        // and is not merged with it.
        QTest::newRow("APPIMAGE without roots still restores saved values")
            << QStringList{"APPIMAGE=/a", "PATH=/weird:/usr/bin", "PATH_ORIG=/usr/bin:/bin"}
            << QStringList{} << QStringList{"PATH=/usr/bin:/bin"};
    }

    void clean_environment()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, roots);
        QFETCH(QStringList, expected);
        const QProcessEnvironment cleaned = utils_env::clean_environment(env_of(environment), roots);
        // Both sides are sorted because the order in which QProcessEnvironment lists its variables
        // carries no meaning.
        QCOMPARE(sorted(cleaned.toStringList()), sorted(expected));
    }

    void clean_subprocess_env_reads_the_process_environment()
    {
        // These go into the test's real environment, since the function under test takes no
        // arguments and reads the process itself.
        qputenv("APPIMAGE", "/home/u/S.AppImage");
        qputenv("APPDIR", "/tmp/.mount_S");
        qputenv("GTK_PATH", "/tmp/.mount_S/gtk");
        QVERIFY(utils_env::package_roots().contains(QStringLiteral("/tmp/.mount_S")));
        const QProcessEnvironment env = utils_env::clean_subprocess_env();
        // The result is already held in env, so the variables can go before the checks on it. A
        // failed check leaves the function at once and would otherwise leak them into later tests.
        qunsetenv("APPIMAGE");
        qunsetenv("APPDIR");
        qunsetenv("GTK_PATH");
        QVERIFY(!env.contains(QStringLiteral("APPIMAGE")));
        QVERIFY(!env.contains(QStringLiteral("GTK_PATH")));
        QCOMPARE(env.value(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));
    }

    void user_agent_parts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("separators") << "Foo (Bar); Baz" << "Foo Bar Baz";
        // Each run of line breaks, tabs and blanks becomes one blank, and the trailing one is
        // trimmed.
        QTest::newRow("line breaks and tabs") << "Debian\r\nGNU/Linux\t 12 " << "Debian GNU/Linux 12";
        QTest::newRow("only separators") << ";();" << "";
        // The bracket is removed before the text is cut to 80 characters. Cutting first would
        // count the bracket and leave only 79 letters.
        QTest::newRow("cut after cleaning") << QString(QStringLiteral("(") + QString(100, QLatin1Char('a')))
                                            << QString(80, QLatin1Char('a'));
        QTest::newRow("umlauts stay") << "Büro-Linux" << "Büro-Linux";
    }

    void user_agent_parts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(useragent::clean_part(text), expected);
    }

    void user_agent_text()
    {
        QCOMPARE(useragent::compose(QStringLiteral("Linux"), QStringLiteral("Ubuntu 24.04.1 LTS"),
                                    QStringLiteral("x86_64")),
                 QStringLiteral("Snaplark-Desktop/1.2.0 (Linux; Ubuntu 24.04.1 LTS; x86_64)"));
        // The constant and the function have to agree, as either may be used for a request.
        QCOMPARE(useragent::USER_AGENT, useragent::user_agent());
        const auto info = utils_env::system_info();
        QCOMPARE(info.system, QStringLiteral("Linux"));
        QVERIFY(!info.description.isEmpty());
        QVERIFY(!info.architecture.isEmpty());
        // Only the beginning is compared, because description and architecture depend on the
        // machine running the test.
        QVERIFY(useragent::USER_AGENT.startsWith(QStringLiteral("Snaplark-Desktop/1.2.0 (Linux; ")));
    }

    void os_release_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // NAME comes first and also ends in a quoted value, so the row shows that the full key is
        // matched and the quotes are stripped.
        QTest::newRow("double quotes") << "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                       << "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("single quotes") << "PRETTY_NAME='Fedora Linux 40'" << "Fedora Linux 40";
        QTest::newRow("unquoted") << "ID=arch\nPRETTY_NAME=Arch Linux\n" << "Arch Linux";
        // NAME is no substitute: without PRETTY_NAME the result is empty.
        QTest::newRow("absent") << "NAME=Foo\n" << "";
    }

    void os_release()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(utils_env::pretty_name_from_os_release(text), expected);
    }

    void windows_release_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("expected");
        // The third part of the version is the build. Windows 11 still reports 10, so the build
        // decides, and the next two rows sit on either side: 22000 gives 11, 19045 stays 10.
        QTest::newRow("build 22631 is 11") << "10.0.22631" << "10" << "11";
        QTest::newRow("build 22000 is 11") << "10.0.22000" << "10" << "11";
        QTest::newRow("build 19045 stays") << "10.0.19045" << "10" << "10";
        QTest::newRow("no build") << "10.0" << "10" << "10";
        // A build with a trailing letter is not read as 22631; the reported release stands.
        QTest::newRow("build not digits") << "10.0.22631a" << "10" << "10";
    }

    void windows_release()
    {
        QFETCH(QString, version);
        QFETCH(QString, reported);
        QFETCH(QString, expected);
        QCOMPARE(utils_env::windows_release(version, reported), expected);
    }

    void only_web_links_reach_the_opener_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("handed_on");  // empty: refused
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("local path") << "/etc/passwd" << "";
        QTest::newRow("option") << "--help" << "";
        // A leading dash could make the opener take the text for an option, even with a link
        // behind it.
        QTest::newRow("option before a link") << "-https://example.org/" << "";
        QTest::newRow("http without host") << "http:" << "";
        // Three slashes leave the host empty, so the rest is only a path and the link is refused.
        QTest::newRow("http with empty host") << "http:///etc/passwd" << "";
        QTest::newRow("data") << "data:text/html,<b>x</b>" << "";
        QTest::newRow("ftp") << "ftp://example.org/f" << "";
        QTest::newRow("empty") << "" << "";
        // Scheme and host are put in lower case, while the path keeps its capital letter.
        QTest::newRow("mixed case") << "HTTP://Example.ORG/Pfad" << "http://example.org/Pfad";
        QTest::newRow("https") << " https://example.org/i/42?a=1&b=2 " << "https://example.org/i/42?a=1&b=2";
    }

    // Addresses from a service go to the browser only as http(s) links:
    // never a file, a script or an option of the opener.
    void only_web_links_reach_the_opener()
    {
        QFETCH(QString, url);
        QFETCH(QString, handed_on);
        const QString args = testing::test_home() + QStringLiteral("/xdg-args");
        // A file left by the row before would look like a call made in this one.
        QFile::remove(args);
        testing::write_fake_program(QStringLiteral("xdg-open"),
                                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + args.toUtf8() + "\n");
        const QByteArray path = qgetenv("PATH");
        // Only the fake directory is searched, so no real browser can start. PATH is restored
        // right after the call, before a check can leave the function.
        qputenv("PATH", testing::fake_bin_dir().toLocal8Bit());
        const utils_env::OpenResult result = utils_env::open_url(url);
        qputenv("PATH", path);
        if (handed_on.isEmpty()) {
            QVERIFY(!result.opened);
            QCOMPARE(result.error, utils_env::LINK_REFUSED);
            QTest::qWait(200);  // an opener started by mistake would have written by now
            QVERIFY(!QFileInfo::exists(args));
            QVERIFY(read_text(storage::log_path()).contains(QStringLiteral("WARNING - Link abgelehnt, keine http(s)-Adresse: ")));
        } else {
            QVERIFY(result.opened);
            QVERIFY(result.error.isEmpty());
            // The script runs on its own after open_url has returned, so its file is polled for.
            QTRY_COMPARE(read_text(args), handed_on + QLatin1Char('\n'));
        }
    }

    // The opener scripts use only shell built-ins and absolute paths: PATH
    // holds nothing but the fake directory in these tests.
    void open_url_starts_the_opener_detached()
    {
        const QString dir = testing::test_home();
        // The script notes its arguments, then waits until the release file exists and only then
        // writes the finished file. An open_url that waited for its opener would hang here, since
        // the release comes after the call.
        testing::write_fake_program(QStringLiteral("xdg-open"),
                                    "#!/bin/sh\n"
                                    "printf '%s\\n' \"$@\" > " + dir.toUtf8() + "/xdg-args\n"
                                    "while [ ! -e " + dir.toUtf8() + "/release ]; do /bin/sleep 0.02; done\n"
                                    "echo done > " + dir.toUtf8() + "/finished\n");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", testing::fake_bin_dir().toLocal8Bit());
        const bool opened = utils_env::open_url(QStringLiteral("https://example.org/a b?x=1&y=2")).opened;
        qputenv("PATH", path);
        QVERIFY(opened);
        // The blank arrives as %20, while the ampersand passes unchanged because no shell reads
        // the link.
        QTRY_COMPARE(read_text(dir + QStringLiteral("/xdg-args")),
                     QStringLiteral("https://example.org/a%20b?x=1&y=2\n"));
        // The opener has its link but is still running, which shows that open_url did not wait for
        // it.
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/finished")));
        QFile release(dir + QStringLiteral("/release"));
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QTRY_VERIFY(QFileInfo::exists(dir + QStringLiteral("/finished")));
        QVERIFY(read_text(storage::log_path()).contains(QStringLiteral("Link geoeffnet mit xdg-open")));
    }

    void open_url_falls_back_to_gio()
    {
        const QString dir = testing::test_home();
        // Earlier tests left their xdg-open in the fake directory, and it would be found first.
        QFile::remove(testing::fake_bin_dir() + QStringLiteral("/xdg-open"));
        testing::write_fake_program(QStringLiteral("gio"),
                                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir.toUtf8() + "/gio-args\n");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", testing::fake_bin_dir().toLocal8Bit());
        const bool without_xdg = utils_env::open_url(QStringLiteral("https://example.org/g")).opened;
        // gio needs the word open before the link, so two arguments arrive, one on each line.
        QTRY_COMPARE(read_text(dir + QStringLiteral("/gio-args")), QStringLiteral("open\nhttps://example.org/g\n"));
        // Without this the later comparison might read the first call's file.
        QFile::remove(dir + QStringLiteral("/gio-args"));

        // An opener that cannot start is logged and the next one tried.
        testing::write_fake_program(QStringLiteral("xdg-open"), "#!/nonexistent/interpreter\n");
        // The file is there and is found, but its interpreter does not exist, so the start itself
        // fails. This is a different path from the missing program above.
        const bool after_failure = utils_env::open_url(QStringLiteral("https://example.org/h")).opened;
        qputenv("PATH", path);
        QVERIFY(without_xdg);
        QVERIFY(after_failure);
        QTRY_COMPARE(read_text(dir + QStringLiteral("/gio-args")), QStringLiteral("open\nhttps://example.org/h\n"));
        const QString log = read_text(storage::log_path());
        QVERIFY(log.contains(QStringLiteral("WARNING - xdg-open fehlgeschlagen: ")));
        QVERIFY(log.contains(QStringLiteral("Link geoeffnet mit gio")));
    }
};

// Nothing here needs a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestUtilsEnv)
#include "test_utils_env.moc"
