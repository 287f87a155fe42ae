// Files the program puts into the user's desktop: its menu entry and icon
// when run as an AppImage, KWin's screenshot grant, the autostart entry and
// Dolphin's service menu. Each is rewritten at start when the way the
// program runs has changed (an AppImage moves with every update).
#include <optional>

#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "constants.h"
#include "desktop_file.h"
#include "linux/linux_platform.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "process.h"
#include "utils_env.h"

namespace snaplark::platform {

namespace {

// Helpers in the unnamed namespace do the file-system steps and throw Failure; the functions that
// use them catch it, log it and return a plain result, so it does not leave this code. What gets
// written follows from a Launch, read anew from the environment by current_launch(): a Flatpak id
// goes before an AppImage path, and that before the plain executable. The entry texts are built
// whole and mostly compared with the file on disk, so an unchanged one is neither rewritten nor
// followed by a rebuild of KDE's program cache. The public classes at the end only pass the
// current Launch on or handle the files' presence.
const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("platform"));
    return instance;
}

// Shared by the menu entry and Dolphin's service menu, so both offer the same image types. Each
// item ends in a semicolon, as lists in desktop files do.
const QString MIME_TYPES = QStringLiteral("image/png;image/jpeg;image/jpg;image/gif;image/webp;image/bmp;");

// A failed file-system step, with a German text naming the file.
struct Failure {
    // Goes as it stands into log lines, and from install_menu and uninstall also into the message
    // returned. Failure is no std::exception, so a handler must name it.
    QString text;
};

QString home() { return QDir::homePath(); }

// An existing directory counts as success; missing parents are created along with it.
void make_dir(const QString &dir)
{
    if (!QDir().mkpath(dir))
        throw Failure{QStringLiteral("Ordner %1 nicht angelegt").arg(dir)};
}

// Null means the file could not be opened, which is kept apart from a file that is empty.
std::optional<QByteArray> read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Replaces the file in one step, so a reader never sees half of it.
void write_file(const QString &path, const QByteArray &bytes)
{
    make_dir(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The bytes sit in a temporary file until commit(), so a failed open, a short write or a
    // failed commit leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure{QStringLiteral("%1 nicht geschrieben: %2").arg(path, file.errorString())};
}

// Writes only when the text differs; true when it wrote.
bool write_if_changed(const QString &path, const QByteArray &bytes)
{
    // An empty optional equals no byte array, so a missing or unreadable file counts as different
    // and is written, even when `bytes` is empty.
    if (read_file(path) == bytes)
        return false;
    write_file(path, bytes);
    return true;
}

void make_executable(const QString &path)
{
    // This is mode 755. It replaces the permissions instead of adding to them, so a write bit for
    // group or others is lost.
    const QFileDevice::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!QFile::setPermissions(path, mode))
        throw Failure{QStringLiteral("Rechte von %1 nicht gesetzt").arg(path)};
}

// Removes the file when it exists; true when there was one.
bool remove_file(const QString &path)
{
    QFileInfo info(path);
    // exists() follows links and is false for one whose target has gone. The second test lets such
    // a dangling link be removed too, instead of staying in the way.
    if (!info.exists() && !info.isSymLink())
        return false;
    QFile file(path);
    if (!file.remove())
        throw Failure{QStringLiteral("%1 nicht gelöscht: %2").arg(path, file.errorString())};
    return true;
}

// Follows symbolic links, so it describes the file behind the path. Null covers every failure, a
// missing file included.
std::optional<struct stat> stat_of(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Strictly older, down to nanoseconds: 100.2 s is older than 100.5 s, while equal times give
// false. refresh_appimage_copy relies on that, as a copy carries the time of its source.
bool older(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The AppImage copy autostart runs: refreshed when the running AppImage is
// newer, through a ".part" file renamed over it so a session starting
// meanwhile never runs half a copy.
void refresh_appimage_copy(const QString &appimage, const QString &copy)
{
    const auto source = stat_of(appimage);
    if (!source)
        throw Failure{QStringLiteral("%1 nicht lesbar").arg(appimage)};
    const auto target = stat_of(copy);
    // Same device and inode means that the program was started from the copy itself, or through a
    // link to it, so there is nothing to copy.
    if (target && target->st_dev == source->st_dev && target->st_ino == source->st_ino)
        return;
    if (target && !older(target->st_mtim, source->st_mtim))
        return;
    log().info(QStringLiteral("Autostart: kopiere %1 nach %2").arg(appimage, copy));
    const QString part = copy + QStringLiteral(".part");
    // QFile::copy refuses to overwrite, so a part file left by an interrupted run would make each
    // later copy fail.
    remove_file(part);
    QFile file(appimage);
    if (!file.copy(part))
        throw Failure{QStringLiteral("%1 nicht nach %2 kopiert: %3").arg(appimage, part, file.errorString())};
    // The copy gets the source's times. With the time of copying instead, an AppImage built
    // earlier but put in place later would look older than the copy and never replace it.
    const struct timespec times[2] = {source->st_atim, source->st_mtim};
    if (::utimensat(AT_FDCWD, QFile::encodeName(part).constData(), times, 0) != 0)
        throw Failure{QStringLiteral("Zeiten von %1 nicht gesetzt").arg(part)};
    // Done before the rename, so the file is executable from the moment it appears under its final
    // name.
    make_executable(part);
    // rename() swaps the name in one step within a directory. A session still running the old copy
    // keeps its old file.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(copy).constData()) != 0)
        throw Failure{QStringLiteral("%1 nicht nach %2 umbenannt").arg(part, copy)};
}

// Does nothing outside KDE, or when the grant lacks one of its callbacks or names no executable. A
// failed write is only logged, so the start of the program goes on.
void ensure_kwin_entry(const KWinGrant &kwin)
{
    if (!on_kde())
        return;
    if (!kwin.entry || !kwin.executable)
        return;
    const QString executable = kwin.executable();
    if (executable.isEmpty())
        return;
    const QString path = linux_desktop::data_home() + QStringLiteral("/applications/") + linux_desktop::KWIN_ENTRY;
    // install_icon() runs before the texts are compared, so the icon is brought up to date even
    // when the entry itself needs no change.
    const QByteArray text = kwin.entry(executable, linux_desktop::install_icon()).toUtf8();
    try {
        if (!write_if_changed(path, text))
            return;
    } catch (const Failure &e) {
        log().warning(QStringLiteral("Freigabe fuer KWin nicht angelegt: %1").arg(e.text));
        return;
    }
    linux_desktop::rebuild_program_cache();
}

// The program of a start command as an Exec line holds it: undoes the value
// escapes, then one level of quoting. Null when it cannot be read.
QString program_of(const QString &command)
{
    // First pass, the value escapes. A path with a dollar sign stands in the file as "/a\\$b" with
    // two backslashes; this pass leaves one, and the quote pass below drops that one, giving /a$b.
    // A lone backslash at the very end is kept.
    QString value;
    for (int i = 0; i < command.size(); ++i) {
        QChar c = command.at(i);
        if (c == QLatin1Char('\\') && i + 1 < command.size()) {
            const QChar n = command.at(++i);
            c = n == QLatin1Char('n') ? QChar('\n')
                : n == QLatin1Char('t') ? QChar('\t')
                : n == QLatin1Char('r') ? QChar('\r')
                : n == QLatin1Char('s') ? QChar(' ')
                                        : n;
        }
        value += c;
    }
    // A doubled percent sign is how quoted_argument writes a single one, since Exec lines use it
    // for field codes: "100%%" becomes "100%".
    value.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (!value.startsWith(QLatin1Char('"')))
        return value;
    // The closing quote must be the last character. Text after it, as in "/a b" --x, or a quote
    // never closed gives null, which menu_needs_refresh takes as a reason to leave the entry
    // alone.
    QString program;
    for (int i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('"'))
            return i == value.size() - 1 ? program : QString();
        if (c == QLatin1Char('\\') && i + 1 < value.size())
            program += value.at(++i);
        else
            program += c;
    }
    return {};
}

}  // namespace

namespace linux_desktop {

Launch current_launch()
{
    return {qEnvironmentVariable("FLATPAK_ID"), qEnvironmentVariable("APPIMAGE"), paths::launch_command().program};
}

// An empty XDG_DATA_HOME counts as unset, as the base directory specification asks.
QString data_home()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    return xdg.isEmpty() ? home() + QStringLiteral("/.local/share") : xdg;
}

QString application_entry(const QString &appimage, const QString &icon)
{
    // Quoted whatever the path holds, so blanks do not split it. The "%F" of the actions is
    // appended outside the quotes, where launchers expand it to the chosen files: "/home/u/My App"
    // edit %F.
    const QString exec = desktop_file::quoted_argument(appimage);
    QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + constants::APP_NAME,
        QStringLiteral("GenericName=Screenshot-Uploader"),
        QStringLiteral("Comment=Bildschirmfotos aufnehmen und zu Fotarra hochladen"),
        QStringLiteral("Exec=") + exec,
        QStringLiteral("Icon=") + (icon.isEmpty() ? constants::APP_ID : desktop_file::escape_value(icon)),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Categories=Utility;Graphics;"),
        QStringLiteral("Keywords=screenshot;upload;fotarra;snaplark;"),
        QStringLiteral("StartupWMClass=de.fotarra.Snaplark"),
        QStringLiteral("MimeType=") + MIME_TYPES,
        QStringLiteral("Actions=Edit;Upload;"),
        QString(),
        QStringLiteral("[Desktop Action Edit]"),
        QStringLiteral("Name=Edit with Snaplark"),
        QStringLiteral("Name[de]=Mit Snaplark bearbeiten"),
        QStringLiteral("Exec=") + exec + QStringLiteral(" edit %F"),
        QString(),
        QStringLiteral("[Desktop Action Upload]"),
        QStringLiteral("Name=Upload to Fotarra"),
        QStringLiteral("Name[de]=Zu Fotarra hochladen"),
        QStringLiteral("Exec=") + exec + QStringLiteral(" upload %F"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Returns the path of the installed icon, or an empty string when there is none, for which
// application_entry names the icon by APP_ID instead.
QString install_icon()
{
    const QString source = QDir(paths::resource_dir()).filePath(QStringLiteral("icons/snaplark.svg"));
    const QString target =
        data_home() + QStringLiteral("/icons/hicolor/scalable/apps/") + constants::APP_ID + QStringLiteral(".svg");
    if (const auto bytes = read_file(source)) {
        try {
            write_if_changed(target, *bytes);
        } catch (const Failure &e) {
            log().warning(QStringLiteral("Symbol nicht abgelegt: %1").arg(e.text));
        }
    }
    // Asks for the target and not for the success of the write: an icon left by an earlier run
    // still serves when the source is missing or the write failed.
    return QFileInfo::exists(target) ? target : QString();
}

// KDE finds new entries through this cache. The first tool found is started and not waited for;
// without either, nothing happens.
void rebuild_program_cache()
{
    const QProcessEnvironment env = utils_env::clean_subprocess_env();
    for (const QString &name : {QStringLiteral("kbuildsycoca6"), QStringLiteral("kbuildsycoca5")}) {
        const QString program = process::find_program(name, env);
        if (!program.isEmpty()) {
            process::start_detached(program, {}, env);
            return;
        }
    }
}

// Asking for the path also creates the directory, even for a mere check. The result of mkpath is
// ignored here; when the directory is still missing, write_file reports it.
QString autostart_file()
{
    const QString dir = home() + QStringLiteral("/.config/autostart");
    QDir().mkpath(dir);
    return dir + QStringLiteral("/snaplark-desktop.desktop");
}

// An entry under this name still counts as enabled autostart. Turning autostart on or off removes
// it.
QString earlier_autostart_file()
{
    return home() + QStringLiteral("/.config/autostart/fotarra-screenshot-uploader.desktop");
}

// A fixed place, so the autostart entry stays valid when the AppImage the user starts is moved or
// renamed.
QString installed_appimage() { return home() + QStringLiteral("/.local/bin/snaplark-desktop.AppImage"); }

// `command` goes into the Exec line untouched, so the caller must already have quoted and escaped
// it.
QString autostart_entry(const QString &command)
{
    const QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Name=") + constants::APP_NAME,
        QStringLiteral("Comment=Bildschirmfotos aufnehmen und zu Fotarra hochladen"),
        QStringLiteral("Exec=") + command,
        QStringLiteral("Icon=camera-photo"),
        QStringLiteral("Terminal=false"),
        QStringLiteral("Categories=Utility;Graphics;"),
        QStringLiteral("StartupNotify=false"),
        QStringLiteral("X-GNOME-Autostart-enabled=true"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Writes the entry anew on each call, whether or not it changed. A Failure in any step ends the
// work and gives false.
bool enable_autostart(const Launch &launch)
{
    try {
        QString command;
        if (!launch.flatpak_id.isEmpty()) {
            command = QStringLiteral("flatpak run ") + desktop_file::argument(launch.flatpak_id);
        } else if (!launch.appimage.isEmpty() && QFileInfo(launch.appimage).isFile()) {
            // The directory has to exist before the copy, as QFile::copy creates none. When
            // APPIMAGE names no existing file, the branch below takes the executable instead.
            make_dir(home() + QStringLiteral("/.local/bin"));
            refresh_appimage_copy(launch.appimage, installed_appimage());
            command = desktop_file::quoted_argument(installed_appimage());
        } else {
            command = desktop_file::quoted_argument(launch.executable);
        }
        const QString path = autostart_file();
        write_file(path, autostart_entry(command).toUtf8());
        make_executable(path);
        // Comes after the new entry is in place, so a failure before this point leaves the earlier
        // entry working. With both kept, the session would start two.
        remove_file(earlier_autostart_file());
        log().info(QStringLiteral("Autostart enabled: %1").arg(path));
        return true;
    } catch (const Failure &e) {
        log().error(QStringLiteral("Failed to enable autostart: %1").arg(e.text));
        return false;
    }
}

QString service_menu_dir() { return home() + QStringLiteral("/.local/share/kio/servicemenus"); }

// The start of both Exec lines, without action and files. menu_installed searches for this very
// text, so a change in quoting makes menus already installed look like those of another program.
QString service_menu_command(const Launch &launch)
{
    if (!launch.flatpak_id.isEmpty())
        return QStringLiteral("flatpak run --file-forwarding ") + desktop_file::argument(launch.flatpak_id);
    // Unquoted unless it has to be: a blank, or any other character the
    // format reserves (an unquoted "&" or "(" makes the whole line invalid).
    if (!launch.appimage.isEmpty())
        return desktop_file::argument(launch.appimage);
    return desktop_file::quoted_argument(launch.executable);
}

// An icon lying beside the AppImage goes before the program's own. Empty when neither exists;
// service_menu then names the themed icon "camera-photo".
QString service_menu_icon(const Launch &launch)
{
    if (launch.flatpak_id.isEmpty() && !launch.appimage.isEmpty()) {
        const QString beside = QFileInfo(launch.appimage).absoluteDir().filePath(QStringLiteral("icons/snaplark.ico"));
        if (QFileInfo::exists(beside))
            return beside;
    }
    const QString own = paths::icon_path();
    return QFileInfo::exists(own) ? own : QString();
}

QString service_menu(const Launch &launch)
{
    const QString command = service_menu_command(launch);
    const QString icon = service_menu_icon(launch);
    const QString icon_line = QStringLiteral("Icon=")
                              + (icon.isEmpty() ? QStringLiteral("camera-photo") : desktop_file::escape_value(icon));
    // Goes with --file-forwarding in service_menu_command: flatpak hands the files between the two
    // "@@" marks into the sandbox. Without the marks the program would get paths it may not be
    // able to open.
    const QString files = launch.flatpak_id.isEmpty() ? QStringLiteral("%F") : QStringLiteral("@@ %F @@");
    const QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Service"),
        QStringLiteral("Name=") + constants::APP_NAME,
        QStringLiteral("ServiceTypes=KonqPopupMenu/Plugin"),
        QStringLiteral("MimeType=") + MIME_TYPES,
        QStringLiteral("Actions=EditWithSnaplark;UploadToFotarra;"),
        QStringLiteral("X-KDE-StartupNotify=false"),
        QString(),
        QStringLiteral("[Desktop Action EditWithSnaplark]"),
        QStringLiteral("Name=Edit with Snaplark"),
        QStringLiteral("Name[de]=Mit Snaplark bearbeiten"),
        icon_line,
        QStringLiteral("Exec=%1 edit %2").arg(command, files),
        QString(),
        QStringLiteral("[Desktop Action UploadToFotarra]"),
        QStringLiteral("Name=Upload to Fotarra"),
        QStringLiteral("Name[de]=Zu Fotarra hochladen"),
        icon_line,
        QStringLiteral("Exec=%1 upload %2").arg(command, files),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool menu_installed(const Launch &launch)
{
    const auto bytes = read_file(service_menu_dir() + QLatin1Char('/') + DESKTOP_FILE_NAME);
    if (!bytes)
        return false;
    const QString text = QString::fromUtf8(*bytes);
    // Both must hold: the menu starts this very program, and it has the edit action. A menu
    // lacking that action counts as not installed.
    return text.contains(QStringLiteral("Exec=%1 upload").arg(service_menu_command(launch)))
           && text.contains(QLatin1String("EditWithSnaplark"));
}

// Tells whether install_menu should write the menu again. That takes in a menu of this program
// that is already there, not just an outdated one.
bool menu_needs_refresh(const Launch &launch)
{
    // True for the current menu too, since only its upload command was compared. Icon, labels or
    // types may differ, and install_menu leaves the text alone when nothing does.
    if (menu_installed(launch))
        return true;
    // An AppImage changes its path with updates; an entry whose program has
    // gone can only be left by an earlier one. An entry for another program
    // that still exists (a plain installation) is left to the user.
    if (!launch.flatpak_id.isEmpty() || launch.appimage.isEmpty())
        return false;
    const auto bytes = read_file(service_menu_dir() + QLatin1Char('/') + DESKTOP_FILE_NAME);
    if (!bytes)
        return false;
    const QString text = QString::fromUtf8(*bytes);
    if (!text.contains(QLatin1String("EditWithSnaplark")))
        return false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        static const QString prefix = QStringLiteral("Exec=");
        static const QString suffix = QStringLiteral(" upload %F");
        if (line.startsWith(prefix) && line.endsWith(suffix)) {
            // Cuts out what stands between the two. For "Exec=/a/S.AppImage upload %F", 28
            // characters long, 5 go for the prefix and 10 for the suffix, leaving the 13 of
            // /a/S.AppImage.
            const QString program = program_of(line.mid(prefix.size(), line.size() - prefix.size() - suffix.size()));
            // The first matching line decides. An unreadable or relative program gives false,
            // because its absence cannot be told from the path.
            return !program.isEmpty() && QDir::isAbsolutePath(program) && !QFileInfo::exists(program);
        }
    }
    return false;
}

InstallResult install_menu(const Launch &launch)
{
    try {
        const QString dir = service_menu_dir();
        make_dir(dir);
        const QString path = dir + QLatin1Char('/') + DESKTOP_FILE_NAME;
        write_if_changed(path, service_menu(launch).toUtf8());
        // KDE wants the executable bit on service menus in the user's home. It is set even when
        // the text was unchanged, so a lost bit comes back.
        make_executable(path);
        // Last, so that a menu remains when writing the new one fails; with both files in place
        // the actions could show up twice.
        remove_file(dir + QLatin1Char('/') + LEGACY_FILE_NAME);
        log().info(QStringLiteral("Dolphin-Kontextmenü installiert: %1").arg(path));
        return {true, QStringLiteral("Kontextmenü erfolgreich installiert")};
    } catch (const Failure &e) {
        log().error(QStringLiteral("Fehler beim Installieren des Kontextmenüs: %1").arg(e.text));
        return {false, QStringLiteral("Fehler: %1").arg(e.text)};
    }
}

}  // namespace linux_desktop

using namespace linux_desktop;

void ensure_desktop_entry(const KWinGrant &kwin)
{
    if (in_flatpak())
        return;
    // Stands before the AppImage test because KWin's grant is needed however the program was
    // installed. The menu entry below is written for an AppImage alone.
    ensure_kwin_entry(kwin);
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (appimage.isEmpty())
        return;
    const QString icon = install_icon();
    const QString path = data_home() + QStringLiteral("/applications/") + constants::APP_ID + QStringLiteral(".desktop");
    try {
        // An unchanged entry ends the work here, so an ordinary start does not rebuild the cache.
        if (!write_if_changed(path, application_entry(appimage, icon).toUtf8()))
            return;
    } catch (const Failure &e) {
        log().warning(QStringLiteral("Desktop-Eintrag nicht angelegt: %1").arg(e.text));
        return;
    }
    log().info(QStringLiteral("Desktop-Eintrag angelegt: %1").arg(path));
    rebuild_program_cache();
}

bool AutostartManager::is_autostart_enabled()
{
    return QFileInfo::exists(autostart_file()) || QFileInfo::exists(earlier_autostart_file());
}

bool AutostartManager::enable_autostart() { return linux_desktop::enable_autostart(current_launch()); }

// Removes both names, since either one counts as enabled. True also when there was none; a Failure
// on the first leaves the second in place.
bool AutostartManager::disable_autostart()
{
    try {
        for (const QString &path : {autostart_file(), earlier_autostart_file()})
            if (remove_file(path))
                log().info(QStringLiteral("Autostart disabled: %1").arg(path));
        return true;
    } catch (const Failure &e) {
        log().error(QStringLiteral("Failed to disable autostart: %1").arg(e.text));
        return false;
    }
}

bool AutostartManager::toggle_autostart(bool enable) { return enable ? enable_autostart() : disable_autostart(); }

void AutostartManager::refresh()
{
    // Without this test every refresh would turn autostart on for users who do not want it.
    if (QFileInfo::exists(autostart_file()))
        enable_autostart();
}

const QString FileManagerIntegration::LABEL = QStringLiteral("Dolphin (KDE)");
const QString FileManagerIntegration::RESTART_HINT =
    QStringLiteral("Erscheint beim nächsten Rechtsklick auf ein Bild, sonst Dolphin neu starten.");

bool FileManagerIntegration::is_available() { return true; }

bool FileManagerIntegration::is_installed() { return menu_installed(current_launch()); }

bool FileManagerIntegration::needs_refresh() { return menu_needs_refresh(current_launch()); }

InstallResult FileManagerIntegration::install() { return install_menu(current_launch()); }

// Finding nothing to remove is a success as well, told apart only by the message.
InstallResult FileManagerIntegration::uninstall()
{
    try {
        bool removed = false;
        for (const QString &name : {DESKTOP_FILE_NAME, LEGACY_FILE_NAME}) {
            const QString path = service_menu_dir() + QLatin1Char('/') + name;
            if (remove_file(path)) {
                log().info(QStringLiteral("Dolphin-Kontextmenü deinstalliert: %1").arg(path));
                removed = true;
            }
        }
        return {true, removed ? QStringLiteral("Kontextmenü erfolgreich deinstalliert")
                              : QStringLiteral("Kontextmenü war nicht installiert")};
    } catch (const Failure &e) {
        log().error(QStringLiteral("Fehler beim Deinstallieren des Kontextmenüs: %1").arg(e.text));
        return {false, QStringLiteral("Fehler: %1").arg(e.text)};
    }
}

// Installs without asking needs_refresh(), so the caller has to ask first, or a menu the user
// never wanted appears. The result is dropped, as install_menu has already logged it.
void FileManagerIntegration::refresh() { install(); }

}  // namespace snaplark::platform
