// What the Windows variant writes into the registry, the command lines in it
// and the shortcut script, checked against independent readers of the
// formats: CommandLineToArgvW's documented rules, written out here, and
// (when wine is installed) the system's own CommandLineToArgvW; PowerShell's
// rules for single-quoted strings. The shortcut is made by a fake
// "powershell" that does what the script asks with the values it is given.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "logger.h"
#include "storage.h"
#include "support/testenv.h"
#include "windows_integration.h"

using namespace snaplark;
using namespace snaplark::platform::windows_desktop;

namespace {

// Space and tab are the only separators the splitter knows; a line break would stay inside an
// argument.
bool is_blank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// CommandLineToArgvW as documented: the program name runs to the next quote
// when it starts with one, else to the next blank; then 2n backslashes and a
// quote give n backslashes and open or close quoting, 2n+1 backslashes and a
// quote give n backslashes and a literal quote, other backslashes are literal.
QStringList split_command_line(const QString &line)
{
    // Independent of the code under test: the expected lists are compared with what this reader
    // makes of the generated lines, so it must not borrow from the quoting code.
    QStringList args;
    int i = 0;
    QString program;
    if (line.startsWith(QLatin1Char('"'))) {
        // Backslashes have no special meaning in the program name, so the next quote ends it in
        // any case. Without a closing quote, end is -1, mid() takes the rest and the index goes to
        // the end of the line.
        const int end = line.indexOf(QLatin1Char('"'), 1);
        program = line.mid(1, end < 0 ? -1 : end - 1);
        i = end < 0 ? line.size() : end + 1;
    } else {
        while (i < line.size() && !is_blank(line[i]))
            program += line[i++];
    }
    // Added even when empty, so the result has at least one element and the arguments start at
    // index 1.
    args << program;
    while (true) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        // Checked after skipping blanks, so trailing blanks do not produce an empty last argument.
        if (i >= line.size())
            break;
        QString arg;
        bool quoted = false;
        // A blank ends the argument only outside quotes. A pair of quotes with nothing between
        // them toggles twice and adds no text, yet the argument is still appended, which is how
        // empty arguments survive.
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            // Backslashes are counted first because their meaning depends on what follows the
            // whole run.
            int backslashes = 0;
            while (i < line.size() && line[i] == QLatin1Char('\\')) {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == QLatin1Char('"')) {
                // Two backslashes and a quote give 2/2 = 1 backslash and toggle quoting. Three
                // give 3/2 = 1 backslash, and the remainder makes the quote literal.
                arg += QString(backslashes / 2, QLatin1Char('\\'));
                if (backslashes % 2)
                    arg += QLatin1Char('"');
                else
                    quoted = !quoted;
                ++i;
            } else {
                arg += QString(backslashes, QLatin1Char('\\'));
                // The run of backslashes may have led to the end of the line or to a separating
                // blank, so the loop's condition is tested again before taking a character.
                // Otherwise a blank after a folder's closing backslash would be pulled into the
                // argument.
                if (i < line.size() && (quoted || !is_blank(line[i])))
                    arg += line[i++];
            }
        }
        args << arg;
    }
    return args;
}

// PowerShell treats the typographic single quotes like the ASCII one, so all five characters can
// end a literal.
bool is_single_quote(QChar c) { return QStringLiteral("'\u2018\u2019\u201A\u201B").contains(c); }

// A PowerShell single-quoted string at the start of `code`: its value and
// what follows its end. Any of the single quotes ends it unless doubled.
std::pair<QString, QString> read_powershell_literal(const QString &code)
{
    // Code that does not start with a quote comes back whole as the remainder, which makes the
    // caller's comparison fail visibly.
    if (code.isEmpty() || !is_single_quote(code[0]))
        return {QString(), code};
    QString value;
    for (int i = 1; i < code.size(); ++i) {
        if (is_single_quote(code[i])) {
            if (i + 1 < code.size() && is_single_quote(code[i + 1])) {
                // Two quotes in a row stand for one, and the second of the pair is kept. For
                // 'it''s'; next the value is it's and the remainder is "; next".
                value += code[++i];
                continue;
            }
            return {value, code.mid(i + 1)};
        }
        value += code[i];
    }
    // The marker cannot equal the expected remainder, so a literal that never closes is reported
    // even if its value looks right.
    return {value, QStringLiteral("<unterminated>")};
}

// The current user's registry branch in memory, with keys that refuse changes.
class FakeRegistry final : public Registry
{
public:
    // Key path, then value name, then data; an empty name is the key's default value. Public so
    // that tests can plant entries and inspect the result.
    QMap<QString, QMap<QString, QString>> keys;
    QStringList writes;     // "key|name" in order
    QStringList refusing;   // keys whose changes fail

    // An empty result means success, any other text is the reason for failure. A refused key is
    // left untouched and does not appear in writes. Parent keys are not created along with a
    // subkey.
    QString set_string(const QString &key, const QString &name, const QString &data) override
    {
        if (refusing.contains(key))
            return QStringLiteral("Zugriff verweigert");
        keys[key][name] = data;
        writes << key + QLatin1Char('|') + name;
        return {};
    }
    bool has_key(const QString &key) override { return keys.contains(key); }
    bool has_value(const QString &key, const QString &name) override
    {
        // The key is looked up first because operator[] would insert an empty one, and a mere
        // question would then change what has_key() answers.
        return keys.contains(key) && keys[key].contains(name);
    }
    // Deleting a value or key that does not exist counts as success, so removal can be repeated.
    QString delete_value(const QString &key, const QString &name) override
    {
        if (refusing.contains(key))
            return QStringLiteral("Zugriff verweigert");
        if (keys.contains(key))
            keys[key].remove(name);
        return {};
    }
    QString delete_key(const QString &key) override
    {
        if (refusing.contains(key))
            return QStringLiteral("Zugriff verweigert");
        // A key with subkeys cannot be deleted, as with the Windows call RegDeleteKey, so callers
        // must remove the command subkey before its parent. The added backslash keeps a sibling
        // with a longer name from counting as a subkey.
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            if (it.key().startsWith(key + QLatin1Char('\\')))
                return QStringLiteral("Unterschlüssel vorhanden");
        keys.remove(key);
        return {};
    }
};

// Empty text if there is no log file, which is the state init() leaves.
QString log_text()
{
    QFile file(storage::log_path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Expects a NUL after every item: "a", NUL, "b", NUL splits into "a", "b" and an empty piece, and
// that last piece is dropped. Empty items in between are kept, so empty arguments can be checked.
QStringList nul_separated(const QByteArray &bytes)
{
    QStringList out;
    for (const QByteArray &part : bytes.split('\0'))
        out << QString::fromUtf8(part);
    out.removeLast();  // after the last NUL
    return out;
}

// Paths and arguments the command lines must carry unchanged.
struct Launch {
    const char *name;
    paths::LaunchCommand launch;
};

// Each row strains the quoting in its own way: blanks, non-Latin letters, percent signs that must
// not be expanded, and arguments with quotes, a tab, nothing at all or a closing backslash. In the
// argument with two backslashes before a quote, five are needed in front of it: 2 * 2, plus one
// for the quote.
QList<Launch> launches()
{
    return {
        {"plain install", {QStringLiteral("C:/Program Files/Snaplark/snaplark.exe"), {}}},
        {"user programs folder",
         {QStringLiteral("C:\\Users\\Jürgen Müller\\AppData\\Local\\Programs\\Snaplark\\snaplark.exe"), {}}},
        {"non-latin user", {QStringLiteral("C:/Users/Łukasz 山田/AppData/Local/Programs/Snaplark/snaplark.exe"), {}}},
        {"percent signs", {QStringLiteral("C:/Users/100%Ich/%USERNAME%/snaplark.exe"), {}}},
        {"with arguments",
         {QStringLiteral("C:/Python 3/python.exe"),
          {QStringLiteral("C:\\Apps\\Snap lark\\"), QStringLiteral("say \"hi\""), QStringLiteral("a\\\\\"b"),
           QStringLiteral(""), QStringLiteral("tab\there"), QStringLiteral("\\\\server\\share\\"),
           QStringLiteral("50%"), QStringLiteral("ünï")}}},
    };
}

// Explorer puts a selected file's path in place of the %1 at the end.
QString with_file(const QString &command, const QString &file)
{
    // Searches from the end, since a path earlier in the line may contain percent signs too. The
    // cut removes the placeholder with its closing quote, so the quote is put back: "x.exe"
    // "upload" "%1" becomes "x.exe" "upload" "C:\a.png".
    return command.left(command.lastIndexOf(QStringLiteral("%1"))) + file + QLatin1Char('"');
}

// Blanks, an ampersand, a percent sign and non-Latin letters. A Windows file name cannot contain a
// double quote, so the paths can be inserted as they are.
const QStringList FILES = {QStringLiteral("C:\\Bilder\\Urlaub 2024\\Strand & Meer.png"),
                           QStringLiteral("D:\\Fotos\\Łódź 50%.jpg"), QStringLiteral("C:\\a.png")};

}  // namespace

class TestWindowsIntegration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The tests delete the log and write below the home folder, so they stop at once unless
        // that folder is the one for tests.
        QVERIFY2(testing::test_home().contains(QLatin1String("testhome")), "run through ctest");
        logger::setup_logging();
        // Lets the script named "powershell" be found before an installed one.
        testing::prepend_fake_bin_to_path();
    }

    // Each test starts without a log, so a message found there was written during that test.
    void init() { QFile::remove(storage::log_path()); }

    // Round trip: every generated line, split by the documented rules, must give back the program
    // and arguments it was built from.
    void command_lines_split_back_into_their_parts()
    {
        for (const Launch &row : launches()) {
            const paths::LaunchCommand &launch = row.launch;
            // The program is expected with Windows separators, the arguments exactly as given: a
            // slash in an argument may be meant as one.
            const QStringList whole = QStringList{windows_path(launch.program)} + launch.arguments;
            QCOMPARE(split_command_line(start_command(launch)), whole);
            for (const RegistryValue &value : menu_values(launch, QStringLiteral("C:/x/icons/snaplark.ico"))) {
                // Labels and icons are stored under the verb's key itself; only the command
                // subkeys hold command lines.
                if (!value.key.endsWith(QLatin1String("\\command")))
                    continue;
                const QString verb = value.key.contains(QLatin1String("Upload")) ? QStringLiteral("upload")
                                                                                  : QStringLiteral("edit");
                // The placeholder must be quoted, or a path with blanks would fall apart into
                // several arguments. with_file() relies on this ending as well.
                QVERIFY2(value.data.endsWith(QLatin1String(" \"%1\"")), qPrintable(value.data));
                for (const QString &file : FILES)
                    QCOMPARE(split_command_line(with_file(value.data, file)), whole + QStringList({verb, file}));
            }
            const Shortcut link = sendto_shortcut(launch, QStringLiteral("C:\\Users\\x\\AppData\\Roaming"),
                                                  QStringLiteral("C:/i.ico"));
            // A shortcut keeps its target apart from its arguments. The dummy program x takes the
            // first position, where other rules apply, and mid(1) drops it again.
            QCOMPARE(split_command_line(QStringLiteral("x ") + link.arguments).mid(1),
                     launch.arguments + QStringList{QStringLiteral("upload")});
        }
    }

    // The system's own splitter, run under wine, agrees with the rules above.
    void command_lines_split_by_the_system()
    {
        // Both variables must be set for this test; without the probe program or Wine it is
        // skipped, not failed.
        const QString probe = qEnvironmentVariable("SNAPLARK_ARGV_PROBE");
        const QString wine = qEnvironmentVariable("SNAPLARK_WINE");
        if (probe.isEmpty() || wine.isEmpty())
            QSKIP("no MinGW compiler or no wine64");
        QStringList lines;
        QList<QStringList> expected;
        for (const Launch &row : launches()) {
            const QStringList whole = QStringList{windows_path(row.launch.program)} + row.launch.arguments;
            lines << start_command(row.launch);
            expected << whole;
            // Index 3 is the upload command, after its label, icon and selection model;
            // menu_values_in_order() pins that order.
            const QString upload = menu_values(row.launch, QString()).at(3).data;
            // Five launches with one start command and three file commands each make 20 lines. The
            // expected lists are added in step with them, since answers are matched by position.
            for (const QString &file : FILES) {
                lines << with_file(upload, file);
                expected << whole + QStringList{QStringLiteral("upload"), file};
            }
        }
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Silences Wine's debug output. The next setting disables the libraries for which Wine
        // would otherwise offer to install Mono and Gecko, and without DISPLAY no window can open
        // and wait for a click.
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        env.remove(QStringLiteral("DISPLAY"));
        run.setProcessEnvironment(env);
        run.start(wine, {probe});
        // One command per line, so no generated command may contain a line break.
        run.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Closing the input tells the probe that no more lines follow; without it both sides could
        // wait for each other.
        run.closeWriteChannel();
        // The limit is generous because Wine's first start has to set up its prefix.
        QVERIFY(run.waitForFinished(90000));
        QCOMPARE(run.exitCode(), 0);
        const QList<QByteArray> answers = run.readAllStandardOutput().split('\n');
        // 20 answers that each end in a line break split into 21 pieces. This check also keeps the
        // index in the loop below within range.
        QVERIFY(answers.size() > lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(nul_separated(answers[i]), expected[i]);
    }

    void powershell_literals_hold_any_text()
    {
        // Ordinary quotes, doubled ones and typographic ones, text that tries to close the literal
        // and run a command, and characters that PowerShell expands in double-quoted strings. The
        // empty string must still give a complete literal.
        const QStringList texts = {QStringLiteral("Mit Snaplark Desktop hochladen"),
                                   QStringLiteral("it's"),
                                   QStringLiteral("''"),
                                   QStringLiteral("\u2018typo\u2019 \u201Alow\u201B"),
                                   QStringLiteral("'; Remove-Item C:\\ -Recurse; '"),
                                   QStringLiteral("$env:SL_LINK `n \"dq\" $(Get-Date)"),
                                   QStringLiteral("")};
        for (const QString &text : texts) {
            // The added "; next" reveals a literal that ends too early or too late, which the
            // value alone might not show.
            const auto [value, rest] = read_powershell_literal(powershell_literal(text) + QStringLiteral("; next"));
            QCOMPARE(value, text);
            QCOMPARE(rest, QStringLiteral("; next"));
        }
    }

    void shortcut_script_takes_values_from_the_environment()
    {
        const QString script = shortcut_script();
        QVERIFY(!script.contains(QLatin1Char('\n')));
        // Double quotes would be taken apart on PowerShell's command line.
        QVERIFY(!script.contains(QLatin1Char('"')));
        // The description is a constant and may stand in the script itself; paths and arguments
        // may not.
        QVERIFY(script.contains(powershell_literal(SHORTCUT_DESCRIPTION)));
        // The apostrophe in O'Brien would end a single-quoted string if a path were pasted into
        // the script. The closing backslash on the folder must not be doubled in the link path.
        const Shortcut shortcut = sendto_shortcut({QStringLiteral("C:/Users/O'Brien/snap.exe"), {}},
                                                  QStringLiteral("C:\\Users\\O'Brien\\AppData\\Roaming\\"),
                                                  QStringLiteral("C:/Users/O'Brien/icons/snaplark.ico"));
        // Built on an empty environment, so the four names counted next are exactly the ones that
        // were added.
        const QProcessEnvironment env = shortcut_environment(shortcut, QProcessEnvironment());
        QCOMPARE(env.keys().size(), 4);
        for (const QString &name : env.keys()) {
            // Every variable that is set must be read by the script, and no value may appear in
            // it, so the script stays the same for every user and path.
            QVERIFY2(script.contains(QStringLiteral("$env:") + name), qPrintable(name));
            QVERIFY(!script.contains(env.value(name)));
        }
        QCOMPARE(env.value(QStringLiteral("SL_LINK")),
                 QStringLiteral("C:\\Users\\O'Brien\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\Snaplark Desktop.lnk"));
        QCOMPARE(env.value(QStringLiteral("SL_TARGET")), QStringLiteral("C:\\Users\\O'Brien\\snap.exe"));
        // The launch has no arguments of its own, which leaves the quoted verb. With arguments
        // they would come first, as the round trip test shows.
        QCOMPARE(env.value(QStringLiteral("SL_ARGS")), QStringLiteral("\"upload\""));
        QCOMPARE(env.value(QStringLiteral("SL_ICON")), QStringLiteral("C:\\Users\\O'Brien\\icons\\snaplark.ico"));
        // The whole script is a single argument after -Command, which is why it may hold neither
        // line breaks nor double quotes.
        QCOMPARE(powershell_arguments(),
                 (QStringList{"-NoProfile", "-NonInteractive", "-Command", script}));
    }

    void menu_values_in_order()
    {
        const paths::LaunchCommand launch{QStringLiteral("C:/Program Files/Snaplark/snaplark.exe"), {}};
        const QString exe = QStringLiteral("\"C:\\Program Files\\Snaplark\\snaplark.exe\"");
        const QString upload = QStringLiteral(
            "Software\\Classes\\SystemFileAssociations\\image\\shell\\Snaplark.Upload");
        const QString edit = QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Snaplark.Edit");
        FakeRegistry registry;
        // Each older entry gets a command subkey as well, so the clean-up succeeds only if it
        // removes the subkey before the key.
        for (const QString &legacy : LEGACY_KEYS) {
            registry.keys[legacy][QStringLiteral("MUIVerb")] = QStringLiteral("alt");
            registry.keys[legacy + QStringLiteral("\\command")][QString()] = QStringLiteral("alt.exe");
        }
        // Naming the key without assigning anything creates it empty. It belongs to another
        // program and must survive the installation.
        registry.keys[QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Other")];
        QVERIFY(!menu_installed(registry));

        const platform::InstallResult result = install_menu(registry, launch, QStringLiteral("C:/i/snaplark.ico"));
        QVERIFY(result.ok);
        QVERIFY(result.message.isEmpty());
        // The name after the bar is empty for the command keys because the command is their
        // default value. Only the upload entry carries a MultiSelectModel.
        QCOMPARE(registry.writes,
                 (QStringList{upload + "|MUIVerb", upload + "|Icon", upload + "|MultiSelectModel",
                              upload + "\\command|", edit + "|MUIVerb", edit + "|Icon", edit + "\\command|"}));
        // Started without arguments, the program file supplies the icon, with the index 0 after
        // the comma.
        QCOMPARE(registry.keys[upload],
                 (QMap<QString, QString>{{"MUIVerb", "Mit Snaplark hochladen"},
                                         {"Icon", exe + ",0"},
                                         {"MultiSelectModel", "Player"}}));
        QCOMPARE(registry.keys[upload + "\\command"][QString()], exe + " \"upload\" \"%1\"");
        QCOMPARE(registry.keys[edit][QStringLiteral("MUIVerb")], QStringLiteral("Mit Snaplark bearbeiten"));
        QCOMPARE(registry.keys[edit + "\\command"][QString()], exe + " \"edit\" \"%1\"");
        for (const QString &legacy : LEGACY_KEYS) {
            QVERIFY(!registry.has_key(legacy));
            QVERIFY(!registry.has_key(legacy + QStringLiteral("\\command")));
        }
        QVERIFY(registry.has_key(QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Other")));
        QVERIFY(menu_installed(registry));

        // Run with arguments, the icon is the icon file.
        const QList<RegistryValue> with_args =
            menu_values({QStringLiteral("C:/py/python.exe"), {QStringLiteral("C:/app/main.py")}},
                        QStringLiteral("C:/Users/Doe, John/icons/snaplark.ico"));
        // The comma before the index also occurs in the folder name "Doe, John"; the quotes mark
        // where the path ends.
        QCOMPARE(with_args[1].data, QStringLiteral("\"C:\\Users\\Doe, John\\icons\\snaplark.ico\",0"));
        // The program's slashes are turned into backslashes, those of the argument stay.
        QCOMPARE(with_args[3].data,
                 QStringLiteral("\"C:\\py\\python.exe\" \"C:/app/main.py\" \"upload\" \"%1\""));

        // A refused key: the reason comes back and older entries stay.
        FakeRegistry refusing;
        // The upload entry is written first and succeeds, so the failure comes halfway through.
        // The older entries must outlast it, which means they may be removed only after all new
        // values are in place.
        refusing.refusing << edit;
        refusing.keys[LEGACY_KEYS.first()];
        const platform::InstallResult failed = install_menu(refusing, launch, QString());
        QVERIFY(!failed.ok);
        QCOMPARE(failed.message, QStringLiteral("Rechtsklick-Eintrag konnte nicht angelegt werden: Zugriff verweigert"));
        QVERIFY(refusing.has_key(LEGACY_KEYS.first()));
    }

    void autostart_value()
    {
        FakeRegistry registry;
        // Nothing has been written yet: switching off what is not there counts as success.
        QVERIFY(disable_autostart(registry));  // never written
        QVERIFY(!autostart_enabled(registry));
        const paths::LaunchCommand launch{QStringLiteral("C:/Users/Jürgen/AppData/Local/Programs/Snaplark/snaplark.exe"),
                                          {}};
        QVERIFY(enable_autostart(registry, launch));
        QVERIFY(autostart_enabled(registry));
        // With no arguments the data is just the program, quoted because the path may contain
        // blanks.
        QCOMPARE(registry.keys[RUN_KEY][QStringLiteral("Snaplark Desktop")],
                 QStringLiteral("\"C:\\Users\\Jürgen\\AppData\\Local\\Programs\\Snaplark\\snaplark.exe\""));
        QCOMPARE(RUN_KEY, QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
        QVERIFY(log_text().contains(QLatin1String("Autostart eingetragen")));
        QVERIFY(disable_autostart(registry));
        QVERIFY(!autostart_enabled(registry));

        registry.refusing << RUN_KEY;
        // The registry's reason goes to the log, while the caller is told only true or false.
        QVERIFY(!enable_autostart(registry, launch));
        QVERIFY(log_text().contains(QLatin1String("Autostart konnte nicht eingetragen werden: Zugriff verweigert")));
        // The refusal is lifted for one call so that a value exists whose removal can then be
        // refused.
        registry.refusing.clear();
        QVERIFY(enable_autostart(registry, launch));
        registry.refusing << RUN_KEY;
        QVERIFY(!disable_autostart(registry));
        QVERIFY(log_text().contains(QLatin1String("Autostart konnte nicht entfernt werden: Zugriff verweigert")));
    }

    // Paths come back with forward slashes as Qt uses them, whether or not the folder ends in a
    // separator. The two leading separators of a network path must stay, or it would name a local
    // folder.
    void shortcut_paths()
    {
        const QString tail = QStringLiteral("/Microsoft/Windows/SendTo/Snaplark Desktop.lnk");
        QCOMPARE(shortcut_path(QStringLiteral("C:\\Users\\Łukasz\\AppData\\Roaming")),
                 QStringLiteral("C:/Users/Łukasz/AppData/Roaming") + tail);
        QCOMPARE(shortcut_path(QStringLiteral("C:\\Users\\A B\\AppData\\Roaming\\")),
                 QStringLiteral("C:/Users/A B/AppData/Roaming") + tail);
        QCOMPARE(shortcut_path(QStringLiteral("\\\\srv\\profiles$\\x\\")), QStringLiteral("//srv/profiles$/x") + tail);
    }

    // install and uninstall end to end with a fake PowerShell that makes the
    // shortcut file from the environment it is given, the way the script does.
    void install_and_uninstall_with_the_shortcut()
    {
#ifdef Q_OS_WIN
        QSKIP("PowerShell stands in as a shell script, which Windows cannot start");
#endif
        // The blank and the percent sign show that the path gets through the environment and the
        // script without being split or expanded.
        const QString appdata = testing::test_home() + QStringLiteral("/Roaming 100%");
        // The redirection in the script creates a file but no folders, so the target folder has to
        // exist.
        QDir().mkpath(appdata + QStringLiteral("/Microsoft/Windows/SendTo"));
        const QString record = testing::test_home() + QStringLiteral("/powershell.args");
        // Records its arguments with a NUL after each, so that blanks and line breaks inside them
        // stay recognisable. SL_LINK uses Windows separators, which tr turns into slashes so that
        // the file can be created here. The other three values go into that file, one per line.
        testing::write_fake_program(
            QStringLiteral("powershell"),
            "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$SNAPLARK_RECORD\"\n"
            "link=$(printf '%s' \"$SL_LINK\" | tr '\\\\' /)\n"
            "printf '%s\\n%s\\n%s\\n' \"$SL_TARGET\" \"$SL_ARGS\" \"$SL_ICON\" > \"$link\"\n");
        // Set before install() is given the system environment, so the script inherits the name of
        // its record file.
        const testing::ScopedEnv env({"SNAPLARK_RECORD=" + record});
        const paths::LaunchCommand launch{QStringLiteral("C:/Program Files/Snaplark/snaplark.exe"), {}};
        FakeRegistry registry;

        const platform::InstallResult done =
            install(registry, launch, QStringLiteral("C:/Program Files/Snaplark/icons/snaplark.ico"), appdata,
                    QProcessEnvironment::systemEnvironment());
        QVERIFY(done.ok);
        QCOMPARE(done.message,
                 QStringLiteral("Eingerichtet: Rechtsklick auf ein Bild > Mit Snaplark hochladen / Mit Snaplark "
                                "bearbeiten (auch unter \"Senden an\"). Unter Windows 11 steht der Eintrag im neuen "
                                "Menü unter \"Weitere Optionen anzeigen\"."));
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // The script text reached the program as one unchanged argument, with no shell in between
        // taking it apart.
        QCOMPARE(nul_separated(recorded.readAll()), powershell_arguments());
        QFile link(shortcut_path(appdata));
        QVERIFY(link.open(QIODevice::ReadOnly));
        // Target, arguments and icon in the order the script prints them. The paths have
        // backslashes although they were passed in with slashes.
        QCOMPARE(QString::fromUtf8(link.readAll()),
                 QStringLiteral("C:\\Program Files\\Snaplark\\snaplark.exe\n\"upload\"\n"
                                "C:\\Program Files\\Snaplark\\icons\\snaplark.ico\n"));
        link.close();
        QVERIFY(menu_installed(registry));

        const platform::InstallResult removed = uninstall(registry, appdata);
        QVERIFY(removed.ok);
        QCOMPARE(removed.message, QStringLiteral("Rechtsklick-Eintrag und \"Senden an\" entfernt."));
        QVERIFY(!QFile::exists(shortcut_path(appdata)));
        // No key may remain, not even an empty one, so both entries and their command subkeys have
        // to go.
        QVERIFY(registry.keys.isEmpty());
        QVERIFY(uninstall(registry, appdata).ok);  // nothing left: still fine

        // A key that cannot be removed is not reported as removed.
        QVERIFY(install_menu(registry, launch, QString()).ok);
        // The refused subkey also blocks its parent. The message must give the first reason,
        // "Zugriff verweigert", and not the one about existing subkeys that follows from it.
        registry.refusing << MENU_KEY + QStringLiteral("\\command");
        const platform::InstallResult stuck = uninstall(registry, appdata);
        QVERIFY(!stuck.ok);
        QCOMPARE(stuck.message,
                 QStringLiteral("Rechtsklick-Eintrag konnte nicht entfernt werden: Zugriff verweigert"));
    }

    void failing_shortcut_only_changes_the_message()
    {
#ifdef Q_OS_WIN
        QSKIP("PowerShell stands in as a shell script, which Windows cannot start");
#endif
        const QString appdata = testing::test_home() + QStringLiteral("/Roaming");
        const paths::LaunchCommand launch{QStringLiteral("C:/snaplark.exe"), {}};
        // The full success message has "(auch unter "Senden an")" after "bearbeiten"; here a full
        // stop follows directly, so the user is not promised an entry that was not made.
        const QString ending = QStringLiteral(
            "Mit Snaplark bearbeiten. Unter Windows 11 steht der Eintrag im neuen Menü unter \"Weitere Optionen "
            "anzeigen\".");

        // The blanks around the error text are deliberate: the log line expected below has them
        // trimmed.
        testing::write_fake_program(QStringLiteral("powershell"),
                                    "#!/bin/sh\necho '  Zugriff verweigert: SendTo  ' >&2\nexit 1\n");
        FakeRegistry registry;
        const platform::InstallResult done =
            install(registry, launch, QString(), appdata, QProcessEnvironment::systemEnvironment());
        // The menu entries are what counts for success; a missing shortcut costs a warning in the
        // log and the hint in the message.
        QVERIFY(done.ok);
        QVERIFY2(done.message.endsWith(ending), qPrintable(done.message));
        QVERIFY(menu_installed(registry));
        QVERIFY(log_text().contains(
            QStringLiteral("WARNING - Verknüpfung konnte nicht angelegt werden: Zugriff verweigert: SendTo\n")));

        // Exit code 0 without a shortcut file is no success either.
        testing::write_fake_program(QStringLiteral("powershell"), "#!/bin/sh\nexit 0\n");
        // The result depends on the file being there, not on the exit code alone. The script
        // printed nothing, so no reason follows the colon.
        QCOMPARE(create_shortcut(sendto_shortcut(launch, appdata, QString()), QProcessEnvironment::systemEnvironment())
                     .message,
                 QStringLiteral("Verknüpfung konnte nicht angelegt werden: "));

        // No PowerShell at all.
        QFile::remove(testing::fake_bin_dir() + QStringLiteral("/powershell"));
        // Holds PATH alone, pointing at the folder from which the script was just removed.
        QProcessEnvironment bare;
        bare.insert(QStringLiteral("PATH"), testing::fake_bin_dir());
        const platform::InstallResult without = install(registry, launch, QString(), appdata, bare);
        QVERIFY(without.ok);
        QVERIFY(without.message.endsWith(ending));
        const platform::InstallResult direct = create_shortcut(sendto_shortcut(launch, appdata, QString()), bare);
        QVERIFY(!direct.ok);
        QVERIFY(direct.message.startsWith(QStringLiteral("Verknüpfung konnte nicht angelegt werden: ")));
        // The fixed beginning is 42 characters long, so more than 45 means that a reason of at
        // least four characters follows it.
        QVERIFY(direct.message.size() > 45);
    }
};

// A QCoreApplication is enough: the registry is in memory and the processes need no window.
QTEST_GUILESS_MAIN(TestWindowsIntegration)
#include "test_windows_integration.moc"
