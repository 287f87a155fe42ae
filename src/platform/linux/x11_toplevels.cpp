// The program's own top-level windows on X11, seen and moved through a
// connection of our own: the toolkit keeps its idea of them, so a dialog
// waiting for an answer goes on waiting while it is off the screen.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QElapsedTimer>
#include <QX11Info>
#include <xcb/xcb.h>

#include "linux_platform.h"
#include "logger.h"
#include "platform.h"

namespace snaplark::platform {

namespace {

auto log() { return logger::get_logger(QStringLiteral("platform")); }

// Long enough for a window manager that is busy, short enough that a
// capture never waits noticeably for one that does not answer.
constexpr int WINDOW_MANAGER_WAIT_MS = 1000;

// ICCCM: the flag of WM_NORMAL_HINTS that asks to keep the given position.
constexpr uint32_t US_POSITION = 1;

template <typename T>
struct Reply {
    T *data = nullptr;
    explicit Reply(T *reply) : data(reply) {}
    ~Reply() { std::free(data); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    T *operator->() const { return data; }
    explicit operator bool() const { return data != nullptr; }
};

xcb_connection_t *connect_x11()
{
    if (!QX11Info::isPlatformX11())
        return nullptr;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<uint32_t> read_cardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    // Far more than any window list or state of a desktop holds.
    constexpr uint32_t MAX_VALUES = 65536;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_VALUES), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.data));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.data) / 4);
}

xcb_atom_t property_type(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return reply ? reply->type : xcb_atom_t(XCB_ATOM_NONE);
}

// Waits until `done` says so for an event of the connection, or the time is up.
template <typename Done>
bool wait_for_events(xcb_connection_t *c, Done done)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            done(event);
            std::free(event);
        }
        if (done(nullptr))
            return true;
        const qint64 left = WINDOW_MANAGER_WAIT_MS - clock.elapsed();
        if (left <= 0 || xcb_connection_has_error(c))
            return false;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, int(left));
    }
}

}  // namespace

std::optional<QRect> window_content_rect(unsigned long window)
{
    xcb_connection_t *c = connect_x11();
    if (!c)
        return std::nullopt;
    std::optional<QRect> rect;
    const auto id = xcb_window_t(window);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry) {
        // The window's own origin, wherever a frame has put it.
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
        if (origin)
            rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    xcb_disconnect(c);
    return rect;
}

struct WindowsAside::State {
    struct Entry {
        xcb_window_t id = 0;
        bool framed = false;  // inside a window manager's frame
        int stacking = 0;     // bottom first
        std::vector<uint32_t> net_state;
        bool withdrawn = false;
        bool mapped = false;
    };
    std::unique_ptr<linux_desktop::CompositorAside> compositor;
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t net_wm_state = XCB_ATOM_NONE;
    std::vector<Entry> entries;
};

WindowsAside::WindowsAside(const QList<unsigned long> &windows) : _d(std::make_unique<State>())
{
    if (windows.isEmpty())
        return;
    // A Wayland client cannot take its windows off the screen unnoticed by
    // the toolkit; the compositor can hide them.
    if ((_d->compositor = linux_desktop::set_aside_on_compositor()) || !(_d->c = connect_x11()))
        return;
    xcb_connection_t *c = _d->c;
    _d->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    _d->net_wm_state = atom(c, "_NET_WM_STATE");
    const std::vector<uint32_t> managed = read_cardinals(c, _d->root, atom(c, "_NET_CLIENT_LIST"));
    std::vector<xcb_window_t> stack;
    {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, _d->root), nullptr));
        if (tree)
            stack.assign(xcb_query_tree_children(tree.data),
                         xcb_query_tree_children(tree.data) + xcb_query_tree_children_length(tree.data));
    }

    for (unsigned long window : windows) {
        const auto id = xcb_window_t(window);
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
        if (!tree)
            continue;
        State::Entry entry;
        entry.id = id;
        entry.framed = tree->parent != _d->root;
        // Docked into another program's window (a tray icon): not ours to move.
        if (entry.framed && std::find(managed.begin(), managed.end(), id) == managed.end())
            continue;
        const xcb_window_t top = entry.framed ? tree->parent : id;
        entry.stacking = int(std::find(stack.begin(), stack.end(), top) - stack.begin());
        // The window manager drops the window's state when it lets go of it.
        entry.net_state = read_cardinals(c, id, _d->net_wm_state);
        _d->entries.push_back(entry);
    }
    std::sort(_d->entries.begin(), _d->entries.end(),
              [](const State::Entry &a, const State::Entry &b) { return a.stacking < b.stacking; });

    for (State::Entry &entry : _d->entries) {
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, entry.id, XCB_CW_EVENT_MASK, &events);
        // Withdrawn the way ICCCM asks: unmapped, and the window manager told.
        xcb_unmap_window(c, entry.id);
        char buffer[32] = {};  // the size of every event on the wire
        auto *notice = reinterpret_cast<xcb_unmap_notify_event_t *>(buffer);
        notice->response_type = XCB_UNMAP_NOTIFY;
        notice->event = _d->root;
        notice->window = entry.id;
        xcb_send_event(c, 0, _d->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       buffer);
        entry.withdrawn = !entry.framed;
    }
    xcb_flush(c);
    // A frame is gone from the screen once the window manager has given the
    // window back to the root.
    const bool all = wait_for_events(c, [this](xcb_generic_event_t *event) {
        if (event && (event->response_type & ~0x80) == XCB_REPARENT_NOTIFY) {
            const auto *reparent = reinterpret_cast<xcb_reparent_notify_event_t *>(event);
            for (State::Entry &entry : _d->entries)
                if (entry.id == reparent->window && reparent->parent == _d->root)
                    entry.withdrawn = true;
        }
        return std::all_of(_d->entries.begin(), _d->entries.end(),
                           [](const State::Entry &entry) { return entry.withdrawn; });
    });
    if (!all)
        log().warning(QStringLiteral("Fenstermanager gibt eigene Fenster nicht frei, Aufnahme zeigt sie womöglich"));
    // The server has handled every unmap once this answer is here.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

WindowsAside::~WindowsAside()
{
    _d->compositor.reset();
    xcb_connection_t *c = _d->c;
    if (!c)
        return;
    const xcb_atom_t normal_hints = XCB_ATOM_WM_NORMAL_HINTS;
    for (State::Entry &entry : _d->entries) {
        if (entry.framed) {
            if (!entry.net_state.empty())
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, entry.id, _d->net_wm_state, XCB_ATOM_ATOM, 32,
                                    uint32_t(entry.net_state.size()), entry.net_state.data());
            // Back where it was, not where the window manager would place a new one.
            std::vector<uint32_t> hints = read_cardinals(c, entry.id, normal_hints);
            if (!hints.empty() && !(hints[0] & US_POSITION)) {
                hints[0] |= US_POSITION;
                const xcb_atom_t type = property_type(c, entry.id, normal_hints);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, entry.id, normal_hints, type, 32,
                                    uint32_t(hints.size()), hints.data());
            }
        }
        xcb_map_window(c, entry.id);
    }
    xcb_flush(c);
    // Back on the screen before whatever follows the capture opens, so a
    // window manager gives the focus to that and not to these.
    wait_for_events(c, [this](xcb_generic_event_t *event) {
        if (event && (event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            for (State::Entry &entry : _d->entries)
                if (entry.id == map->window)
                    entry.mapped = true;
        }
        return std::all_of(_d->entries.begin(), _d->entries.end(),
                           [](const State::Entry &entry) { return entry.mapped; });
    });
    xcb_disconnect(c);
}

}  // namespace snaplark::platform
