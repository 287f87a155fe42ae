#pragma once

// One HTTP call as data, so that it can run here or in the network helper
// process (see http_helper.h), and the frames both sides exchange.
#include <optional>

#include <QByteArray>
#include <QtGlobal>

#include "http.h"

namespace snaplark::http::detail {

enum class Method : qint8 { Get, Stream, Form, Multipart };

struct Request {
    Method method = Method::Get;
    QString url;
    Options options;
    Fields fields;      // Form
    QList<Part> parts;  // Multipart
    QString ca_file;    // see set_ca_file
    QByteArray agent;   // User-Agent
};

// Runs the call in this process.
Response perform_here(const Request &request, const ChunkHandler *on_chunk);

// Frames: a 32-bit length, then a kind byte, the call's number and its fields.
enum class Frame : char {
    Call = 'R',    // to the helper: a request
    Cancel = 'C',  // to the helper: stop a stream
    Chunk = 'D',   // from the helper: a piece of a streamed body
    Answer = 'A',  // from the helper: the response
    Failure = 'E'  // from the helper: a transport error
};

QByteArray call_frame(quint64 id, const Request &request);
QByteArray cancel_frame(quint64 id);
QByteArray chunk_frame(quint64 id, const char *data, size_t size);
QByteArray answer_frame(quint64 id, const Response &response);
QByteArray failure_frame(quint64 id, TransportError::Kind kind, const QString &reason,
                         const QString &detail = QString());

struct Decoded {
    Frame kind = Frame::Call;
    quint64 id = 0;
    Request request;          // Call
    QByteArray chunk;         // Chunk
    Response response;        // Answer
    TransportError::Kind error_kind = TransportError::Kind::Other;  // Failure
    QString reason;           // Failure
    QString detail;           // Failure
};

// The payload of one frame (without its length); none when it is malformed.
std::optional<Decoded> decode(const QByteArray &payload);

// Blocking frame I/O on a file descriptor; false at end of file or on an error.
bool write_frame(int fd, const QByteArray &frame);
bool read_frame(int fd, QByteArray &payload);

}  // namespace snaplark::http::detail
