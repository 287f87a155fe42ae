#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "paths.h"
#include "platform.h"

// What the Windows variant decides: registry keys and values, command lines,
// the shortcut script. Qt Core only, so it builds and is tested everywhere;
// the Windows sources only hand these to the system.
namespace snaplark::platform::windows_desktop {

inline const QString APP_TITLE = QStringLiteral("Snaplark Desktop");

// Autostart, under HKEY_CURRENT_USER.
inline const QString RUN_KEY = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
inline const QString VALUE_NAME = APP_TITLE;

// Context-menu entries for every image type, under HKEY_CURRENT_USER.
inline const QString MENU_TEXT = QStringLiteral("Mit Snaplark hochladen");
inline const QString MENU_TEXT_EDIT = QStringLiteral("Mit Snaplark bearbeiten");
inline const QString MENU_KEY =
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Snaplark.Upload");
inline const QString MENU_KEY_EDIT =
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Snaplark.Edit");
// Entries of earlier versions, removed on install.
inline const QStringList LEGACY_KEYS = {
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Snaplark.Settings"),
    QStringLiteral("Software\\Classes\\SystemFileAssociations\\image\\shell\\Snaplark.Update"),
};

// The shortcut in Explorer's "Senden an" menu, below %APPDATA%.
inline const QString SENDTO_SHORTCUT = QStringLiteral("Microsoft\\Windows\\SendTo\\Snaplark Desktop.lnk");
inline const QString SHORTCUT_DESCRIPTION = QStringLiteral("Mit Snaplark Desktop hochladen");
inline constexpr int POWERSHELL_TIMEOUT_MS = 20000;

// A path with Windows separators (Qt hands out forward slashes).
QString windows_path(const QString &path);

// Command lines are split by CommandLineToArgvW's rules (and the C runtime's,
// which agree for what is written here). The program, the first word, ends
// at the next double quote whatever precedes it; Windows file names hold no
// double quote.
QString quote_program(const QString &program);
// One argument in double quotes that comes back unchanged after splitting:
// backslashes doubled before a quote and at the end, quotes escaped.
QString quote_argument(const QString &argument);
// The program and its arguments, then `extra`, each quoted, joined by blanks.
QString start_command(const paths::LaunchCommand &launch, const QStringList &extra = {});
// The menu entries' icon: the program's first icon when it runs on its own,
// else the icon file; "path",index as Explorer parses icon locations.
QString menu_icon(const paths::LaunchCommand &launch, const QString &icon_file);

struct RegistryValue {
    QString key;
    QString name;  // empty: the key's default value
    QString data;  // always a plain string (REG_SZ), never expanded
};
// The context-menu values in the order they are written.
QList<RegistryValue> menu_values(const paths::LaunchCommand &launch, const QString &icon_file);

// The current user's registry branch. Each change gives an empty text on
// success, else the system's reason; deleting what is not there succeeds.
class Registry
{
public:
    virtual ~Registry() = default;
    virtual QString set_string(const QString &key, const QString &name, const QString &data) = 0;
    virtual bool has_key(const QString &key) = 0;
    virtual bool has_value(const QString &key, const QString &name) = 0;
    virtual QString delete_value(const QString &key, const QString &name) = 0;
    // Only a key without subkeys can go.
    virtual QString delete_key(const QString &key) = 0;
};

bool autostart_enabled(Registry &registry);
bool enable_autostart(Registry &registry, const paths::LaunchCommand &launch);
bool disable_autostart(Registry &registry);

bool menu_installed(Registry &registry);
InstallResult install_menu(Registry &registry, const paths::LaunchCommand &launch, const QString &icon_file);
// The reason a menu key could not be removed, empty when all are gone.
QString uninstall_menu(Registry &registry);

// The SendTo shortcut, created by PowerShell from values in its environment
// (no value is ever part of the script text).
struct Shortcut {
    QString link;  // with forward slashes, for Qt; PowerShell gets backslashes
    QString target;
    QString arguments;
    QString icon;
};
QString shortcut_path(const QString &appdata);
Shortcut sendto_shortcut(const paths::LaunchCommand &launch, const QString &appdata, const QString &icon_file);
// A PowerShell string literal in single quotes that yields exactly `text`.
QString powershell_literal(const QString &text);
QString shortcut_script();
QStringList powershell_arguments();
QProcessEnvironment shortcut_environment(const Shortcut &shortcut, const QProcessEnvironment &base);
InstallResult create_shortcut(const Shortcut &shortcut, const QProcessEnvironment &base);

QString install_message(bool with_shortcut);
// Menu first (its failure is the result), then the shortcut, whose failure
// is only logged.
InstallResult install(Registry &registry, const paths::LaunchCommand &launch, const QString &icon_file,
                      const QString &appdata, const QProcessEnvironment &base);
InstallResult uninstall(Registry &registry, const QString &appdata);

}  // namespace snaplark::platform::windows_desktop
