/*
 * Reads screen pixels from the X server through shared memory, so that they need not travel over
 * the connection. ShmReader has an X connection of its own and works on segments: create()
 * allocates and attaches one, get() fills it, destroy() takes it apart. read() keeps its segment
 * for the next call and returns an image pointing into it, while read_owned() gives a fresh
 * segment away with the image. A failed create() turns the reader off for good; a failed get()
 * costs only that one picture.
 */
#include "x11_shm.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include "platform.h"

#ifndef MADV_POPULATE_WRITE
// For system headers that lack the name. A kernel that does not know the advice refuses it, and
// the pages are then mapped on first touch.
#define MADV_POPULATE_WRITE 23
#endif

namespace snaplark::capture {

namespace {

// Maps all pages of a new segment in one go rather than one fault at a time
// later, split over a few cores: a 4K screen's 33 MB take about 17 ms on one
// core, 6 ms on four. This is most of what a first capture pays over later
// ones, which reuse the segment.
void populate(char *address, size_t size)
{
    constexpr size_t PAGE = 4096;
    constexpr size_t LEAST_PART = 4 << 20;
    // hardware_concurrency() may answer 0 when the count is unknown; that becomes one core.
    const size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // A 3840x2160 screen has 33177600 bytes, room for 7 least parts, cut to 4 on four cores, each
    // of 8294400 bytes. At 1280x720 the division gives 0, raised to 1, and no helper starts.
    const size_t parts = std::clamp<size_t>(size / LEAST_PART, 1, cores);
    // Rounded up to whole pages because madvise needs a page-aligned start; the last part is
    // shortened to fit.
    const size_t part = (size / parts + PAGE - 1) / PAGE * PAGE;
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < parts && i * part < size; ++i)
        helpers.emplace_back(
            [=] { madvise(address + i * part, std::min(part, size - i * part), MADV_POPULATE_WRITE); });
    madvise(address, std::min(part, size), MADV_POPULATE_WRITE);
    for (std::thread &helper : helpers)
        helper.join();
}

// Errors of this connection only come from our own attach and read calls;
// Xlib reports them through one process-wide handler, swapped in briefly.
bool _x_error = false;
int _trap(Display *, XErrorEvent *)
{
    _x_error = true;
    return 0;
}

// Catches X errors between construction and failed(). The flag is shared by all traps, so one must
// end before the next begins.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display *dpy) : _dpy(dpy)
    {
        // Lets errors of earlier requests reach the previous handler before the flag is cleared.
        XSync(_dpy, False);
        _x_error = false;
        _previous = XSetErrorHandler(_trap);
    }
    ~ErrorTrap() { XSetErrorHandler(_previous); }
    bool failed()
    {
        // Errors arrive asynchronously; only after this round trip is it certain that the server
        // has handled the requests.
        XSync(_dpy, False);
        return _x_error;
    }

private:
    Display *_dpy;
    int (*_previous)(Display *, XErrorEvent *) = nullptr;
};

struct Segment {
    XShmSegmentInfo info{};
    XImage *image = nullptr;
    bool attached = false;
};

// RGB32 expects the top byte to be 0xff, which the server does not promise: 0x00336699 becomes
// 0xff336699.
void fix_alpha(uchar *data, int width, int height, int bytes_per_line)
{
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(data + qsizetype(y) * bytes_per_line);
        for (int x = 0; x < width; ++x)
            row[x] |= 0xff000000u;
    }
}

void unmap_segment(void *address) { shmdt(address); }

}  // namespace

struct ShmReader::State {
    Display *dpy = nullptr;
    bool usable = false;
    Segment kept;

    // On failure everything set up so far is undone and the segment has no image, which read()
    // takes as "not created yet".
    bool create(Segment &seg, const QSize &size)
    {
        const int screen = DefaultScreen(dpy);
        Visual *visual = DefaultVisual(dpy, screen);
        seg.image = XShmCreateImage(dpy, visual, unsigned(DefaultDepth(dpy, screen)), ZPixmap, nullptr, &seg.info,
                                    unsigned(size.width()), unsigned(size.height()));
        if (!seg.image)
            return false;
        // Only the layout of RGB32 can be handed over as it is.
        if (seg.image->bits_per_pixel != 32 || seg.image->byte_order != LSBFirst || seg.image->red_mask != 0xff0000
            || seg.image->green_mask != 0xff00 || seg.image->blue_mask != 0xff) {
            XDestroyImage(seg.image);
            seg.image = nullptr;
            return false;
        }
        seg.info.shmid = shmget(IPC_PRIVATE, size_t(seg.image->bytes_per_line) * size_t(size.height()),
                                IPC_CREAT | 0600);
        if (seg.info.shmid < 0) {
            destroy(seg);
            return false;
        }
        seg.info.shmaddr = static_cast<char *>(shmat(seg.info.shmid, nullptr, 0));
        if (seg.info.shmaddr == reinterpret_cast<char *>(-1)) {
            // shmat reports failure as -1, not null; cleared so that destroy() does not try to
            // unmap it.
            seg.info.shmaddr = nullptr;
            shmctl(seg.info.shmid, IPC_RMID, nullptr);
            destroy(seg);
            return false;
        }
        seg.image->data = seg.info.shmaddr;
        seg.info.readOnly = False;
        populate(seg.info.shmaddr, size_t(seg.image->bytes_per_line) * size_t(size.height()));
        bool failed;
        {
            // A refusal by the server comes as an X error, not as a result of the call. The block
            // puts the old handler back before any cleanup.
            ErrorTrap trap(dpy);
            XShmAttach(dpy, &seg.info);
            failed = trap.failed();
        }
        // Gone once both sides have let go, whatever happens to this process.
        shmctl(seg.info.shmid, IPC_RMID, nullptr);
        seg.attached = !failed;
        if (failed) {
            destroy(seg);
            return false;
        }
        return true;
    }

    // Ends only the server's side, and waits until it has let go; the mapping in this process
    // stays, as read_owned() needs.
    void detach(Segment &seg)
    {
        if (seg.attached) {
            XShmDetach(dpy, &seg.info);
            XSync(dpy, False);
            seg.attached = false;
        }
    }

    void destroy(Segment &seg)
    {
        detach(seg);
        if (seg.info.shmaddr)
            shmdt(seg.info.shmaddr);
        if (seg.image) {
            seg.image->data = nullptr;
            XDestroyImage(seg.image);
        }
        seg = Segment();
    }

    // Only the position is taken from the rectangle; the size is the segment's, so both must
    // match.
    bool get(Segment &seg, const QRect &rect)
    {
        ErrorTrap trap(dpy);
        const Bool ok = XShmGetImage(dpy, DefaultRootWindow(dpy), seg.image, rect.x(), rect.y(), AllPlanes);
        if (trap.failed() || !ok)
            return false;
        fix_alpha(reinterpret_cast<uchar *>(seg.image->data), seg.image->width, seg.image->height,
                  seg.image->bytes_per_line);
        return true;
    }
};

ShmReader::ShmReader() : _d(std::make_unique<State>())
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || platform::is_wayland())
        return;
    // A separate connection keeps these requests and their errors apart from Qt's.
    _d->dpy = XOpenDisplay(nullptr);
    if (!_d->dpy)
        return;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    _d->usable = XShmQueryVersion(_d->dpy, &major, &minor, &pixmaps);
}

ShmReader::~ShmReader()
{
    if (_d->dpy) {
        // Before the connection closes, since detaching needs it. Images from read() lose their
        // memory here.
        _d->destroy(_d->kept);
        XCloseDisplay(_d->dpy);
    }
}

bool ShmReader::available() const { return _d->usable; }

QImage ShmReader::read(const QRect &rect)
{
    if (!_d->usable || rect.isEmpty())
        return {};
    Segment &seg = _d->kept;
    // A mere change of position reuses the segment: two 1920x1080 screens can be read in turn
    // through it.
    if (seg.image && (seg.image->width != rect.width() || seg.image->height != rect.height()))
        _d->destroy(seg);
    if (!seg.image && !_d->create(seg, rect.size())) {
        _d->usable = false;
        return {};
    }
    if (!_d->get(seg, rect))
        return {};
    // No copy is made: the next read overwrites these pixels, and a change of size or the reader's
    // end unmaps them.
    return QImage(reinterpret_cast<uchar *>(seg.image->data), rect.width(), rect.height(),
                  seg.image->bytes_per_line, QImage::Format_RGB32);
}

QImage ShmReader::read_owned(const QRect &rect)
{
    if (!_d->usable || rect.isEmpty())
        return {};
    Segment seg;
    if (!_d->create(seg, rect.size())) {
        _d->usable = false;
        return {};
    }
    if (!_d->get(seg, rect)) {
        _d->destroy(seg);
        return {};
    }
    // From here the mapping is all that holds the segment, already marked for removal, so the
    // image's cleanup function frees it by unmapping and it may outlive the reader.
    _d->detach(seg);
    char *data = seg.info.shmaddr;
    const int bytes_per_line = seg.image->bytes_per_line;
    seg.image->data = nullptr;
    XDestroyImage(seg.image);
    return QImage(reinterpret_cast<uchar *>(data), rect.width(), rect.height(), bytes_per_line,
                  QImage::Format_RGB32, unmap_segment, data);
}

QSize ShmReader::kept_size() const
{
    return _d->kept.image ? QSize(_d->kept.image->width, _d->kept.image->height) : QSize();
}

bool shm_usable_for(const QScreen *screen)
{
    // Screen geometry is in scaled units: at a ratio of 2, 1920x1080 stands for 3840x2160 pixels,
    // and a read by that geometry would miss most of the screen.
    return screen && QGuiApplication::platformName() == QLatin1String("xcb") && !platform::is_wayland()
        && screen->devicePixelRatio() == 1.0;
}

}  // namespace snaplark::capture
