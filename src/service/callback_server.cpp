#include "callback_server.h"

#include <httplib.h>

#include "service/login.h"

namespace snaplark::login {

namespace {

// Enough workers that a few idle or oversized requests cannot hold up the
// real callback; idle connections are dropped after a second.
constexpr size_t CALLBACK_THREADS = 32;
constexpr time_t IDLE_SECONDS = 1;

}  // namespace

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

CallbackServer::CallbackServer() : _server(std::make_unique<httplib::Server>())
{
    _server->new_task_queue = [] { return new httplib::ThreadPool(CALLBACK_THREADS); };
    _server->set_keep_alive_timeout(IDLE_SECONDS);
    _server->set_read_timeout(IDLE_SECONDS, 0);
    _server->set_write_timeout(IDLE_SECONDS, 0);
    // Only the browser's GET may end the wait; the library also routes HEAD here.
    const auto refuse = [](const httplib::Request &, httplib::Response &response) {
        response.status = 405;
        response.set_header("Allow", "GET");
    };
    _server->Post("/callback", refuse);
    _server->Put("/callback", refuse);
    _server->Patch("/callback", refuse);
    _server->Delete("/callback", refuse);
    _server->Options("/callback", refuse);
    _server->Get("/callback", [this, refuse](const httplib::Request &request, httplib::Response &response) {
        if (request.method != "GET") {
            refuse(request, response);
            return;
        }
        QMap<QString, QString> params;
        for (const auto &[name, value] : request.params) {
            if (!value.empty())
                params.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        response.status = 200;
        response.set_content(page(params.contains(QStringLiteral("code"))).toStdString(),
                             "text/html; charset=utf-8");
        // The flow may go on as soon as the page is on its way.
        _handler.deliver(std::move(params));
    });
    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0)
        throw LoginError(QStringLiteral("Anmeldung fehlgeschlagen: kein freier Port für die Rückmeldung des Browsers"));
    _thread = std::thread([this] {
        _server->listen_after_bind();
        _finished = true;
    });
}

CallbackServer::~CallbackServer() { close(); }

void CallbackServer::close()
{
    if (!_thread.joinable())
        return;
    // A stop before the serving loop has started would be lost and the loop
    // would then run for ever; the loop starts within moments.
    while (!_server->is_running() && !_finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _server->stop();
    _thread.join();
}

}  // namespace snaplark::login
