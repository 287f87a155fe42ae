// Input devices on sway's seat: a pointer, moved and pressed through the
// compositor, and a keyboard that stays. The headless back-end has no input
// device, and a seat without one offers its clients neither pointer nor
// keyboard; these are virtual devices (the wlroots protocols, their few
// messages declared here), which the compositor treats as its own. (sway's
// IPC "cursor" commands send no motion while a button is down, so they
// cannot drag; wtype's keyboard lives only as long as wtype, too short for
// a client to take it up, but its keys reach a seat that has one already.)
//
// Usage: sway_input WIDTH HEIGHT (the layout's size), then one command a
// line on standard input: "move X Y", "press", "release". Prints "ready"
// once the compositor holds the device and "ok" after each command the
// compositor has handled; ends when standard input closes.
#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const wl_interface *no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Only the requests up to the ones ever sent need declaring; this program
// sends none on the pointer itself.
const wl_message pointer_requests[] = {
    {"motion", "uff", no_types}, {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types}, {"axis", "uuf", no_types},
    {"frame", "", no_types},
};
const wl_interface pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, sizeof(pointer_requests) / sizeof(pointer_requests[0]), pointer_requests, 0, nullptr};

const wl_interface *create_types[] = {&wl_seat_interface, &pointer_interface};
const wl_message manager_requests[] = {{"create_virtual_pointer", "?on", create_types}};
const wl_interface manager_interface = {"zwlr_virtual_pointer_manager_v1", 1, 1, manager_requests, 0, nullptr};

// The keyboard is made and held; it sends nothing.
const wl_interface keyboard_interface = {"zwp_virtual_keyboard_v1", 1, 0, nullptr, 0, nullptr};
const wl_interface *keyboard_create_types[] = {&wl_seat_interface, &keyboard_interface};
const wl_message keyboard_manager_requests[] = {{"create_virtual_keyboard", "on", keyboard_create_types}};
const wl_interface keyboard_manager_interface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                 keyboard_manager_requests,         0, nullptr};

struct Globals {
    wl_seat *seat = nullptr;
    wl_proxy *manager = nullptr;
    wl_proxy *keyboard_manager = nullptr;
};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *g = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, manager_interface.name) == 0)
        g->manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &manager_interface, 1));
    else if (std::strcmp(interface, keyboard_manager_interface.name) == 0)
        g->keyboard_manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &keyboard_manager_interface, 1));
}

void global_remove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registry_listener = {global, global_remove};

enum Request { MOTION_ABSOLUTE = 1, BUTTON = 2, FRAME = 4 };

uint32_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sway_input WIDTH HEIGHT\n");
        return 2;
    }
    const uint32_t width = uint32_t(std::atoi(argv[1])), height = uint32_t(std::atoi(argv[2]));
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "sway_input: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager || !globals.keyboard_manager || !globals.seat) {
        std::fprintf(stderr, "sway_input: the compositor offers no virtual pointer or keyboard\n");
        return 1;
    }
    wl_proxy *pointer = wl_proxy_marshal_constructor(globals.manager, 0, &pointer_interface, globals.seat, nullptr);
    wl_proxy *keyboard =
        wl_proxy_marshal_constructor(globals.keyboard_manager, 0, &keyboard_interface, globals.seat, nullptr);
    if (!pointer || !keyboard || wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "sway_input: no devices made\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned x = 0, y = 0;
        if (std::sscanf(line, "move %u %u", &x, &y) == 2)
            wl_proxy_marshal(pointer, MOTION_ABSOLUTE, now_ms(), x, y, width, height);
        else if (std::strncmp(line, "press", 5) == 0)
            wl_proxy_marshal(pointer, BUTTON, now_ms(), uint32_t(BTN_LEFT), 1u);
        else if (std::strncmp(line, "release", 7) == 0)
            wl_proxy_marshal(pointer, BUTTON, now_ms(), uint32_t(BTN_LEFT), 0u);
        else {
            std::fprintf(stderr, "sway_input: unknown command %s", line);
            return 2;
        }
        wl_proxy_marshal(pointer, FRAME);
        if (wl_display_roundtrip(display) < 0)
            return 1;
        std::printf("ok\n");
        std::fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
