/*
 * Writes a picture to its file ahead of time and hands that file to whoever takes the same
 * picture. A job stays in _current from _start until it is taken or let go, while a newer picture
 * sits in _waiting behind an unfinished write. The completion callback shares ownership of the
 * job, so it can still deliver or delete the file after the job has left _current.
 */
#include "prepared_capture.h"

#include <QCoreApplication>
#include <QPointer>

namespace snaplark {

// A file has one party responsible for it: this object until take, the taker afterwards. For a job
// let go, _let_go deletes a finished file and the completion callback one still being written.
struct PreparedCapture::Job {
    QImage image;
    QString path;
    bool written = false;
    bool wanted = true;
    QString error;
    std::function<void(const QString &path, const QString &error)> then;
};

namespace {

// The cache key belongs to the shared image data, so an equal picture with data of its own does
// not match. A null image matches nothing.
bool same_picture(const QImage &a, const QImage &b)
{
    return !a.isNull() && a.cacheKey() == b.cacheKey();
}

}  // namespace

PreparedCapture::PreparedCapture(const capture_file::Writer *writer, QObject *parent)
    : QObject(parent), _writer(writer)
{
}

PreparedCapture::~PreparedCapture() { drop(); }

void PreparedCapture::prepare(const QImage &image)
{
    if (image.isNull())
        return;
    if (_current && same_picture(_current->image, image) && _current->wanted)
        return;
    // A running write cannot be stopped, so it is marked unwanted and its callback starts the
    // waiting picture. With A being written, B and then C prepared, C replaces B and B is never
    // written.
    if (_current && !_current->written) {
        _current->wanted = false;
        _waiting = image;
        return;
    }
    if (_current)
        _let_go(std::exchange(_current, nullptr));
    _start(image);
}

bool PreparedCapture::take(const QImage &image, std::function<void(const QString &, const QString &)> done)
{
    if (_waiting && same_picture(*_waiting, image)) {
        // Still behind an older write: started now, beside it.
        if (_current)
            _let_go(std::exchange(_current, nullptr));
        _start(*std::exchange(_waiting, std::nullopt));
    }
    if (!_current || !_current->wanted || !same_picture(_current->image, image)) {
        drop();
        return false;
    }
    // The job leaves _current first, so a `done` that calls prepare or drop cannot delete the file
    // it was just given. A finished write calls `done` at once, before take returns. For a pending
    // one this object must live until the write ends.
    const std::shared_ptr<Job> job = std::exchange(_current, nullptr);
    if (job->written)
        done(job->path, job->error);
    else
        job->then = std::move(done);
    return true;
}

void PreparedCapture::drop()
{
    _waiting.reset();
    if (_current)
        _let_go(std::exchange(_current, nullptr));
}

void PreparedCapture::_let_go(const std::shared_ptr<Job> &job)
{
    job->wanted = false;
    job->image = QImage();
    // An unfinished file is left alone here, as the writer is still using its path.
    if (job->written)
        capture_file::remove_capture_file(job->path);
}

void PreparedCapture::_start(const QImage &image)
{
    const QString path = capture_file::create_capture_file();
    if (path.isEmpty())
        return;  // the confirm makes its own file and reports
    auto job = std::make_shared<Job>();
    job->image = image;
    job->path = path;
    _current = job;
    // Reported to the application: a file this object no longer lives to
    // hand over or drop is still removed once written.
    capture_file::write_in_background(
        image, path, qApp,
        [self = QPointer<PreparedCapture>(this), job](const QString &error) {
            job->written = true;
            job->error = error;
            if (!self) {
                capture_file::remove_capture_file(job->path);
                return;
            }
            if (job->then) {
                std::exchange(job->then, nullptr)(job->path, error);
            } else if (!job->wanted) {
                capture_file::remove_capture_file(job->path);
                // Holds only for a job that prepare marked unwanted in place. One that went
                // through _let_go has already left _current. A wanted job that nobody took yet
                // keeps its file for a later take.
                if (self->_current == job) {
                    self->_current.reset();
                    if (self->_waiting)
                        self->_start(*std::exchange(self->_waiting, std::nullopt));
                }
            }
        },
        *_writer);
}

}  // namespace snaplark
