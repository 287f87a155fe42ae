#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include "state.h"
#include "switches.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace snaplark::devserver {

// What every route needs: the state, the switches and the helpers that speak
// the service's conventions.
class Context
{
public:
    Context(State &state, Switches &switches) : state(state), switches(switches) {}

    State &state;
    Switches &switches;
    int port = 0;

    // "http://127.0.0.1:{port}" as the client addressed us.
    QString origin(const httplib::Request &request) const;
    static QMap<QString, QString> form(const httplib::Request &request);
    static QString header(const httplib::Request &request, const char *name);
    static QString bearer(const httplib::Request &request);
    static bool from_loopback(const httplib::Request &request);

    static void json(httplib::Response &response, int status, const QJsonObject &body);
    static void json(httplib::Response &response, const Reply &reply) { json(response, reply.status, reply.body); }
    static void html(httplib::Response &response, int status, const QByteArray &page);
    static void redirect(httplib::Response &response, const QString &location);

    // The device of the request's bearer token, or none after a 401 was written.
    std::optional<QString> authorize(const httplib::Request &request, httplib::Response &response);

    void record(const httplib::Request &request, const httplib::Response &response);
    QJsonArray requests();
    void clear_requests();

private:
    std::mutex _log_lock;
    QJsonArray _requests;
};

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

// A route with the path's planned faults applied before it runs.
class Routes
{
public:
    Routes(httplib::Server &server, Context &context) : _server(server), _context(context) {}
    void get(const char *pattern, Handler handler);
    void post(const char *pattern, Handler handler);

private:
    Handler with_faults(Handler handler);
    httplib::Server &_server;
    Context &_context;
};

void add_auth_routes(Routes &routes, Context &context);
void add_file_routes(Routes &routes, Context &context);
void add_admin_routes(Routes &routes, Context &context);
void add_gallery_routes(Routes &routes, Context &context);
void add_prefs_routes(Routes &routes, Context &context);
void add_update_routes(Routes &routes, Context &context, const QString &key_path);

// The whole service on 127.0.0.1.
class Service
{
public:
    Service(State &state, Switches &switches);
    ~Service();
    // Binds to 127.0.0.1:`port` (0: any free port); the bound port or -1.
    int bind(int port);
    // Serves until stop().
    bool run();
    void stop();

private:
    Context _context;
    std::unique_ptr<httplib::Server> _server;
    std::atomic_bool _finished{false};
};

}  // namespace snaplark::devserver
