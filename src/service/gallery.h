#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "errors.h"
#include "service/http.h"

namespace snaplark::gallery {

inline constexpr int PER_PAGE = 30;
inline constexpr int THUMB_CACHE_LIMIT = 600;
// What a thumbnail may be: its answer's bytes, and the pixels its header may
// announce before it is decoded. Thumbnails are a few hundred pixels wide;
// a picture beyond these is refused, never cached.
inline constexpr qint64 MAX_THUMB_BYTES = qint64(4) << 20;
inline constexpr qint64 MAX_THUMB_PIXELS = 4096 * 4096;

// A failed gallery call with the text for the status line. `revoked`: the
// sign-in is gone; `unsupported`: the server has no gallery for programs.
class GalleryError : public ::snaplark::Error
{
public:
    explicit GalleryError(const QString &message, bool revoked = false, bool unsupported = false)
        : Error(message), _revoked(revoked), _unsupported(unsupported)
    {
    }
    bool revoked() const { return _revoked; }
    bool unsupported() const { return _unsupported; }

private:
    bool _revoked;
    bool _unsupported;
};

// One authorised call of "/api/client/{action}"; the sign-in, transport and
// rate-limit failures become a GalleryError, every other answer is returned.
http::Response _call(const QVariantMap &record, const QString &action, const http::Fields &fields,
                     qint64 max_body = http::DEFAULT_MAX_BODY);

// One page of the account's images: "page", "pages", "total", "images".
QJsonObject fetch_page(const QVariantMap &record, int page = 1, const QString &search = {},
                       int per_page = PER_PAGE);

// The thumbnail's bytes from the cache, else from the service (and then
// cached); none when there is none or it is not a usable thumbnail (cut
// short, too large). A cached file that is not one is dropped and fetched
// again.
std::optional<QByteArray> fetch_thumb(const QVariantMap &record, const QString &image);

// The thumbnail decoded, fitted into `size` and centred on `background`;
// a null image when there is none. Meant for worker threads: all decoding
// happens here, never on the user-interface thread.
QImage load_thumb(const QVariantMap &record, const QString &image, const QSize &size, const QColor &background);

// Keeps at most `limit` cached thumbnails, the ones written last.
void prune_cache(int limit = THUMB_CACHE_LIMIT);

// Deletes images at the service (`delete` in the service's words) and drops
// the cached thumbnails of `images`; the ids the service really deleted.
QList<qint64> delete_images(const QVariantMap &record, const QList<qint64> &ids, const QStringList &images = {});

// The text under a thumbnail: upload date and, when it expires, the days left.
QString describe(const QJsonObject &entry, const QDate &today = QDate::currentDate());

// What is searched for: a pasted link (page or direct) stands for its key,
// the last part of its path without the extension; any other text as typed.
QString search_term(const QString &text);

// The cache directory ("thumbs" in the data directory) and one entry's file.
QString cache_dir();
// True for a key that may name a cache file: letters and digits only.
bool valid_key(const QString &image);

// True when `bytes` hold a whole image of a known kind: not cut short and
// not something else. Cheap: looks at the framing only, decodes nothing.
bool complete_image(const QByteArray &bytes);
// True for a complete image whose header announces at most MAX_THUMB_PIXELS.
bool usable_thumb(const QByteArray &bytes);

}  // namespace snaplark::gallery
