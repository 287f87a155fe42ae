/*
 * Carries a request through the development server. A pre-routing handler may answer with an early
 * planned fault; otherwise the wrapper from with_faults() takes a later one or calls the real
 * handler, and a post-routing handler logs the result. State, switches, port and request log are
 * shared through one Context, which several worker threads use at once, so the log has its own
 * lock. The constructor registers the routes, bind() must succeed before run() blocks in the
 * serving loop, and stop() is called from another thread.
 */
#include "server.h"

#include <cstdio>
#include <thread>

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

#include "pages.h"

namespace snaplark::devserver {

namespace {

QString qs(const std::string &text) { return QString::fromStdString(text); }

// Answers a planned fault; false when the route is to run normally.
bool apply_fault(Switches &switches, const Fault &fault, const httplib::Request &request,
                 httplib::Response &response)
{
    // Hold and delay come first and combine with whatever follows. A fault that has only these and
    // status 0 falls through to the end and returns false, so the route still answers, just later.
    if (fault.hold)
        switches.hold();
    if (fault.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
    if (fault.body == Fault::Body::Drop) {
        // Headers go out, then the connection ends before any body.
        response.set_header("Connection", "close");
        response.set_chunked_content_provider("application/json",
                                              [](size_t, httplib::DataSink &) { return false; });
        return true;
    }
    if (fault.body == Fault::Body::Canned) {
        // Status 0 means "not set" and becomes 200 for a canned answer.
        response.status = fault.status ? fault.status : 200;
        const std::string type = fault.content_type.toStdString();
        if (fault.filler > 0) {
            // Announces the full size but produces it in pieces, so a huge body needs no memory of
            // its own. The library calls again with the remaining length: a filler of 150000 goes
            // out as 65536, 65536 and 18928 bytes.
            response.set_content_provider(size_t(fault.filler), type,
                                          [](size_t offset, size_t length, httplib::DataSink &sink) {
                                              Q_UNUSED(offset);
                                              static const std::string zeros(64 * 1024, '0');
                                              return sink.write(zeros.data(), std::min(length, zeros.size()));
                                          });
        } else if (!fault.content_file.isEmpty()) {
            QFile file(fault.content_file);
            // A file that cannot be opened gives an empty body, not an error.
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            response.set_content(bytes.constData(), size_t(bytes.size()), type);
        } else {
            // "{page}" stands for the page asked for, so an answer can follow the requests.
            QByteArray content = fault.content;
            // The fault is const, so the text is changed in a copy. Without a page parameter the
            // placeholder is replaced by nothing.
            content.replace("{page}", request.get_param_value("page").c_str());
            response.set_content(content.constData(), size_t(content.size()), type);
        }
        return true;
    }
    if (fault.trickle_ms > 0) {
        const auto every = std::chrono::milliseconds(fault.trickle_ms);
        // The provider runs after this function has returned, so the deadline and the pause are
        // captured by value. With a pause of 500 ms about 120 bytes go out before the minute ends
        // the answer; a worker thread stays busy for that long.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        response.set_header("Connection", "close");
        response.set_chunked_content_provider("application/octet-stream",
                                              [every, end](size_t, httplib::DataSink &sink) {
                                                  if (std::chrono::steady_clock::now() > end)
                                                      return false;
                                                  std::this_thread::sleep_for(every);
                                                  return sink.write("x", 1);
                                              });
        return true;
    }
    // Nothing left to answer with, so the caller carries on with normal handling.
    if (fault.status == 0)
        return false;
    // Tells the client not to reuse the connection: a fault taken before routing leaves the
    // request body unread on it.
    response.set_header("Connection", "close");
    if (fault.body == Fault::Body::Html) {
        Context::html(response, fault.status,
                      pages::message(QStringLiteral("Fehler"), QStringLiteral("Geplanter Fehler (HTTP %1).")
                                                                   .arg(fault.status)));
    } else if (fault.body == Fault::Body::Empty) {
        Context::json(response, fault.status, QJsonObject{});
    } else {
        Context::json(response, fault.status,
                      QJsonObject{{QStringLiteral("error"), QStringLiteral("injected_fault")},
                                  {QStringLiteral("error_description"),
                                   fault.description.isEmpty()
                                       ? QStringLiteral("Geplanter Fehler (HTTP %1).").arg(fault.status)
                                       : fault.description}});
    }
    return true;
}

}  // namespace

QString Context::origin(const httplib::Request &request) const
{
    const QString host = header(request, "Host");
    const QString fallback = QStringLiteral("http://127.0.0.1:%1").arg(port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (host == QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(port))
            return QStringLiteral("http://") + host;
    }
    return fallback;
}

QMap<QString, QString> Context::form(const httplib::Request &request)
{
    QMap<QString, QString> fields;
    // A name sent more than once keeps its last value, since insert() overwrites. Multipart parts
    // are not in params and so do not appear here.
    for (const auto &[name, value] : request.params)
        fields.insert(qs(name), qs(value));
    return fields;
}

QString Context::header(const httplib::Request &request, const char *name)
{
    return qs(request.get_header_value(name));
}

QString Context::bearer(const httplib::Request &request)
{
    const QString value = header(request, "Authorization");
    // The scheme is matched case-sensitively with its blank, seven characters in all. Any other
    // header, or none, gives an empty token.
    if (!value.startsWith(QLatin1String("Bearer ")))
        return {};
    return value.mid(7).trimmed();
}

bool Context::from_loopback(const httplib::Request &request)
{
    return request.remote_addr == "127.0.0.1" || request.remote_addr == "::1"
           || request.remote_addr == "::ffff:127.0.0.1";
}

void Context::json(httplib::Response &response, int status, const QJsonObject &body)
{
    response.status = status;
    // Answers may carry tokens or changing state, so no cache may store them.
    response.set_header("Cache-Control", "no-store");
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void Context::html(httplib::Response &response, int status, const QByteArray &page)
{
    response.status = status;
    response.set_content(page.toStdString(), "text/html; charset=utf-8");
}

void Context::redirect(httplib::Response &response, const QString &location)
{
    response.status = 302;
    response.set_header("Location", location.toStdString());
    response.set_header("Cache-Control", "no-store");
}

std::optional<QString> Context::authorize(const httplib::Request &request, httplib::Response &response)
{
    std::optional<QString> device = state.device_of(bearer(request));
    // Asked on each call, even when the token was already invalid, so a bad token can use up a
    // planned refusal as well.
    if (switches.take_refusal())
        device.reset();
    if (!device) {
        response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        json(response, 401, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_token")}});
    }
    return device;
}

void Context::record(const httplib::Request &request, const httplib::Response &response)
{
    // rfind() with position 0 is a test for the prefix. Calls that steer the server stay out of
    // the log, so tests see only the traffic of the program under test.
    if (request.path.rfind("/_admin/", 0) == 0)
        return;
    QJsonObject entry{{QStringLiteral("method"), qs(request.method)},
                      {QStringLiteral("path"), qs(request.path)},
                      {QStringLiteral("status"), response.status}};
    // Field names only (and the grant type): the values may be secrets.
    const QString grant = qs(request.get_param_value("grant_type"));
    if (!grant.isEmpty())
        entry.insert(QStringLiteral("grant_type"), grant);
    QStringList fields;
    for (const auto &param : request.params)
        fields << qs(param.first);
    for (const auto &file : request.files)
        fields << qs(file.first);
    // A field sent twice is listed once, and sorting makes the list independent of the order sent,
    // so tests can compare it directly.
    fields.removeDuplicates();
    fields.sort();
    entry.insert(QStringLiteral("fields"), QJsonArray::fromStringList(fields));
    {
        std::lock_guard<std::mutex> guard(_log_lock);
        _requests.append(entry);
    }
    // Printed outside the lock, so a slow terminal does not hold up other requests. The path comes
    // without its query, which keeps parameter values out of the output.
    std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    std::fflush(stderr);
}

QJsonArray Context::requests()
{
    // Returns a copy taken under the lock; later requests do not change it.
    std::lock_guard<std::mutex> guard(_log_lock);
    return _requests;
}

void Context::clear_requests()
{
    std::lock_guard<std::mutex> guard(_log_lock);
    _requests = QJsonArray();
}

Handler Routes::with_faults(Handler handler)
{
    // The routes object is gone once the server runs; the context is not.
    return [context = &_context, handler = std::move(handler)](const httplib::Request &request,
                                                                httplib::Response &response) {
        // The second argument tells the two stages apart: false here, after the body has been
        // read, true in the pre-routing handler. The real handler runs when no fault is due or
        // apply_fault() left the answer open.
        if (const auto fault = context->switches.take(qs(request.path), false)) {
            if (apply_fault(context->switches, *fault, request, response))
                return;
        }
        handler(request, response);
    };
}

void Routes::get(const char *pattern, Handler handler) { _server.Get(pattern, with_faults(std::move(handler))); }

void Routes::post(const char *pattern, Handler handler) { _server.Post(pattern, with_faults(std::move(handler))); }

Service::Service(State &state, Switches &switches)
    : _context(state, switches), _server(std::make_unique<httplib::Server>())
{
    // Held, delayed and trickling answers each block a worker thread, so several are needed for
    // other requests to get through meanwhile. The server takes ownership of the pool.
    _server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // The handlers capture this, so the service must stay at its address while it serves. The
    // server is declared after the context and is therefore destroyed first.
    _server->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        // Dropped connections happen before the body is read, as a broken
        // network would drop them mid-upload.
        if (const auto fault = _context.switches.take(qs(request.path), true)) {
            if (apply_fault(_context.switches, *fault, request, response))
                return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Recorded before the answer leaves, so a client that got its answer finds the call logged.
    _server->set_post_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        _context.record(request, response);
    });
    // Only needed for registration: the handlers keep the context, not this object.
    Routes routes(*_server, _context);
    add_auth_routes(routes, _context);
    add_file_routes(routes, _context);
    add_admin_routes(routes, _context);
    add_gallery_routes(routes, _context);
    add_prefs_routes(routes, _context);
    add_update_routes(routes, _context, state.options().update_key);
}

// Defined here because the header only declares httplib::Server, and the unique_ptr needs the full
// type to delete it.
Service::~Service() = default;

int Service::bind(int port)
{
    // For port 0 the system's choice is written back into port, so both cases continue with the
    // real number.
    const bool ok = port == 0 ? (port = _server->bind_to_any_port("127.0.0.1")) > 0
                              : _server->bind_to_port("127.0.0.1", port);
    if (!ok)
        return -1;
    // Links and origin() depend on this. It is a plain int, so it must be set before run() lets
    // worker threads read it.
    _context.port = port;
    return port;
}

bool Service::run()
{
    const bool ok = _server->listen_after_bind();
    // Set on failure too, so that a stop() still waiting for the loop to start does not wait for
    // ever.
    _finished = true;
    return ok;
}

// Needs a run() that has started or will start in another thread; otherwise the wait below does
// not end. After run() has returned, it passes straight through.
void Service::stop()
{
    // A stop before the serving loop has started would be lost.
    while (!_server->is_running() && !_finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _server->stop();
}

}  // namespace snaplark::devserver
