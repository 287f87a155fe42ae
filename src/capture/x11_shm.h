#pragma once

#include <memory>

#include <QImage>
#include <QRect>

class QScreen;

namespace snaplark::capture {

// Reads the X11 root window through shared memory: the server copies the
// pixels straight into a segment this process maps, with no transfer over
// the socket. The reader keeps its own connection and, for repeated reads
// of one size, its segment attached, so a read touches no fresh memory.
// Only on an X11 session with the shared-memory extension, for screens
// whose logical geometry is their pixel geometry.
class ShmReader
{
public:
    ShmReader();
    ~ShmReader();
    ShmReader(const ShmReader &) = delete;
    ShmReader &operator=(const ShmReader &) = delete;

    // Whether shared-memory reads work here at all.
    bool available() const;

    // The rectangle of the root window, opaque RGB32, in the kept segment:
    // valid until the next read or the reader's end. Null on failure.
    QImage read(const QRect &rect);

    // The rectangle in a segment of its own that the image owns (for one-off
    // reads whose result outlives the reader). Null on failure.
    QImage read_owned(const QRect &rect);

    // Size of the kept segment's picture; empty without one.
    QSize kept_size() const;

private:
    struct State;
    std::unique_ptr<State> _d;
};

// True when a screen can be read with ShmReader: X11 (not Wayland), the
// shared-memory extension, and no scaling between logical and device pixels.
bool shm_usable_for(const QScreen *screen);

}  // namespace snaplark::capture
