#pragma once

// The HTTP side of the sign-in's loopback server. Its HTTP library brings
// the TLS libraries and sets them up as it is loaded, which every start
// would pay for; on Linux it lives in a module that only a browser sign-in
// loads.
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace snaplark::login {

class LoopbackHttp
{
public:
    // The query of a GET /callback; returns the page to answer with.
    using OnCallback = std::function<std::string(const std::multimap<std::string, std::string> &query)>;

    virtual ~LoopbackHttp() = default;
    // Binds 127.0.0.1 on a port the system picks: the port, or <= 0.
    virtual int bind() = 0;
    // Serves until stop().
    virtual void serve() = 0;
    virtual bool running() const = 0;
    virtual void stop() = 0;
};

// Throws LoginError when the module cannot be loaded.
std::unique_ptr<LoopbackHttp> make_loopback_http(LoopbackHttp::OnCallback on_callback);

}  // namespace snaplark::login

// The module's one entry point.
extern "C" snaplark::login::LoopbackHttp *snaplark_loopback_http(
    snaplark::login::LoopbackHttp::OnCallback on_callback);
