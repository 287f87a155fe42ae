#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace snaplark::testing {

// Puts a picture on the X root window of $DISPLAY as its background, so that
// screen grabs have real content. Stays until the server ends (-noreset).
bool set_root_picture(const QImage &image);

// Makes `window` the active one the way a window manager announces it
// (_NET_SUPPORTED and _NET_ACTIVE_WINDOW on the root), for xdotool.
bool set_active_window(unsigned long window);

// What a window manager's close button sends (WM_DELETE_WINDOW): the window
// decides. `display` is $DISPLAY when empty.
void request_close(const QString &window, const QByteArray &display = {});

// The X server's own picture of the root window (ImageMagick's import).
QImage import_root();

}  // namespace snaplark::testing

namespace snaplark::testing {

// A nested X server (Xephyr in the test display) with several side-by-side
// screens joined by Xinerama; Xvfb's own Xinerama stacks them all at 0,0.
// Ends with the object.
class NestedDisplay
{
public:
    explicit NestedDisplay(const QStringList &screen_sizes);
    ~NestedDisplay();
    NestedDisplay(const NestedDisplay &) = delete;
    NestedDisplay &operator=(const NestedDisplay &) = delete;
    // ":N", or empty when the server did not start.
    QString display() const { return _display; }

private:
    long _pid = -1;
    QString _display;
};

}  // namespace snaplark::testing
