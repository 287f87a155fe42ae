/*
 * Listens for key presses and releases on an X server through the RECORD extension and hands them
 * to callbacks on a thread of its own. load_x11_keyboard_hook() probes the server once; each
 * listen() then builds an X11Listener, whose thread opens two connections, one for requests and
 * the keymap, one for the recorded stream. start() blocks until that thread reports success or an
 * error through a promise. Recorded data runs through on_record(), on_event() and key_event(),
 * which tracks the modifiers and calls the handlers. Other threads reach the running hook through
 * the atomic stop flag and the wake pipe, the rest of its state stays on the hook thread.
 */
#include "keyboard_hook_x11.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <X11/extensions/record.h>

#include "hook_keys.h"

namespace snaplark::hotkeys {

namespace {

// Limits both the wait in start() and, from a later starting point, the wait for the first
// recorded data in begin_recording().
constexpr auto START_TIMEOUT = std::chrono::seconds(5);
constexpr int END_OF_DATA_MS = 150;

// For messages only: an empty name is shown as the value of $DISPLAY, which is what XOpenDisplay()
// uses when given a null pointer.
QString display_label(const QByteArray &name)
{
    return QString::fromLocal8Bit(name.isEmpty() ? qgetenv("DISPLAY") : name);
}

class X11Listener final : public ThreadedListener
{
public:
    X11Listener(QByteArray display, KeyHandler on_press, KeyHandler on_release)
        : _display_name(std::move(display)), _on_press(std::move(on_press)), _on_release(std::move(on_release))
    {
    }

    ~X11Listener() override
    {
        // The thread runs on members of this class and polls the pipe, so it must be gone before
        // the descriptors are closed and the members die.
        stop();
        join();
        for (int fd : _wake) {
            // Still -1 when start() was not called or could not create the pipe.
            if (fd >= 0)
                ::close(fd);
        }
    }

    // Returns once the server records; otherwise throws HookError. An empty string in the promise
    // means success, anything else is the error text.
    void start()
    {
        // Non-blocking on both ends: the loop that empties the pipe in listen_loop() must end when
        // nothing is left, and stop() must not hang on a full pipe.
        if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw HookError(QStringLiteral("Interner Fehler: kein Weck-Kanal (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
        std::future<QString> started = _started.get_future();
        run_thread([this] { body(); });
        if (started.wait_for(START_TIMEOUT) != std::future_status::ready) {
            // No join here: the flag tells the thread to give up, and the destructor joins it when
            // listen() unwinds its unique_ptr.
            stop();
            throw HookError(QStringLiteral("Der X-Server antwortet nicht"));
        }
        const QString why = started.get();
        if (!why.isEmpty()) {
            join();
            throw HookError(why);
        }
    }

    void stop() override
    {
        // The flag goes first, so that a thread woken by the byte already sees it. Repeated calls
        // do no harm, and a failed write on a full pipe does not matter, since unread bytes wake
        // the poll anyway.
        _stop_requested = true;
        if (_wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(_wake[1], &byte, 1);
        }
    }

private:
    // The whole life of the hook thread. On failure the connections are closed before the promise
    // is set, so the caller sees the error only after the cleanup. On success the promise must
    // come first, because listen_loop() returns only when listening ends.
    void body()
    {
        QString why = open();
        if (why.isEmpty())
            why = begin_recording();
        if (!why.isEmpty()) {
            close_connections();
            finish({});
            _started.set_value(why);
            return;
        }
        _started.set_value({});
        const QString failure = listen_loop();
        close_connections();
        finish(failure);
    }

    // Returns an empty string or the error text. Whatever was opened before an error stays in the
    // members for close_connections() to release.
    QString open()
    {
        const QByteArray name = _display_name;
        _control = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
        // The recorded stream occupies a connection of its own; requests such as disabling the
        // context have to go over the other one.
        _data = _control ? XOpenDisplay(name.isEmpty() ? nullptr : name.constData()) : nullptr;
        if (!_control || !_data)
            return QStringLiteral("Keine Verbindung zum X-Server %1").arg(display_label(name));
        // A lost server ends this hook with an error instead of the process.
        XSetIOErrorExitHandler(_control, &X11Listener::on_io_error, this);
        XSetIOErrorExitHandler(_data, &X11Listener::on_io_error, this);
        int major = 0;
        int minor = 0;
        if (!XRecordQueryVersion(_control, &major, &minor))
            return QStringLiteral("Der X-Server bietet die Erweiterung RECORD nicht an");
        // Read before recording starts, so the very first key can be translated.
        read_keymap();
        // The server hands recorded data to this client only when it flushes
        // output to some client, and a key that no window takes makes no
        // output. Taking the keys that reach the root window here gives every
        // key some output, so it is reported at once.
        XSelectInput(_control, DefaultRootWindow(_control), KeyPressMask | KeyReleaseMask);
        // Waits until the server has processed the selection, so it is in force before recording
        // begins.
        XSync(_control, False);
        return {};
    }

    // Creates the context on _control, enables it on _data and then reads _data until on_record()
    // has seen the start of data.
    QString begin_recording()
    {
        XRecordRange *range = XRecordAllocRange();
        if (!range)
            return QStringLiteral("Kein Speicher für die Tastaturaufzeichnung");
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        // Mapping changes in order with the keys (a tool that types a key
        // outside the keymap maps it just before pressing it).
        range->delivered_events.first = MappingNotify;
        range->delivered_events.last = MappingNotify;
        XRecordClientSpec clients = XRecordAllClients;
        _context = XRecordCreateContext(_control, 0, &clients, 1, &range, 1);
        XFree(range);
        // The two connections are not ordered against each other. This round trip makes sure the
        // server knows the context before _data refers to it.
        XSync(_control, False);
        if (!_context || _lost)
            return QStringLiteral("Die Tastaturaufzeichnung ließ sich nicht einrichten");
        // Returns at once; on_record() is called later from XRecordProcessReplies(), hence on this
        // thread.
        if (!XRecordEnableContextAsync(_data, _context, &X11Listener::on_record, reinterpret_cast<XPointer>(this)))
            return QStringLiteral("Die Tastaturaufzeichnung ließ sich nicht starten");
        XFlush(_data);
        // Ready only once the server records: a key pressed right after
        // listen() returns is seen.
        const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
        // A stop request also leaves this loop and counts as success; listen_loop() then returns
        // at its first check of the flag.
        while (!_recording && !_lost && !_stop_requested) {
            // Worked out anew on each pass, so early wake-ups do not extend the limit: after 1.2
            // s, 3800 ms are left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return QStringLiteral("Der X-Server hat die Tastaturaufzeichnung nicht begonnen");
            pollfd fd{ConnectionNumber(_data), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
            XRecordProcessReplies(_data);
        }
        if (_lost)
            return QStringLiteral("Die Verbindung zum X-Server ist abgebrochen");
        return {};
    }

    // Returns an empty string for an intended end and an error text for a lost connection or a
    // failed poll.
    QString listen_loop()
    {
        for (;;) {
            // Comes before the poll because poll() sees only the socket, not data Xlib has already
            // read from it. The callbacks run in here and may set the flags checked below.
            XRecordProcessReplies(_data);
            if (_lost)
                return QStringLiteral("Die Verbindung zum X-Server ist abgebrochen");
            if (_stop_requested || _handler_ended)
                return {};
            drain_control();
            if (_lost)
                return QStringLiteral("Die Verbindung zum X-Server ist abgebrochen");
            if (_keymap_stale)
                read_keymap();
            pollfd fds[3] = {{ConnectionNumber(_data), POLLIN, 0},
                             {ConnectionNumber(_control), POLLIN, 0},
                             {_wake[0], POLLIN, 0}};
            // No timeout is needed, as stop() writes to the pipe. A signal (EINTR) just leads to
            // another pass.
            const int ready = ::poll(fds, 3, -1);
            if (ready < 0 && errno != EINTR)
                return QStringLiteral("Fehler beim Warten auf Tasten: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            if (ready > 0 && fds[2].revents) {
                char buffer[16];
                // Empties the pipe, otherwise the next poll would return at once.
                while (::read(_wake[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    // Copes with every stage of setup: no context, one connection or none. After a lost connection
    // no further requests are sent, the displays are only closed.
    void close_connections()
    {
        if (_context && _control && !_lost) {
            XRecordDisableContext(_control, _context);
            XRecordFreeContext(_control, _context);
            XSync(_control, False);
            // Let the data connection see its end of data before it closes.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(END_OF_DATA_MS);
            // Goes on until on_record() sees the end of data, at most END_OF_DATA_MS.
            while (_recording && !_lost) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                pollfd fd{ConnectionNumber(_data), POLLIN, 0};
                ::poll(&fd, 1, int(left.count()));
                XRecordProcessReplies(_data);
            }
        }
        _context = 0;
        if (_data)
            XCloseDisplay(_data);
        if (_control)
            XCloseDisplay(_control);
        _data = nullptr;
        _control = nullptr;
    }

    // The root window's key events are not needed, only their output.
    // (MappingNotify comes here as well: it goes to every client.)
    void drain_control()
    {
        // XPending() itself can discover a broken connection, so _lost is checked on each pass.
        while (!_lost && XPending(_control)) {
            XEvent event;
            XNextEvent(_control, &event);
            if (event.type == MappingNotify)
                _keymap_stale = true;
        }
    }

    // Stores the table flat: the keysyms of keycode k start at (k - min_keycode) * per_keycode.
    // With a minimum of 8 and 7 per key, keycode 38 starts at 210. If the server returns no
    // mapping, the table stays empty with 0 per key.
    void read_keymap()
    {
        _keymap_stale = false;
        int min_keycode = 0;
        int max_keycode = 0;
        XDisplayKeycodes(_control, &min_keycode, &max_keycode);
        int per = 0;
        KeySym *syms = XGetKeyboardMapping(_control, KeyCode(min_keycode), max_keycode - min_keycode + 1, &per);
        X11Keymap map;
        map.min_keycode = min_keycode;
        map.per_keycode = syms ? per : 0;
        if (syms) {
            const int count = (max_keycode - min_keycode + 1) * per;
            map.keysyms.reserve(count);
            for (int i = 0; i < count; ++i)
                map.keysyms.append(quint32(syms[i]));
            XFree(syms);
        }
        _keymap = std::move(map);
    }

    // Called by Xlib from inside whichever call hits the broken connection, so it only sets a
    // flag; the callers check it afterwards.
    static void on_io_error(Display *, void *closure) { static_cast<X11Listener *>(closure)->_lost = true; }

    static void on_record(XPointer closure, XRecordInterceptData *data)
    {
        auto *self = reinterpret_cast<X11Listener *>(closure);
        switch (data->category) {
        case XRecordStartOfData:
            self->_recording = true;
            break;
        case XRecordEndOfData:
            self->_recording = false;
            break;
        case XRecordFromServer:
            // data_len counts units of 4 bytes; an xEvent has 32 bytes, so at least 8 units are
            // needed.
            if (data->data && data->data_len * 4 >= sizeof(xEvent))
                self->on_event(reinterpret_cast<const xEvent *>(data->data));
            break;
        default:
            break;
        }
        // The callback owns the data and must free it for every category, including those ignored
        // above.
        XRecordFreeData(data);
    }

    void on_event(const xEvent *event)
    {
        // The top bit marks events sent by a client: 0x82 becomes 2, KeyPress.
        const int type = event->u.u.type & 0x7f;
        if (type == MappingNotify) {
            _keymap_stale = true;
            return;
        }
        if (type != KeyPress && type != KeyRelease)
            return;
        // A held key's auto-repeat comes as further presses without releases.
        key_event(type == KeyPress, event->u.u.detail);
    }

    void key_event(bool press, int keycode)
    {
        // Reads the new keymap before translating, so a key mapped just before its press gets its
        // new meaning.
        if (_keymap_stale)
            read_keymap();
        const quint32 base = x11_base_keysym(_keymap, keycode);
        // Taken before the modifiers are updated: a Shift press is itself translated with the
        // state before it.
        const quint32 keysym = x11_keysym(_keymap, keycode, _modifiers);
        if (base == XK_Shift_L || base == XK_Shift_R)
            _modifiers.shift = press;
        else if (base == XK_Caps_Lock && press)
            _modifiers.caps_lock = !_modifiers.caps_lock;
        // One call to XRecordProcessReplies() can deliver several events; those after the end no
        // longer reach a handler.
        if (_handler_ended || _stop_requested)
            return;
        const char *symbol = XKeysymToString(keysym ? keysym : base);
        const HookKey key = x11_key(base, keysym, symbol ? QString::fromLatin1(symbol) : QString());
        const KeyHandler &handler = press ? _on_press : _on_release;
        // A handler ends the listening by returning false; listen_loop() sees the flag once the
        // current data is processed. An empty handler is skipped.
        if (handler && !handler(key))
            _handler_ended = true;
    }

    const QByteArray _display_name;
    const KeyHandler _on_press;
    const KeyHandler _on_release;
    // The hook thread polls [0], stop() writes to [1].
    int _wake[2] = {-1, -1};
    std::promise<QString> _started;
    std::atomic_bool _stop_requested{false};


    // Hook thread only.
    Display *_control = nullptr;
    Display *_data = nullptr;
    XRecordContext _context = 0;
    X11Keymap _keymap;
    X11Modifiers _modifiers;
    bool _recording = false;
    // Never reset: once set, no more requests go to the server.
    bool _lost = false;
    bool _keymap_stale = false;
    bool _handler_ended = false;
};

// Holds just the display name; every listen() opens connections of its own.
class X11KeyboardHook final : public KeyboardHook
{
public:
    explicit X11KeyboardHook(QByteArray display) : _display(std::move(display)) {}

    std::optional<HookKey> named_key(const QString &name) const override { return x11_named_key(name); }
    HookKey char_key(const QString &character) const override { return x11_char_key(character); }

    std::unique_ptr<KeyboardListener> listen(KeyHandler on_press, KeyHandler on_release) override
    {
        auto listener = std::make_unique<X11Listener>(_display, std::move(on_press), std::move(on_release));
        // If this throws, the unique_ptr destroys the listener, which joins its thread.
        listener->start();
        return listener;
    }

private:
    const QByteArray _display;
};

}  // namespace

// Connects only to check, so an unreachable server or a missing RECORD shows up at load time
// rather than at the first listen().
std::unique_ptr<KeyboardHook> load_x11_keyboard_hook(const QByteArray &display_name)
{
    Display *display = XOpenDisplay(display_name.isEmpty() ? nullptr : display_name.constData());
    if (!display)
        throw HookError(QStringLiteral("Keine Verbindung zum X-Server %1").arg(display_label(display_name)));
    int major = 0;
    int minor = 0;
    const bool record = XRecordQueryVersion(display, &major, &minor);
    // Closed before the result is judged, so the error path releases it too.
    XCloseDisplay(display);
    if (!record)
        throw HookError(QStringLiteral("Der X-Server bietet die Erweiterung RECORD nicht an"));
    return std::make_unique<X11KeyboardHook>(display_name);
}

std::unique_ptr<KeyboardHook> load_keyboard_hook()
{
    return load_x11_keyboard_hook();
}

}  // namespace snaplark::hotkeys
