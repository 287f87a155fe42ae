#pragma once

#include <atomic>
#include <mutex>

#include <QString>
#include <QStringList>
#include <QThread>

#include "keyboard_hook.h"

namespace snaplark::hotkeys {

// Takes the capture hotkeys (keys with their modifiers) from the system and
// signals a capture once per press of any of them. The thread only starts the
// hook and waits; the handlers run on the hook's own thread and signals are
// queued to the receivers' threads.
class HotkeyWorker : public QThread
{
    Q_OBJECT
public:
    explicit HotkeyWorker(const QStringList &key_names, QObject *parent = nullptr);
    HotkeyWorker(const QStringList &key_names, HookLoader loader, QObject *parent = nullptr);
    ~HotkeyWorker() override;

    static constexpr int STOP_WAIT_MS = 2000;

    // The set hotkey slots in slot order, each key once, in the stored form.
    const QStringList key_names;
    std::atomic_bool stopped{false};

    // Ends the hook and waits up to STOP_WAIT_MS for the thread.
    void stop();

signals:
    void screenshot_triggered();
    void error_occurred(const QString &text);

protected:
    void run() override;

private:
    void _listen(KeyboardHook &hook);

    const HookLoader _loader;
    std::mutex _listener_lock;
    KeyboardListener *_listener = nullptr;
};

}  // namespace snaplark::hotkeys
