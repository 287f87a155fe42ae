#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QObject>

#include "capture_file.h"

namespace snaplark {

// The capture file of a region picture, written while the user still
// annotates or before the confirm: a capture confirmed without changes then
// waits for no encoding. One write at a time; a newer picture waits for it
// and replaces any older one still waiting. Files no one takes are removed
// once written. User-interface thread only.
class PreparedCapture : public QObject
{
public:
    // `writer` is read when a write starts, so a replaced writer counts.
    explicit PreparedCapture(const capture_file::Writer *writer, QObject *parent = nullptr);
    ~PreparedCapture() override;

    void prepare(const QImage &image);
    // When the file prepared last holds `image` (the same shared picture),
    // hands it over: `done` follows once it is written, with the file and
    // the write's error text. Otherwise false, and everything prepared goes.
    bool take(const QImage &image, std::function<void(const QString &path, const QString &error)> done);
    // Lets go of everything prepared.
    void drop();

private:
    struct Job;
    void _start(const QImage &image);
    void _let_go(const std::shared_ptr<Job> &job);

    const capture_file::Writer *_writer;
    std::shared_ptr<Job> _current;
    std::optional<QImage> _waiting;
};

}  // namespace snaplark
