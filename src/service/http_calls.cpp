// The HTTP layer's calls: each is described as a request and run in the
// network helper where there is one, else here.
#include <mutex>

#include "http.h"
#include "http_helper.h"
#include "http_request.h"
#include "useragent.h"

namespace snaplark::http {

namespace {

// A local static is built on first use, so the lock is ready even for calls made during static
// initialisation.
std::mutex &ca_lock()
{
    static std::mutex lock;
    return lock;
}

// Hands out a reference to shared state; hold ca_lock() for as long as it is used.
QString &ca_file()
{
    static QString path;
    return path;
}

// The path is copied under the lock, so a later set_ca_file() affects new requests but not this
// one.
detail::Request request_for(detail::Method method, const QString &url, const Options &options)
{
    detail::Request request;
    request.method = method;
    request.url = url;
    request.options = options;
    request.agent = useragent::USER_AGENT.toUtf8();
    std::lock_guard<std::mutex> guard(ca_lock());
    request.ca_file = ca_file();
    return request;
}

// Only an empty optional leads to the transfer in this process. An exception from the helper
// passes straight to the caller, with no second attempt here.
Response perform(const detail::Request &request, const ChunkHandler *on_chunk = nullptr)
{
    if (std::optional<Response> answer = helper::perform(request, on_chunk))
        return std::move(*answer);
    return detail::perform_here(request, on_chunk);
}

}  // namespace

Response post_form(const QString &url, const Fields &fields, const Options &options)
{
    detail::Request request = request_for(detail::Method::Form, url, options);
    request.fields = fields;
    return perform(request);
}

Response post_multipart(const QString &url, const QList<Part> &parts, const Options &options)
{
    detail::Request request = request_for(detail::Method::Multipart, url, options);
    request.parts = parts;
    return perform(request);
}

Response get(const QString &url, const Options &options)
{
    return perform(request_for(detail::Method::Get, url, options));
}

// The handler is passed by address, not copied.
Response get_stream(const QString &url, const ChunkHandler &on_chunk, const Options &options)
{
    return perform(request_for(detail::Method::Stream, url, options), &on_chunk);
}

// With an empty path, Transfer leaves libcurl's certificate settings untouched.
void set_ca_file(const QString &path)
{
    std::lock_guard<std::mutex> guard(ca_lock());
    ca_file() = path;
}

}  // namespace snaplark::http
