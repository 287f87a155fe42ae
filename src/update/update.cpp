/*
 * Finds, checks and downloads program updates. fetch_latest() gets a channel's manifest and its
 * .sig under size limits, parses the bytes only after verify() has matched them to a given key,
 * and compares versions. The resulting map, with the platform's entry under "file", is what
 * download() needs: it streams into a part file, checks length and SHA-256, and moves the result
 * into place. UpdateWorker does one of these two steps per run on its own thread and reports by
 * signal. Failures travel as UpdateError, and a shared atomic flag cancels transfers. Other
 * functions decide whether this installation may update itself and prepare a restart.
 */
#include "update.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>


#include "constants.h"
#include "crypto.h"
#include "logger.h"
#include "service/http.h"
#include "update_platform.h"
#include "utils_env.h"

namespace snaplark::update {

const QList<QPair<QString, QString>> CHANNELS = {
    {QStringLiteral("stable"), QStringLiteral("Stable")},
    {QStringLiteral("ptb"), QStringLiteral("PTB (Vorabversion)")},
};

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("update"));
    return instance;
}

const QString NOT_SIGNED = QStringLiteral("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.");
const QString INCOMPLETE = QStringLiteral("Die Versionsdatei ist unvollständig.");
const QString OTHER_CHANNEL = QStringLiteral("Die Versionsdatei gehört zu einem anderen Kanal.");
const QString DAMAGED = QStringLiteral("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht).");
const QString CANCELLED = QStringLiteral("Update abgebrochen.");

// Takes ASCII digits only, unlike QChar::isDigit(), which accepts those of other scripts; a sign,
// a space or an empty text fails.
bool all_digits(const QString &text)
{
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

// Strict base64: the standard alphabet with its padding, nothing else.
std::optional<QByteArray> strict_base64(const QString &text)
{
    const QByteArray ascii = text.toLatin1();
    // toLatin1() replaces characters it cannot hold, so converting back and comparing exposes
    // them.
    if (ascii.isEmpty() || ascii.size() % 4 != 0 || QString::fromLatin1(ascii) != text)
        return std::nullopt;
    // QR== shows what the comparison below is for: its bits give the byte 0x41, whose encoding is
    // QQ==, so it is refused.
    const auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    // Re-encoding must give the same text: no stray bits in the padding.
    if (result.decoded.toBase64() != ascii)
        return std::nullopt;
    return result.decoded;
}

// Encodings of the points of order 1, 2, 4 and 8, sign bit cleared. A key or
// a signature's R among them lets a forged signature verify for any message.
const unsigned char SMALL_ORDER[][32] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// A point encoding that is canonical (y < p) and not of small order.
bool acceptable_point(const unsigned char *p)
{
    unsigned char y[32];
    std::memcpy(y, p, 32);
    // The top bit of the last byte is the sign of x, not part of y; with it cleared, one table
    // entry covers both signs.
    y[31] &= 0x7f;
    // y >= p = 2^255 - 19: every byte 0xff (top 0x7f) above a low byte >= 0xed.
    bool high = y[31] == 0x7f;
    // high survives only if bytes 30 to 1 are all 0xff. Then the low byte decides: 0xec means p -
    // 1 and passes this test, 0xed means p itself and fails.
    for (int i = 30; high && i > 0; --i)
        high = y[i] == 0xff;
    if (high && y[0] >= 0xed)
        return false;
    for (const auto &bad : SMALL_ORDER)
        if (std::memcmp(y, bad, 32) == 0)
            return false;
    return true;
}

// S < L = 2^252 + 27742317777372353535851937790883648493, little-endian.
bool canonical_scalar(const unsigned char *s)
{
    static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Compares from the most significant byte down, and the first difference decides. A value
    // equal to L falls through to false, since S must be strictly smaller.
    for (int i = 31; i >= 0; --i) {
        if (s[i] != L[i])
            return s[i] < L[i];
    }
    return false;
}

// Needs 64 bytes of signature and 32 of key; verify() checks both lengths first, as the raw
// pointers carry none. The signature's first half is the point R, the second the scalar S. Both,
// and the key, are screened before crypto::ed25519_verify() runs.
bool ed25519_verify(const QByteArray &body, const QByteArray &signature, const QByteArray &key)
{
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *sig = reinterpret_cast<const unsigned char *>(signature.constData());
    if (!acceptable_point(k) || !acceptable_point(sig) || !canonical_scalar(sig + 32))
        return false;
    return crypto::ed25519_verify(k, sig, body);
}

// A whole number of bytes from a JSON number or numeric text.
std::optional<qint64> size_of(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The range test must come before the cast, since converting an out-of-range double is
        // undefined. Up to 2^53 a double holds every whole number exactly. A fraction fails the
        // round trip: 1.5 becomes 1.
        if (d < 0 || d > 9007199254740992.0 || d != static_cast<double>(static_cast<qint64>(d)))
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    // Text such as "1048576" counts too. Digits alone can still overflow; toLongLong() then clears
    // ok and there is no result.
    if (value.isString() && all_digits(value.toString())) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The file name must stay a name inside the download directory.
bool plain_file_name(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

// A check given up by its caller.
struct Cancelled {
};

struct Body {
    int status = 0;
    QByteArray bytes;
};

// GET with a cap on the answer's size; a transfer failure or an oversized
// answer throws the reason.
Body capped_get(const QString &url, qint64 limit, std::chrono::milliseconds timeout,
                const std::atomic_bool *cancelled)
{
    Body body;
    bool too_large = false;
    // The test comes before the append, so the buffer never grows past limit. Returning false asks
    // the transfer to stop, and too_large tells the catch below why.
    const http::ChunkHandler collect = [&](const char *data, size_t size) {
        if (body.bytes.size() + static_cast<qint64>(size) > limit) {
            too_large = true;
            return false;
        }
        body.bytes.append(data, static_cast<int>(size));
        return true;
    };
    http::Options options;
    options.timeout = timeout;
    options.total_timeout = timeout;
    options.cancelled = cancelled;
    try {
        body.status = http::get_stream(url, collect, options).status;
    } catch (const http::TransportError &e) {
        // One exception type covers three causes. The caller's cancellation is tested first, then
        // the size cap; what remains is a transfer failure, which is logged and passed on.
        if (cancelled && *cancelled)
            throw Cancelled{};
        if (too_large)
            throw UpdateError(QStringLiteral("Antwort zu groß (mehr als %1 Bytes)").arg(limit));
        log().warning(QStringLiteral("Update-Server: %1: %2").arg(url, e.logged()));
        throw UpdateError(e.message());
    }
    return body;
}

// Removes the part file unless the download got through.
class PartFile
{
public:
    explicit PartFile(const QString &path) : file(path) {}
    ~PartFile()
    {
        // Closed first because Windows does not normally delete an open file. An exception leaving
        // download() gets here through unwinding.
        if (!_kept) {
            file.close();
            QFile::remove(file.fileName());
        }
    }
    void keep() { _kept = true; }
    QFile file;

private:
    bool _kept = false;
};

}  // namespace

QString update_base()
{
    QString base = qEnvironmentVariableIsSet("SNAPLARK_UPDATE_URL")
                       ? qEnvironmentVariable("SNAPLARK_UPDATE_URL")
                       : constants::update_base() + QStringLiteral("/snaplark");
    // manifest_url() adds its own separator, so all trailing slashes go, not just one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QStringList public_keys() { return constants::update_keys(); }

bool is_channel(const QString &channel)
{
    return std::any_of(CHANNELS.begin(), CHANNELS.end(), [&](const auto &c) { return c.first == channel; });
}

QString channel_label(const QString &channel)
{
    for (const auto &[key, label] : CHANNELS)
        if (key == channel)
            return label;
    return channel;
}

// Gives five numbers compared from left to right: three of the core, 1 for a release or 0 for a
// pre-release, and the pre-release number. 1.2.3 becomes 1,2,3,1,0 and 1.2.3-ptb.4 becomes
// 1,2,3,0,4, so a release ranks above its own pre-releases. Core parts that are not plain digits
// count as 0, and missing ones are filled up: 1.2 equals 1.2.0.
Version parse_version(const QString &text)
{
    const int dash = text.indexOf(QLatin1Char('-'));
    const QString core = dash < 0 ? text : text.left(dash);
    Version numbers;
    for (const QString &part : core.split(QLatin1Char('.'))) {
        if (numbers.size() == 3)
            break;
        numbers << (all_digits(part) ? part.toLongLong() : 0);
    }
    while (numbers.size() < 3)
        numbers << 0;
    if (dash < 0) {
        numbers << 1 << 0;
    } else {
        // Only the text after the last dot counts: 1.0.0-ptb.4 and 1.0.0-beta.4 rank alike, and a
        // bare 1.0.0-ptb gets 0.
        const QString last = text.mid(dash + 1).section(QLatin1Char('.'), -1);
        numbers << 0 << (all_digits(last) ? last.toLongLong() : 0);
    }
    return numbers;
}

bool is_newer(const QString &remote, const QString &local)
{
    // Strictly greater, so the version already installed is not offered again.
    return parse_version(remote) > parse_version(local);
}

bool is_newer(const QString &remote) { return is_newer(remote, constants::APP_VERSION); }

QString default_channel() { return DEFAULT_CHANNEL; }

namespace {

bool in_flatpak() { return !qEnvironmentVariable("FLATPAK_ID").isEmpty(); }

}  // namespace

bool managed_externally_in(bool flatpak, bool system_package) { return flatpak || system_package; }

bool managed_externally() { return managed_externally_in(in_flatpak(), constants::system_package()); }

QString platform_key()
{
    // Windows is settled first; any other system counts as linux unless FLATPAK_ID is set and not
    // empty. The results match the keys under "files" in the manifest.
    if (RUNS_ON_WINDOWS)
        return QStringLiteral("windows");
    return in_flatpak() ? QStringLiteral("flatpak") : QStringLiteral("linux");
}

// Self-installation needs a release build. On Windows the executable must also lie below Programs
// in local_app_data; elsewhere it must be an AppImage, known by context.appimage or by the file's
// suffix.
bool can_install_in(const InstallContext &context)
{
    if (!context.release_build)
        return false;
    if (context.windows) {
        if (context.local_app_data.isEmpty() || context.executable.isEmpty())
            return false;
        // Windows paths, whichever system decides: both separators count.
        const auto normal = [](QString path) { return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/'))); };
        const QString programs = normal(context.local_app_data + QStringLiteral("/Programs"));
        const QString exe = normal(context.executable);
        // The added slash keeps a sibling such as ProgramsOld from matching, and case is ignored
        // as is usual for Windows paths.
        return exe.startsWith(programs + QLatin1Char('/'), Qt::CaseInsensitive);
    }
    return !context.appimage.isEmpty() || context.executable.endsWith(QLatin1String(".AppImage"));
}

bool can_install()
{
    InstallContext context;
    context.release_build = constants::release_build();
    context.windows = RUNS_ON_WINDOWS;
    context.appimage = qEnvironmentVariable("APPIMAGE");
    context.executable = running_executable();
    context.local_app_data = qEnvironmentVariable("LOCALAPPDATA");
    return can_install_in(context);
}

bool verify(const QByteArray &body, const QString &signature, const QStringList &keys)
{
    // Trimming allows for a line end in the .sig file, which strict_base64() would refuse.
    const auto sig = strict_base64(signature.trimmed());
    if (!sig || sig->size() != 64)
        return false;
    for (const QString &text : keys) {
        const auto key = strict_base64(text.trimmed());
        // A malformed key is passed over, so one bad entry does not disable the others. One
        // matching key is enough; an empty list verifies nothing.
        if (!key || key->size() != 32)
            continue;
        if (ed25519_verify(body, *sig, *key))
            return true;
    }
    return false;
}

std::optional<VerifiedManifest> verified(const QByteArray &body, const QString &signature, const QStringList &keys)
{
    if (!verify(body, signature, keys))
        return std::nullopt;
    return VerifiedManifest(body);
}

// An unknown channel falls back to DEFAULT_CHANNEL, so free text never gets into the address. The
// channel ptb gives the base plus /ptb/latest.json.
QString manifest_url(const QString &channel)
{
    return QStringLiteral("%1/%2/latest.json").arg(update_base(), is_channel(channel) ? channel : DEFAULT_CHANNEL);
}

// Checks the fields that download() reads later, then returns the whole manifest as a map with the
// chosen platform's entry under "file". A missing or mistyped field throws INCOMPLETE. For
// flatpak, a missing or empty entry falls back to the linux one.
QVariantMap parse_manifest(const VerifiedManifest &manifest, const QString &channel, const QString &platform)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(manifest.bytes(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw UpdateError(INCOMPLETE);
    const QJsonObject root = doc.object();
    const QJsonValue files = root.value(QStringLiteral("files"));
    if (!files.isObject())
        throw UpdateError(INCOMPLETE);
    QJsonValue entry;
    if (platform == QLatin1String("flatpak")) {
        entry = files.toObject().value(QStringLiteral("flatpak"));
        if (!entry.isObject() || entry.toObject().isEmpty())
            entry = files.toObject().value(QStringLiteral("linux"));
    } else {
        entry = files.toObject().value(platform);
    }
    if (!entry.isObject())
        throw UpdateError(INCOMPLETE);
    const QJsonObject file = entry.toObject();
    const QJsonValue name = file.value(QStringLiteral("name"));
    const QJsonValue url = file.value(QStringLiteral("url"));
    const QJsonValue sha = file.value(QStringLiteral("sha256"));
    if (!name.isString() || !plain_file_name(name.toString()) || !url.isString() || url.toString().isEmpty()
        || !sha.isString() || !size_of(file.value(QStringLiteral("size"))))
        throw UpdateError(INCOMPLETE);
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isString())
        throw UpdateError(INCOMPLETE);
    const QJsonValue release_channel = root.value(QStringLiteral("channel"));
    if (!release_channel.isUndefined() && !release_channel.isString())
        throw UpdateError(INCOMPLETE);
    // A manifest without a channel counts as DEFAULT_CHANNEL. The signature does not cover the
    // address, so this comparison is what stops a correctly signed manifest of one channel from
    // being taken for another's.
    if (release_channel.toString(DEFAULT_CHANNEL) != channel)
        throw UpdateError(OTHER_CHANNEL);
    QVariantMap release = root.toVariantMap();
    release.insert(QStringLiteral("file"), file.toVariantMap());
    return release;
}

// No value means nothing to install: a 404 for the manifest or signature, or a version no newer
// than the running one. Transfer failures, other error statuses, a bad signature and an unusable
// manifest throw. The signature is checked over the bytes as received, before they are parsed.
std::optional<QVariantMap> fetch_latest(const QString &channel, const QString &url, const QStringList &keys,
                                        std::chrono::milliseconds timeout, const std::atomic_bool *cancelled)
{
    const QString wanted = is_channel(channel) ? channel : DEFAULT_CHANNEL;
    const QString address = url.isEmpty() ? manifest_url(wanted) : url;
    Body body, signature;
    try {
        body = capped_get(address, MANIFEST_LIMIT, timeout, cancelled);
        // After a failed manifest request no signature is asked for; its status stays 0, and the
        // loop below reports the manifest's own code.
        if (body.status != 404 && body.status < 400)
            signature = capped_get(address + QStringLiteral(".sig"), SIGNATURE_LIMIT, timeout, cancelled);
    } catch (const Cancelled &) {
        // Handled apart from UpdateError, so that a cancelled check is not worded as an
        // unreachable server.
        throw UpdateError(CANCELLED);
    } catch (const UpdateError &e) {
        throw UpdateError(QStringLiteral("Update-Server nicht erreichbar: %1").arg(e.message()));
    }
    if (body.status == 404 || signature.status == 404)
        return std::nullopt;
    for (const Body *answer : {&body, &signature}) {
        if (answer->status >= 400)
            throw UpdateError(QStringLiteral("Update-Server nicht erreichbar: HTTP %1").arg(answer->status));
    }
    const auto manifest = verified(body.bytes, QString::fromLatin1(signature.bytes), keys);
    if (!manifest)
        throw UpdateError(NOT_SIGNED);
    QVariantMap release = parse_manifest(*manifest, wanted);
    if (!is_newer(release.value(QStringLiteral("version")).toString()))
        return std::nullopt;
    return release;
}

QString appimage_path()
{
    const QString env = qEnvironmentVariable("APPIMAGE");
    if (!env.isEmpty())
        return env;
    const QString exe = running_executable();
    return exe.endsWith(QLatin1String(".AppImage")) ? exe : QString();
}

QString target_directory(const QString &platform, const QString &appimage)
{
    // A new AppImage is put beside the present one; all other cases, flatpak included, use the
    // temporary directory.
    if (platform == QLatin1String("linux") && !appimage.isEmpty())
        return QFileInfo(appimage).absolutePath();
    return QDir::tempPath();
}

// Returns the final path only once length and SHA-256 match the manifest. Until then the data lies
// under the name plus .part, and target is not touched. receive() collects the incoming bytes into
// chunks; flush() writes, hashes and counts them.
QString download(const QVariantMap &release, const Progress &progress, const std::atomic_bool *cancelled)
{
    const QVariantMap file = release.value(QStringLiteral("file")).toMap();
    const QString name = file.value(QStringLiteral("name")).toString();
    const QString url = file.value(QStringLiteral("url")).toString();
    const QString expected = file.value(QStringLiteral("sha256")).toString();
    const auto size = size_of(QJsonValue::fromVariant(file.value(QStringLiteral("size"))));
    if (!plain_file_name(name) || url.isEmpty() || !size)
        throw UpdateError(INCOMPLETE);

    const QDir dir(target_directory(platform_key(), appimage_path()));
    const QString target = dir.filePath(name);
    PartFile part(target + QStringLiteral(".part"));
    if (!part.file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: %1").arg(part.file.errorString()));

    // Not QCryptographicHash: Qt's own SHA-256 does not use the processor's
    // SHA instructions (on a 100 MB download about 400 ms against 60 ms here).
    crypto::Sha256 digest;
    if (!digest.valid())
        throw UpdateError(QStringLiteral("Update fehlgeschlagen: SHA-256 nicht verfügbar"));

    // The callbacks can only return false; stop records why, and the switch after the transfer
    // turns it into a message.
    enum class Stop { None, Cancelled, TooLong, WriteFailed };
    Stop stop = Stop::None;
    qint64 count = 0;
    QByteArray chunk;
    chunk.reserve(static_cast<int>(CHUNK_SIZE));
    // File, digest and count all take the same bytes, so the final check describes what was
    // written. An empty buffer succeeds at once, which covers a download that ends exactly on a
    // chunk boundary.
    const auto flush = [&]() {
        if (chunk.isEmpty())
            return true;
        if (cancelled && *cancelled) {
            stop = Stop::Cancelled;
            return false;
        }
        if (part.file.write(chunk) != chunk.size()) {
            stop = Stop::WriteFailed;
            return false;
        }
        digest.add(chunk.constData(), static_cast<size_t>(chunk.size()));
        count += chunk.size();
        chunk.resize(0);
        if (progress)
            progress(count, *size);
        return true;
    };
    const http::ChunkHandler receive = [&](const char *data, size_t length) {
        // Never take more than announced: an endless answer ends here.
        if (count + chunk.size() + static_cast<qint64>(length) > *size) {
            // Buffered bytes must be included because count lags behind: with 100 announced, 64
            // written and 30 buffered, 7 more make 101 and end the transfer.
            stop = Stop::TooLong;
            return false;
        }
        // One delivery may fill the buffer several times. A full buffer is flushed at once, so
        // room is never 0 at the top of the loop, where it would spin without progress.
        while (length > 0) {
            const size_t room = static_cast<size_t>(CHUNK_SIZE - chunk.size());
            const size_t take = std::min(room, length);
            chunk.append(data, static_cast<int>(take));
            data += take;
            length -= take;
            if (chunk.size() == CHUNK_SIZE && !flush())
                return false;
        }
        return true;
    };

    http::Options options;
    options.timeout = std::chrono::seconds(60);
    // A server trickling the file would hold the banner at "Lade Update …"
    // for ever; any real line is far faster than this.
    options.min_bytes_per_s = 1024;
    options.slow_for = std::chrono::seconds(60);
    options.cancelled = cancelled;
    int status = 0;
    try {
        status = http::get_stream(url, receive, options).status;
    } catch (const http::TransportError &e) {
        // The transfer can notice the flag before flush() does. With stop already set, the
        // exception just follows from a callback's refusal and needs no report of its own.
        if (stop == Stop::None && cancelled && *cancelled)
            stop = Stop::Cancelled;
        if (stop == Stop::None) {
            log().warning(QStringLiteral("Download: %1: %2").arg(url, e.logged()));
            throw UpdateError(QStringLiteral("Download fehlgeschlagen: %1").arg(e.message()));
        }
    }
    // The last piece is usually shorter than CHUNK_SIZE and still buffered. A failure here shows
    // in stop, so the return value is not needed.
    if (stop == Stop::None && status < 400)
        flush();
    switch (stop) {
    case Stop::Cancelled: throw UpdateError(CANCELLED);
    case Stop::TooLong: throw UpdateError(DAMAGED);
    case Stop::WriteFailed:
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: %1").arg(part.file.errorString()));
    case Stop::None: break;
    }
    if (status >= 400)
        throw UpdateError(QStringLiteral("Download fehlgeschlagen: HTTP %1").arg(status));
    // QFile buffers writes, so a full disk may show only now, while the file can still be
    // rejected.
    if (!part.file.flush())
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: %1").arg(part.file.errorString()));
    part.file.close();

    const QByteArray hex = digest.result().toHex();
    // toHex() gives lower case and the comparison is exact, so the manifest must carry the digest
    // in lower case. The count catches a transfer that ended short.
    if (count != *size || QString::fromLatin1(hex) != expected)
        throw UpdateError(DAMAGED);

    const QString problem = replace_file(part.file.fileName(), target);
    if (!problem.isEmpty())
        throw UpdateError(QStringLiteral("Update kann nicht gespeichert werden: %1").arg(problem));
    // Set last, so a failed move still removes the part file.
    part.keep();
    return target;
}

QProcessEnvironment launch_environment(const QProcessEnvironment &clean)
{
    QProcessEnvironment env = clean;
    for (const QString &marker : utils_env::_PACKAGE_MARKERS)
        env.remove(marker);
    // wait_for_previous() reads this variable at a start; dropping it keeps an old process number
    // from reaching the next program.
    env.remove(QStringLiteral("SNAPLARK_WAIT_PID"));
    return env;
}

QString installer_log() { return QDir(QDir::tempPath()).filePath(QStringLiteral("Snaplark-Update.log")); }

// The path is joined to /LOG= within one list element, so spaces in it do not make a second
// argument.
QStringList installer_arguments(const QString &log)
{
    return {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/NORESTART"),
            QStringLiteral("/update=1"), QStringLiteral("/LOG=") + log};
}

// Polls every 200 ms until the process named in SNAPLARK_WAIT_PID is gone. After timeout it
// returns even if that process still runs, so a start is delayed but not blocked. Outside plain
// linux, flatpak included, it does not wait.
void wait_for_previous(std::chrono::milliseconds timeout)
{
    const QString value = qEnvironmentVariable("SNAPLARK_WAIT_PID");
    // Removed before any check, so even an unusable value is not inherited by processes started
    // later.
    qunsetenv("SNAPLARK_WAIT_PID");
    if (!all_digits(value) || platform_key() != QLatin1String("linux"))
        return;
    bool ok = false;
    const qint64 pid = value.toLongLong(&ok);
    if (!ok)
        return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(200);
}

UpdateWorker::UpdateWorker(const std::optional<QVariantMap> &release, const QString &channel, QObject *parent)
    : QThread(parent), release(release), channel(channel.isEmpty() ? default_channel() : channel)
{
}

// Without a release it looks for one, and found with an empty map means nothing newer; with a
// release it downloads that. It runs on the new thread, so by default the signals are queued to
// receivers living in another.
void UpdateWorker::run()
{
    try {
        if (!release) {
            emit found(fetch_latest(channel, QString(), public_keys(), FETCH_TIMEOUT, &cancelled)
                           .value_or(QVariantMap()));
            return;
        }
        const QString path = download(
            *release, [this](qint64 done, qint64 total) { emit progress(done, total); }, &cancelled);
        emit downloaded(path);
    } catch (const UpdateError &e) {
        // These texts are already worded for the user. Other exceptions are logged and given a
        // prefix below; one escaping run() would end the program.
        emit failed(e.message());
    } catch (const std::exception &e) {
        const QString reason = error_text(e);
        log().exception(logger::Level::Error, QStringLiteral("Update-Fehler: %1").arg(reason), e);
        emit failed(QStringLiteral("Update fehlgeschlagen: %1").arg(reason));
    }
}

}  // namespace snaplark::update
