#pragma once

#include <QImage>
#include <QList>

class QScreen;

namespace snaplark::capture {

class ScreenOverlay;

// What one capture leaves for the next while they come in quick succession:
// the region overlays (hidden, with their windows and pictures) and a
// shared-memory screen reader per screen with its segment attached. Fresh
// buffers of a 4K screen cost far more to touch the first time than to
// reuse, so a later capture only copies pixels. Everything is released when
// no capture came for KEEP_MS, and at once when the screens change.
namespace warm {

constexpr int KEEP_MS = 60000;

// For tests: how long things are kept (KEEP_MS unless set).
void set_keep_ms(int ms);
int keep_ms();

// A capture happened: keep everything for another keep_ms.
void touch();
// Lets go of everything now.
void release();
// Whether anything is kept (readers or overlays).
bool holding();

// The screen's pixels (opaque RGB32) read through the kept reader of that
// screen; valid until the next read of that screen or the release. Null when
// shared memory cannot serve the screen.
QImage read_screen(QScreen *screen);

// Overlays kept for reuse: takes them when they cover exactly the current
// screens, else gives an empty list (and drops stale ones).
QList<ScreenOverlay *> take_overlays();
// Hides the overlays and keeps them for the next capture.
void keep_overlays(const QList<ScreenOverlay *> &overlays);

}  // namespace warm

}  // namespace snaplark::capture
