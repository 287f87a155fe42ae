/*
 * Sets the clipboard and shows desktop notifications on Linux, by D-Bus calls or by helper
 * programs run as subprocesses. Text for the clipboard is offered to Klipper, wl-copy and the X11
 * tools in turn until one succeeds, while images go to wl-copy alone. A notification body is first
 * escaped or left plain, depending on what the notification server reports, then sent over D-Bus,
 * with notify-send as the second way. D-Bus calls pass through call_on, which blocks and sorts the
 * result into three outcomes. Apart from the logger and constants nothing is shared between calls:
 * each operation that needs the bus opens its own PrivateBus.
 */
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include "constants.h"
#include "logger.h"
#include "platform.h"
#include "platform/private_bus.h"
#include "process.h"
#include "utils_env.h"

namespace snaplark::platform {

namespace {

// Milliseconds, and each bound covers a single step: a chain that falls through several steps can
// wait for the sum of them.
constexpr int KLIPPER_TIMEOUT_MS = 2000;
constexpr int WL_COPY_TIMEOUT_MS = 5000;
constexpr int X11_TOOL_TIMEOUT_MS = 2000;
constexpr int NOTIFY_TIMEOUT_MS = 3000;
// notify-send returns at once unless the desktop hangs; bound that case too.
constexpr int NOTIFY_SEND_TIMEOUT_MS = 15000;

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("platform"));
    return instance;
}

// Callers treat both failures alike and report no success; the difference decides about logging,
// since only Unreachable gets a debug line in the callers that log.
enum class CallOutcome { Returned, ErrorReply, Unreachable };

struct CallResult {
    // With Returned the error text is empty; otherwise it holds the text meant for the log.
    CallOutcome outcome;
    QString error;
};

// Errors the bus or Qt produce when nobody answers, as opposed to an error
// reply of the service itself.
bool is_unreachable(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
        return true;
    // Any other error, such as an unknown method or a refused access, means that somebody did
    // answer, so it counts as ErrorReply.
    default:
        return false;
    }
}

// Sends one message and waits for its reply. Without a connection it returns before touching
// *answer, and after an error *answer holds the error message, so callers must check for Returned
// before they read arguments.
CallResult call_on(PrivateBus &bus, const QDBusMessage &message, int timeout_ms, QDBusMessage *answer = nullptr)
{
    if (!bus.connected())
        return {CallOutcome::Unreachable, bus->lastError().message()};
    // Block waits without running an event loop: the calling thread handles no events until the
    // reply or the timeout arrives.
    const QDBusMessage reply = bus->call(message, QDBus::Block, bus.timeout(timeout_ms));
    if (answer)
        *answer = reply;
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {CallOutcome::Returned, {}};
    const QDBusError error(reply);
    // An error may come without a message; its name then keeps the log line from ending empty.
    const QString text = error.message().isEmpty() ? error.name() : error.message();
    return {is_unreachable(error) ? CallOutcome::Unreachable : CallOutcome::ErrorReply, text};
}

// For callers with a single call to make: the connection lives only as long as this function.
CallResult call_on_session_bus(const QDBusMessage &message, int timeout_ms)
{
    PrivateBus bus(QStringLiteral("platform"), timeout_ms);
    return call_on(bus, message, timeout_ms);
}

// Serves as bus name and as interface name in the calls below.
const QString NOTIFICATIONS = QStringLiteral("org.freedesktop.Notifications");

// Whether the notification server lays out markup in bodies. A server that
// does not answer counts as one that does: most do, and escaped text is
// only less pretty there, never active.
bool server_reads_markup(PrivateBus &bus)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        NOTIFICATIONS, QStringLiteral("/org/freedesktop/Notifications"), NOTIFICATIONS, QStringLiteral("GetCapabilities"));
    QDBusMessage answer;
    if (call_on(bus, call, NOTIFY_TIMEOUT_MS, &answer).outcome != CallOutcome::Returned)
        return true;
    // A reply without arguments gives an invalid variant and so an empty list: it counts as no
    // markup, unlike a call that fails.
    return answer.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
}

// Qt sends tray balloons to the notification server exactly when a
// StatusNotifier host is registered; otherwise it draws them itself, as plain text.
bool status_notifier_host(PrivateBus &bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface first, then the property name.
    call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    QDBusMessage answer;
    if (call_on(bus, call, NOTIFY_TIMEOUT_MS, &answer).outcome != CallOutcome::Returned)
        return false;
    // Get wraps the property in a D-Bus variant, so the value has to be unwrapped before toBool. A
    // reply of another shape ends as false.
    return qvariant_cast<QDBusVariant>(answer.arguments().value(0)).variant().toBool();
}

bool klipper(const QString &text)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.klipper"), QStringLiteral("/klipper"), QStringLiteral("org.kde.klipper.klipper"),
        QStringLiteral("setClipboardContents"));
    message << text;
    const CallResult result = call_on_session_bus(message, KLIPPER_TIMEOUT_MS);
    if (result.outcome == CallOutcome::Returned) {
        log().info(QStringLiteral("Zwischenablage ueber Klipper gesetzt"));
        return true;
    }
    if (result.outcome == CallOutcome::Unreachable)
        log().debug(QStringLiteral("Klipper nicht erreichbar: %1").arg(result.error));
    return false;
}

// Takes raw bytes with their MIME type, so the same path carries text and PNG data. Returns false
// without starting anything outside a Wayland session or when the program is not found.
bool wl_copy(const QByteArray &data, const QString &mime)
{
    const QProcessEnvironment env = utils_env::clean_subprocess_env();
    if (qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()
        || process::find_program(QStringLiteral("wl-copy"), env).isEmpty())
        return false;
    process::Options options;
    options.environment = env;
    options.input = data;
    const process::Result result =
        process::run(QStringLiteral("wl-copy"), {QStringLiteral("--type"), mime}, WL_COPY_TIMEOUT_MS, options);
    if (!result.started()) {
        log().debug(QStringLiteral("wl-copy fehlgeschlagen: %1").arg(result.error));
        return false;
    }
    if (!result.ok())
        return false;
    log().info(QStringLiteral("Zwischenablage ueber wl-copy gesetzt (%1)").arg(mime));
    return true;
}

// Feeds the text as UTF-8 to the standard input of each tool found, until one succeeds. With xclip
// absent and xsel working, the loop skips the first entry and returns true on the second.
bool x11_tools(const QString &text)
{
    QProcessEnvironment env = utils_env::clean_subprocess_env();
    // The tools need a display to connect to. Only a missing variable is filled in; an existing
    // value stays as it is.
    if (!env.contains(QStringLiteral("DISPLAY"))) {
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        log().debug(QStringLiteral("DISPLAY not set, defaulting to :0"));
    }
    process::Options options;
    options.environment = env;
    options.input = text.toUtf8();
    const QList<std::pair<QString, QStringList>> tools = {
        {QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")}},
        {QStringLiteral("xsel"), {QStringLiteral("--clipboard"), QStringLiteral("--input")}},
    };
    for (const auto &[tool, arguments] : tools) {
        if (process::find_program(tool, env).isEmpty())
            continue;
        const process::Result result = process::run(tool, arguments, X11_TOOL_TIMEOUT_MS, options);
        if (!result.started()) {
            log().error(QStringLiteral("Clipboard fallback failed: %1").arg(result.error));
            return false;
        }
        if (result.ok()) {
            log().info(QStringLiteral("Clipboard set via %1").arg(tool));
            return true;
        }
        log().debug(QStringLiteral("%1 failed with code %2: %3")
                        .arg(tool)
                        .arg(result.exit_code)
                        .arg(QString::fromUtf8(result.errors).trimmed()));
    }
    log().warning(QStringLiteral("No clipboard tool available or all failed (xclip/xsel)"));
    return false;
}

// Expects a body already prepared for the server by notification_body. timeout_ms travels to the
// server as the display time, while the wait for the reply is bounded by NOTIFY_TIMEOUT_MS.
bool notify_over_dbus(PrivateBus &bus, const QString &title, const QString &body, int timeout_ms)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        NOTIFICATIONS, QStringLiteral("/org/freedesktop/Notifications"), NOTIFICATIONS, QStringLiteral("Notify"));
    const bool flatpak = !qEnvironmentVariable("FLATPAK_ID").isEmpty();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), constants::APP_ID);
    // The hint must travel as a byte; a plain int would go out as a 32-bit integer.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    // Order and types must match the signature of Notify: 0U is unsigned because the id of the
    // notification to replace is, and zero replaces none.
    call << constants::NOTIFICATION_APP_NAME << 0U
         << (flatpak ? constants::APP_ID : constants::NOTIFICATION_ICON) << title << body << QStringList()
         << hints << timeout_ms;
    const CallResult result = call_on(bus, call, NOTIFY_TIMEOUT_MS);
    if (result.outcome == CallOutcome::Returned) {
        log().info(QStringLiteral("Desktop notification sent: %1").arg(title));
        return true;
    }
    if (result.outcome == CallOutcome::Unreachable)
        log().debug(QStringLiteral("Benachrichtigung ueber D-Bus fehlgeschlagen: %1").arg(result.error));
    return false;
}

// notify-send hands the body to the same server unchanged.
bool notify_send(const QString &title, const QString &body, int timeout_ms)
{
    const QProcessEnvironment env = utils_env::clean_subprocess_env();
    if (process::find_program(QStringLiteral("notify-send"), env).isEmpty()) {
        log().warning(QStringLiteral("notify-send not available"));
        return false;
    }
    process::Options options;
    options.environment = env;
    const process::Result result = process::run(
        QStringLiteral("notify-send"),
        {QStringLiteral("--app-name=%1").arg(constants::NOTIFICATION_APP_NAME),
         QStringLiteral("--icon=%1").arg(constants::NOTIFICATION_ICON),
         QStringLiteral("--urgency=%1").arg(constants::NOTIFICATION_URGENCY),
         QStringLiteral("--expire-time=%1").arg(timeout_ms),
         // A title taken from a file name must not turn into an option.
         QStringLiteral("--"), title, body},
        NOTIFY_SEND_TIMEOUT_MS, options);
    if (!result.started()) {
        log().error(QStringLiteral("Desktop notification failed: %1").arg(result.error));
        return false;
    }
    log().info(QStringLiteral("Desktop notification sent: %1").arg(title));
    return true;
}

}  // namespace

// Stops at the first way that works. The bytes are UTF-8 because the MIME type given to wl-copy
// says so; both must change together.
bool clipboard_fallback(const QString &text)
{
    if (klipper(text))
        return true;
    if (wl_copy(text.toUtf8(), QStringLiteral("text/plain;charset=utf-8")))
        return true;
    return x11_tools(text);
}

bool image_clipboard_fallback(const QByteArray &png) { return wl_copy(png, QStringLiteral("image/png")); }

// With markup, "a < b" becomes "a &lt; b", which the server shows as typed; without it the same
// escape would appear literally.
QString notification_body(const QString &text, bool markup) { return markup ? text.toHtmlEscaped() : text; }

// One connection serves both the capability query and the notification. The body is prepared once
// for both ways, and notify-send runs only when the D-Bus call did not return normally. The title
// is passed on unescaped.
bool notify_system(const QString &title, const QString &message, int timeout_ms)
{
    PrivateBus bus(QStringLiteral("platform"), NOTIFY_TIMEOUT_MS);
    const QString body = notification_body(message, server_reads_markup(bus));
    return notify_over_dbus(bus, title, body, timeout_ms) || notify_send(title, body, timeout_ms);
}

// Only prepares the text and shows nothing. Without a host it comes back unchanged, because
// escapes would be visible in a balloon drawn as plain text.
QString tray_message(const QString &message)
{
    PrivateBus bus(QStringLiteral("platform"), NOTIFY_TIMEOUT_MS);
    if (!status_notifier_host(bus))
        return message;
    return notification_body(message, server_reads_markup(bus));
}

}  // namespace snaplark::platform
