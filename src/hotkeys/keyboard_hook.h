#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>
#include <QStringList>

#include "errors.h"

// The system's global hotkeys: keys with their modifiers taken for this
// program whichever window has the focus (X11: passive grabs on the root
// window; Windows: system hotkeys), and a recorder that takes the next key
// the user presses. One variant per window system, chosen by the build; what
// they decide about keys lives in hook_keys.h.
namespace snaplark::hotkeys {

SNAPLARK_ERROR(HookError);

// What a listener reports, on the hook's own thread; `index` is the key's
// place in the list given to listen().
struct ListenHandlers {
    // A hotkey went down: once per press, not per repeat of a held key.
    std::function<void(int index)> pressed;
    // No key on this system: unknown, a lone modifier, not on the keyboard.
    std::function<void(int index)> invalid;
    // Another program holds the key already.
    std::function<void(int index)> taken;
};

// The next key the user presses with its modifiers, as a key name.
using RecordHandler = std::function<void(const QString &name)>;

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
    // Takes the keys of these names on the hook's own thread and returns once
    // the usable ones are live (invalid and taken ones reported before). With
    // none live the listener has ended. HookError when it cannot start.
    virtual std::unique_ptr<KeyboardListener> listen(const QStringList &names, ListenHandlers handlers) = 0;
    // Takes the whole keyboard until a key other than a modifier goes down,
    // reports it and ends; no other program sees that key. HookError when
    // the keyboard cannot be had.
    virtual std::unique_ptr<KeyboardListener> record(RecordHandler recorded) = 0;
};

using HookLoader = std::function<std::unique_ptr<KeyboardHook>()>;

// This platform's hook; HookError when it cannot be used on this system.
std::unique_ptr<KeyboardHook> load_keyboard_hook();

}  // namespace snaplark::hotkeys
