/*
 * Runs HTTP calls in a child process and hands its answers back to the threads that made them. A
 * caller registers a Pending under the client's lock, sends a call frame and waits; a detached
 * reader thread for each process decodes the frames, finds the Pending by its id and wakes the
 * caller. The same reader retires its process when idle, reaps it and fails the calls still open.
 * The client's lock guards the calls and the choice of process, while a second lock in each
 * process keeps written frames whole. On Windows the functions are stubs, and perform returning
 * none leaves the call to its caller.
 */
#include "http_helper.h"

#ifdef Q_OS_WIN

namespace snaplark::http::helper {

std::optional<Response> perform(const detail::Request &, const ChunkHandler *) { return std::nullopt; }
qint64 running_pid() { return 0; }
void warm_up(int) {}
void shut_down() {}

}  // namespace snaplark::http::helper

#else

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "logger.h"
#include "paths.h"

extern char **environ;

namespace snaplark::http::helper {

namespace {

using Clock = std::chrono::steady_clock;
using detail::Frame;

// How often a waiting call looks at its cancel flag.
constexpr std::chrono::milliseconds CANCEL_POLL{100};

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("http"));
    return instance;
}

QString helper_path()
{
    // An empty result means no helper, which _start turns into a plain false without a log line. A
    // path from the variable is returned unchecked, so a wrong one shows up only when the spawn is
    // tried.
    const QByteArray chosen = qgetenv("SNAPLARK_NET_HELPER");
    if (chosen == "off")
        return {};
    if (!chosen.isEmpty())
        return QFile::decodeName(chosen);
    // Beside the program: the build tree's modules, or lib/snaplark/modules
    // of an installation (the package, the AppImage's usr/).
    const QString program = paths::running_executable();
    const QDir dir = QFileInfo(program).dir();
    for (const char *relative : {"../modules/snaplark-net", "../lib/snaplark/modules/snaplark-net"}) {
        const QString candidate = QDir::cleanPath(dir.filePath(QLatin1String(relative)));
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

// The state of one call, shared by the waiting caller and the reader thread and guarded by the
// client's lock while it is registered. Chunks queue up here until the caller takes them; done
// means that an answer, a failure or the helper's end has settled the call.
struct Pending {
    std::deque<QByteArray> chunks;
    std::optional<Response> response;
    std::optional<TransportError> error;
    bool done = false;
    // Set by the caller, never by the reader: chunks that still arrive are then dropped instead of
    // reaching the handler.
    bool cancelled = false;
    std::condition_variable changed;
};

class Client;

// One helper process: its pipes, the calls it has, the thread reading its answers.
struct Process {
    pid_t pid = 0;
    int fd = -1;  // a socket: its standard input and output
    // Guarded by write_lock. Once true it stays true, and send refuses further frames.
    bool input_closed = false;
    std::mutex write_lock;
    std::map<quint64, std::shared_ptr<Pending>> pending;  // guarded by the client's lock
    // Set at the start and at the end of a call, so the idle time counts from whichever came last.
    Clock::time_point last_call = Clock::now();
    // The default is the clock's epoch, which has long passed, so without a warm-up only the idle
    // time decides.
    Clock::time_point kept_until;  // guarded by the client's lock

    bool send(const QByteArray &frame)
    {
        // One frame may need several system calls, so without this lock the frames of two callers
        // could interleave and break the stream.
        std::lock_guard<std::mutex> guard(write_lock);
        return !input_closed && detail::write_frame(fd, frame);
    }

    void close_input()
    {
        std::lock_guard<std::mutex> guard(write_lock);
        // Closes the sending direction only: the helper sees the end of its input, while answers
        // already on their way can still be read.
        if (!input_closed)
            ::shutdown(fd, SHUT_WR);
        input_closed = true;
    }
};

class Client
{
public:
    static Client &instance()
    {
        // Never destroyed: reader threads may outlive static destruction at exit.
        static Client *client = new Client;
        return *client;
    }

    std::optional<Response> perform(const detail::Request &request, const ChunkHandler *on_chunk)
    {
        std::unique_lock<std::mutex> lock(_lock);
        // None is returned only here, before anything was sent, so a caller that then runs the
        // request itself does not run it twice.
        if (_shut_down || (!_current && !_start()))
            return std::nullopt;
        // An own reference, because _current may be reset or replaced while this call is still
        // waiting.
        std::shared_ptr<Process> process = _current;
        const quint64 id = _next_id++;
        auto pending = std::make_shared<Pending>();
        std::exception_ptr thrown;
        // Registered before the frame goes out: _deliver drops frames whose id it does not find,
        // so a quick answer would be lost and the caller would wait on.
        process->pending[id] = pending;
        process->last_call = Clock::now();
        lock.unlock();
        // A failed write means the helper is gone; its reader fails the call.
        process->send(detail::call_frame(id, request));
        lock.lock();
        for (;;) {
            // Queued chunks come before the look at done, so an answer that arrived right behind
            // the last chunk does not cut off the body.
            if (!pending->chunks.empty()) {
                const QByteArray chunk = std::move(pending->chunks.front());
                pending->chunks.pop_front();
                if (pending->cancelled)
                    continue;
                // The handler runs without the lock, so that the reader can go on queueing and
                // other calls are not held up by a slow handler.
                lock.unlock();
                bool more = false;
                try {
                    more = on_chunk && (*on_chunk)(chunk.constData(), static_cast<size_t>(chunk.size()));
                } catch (...) {
                    // Raised again once the helper has stopped the stream.
                    thrown = std::current_exception();
                }
                // No handler, a handler returning false and a handler that threw all end up here.
                // The loop then goes on, discarding chunks, until the helper settles the call.
                if (!more)
                    process->send(detail::cancel_frame(id));
                lock.lock();
                pending->cancelled = pending->cancelled || !more;
                continue;
            }
            if (pending->done)
                break;
            const std::atomic_bool *cancel = request.options.cancelled;
            if (!cancel) {
                // Without a flag to look at, only _deliver or the end of _read wakes this call.
                // Each wake-up goes round the loop again, so a spurious one does no harm.
                pending->changed.wait(lock);
            } else if (*cancel && !pending->cancelled) {
                // The helper stops the transfer; its late frames find no call.
                pending->cancelled = true;
                lock.unlock();
                process->send(detail::cancel_frame(id));
                lock.lock();
                break;
            } else {
                pending->changed.wait_for(lock, CANCEL_POLL);
            }
        }
        // Once erased, the reader can no longer reach the Pending, which is why it is read below
        // without the lock. An empty map is also what lets the process retire.
        process->pending.erase(id);
        process->last_call = Clock::now();
        // A finished call ends the hold of a warm-up; from here on the ordinary idle time applies.
        process->kept_until = {};
        lock.unlock();
        // The handler's own exception goes first, then a cancel for which the helper reported no
        // error, then the transport error. A handler that merely returned false therefore also
        // ends in an exception, not in a response.
        if (thrown)
            std::rethrow_exception(thrown);
        if (pending->cancelled && !pending->error)
            throw TransportError(TransportError::Kind::Aborted, QStringLiteral("Übertragung abgebrochen"));
        if (pending->error)
            throw *pending->error;
        return std::move(pending->response);
    }

    void warm_up(int keep_ms)
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_shut_down || (!_current && !_start()))
            return;
        // With keep_ms at 10000 and no call, the process passes the idle time of 3000 ms but stays
        // until the 10 seconds are over. If a helper already runs, only this hold is set anew.
        _current->kept_until = Clock::now() + std::chrono::milliseconds(keep_ms);
    }

    void shut_down()
    {
        std::unique_lock<std::mutex> lock(_lock);
        // Set before the lock is released, so that no call or warm-up can start another helper
        // while the running ones end.
        _shut_down = true;
        _current.reset();
        // A copy, because the readers erase their processes from _running while the loop below
        // works without the lock.
        const std::set<std::shared_ptr<Process>> running = _running;
        lock.unlock();
        for (const auto &process : running)
            process->close_input();
        lock.lock();
        const auto all_reaped = [this] { return _running.empty(); };
        // The helpers get half a second to end by themselves; those still listed afterwards are
        // killed.
        if (_reaped.wait_for(lock, std::chrono::milliseconds(500), all_reaped))
            return;
        for (const auto &process : _running)
            ::kill(process->pid, SIGKILL);
        // Killed processes still have to be reaped by their readers. This wait is bounded too, so
        // the whole shutdown waits about one second at most.
        _reaped.wait_for(lock, std::chrono::milliseconds(500), all_reaped);
    }

    qint64 running_pid()
    {
        std::lock_guard<std::mutex> guard(_lock);
        return _current ? _current->pid : 0;
    }

private:
    std::mutex _lock;
    std::shared_ptr<Process> _current;
    std::set<std::shared_ptr<Process>> _running;  // started and not yet reaped
    std::condition_variable _reaped;
    bool _shut_down = false;
    // Ids are not reused, so a late frame of an abandoned call cannot reach a newer one.
    quint64 _next_id = 1;
    // Each call without a helper tries the start again, but only the first failure is logged.
    bool _failure_logged = false;

    bool _start()
    {
        // Must be called with _lock held, since it sets _current and _running.
        const QString path = helper_path();
        if (path.isEmpty())
            return false;
        QString problem;
        auto process = std::make_shared<Process>();
        // A socket rather than pipes: writing to a helper that died must not
        // raise SIGPIPE in the program (see write_frame).
        int ends[2] = {-1, -1};
        // Close-on-exec keeps the original descriptors out of the child; the copies made for its
        // standard input and output do not carry that flag.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            problem = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
            const QByteArray file = QFile::encodeName(path);
            char *argv[] = {const_cast<char *>(file.constData()), nullptr};
            const int spawned = posix_spawn(&process->pid, file.constData(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            // posix_spawn returns the error number itself, so errno is not consulted here.
            if (spawned != 0)
                problem = QString::fromLocal8Bit(std::strerror(spawned));
        }
        // The child has its own copies. If this end stayed open here, the reader would see no end
        // of file when the helper exits.
        if (ends[1] >= 0)
            ::close(ends[1]);
        if (!problem.isEmpty()) {
            if (ends[0] >= 0)
                ::close(ends[0]);
            if (!_failure_logged)
                log().warning(QStringLiteral("Netzwerkhelfer nicht gestartet (%1): %2").arg(path, problem));
            _failure_logged = true;
            return false;
        }
        process->fd = ends[0];
        _current = process;
        _running.insert(process);
        // The thread's shared pointer keeps the Process alive until it is reaped. Nobody joins the
        // thread; shut_down waits for _running to empty instead.
        std::thread([this, process] { _read(process); }).detach();
        return true;
    }

    // Ends the helper once it has had no calls for the idle time.
    void _retire_if_idle(const std::shared_ptr<Process> &process)
    {
        // The check and the reset happen under the lock that perform registers with: a call either
        // registers first and keeps the process, or finds no current one and starts a new one.
        std::lock_guard<std::mutex> guard(_lock);
        const auto now = Clock::now();
        if (_current != process || !process->pending.empty() || now < process->kept_until
            || now - process->last_call < std::chrono::milliseconds(IDLE_MS))
            return;
        // The process stays in _running until it is reaped, so shut_down still waits for it, while
        // a new call may already start its successor.
        _current.reset();
        process->close_input();  // it ends at the end of its input
    }

    void _read(const std::shared_ptr<Process> &process)
    {
        for (;;) {
            pollfd ready{process->fd, POLLIN, 0};
            // The timeout drives the idle check: with steps of 250 ms and an idle time of 3000 ms,
            // a helper is retired roughly 3 to 3.25 seconds after its last call. A hang-up also
            // wakes the poll, and read_frame then reports the end.
            const int polled = poll(&ready, 1, 250);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled == 0) {
                _retire_if_idle(process);
                continue;
            }
            QByteArray payload;
            if (polled < 0 || !detail::read_frame(process->fd, payload))
                break;
            const std::optional<detail::Decoded> frame = detail::decode(payload);
            if (!frame)
                break;
            _deliver(*process, *frame);
        }
        // Marks the input as closed under write_lock before the descriptor is closed, so no sender
        // can write to a descriptor number that has since been given to something else.
        process->close_input();
        ::close(process->fd);
        int status = 0;
        // Waits without the client's lock, so other calls go on. Calls that were registered with
        // this process in the meantime are failed below.
        while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> guard(_lock);
        if (_current == process)
            _current.reset();
        _running.erase(process);
        _reaped.notify_all();
        if (!process->pending.empty())
            log().warning(QStringLiteral("Netzwerkhelfer unerwartet beendet (Status %1)").arg(status));
        // Calls already done keep their result; the others get an error, without which their
        // callers would wait forever.
        for (auto &[id, pending] : process->pending) {
            if (pending->done)
                continue;
            pending->error = TransportError(TransportError::Kind::Other, QStringLiteral("Netzwerkfehler"),
                                            QStringLiteral("Netzwerkhelfer beendet"));
            pending->done = true;
            pending->changed.notify_all();
        }
    }

    void _deliver(Process &process, const detail::Decoded &frame)
    {
        std::lock_guard<std::mutex> guard(_lock);
        const auto found = process.pending.find(frame.id);
        // The call was given up by its caller, so its late frames are dropped.
        if (found == process.pending.end())
            return;
        Pending &pending = *found->second;
        switch (frame.kind) {
        case Frame::Chunk: pending.chunks.push_back(frame.chunk); break;
        case Frame::Answer:
            pending.response = frame.response;
            pending.done = true;
            break;
        case Frame::Failure:
            pending.error = TransportError(frame.error_kind, frame.reason, frame.detail);
            pending.done = true;
            break;
        // Call and Cancel only travel towards the helper; coming from it they change nothing.
        default: return;
        }
        pending.changed.notify_all();
    }
};

}  // namespace

std::optional<Response> perform(const detail::Request &request, const ChunkHandler *on_chunk)
{
    return Client::instance().perform(request, on_chunk);
}

qint64 running_pid() { return Client::instance().running_pid(); }

void warm_up(int keep_ms) { Client::instance().warm_up(keep_ms); }

void shut_down() { Client::instance().shut_down(); }

}  // namespace snaplark::http::helper

#endif
