// Window activation on Wayland through xdg-activation: the program asks the
// compositor for a token for its own surface and hands it straight back with
// the request to activate that surface. Whether the window then gets the
// focus is the compositor's rule (sway marks it urgent or focuses it, after
// its focus_on_window_activation setting).
//
// All of it runs on an event queue of its own, so the toolkit's queue sees
// none of these objects; the waits read the display with the library's
// prepare/read protocol, which the toolkit's reader shares, and end after a
// fixed time.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "logger.h"
#include "platform.h"
#include "xdg-activation-v1-client-protocol.h"

namespace snaplark::platform {

namespace {

auto log() { return logger::get_logger(QStringLiteral("platform")); }

// The compositor answers a token request at once; a desktop that takes
// longer is not going to activate anything either.
constexpr int ANSWER_WAIT_MS = 1000;

struct Globals {
    xdg_activation_v1 *activation = nullptr;
};

void on_global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (!globals->activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        globals->activation =
            static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void on_global_remove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

void on_token_done(void *data, xdg_activation_token_v1 *, const char *token)
{
    *static_cast<QByteArray *>(data) = QByteArray(token);
}

const xdg_activation_token_v1_listener TOKEN_LISTENER = {on_token_done};

void on_sync_done(void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; }

const wl_callback_listener SYNC_LISTENER = {on_sync_done};

// Dispatches `queue` until `done` holds or the time is up; false on a
// broken connection or the end of the time.
bool dispatch_until(wl_display *display, wl_event_queue *queue, const std::function<bool()> &done,
                    const QDeadlineTimer &deadline)
{
    while (!done()) {
        if (wl_display_prepare_read_queue(display, queue) != 0) {
            if (wl_display_dispatch_queue_pending(display, queue) < 0)
                return false;
            continue;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
        const int remaining = int(deadline.remainingTime());
        const int ready = remaining > 0 ? poll(&fd, 1, remaining) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0)
            return false;
        if (wl_display_dispatch_queue_pending(display, queue) < 0)
            return false;
    }
    return true;
}

// The round trip on `queue`: every event the compositor sent before has
// been dispatched once it returns true.
bool round_trip(wl_display *display, wl_display *wrapper, wl_event_queue *queue, const QDeadlineTimer &deadline)
{
    bool synced = false;
    wl_callback *callback = wl_display_sync(wrapper);
    wl_callback_add_listener(callback, &SYNC_LISTENER, &synced);
    const bool ok = dispatch_until(
        display, queue, [&synced] { return synced; }, deadline);
    wl_callback_destroy(callback);
    return ok;
}

void tell_no_activation()
{
    static std::atomic_bool told{false};
    if (!told.exchange(true))
        log().info(QStringLiteral("Der Compositor bietet keine Fensteraktivierung an; das "
                                  "Fenster wird gezeigt, bekommt den Fokus aber "
                                  "nicht"));
}

}  // namespace

void request_activation(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    auto *surface = native ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window)) : nullptr;
    if (!display || !surface) {
        log().warning(QStringLiteral("Fensteraktivierung: keine Wayland-Oberfläche für das Fenster"));
        return;
    }

    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(ANSWER_WAIT_MS);
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    Globals globals;
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);

    const bool listed = round_trip(display, wrapper, queue, deadline);
    if (listed && !globals.activation) {
        tell_no_activation();
    } else if (globals.activation) {
        // No serial: the request stands for the program itself, not for an
        // input event, which a second start has none of.
        QByteArray token;
        xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(globals.activation);
        xdg_activation_token_v1_add_listener(request, &TOKEN_LISTENER, &token);
        xdg_activation_token_v1_set_surface(request, surface);
        xdg_activation_token_v1_commit(request);
        if (dispatch_until(
                display, queue, [&token] { return !token.isEmpty(); }, deadline)) {
            xdg_activation_v1_activate(globals.activation, token.constData(), surface);
            wl_display_flush(display);
            log().info(QStringLiteral("Fensteraktivierung erbeten (%1 ms)")
                           .arg(QString::number(double(clock.nsecsElapsed()) / 1e6, 'f', 1)));
        } else {
            log().warning(
                QStringLiteral("Fensteraktivierung: der Compositor gibt kein Token (%1 ms)").arg(clock.elapsed()));
        }
        xdg_activation_token_v1_destroy(request);
        xdg_activation_v1_destroy(globals.activation);
    } else {
        log().warning(
            QStringLiteral("Fensteraktivierung: der Compositor antwortet nicht (%1 ms)").arg(clock.elapsed()));
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    // Events still on their way to the objects just destroyed are dropped
    // with the queue.
    wl_event_queue_destroy(queue);
}

}  // namespace snaplark::platform
