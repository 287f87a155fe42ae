// Built on Linux only, with the network helper.
#include "http_request.h"

#include <cerrno>

#include <QDataStream>
#include <QIODevice>

#include <sys/socket.h>
#include <unistd.h>

namespace snaplark::http::detail {

namespace {

// 1 GiB, the largest payload read_frame accepts. The limit also keeps the size within the int that
// QByteArray::resize is given.
constexpr quint32 MAX_FRAME = 1u << 30;

// Builds a whole frame: room for the length, the kind byte, the id and whatever the callback
// writes. The length is filled in last, as it is known only then.
QByteArray frame(Frame kind, quint64 id, const std::function<void(QDataStream &)> &fields = {})
{
    // Four placeholder bytes for the length; the stream is opened for appending so that it writes
    // behind them.
    QByteArray out(4, '\0');
    QDataStream stream(&out, QIODevice::WriteOnly | QIODevice::Append);
    // decode sets the same version. Both must change together, because Qt's encoding of its types
    // depends on it.
    stream.setVersion(QDataStream::Qt_5_15);
    stream << static_cast<qint8>(kind) << id;
    if (fields)
        fields(stream);
    const quint32 size = static_cast<quint32>(out.size() - 4);
    // Highest byte first, without counting these four bytes. A cancel frame has 1 byte of kind and
    // 8 of id, so its length is 9, written as 0, 0, 0, 9.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
    return out;
}

}  // namespace

QByteArray call_frame(quint64 id, const Request &request)
{
    // decode reads these fields in exactly this order and with these widths, so a change here
    // needs the same change there. Durations travel as bare counts, slow_for in seconds and the
    // other three in milliseconds. The cancel flag is left out: it is a pointer that means
    // something only in this process, and a Cancel frame takes its place.
    return frame(Frame::Call, id, [&](QDataStream &s) {
        s << static_cast<qint8>(request.method) << request.url
          << static_cast<qint64>(request.options.timeout.count())
          << static_cast<qint64>(request.options.connect_timeout.count()) << request.options.max_body
          << static_cast<qint64>(request.options.total_timeout.count())
          << static_cast<qint32>(request.options.min_bytes_per_s)
          << static_cast<qint64>(request.options.slow_for.count()) << request.options.bearer
          << static_cast<quint32>(request.options.headers.size());
        // The count written before each list tells decode how many entries to read.
        for (const auto &[name, value] : request.options.headers)
            s << name << value;
        s << static_cast<quint32>(request.fields.size());
        for (const auto &[name, value] : request.fields)
            s << name << value;
        s << static_cast<quint32>(request.parts.size());
        for (const Part &part : request.parts)
            s << part.name << part.data << part.file_path << part.file_name << part.content_type;
        s << request.ca_file << request.agent;
    });
}

// The id alone names the call to stop, so there are no further fields.
QByteArray cancel_frame(quint64 id) { return frame(Frame::Cancel, id); }

QByteArray chunk_frame(quint64 id, const char *data, size_t size)
{
    return frame(Frame::Chunk, id, [&](QDataStream &s) {
        // Wraps the caller's bytes without copying them; the stream copies them into the frame
        // before this returns, so data need only stay valid during the call.
        s << QByteArray::fromRawData(data, static_cast<int>(size));
    });
}

QByteArray answer_frame(quint64 id, const Response &response)
{
    return frame(Frame::Answer, id, [&](QDataStream &s) {
        s << static_cast<qint32>(response.status) << response.headers << response.body;
    });
}

QByteArray failure_frame(quint64 id, TransportError::Kind kind, const QString &reason, const QString &detail)
{
    return frame(Frame::Failure, id, [&](QDataStream &s) { s << static_cast<qint8>(kind) << reason << detail; });
}

std::optional<Decoded> decode(const QByteArray &payload)
{
    // Reading past the end does not throw but sets the stream's status, which is checked once
    // after the switch. Until then the values may be mere defaults.
    QDataStream s(payload);
    s.setVersion(QDataStream::Qt_5_15);
    Decoded d;
    qint8 kind = 0;
    s >> kind >> d.id;
    d.kind = static_cast<Frame>(kind);
    const auto pairs = [&s](auto &list) {
        quint32 count = 0;
        s >> count;
        // The status check ends the loop at the first failed read, so a huge count in a short
        // payload does not run to its end.
        for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
            typename std::decay_t<decltype(list)>::value_type pair;
            s >> pair.first >> pair.second;
            list.append(pair);
        }
    };
    switch (d.kind) {
    case Frame::Call: {
        qint8 method = 0;
        qint64 timeout = 0, connect = 0, total = 0, slow_for = 0;
        qint32 min_speed = 0;
        s >> method >> d.request.url >> timeout >> connect >> d.request.options.max_body >> total >> min_speed
            >> slow_for
            >> d.request.options.bearer;
        // Checked before the cast, so that the enum only ever holds a named method: 0 to 3 pass, 4
        // or -1 give none. A method added at either end of the enum has to move these bounds.
        if (method < static_cast<qint8>(Method::Get) || method > static_cast<qint8>(Method::Multipart))
            return std::nullopt;
        d.request.method = static_cast<Method>(method);
        d.request.options.timeout = std::chrono::milliseconds(timeout);
        d.request.options.connect_timeout = std::chrono::milliseconds(connect);
        d.request.options.total_timeout = std::chrono::milliseconds(total);
        d.request.options.min_bytes_per_s = min_speed;
        d.request.options.slow_for = std::chrono::seconds(slow_for);
        pairs(d.request.options.headers);
        pairs(d.request.fields);
        quint32 parts = 0;
        s >> parts;
        for (quint32 i = 0; i < parts && s.status() == QDataStream::Ok; ++i) {
            Part part;
            s >> part.name >> part.data >> part.file_path >> part.file_name >> part.content_type;
            d.request.parts.append(part);
        }
        s >> d.request.ca_file >> d.request.agent;
        break;
    }
    case Frame::Cancel: break;
    case Frame::Chunk: s >> d.chunk; break;
    case Frame::Answer: {
        qint32 status = 0;
        s >> status >> d.response.headers >> d.response.body;
        d.response.status = status;
        break;
    }
    case Frame::Failure: {
        qint8 error_kind = 0;
        s >> error_kind >> d.reason >> d.detail;
        // The same range check for the error kind, which perform later passes on in a
        // TransportError.
        if (error_kind < static_cast<qint8>(TransportError::Kind::Connect)
            || error_kind > static_cast<qint8>(TransportError::Kind::TooLarge))
            return std::nullopt;
        d.error_kind = static_cast<TransportError::Kind>(error_kind);
        break;
    }
    // The kind byte was cast unchecked above; a value that is no known frame ends here.
    default: return std::nullopt;
    }
    if (s.status() != QDataStream::Ok)
        return std::nullopt;
    return d;
}

bool write_frame(int fd, const QByteArray &frame)
{
    const char *data = frame.constData();
    qint64 left = frame.size();
    // A send may take only part of the data: if 4 of 10 bytes go out, data moves on by 4 and the
    // remaining 6 follow in the next round.
    while (left > 0) {
        // On a socket without SIGPIPE when the other side is gone.
        auto written = ::send(fd, data, static_cast<size_t>(left), MSG_NOSIGNAL);
        // MSG_NOSIGNAL needs send, which works on sockets only; other descriptors, such as pipes,
        // get a plain write.
        if (written < 0 && errno == ENOTSOCK)
            written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since repeating it could loop without progress. Part of the
        // frame may already be out by then.
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

namespace {

// Fills the whole buffer or returns false. An end of file in the middle is a failure like one at
// the start, and a size of 0 succeeds without reading.
bool read_all(int fd, char *data, size_t size)
{
    while (size > 0) {
        const auto got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool read_frame(int fd, QByteArray &payload)
{
    // Unsigned, because a signed byte of 0x80 or more would be extended with ones and spoil the
    // sum below.
    unsigned char head[4];
    if (!read_all(fd, reinterpret_cast<char *>(head), 4))
        return false;
    // The reverse of what frame writes: the bytes 0, 0, 1, 2 give 258.
    const quint32 size = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    // Refused before the buffer is resized, so a corrupt length does not cause a huge allocation.
    if (size > MAX_FRAME)
        return false;
    payload.resize(static_cast<int>(size));
    return read_all(fd, payload.data(), size);
}

}  // namespace snaplark::http::detail
