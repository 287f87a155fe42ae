/*
 * Decides what autostart and the Explorer menu put into the registry, and has PowerShell create
 * the SendTo shortcut. Registry access goes through the Registry object passed in, whose writing
 * and deleting calls return an empty string on success. Command lines are built from a
 * LaunchCommand and quoted piece by piece, so paths with spaces survive. install() writes the menu
 * and then the shortcut, and only a menu error makes it fail; uninstall() takes the same order and
 * stops if the menu cannot be removed.
 */
#include "windows_integration.h"

#include <QFile>
#include <QFileInfo>

#include "logger.h"
#include "process.h"

namespace snaplark::platform::windows_desktop {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("platform"));
    return instance;
}

QString command_key(const QString &key) { return key + QStringLiteral("\\command"); }

// A menu key goes with its "command" subkey, which has to go first.
QString delete_menu_key(Registry &registry, const QString &key)
{
    // Both deletions are tried. If both fail, the subkey's error is reported, since a remaining
    // subkey is itself a reason for the second failure.
    const QString command = registry.delete_key(command_key(key));
    const QString own = registry.delete_key(key);
    return command.isEmpty() ? own : command;
}

QString joined_arguments(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << quote_argument(argument);
    return quoted.join(QLatin1Char(' '));
}

}  // namespace

QString windows_path(const QString &path)
{
    QString out = path;
    out.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return out;
}

// Wrapping is enough here: a Windows file name cannot contain a double quote, so nothing needs
// escaping.
QString quote_program(const QString &program)
{
    return QLatin1Char('"') + windows_path(program) + QLatin1Char('"');
}

// Quotes one argument so that the usual Windows command line parsing gives back the same text.
// Backslashes are literal there unless a double quote follows them, so they are counted first and
// written once the next character is known. An empty argument becomes "" and is not lost.
QString quote_argument(const QString &argument)
{
    QString out(QLatin1Char('"'));
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // Each held backslash is doubled and one more escapes the quote: a\"b has one backslash
        // before its quote, so 2 * 1 + 1 = 3 are written, giving "a\\\"b". Before any other
        // character the backslashes go out unchanged.
        if (c == QLatin1Char('"'))
            out += QString(2 * backslashes + 1, QLatin1Char('\\'));
        else
            out += QString(backslashes, QLatin1Char('\\'));
        out += c;
        backslashes = 0;
    }
    // The closing quote must not be escaped by a trailing backslash.
    out += QString(2 * backslashes, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

// The program D:/a b/s.exe with the extra argument upload gives "D:\a b\s.exe" "upload". Without
// arguments there is no trailing space.
QString start_command(const paths::LaunchCommand &launch, const QStringList &extra)
{
    const QString arguments = joined_arguments(launch.arguments + extra);
    return arguments.isEmpty() ? quote_program(launch.program)
                               : quote_program(launch.program) + QLatin1Char(' ') + arguments;
}

QString menu_icon(const paths::LaunchCommand &launch, const QString &icon_file)
{
    // Explorer takes what follows the last comma as the icon's index, so a
    // path with a comma needs the quotes and an explicit index.
    const QString file = launch.arguments.isEmpty() ? launch.program : icon_file;
    // For example, D:/a,b/s.ico becomes "D:\a,b\s.ico",0. Without launch arguments the program
    // file supplies the icon, otherwise icon_file does.
    return quote_program(file) + QStringLiteral(",0");
}

QList<RegistryValue> menu_values(const paths::LaunchCommand &launch, const QString &icon_file)
{
    const QString icon = menu_icon(launch, icon_file);
    // Explorer puts the file's path in place of %1.
    const QString file = QStringLiteral(" \"%1\"");
    // install_menu() writes the values in this order. An empty name stands for the key's default
    // value, which is where Explorer looks for the command. The quotes around the placeholder keep
    // a path with spaces one argument.
    return {
        {MENU_KEY, QStringLiteral("MUIVerb"), MENU_TEXT},
        {MENU_KEY, QStringLiteral("Icon"), icon},
        {MENU_KEY, QStringLiteral("MultiSelectModel"), QStringLiteral("Player")},
        {command_key(MENU_KEY), QString(), start_command(launch, {QStringLiteral("upload")}) + file},
        {MENU_KEY_EDIT, QStringLiteral("MUIVerb"), MENU_TEXT_EDIT},
        {MENU_KEY_EDIT, QStringLiteral("Icon"), icon},
        {command_key(MENU_KEY_EDIT), QString(), start_command(launch, {QStringLiteral("edit")}) + file},
    };
}

// Only the presence of the value counts; the command stored in it is not compared.
bool autostart_enabled(Registry &registry) { return registry.has_value(RUN_KEY, VALUE_NAME); }

// Setting the value replaces an existing one, so the same call also serves to update the entry.
bool enable_autostart(Registry &registry, const paths::LaunchCommand &launch)
{
    const QString error = registry.set_string(RUN_KEY, VALUE_NAME, start_command(launch));
    if (!error.isEmpty()) {
        log().error(QStringLiteral("Autostart konnte nicht eingetragen werden: %1").arg(error));
        return false;
    }
    log().info(QStringLiteral("Autostart eingetragen"));
    return true;
}

bool disable_autostart(Registry &registry)
{
    const QString error = registry.delete_value(RUN_KEY, VALUE_NAME);
    if (!error.isEmpty()) {
        log().error(QStringLiteral("Autostart konnte nicht entfernt werden: %1").arg(error));
        return false;
    }
    return true;
}

// The command subkey is written after the upload entry's other values, so finding it means that
// those were written before it.
bool menu_installed(Registry &registry) { return registry.has_key(command_key(MENU_KEY)); }

InstallResult install_menu(Registry &registry, const paths::LaunchCommand &launch, const QString &icon_file)
{
    // Stops at the first error; values written up to then stay in place.
    for (const RegistryValue &value : menu_values(launch, icon_file)) {
        const QString error = registry.set_string(value.key, value.name, value.data);
        if (!error.isEmpty())
            return {false, QStringLiteral("Rechtsklick-Eintrag konnte nicht angelegt werden: %1").arg(error)};
    }
    // The legacy keys go only once the new values are all written, so a failed installation does
    // not take an earlier menu away. Errors here do not change the result.
    for (const QString &key : LEGACY_KEYS)
        delete_menu_key(registry, key);
    return {true, QString()};
}

// Goes on after an error so that as much as possible is removed, and returns the first one. Errors
// from the legacy keys are not reported.
QString uninstall_menu(Registry &registry)
{
    QString first_error;
    for (const QString &key : {MENU_KEY, MENU_KEY_EDIT}) {
        const QString error = delete_menu_key(registry, key);
        if (first_error.isEmpty())
            first_error = error;
    }
    for (const QString &key : LEGACY_KEYS)
        delete_menu_key(registry, key);
    return first_error;
}

QString shortcut_path(const QString &appdata)
{
    // Qt's form, with forward slashes, for Qt's file functions.
    QString dir = appdata;
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    QString relative = SENDTO_SHORTCUT;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return dir + QLatin1Char('/') + relative;
}

// The target carries no quotes because it is a property of the link, not part of a command line.
// No file placeholder is needed either: Explorer appends the chosen files to the arguments. The
// link path keeps its forward slashes for the later existence check.
Shortcut sendto_shortcut(const paths::LaunchCommand &launch, const QString &appdata, const QString &icon_file)
{
    return {shortcut_path(appdata), windows_path(launch.program),
            joined_arguments(launch.arguments + QStringList{QStringLiteral("upload")}), windows_path(icon_file)};
}

// Makes a single-quoted PowerShell string, in which nothing is expanded: it's becomes 'it''s'.
QString powershell_literal(const QString &text)
{
    // PowerShell ends a single-quoted string at any of the typographic single
    // quotes as well; doubling any of them keeps it inside.
    static const QString quotes = QStringLiteral("'\u2018\u2019\u201A\u201B");
    QString out(QLatin1Char('\''));
    for (const QChar c : text) {
        out += c;
        if (quotes.contains(c))
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

// With the preference set to Stop, a failing step ends the script with an error exit code instead
// of running on to the next step; create_shortcut() relies on that. The output encoding is set to
// UTF-8 because the error text is decoded as such.
QString shortcut_script()
{
    // One line; every changing value comes from the environment. The icon
    // gets an explicit index: the shell reads what follows a comma as one.
    return QStringList{
        QStringLiteral("$ErrorActionPreference = 'Stop'"),
        QStringLiteral("[Console]::OutputEncoding = [System.Text.Encoding]::UTF8"),
        QStringLiteral("$s = (New-Object -ComObject WScript.Shell).CreateShortcut($env:SL_LINK)"),
        QStringLiteral("$s.TargetPath = $env:SL_TARGET"),
        QStringLiteral("$s.Arguments = $env:SL_ARGS"),
        QStringLiteral("$s.IconLocation = $env:SL_ICON + ',0'"),
        QStringLiteral("$s.Description = %1").arg(powershell_literal(SHORTCUT_DESCRIPTION)),
        QStringLiteral("$s.Save()"),
    }
        .join(QStringLiteral("; "));
}

// Without the profile, the user's startup scripts cannot alter or delay the run; non-interactive
// mode makes a prompt fail instead of waiting for an answer nobody can give.
QStringList powershell_arguments()
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
            shortcut_script()};
}

// Works on a copy of base. Only the link is converted here, as sendto_shortcut() already delivers
// the target and the icon with backslashes.
QProcessEnvironment shortcut_environment(const Shortcut &shortcut, const QProcessEnvironment &base)
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("SL_LINK"), windows_path(shortcut.link));
    env.insert(QStringLiteral("SL_TARGET"), shortcut.target);
    env.insert(QStringLiteral("SL_ARGS"), shortcut.arguments);
    env.insert(QStringLiteral("SL_ICON"), shortcut.icon);
    return env;
}

InstallResult create_shortcut(const Shortcut &shortcut, const QProcessEnvironment &base)
{
    const QString failed = QStringLiteral("Verknüpfung konnte nicht angelegt werden: %1");
    process::Options options;
    options.environment = shortcut_environment(shortcut, base);
    const process::Result result =
        process::run(QStringLiteral("powershell"), powershell_arguments(), POWERSHELL_TIMEOUT_MS, options);
    // A process that never started has no error output, so the reason comes from the runner
    // itself.
    if (!result.started())
        return {false, failed.arg(result.error)};
    // The exit code alone is not enough: success also requires the link file to be there.
    if (!result.ok() || !QFileInfo::exists(shortcut.link))
        return {false, failed.arg(QString::fromUtf8(result.errors).trimmed())};
    return {true, QString()};
}

QString install_message(bool with_shortcut)
{
    return QStringLiteral("Eingerichtet: Rechtsklick auf ein Bild > Mit Snaplark hochladen / Mit Snaplark bearbeiten")
           + (with_shortcut ? QStringLiteral(" (auch unter \"Senden an\").") : QStringLiteral("."))
           + QStringLiteral(" Unter Windows 11 steht der Eintrag im neuen Menü unter \"Weitere Optionen anzeigen\".");
}

InstallResult install(Registry &registry, const paths::LaunchCommand &launch, const QString &icon_file,
                      const QString &appdata, const QProcessEnvironment &base)
{
    const InstallResult menu = install_menu(registry, launch, icon_file);
    if (!menu.ok)
        return menu;
    const InstallResult shortcut = create_shortcut(sendto_shortcut(launch, appdata, icon_file), base);
    // The menu already works at this point, so a missing shortcut is only logged, and the message
    // then leaves out "Senden an".
    if (!shortcut.ok)
        log().warning(shortcut.message);
    return {true, install_message(shortcut.ok)};
}

InstallResult uninstall(Registry &registry, const QString &appdata)
{
    const QString menu_error = uninstall_menu(registry);
    if (!menu_error.isEmpty())
        return {false, QStringLiteral("Rechtsklick-Eintrag konnte nicht entfernt werden: %1").arg(menu_error)};
    QFile link(shortcut_path(appdata));
    // A link that is already gone counts as removed, so uninstalling twice succeeds.
    if (link.exists() && !link.remove())
        return {false, QStringLiteral("Verknüpfung konnte nicht entfernt werden: %1").arg(link.errorString())};
    return {true, QStringLiteral("Rechtsklick-Eintrag und \"Senden an\" entfernt.")};
}

}  // namespace snaplark::platform::windows_desktop
