#pragma once

#include <cstddef>

#include <QImage>

namespace snaplark::large_buffer {

// Memory for whole-screen pictures and their encodings, zeroed. On Linux it
// asks for huge pages where the system grants them on request: first touches
// of tens of megabytes then cost a few faults instead of thousands.
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer(size_t bytes);
    ~Buffer();
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(Buffer &&other) noexcept;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    unsigned char *data() const { return _data; }
    size_t size() const { return _size; }
    bool isNull() const { return _data == nullptr; }

private:
    unsigned char *_data = nullptr;
    size_t _size = 0;
    size_t _mapped = 0;
};

// An image of size and format in such memory, every byte zero; null when the
// memory could not be had.
QImage image(const QSize &size, QImage::Format format);

}  // namespace snaplark::large_buffer
