#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QString>

#include "errors.h"

// The global keyboard hook: sees every key press and release of the desktop,
// whichever window has the focus. One variant per window system, chosen by
// the build; what they decide about keys lives in hook_keys.h.
namespace snaplark::hotkeys {

SNAPLARK_ERROR(HookError);

// A key as the hook reports it: a named key ("print_screen", "f5", "shift",
// or the hook's own name for keys outside that list), or a character key
// carrying its character and/or the system's code for the key.
struct HookKey {
    QString name;
    QString character;
    quint32 vk = 0;

    bool named() const { return !name.isEmpty(); }
    // A named key is its name; a character key is its character and code.
    friend bool operator==(const HookKey &a, const HookKey &b)
    {
        if (a.named() || b.named())
            return a.name == b.name;
        return a.character == b.character && a.vk == b.vk;
    }
    friend bool operator!=(const HookKey &a, const HookKey &b) { return !(a == b); }
};

// Called on the hook's own thread; returning false ends the listener.
using KeyHandler = std::function<bool(const HookKey &key)>;

class KeyboardListener
{
public:
    virtual ~KeyboardListener() = default;
    // Ends the listener; any thread, any number of times.
    virtual void stop() = 0;
    // Waits until the hook's thread has ended; false when it still runs after
    // timeout_ms (negative: no limit).
    virtual bool wait(int timeout_ms = -1) = 0;
    // Why the hook ended on its own; empty after a stop or a handler's end.
    virtual QString error() const = 0;
};

// The bookkeeping every variant's listener shares: its own thread, the wait
// for its end and the reason it ended.
class ThreadedListener : public KeyboardListener
{
public:
    bool wait(int timeout_ms = -1) override;
    QString error() const override;

protected:
    void run_thread(std::function<void()> body);
    // Joins the thread unless called on it; safe from several threads.
    void join();
    // Called on the hook's thread as its last step.
    void finish(const QString &failure);

private:
    std::thread _thread;
    std::mutex _join_lock;
    mutable std::mutex _state_lock;
    std::condition_variable _ended_changed;
    bool _ended = false;
    QString _error;
};

class KeyboardHook
{
public:
    virtual ~KeyboardHook() = default;
    // The named key of that name when this platform has it.
    virtual std::optional<HookKey> named_key(const QString &name) const = 0;
    // The key that types this character.
    virtual HookKey char_key(const QString &character) const = 0;
    // Starts listening on the hook's own thread; HookError when it cannot.
    virtual std::unique_ptr<KeyboardListener> listen(KeyHandler on_press, KeyHandler on_release = {}) = 0;
};

using HookLoader = std::function<std::unique_ptr<KeyboardHook>()>;

// This platform's hook; HookError when it cannot be used on this system.
std::unique_ptr<KeyboardHook> load_keyboard_hook();

}  // namespace snaplark::hotkeys
