/*
 * Talks to X servers through Xlib and child processes, giving tests the root picture, window
 * announcements and extra displays they need. The Xlib functions open their own connection, send
 * their requests and close it again, so calls share nothing but the server's state. import_root
 * instead runs an external program and reads back the file it wrote. NestedDisplay spans a
 * lifetime: its constructor starts a server and blocks until that reports its number, and its
 * destructor ends and reaps it.
 */
#include "x11_root.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace snaplark::testing {

void request_close(const QString &window, const QByteArray &display)
{
    Display *dpy = XOpenDisplay(display.isEmpty() ? nullptr : display.constData());
    if (!dpy)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.toULong();
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window. XCloseDisplay flushes it out, so no separate flush is needed.
    XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(dpy);
}

bool set_root_picture(const QImage &image)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const Pixmap pixmap = XCreatePixmap(dpy, root, rgb.width(), rgb.height(), depth);
    XImage *ximage = XCreateImage(dpy, DefaultVisual(dpy, screen), depth, ZPixmap, 0,
                                  reinterpret_cast<char *>(rgb.bits()), rgb.width(), rgb.height(), 32,
                                  rgb.bytesPerLine());
    const GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XPutImage(dpy, pixmap, gc, ximage, 0, 0, 0, 0, rgb.width(), rgb.height());
    // XDestroyImage frees the data pointer too, so it has to be cleared first.
    ximage->data = nullptr;  // owned by the QImage
    XDestroyImage(ximage);
    XFreeGC(dpy, gc);
    XSetWindowBackgroundPixmap(dpy, root, pixmap);
    XClearWindow(dpy, root);
    // The server keeps the background for as long as the root uses it, so the pixmap's id can go
    // now.
    XFreePixmap(dpy, pixmap);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

bool set_active_window(unsigned long window)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return false;
    const Window root = DefaultRootWindow(dpy);
    Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(dpy, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&active), 1);
    // Xlib reads format 32 properties as an array of long, which is why a Window variable is
    // passed and not a 32-bit integer.
    Window w = window;
    XChangeProperty(dpy, root, active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&w), 1);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
}

QImage import_root()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("root.png"));
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    if (!import.waitForFinished(30000) || import.exitCode() != 0)
        return {};
    return QImage(file);
}

NestedDisplay::NestedDisplay(const QStringList &screen_sizes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    QList<QByteArray> args{"Xephyr", "+xinerama", "-extension", "RANDR", "-noreset", "-nolisten", "tcp",
                           "-displayfd", QByteArray::number(fds[1])};
    for (const QString &size : screen_sizes)
        args << "-screen" << size.toLatin1();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv;
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    _pid = pid;
    // Xephyr writes the display number once it accepts connections.
    QByteArray number;
    char c;
    // "7" and a line break give ":7". If the program cannot be run, the child's exit closes the
    // last write end, read returns 0 and the display stays empty; this needs the parent's own
    // write end closed beforehand.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.isEmpty())
        _display = QStringLiteral(":") + QString::fromLatin1(number);
}

NestedDisplay::~NestedDisplay()
{
    // _pid is still -1 when the pipe or the fork failed, and kill with -1 would signal every
    // process the user may signal.
    if (_pid > 0) {
        ::kill(pid_t(_pid), SIGTERM);
        ::waitpid(pid_t(_pid), nullptr, 0);
    }
}

}  // namespace snaplark::testing
