#include "x11_shm.h"

// Without X11's shared-memory extension every read falls back to Qt's grab.
namespace snaplark::capture {

struct ShmReader::State {
};

ShmReader::ShmReader() : _d(std::make_unique<State>()) {}
ShmReader::~ShmReader() = default;
bool ShmReader::available() const { return false; }
QImage ShmReader::read(const QRect &) { return {}; }
QImage ShmReader::read_owned(const QRect &) { return {}; }
QSize ShmReader::kept_size() const { return {}; }
bool shm_usable_for(const QScreen *) { return false; }

}  // namespace snaplark::capture
