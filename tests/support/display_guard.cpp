// Linked into every test on the shared X display. A key or mouse button left
// pressed there (a release sent to a window that is already gone, a drag cut
// short) stays pressed for every later test and shows up far away as input
// that never arrives. The test that leaves one fails instead, and names it.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct DisplayGuard {
    ~DisplayGuard()
    {
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return;
        char keys[32];
        XQueryKeymap(display, keys);
        std::string held;
        for (int code = 0; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8)))
                held += (held.empty() ? "" : " ") + std::to_string(code);
        }
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
        XCloseDisplay(display);
        const unsigned int buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
        if (held.empty() && !buttons)
            return;
        std::fprintf(stderr, "FAIL!  : the test left input pressed on the shared display (key codes: %s; button mask: %#x)\n",
                     held.empty() ? "none" : held.c_str(), buttons);
        std::fflush(stderr);
        std::_Exit(1);
    }
} guard;

}  // namespace
