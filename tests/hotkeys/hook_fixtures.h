#pragma once

// Keyboard hooks for the tests: a scripted one that plays a fixed list of
// hotkey presses through the worker's handlers on its own thread, and a
// watching wrapper around the real X11 hook that tells when its keys are
// live. Plus another X client that holds keys or the whole keyboard.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QVector>

#include <xcb/xcb.h>

#include "hook_keys.h"
#include "keyboard_hook.h"
#include "keyboard_hook_x11.h"
#include "keynames.h"

namespace snaplark::testing {

using hotkeys::ListenHandlers;
using hotkeys::RecordHandler;

// Plays its script on a thread of its own and ends.
class ScriptedListener : public hotkeys::KeyboardListener
{
public:
    ScriptedListener(std::function<void()> script, QString failure) : _error(std::move(failure))
    {
        _thread = std::thread(std::move(script));
    }
    ~ScriptedListener() override { wait(); }
    void stop() override {}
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

// Names without a key are invalid, names in `taken` held by another
// program; then the presses (names) are played.
class ScriptedHook : public hotkeys::KeyboardHook
{
public:
    ScriptedHook(QStringList presses, QString failure = {}, QString start_failure = {}, QStringList taken = {})
        : _presses(std::move(presses)), _failure(std::move(failure)), _start_failure(std::move(start_failure)),
          _taken(std::move(taken))
    {
    }
    std::unique_ptr<hotkeys::KeyboardListener> listen(const QStringList &names, ListenHandlers handlers) override
    {
        if (!_start_failure.isEmpty())
            throw hotkeys::HookError(_start_failure);
        QStringList live;
        for (int i = 0; i < names.size(); ++i) {
            if (hotkeys::x11_keysym(keynames::_split(names[i]).second) == 0)
                handlers.invalid(i);
            else if (_taken.contains(names[i]))
                handlers.taken(i);
            else
                live << names[i];
        }
        const QStringList presses = _presses;
        return std::make_unique<ScriptedListener>(
            [=] {
                for (const QString &name : presses) {
                    if (live.contains(name))
                        handlers.pressed(int(names.indexOf(name)));
                }
            },
            _failure);
    }
    std::unique_ptr<hotkeys::KeyboardListener> record(RecordHandler recorded) override
    {
        if (!_start_failure.isEmpty())
            throw hotkeys::HookError(_start_failure);
        const QString first = _presses.value(0);
        return std::make_unique<ScriptedListener>([=] { recorded(first); }, _failure);
    }

private:
    QStringList _presses;
    QString _failure;
    QString _start_failure;
    QStringList _taken;
};

// What a watching hook saw: how often its keys went live, how often it
// started recording.
struct Watch {
    std::atomic_int listening{0};
    std::atomic_int recording{0};
};

class WatchingHook : public hotkeys::KeyboardHook
{
public:
    WatchingHook(std::unique_ptr<hotkeys::KeyboardHook> inner, Watch *watch)
        : _inner(std::move(inner)), _watch(watch)
    {
    }
    std::unique_ptr<hotkeys::KeyboardListener> listen(const QStringList &names, ListenHandlers handlers) override
    {
        auto listener = _inner->listen(names, std::move(handlers));
        ++_watch->listening;
        return listener;
    }
    std::unique_ptr<hotkeys::KeyboardListener> record(RecordHandler recorded) override
    {
        auto recorder = _inner->record(std::move(recorded));
        ++_watch->recording;
        return recorder;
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

// Another X client on the test display: holds hotkeys (every lock state)
// or the whole keyboard, until it goes.
class KeyHolder
{
public:
    KeyHolder()
    {
        _c = xcb_connect(nullptr, nullptr);
        _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    }
    ~KeyHolder() { xcb_disconnect(_c); }

    // keysym with X modifier bits (Shift 1, Control 4, Mod1 8, Mod4 64); true when held.
    bool hold(quint32 keysym, quint16 modifiers)
    {
        const xcb_setup_t *setup = xcb_get_setup(_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto *map = xcb_get_keyboard_mapping_reply(
            _c, xcb_get_keyboard_mapping(_c, setup->min_keycode, quint8(count)), nullptr);
        if (!map)
            return false;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        int keycode = 0;
        for (int i = 0; i < count && !keycode; ++i) {
            if (syms[i * map->keysyms_per_keycode] == keysym)
                keycode = setup->min_keycode + i;
        }
        std::free(map);
        if (!keycode)
            return false;
        bool held = true;
        for (const quint16 lock : {0, 2, 16, 18}) {
            xcb_generic_error_t *error = xcb_request_check(
                _c, xcb_grab_key_checked(_c, 0, _root, quint16(modifiers | lock), xcb_keycode_t(keycode),
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            held &= !error;
            std::free(error);
        }
        return held;
    }

    bool hold_keyboard()
    {
        auto *reply = xcb_grab_keyboard_reply(
            _c, xcb_grab_keyboard(_c, 0, _root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return held;
    }

private:
    xcb_connection_t *_c = nullptr;
    xcb_window_t _root = 0;
};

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
        _seen += QString::fromLocal8Bit(_process.readAllStandardOutput());
        return _seen;
    }
    // Whether xev printed a press of this keysym ("0x53, S") after `from`.
    bool got_press(const QString &keysym, int from = 0)
    {
        const QStringList events = output().mid(from).split(QStringLiteral("\n\n"));
        return std::any_of(events.begin(), events.end(), [&](const QString &event) {
            return event.trimmed().startsWith(QStringLiteral("KeyPress"))
                && event.contains(QStringLiteral("(keysym ") + keysym + QLatin1Char(')'));
        });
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

