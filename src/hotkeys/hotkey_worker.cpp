/*
 * Turns configured key names into hook keys, listens for them and emits one signal per fresh
 * press. run() loads the hook and hands it to _listen(), which blocks until the listener ends.
 * stop() reaches that listener from another thread through _listener, guarded by _listener_lock,
 * and the stopped flag covers a stop that comes before the pointer is set. Failures to load,
 * parse, start or keep running are logged and emitted as error_occurred.
 */
#include "hotkey_worker.h"

#include <algorithm>

#include <QVector>

#include "keynames.h"
#include "logger.h"

namespace snaplark::hotkeys {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("hotkeys"));
    return instance;
}

QStringList non_empty(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names) {
        // Trimming serves the test only; the names that stay are passed on unchanged and in order.
        if (!name.trimmed().isEmpty())
            out << name;
    }
    return out;
}

}  // namespace

HotkeyWorker::HotkeyWorker(const QStringList &names, QObject *parent)
    : HotkeyWorker(names, &load_keyboard_hook, parent)
{
}

HotkeyWorker::HotkeyWorker(const QStringList &names, HookLoader loader, QObject *parent)
    : QThread(parent), key_names(non_empty(names)), _loader(std::move(loader))
{
}

HotkeyWorker::~HotkeyWorker()
{
    stop();
    // A hook that did not end within the stop's wait still has to be gone
    // before the object is.
    wait();
}

void HotkeyWorker::stop()
{
    // The flag has to be set before looking at _listener. If _listen() publishes its listener
    // after that look, it then finds the flag set and skips its wait.
    stopped = true;
    {
        // Holding the lock during the call keeps the listener alive, because _listen() clears the
        // pointer under the same lock before destroying it.
        std::lock_guard<std::mutex> lock(_listener_lock);
        if (_listener)
            _listener->stop();
    }
    wait(STOP_WAIT_MS);
}

void HotkeyWorker::run()
{
    logger::guarded([this] {
        // Declared out here so that the hook outlives the listener _listen() makes from it.
        std::unique_ptr<KeyboardHook> hook;
        try {
            hook = _loader();
        } catch (const std::exception &e) {
            const QString reason = error_text(e);
            log().error(QStringLiteral("Tastenkuerzel nicht verfuegbar: %1").arg(reason));
            emit error_occurred(QStringLiteral("Tastenkürzel nicht verfügbar: %1").arg(reason));
            return;
        }
        _listen(*hook);
    });
}

void HotkeyWorker::_listen(KeyboardHook &hook)
{
    QVector<HookKey> wanted;
    QStringList live;
    for (const QString &name : key_names) {
        const std::optional<HookKey> key = keynames::parse_key(hook, name);
        // A bad name costs only its own slot; the remaining keys are still watched.
        if (!key) {
            const QString text = QStringLiteral("Ungültiger Hotkey: %1").arg(name);
            log().error(text);
            emit error_occurred(text);
            continue;
        }
        wanted << *key;
        live << name;
    }
    if (wanted.isEmpty())
        return;

    // Touched on the hook's thread only. Each entry keeps the press as it
    // came too: a shifted character's key reports another character when
    // Shift goes up first, and only the key's code still ties the release
    // to the press.
    struct Held {
        int wanted;
        HookKey pressed;
    };
    // Both handlers change the same list, so they share it by pointer. Each has its own copy of
    // wanted, which stays unchanged, so the stored indexes remain valid.
    auto held = std::make_shared<QVector<Held>>();
    KeyHandler on_press = [this, wanted, held](const HookKey &pressed) {
        const auto match = std::find_if(wanted.begin(), wanted.end(),
                                        [&](const HookKey &w) { return keynames::same_key(pressed, w); });
        if (match == wanted.end())
            return true;
        const int index = int(match - wanted.begin());
        const auto is_held = [&](const Held &h) { return keynames::same_key(wanted.at(h.wanted), *match); };
        // A key held down repeats its press; the entry made by the first one swallows the repeats
        // until the release removes it.
        if (std::any_of(held->begin(), held->end(), is_held))
            return true;
        held->append({index, pressed});
        emit screenshot_triggered();
        return true;
    };
    KeyHandler on_release = [wanted, held](const HookKey &released) {
        // Either match is enough: the press as it came, or the wanted key it stood for. An entry
        // left behind would block that hotkey's next press.
        held->erase(std::remove_if(held->begin(), held->end(),
                                   [&](const Held &h) {
                                       return keynames::same_key(released, h.pressed)
                                           || keynames::same_key(released, wanted.at(h.wanted));
                                   }),
                    held->end());
        return true;
    };

    std::unique_ptr<KeyboardListener> listener;
    try {
        listener = hook.listen(std::move(on_press), std::move(on_release));
    } catch (const std::exception &e) {
        const QString reason = error_text(e);
        log().error(QStringLiteral("Tastenkuerzel nicht verfuegbar: %1").arg(reason));
        emit error_occurred(QStringLiteral("Tastenkürzel nicht verfügbar: %1").arg(reason));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_listener_lock);
        _listener = listener.get();
    }
    // Keys pressed from here on are seen; a support log shows which are live.
    log().info(QStringLiteral("Tastenkürzel aktiv: %1").arg(live.join(QStringLiteral(", "))));
    // Read only after the listener is published, so a stop() at any moment either reaches the
    // listener or is seen here.
    if (!stopped)
        listener->wait();
    // The order matters: end the listener, withdraw the pointer from stop(), then wait for the
    // hook's thread. After that wait error() is final and no handler uses this object any more.
    listener->stop();
    {
        std::lock_guard<std::mutex> lock(_listener_lock);
        _listener = nullptr;
    }
    listener->wait();
    const QString reason = listener->error();
    if (!reason.isEmpty()) {
        log().error(QStringLiteral("Fehler im HotkeyWorker: %1").arg(reason));
        emit error_occurred(QStringLiteral("Hotkey-Fehler: %1").arg(reason));
    }
}

}  // namespace snaplark::hotkeys
