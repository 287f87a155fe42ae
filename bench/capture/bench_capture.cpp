// Reading the whole desktop on X11: grab_all_screens next to Qt's own screen
// grab and the raw shared-memory read of the root window. Run under a 4K
// test display: SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session ...
#include <sys/ipc.h>
#include <sys/shm.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "capture.h"
#include "support/ratio_reporter.h"

namespace {

// Times three ways of reading the screen: the program's own grab, Qt's window grab and a bare
// shared-memory read. The raw read opens its connection and segment once, before its loop, so its
// figure is the copy request alone, while the other two repeat whatever their calls do in each
// pass. main creates the application object first because the Qt grab needs a primary screen, then
// runs the benchmarks and compares them in pairs.
void BM_grab_all_screens(benchmark::State &state)
{
    for (auto _ : state) {
        QImage image = snaplark::capture::grab_all_screens();
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_qt_grab_window(benchmark::State &state)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    for (auto _ : state) {
        QPixmap pm = screen->grabWindow(0);
        benchmark::DoNotOptimize(pm.cacheKey());
    }
}

// The floor: the X server copies the root window into shared memory.
void BM_xshm_get_image(benchmark::State &state)
{
    Display *dpy = XOpenDisplay(nullptr);
    const int screen = DefaultScreen(dpy);
    const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    XShmSegmentInfo info{};
    XImage *image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                                    nullptr, &info, w, h);
    // The image was created without pixel memory, so the segment is sized here from its real row
    // length, which may include padding. At 3840 x 2160 with 4 bytes a pixel that is 15360 * 2160
    // = 33177600 bytes.
    info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * h, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char *>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    XShmAttach(dpy, &info);
    // Waits until the server has handled the attach, so the first timed read does not pay for it.
    XSync(dpy, False);
    for (auto _ : state) {
        XShmGetImage(dpy, RootWindow(dpy, screen), image, 0, 0, AllPlanes);
        benchmark::DoNotOptimize(image->data[0]);
    }
    XShmDetach(dpy, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
    // A System V segment outlives the process unless it is removed, and neither XDestroyImage nor
    // shmdt does that.
    shmctl(info.shmid, IPC_RMID, nullptr);
    XCloseDisplay(dpy);
}

}  // namespace

BENCHMARK(BM_xshm_get_image)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qt_grab_window)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grab_all_screens)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d\n", size.width(), size.height());
    return snaplark::bench::run_with_ratios(argc, argv,
                                            {{"BM_grab_all_screens", "BM_qt_grab_window", 1.2},
                                             {"BM_xshm_get_image", "BM_qt_grab_window"},
                                             {"BM_grab_all_screens", "BM_xshm_get_image"}});
}
