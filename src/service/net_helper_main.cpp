// snaplark-net: runs the program's HTTP calls (see http_helper.h). Calls come
// as frames on standard input, each runs on a thread of its own, answers go
// out on standard output. Ends when its input ends: the program retired it
// or is gone.
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "http_request.h"

using namespace snaplark::http;

namespace {

std::mutex out_lock;
std::mutex calls_lock;
std::map<quint64, std::shared_ptr<std::atomic<bool>>> cancelled;

void send(const QByteArray &frame)
{
    std::lock_guard<std::mutex> guard(out_lock);
    if (!detail::write_frame(1, frame))
        _exit(0);  // the program is gone
}

void run(quint64 id, const detail::Request &request, const std::shared_ptr<std::atomic<bool>> &stop)
{
    const ChunkHandler forward = [&](const char *data, size_t size) {
        if (*stop)
            return false;
        send(detail::chunk_frame(id, data, size));
        return true;
    };
    // A cancel stops the transfer even while no chunk arrives.
    detail::Request call = request;
    call.options.cancelled = stop.get();
    try {
        send(detail::answer_frame(id, detail::perform_here(call, &forward)));
    } catch (const TransportError &e) {
        send(detail::failure_frame(id, e.kind(), e.message(), e.detail()));
    } catch (const std::exception &e) {
        send(detail::failure_frame(id, TransportError::Kind::Other, QStringLiteral("Netzwerkfehler"),
                                   QString::fromLocal8Bit(e.what())));
    }
    std::lock_guard<std::mutex> guard(calls_lock);
    cancelled.erase(id);
}

}  // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    QByteArray payload;
    while (detail::read_frame(0, payload)) {
        const std::optional<detail::Decoded> frame = detail::decode(payload);
        if (!frame)
            break;
        std::lock_guard<std::mutex> guard(calls_lock);
        if (frame->kind == detail::Frame::Call) {
            auto stop = std::make_shared<std::atomic<bool>>(false);
            cancelled[frame->id] = stop;
            std::thread(run, frame->id, frame->request, stop).detach();
        } else if (frame->kind == detail::Frame::Cancel) {
            if (const auto found = cancelled.find(frame->id); found != cancelled.end())
                *found->second = true;
        }
    }
    // Calls still running are of no use to anyone now.
    _exit(0);
}
