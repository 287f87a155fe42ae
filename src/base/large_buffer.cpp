/*
 * Provides large zeroed memory blocks and images that live in them. On Linux a block is an
 * anonymous mapping aligned for huge pages, elsewhere it comes from calloc. A block has one owner
 * at a time: it can be moved but not copied, and an image takes over a heap-allocated Buffer that
 * its cleanup function deletes.
 */
#include "large_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace snaplark::large_buffer {

namespace {

#ifdef Q_OS_LINUX
constexpr size_t HUGE_PAGE = size_t(2) << 20;
#endif

void release(unsigned char *data, size_t mapped)
{
    if (!data)
        return;
#ifdef Q_OS_LINUX
    munmap(data, mapped);
#else
    Q_UNUSED(mapped);
    std::free(data);
#endif
}

void free_image_buffer(void *info) { delete static_cast<Buffer *>(info); }

}  // namespace

Buffer::Buffer(size_t bytes)
{
    // An empty request leaves the buffer null, just as a failed one does.
    if (bytes == 0)
        return;
#ifdef Q_OS_LINUX
    // Whole huge pages on a huge-page boundary: map one more and trim.
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    // For 3 MiB, `rounded` is 4 MiB and 6 MiB are mapped. If the mapping starts 1 MiB past a
    // boundary, 1 MiB is cut off in front and 1 MiB behind.
    void *raw = mmap(nullptr, rounded + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const size_t tail = start + rounded + HUGE_PAGE - (aligned + rounded);
    if (tail > 0)
        munmap(reinterpret_cast<void *>(aligned + rounded), tail);
    // Only advice: if the system declines, the memory works with ordinary pages, so the result is
    // not checked.
    madvise(reinterpret_cast<void *>(aligned), rounded, MADV_HUGEPAGE);
    _data = reinterpret_cast<unsigned char *>(aligned);
    _mapped = rounded;
#else
    // Zeroed like the mapping above: a picture never shows what the memory held before.
    _data = static_cast<unsigned char *>(std::calloc(1, bytes));
    if (!_data)
        return;
    _mapped = bytes;
#endif
    // The size asked for; `_mapped` keeps the rounded length that munmap needs.
    _size = bytes;
}

Buffer::~Buffer() { release(_data, _mapped); }

Buffer::Buffer(Buffer &&other) noexcept
    : _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)),
      _mapped(std::exchange(other._mapped, 0))
{
}

Buffer &Buffer::operator=(Buffer &&other) noexcept
{
    // Without this check a self-move would release the block and then go on pointing to it.
    if (this != &other) {
        release(_data, _mapped);
        _data = std::exchange(other._data, nullptr);
        _size = std::exchange(other._size, 0);
        _mapped = std::exchange(other._mapped, 0);
    }
    return *this;
}

QImage image(const QSize &size, QImage::Format format)
{
    if (size.isEmpty())
        return {};
    // A throwaway pixel tells the bits per pixel. Lines are padded to 32 bits: 5 pixels of 24 bits
    // are 120 bits, so 16 bytes.
    const int depth = QImage(1, 1, format).depth();
    const qsizetype bytes_per_line = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    auto *buffer = new Buffer(size_t(bytes_per_line) * size_t(size.height()));
    if (buffer->isNull()) {
        delete buffer;
        return {};
    }
    // From here the image owns the buffer; it is deleted when the last image sharing these pixels
    // goes.
    return QImage(buffer->data(), size.width(), size.height(), int(bytes_per_line), format, free_image_buffer,
                  buffer);
}

}  // namespace snaplark::large_buffer
