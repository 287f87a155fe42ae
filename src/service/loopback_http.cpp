#include "loopback_http.h"

#include <httplib.h>

namespace snaplark::login {

namespace {

// Enough workers that a few idle or oversized requests cannot hold up the
// real callback; idle connections are dropped after a second.
constexpr size_t CALLBACK_THREADS = 32;
constexpr time_t IDLE_SECONDS = 1;

class HttplibLoopback final : public LoopbackHttp
{
public:
    explicit HttplibLoopback(OnCallback on_callback)
    {
        _server.new_task_queue = [] { return new httplib::ThreadPool(CALLBACK_THREADS); };
        _server.set_keep_alive_timeout(IDLE_SECONDS);
        _server.set_read_timeout(IDLE_SECONDS, 0);
        _server.set_write_timeout(IDLE_SECONDS, 0);
        // Only the browser's GET may end the wait; the library also routes HEAD here.
        const auto refuse = [](const httplib::Request &, httplib::Response &response) {
            response.status = 405;
            response.set_header("Allow", "GET");
        };
        _server.Post("/callback", refuse);
        _server.Put("/callback", refuse);
        _server.Patch("/callback", refuse);
        _server.Delete("/callback", refuse);
        _server.Options("/callback", refuse);
        _server.Get("/callback", [on_callback, refuse](const httplib::Request &request, httplib::Response &response) {
            if (request.method != "GET") {
                refuse(request, response);
                return;
            }
            response.status = 200;
            response.set_content(on_callback(request.params), "text/html; charset=utf-8");
        });
    }

    int bind() override { return _server.bind_to_any_port("127.0.0.1"); }
    void serve() override { _server.listen_after_bind(); }
    bool running() const override { return _server.is_running(); }
    void stop() override { _server.stop(); }

private:
    httplib::Server _server;
};

}  // namespace

}  // namespace snaplark::login

extern "C" snaplark::login::LoopbackHttp *snaplark_loopback_http(
    snaplark::login::LoopbackHttp::OnCallback on_callback)
{
    return new snaplark::login::HttplibLoopback(std::move(on_callback));
}
