#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include "errors.h"

namespace snaplark::http {

// A transfer that did not produce an HTTP answer. Every HTTP status, even 500,
// is a normal `Response` instead.
class TransportError : public ::snaplark::Error
{
public:
    enum class Kind {
        Connect,  // refused, unreachable, name not resolved, dropped mid-transfer
        Timeout,
        Aborted,  // the caller's chunk callback asked to stop
        Other,    // unusable address, TLS failure, local file problems, …
        TooLarge, // the answer's body went past the call's `max_body`
    };
    // `reason` is the German text for the user; `detail` the library's or
    // system's own words, for the log only.
    TransportError(Kind kind, const QString &reason, const QString &detail = QString())
        : Error(reason), _kind(kind), _detail(detail)
    {
    }
    Kind kind() const { return _kind; }
    const QString &detail() const { return _detail; }
    // The reason with the detail in parentheses, as the log wants it.
    QString logged() const { return _detail.isEmpty() ? message() : message() + QStringLiteral(" (%1)").arg(_detail); }
    // Connection failures and time-outs may go away when tried again.
    bool transient() const { return _kind == Kind::Connect || _kind == Kind::Timeout; }

private:
    Kind _kind;
    QString _detail;
};

struct Response {
    int status = 0;
    QByteArray body;
    // Names in lower case; a repeated header keeps its last value.
    QMap<QByteArray, QByteArray> headers;

    QString header(const QByteArray &name) const;
    QString content_type() const { return header("content-type"); }
    QString text() const { return QString::fromUtf8(body); }
    // The body as a JSON object; none when it is not one.
    std::optional<QJsonObject> json() const;
};

using Fields = QList<std::pair<QString, QString>>;

struct Part {
    QString name;
    QByteArray data;       // used when `file_path` is empty
    QString file_path;     // streamed from disk; opened when the request is sent
    QString file_name;     // file name shown to the server; empty for a plain field
    QString content_type;  // empty: let the client choose
};

// The most a service's answer may hold unless a call says otherwise: every
// answer read whole (JSON, pages, thumbnails) is far below it.
inline constexpr qint64 DEFAULT_MAX_BODY = qint64(8) << 20;

struct Options {
    // The whole call; for multipart uploads and streams, which may rightly
    // take longer on a slow line, the longest time without any progress.
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds connect_timeout{10000};  // at most `timeout`
    // Bytes of body kept at most; a longer answer ends the transfer as a
    // TransportError. Streams hand their bytes on and keep none.
    qint64 max_body = DEFAULT_MAX_BODY;
    // Streams only: an end to the whole call besides the stall time-out, for
    // answers that must not trickle on for ever; zero: none.
    std::chrono::milliseconds total_timeout{0};
    // Streams only: the call ends when fewer than this many bytes a second
    // arrive on average over `slow_for`, so that a trickle ends while a slow
    // but real line goes on; zero: no such bound.
    int min_bytes_per_s = 0;
    std::chrono::seconds slow_for{60};
    // Set by another thread: the call ends within about a second with
    // `TransportError::Kind::Aborted`, even while nothing arrives.
    const std::atomic_bool *cancelled = nullptr;
    QString bearer;                                    // "Authorization: Bearer …" when set
    QList<std::pair<QByteArray, QByteArray>> headers;  // extra request headers
};

// Called with each received piece of the body; returning false aborts the
// transfer with `TransportError::Kind::Aborted`.
using ChunkHandler = std::function<bool(const char *data, size_t size)>;

Response post_form(const QString &url, const Fields &fields, const Options &options = {});
Response post_multipart(const QString &url, const QList<Part> &parts, const Options &options = {});
Response get(const QString &url, const Options &options = {});
// The body goes to `on_chunk` only; the response's body stays empty.
Response get_stream(const QString &url, const ChunkHandler &on_chunk, const Options &options = {});

// "a=1&b=x%20y" with the fields in their order.
QByteArray form_encode(const Fields &fields);

// Certificate authorities (a PEM file) trusted instead of the system's, for a
// server with a private CA; empty: the system's again. Certificates and host
// names are always verified.
void set_ca_file(const QString &path);

}  // namespace snaplark::http
