// The account's gallery for programs: listing with paging and search,
// thumbnails, deletion; and the admin call that seeds pictures.
#include <map>
#include <mutex>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <httplib.h>

#include "pages.h"
#include "server.h"

namespace snaplark::devserver {

namespace {

// Largest width and height of a thumbnail in pixels; smaller pictures keep their size.
const QSize THUMB_BOX(336, 240);
constexpr int PER_PAGE_DEFAULT = 30;
constexpr int PER_PAGE_MAX = 100;

QString link_base(Context &context)
{
    return QStringLiteral("http://%1:%2")
        .arg(context.state.settings().value(QStringLiteral("domain")).toString())
        .arg(context.port);
}

QJsonObject bad_request(const QString &code, const QString &description)
{
    return QJsonObject{{QStringLiteral("error"), code}, {QStringLiteral("error_description"), description}};
}

// Builds the JSON for one gallery image. The overrides from the admin listing call come last, so
// they replace the real values.
QJsonObject entry_of(Context &context, const GalleryImage &image, bool premium)
{
    const QString base = link_base(context);
    const Upload &upload = image.upload;
    QJsonObject entry{
        {QStringLiteral("id"), image.number},
        {QStringLiteral("image"), image.image},
        {QStringLiteral("url"), base + QStringLiteral("/i/") + upload.id},
        {QStringLiteral("uploaded"),
         QDateTime::fromMSecsSinceEpoch(qint64(upload.created * 1000), Qt::UTC).toString(Qt::ISODate)},
        {QStringLiteral("expires"),
         QDateTime::fromMSecsSinceEpoch(qint64(upload.expires_at * 1000)).date().toString(Qt::ISODate)},
        {QStringLiteral("views"), image.views},
        {QStringLiteral("name"), upload.file_name},
        {QStringLiteral("extension"), upload.extension.mid(1)}};
    // Only premium accounts get the direct file link. The stored extension has its dot, so id
    // "abc" and ".png" give "/f/abc.png", while the "extension" field above drops the dot.
    if (premium)
        entry.insert(QStringLiteral("direct"), base + QStringLiteral("/f/") + upload.id + upload.extension);
    // Name and url are overridden independently, and insert() replaces the value already stored
    // under that key.
    const auto [name, url] = context.switches.listing();
    if (!name.isEmpty())
        entry.insert(QStringLiteral("name"), name);
    if (!url.isEmpty())
        entry.insert(QStringLiteral("url"), url);
    return entry;
}

void images(Context &context, const httplib::Request &request, httplib::Response &response)
{
    // authorize() has already written the 401 when it returns nothing, so the handler must leave
    // without touching the response.
    if (!context.authorize(request, response))
        return;
    const QMap<QString, QString> form = Context::form(request);
    bool ok_page = true, ok_per = true;
    // The defaults apply only when a field is absent. "page=" sends an empty text, which fails to
    // parse and ends in the 400 below, as does per_page=101.
    const int page = form.value(QStringLiteral("page"), QStringLiteral("1")).toInt(&ok_page);
    const int per_page =
        form.value(QStringLiteral("per_page"), QString::number(PER_PAGE_DEFAULT)).toInt(&ok_per);
    if (!ok_page || !ok_per || page < 1 || per_page < 1 || per_page > PER_PAGE_MAX)
        return Context::json(response, 400,
                             bad_request(QStringLiteral("invalid_page"),
                                         QStringLiteral("Seite und Seitengröße müssen Zahlen von 1 bis %1 sein.")
                                             .arg(PER_PAGE_MAX)));
    const GalleryPage found = context.state.gallery_page(form.value(QStringLiteral("search")), page, per_page);
    // Read once before the loop, so the entries of one answer agree even if the setting changes
    // meanwhile.
    const bool premium = context.state.settings().value(QStringLiteral("premium")).toBool();
    QJsonArray list;
    for (const GalleryImage &image : found.images)
        list.append(entry_of(context, image, premium));
    // The page number comes from the result, not from the request, so it describes the images
    // actually listed.
    Context::json(response, 200,
                  QJsonObject{{QStringLiteral("page"), found.page},
                              {QStringLiteral("pages"), found.pages},
                              {QStringLiteral("total"), found.total},
                              {QStringLiteral("images"), list}});
}

// Thumbnails are made once per image and kept in memory.
class Thumbs
{
public:
    // Returns the thumbnail as JPEG bytes, or nothing when the file cannot be opened or decoded.
    // Failures are not remembered, so the next request tries again.
    std::optional<QByteArray> of(State &state, const GalleryImage &image)
    {
        {
            // The lock covers only the lookup and, further down, the store; reading and scaling
            // run without it so that one large picture does not hold up the other threads. Two
            // threads may then make the same thumbnail at once, and the later one simply
            // overwrites the first.
            std::lock_guard<std::mutex> guard(_lock);
            const auto it = _made.find(image.image);
            if (it != _made.end())
                return it->second;
        }
        QFile file(state.upload_path(image.upload));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray original = file.readAll();
        QImage picture;
        if (!picture.loadFromData(original))
            return std::nullopt;
        // JPEG, as image services send their thumbnails.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Only ever shrinks. A picture of 1920 by 1080 becomes 336 by 189, limited by its width;
        // one of 200 by 100 stays as it is.
        if (picture.width() > THUMB_BOX.width() || picture.height() > THUMB_BOX.height())
            picture = picture.scaled(THUMB_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // JPEG has no transparency, so the picture is brought to a format without alpha before it
        // is written through the buffer into bytes.
        picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 85);
        std::lock_guard<std::mutex> guard(_lock);
        _made[image.image] = bytes;
        return bytes;
    }

private:
    std::mutex _lock;
    std::map<QString, QByteArray> _made;
};

void thumb(Context &context, Thumbs &thumbs, const httplib::Request &request, httplib::Response &response)
{
    if (!context.authorize(request, response))
        return;
    const QString key = QString::fromStdString(request.get_param_value("image"));
    const auto image = context.state.find_gallery_image(key);
    // An unknown image and an unreadable file both end as nothing here and share the 404.
    const auto bytes = image ? thumbs.of(context.state, *image) : std::nullopt;
    if (!bytes)
        return Context::json(response, 404,
                             bad_request(QStringLiteral("not_found"), QStringLiteral("Keine Vorschau für dieses Bild.")));
    response.status = 200;
    // The browser may reuse the thumbnail for a day (86400 seconds); "private" keeps shared caches
    // from storing it.
    response.set_header("Cache-Control", "private, max-age=86400");
    response.set_content(bytes->constData(), size_t(bytes->size()), "image/jpeg");
}

// Deletes the images named in "ids", a comma-separated list such as "12,34". The whole list is
// checked before anything is deleted, so one bad part leaves the gallery unchanged.
void remove(Context &context, const httplib::Request &request, httplib::Response &response)
{
    if (!context.authorize(request, response))
        return;
    QList<qint64> numbers;
    const QString text = QString::fromStdString(request.get_param_value("ids"));
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const qint64 number = part.toLongLong(&ok);
        // toLongLong() accepts blanks around a number, so the comparison with trimmed() is what
        // rejects "12, 34". An empty or missing list splits into one empty part and is refused
        // too.
        if (!ok || part != part.trimmed())
            return Context::json(response, 400,
                                 bad_request(QStringLiteral("invalid_ids"),
                                             QStringLiteral("„ids“ muss eine Liste von Zahlen sein.")));
        numbers << number;
    }
    QJsonArray deleted;
    // Answers with the ids that really existed, which can be fewer than were asked for.
    for (const qint64 number : context.state.delete_gallery_images(numbers))
        deleted.append(number);
    Context::json(response, 200, QJsonObject{{QStringLiteral("deleted"), deleted}});
}

}  // namespace

void add_gallery_routes(Routes &routes, Context &context)
{
    Context *c = &context;
    // Static because the handlers use it after this function has returned. It is one cache for the
    // whole process, and its entries stay until the process ends.
    static Thumbs thumbs;
    routes.post("/api/client/images", [c](const auto &request, auto &response) { images(*c, request, response); });
    routes.post("/api/client/thumb",
                [c](const auto &request, auto &response) { thumb(*c, thumbs, request, response); });
    routes.post("/api/client/delete", [c](const auto &request, auto &response) { remove(*c, request, response); });
    routes.get("/gallery", [](const httplib::Request &, httplib::Response &response) {
        Context::html(response, 200,
                      pages::message(QStringLiteral("Galerie"), QStringLiteral("Die Galerie des Kontos.")));
    });
    routes.post("/_admin/seed", [c](const httplib::Request &request, httplib::Response &response) {
        // This route is registered without the wrapper of the other admin routes, so it has to
        // make the loopback check itself.
        if (!Context::from_loopback(request))
            return Context::json(response, 403, QJsonObject{{QStringLiteral("error"), QStringLiteral("forbidden")}});
        bool ok = false;
        const int count = QString::fromStdString(request.get_param_value("count")).toInt(&ok);
        if (!ok || count < 1 || count > 5000)
            return Context::json(response, 400, QJsonObject{{QStringLiteral("error"), QStringLiteral("count 1…5000")}});
        c->state.seed_images(count);
        Context::json(response, 200, QJsonObject{{QStringLiteral("seeded"), count}});
    });
}

}  // namespace snaplark::devserver
