#include "hotkey_worker.h"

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

// Two slots with one key are one hotkey.
QStringList distinct(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names) {
        const QString key = keynames::normalized(name);
        if (!key.isEmpty() && !out.contains(key))
            out << key;
    }
    return out;
}

}  // namespace

HotkeyWorker::HotkeyWorker(const QStringList &names, QObject *parent)
    : HotkeyWorker(names, &load_keyboard_hook, parent)
{
}

HotkeyWorker::HotkeyWorker(const QStringList &names, HookLoader loader, QObject *parent)
    : QThread(parent), key_names(distinct(names)), _loader(std::move(loader))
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
    if (key_names.isEmpty())
        return;
    // Reported on the hook's thread while listen() runs, read after it.
    std::mutex lock;
    QVector<bool> refused(key_names.size(), false);
    const auto refuse = [&](int index, const QString &log_text, const QString &user_text) {
        {
            std::lock_guard<std::mutex> guard(lock);
            refused[index] = true;
        }
        log().error(log_text);
        emit error_occurred(user_text);
    };
    ListenHandlers handlers;
    handlers.pressed = [this](int) { emit screenshot_triggered(); };
    handlers.invalid = [&, this](int index) {
        const QString name = key_names.at(index);
        refuse(index, QStringLiteral("Ungültiger Hotkey: %1").arg(name),
               QStringLiteral("Ungültiger Hotkey: %1").arg(keynames::display(name)));
    };
    handlers.taken = [&, this](int index) {
        const QString name = key_names.at(index);
        refuse(index, QStringLiteral("Tastenkürzel schon belegt: %1").arg(name),
               QStringLiteral("%1 ist schon belegt").arg(keynames::display(name)));
    };

    std::unique_ptr<KeyboardListener> listener;
    try {
        listener = hook.listen(key_names, handlers);
    } catch (const std::exception &e) {
        const QString reason = error_text(e);
        log().error(QStringLiteral("Tastenkuerzel nicht verfuegbar: %1").arg(reason));
        emit error_occurred(QStringLiteral("Tastenkürzel nicht verfügbar: %1").arg(reason));
        return;
    }
    QStringList live;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < key_names.size(); ++i) {
            if (!refused.at(i))
                live << key_names.at(i);
        }
    }
    {
        std::lock_guard<std::mutex> guard(_listener_lock);
        _listener = listener.get();
    }
    // Keys pressed from here on are seen; a support log shows which are live.
    if (!live.isEmpty())
        log().info(QStringLiteral("Tastenkürzel aktiv: %1").arg(live.join(QStringLiteral(", "))));
    if (!stopped)
        listener->wait();
    listener->stop();
    {
        std::lock_guard<std::mutex> guard(_listener_lock);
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
