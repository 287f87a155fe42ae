#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QMap>
#include <QString>

#include "service/loopback_http.h"

namespace snaplark::login {

// What the browser brought back to one sign-in: its own state, never shared
// with another attempt.
class CallbackHandler
{
public:
    void deliver(QMap<QString, QString> params);
    // True once a callback arrived; waits at most `wait`.
    bool wait_done(std::chrono::milliseconds wait);
    QMap<QString, QString> result() const;

private:
    mutable std::mutex _lock;
    std::condition_variable _arrived;
    QMap<QString, QString> _params;
    bool _done = false;
};

// The loopback server that receives the browser's redirect. Bound to
// 127.0.0.1 on a port the system picks; serves on its own thread until
// closed or destroyed.
class CallbackServer
{
public:
    CallbackServer();
    ~CallbackServer();
    CallbackServer(const CallbackServer &) = delete;
    CallbackServer &operator=(const CallbackServer &) = delete;

    int port() const { return _port; }
    CallbackHandler &handler() { return _handler; }
    // Stops serving and closes the socket; waits for the serving thread.
    void close();

    static QByteArray page(bool signed_in);

private:
    CallbackHandler _handler;
    std::unique_ptr<LoopbackHttp> _server;
    std::thread _thread;
    std::atomic_bool _finished{false};
    int _port = 0;
};

}  // namespace snaplark::login
