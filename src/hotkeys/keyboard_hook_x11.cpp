#include "keyboard_hook_x11.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <QHash>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <xcb/xcb.h>
// The header names a member `explicit`, which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "hook_keys.h"

namespace snaplark::hotkeys {

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(5);
// Another program's keyboard grab (an open menu) is usually gone at once.
constexpr auto KEYBOARD_BUSY_TIMEOUT = std::chrono::milliseconds(1000);
constexpr int KEYBOARD_RETRY_MS = 20;
constexpr quint8 BAD_ACCESS = 10;

QString display_label(const QByteArray &name)
{
    return QString::fromLocal8Bit(name.isEmpty() ? qgetenv("DISPLAY") : name);
}

QString lost_text() { return QStringLiteral("Die Verbindung zum X-Server ist abgebrochen"); }

template <typename T>
struct Freed {
    T *p;
    ~Freed() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// One connection of the hook's own, used on the hook's thread only: its
// thread, its wake-up pipe and its event loop. Subclasses say what is taken
// and what a key event does.
class X11Thread : public ThreadedListener
{
public:
    explicit X11Thread(QByteArray display) : _display_name(std::move(display)) {}

    ~X11Thread() override
    {
        for (int fd : _wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void start()
    {
        if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw HookError(QStringLiteral("Interner Fehler: kein Weck-Kanal (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
        std::future<QString> started = _started.get_future();
        run_thread([this] { body(); });
        if (started.wait_for(START_TIMEOUT) != std::future_status::ready) {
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
        _stop_requested = true;
        if (_wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(_wake[1], &byte, 1);
        }
    }

protected:
    // Takes what the subclass takes; a reason when it cannot.
    virtual QString take() = 0;
    virtual void give_back() = 0;
    virtual void key_event(bool press, const xcb_key_press_event_t &event) = 0;
    virtual void keymap_changed() {}

    // Ends the loop after the current event.
    void done() { _done = true; }
    bool stop_requested() const { return _stop_requested; }
    bool lost() const { return !_c || xcb_connection_has_error(_c); }
    // A checked request's error code; 0 when it went through.
    quint8 error_of(xcb_void_cookie_t cookie)
    {
        xcb_generic_error_t *error = xcb_request_check(_c, cookie);
        const quint8 code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }
    // Waits until the server has handled every request sent.
    void sync() { std::free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr)); }
    // Waits up to ms for the stop; true when it came.
    bool stopped_within(int ms)
    {
        pollfd fd{_wake[0], POLLIN, 0};
        ::poll(&fd, 1, ms);
        return _stop_requested;
    }

    xcb_connection_t *_c = nullptr;
    xcb_window_t _root = 0;
    X11Keymap _map;
    X11Masks _masks;

private:
    void body()
    {
        QString why = open();
        if (why.isEmpty())
            why = take();
        if (!why.isEmpty()) {
            close_connection();
            finish({});
            _started.set_value(why);
            return;
        }
        _started.set_value({});
        const QString failure = loop();
        if (!lost())
            give_back();
        close_connection();
        finish(failure);
    }

    QString open()
    {
        int screen = 0;
        _c = xcb_connect(_display_name.isEmpty() ? nullptr : _display_name.constData(), &screen);
        if (xcb_connection_has_error(_c))
            return QStringLiteral("Keine Verbindung zum X-Server %1").arg(display_label(_display_name));
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(_c));
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return QStringLiteral("Der X-Server hat keinen Bildschirm");
        _root = it.data->root;
        if (!read_keymap())
            return lost_text();
        return {};
    }

    bool read_keymap()
    {
        const xcb_setup_t *setup = xcb_get_setup(_c);
        const int min = setup->min_keycode;
        const int count = setup->max_keycode - min + 1;
        const auto keys_cookie = xcb_get_keyboard_mapping(_c, xcb_keycode_t(min), quint8(count));
        const auto mods_cookie = xcb_get_modifier_mapping(_c);
        Freed<xcb_get_keyboard_mapping_reply_t> keys{xcb_get_keyboard_mapping_reply(_c, keys_cookie, nullptr)};
        Freed<xcb_get_modifier_mapping_reply_t> mods{xcb_get_modifier_mapping_reply(_c, mods_cookie, nullptr)};
        if (!keys || !mods)
            return false;
        X11Keymap map;
        map.min_keycode = min;
        map.per_keycode = keys->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(keys.p);
        const int length = xcb_get_keyboard_mapping_keysyms_length(keys.p);
        map.keysyms.reserve(length);
        for (int i = 0; i < length; ++i)
            map.keysyms.append(syms[i]);
        X11ModifierMap modifiers;
        modifiers.per_modifier = mods->keycodes_per_modifier;
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mods.p);
        const int code_count = xcb_get_modifier_mapping_keycodes_length(mods.p);
        for (int i = 0; i < code_count; ++i)
            modifiers.keycodes.append(codes[i]);
        _map = std::move(map);
        _masks = x11_masks(_map, modifiers);
        return true;
    }

    QString loop()
    {
        for (;;) {
            while (!_done) {
                xcb_generic_event_t *event = xcb_poll_for_event(_c);
                if (!event)
                    break;
                handle(event);
                std::free(event);
            }
            if (lost())
                return lost_text();
            if (_stop_requested || _done)
                return {};
            pollfd fds[2] = {{xcb_get_file_descriptor(_c), POLLIN, 0}, {_wake[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR)
                return QStringLiteral("Fehler beim Warten auf Tasten: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            if (ready > 0 && fds[1].revents) {
                char buffer[16];
                while (::read(_wake[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    void handle(xcb_generic_event_t *event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
            if (!_stop_requested)
                key_event((event->response_type & 0x7f) == XCB_KEY_PRESS,
                          *reinterpret_cast<xcb_key_press_event_t *>(event));
            break;
        case XCB_MAPPING_NOTIFY:
            if (reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request != XCB_MAPPING_POINTER && read_keymap())
                keymap_changed();
            break;
        default:
            break;
        }
    }

    void close_connection()
    {
        if (_c)
            xcb_disconnect(_c);
        _c = nullptr;
    }

    const QByteArray _display_name;
    int _wake[2] = {-1, -1};
    std::promise<QString> _started;
    std::atomic_bool _stop_requested{false};
    bool _done = false;  // hook thread only
};

// The hotkeys as passive grabs on the root window: the server hands a press
// of exactly that key and those modifiers to this connection instead of the
// focused window, whatever Caps Lock and Num Lock are.
class GrabListener final : public X11Thread
{
public:
    GrabListener(QByteArray display, QStringList names, ListenHandlers handlers)
        : X11Thread(std::move(display)), _names(std::move(names)), _handlers(std::move(handlers))
    {
    }

    ~GrabListener() override
    {
        stop();
        join();
    }

private:
    QString take() override
    {
        _detectable_repeat = detectable_repeat();
        _grabs.fill(std::nullopt, _names.size());
        for (int i = 0; i < _names.size(); ++i) {
            const std::optional<X11Grab> grab = x11_grab(_map, _masks, _names.at(i));
            if (!grab) {
                if (_handlers.invalid)
                    _handlers.invalid(i);
                continue;
            }
            if (grab_all(*grab))
                _grabs[i] = grab;
            else if (_handlers.taken)
                _handlers.taken(i);
            if (lost())
                return lost_text();
        }
        if (std::none_of(_grabs.begin(), _grabs.end(), [](const auto &g) { return g.has_value(); }))
            done();
        return {};
    }

    // A held key then repeats its press alone: a release is always the
    // key going up. Without it a repeat is a release and a press of the same
    // moment, which a quick real press after a release can be too.
    bool detectable_repeat()
    {
        Freed<xcb_xkb_use_extension_reply_t> xkb{xcb_xkb_use_extension_reply(
            _c, xcb_xkb_use_extension(_c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr)};
        if (!xkb || !xkb->supported)
            return false;
        const quint32 flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        Freed<xcb_xkb_per_client_flags_reply_t> flags{xcb_xkb_per_client_flags_reply(
            _c, xcb_xkb_per_client_flags(_c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr)};
        return flags && (flags->value & flag);
    }

    // Every lock variant, or none of them.
    bool grab_all(const X11Grab &grab)
    {
        const QVector<quint16> variants = x11_lock_variants(_masks);
        QVector<xcb_void_cookie_t> cookies;
        for (const quint16 lock : variants)
            cookies << xcb_grab_key_checked(_c, 0, _root, quint16(grab.modifiers | lock), xcb_keycode_t(grab.keycode),
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        bool taken = false;
        for (const xcb_void_cookie_t cookie : cookies)
            taken |= error_of(cookie) == BAD_ACCESS;
        if (taken)
            ungrab(grab);
        return !taken;
    }

    void ungrab(const X11Grab &grab)
    {
        for (const quint16 lock : x11_lock_variants(_masks))
            xcb_ungrab_key(_c, xcb_keycode_t(grab.keycode), _root, quint16(grab.modifiers | lock));
        xcb_flush(_c);
    }

    void give_back() override
    {
        for (const auto &grab : _grabs) {
            if (grab)
                ungrab(*grab);
        }
        sync();
    }

    // Keycodes move with the keyboard mapping: the keys are taken again
    // under their new codes. One another program took meanwhile stays off.
    void keymap_changed() override
    {
        for (const auto &grab : _grabs) {
            if (grab)
                ungrab(*grab);
        }
        for (int i = 0; i < _names.size(); ++i) {
            if (!_grabs[i])
                continue;
            _grabs[i] = x11_grab(_map, _masks, _names.at(i));
            if (_grabs[i] && !grab_all(*_grabs[i]))
                _grabs[i].reset();
        }
        _held.clear();
    }

    void key_event(bool press, const xcb_key_press_event_t &event) override
    {
        const int keycode = event.detail;
        if (!press) {
            _held[keycode] = {true, event.time};
            return;
        }
        const X11Grab pressed{keycode, x11_effective_state(_masks, event.state)};
        const auto match = std::find_if(_grabs.begin(), _grabs.end(), [&](const auto &g) { return g && *g == pressed; });
        if (match == _grabs.end())
            return;  // another key while a hotkey is down
        const auto held = _held.constFind(keycode);
        const bool repeat = held != _held.constEnd()
                            && (!held->released || (!_detectable_repeat && held->at == event.time));
        if (repeat) {
            _held[keycode] = {false, 0};
            return;
        }
        _held[keycode] = {false, 0};
        if (_handlers.pressed)
            _handlers.pressed(int(match - _grabs.begin()));
    }

    struct Held {
        bool released = false;
        xcb_timestamp_t at = 0;
    };

    const QStringList _names;
    const ListenHandlers _handlers;
    // Hook thread only.
    QVector<std::optional<X11Grab>> _grabs;
    QHash<int, Held> _held;
    bool _detectable_repeat = false;
};

// The whole keyboard for this connection until a key other than a modifier
// goes down: no other program sees that key, and keys that desktops keep for
// themselves (Print) come here too.
class KeyboardRecorder final : public X11Thread
{
public:
    KeyboardRecorder(QByteArray display, RecordHandler recorded)
        : X11Thread(std::move(display)), _recorded(std::move(recorded))
    {
    }

    ~KeyboardRecorder() override
    {
        stop();
        join();
    }

private:
    QString take() override
    {
        const auto deadline = std::chrono::steady_clock::now() + KEYBOARD_BUSY_TIMEOUT;
        for (;;) {
            Freed<xcb_grab_keyboard_reply_t> reply{xcb_grab_keyboard_reply(
                _c, xcb_grab_keyboard(_c, 0, _root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr)};
            if (!reply)
                return lost_text();
            if (reply->status == XCB_GRAB_STATUS_SUCCESS)
                return {};
            if (reply->status != XCB_GRAB_STATUS_ALREADY_GRABBED && reply->status != XCB_GRAB_STATUS_FROZEN)
                return QStringLiteral("Die Tastatur ließ sich nicht übernehmen (Status %1)").arg(reply->status);
            if (std::chrono::steady_clock::now() >= deadline)
                return QStringLiteral("Ein anderes Programm hält die Tastatur");
            if (stopped_within(KEYBOARD_RETRY_MS))
                return QStringLiteral("Abgebrochen");
        }
    }

    void give_back() override
    {
        xcb_ungrab_keyboard(_c, XCB_CURRENT_TIME);
        sync();
    }

    void key_event(bool press, const xcb_key_press_event_t &event) override
    {
        if (!press)
            return;
        const QString name = x11_recorded_name(_map, _masks, event.detail, event.state);
        if (name.isEmpty())
            return;  // a modifier on its own, or a key without a name
        if (_recorded)
            _recorded(name);
        done();
    }

    const RecordHandler _recorded;
};

class X11KeyboardHook final : public KeyboardHook
{
public:
    explicit X11KeyboardHook(QByteArray display) : _display(std::move(display)) {}

    std::unique_ptr<KeyboardListener> listen(const QStringList &names, ListenHandlers handlers) override
    {
        auto listener = std::make_unique<GrabListener>(_display, names, std::move(handlers));
        listener->start();
        return listener;
    }

    std::unique_ptr<KeyboardListener> record(RecordHandler recorded) override
    {
        auto recorder = std::make_unique<KeyboardRecorder>(_display, std::move(recorded));
        recorder->start();
        return recorder;
    }

private:
    const QByteArray _display;
};

}  // namespace

std::unique_ptr<KeyboardHook> load_x11_keyboard_hook(const QByteArray &display_name)
{
    xcb_connection_t *c = xcb_connect(display_name.isEmpty() ? nullptr : display_name.constData(), nullptr);
    const bool reachable = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!reachable)
        throw HookError(QStringLiteral("Keine Verbindung zum X-Server %1").arg(display_label(display_name)));
    return std::make_unique<X11KeyboardHook>(display_name);
}

std::unique_ptr<KeyboardHook> load_keyboard_hook()
{
    return load_x11_keyboard_hook();
}

}  // namespace snaplark::hotkeys
