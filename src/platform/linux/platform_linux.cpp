#include "platform.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QX11Info>

#include "linux/linux_platform.h"
#include "process.h"
#include "utils_env.h"

namespace snaplark::platform {

namespace linux_desktop {

const QList<Tool> CLIPBOARD_X11 = {
    {QStringLiteral("xclip"), QStringLiteral("Zwischenablage (xclip)")},
    {QStringLiteral("xsel"), QStringLiteral("Zwischenablage (xsel)")},
};
const QList<Tool> CLIPBOARD_WAYLAND = {
    {QStringLiteral("wl-copy"), QStringLiteral("Zwischenablage (wl-copy)")},
};
const QList<WaylandSource> WAYLAND_SOURCES = {
    {QStringLiteral("spectacle"), QStringLiteral("spectacle"), QStringLiteral("KDE Spectacle")},
    {QStringLiteral("grim"), QStringLiteral("grim"), QStringLiteral("grim")},
    {QStringLiteral("gnome-screenshot"), QStringLiteral("gnome-screenshot"), QStringLiteral("GNOME Screenshot")},
};
const QString KWIN_ENTRY = QStringLiteral("de.fotarra.Snaplark-screenshot.desktop");

}  // namespace linux_desktop

using namespace linux_desktop;

bool is_wayland()
{
#ifdef Q_OS_LINUX
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
#else
    return false;
#endif
}

bool in_flatpak() { return !qEnvironmentVariable("FLATPAK_ID").isEmpty(); }

const QString NAME = QStringLiteral("Linux");
const QStringList SCREENSHOT_TOOLS_UI = {
    QStringLiteral("Auto"), QStringLiteral("KWin"), QStringLiteral("Portal"),
    QStringLiteral("spectacle"), QStringLiteral("grim"), QStringLiteral("gnome-screenshot")};
const QString DEPENDENCY_HELP = QStringLiteral(
    "\n\nInstallation (Ubuntu/Debian):\n"
    "sudo apt install libnotify-bin xclip wl-clipboard\n"
    "Texterkennung (optional): sudo apt install tesseract-ocr tesseract-ocr-deu\n"
    "\n"
    "Unter Wayland: KWin oder das Screenshot-Portal.");
const QString PRINT_KEY_HINT;

void configure_qt()
{
    // Nothing here draws with OpenGL; without this the first window pulls in
    // the GL integration, some 50 MB and tens of milliseconds at start.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

void refresh_user_time()
{
    if (!QX11Info::isPlatformX11())
        return;
    // A round trip to the server for its current time.
    const unsigned long now = QX11Info::getTimestamp();
    if (now == 0)
        return;
    QX11Info::setAppTime(now);
    QX11Info::setAppUserTime(now);
}

Dependencies check_dependencies(const ScreenServices &services)
{
    Dependencies result;
    result.available << QStringLiteral("Eigene Aufnahme");
    const QProcessEnvironment env = utils_env::clean_subprocess_env();
    const auto on_path = [&env](const QString &command) { return !process::find_program(command, env).isEmpty(); };
    const bool wayland = is_wayland();

    if (wayland) {
        QStringList sources;
        if (services.kwin && services.kwin())
            sources << QStringLiteral("KWin direkt");
        if (services.portal && services.portal())
            sources << QStringLiteral("Screenshot-Portal");
        for (const WaylandSource &source : WAYLAND_SOURCES)
            if (on_path(source.command))
                sources << source.display_name;
        if (!sources.isEmpty())
            result.available << QStringLiteral("Bildschirm unter Wayland: ") + sources.join(QStringLiteral(", "));
        else
            result.missing << QStringLiteral(
                "Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)");
    }

    if (on_path(QStringLiteral("notify-send")) || qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
        || qEnvironmentVariableIsSet("FLATPAK_ID"))
        result.available << QStringLiteral("Desktop-Benachrichtigungen");
    else
        result.missing << QStringLiteral("Desktop-Benachrichtigungen (libnotify-bin)");

    bool clipboard_tool = false;
    for (const Tool &tool : wayland ? CLIPBOARD_WAYLAND : CLIPBOARD_X11) {
        if (on_path(tool.command)) {
            result.available << tool.display_name;
            clipboard_tool = true;
        }
    }
    if (!clipboard_tool && !in_flatpak())
        result.missing << (wayland ? QStringLiteral("Zwischenablage-Tool (wl-clipboard) - empfohlen")
                                   : QStringLiteral("Zwischenablage-Tool (xclip oder xsel) - empfohlen"));

    if (on_path(QStringLiteral("tesseract")))
        result.available << QStringLiteral("Texterkennung (tesseract)");
    return result;
}

}  // namespace snaplark::platform
