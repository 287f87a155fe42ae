/*
 * Test doubles and helper processes for code that listens to the keyboard. ScriptedHook::listen()
 * hands its event list to a ScriptedListener, while watching_loader() makes a factory whose hooks
 * pass real events on and record them in a Watch. That Watch is shared by the hook's thread and
 * the test and is not owned by the hook, so it must outlive the hook and its listeners.
 * FocusedClient and ServerWithoutRecord keep an external program running for as long as the object
 * lives.
 */
#pragma once

// Keyboard hooks for the tests: a scripted one that plays a fixed list of key
// events through the worker's handlers on its own thread, and a watching
// wrapper around the real X11 hook that tells when it listens and logs every
// event after the worker's handler has seen it.

#include <atomic>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QVector>

#include "hook_keys.h"
#include "keyboard_hook.h"
#include "keyboard_hook_x11.h"

namespace snaplark::testing {

using hotkeys::HookKey;
using hotkeys::KeyHandler;

struct KeyEvent {
    bool press;
    HookKey key;
};

// The name must be one that x11_named_key() knows, as the result is dereferenced right away.
// Character keys cannot be made this way.
inline KeyEvent press(const QString &name) { return {true, *hotkeys::x11_named_key(name)}; }
inline KeyEvent release(const QString &name) { return {false, *hotkeys::x11_named_key(name)}; }

class ScriptedListener : public hotkeys::KeyboardListener
{
public:
    ScriptedListener(QVector<KeyEvent> events, QString failure, KeyHandler on_press, KeyHandler on_release)
    {
        // The thread gets its own copies of the events and handlers. It starts in the constructor
        // body, when all members exist, since it writes _error through this.
        _thread = std::thread([=] {
            for (const KeyEvent &event : events) {
                const KeyHandler &handler = event.press ? on_press : on_release;
                // A missing handler skips the event; a handler that returns false ends the script
                // early.
                if (handler && !handler(event.key))
                    break;
            }
            // Set last, also after an early end. The thread writes it without a lock, so error()
            // is to be read after wait() has returned.
            _error = failure;
        });
    }
    // Destroying a std::thread that is still joinable would end the program, so the destructor
    // joins first.
    ~ScriptedListener() override { wait(); }
    // Nothing to stop: the list is finite and the thread ends by itself.
    void stop() override {}
    // Ignores the timeout and waits to the end. The mutex lets several threads call it, the later
    // ones finding nothing left to join. It must not be called from a key handler, as the thread
    // would then join itself.
    bool wait(int = -1) override
    {
        std::lock_guard<std::mutex> lock(_join);
        if (_thread.joinable())
            _thread.join();
        return true;
    }
    QString error() const override { return _error; }

private:
    std::thread _thread;
    std::mutex _join;
    QString _error;
};

class ScriptedHook : public hotkeys::KeyboardHook
{
public:
    // The failure is what the listener reports after playing its events; start_failure makes
    // listen() itself throw.
    ScriptedHook(QVector<KeyEvent> events, QString failure = {}, QString start_failure = {})
        : _events(std::move(events)), _failure(std::move(failure)), _start_failure(std::move(start_failure))
    {
    }
    std::optional<HookKey> named_key(const QString &name) const override { return hotkeys::x11_named_key(name); }
    HookKey char_key(const QString &character) const override { return hotkeys::x11_char_key(character); }
    std::unique_ptr<hotkeys::KeyboardListener> listen(KeyHandler on_press, KeyHandler on_release) override
    {
        if (!_start_failure.isEmpty())
            throw hotkeys::HookError(_start_failure);
        // The events are copied, not moved, so every call of listen() plays the full list again.
        return std::make_unique<ScriptedListener>(_events, _failure, std::move(on_press), std::move(on_release));
    }

private:
    QVector<KeyEvent> _events;
    QString _failure;
    QString _start_failure;
};

// What a watching hook saw, in the order the hook's thread handled it.
struct Watch {
    // Goes up after each listen() that succeeded. Nothing in the hook lowers it when a listener
    // ends.
    std::atomic_int listening{0};
    // Guards the log; mutable so that count() can stay const. Code that reads the log directly has
    // to hold it too.
    mutable std::mutex lock;
    QStringList log;  // "+name" / "-name", name or character

    void add(bool press, const HookKey &key)
    {
        std::lock_guard<std::mutex> guard(lock);
        log << (press ? QStringLiteral("+") : QStringLiteral("-")) + (key.named() ? key.name : key.character);
    }
    // Compares whole entries: "+s" does not count "+shift".
    int count(const QString &entry) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return log.count(entry);
    }
};

class WatchingHook : public hotkeys::KeyboardHook
{
public:
    WatchingHook(std::unique_ptr<hotkeys::KeyboardHook> inner, Watch *watch)
        : _inner(std::move(inner)), _watch(watch)
    {
    }
    std::optional<HookKey> named_key(const QString &name) const override { return _inner->named_key(name); }
    HookKey char_key(const QString &character) const override { return _inner->char_key(character); }
    std::unique_ptr<hotkeys::KeyboardListener> listen(KeyHandler on_press, KeyHandler on_release) override
    {
        // With a local copy the handlers capture the pointer and not this, so they do not depend
        // on the hook object staying alive.
        Watch *watch = _watch;
        auto listener = _inner->listen(
            [=](const HookKey &key) {
                // The worker's handler runs before the entry is written: a test that sees "+s"
                // knows the press has been dealt with. The answer is passed on unchanged, so a
                // false is logged and still reaches the inner hook.
                const bool go_on = !on_press || on_press(key);
                watch->add(true, key);
                return go_on;
            },
            [=](const HookKey &key) {
                const bool go_on = !on_release || on_release(key);
                watch->add(false, key);
                return go_on;
            });
        // Reached only if the inner listen() did not throw.
        ++watch->listening;
        return listener;
    }

private:
    std::unique_ptr<hotkeys::KeyboardHook> _inner;
    Watch *_watch;
};

inline hotkeys::HookLoader watching_loader(Watch *watch, const QByteArray &display = {})
{
    // The X11 hook is loaded when the loader is called, not when it is made, so errors in loading
    // appear at the call.
    return [=] { return std::make_unique<WatchingHook>(hotkeys::load_x11_keyboard_hook(display), watch); };
}

inline bool xdotool(const QStringList &arguments)
{
    // Blocks until the program ends. A program that cannot be started gives a negative code and so
    // counts as false.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Open file descriptors of this process (X connections are sockets among them).
inline int open_fds()
{
    // QDir::System brings in the entries for sockets and pipes. The descriptor used for the
    // listing is counted too, so compare two calls and do not rely on a single figure.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
}

// xev: another client whose window has the input focus; it prints the keys
// it gets.
class FocusedClient
{
public:
    FocusedClient()
    {
        _process.start(QStringLiteral("xev"), {QStringLiteral("-event"), QStringLiteral("keyboard"),
                                               QStringLiteral("-name"), QStringLiteral("snaplark-focus")});
        _process.waitForStarted();
        QProcess search;
        // With --sync the search waits until the window exists, here for ten seconds at most. If
        // none turned up, window stays empty and the focus is left alone.
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                 QStringLiteral("--name"), QStringLiteral("^snaplark-focus$")});
        search.waitForFinished(10000);
        window = QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0).trimmed();
        if (!window.isEmpty())
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }
    ~FocusedClient()
    {
        _process.kill();
        _process.waitForFinished(3000);
    }
    // What xev printed so far.
    QString output()
    {
        // Reading empties the process's buffer, so the text is collected for later calls. New
        // output arrives through the event loop, which has to run between two polls.
        _seen += QString::fromLocal8Bit(_process.readAllStandardOutput());
        return _seen;
    }
    QString focused_window()
    {
        QProcess get;
        get.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        get.waitForFinished(5000);
        return QString::fromLatin1(get.readAllStandardOutput()).trimmed();
    }

    QString window;

private:
    QProcess _process;
    QString _seen;
};

}  // namespace snaplark::testing

namespace snaplark::testing {

// A second X server without the RECORD extension; ends with the object.
class ServerWithoutRecord
{
public:
    ServerWithoutRecord()
    {
        // Takes the first display number that has neither a socket nor a lock file, for instance
        // 150, giving ":150" and X150. If all fifty are taken, display and socket stay empty.
        for (int n = 150; n < 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            display = QStringLiteral(":%1").arg(n).toLatin1();
            socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            break;
        }
        _process.start(QStringLiteral("Xvfb"), {QString::fromLatin1(display), QStringLiteral("-extension"),
                                                QStringLiteral("RECORD"), QStringLiteral("-noreset"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("320x240x24")});
        _process.waitForStarted();
    }
    ~ServerWithoutRecord()
    {
        // Asks the server to quit instead of killing it, so that it can remove its socket and lock
        // file; leftovers would make the search above skip that number.
        _process.terminate();
        _process.waitForFinished(3000);
    }
    // A started process does not accept clients yet. The socket file appears later, so callers
    // poll this.
    bool ready() const { return QFile::exists(socket); }

    QByteArray display;
    QString socket;

private:
    QProcess _process;
};

}  // namespace snaplark::testing
