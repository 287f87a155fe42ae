#include "http.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include "constants.h"
#include "curl_api.h"
#include "http_request.h"

namespace snaplark::http {

namespace {

// The choice decides whether a caller may retry, since transient() is true for Connect and Timeout
// alone. CURLE_WRITE_ERROR counts as Aborted because that is how libcurl reports on_body returning
// 0 after the chunk handler said stop.
TransportError::Kind kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TransportError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError::Kind::Timeout;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return TransportError::Kind::Aborted;
    default:
        return TransportError::Kind::Other;
    }
}

// The groups here are finer than in kind_of and need not match it: CURLE_HTTP2 is a Connect error
// there but gets the general text here. perform() appends libcurl's own detail in brackets.
QString summary_of(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("Servername nicht auflösbar");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("Keine Verbindung zum Server");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return QStringLiteral("Verbindung abgebrochen");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("Zeitüberschreitung");
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return QStringLiteral("Übertragung abgebrochen");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("Ungültige Adresse");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return QStringLiteral("Sichere Verbindung fehlgeschlagen");
    case CURLE_READ_ERROR: return QStringLiteral("Datei nicht lesbar");
    default: return QStringLiteral("Netzwerkfehler");
    }
}

// Loopback never goes through a proxy, whatever the environment says.
QByteArray no_proxy_list()
{
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty())
        list = qgetenv("NO_PROXY");
    if (!list.isEmpty())
        list += ',';
    return list + "127.0.0.1,localhost,::1";
}

// An open file that libcurl reads a multipart body from.
struct FileSource {
    FILE *file = nullptr;
    curl_off_t size = 0;
    ~FileSource()
    {
        if (file)
            std::fclose(file);
    }
};

// fread returns 0 both at the end of the file and on an error. Without the ferror check a failed
// read would look like the end of the data.
size_t read_file(char *buffer, size_t size, size_t count, void *arg)
{
    auto *source = static_cast<FileSource *>(arg);
    const size_t got = std::fread(buffer, 1, size * count, source->file);
    if (got == 0 && std::ferror(source->file))
        return CURL_READFUNC_ABORT;
    return got;
}

// Lets libcurl rewind the part when it has to send the body a second time, for example after a
// reused connection turned out to be closed.
int seek_file(void *arg, curl_off_t offset, int origin)
{
    auto *source = static_cast<FileSource *>(arg);
    return fseeko(source->file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_FAIL;
}

std::unique_ptr<FileSource> open_source(const QString &path)
{
    auto source = std::make_unique<FileSource>();
    source->file = std::fopen(QFile::encodeName(path).constData(), "rb");
    struct stat info {};
    if (!source->file || fstat(fileno(source->file), &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = source->file ? (S_ISDIR(info.st_mode) ? EISDIR : errno) : errno;
        throw TransportError(TransportError::Kind::Other,
                             QStringLiteral("Datei nicht lesbar: %1").arg(QFileInfo(path).fileName()),
                             QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    source->size = static_cast<curl_off_t>(info.st_size);
    return source;
}

// One blocking transfer on its own easy handle.
class Transfer
{
public:
    explicit Transfer(const detail::Request &request)
        : _url(request.url.toUtf8()), _ca(QFile::encodeName(request.ca_file)), _agent(request.agent)
    {
        const Options &options = request.options;
        // Release builds never send anything in the clear, whatever address
        // a setting, the environment or a server's answer gave.
        if (request.url.startsWith(QLatin1String("http://")) && !constants::address_allowed(request.url))
            throw TransportError(TransportError::Kind::Other,
                                 QStringLiteral("Nur verschlüsselte Verbindungen (https) erlaubt: %1").arg(request.url));
        QString why;
        _api = curl_api(&why);
        if (!_api)
            throw TransportError(TransportError::Kind::Other, QStringLiteral("Netzwerkfehler"), why);
        _curl = _api->easy_init();
        if (!_curl)
            throw TransportError(TransportError::Kind::Other, QStringLiteral("Netzwerkfehler"));
        _errors[0] = '\0';
        set(CURLOPT_URL, _url.constData());
        set(CURLOPT_ERRORBUFFER, _errors);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!_ca.isEmpty()) {
            set(CURLOPT_CAINFO, _ca.constData());
            set(CURLOPT_CAPATH, static_cast<const char *>(nullptr));
        }
        _no_proxy = no_proxy_list();
        set(CURLOPT_NOPROXY, _no_proxy.constData());
        const long total = static_cast<long>(options.timeout.count());
        _timeout = options.timeout;
        _max_body = options.max_body;
        set(CURLOPT_TIMEOUT_MS, total);
        set(CURLOPT_CONNECTTIMEOUT_MS,
            std::max(1L, std::min(total, static_cast<long>(options.connect_timeout.count()))));
        _cancelled = options.cancelled;
        if (_cancelled)
            watch_progress();
        set(CURLOPT_USERAGENT, _agent.constData());
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, this);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, this);
        // No "Expect: 100-continue" round trip before a large body.
        add_header("Expect:");
        if (!options.bearer.isEmpty())
            add_header("Authorization: Bearer " + options.bearer.toUtf8());
        for (const auto &[name, value] : options.headers)
            add_header(name + ": " + value);
    }

    // The files in _files are closed after this body has run, so they outlast the mime structure
    // and the handle that refer to them.
    ~Transfer()
    {
        if (_mime)
            _api->mime_free(_mime);
        if (_header_list)
            _api->slist_free_all(_header_list);
        _api->easy_cleanup(_curl);
    }

    // A copy would free the same handle twice, and the callbacks would still point at the first
    // object.
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // easy_setopt is variadic, so the argument must have exactly the type the option expects: 1L
    // for a long, a cast to curl_off_t for sizes.
    template <typename T> void set(CURLoption option, T value) { _api->easy_setopt(_curl, option, value); }

    // libcurl copies the line, so a temporary will do. The list is attached in perform(), and
    // headers can be added until then.
    void add_header(const QByteArray &line) { _header_list = _api->slist_append(_header_list, line.constData()); }

    void set_form(const QByteArray &body)
    {
        // CURLOPT_POSTFIELDS does not copy the data, so the body is kept in a member for the whole
        // transfer.
        _form = body;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, _form.constData());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(_form.size()));
    }

    void set_parts(const QList<Part> &parts)
    {
        _mime = _api->mime_init(_curl);
        for (const Part &part : parts) {
            curl_mimepart *p = _api->mime_addpart(_mime);
            _api->mime_name(p, part.name.toUtf8().constData());
            if (!part.file_path.isEmpty()) {
                // Throws if the file cannot be opened. Each source is allocated on its own, so the
                // pointer given to libcurl stays valid when the vector grows.
                _files.push_back(open_source(part.file_path));
                FileSource *source = _files.back().get();
                _api->mime_data_cb(p, source->size, &read_file, &seek_file, nullptr, source);
            } else {
                // The data is copied with its explicit length, so zero bytes in it are kept.
                _api->mime_data(p, part.data.constData(), static_cast<size_t>(part.data.size()));
            }
            if (!part.file_name.isEmpty())
                _api->mime_filename(p, part.file_name.toUtf8().constData());
            if (!part.content_type.isEmpty())
                _api->mime_type(p, part.content_type.toUtf8().constData());
        }
        set(CURLOPT_MIMEPOST, _mime);
        set(CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    }

    // Only the pointer is kept; the handler must live until perform() returns.
    void stream_to(const ChunkHandler *handler) { _chunks = handler; }

    // Ends the transfer when nothing moves for the time-out, not after
    // it in total (unless a total time-out is given as well).
    void time_out_on_stall(std::chrono::milliseconds total)
    {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
        _stall_limit = true;
        watch_progress();
    }

    // libcurl calls the progress function at least once a second, also while
    // no byte moves.
    void watch_progress()
    {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        set(CURLOPT_XFERINFODATA, this);
        _last_move = std::chrono::steady_clock::now();
    }

    Response perform()
    {
        if (_header_list)
            set(CURLOPT_HTTPHEADER, _header_list);
        const CURLcode code = _api->easy_perform(_curl);
        if (code == CURLE_ABORTED_BY_CALLBACK && _was_cancelled)
            throw TransportError(TransportError::Kind::Aborted, summary_of(code));
        if (code == CURLE_ABORTED_BY_CALLBACK && _stalled) {
            throw TransportError(TransportError::Kind::Timeout, summary_of(CURLE_OPERATION_TIMEDOUT),
                                 QStringLiteral("%1 ms ohne Fortschritt").arg(_timeout.count()));
        }
        if (code == CURLE_WRITE_ERROR && _too_large) {
            throw TransportError(TransportError::Kind::TooLarge,
                                 QStringLiteral("Antwort zu groß (mehr als %1 MB)")
                                     .arg(QString::number(double(_max_body) / (1 << 20), 'g', 3)));
        }
        if (code != CURLE_OK) {
            const QString detail = _errors[0] ? QString::fromUtf8(_errors).trimmed()
                                              : QString::fromUtf8(_api->easy_strerror(code));
            throw TransportError(kind_of(code), summary_of(code), detail);
        }
        long status = 0;
        _api->easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &status);
        _response.status = static_cast<int>(status);
        return std::move(_response);
    }

private:
    // Gets one header line per call and must return its full length, or libcurl fails the
    // transfer. The colon test drops the blank line that ends the headers.
    static size_t on_header(char *data, size_t size, size_t count, void *arg)
    {
        auto *self = static_cast<Transfer *>(arg);
        const size_t total = size * count;
        const QByteArray line = QByteArray(data, static_cast<int>(total)).trimmed();
        if (line.startsWith("HTTP/")) {
            self->_response.headers.clear();  // a new answer (after an interim one)
        } else if (const int colon = line.indexOf(':'); colon > 0) {
            self->_response.headers.insert(line.left(colon).trimmed().toLower(),
                                           line.mid(colon + 1).trimmed());
        }
        return total;
    }

    static int on_progress(void *arg, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
    {
        auto *self = static_cast<Transfer *>(arg);
        if (self->_cancelled && *self->_cancelled) {
            self->_was_cancelled = true;
            return 1;
        }
        if (!self->_stall_limit)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (down + up != self->_moved) {
            self->_moved = down + up;
            self->_last_move = now;
        } else if (now - self->_last_move > self->_timeout) {
            self->_stalled = true;
            return 1;
        }
        return 0;
    }

    static size_t on_body(char *data, size_t size, size_t count, void *arg)
    {
        auto *self = static_cast<Transfer *>(arg);
        const size_t total = size * count;
        if (self->_chunks)
            return (*self->_chunks)(data, total) ? total : 0;
        if (self->_response.body.size() + qint64(total) > self->_max_body) {
            self->_too_large = true;
            return 0;
        }
        self->_response.body.append(data, static_cast<int>(total));
        return total;
    }

    const CurlApi *_api = nullptr;
    CURL *_curl = nullptr;
    curl_slist *_header_list = nullptr;
    curl_mime *_mime = nullptr;
    std::vector<std::unique_ptr<FileSource>> _files;
    const ChunkHandler *_chunks = nullptr;
    std::chrono::milliseconds _timeout{0};
    std::chrono::steady_clock::time_point _last_move;
    curl_off_t _moved = 0;
    bool _stalled = false;
    qint64 _max_body = DEFAULT_MAX_BODY;
    bool _too_large = false;
    bool _stall_limit = false;
    const std::atomic_bool *_cancelled = nullptr;
    bool _was_cancelled = false;
    QByteArray _url, _ca, _agent, _no_proxy, _form;
    char _errors[CURL_ERROR_SIZE];
    Response _response;
};

}  // namespace

// A missing header and an empty one both give an empty string.
QString Response::header(const QByteArray &name) const
{
    return QString::fromLatin1(headers.value(name.toLower()));
}

// An array, a bare value or an empty body gives nullopt too. The status is not looked at.
std::optional<QJsonObject> Response::json() const
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Encoding both sides keeps separators inside values apart from the real ones: q with "a&b"
// becomes "q=a%26b".
QByteArray form_encode(const Fields &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

namespace detail {

Response perform_here(const Request &request, const ChunkHandler *on_chunk)
{
    Transfer transfer(request);
    switch (request.method) {
    case Method::Form:
        transfer.add_header("Content-Type: application/x-www-form-urlencoded");
        transfer.set_form(form_encode(request.fields));
        break;
    case Method::Multipart:
        transfer.set_parts(request.parts);
        transfer.time_out_on_stall(std::chrono::milliseconds(0));
        break;
    case Method::Get: transfer.set(CURLOPT_HTTPGET, 1L); break;
    case Method::Stream:
        transfer.set(CURLOPT_HTTPGET, 1L);
        transfer.stream_to(on_chunk);
        transfer.time_out_on_stall(request.options.total_timeout);
        if (request.options.min_bytes_per_s > 0) {
            transfer.set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.options.min_bytes_per_s));
            transfer.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<qint64>(1, request.options.slow_for.count())));
        }
        break;
    }
    return transfer.perform();
}

}  // namespace detail

}  // namespace snaplark::http
