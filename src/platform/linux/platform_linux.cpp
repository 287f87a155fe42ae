#include "platform.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QX11Info>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include <poll.h>

#include "linux/linux_platform.h"
#include "logger.h"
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

bool on_kde() { return qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().contains(QLatin1String("KDE")); }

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

std::unique_ptr<QCoreApplication> command_application(int &argc, char **argv)
{
    return std::make_unique<QCoreApplication>(argc, argv);
}

void configure_qt()
{
    // Nothing here draws with OpenGL; without this the first window pulls in
    // the GL integration, some 50 MB and tens of milliseconds at start.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("platform"));
    return instance;
}

// The server's current time, asked over a connection of our own: Qt's own
// query takes the first matching property notice in its queue, which can be
// the deletion notice of its previous query. A selection claimed with that
// old time is refused when another program claimed it in between.
constexpr std::chrono::milliseconds SERVER_TIME_WAIT{500};

unsigned long server_time()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    unsigned long time = 0;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(connection);
        // The window is new and only this connection knows it: the first
        // property notice is the answer. After an error (type 0) none comes;
        // none either if the server goes away, which ends the wait too.
        const auto deadline = std::chrono::steady_clock::now() + SERVER_TIME_WAIT;
        bool answered = false;
        while (!answered && !xcb_connection_has_error(connection)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const uint8_t type = event->response_type & ~0x80;
                if (type == XCB_PROPERTY_NOTIFY)
                    time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
                free(event);
                answered = type == XCB_PROPERTY_NOTIFY || type == 0;
                if (answered)
                    break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (answered || left.count() <= 0)
                break;
            pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
    }
    xcb_disconnect(connection);
    return time;
}

// Opening the connection blocks too, on a server that accepts and never
// answers: the query runs on a thread of its own, and the user-interface
// thread goes on without it after the wait.
unsigned long bounded_server_time()
{
    auto answer = std::make_shared<std::promise<unsigned long>>();
    std::future<unsigned long> time = answer->get_future();
    std::thread([answer] { answer->set_value(server_time()); }).detach();
    if (time.wait_for(SERVER_TIME_WAIT) != std::future_status::ready) {
        log().warning(QStringLiteral("X-Server antwortet nicht auf die Zeitabfrage"));
        return 0;
    }
    return time.get();
}

}  // namespace

void refresh_user_time()
{
    if (!QX11Info::isPlatformX11())
        return;
    const unsigned long now = bounded_server_time();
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
