/* Real pointer and key input on KWin, through its fake-input interface, which
 * KWin grants to programs whose desktop entry asks for it
 * (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input).
 *
 * kwin_fake_input COMMAND... with the commands
 *   move X Y       pointer to X,Y (logical pixels of the workspace)
 *   down | up      left button pressed | released
 *   key CODE       the key with this evdev code pressed and released
 *   keydown CODE | keyup CODE   the key pressed | released
 *   wait MS        a pause, for the compositor to hand events on
 * Exits 0 once KWin has received every command, 1 when the interface is
 * missing, 2 on a bad command. */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake_input;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(int argc, char **argv)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kwin_fake_input: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "kwin_fake_input: KWin offers no fake input to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "Snaplark tests", "input of the tests");
    for (int i = 1; i < argc; ++i) {
        const char *command = argv[i];
        if (strcmp(command, "move") == 0 && i + 2 < argc) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(atof(argv[i + 1])),
                                                            wl_fixed_from_double(atof(argv[i + 2])));
            i += 2;
        } else if (strcmp(command, "down") == 0 || strcmp(command, "up") == 0) {
            org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, strcmp(command, "down") == 0 ? 1 : 0);
        } else if (strcmp(command, "key") == 0 && i + 1 < argc) {
            const unsigned code = (unsigned)atoi(argv[++i]);
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, 1);
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, 0);
        } else if ((strcmp(command, "keydown") == 0 || strcmp(command, "keyup") == 0) && i + 1 < argc) {
            org_kde_kwin_fake_input_keyboard_key(fake_input, (unsigned)atoi(argv[i + 1]),
                                                 strcmp(command, "keydown") == 0 ? 1 : 0);
            ++i;
        } else if (strcmp(command, "wait") == 0 && i + 1 < argc) {
            const long ms = atol(argv[++i]);
            wl_display_roundtrip(display);
            const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
            nanosleep(&pause, NULL);
        } else {
            fprintf(stderr, "kwin_fake_input: bad command %s\n", command);
            return 2;
        }
        wl_display_roundtrip(display);
    }
    wl_display_disconnect(display);
    return 0;
}
