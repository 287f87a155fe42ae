/*
 * Keeps the life cycle common to threaded listeners: run_thread() starts the body, the body
 * reports its end through finish(), and that wakes wait(), which then joins the thread.
 */
#include "keyboard_hook.h"

#include <chrono>

namespace snaplark::hotkeys {

bool ThreadedListener::wait(int timeout_ms)
{
    {
        std::unique_lock<std::mutex> lock(_state_lock);
        if (timeout_ms < 0)
            _ended_changed.wait(lock, [this] { return _ended; });
        else if (!_ended_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return _ended; }))
            return false;
    }
    // The end is announced shortly before the thread function returns; joining covers that
    // remainder.
    join();
    return true;
}

QString ThreadedListener::error() const
{
    std::lock_guard<std::mutex> lock(_state_lock);
    return _error;
}

void ThreadedListener::run_thread(std::function<void()> body) { _thread = std::thread(std::move(body)); }

void ThreadedListener::join()
{
    std::lock_guard<std::mutex> lock(_join_lock);
    // A thread cannot join itself, and once joined it is no longer joinable, so repeated calls do
    // nothing.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
        _thread.join();
}

void ThreadedListener::finish(const QString &failure)
{
    std::lock_guard<std::mutex> lock(_state_lock);
    _error = failure;
    _ended = true;
    _ended_changed.notify_all();
}

}  // namespace snaplark::hotkeys
