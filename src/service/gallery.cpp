/*
 * Talks to the service's gallery endpoints and keeps a thumbnail cache on disk. Requests go
 * through _call, which gets its token from account::authorized and turns connection failures, a
 * lost sign-in and rate limiting into GalleryError; other statuses are left to its callers. A
 * thumbnail is looked for in the cache first, then downloaded, checked and written back by _fetch,
 * while load_thumb also decodes it into a tile. _cached_count follows the number of cached files,
 * so the directory is listed only when a prune is due.
 */
#include "gallery.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QPainter>
#include <QTemporaryFile>
#include <QUrl>


#include "image_read.h"
#include "logger.h"
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"
#include "storage.h"

namespace snaplark::gallery {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("gallery"));
    return instance;
}

constexpr auto CALL_TIMEOUT = std::chrono::seconds(15);

// Files in the cache as far as this process knows (-1: not counted yet);
// a write that takes it past the limit prunes at once.
std::atomic_int _cached_count{-1};

// Prefers the detailed text, then the short error, then the bare status such as "HTTP 500". A
// field that is not a string reads as empty and falls through to the next.
QString body_error(const http::Response &response, const QJsonObject &body)
{
    QString message = body.value(QStringLiteral("error_description")).toString();
    if (message.isEmpty())
        message = body.value(QStringLiteral("error")).toString();
    if (message.isEmpty())
        message = QStringLiteral("HTTP %1").arg(response.status);
    return message;
}

QString unexpected(const http::Response &response)
{
    return QStringLiteral("Unerwartete Antwort vom Server (HTTP %1).").arg(response.status);
}

QString cache_file(const QString &image) { return QDir(cache_dir()).filePath(image); }

// The cache holds thumbnails of the account's images: owner-only, like the
// rest of the data directory, whatever the umask.
bool ensure_cache_dir()
{
    return storage::owner_only_dir(cache_dir());
}

// On failure `reason` is set and the temporary file is deleted by its destructor, as auto-remove
// is still on at those returns.
bool write_cached(const QString &image, const QByteArray &bytes, QString *reason)
{
    if (!ensure_cache_dir()) {
        *reason = QStringLiteral("Ordner %1 nicht anlegbar").arg(cache_dir());
        return false;
    }
    // Written beside and renamed into place, so a reader never sees half a file.
    QTemporaryFile file(QDir(cache_dir()).filePath(QStringLiteral(".%1-XXXXXX").arg(image)));
    // The flush brings out a write error, such as a full disk, before the file takes its final
    // name.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        *reason = file.errorString();
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray to = QFile::encodeName(cache_file(image));
    // Windows does not rename a file that is still open this way, so it is closed first.
    file.close();
    // On POSIX this replaces an existing file in one step. Where the target's existence makes it
    // fail, as on Windows, the target is removed first, because QFile::rename does not overwrite.
    if (std::rename(from.constData(), to.constData()) != 0) {
        QFile::remove(cache_file(image));
        if (!QFile::rename(file.fileName(), cache_file(image))) {
            *reason = QStringLiteral("Umbenennen fehlgeschlagen");
            return false;
        }
    }
    file.setAutoRemove(false);
    return true;
}

// `cached` tells load_thumb whether the bytes came from disk, in which case a new download may
// still help.
struct Thumb {
    QByteArray bytes;
    bool cached = false;
};

// Gives none for an invalid key, a refusal or an unusable image; a GalleryError from _call passes
// through to the caller.
std::optional<Thumb> _fetch(const QVariantMap &record, const QString &image)
{
    if (!valid_key(image))
        return std::nullopt;
    QFile file(cache_file(image));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        if (usable_thumb(bytes))
            return Thumb{bytes, true};
        // Cut short by a crash or not an image at all: fetched again below.
        QFile::remove(cache_file(image));
        // The check keeps -1, "not counted yet", from being lowered as if it were a number.
        if (_cached_count > 0)
            --_cached_count;
    }
    const http::Response response =
        _call(record, QStringLiteral("thumb"), {{QStringLiteral("image"), image}}, MAX_THUMB_BYTES);
    if (response.status != 200 || !response.content_type().startsWith(QLatin1String("image/")))
        return std::nullopt;
    // Downloads pass the same test as cached files, so the cache is not given anything the next
    // read would reject at once.
    if (!usable_thumb(response.body)) {
        log().warning(QStringLiteral("Vorschau %1 abgelehnt: kein vollständiges Bild von höchstens %2 Pixeln")
                          .arg(image)
                          .arg(MAX_THUMB_PIXELS));
        return std::nullopt;
    }
    {
        // Has to be asked before the write: replacing a file does not add one to the count.
        const bool existed = QFileInfo::exists(cache_file(image));
        QString reason;
        if (!write_cached(image, response.body, &reason)) {
            log().debug(QStringLiteral("Vorschau nicht zwischengespeichert: %1").arg(reason));
        } else if (!existed) {
            // While the count is -1 the first test decides alone and the prune does the initial
            // count. After that each new file adds one, and the first beyond the limit triggers a
            // prune.
            if (_cached_count < 0 || ++_cached_count > THUMB_CACHE_LIMIT)
                prune_cache(THUMB_CACHE_LIMIT);
        }
    }
    return Thumb{response.body, false};
}

// Returns a tile of exactly `size`, or a null image when the bytes cannot be decoded. Smaller
// pictures keep their size: 100x60 in a 160x120 tile is drawn at (30, 30), while 400x200 shrinks
// to 160x80 at (0, 20).
QImage decode(QByteArray bytes, const QSize &size, const QColor &background)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage source = image_read::read(reader, MAX_THUMB_PIXELS, size).image;
    if (source.isNull())
        return {};
    const QImage scaled = source.size().width() <= size.width() && source.size().height() <= size.height()
                              ? source
                              : source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage tile(size, QImage::Format_RGB32);
    // The fill shows around the centred picture and through its transparent parts.
    tile.fill(background);
    QPainter painter(&tile);
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    painter.end();
    return tile;
}

}  // namespace

QString cache_dir() { return QDir(storage::data_dir()).filePath(QStringLiteral("thumbs")); }

bool valid_key(const QString &image)
{
    // The key becomes a file name, so it may hold ASCII letters and digits alone: no separators,
    // no dots. The range test is needed because isLetterOrNumber also accepts letters such as "ä".
    return !image.isEmpty() && std::all_of(image.begin(), image.end(), [](QChar c) {
        return c.unicode() < 128 && c.isLetterOrNumber();
    });
}

bool complete_image(const QByteArray &bytes)
{
    return image_read::framing(bytes, bytes, bytes.size()) == image_read::Framing::Complete;
}

bool usable_thumb(const QByteArray &bytes)
{
    if (!complete_image(bytes))
        return false;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // QImageReader takes the size from the header where the format allows it, so an oversized
    // picture is turned away before its pixels are decoded.
    const QSize size = QImageReader(&buffer).size();
    // The product is formed in 64 bits: 65536 x 65536 would overflow an int and could slip under
    // the limit.
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= MAX_THUMB_PIXELS;
}

http::Response _call(const QVariantMap &record, const QString &action, const http::Fields &fields,
                     qint64 max_body)
{
    QString server = record.value(QStringLiteral("server")).toString();
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    const QString url = server + QStringLiteral("/api/client/") + action;
    std::optional<http::Response> response;
    try {
        response = account::authorized(
            record, [&](const QString &token) { return login::_post(url, fields, token, CALL_TIMEOUT, max_body); });
    } catch (const http::TransportError &e) {
        log().warning(QStringLiteral("Galerie: %1: %2").arg(action, e.logged()));
        if (e.kind() == http::TransportError::Kind::TooLarge)
            throw GalleryError(QStringLiteral("Unerwartete Antwort vom Server: %1").arg(e.message()));
        throw GalleryError(QStringLiteral("Fotarra ist gerade nicht erreichbar: %1").arg(e.message()));
    }
    // No response at all means there was no usable token. A 401 further down means authorized had
    // one and the service still refused it.
    if (!response)
        throw GalleryError(uploader::NOT_SIGNED_IN, true);
    if (response->status == 401)
        throw GalleryError(QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."), true);
    if (response->status == 429)
        throw GalleryError(QStringLiteral("Zu viele Anfragen, bitte kurz warten."));
    return *response;
}

// Lets a pasted image link serve as a search. A path ending in "/Ab3x.png" gives "Ab3x"; a
// trailing slash is skipped and a query is not part of the path. Links without a usable last
// segment are searched for as typed.
QString search_term(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return trimmed;
    const QUrl url(trimmed);
    const QString last = url.path().section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    const QString key = last.section(QLatin1Char('.'), 0, 0);
    return key.isEmpty() ? trimmed : key;
}

QJsonObject fetch_page(const QVariantMap &record, int page, const QString &search, int per_page)
{
    const http::Response response = _call(record, QStringLiteral("images"),
                                          {{QStringLiteral("page"), QString::number(page)},
                                           {QStringLiteral("per_page"), QString::number(per_page)},
                                           {QStringLiteral("search"), search_term(search)}});
    // Tested before the body is parsed, since a server without this endpoint may answer with a
    // page that is not JSON.
    if (response.status == 404)
        throw GalleryError(QStringLiteral("Dieser Fotarra-Server bietet die Galerie für Programme noch nicht an."),
                           false, true);
    const auto body = response.json();
    if (!body)
        throw GalleryError(unexpected(response));
    // Callers can count on "images" being an array in what is returned.
    if (response.status != 200 || !body->value(QStringLiteral("images")).isArray())
        throw GalleryError(body_error(response, *body));
    return *body;
}

std::optional<QByteArray> fetch_thumb(const QVariantMap &record, const QString &image)
{
    const auto thumb = _fetch(record, image);
    if (!thumb)
        return std::nullopt;
    return thumb->bytes;
}

QImage load_thumb(const QVariantMap &record, const QString &image, const QSize &size, const QColor &background)
{
    auto thumb = _fetch(record, image);
    if (!thumb)
        return {};
    QImage tile = decode(thumb->bytes, size, background);
    // A second attempt makes sense only for bytes from disk. With the file removed, _fetch goes to
    // the server, and if that picture cannot be decoded either, the null tile is returned.
    if (tile.isNull() && thumb->cached) {
        // Framed like an image but not decodable: drop it and ask once more.
        QFile::remove(cache_file(image));
        if (_cached_count > 0)
            --_cached_count;
        thumb = _fetch(record, image);
        if (thumb)
            tile = decode(thumb->bytes, size, background);
    }
    return tile;
}

void prune_cache(int limit)
{
    QDir dir(cache_dir());
    // Hidden files are included so that temporary files left by an interrupted write, whose names
    // begin with a dot, are counted and pruned too.
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    const int count = files.size();
    if (count > limit) {
        // Oldest first by modification time; the name settles ties, so the order is well defined.
        std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
            const qint64 ta = a.lastModified().toMSecsSinceEpoch(), tb = b.lastModified().toMSecsSinceEpoch();
            return ta != tb ? ta < tb : a.fileName() < b.fileName();
        });
        // With 105 files and a limit of 100, the entries 0 to 4 go.
        for (int i = 0; i < count - limit; ++i)
            QFile::remove(files.at(i).filePath());  // may have vanished meanwhile
    }
    // Only a prune to the regular limit sets the counter, which is also how it leaves -1.
    if (limit == THUMB_CACHE_LIMIT)
        _cached_count = std::min(count, limit);
}

// Returns the ids the service reports as deleted, which may be fewer than were asked for. The
// thumbnails of all given `images` are dropped regardless; one still needed is downloaded again.
QList<qint64> delete_images(const QVariantMap &record, const QList<qint64> &ids, const QStringList &images)
{
    QStringList numbers;
    for (const qint64 id : ids)
        numbers << QString::number(id);
    const http::Response response =
        _call(record, QStringLiteral("delete"), {{QStringLiteral("ids"), numbers.join(QLatin1Char(','))}});
    const auto body = response.json();
    if (!body)
        throw GalleryError(unexpected(response));
    if (response.status != 200)
        throw GalleryError(body_error(response, *body));
    for (const QString &image : images) {
        // The order matters: the key is checked before it becomes a path, and the count drops only
        // if a file was really removed.
        if (valid_key(image) && QFile::remove(cache_file(image)) && _cached_count > 0)
            --_cached_count;
    }
    QList<qint64> deleted;
    const QJsonArray list = body->value(QStringLiteral("deleted")).toArray();
    for (const QJsonValue &value : list) {
        bool ok = false;
        // Ids are accepted as numbers or as text, and what does not convert is skipped: [12, "13",
        // "x"] gives 12 and 13.
        const qint64 id = value.isString() ? value.toString().toLongLong(&ok) : value.toVariant().toLongLong(&ok);
        if (ok)
            deleted << id;
    }
    return deleted;
}

QString describe(const QJsonObject &entry, const QDate &today)
{
    QStringList lines;
    // 19 characters cover yyyy-MM-ddTHH:mm:ss. Fractions and a zone suffix are cut off, so the day
    // appears as the server wrote it, without conversion to local time.
    const QString uploaded = entry.value(QStringLiteral("uploaded")).toString().left(19);
    QDate date = QDateTime::fromString(uploaded, Qt::ISODate).date();
    if (!date.isValid())
        date = QDate::fromString(uploaded, Qt::ISODate);
    if (date.isValid())
        lines << date.toString(QStringLiteral("dd.MM.yyyy"));
    const QString expires = entry.value(QStringLiteral("expires")).toString();
    if (!expires.isEmpty()) {
        const QDate end = QDate::fromString(expires.left(10), Qt::ISODate);
        if (end.isValid()) {
            // Counts calendar days: an end date of tomorrow gives 1, today gives 0.
            const qint64 days = today.daysTo(end);
            if (days <= 0)
                lines << QStringLiteral("läuft heute ab");
            else if (days == 1)
                lines << QStringLiteral("noch 1 Tag");
            else
                lines << QStringLiteral("noch %1 Tage").arg(days);
        }
    }
    // With neither date readable the tile still gets a label, such as "PNG" for the extension
    // "png".
    if (lines.isEmpty())
        return entry.value(QStringLiteral("extension")).toString().toUpper();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace snaplark::gallery
