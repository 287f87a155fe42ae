/*
 * Receives the browser's redirect after a sign-in on a local HTTP server and hands its query
 * parameters to the waiting thread. The constructor binds a port and starts the serving thread;
 * each request is turned into parameters, passed to the handler and answered with a small page.
 * The handler's mutex and condition variable connect the serving thread with the one that calls
 * wait_done and then result. Closing stops the server and joins its thread.
 */
#include "callback_server.h"

#include "service/login.h"
#include "shared_library.h"

namespace snaplark::login {

std::unique_ptr<LoopbackHttp> make_loopback_http(LoopbackHttp::OnCallback on_callback)
{
#ifdef SNAPLARK_LOOPBACK_MODULE
    struct Module {
        decltype(&::snaplark_loopback_http) factory = nullptr;
        QString error;
    };
    // Found through the program's library search path (its own lib/snaplark/modules).
    static const Module module = [] {
        Module loaded;
        if (void *library = shared_library::open(SNAPLARK_LOOPBACK_MODULE, loaded.error))
            shared_library::resolve(library, loaded.factory, "snaplark_loopback_http", SNAPLARK_LOOPBACK_MODULE,
                                    loaded.error);
        return loaded;
    }();
    // The module is loaded once per process, so a failed load is remembered and every later
    // attempt throws the same error.
    if (!module.factory)
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(module.error));
    return std::unique_ptr<LoopbackHttp>(module.factory(std::move(on_callback)));
#else
    return std::unique_ptr<LoopbackHttp>(snaplark_loopback_http(std::move(on_callback)));
#endif
}

void CallbackHandler::deliver(QMap<QString, QString> params)
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_done)
            return;  // the first callback decides
        _params = std::move(params);
        _done = true;
    }
    _arrived.notify_all();
}

bool CallbackHandler::wait_done(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> guard(_lock);
    // The predicate covers a callback that arrived before the wait began, as well as spurious
    // wake-ups.
    return _arrived.wait_for(guard, wait, [this] { return _done; });
}

QMap<QString, QString> CallbackHandler::result() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _params;
}

QByteArray CallbackServer::page(bool signed_in)
{
    const QString text = signed_in
                             ? QStringLiteral("Angemeldet. Du kannst dieses Fenster schließen.")
                             : QStringLiteral("Anmeldung abgebrochen. Du kannst dieses Fenster schließen.");
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
               "<title>Snaplark Desktop</title><style>"
               "body{margin:0;font-family:sans-serif;background:#080a0c;color:#e6eef2}"
               "main{display:grid;place-items:center;height:90vh}"
               "</style></head><body><main><p>%1</p></main></body></html>\n")
        .arg(text)
        .toUtf8();
}

CallbackServer::CallbackServer()
    : _server(make_loopback_http([this](const std::multimap<std::string, std::string> &query) {
          QMap<QString, QString> params;
          for (const auto &[name, value] : query) {
              // Empty values are dropped, so "code=" counts as no code. If a name occurs twice,
              // the later value replaces the earlier one.
              if (!value.empty())
                  params.insert(QString::fromStdString(name), QString::fromStdString(value));
          }
          // The page must be built before params is moved into the handler.
          const std::string answer = page(params.contains(QStringLiteral("code"))).toStdString();
          // The flow may go on as soon as the page is on its way.
          _handler.deliver(std::move(params));
          return answer;
      }))
{
    // Binding happens before the thread starts, so the port is known when the constructor returns,
    // and a failure throws with no thread left to join.
    _port = _server->bind();
    if (_port <= 0)
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: kein freier Port für die Rückmeldung des Browsers"));
    _thread = std::thread([this] {
        _server->serve();
        _finished = true;
    });
}

CallbackServer::~CallbackServer() { close(); }

void CallbackServer::close()
{
    // Makes a second call harmless, such as the destructor's after an explicit close.
    if (!_thread.joinable())
        return;
    // A stop before the serving loop has started would be lost and the loop
    // would then run for ever; the loop starts within moments.
    while (!_server->running() && !_finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _server->stop();
    _thread.join();
}

}  // namespace snaplark::login
