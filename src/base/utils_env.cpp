/*
 * Describes the system and opens web links in programs outside the application. open_url() lets
 * only http(s) addresses through browser_link() and then tries openers one after another until one
 * starts. Outside Windows, those programs get an environment from clean_subprocess_env(), which
 * takes out the paths and markers of the application's own package so that they load the system's
 * libraries. system_info() stands apart from this and supplies the names used in the user agent.
 */
#include "utils_env.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/utsname.h>
#endif

#include "logger.h"
#include "paths.h"
#include "process.h"

namespace snaplark::utils_env {

// The Qt search paths are what the bundled runtime sets for itself.
const QStringList _PATH_VARS = {
    QStringLiteral("LD_LIBRARY_PATH"),  QStringLiteral("LD_PRELOAD"),
    QStringLiteral("PATH"),             QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"),
    QStringLiteral("QML2_IMPORT_PATH"), QStringLiteral("XDG_DATA_DIRS"),
    QStringLiteral("QT_PLUGIN_PATH"),   QStringLiteral("PERLLIB"),
    QStringLiteral("GSETTINGS_SCHEMA_DIR"), QStringLiteral("GTK_PATH"),
    QStringLiteral("GTK_EXE_PREFIX"),   QStringLiteral("GTK_DATA_PREFIX"),
    QStringLiteral("GDK_PIXBUF_MODULE_FILE"), QStringLiteral("GIO_MODULE_DIR"),
    QStringLiteral("FONTCONFIG_PATH"),  QStringLiteral("FONTCONFIG_FILE"),
};

const QStringList _PACKAGE_MARKERS = {QStringLiteral("APPIMAGE"), QStringLiteral("APPDIR"),
                                      QStringLiteral("ARGV0"), QStringLiteral("OWD")};

namespace {

// Created on first use, so it does not depend on the initialisation order of globals in different
// files.
const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("utils_env"));
    return instance;
}

// An extracted package runs as <root>/usr/bin/<program> with <root>/AppRun.
QString unpacked_root()
{
    // For /opt/app/usr/bin/snaplark the walk goes up from bin and usr to /opt/app and accepts it
    // only if AppRun lies there. A normal install in /usr/bin passes the name checks too, ends at
    // / and is turned down for want of that file.
    const QString exe = paths::running_executable();
    if (exe.isEmpty())
        return {};
    QDir dir = QFileInfo(exe).absoluteDir();
    if (dir.dirName() != QLatin1String("bin") || !dir.cdUp() || dir.dirName() != QLatin1String("usr")
        || !dir.cdUp())
        return {};
    return QFileInfo::exists(dir.filePath(QStringLiteral("AppRun"))) ? dir.absolutePath() : QString();
}

bool open_with_generic(const QString &url)
{
#ifdef Q_OS_WIN
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(url.utf16()), nullptr, nullptr,
                      SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; lower values are error codes.
    return code > 32;
#else
    const QProcessEnvironment env = clean_subprocess_env();
    // BROWSER may name several programs separated by colons; they are tried in that order before
    // the generic ones.
    QStringList candidates = env.value(QStringLiteral("BROWSER")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates << QStringLiteral("x-www-browser") << QStringLiteral("sensible-browser");
#ifdef Q_OS_MACOS
    candidates.prepend(QStringLiteral("open"));
#endif
    for (const QString &program : candidates) {
        if (process::find_program(program, env).isEmpty())
            continue;
        if (process::start_detached(program, {url}, env).started)
            return true;
    }
    return false;
#endif
}

QString machine_architecture()
{
#ifdef Q_OS_WIN
    // Set only for a 32-bit process on 64-bit Windows, where PROCESSOR_ARCHITECTURE names the
    // process's architecture and not the machine's.
    QString arch = qEnvironmentVariable("PROCESSOR_ARCHITEW6432");
    if (arch.isEmpty())
        arch = qEnvironmentVariable("PROCESSOR_ARCHITECTURE");
    return arch.isEmpty() ? QStringLiteral("unknown") : arch;
#else
    struct utsname name = {};
    if (::uname(&name) != 0 || name.machine[0] == '\0')
        return QStringLiteral("unknown");
    return QString::fromLocal8Bit(name.machine);
#endif
}

}  // namespace

QStringList package_roots()
{
    QStringList roots;
    const QString appdir = qEnvironmentVariable("APPDIR");
    if (!appdir.isEmpty())
        roots << appdir;
    const QString unpacked = unpacked_root();
    if (!unpacked.isEmpty() && !roots.contains(unpacked))
        roots << unpacked;
    return roots;
}

QProcessEnvironment clean_environment(const QProcessEnvironment &environment, const QStringList &roots)
{
    QProcessEnvironment env = environment;
    // Outside a package the environment is passed on untouched, including any _ORIG variables.
    if (!env.contains(QStringLiteral("APPIMAGE")) && roots.isEmpty())
        return env;

    const QChar separator = QDir::listSeparator();
    for (const QString &var : _PATH_VARS) {
        const QString saved = var + QStringLiteral("_ORIG");
        QString value;
        // A value saved under the _ORIG name wins over the current one and is filtered in the same
        // way; the saved copy itself is not handed on.
        if (env.contains(saved)) {
            value = env.value(saved);
            env.remove(saved);
        } else if (env.contains(var)) {
            value = env.value(var);
        } else {
            continue;
        }
        QStringList kept;
        // With root /tmp/app, a PATH of /tmp/app/usr/bin:/usr/bin becomes /usr/bin. Empty entries
        // are dropped because in PATH and LD_LIBRARY_PATH they mean the current directory; for the
        // same reason a list with nothing left is removed, not set to an empty string.
        for (const QString &entry : value.split(separator, Qt::SkipEmptyParts)) {
            const bool inside = std::any_of(roots.begin(), roots.end(), [&](const QString &root) {
                return entry.startsWith(root);
            });
            if (!inside)
                kept << entry;
        }
        if (kept.isEmpty())
            env.remove(var);
        else
            env.insert(var, kept.join(separator));
    }
    for (const QString &marker : _PACKAGE_MARKERS)
        env.remove(marker);
    return env;
}

QProcessEnvironment clean_subprocess_env()
{
    return clean_environment(QProcessEnvironment::systemEnvironment(), package_roots());
}

QString browser_link(const QString &url)
{
    const QString text = url.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
        return {};
    const QUrl parsed(text, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty())
        return {};
    if (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
        return {};
    return parsed.toString(QUrl::FullyEncoded);
}

namespace {

// A refused address for the log: cut short, control characters made visible.
QString loggable(const QString &url)
{
    QString shown = url.left(120);
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    // Characters are swapped one for one, so the lengths still tell whether the text was cut at
    // 120.
    return url.size() > shown.size() ? shown + QStringLiteral("…") : shown;
}

bool open_link(const QString &url)
{
#ifndef Q_OS_WIN
    const QProcessEnvironment env = clean_subprocess_env();
    const QList<std::pair<QString, QStringList>> openers = {
        {QStringLiteral("xdg-open"), {url}},
        {QStringLiteral("gio"), {QStringLiteral("open"), url}},
    };
    for (const auto &[program, arguments] : openers) {
        if (process::find_program(program, env).isEmpty())
            continue;
        // Success means that the opener was started, not that a page appeared; a failed start
        // moves on to the next one.
        const process::DetachedStart start = process::start_detached(program, arguments, env);
        if (start.started) {
            log().info(QStringLiteral("Link geoeffnet mit %1").arg(program));
            return true;
        }
        log().warning(QStringLiteral("%1 fehlgeschlagen: %2").arg(program, start.error));
    }
#endif
    // QDesktopServices needs a GUI application object, so a run without one uses the generic
    // openers. It comes after the openers above because it cannot be given the cleaned
    // environment.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
    return open_with_generic(url);
}

}  // namespace

OpenResult open_url(const QString &url)
{
    const QString link = browser_link(url);
    if (link.isEmpty()) {
        log().warning(QStringLiteral("Link abgelehnt, keine http(s)-Adresse: %1").arg(loggable(url)));
        return {false, LINK_REFUSED};
    }
    if (open_link(link))
        return {true, {}};
    log().warning(QStringLiteral("Kein Programm hat den Link geöffnet"));
    return {false, NO_BROWSER};
}

QString pretty_name_from_os_release(const QString &text)
{
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
            continue;
        QString value = line.mid(int(qstrlen("PRETTY_NAME="))).trimmed();
        // Only a matching pair of quotes is removed. The size check keeps a lone quote from
        // counting as both ends; "" becomes empty, and system_info() then falls back to "Linux".
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QString windows_release(const QString &kernel_version, const QString &reported_release)
{
    const QStringList parts = kernel_version.split(QLatin1Char('.'));
    if (parts.size() >= 3) {
        const QString &build = parts.at(2);
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        // Windows 11 still reports kernel version 10.0 and differs by build: 10.0.22631 gives
        // "11", while 10.0.19045 keeps the reported release. A build too long for the conversion
        // reads as 0 and also keeps it.
        if (digits.match(build).hasMatch() && build.toLongLong() >= 22000)
            return QStringLiteral("11");
    }
    return reported_release;
}

// Also runs before main(), for the USER_AGENT constant, so it must not use this file's global
// lists, which may not be constructed yet.
SystemInfo system_info()
{
    const QString arch = machine_architecture();
#if defined(Q_OS_WIN)
    const QString release = windows_release(QSysInfo::kernelVersion(), QSysInfo::productVersion());
    return {QStringLiteral("Windows"), QStringLiteral("Windows %1").arg(release), arch};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("macOS"), QStringLiteral("macOS %1").arg(QSysInfo::productVersion()).trimmed(), arch};
#else
    QString description;
    for (const QString &path : {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            description = pretty_name_from_os_release(QString::fromUtf8(file.readAll()));
            // The first file that opens decides, even if it holds no PRETTY_NAME; the second is
            // only for systems where the first cannot be read.
            break;
        }
    }
    if (description.isEmpty())
        description = QStringLiteral("Linux");
    return {QStringLiteral("Linux"), description, arch};
#endif
}

}  // namespace snaplark::utils_env
