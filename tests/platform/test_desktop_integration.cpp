// The desktop files the program writes into the test home, checked the way
// desktops read them: desktop-file-validate, GLib's key-file reader and shell
// splitter (tests/support/desktop_exec), and GLib's launcher (gio launch)
// starting a recording program from the entry.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "kwin_screenshot.h"
#include "linux/linux_platform.h"
#include "logger.h"
#include "platform.h"
#include "storage.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::platform::linux_desktop;

namespace {

QString home() { return testing::test_home(); }

QString record_path() { return home() + QStringLiteral("/record"); }

// A program that writes how it was called ($0 and its arguments) to $SNAPLARK_RECORD.
const QByteArray RECORDER = "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$SNAPLARK_RECORD.tmp\"\n"
                            "mv \"$SNAPLARK_RECORD.tmp\" \"$SNAPLARK_RECORD\"\n";

// Makes the folders above the path as well, so odd folder names need no setup in the tests. A
// failed QVERIFY in here leaves this helper only; the failure is recorded and the calling test
// carries on.
void write_program(const QString &path, const QByteArray &script = RECORDER)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(script);
    file.close();
    // A newly opened file has no execute bit, and without it the launcher could not start the
    // script. The file is closed by then, so the script is complete on disk before anything runs
    // it.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Turns the recorder's and the parser's output back into a list. Since each argument is ended by a
// NUL, splitting leaves one empty part after the last one.
QStringList nul_separated(const QByteArray &bytes)
{
    QStringList out;
    for (const QByteArray &part : bytes.split('\0'))
        out << QString::fromUtf8(part);
    // Drops just that one part: "a\0b\0" splits into a, b and "", giving a, b, while "a\0\0" gives
    // a and an empty argument, which must survive. Empty input splits into one empty part and so
    // gives an empty list.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// An absent record reads as an empty list, so callers can poll with QTRY_COMPARE until the program
// has run. The recorder renames its finished file into place, so a half-written record is not
// seen.
QStringList recorded()
{
    QFile file(record_path());
    return file.open(QIODevice::ReadOnly) ? nul_separated(file.readAll()) : QStringList();
}

// A file that cannot be opened reads as empty text. A check that some text is absent therefore
// also passes when there is no file, as for the log after a test has removed it.
QString text_of(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString log_text() { return text_of(storage::log_path()); }

// desktop-file-validate's findings; empty when the file is clean of errors.
// KDE's service menus are of the type "Service", for which the validator
// does not know the keys MimeType and Actions that KDE reads from them.
QString validation_errors(const QString &path)
{
    QProcess validate;
    // The findings are read from one stream, so both of the validator's channels are joined.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // Also false when the program could not be started, so a missing validator shows up as a
    // finding and not as a valid file.
    if (!validate.waitForFinished(30000))
        return QStringLiteral("desktop-file-validate did not run");
    QStringList errors;
    for (const QString &line : QString::fromUtf8(validate.readAll()).split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String(": error: ")))
            continue;
        // The raw string needs its own delimiter because the pattern itself contains a parenthesis
        // followed by a quote, which would end a plain raw string early.
        static const QRegularExpression service_keys(QStringLiteral(
            R"re(: error: key "(MimeType|Actions)" is present in group "Desktop Entry", but the type is "Service")re"));
        if (!service_keys.match(line).hasMatch())
            errors << line;
    }
    // The exit code catches a failure that printed no error line. The errors filtered out above
    // make the validator exit nonzero too, so the code is not counted for files with "upload" in
    // their name.
    if (errors.isEmpty() && validate.exitCode() != 0 && !QFileInfo(path).fileName().contains(QLatin1String("upload")))
        errors << QStringLiteral("exit %1").arg(validate.exitCode());
    return errors.join(QLatin1Char('\n'));
}

// The argument vector a GLib launcher makes of the group's Exec line.
QStringList glib_argv(const QString &path, const QString &group, const QStringList &files = {})
{
    QProcess parse;
    // The parser's complaints go straight to the test output, which keeps standard output to the
    // NUL-ended arguments.
    parse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    parse.start(testing::binary_dir() + QStringLiteral("/tests/support/desktop_exec"),
                QStringList{path, group} + files);
    // The marker differs from an empty argument list and equals no expected command, so a parse
    // failure shows clearly in the failed comparison.
    if (!parse.waitForFinished(30000) || parse.exitCode() != 0)
        return {QStringLiteral("<not parsed>")};
    return nul_separated(parse.readAllStandardOutput());
}

// Starts the entry with GLib's own launcher.
bool gio_launch(const QString &path)
{
    // Without this, the record of an earlier launch could satisfy the next comparison before the
    // new program has run.
    QFile::remove(record_path());
    QProcess gio;
    gio.setProcessChannelMode(QProcess::ForwardedChannels);
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), path});
    // Tells only that the launcher did its work. The started program writes its record in its own
    // time, so callers have to wait for recorded() to change.
    return gio.waitForFinished(30000) && gio.exitCode() == 0;
}

QString menu_path() { return service_menu_dir() + QLatin1Char('/') + DESKTOP_FILE_NAME; }
QString legacy_menu_path() { return service_menu_dir() + QLatin1Char('/') + LEGACY_FILE_NAME; }
QString app_entry_path() { return data_home() + QStringLiteral("/applications/de.fotarra.Snaplark.desktop"); }
QString kwin_entry_path() { return data_home() + QStringLiteral("/applications/") + KWIN_ENTRY; }

// Builds the grant that ensure_desktop_entry takes, with a program path of the test's choosing in
// place of the running test binary. The path is captured by value because the lambda outlives this
// call.
platform::KWinGrant kwin_grant(const QString &executable)
{
    platform::KWinGrant grant;
    grant.entry = [](const QString &exe, const QString &icon) { return kwin_screenshot::desktop_entry(exe, icon); };
    grant.executable = [executable] { return executable; };
    return grant;
}

// Backdates a file so that a modification time carried over to a copy can be told from the time of
// copying. ReadWrite does not truncate, so the contents stay as they are.
void touch(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Uses stat because QDateTime keeps only milliseconds, while the AppImage test compares
// nanoseconds as well.
struct timespec mtime_of(const QString &path)
{
    // Zeroed first, so a path that stat cannot read yields time zero and not stray memory.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

// Removes what the tests write for the desktop, plus the log, so that each test sees only its own
// files and messages. Other files in the home, such as the record and sycoca.log, stay and are
// removed where they matter.
void clear_desktop()
{
    for (const QString &dir : {QStringLiteral("/.config/autostart"), QStringLiteral("/.local")})
        QDir(home() + dir).removeRecursively();
    QFile::remove(storage::log_path());
}

// Bare names stand for variables that are to be absent, so the developer's own session cannot
// steer a test. The AppImage tests append "APPIMAGE=path" to this list and count on the later
// entry winning over the bare name.
const QStringList ALL_SESSION_VARIABLES = {QStringLiteral("FLATPAK_ID"), QStringLiteral("APPIMAGE"),
                                           QStringLiteral("XDG_CURRENT_DESKTOP")};

}  // namespace

// Runs the autostart, service menu and desktop entry code against real files in the test home.
// QtTest calls initTestCase once and init before each test and each data row; the tests share the
// home, the log and the process environment, so each sets the variables it depends on.
class TestDesktopIntegration : public QObject
{
    Q_OBJECT

private slots:
    // If a check in here fails, QtTest runs none of the tests, which is what keeps them out of a
    // real home directory.
    void initTestCase()
    {
        // Everything here writes into HOME: only ever the test's own.
        QVERIFY2(home().contains(QLatin1String("testhome")) && QDir::homePath() == home(), "run through ctest");
        // Comes after the home check because logging writes to a file, which the tests read back
        // through log_text().
        logger::setup_logging();
        // Stands in for KDE's cache builder. Each run appends the current mark to sycoca.log,
        // which lets desktop_entries_at_start tell which step caused a rebuild.
        testing::write_fake_program(QStringLiteral("kbuildsycoca5"),
                                    "#!/bin/sh\necho \"$SNAPLARK_CACHE_MARK\" >> \"$HOME/sycoca.log\"\n");
        testing::prepend_fake_bin_to_path();
        // Set for the whole process, since the recorder is started through gio and gets the
        // variable by inheritance.
        qputenv("SNAPLARK_RECORD", record_path().toLocal8Bit());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty());
    }

    // QtTest calls this before each data row too, so the rows of exec_lines do not see each
    // other's files.
    void init() { clear_desktop(); }

    void exec_lines_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("folder");
        // Each folder strains another part of the format: a blank, the characters that need
        // quoting or escaping in Exec, the percent sign that starts a field code, and the line
        // break and tab that a key file has to escape.
        const QStringList folders{
            QStringLiteral("Programme"),
            QStringLiteral("Meine Programme"),
            QStringLiteral("a \"b\" $HOME `x` 'q' & (c); \\d #e ~f *?<>|=g"),
            QStringLiteral("100% sicher"),
            QStringLiteral("Zeile\nUmbruch\tTab"),
        };
        // Two variants times five folders make ten rows, and Flatpak adds an eleventh. The line
        // break is spelled out in the row name to keep the test output on one line.
        for (const QString &variant : {QStringLiteral("plain"), QStringLiteral("appimage")})
            for (const QString &folder : folders)
                QTest::addRow("%s, %s", qPrintable(variant), qPrintable(QString(folder).replace('\n', "\\n")))
                    << variant << folder;
        // One row is enough here, because a Flatpak command names the application id and not a
        // path, so the folder has no influence on it.
        QTest::newRow("flatpak") << "flatpak" << "Programme";
    }

    // Every file written for a launch variant is valid, and GLib's reading of
    // each Exec line gives back exactly the program and the files.
    void exec_lines()
    {
        QFETCH(QString, variant);
        QFETCH(QString, folder);
        const QString id = QStringLiteral("de.fotarra.Snaplark");
        const QString program = home() + QLatin1Char('/') + folder
                                + (variant == QLatin1String("appimage") ? QStringLiteral("/Snaplark.AppImage")
                                                                        : QStringLiteral("/snaplark"));
        write_program(program);
        // The members in order are the Flatpak id, the AppImage path and the running executable.
        // An AppImage runs from a temporary mount, so its executable differs from the file the
        // user keeps; the expected commands below fail if the mount path gets into an entry.
        Launch launch;
        if (variant == QLatin1String("plain"))
            launch.executable = program;
        else if (variant == QLatin1String("appimage"))
            launch = {QString(), program, QStringLiteral("/tmp/.mount_Snapl/usr/bin/snaplark")};
        else
            launch = {id, QString(), QStringLiteral("/app/bin/snaplark")};

        QVERIFY(enable_autostart(launch));
        QVERIFY(install_menu(launch).ok);
        {
            // The two calls above are handed the launch directly, whereas ensure_desktop_entry
            // takes the variant from the environment, so the same case has to be set up a second
            // time here.
            const testing::ScopedEnv env(
                {QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
                 variant == QLatin1String("appimage") ? QStringLiteral("APPIMAGE=") + program : QStringLiteral("APPIMAGE"),
                 variant == QLatin1String("flatpak") ? QStringLiteral("FLATPAK_ID=") + id : QStringLiteral("FLATPAK_ID")});
            platform::ensure_desktop_entry(kwin_grant(program));
        }

        QStringList written{autostart_file(), menu_path()};
        if (variant != QLatin1String("flatpak"))
            written << kwin_entry_path();
        if (variant == QLatin1String("appimage"))
            written << app_entry_path();
        // The absent files are checked as well, so a variant that writes an entry it should not
        // have is caught.
        QCOMPARE(QFileInfo::exists(kwin_entry_path()), variant != QLatin1String("flatpak"));
        QCOMPARE(QFileInfo::exists(app_entry_path()), variant == QLatin1String("appimage"));
        for (const QString &path : written)
            QVERIFY2(validation_errors(path).isEmpty(), qPrintable(path + QLatin1Char('\n') + validation_errors(path)));

        // These files are not created; only their way through %F is checked. Each must arrive as
        // one argument despite blanks, quotes and ampersand, and the percent sign in a file name
        // must not be taken for a field code.
        const QStringList files{home() + QStringLiteral("/Bild mit Leerzeichen.png"),
                                home() + QStringLiteral("/a&b 'c' 100%.png")};
        QStringList autostart_argv, menu_command, menu_files = files;
        if (variant == QLatin1String("plain")) {
            autostart_argv = menu_command = QStringList{program};
        } else if (variant == QLatin1String("appimage")) {
            // Autostart names the installed copy, which stays at one path across updates, while
            // the menu names the AppImage where the user keeps it.
            autostart_argv = QStringList{installed_appimage()};
            menu_command = QStringList{program};
        } else {
            autostart_argv = QStringList{"flatpak", "run", id};
            // With --file-forwarding, Flatpak treats the arguments between the two @@ marks as
            // files to pass into the sandbox. The marks must therefore be separate arguments that
            // enclose the files and nothing else.
            menu_command = QStringList{"flatpak", "run", "--file-forwarding", id};
            menu_files = QStringList{"@@"} + files + QStringList{"@@"};
        }
        // No files are passed, so the whole vector is the bare command of the entry.
        QCOMPARE(glib_argv(autostart_file(), QStringLiteral("Desktop Entry")), autostart_argv);
        QCOMPARE(glib_argv(menu_path(), QStringLiteral("Desktop Action UploadToFotarra"), files),
                 menu_command + QStringList{"upload"} + menu_files);
        QCOMPARE(glib_argv(menu_path(), QStringLiteral("Desktop Action EditWithSnaplark"), files),
                 menu_command + QStringList{"edit"} + menu_files);
        // Flatpak has no KWin entry to parse, and its Exec line starts flatpak and not the
        // recording program.
        if (variant == QLatin1String("flatpak"))
            return;
        QCOMPARE(glib_argv(kwin_entry_path(), QStringLiteral("Desktop Entry")), QStringList{program});

        // GLib's launcher starts exactly these programs. It looks for the
        // program before it turns "%%" into "%", so it refuses a program
        // path with a percent sign whatever the quoting.
        if (folder.contains(QLatin1Char('%')))
            return;
        // For an AppImage this runs the installed copy. enable_autostart copied the recorder
        // script there, so $0 in the record is the path of the copy and not of the original.
        QVERIFY(gio_launch(autostart_file()));
        QTRY_COMPARE(recorded(), autostart_argv);
        if (variant == QLatin1String("appimage")) {
            QCOMPARE(glib_argv(app_entry_path(), QStringLiteral("Desktop Action Upload"), files),
                     (QStringList{program, "upload"} + files));
            QCOMPARE(glib_argv(app_entry_path(), QStringLiteral("Desktop Action Edit"), files),
                     (QStringList{program, "edit"} + files));
            // The entry's main command carries no files here, so the record holds just the
            // program. gio_launch has removed the autostart record first.
            QVERIFY(gio_launch(app_entry_path()));
            QTRY_COMPARE(recorded(), QStringList{program});
        }
    }

    // The file texts line by line, for an ordinary path.
    void file_texts()
    {
        const Launch plain{QString(), QString(), QStringLiteral("/usr/bin/snaplark")};
        // autostart_entry takes a command that is already quoted and puts it in unchanged, unlike
        // application_entry below, which gets the bare path and quotes it itself.
        QCOMPARE(autostart_entry(QStringLiteral("\"/usr/bin/snaplark\"")),
                 QStringLiteral("[Desktop Entry]\nType=Application\nName=Snaplark Desktop\n"
                                "Comment=Bildschirmfotos aufnehmen und zu Fotarra hochladen\nExec=\"/usr/bin/snaplark\"\n"
                                "Icon=camera-photo\nTerminal=false\nCategories=Utility;Graphics;\n"
                                "StartupNotify=false\nX-GNOME-Autostart-enabled=true\n"));
        const QString menu = service_menu(plain);
        const QString icon = service_menu_icon(plain);
        // The icon file may be missing where the test runs. Both outcomes are accepted, and the
        // expected Icon line follows the one found: the file's path, or the theme name
        // camera-photo.
        QVERIFY(icon.endsWith(QLatin1String("/icons/snaplark.ico")) || icon.isEmpty());
        const QString icon_line = icon.isEmpty() ? QStringLiteral("Icon=camera-photo") : QStringLiteral("Icon=") + icon;
        // arg() fills both places of %1 with the icon line. The %F field codes are left alone,
        // because only a percent sign followed by a digit is a place marker.
        QCOMPARE(menu, QStringLiteral("[Desktop Entry]\nType=Service\nName=Snaplark Desktop\nServiceTypes=KonqPopupMenu/Plugin\n"
                                      "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;\n"
                                      "Actions=EditWithSnaplark;UploadToFotarra;\nX-KDE-StartupNotify=false\n\n"
                                      "[Desktop Action EditWithSnaplark]\nName=Edit with Snaplark\n"
                                      "Name[de]=Mit Snaplark bearbeiten\n%1\nExec=\"/usr/bin/snaplark\" edit %F\n\n"
                                      "[Desktop Action UploadToFotarra]\nName=Upload to Fotarra\n"
                                      "Name[de]=Zu Fotarra hochladen\n%1\nExec=\"/usr/bin/snaplark\" upload %F\n")
                           .arg(icon_line));
        // With an empty icon argument the entry falls back to the application id as its icon name.
        QCOMPARE(application_entry(QStringLiteral("/opt/Snaplark.AppImage"), QString()),
                 QStringLiteral("[Desktop Entry]\nType=Application\nName=Snaplark Desktop\n"
                                "GenericName=Screenshot-Uploader\n"
                                "Comment=Bildschirmfotos aufnehmen und zu Fotarra hochladen\n"
                                "Exec=\"/opt/Snaplark.AppImage\"\nIcon=de.fotarra.Snaplark\nTerminal=false\n"
                                "Categories=Utility;Graphics;\nKeywords=screenshot;upload;fotarra;snaplark;\n"
                                "StartupWMClass=de.fotarra.Snaplark\n"
                                "MimeType=image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;\n"
                                "Actions=Edit;Upload;\n\n[Desktop Action Edit]\nName=Edit with Snaplark\n"
                                "Name[de]=Mit Snaplark bearbeiten\nExec=\"/opt/Snaplark.AppImage\" edit %F\n\n"
                                "[Desktop Action Upload]\nName=Upload to Fotarra\nName[de]=Zu Fotarra hochladen\n"
                                "Exec=\"/opt/Snaplark.AppImage\" upload %F\n"));
    }

    // The menu entry a package installs: the program found on PATH.
    void installed_entry()
    {
        const QString entry = testing::source_dir() + QStringLiteral("/packaging/de.fotarra.Snaplark.desktop");
        // Compared with an empty string, and not just tested for emptiness, so that a failure
        // prints the validator's findings.
        QCOMPARE(validation_errors(entry), QString());
        const QStringList files{QStringLiteral("/tmp/Bild 1.png"), QStringLiteral("/tmp/b&c.png")};
        // Two files are offered but the main command takes one, so only the first is in the
        // result. The two actions below pass on both.
        QCOMPARE(glib_argv(entry, QStringLiteral("Desktop Entry"), files),
                 (QStringList{"snaplark", "/tmp/Bild 1.png"}));
        QCOMPARE(glib_argv(entry, QStringLiteral("Desktop Action Upload"), files),
                 (QStringList{"snaplark", "upload"} + files));
        QCOMPARE(glib_argv(entry, QStringLiteral("Desktop Action Edit"), files),
                 (QStringList{"snaplark", "edit"} + files));
    }

    void service_menu_commands_data()
    {
        QTest::addColumn<QString>("appimage");
        QTest::addColumn<QString>("command");
        // An AppImage path is quoted only where it has to be: dots, digits and hyphens stay bare,
        // a blank or a parenthesis brings the quotes. The plain program in file_texts is quoted
        // even without such a character.
        QTest::newRow("no blank") << "/opt/Snaplark-1.2.AppImage" << "/opt/Snaplark-1.2.AppImage";
        QTest::newRow("blank") << "/opt/Mein Snaplark.AppImage" << "\"/opt/Mein Snaplark.AppImage\"";
        QTest::newRow("reserved") << "/opt/Snaplark(1).AppImage" << "\"/opt/Snaplark(1).AppImage\"";
    }

    void service_menu_commands()
    {
        QFETCH(QString, appimage);
        QFETCH(QString, command);
        // The executable /x is there to show that the AppImage path takes precedence over it.
        QCOMPARE(service_menu_command({QString(), appimage, QStringLiteral("/x")}), command);
    }

    // Follows the switch through its states: an earlier file alone, enabled, disabled with both
    // files present, disabled again, and a target that cannot be written.
    void enabling_autostart()
    {
        const testing::ScopedEnv env(ALL_SESSION_VARIABLES);
        autostart_file();  // asking for it makes its folder
        QFile earlier(earlier_autostart_file());
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.close();
        // The file under the earlier name alone counts as enabled, even though it is empty.
        QVERIFY(platform::AutostartManager::is_autostart_enabled());
        // An earlier file alone is left as it is at start.
        platform::AutostartManager::refresh();
        QVERIFY(earlier.exists());
        QVERIFY(!QFileInfo::exists(autostart_file()));

        // Switching on writes the current file and removes the earlier one, so the program is not
        // started twice at login.
        QVERIFY(platform::AutostartManager::toggle_autostart(true));
        QVERIFY(!earlier.exists());
        const QString path = autostart_file();
        // With no AppImage or Flatpak variable set, the entry names the running program, which
        // here is the test binary itself.
        QVERIFY(text_of(path).contains(QStringLiteral("\nExec=\"%1\"\n")
                                           .arg(QCoreApplication::applicationFilePath())));
        // Qt keeps one hex digit each for owner, current user, group and others, so 0x7755 is mode
        // 0755 with the owner's digit repeated for the user.
        QCOMPARE(QFileInfo(path).permissions() & 0x7777, QFileDevice::Permissions(0x7755));
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Autostart enabled: ") + path));
        QVERIFY(platform::AutostartManager::is_autostart_enabled());

        // Puts the earlier file back beside the current one, so that switching off has two files
        // to remove and logs each of them.
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.close();
        QVERIFY(platform::AutostartManager::toggle_autostart(false));
        QVERIFY(!platform::AutostartManager::is_autostart_enabled());
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Autostart disabled: ") + path));
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Autostart disabled: ") + earlier_autostart_file()));
        QVERIFY(platform::AutostartManager::disable_autostart());  // nothing left: still fine

        // A directory where the file belongs cannot be replaced.
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!platform::AutostartManager::enable_autostart());
        QVERIFY(log_text().contains(QStringLiteral(" - ERROR - Failed to enable autostart: ")));
        // rmdir removes only an empty directory, so this also shows that the failed attempt left
        // nothing inside it.
        QVERIFY(QDir().rmdir(path));
    }

    // An update replaces the AppImage; the next start copies it over the
    // installed copy, which the autostart entry names.
    void autostart_follows_appimage_updates()
    {
        const QString appimage = home() + QStringLiteral("/Downloads/Snaplark 1.2.AppImage");
        write_program(appimage, "#!/bin/sh\necho 1.2\n");
        const QDateTime old_time = QDateTime::currentDateTime().addDays(-2);
        // Two days back, so the equal times checked further down can come only from carrying the
        // time over, not from copying within the same moment.
        touch(appimage, old_time);
        const testing::ScopedEnv env(ALL_SESSION_VARIABLES + QStringList{QStringLiteral("APPIMAGE=") + appimage});
        platform::AutostartManager::refresh();
        QVERIFY(!QFileInfo::exists(installed_appimage()));  // not enabled: nothing to refresh

        QVERIFY(platform::AutostartManager::enable_autostart());
        const QString copy = installed_appimage();
        QCOMPARE(text_of(copy), QStringLiteral("#!/bin/sh\necho 1.2\n"));
        QVERIFY(text_of(autostart_file()).contains(QStringLiteral("\nExec=\"%1\"\n").arg(copy)));
        QVERIFY(log_text().contains(QStringLiteral("Autostart: kopiere %1 nach %2").arg(appimage, copy)));
        // The copy takes over the AppImage's modification time to the nanosecond.
        QCOMPARE(mtime_of(copy).tv_sec, mtime_of(appimage).tv_sec);
        QCOMPARE(mtime_of(copy).tv_nsec, mtime_of(appimage).tv_nsec);
        QCOMPARE(QFileInfo(copy).permissions() & 0x7777, QFileDevice::Permissions(0x7755));

        // The same AppImage again: nothing is copied.
        QFile::remove(storage::log_path());
        platform::AutostartManager::refresh();
        QVERIFY(!log_text().contains(QStringLiteral("kopiere")));

        // A newer AppImage (at another path, as updates do).
        const QString updated = home() + QStringLiteral("/Downloads/Snaplark 1.3.AppImage");
        write_program(updated, "#!/bin/sh\necho 1.3\n");
        const testing::ScopedEnv newer({QStringLiteral("APPIMAGE=") + updated});
        platform::AutostartManager::refresh();
        // The new contents land at the same path as before, so the autostart entry stays right
        // although the AppImage now has another name.
        QCOMPARE(text_of(copy), QStringLiteral("#!/bin/sh\necho 1.3\n"));
        // No partial file may remain next to the finished copy.
        QVERIFY(!QFileInfo::exists(copy + QStringLiteral(".part")));
        QVERIFY(text_of(autostart_file()).contains(QStringLiteral("\nExec=\"%1\"\n").arg(copy)));

        // Started from the installed copy itself: nothing is copied.
        QFile::remove(storage::log_path());
        // Source and target are now the same file. Copying would mean overwriting the program with
        // itself, so the contents are checked again below.
        const testing::ScopedEnv from_copy({QStringLiteral("APPIMAGE=") + copy});
        QVERIFY(platform::AutostartManager::enable_autostart());
        QVERIFY(!log_text().contains(QStringLiteral("kopiere")));
        QCOMPARE(text_of(copy), QStringLiteral("#!/bin/sh\necho 1.3\n"));
    }

    void service_menu_install_and_uninstall()
    {
        const testing::ScopedEnv env(ALL_SESSION_VARIABLES);
        // Removing a menu that is not there gets a message of its own, distinct from the one for a
        // real removal.
        QCOMPARE(platform::FileManagerIntegration::uninstall().message,
                 QStringLiteral("Kontextmenü war nicht installiert"));
        QVERIFY(!platform::FileManagerIntegration::is_installed());

        QDir().mkpath(service_menu_dir());
        // A menu file under the old name, which installing must remove so that the file manager
        // does not show the actions twice.
        QFile legacy(legacy_menu_path());
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.close();
        const platform::InstallResult installed = platform::FileManagerIntegration::install();
        QVERIFY(installed.ok);
        QCOMPARE(installed.message, QStringLiteral("Kontextmenü erfolgreich installiert"));
        QVERIFY(!legacy.exists());
        QVERIFY(platform::FileManagerIntegration::is_installed());
        QCOMPARE(QFileInfo(menu_path()).permissions() & 0x7777, QFileDevice::Permissions(0x7755));
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Dolphin-Kontextmenü installiert: ") + menu_path()));

        // Written by the plain installation: not installed for an AppImage,
        // and since that program still exists, left alone at start.
        const QString appimage = home() + QStringLiteral("/Snaplark.AppImage");
        write_program(appimage);
        {
            const testing::ScopedEnv as_appimage({QStringLiteral("APPIMAGE=") + appimage});
            // Being installed depends on who asks: the menu is in place, but its commands name
            // another program than the AppImage now running.
            QVERIFY(!platform::FileManagerIntegration::is_installed());
            QVERIFY(!platform::FileManagerIntegration::needs_refresh());
        }
        // The old file is put back so that uninstalling has both names to remove; the log must
        // then name each of them.
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.close();
        const platform::InstallResult removed = platform::FileManagerIntegration::uninstall();
        QVERIFY(removed.ok);
        QCOMPARE(removed.message, QStringLiteral("Kontextmenü erfolgreich deinstalliert"));
        QVERIFY(!QFileInfo::exists(menu_path()) && !legacy.exists());
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Dolphin-Kontextmenü deinstalliert: ") + menu_path()));
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Dolphin-Kontextmenü deinstalliert: ")
                                    + legacy_menu_path()));

        // A file where the folder belongs.
        QDir(service_menu_dir()).removeRecursively();
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        // With a file of that name in the way, the menu folder cannot be made and installing
        // fails.
        QVERIFY(QFile(service_menu_dir()).open(QIODevice::WriteOnly));
        const platform::InstallResult failed = platform::FileManagerIntegration::install();
        QVERIFY(!failed.ok);
        QVERIFY2(failed.message.startsWith(QStringLiteral("Fehler: ")), qPrintable(failed.message));
        QVERIFY(log_text().contains(QStringLiteral(" - ERROR - Fehler beim Installieren des Kontextmenüs: ")));
        QFile::remove(service_menu_dir());
    }

    // An updated AppImage under a new name: the menu written for the old one
    // is refreshed at start, and refreshed again only when something changed.
    void service_menu_follows_a_moved_appimage()
    {
        const QString old_path = home() + QStringLiteral("/Apps/Snaplark-1.2.AppImage");
        const QString new_path = home() + QStringLiteral("/Apps/Snaplark 1.3.AppImage");
        write_program(old_path);
        {
            const testing::ScopedEnv env(ALL_SESSION_VARIABLES + QStringList{QStringLiteral("APPIMAGE=") + old_path});
            QVERIFY(platform::FileManagerIntegration::install().ok);
            // True although the menu has just been written, so it does not mean that the text is
            // out of date. In the test before it was false for a menu belonging to another program
            // that still exists.
            QVERIFY(platform::FileManagerIntegration::needs_refresh());
        }
        // Renaming, not copying, matters here: the program named in the menu must be gone for the
        // new AppImage to take the menu over.
        QVERIFY(QFile::rename(old_path, new_path));
        const testing::ScopedEnv env(ALL_SESSION_VARIABLES + QStringList{QStringLiteral("APPIMAGE=") + new_path});
        QVERIFY(!platform::FileManagerIntegration::is_installed());
        QVERIFY(platform::FileManagerIntegration::needs_refresh());
        platform::FileManagerIntegration::refresh();
        QVERIFY(platform::FileManagerIntegration::is_installed());
        // The new name holds a blank, so its path is now quoted; the old one needed no quotes.
        QVERIFY(text_of(menu_path()).contains(QStringLiteral("Exec=\"%1\" upload %F\n").arg(new_path)));
    }

    void desktop_entries_at_start()
    {
        const QString first = home() + QStringLiteral("/Snaplark.AppImage");
        const QString second = home() + QStringLiteral("/Snaplark-neu.AppImage");
        const QString sycoca_log = home() + QStringLiteral("/sycoca.log");
        // Lies directly in the home, where init does not clear it, and exec_lines can add lines
        // through the same fake program.
        QFile::remove(sycoca_log);
        // A rebuild without a mark writes a blank line; skipping empty parts leaves just the
        // marked ones.
        const auto marks = [&] { return text_of(sycoca_log).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };

        {
            // Inside Flatpak nothing at all.
            const testing::ScopedEnv env({QStringLiteral("FLATPAK_ID=de.fotarra.Snaplark"),
                                          QStringLiteral("APPIMAGE=") + first, QStringLiteral("XDG_CURRENT_DESKTOP=KDE")});
            platform::ensure_desktop_entry(kwin_grant(first));
            QVERIFY(!QFileInfo::exists(data_home()));
        }
        {
            // Not an AppImage, on KDE: only KWin's grant and its icon.
            const testing::ScopedEnv env({QStringLiteral("FLATPAK_ID"), QStringLiteral("APPIMAGE"),
                                          QStringLiteral("XDG_CURRENT_DESKTOP=ubuntu:KDE"),
                                          QStringLiteral("SNAPLARK_CACHE_MARK=kwin")});
            platform::ensure_desktop_entry(kwin_grant(QStringLiteral("/usr/bin/snaplark")));
            const QString icon = data_home() + QStringLiteral("/icons/hicolor/scalable/apps/de.fotarra.Snaplark.svg");
            QVERIFY(QFileInfo::exists(icon));
            QCOMPARE(text_of(kwin_entry_path()),
                     kwin_screenshot::desktop_entry(QStringLiteral("/usr/bin/snaplark"), icon));
            QVERIFY(!QFileInfo::exists(app_entry_path()));
            // The cache builder runs on its own after the call returns, so the mark has to be
            // waited for.
            QTRY_COMPARE(marks(), QStringList{"kwin"});
        }
        {
            // Another desktop: no grant.
            QFile::remove(kwin_entry_path());
            const testing::ScopedEnv env(ALL_SESSION_VARIABLES + QStringList{"XDG_CURRENT_DESKTOP=GNOME"});
            platform::ensure_desktop_entry(kwin_grant(QStringLiteral("/usr/bin/snaplark")));
            QVERIFY(!QFileInfo::exists(kwin_entry_path()));
        }
        // The count of "angelegt" messages below starts from here.
        QFile::remove(storage::log_path());
        const testing::ScopedEnv env(
            {QStringLiteral("FLATPAK_ID"), QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("APPIMAGE=") + first});
        {
            const testing::ScopedEnv mark({QStringLiteral("SNAPLARK_CACHE_MARK=first")});
            platform::ensure_desktop_entry();
        }
        QVERIFY(text_of(app_entry_path()).contains(QStringLiteral("\nExec=\"%1\"\n").arg(first)));
        QVERIFY(log_text().contains(QStringLiteral(" - INFO - Desktop-Eintrag angelegt: ") + app_entry_path()));
        QTRY_COMPARE(marks(), (QStringList{"kwin", "first"}));
        {
            // The same AppImage again: nothing written, no cache rebuild.
            const testing::ScopedEnv mark({QStringLiteral("SNAPLARK_CACHE_MARK=second")});
            platform::ensure_desktop_entry();
        }
        // Still the one message of the first call, so the second call wrote nothing. That no
        // rebuild follows cannot be seen yet, since one might still be on its way.
        QCOMPARE(log_text().count(QStringLiteral("Desktop-Eintrag angelegt")), 1);
        {
            const testing::ScopedEnv mark(
                {QStringLiteral("SNAPLARK_CACHE_MARK=third"), QStringLiteral("APPIMAGE=") + second});
            platform::ensure_desktop_entry();
        }
        QVERIFY(text_of(app_entry_path()).contains(QStringLiteral("\nExec=\"%1\"\n").arg(second)));
        // Waits for the last rebuild first. Once "third" is there, the exact list also shows that
        // the unchanged entry caused none, as "second" is missing from it.
        QTRY_VERIFY(marks().contains(QStringLiteral("third")));
        QCOMPARE(marks(), (QStringList{"kwin", "first", "third"}));

        // A directory where the entry belongs: a warning, no crash.
        QFile::remove(app_entry_path());
        // The child folder makes the directory non-empty, so it cannot simply be removed or
        // renamed over.
        QVERIFY(QDir().mkpath(app_entry_path() + QStringLiteral("/x")));
        platform::ensure_desktop_entry();
        QVERIFY(log_text().contains(QStringLiteral(" - WARNING - Desktop-Eintrag nicht angelegt: ")));
    }
};

// Runs with a QCoreApplication and no display, which is enough here and also supplies
// applicationFilePath(). The moc output is included below because the class with Q_OBJECT is
// declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "test_desktop_integration.moc"
