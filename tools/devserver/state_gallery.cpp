// The account's gallery: listing, search, deletion and seeded pictures.
#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include "state.h"

namespace snaplark::devserver {

namespace {

// Key in `_data` of the object that maps an upload's id to its entry.
const QString UPLOADS = QStringLiteral("uploads");

// Letters and digits only, as the gallery's image keys are.
QString image_key()
{
    // Stripping the two signs makes the length vary, and a token made of nothing else would end up
    // empty, hence the fallback.
    QString key = random_token(12);
    key.remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    return key.isEmpty() ? QStringLiteral("x") : key;
}

// A picture that tells seeded images apart at a glance: its own hue, a
// gradient and a few bars.
QByteArray seeded_png(int index)
{
    QImage image(320, 240, QImage::Format_RGB32);
    // Index 10 gives 370 % 360, hue 10. 37 and 360 share no factor, so a hue comes back only after
    // 360 pictures.
    const QColor base = QColor::fromHsv((index * 37) % 360, 150, 200);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 240);
    gradient.setColorAt(0, base.lighter(130));
    gradient.setColorAt(1, base.darker(180));
    // The gradient covers the whole picture, which matters because a new QImage starts with
    // undefined pixels.
    painter.fillRect(image.rect(), gradient);
    // One to nine bars: index 10 gives two. Top and height below use the same offset, so the bars
    // all end at y = 220, and the ninth ends at x = 298, inside the 320 pixels.
    const int bars = 1 + index % 9;
    for (int i = 0; i < bars; ++i)
        painter.fillRect(20 + i * 32, 150 - (i * 13) % 90, 22, 70 + (i * 13) % 90, QColor(255, 255, 255, 170));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// The caller must hold `_lock`: this reads and may rewrite `_data` without locking, and the mutex
// is not recursive. Returns the uploads not yet expired at `t`, newest first.
QList<GalleryImage> State::gallery_locked(double t)
{
    QJsonObject uploads = _data.value(UPLOADS).toObject();
    qint64 next = _data.value(QStringLiteral("next_image")).toVariant().toLongLong();
    bool changed = false;
    QList<GalleryImage> list;
    for (auto it = uploads.begin(); it != uploads.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        // Uploads made before the gallery get their id and key when first listed.
        if (!entry.contains(QStringLiteral("number"))) {
            // Numbering comes before the expiry check, so expired entries get their number too.
            // With no "next_image" stored the counter reads as 0 and the first number is 1.
            entry.insert(QStringLiteral("number"), ++next);
            entry.insert(QStringLiteral("image"), image_key());
            it.value() = entry;
            changed = true;
        }
        // An expired entry is only left out of the list; it stays in the stored map. An entry
        // without the field reads as 0 and counts as expired.
        if (t >= entry.value(QStringLiteral("expires_at")).toDouble())
            continue;
        GalleryImage image;
        image.number = entry.value(QStringLiteral("number")).toVariant().toLongLong();
        image.image = entry.value(QStringLiteral("image")).toString();
        image.views = entry.value(QStringLiteral("views")).toDouble();
        image.upload.id = it.key();
        image.upload.file_name = entry.value(QStringLiteral("file_name")).toString();
        image.upload.extension = entry.value(QStringLiteral("extension")).toString();
        image.upload.content_type = entry.value(QStringLiteral("content_type")).toString();
        image.upload.size = entry.value(QStringLiteral("size")).toVariant().toLongLong();
        image.upload.created = entry.value(QStringLiteral("created")).toDouble();
        image.upload.expires_at = entry.value(QStringLiteral("expires_at")).toDouble();
        list << image;
    }
    // `uploads` is a copy, so new numbers reach `_data` only here. The counter is stored with
    // them, or a later upload would be given a number already in use.
    if (changed) {
        _data.insert(UPLOADS, uploads);
        _data.insert(QStringLiteral("next_image"), next);
        save();
    }
    // The number breaks ties between equal creation times, which keeps the order the same from one
    // page request to the next.
    std::sort(list.begin(), list.end(), [](const GalleryImage &a, const GalleryImage &b) {
        return a.upload.created != b.upload.created ? a.upload.created > b.upload.created : a.number > b.number;
    });
    return list;
}

GalleryPage State::gallery_page(const QString &search, int page, int per_page)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    QList<GalleryImage> all = gallery_locked(t);
    const QString wanted = search.trimmed();
    if (!wanted.isEmpty()) {
        bool numeric = false;
        // A number does not rule out the other matches: "42" finds image 42 and also the files
        // with 42 in their name.
        const qint64 number = wanted.toLongLong(&numeric);
        QList<GalleryImage> found;
        for (const GalleryImage &image : all) {
            // The id, a key of its links or its image, or part of its name.
            if ((numeric && image.number == number) || image.upload.id == wanted || image.image == wanted
                || image.upload.file_name.contains(wanted, Qt::CaseInsensitive))
                found << image;
        }
        all = found;
    }
    GalleryPage result;
    result.page = std::max(1, page);
    result.total = all.size();
    // 41 images at 20 per page make ceil(2.05) = 3 pages; an empty result still counts as one
    // page.
    result.pages = std::max(1, int(std::ceil(double(all.size()) / per_page)));
    // Only the lower end of `page` is clamped. A page past the last one gets an empty list, while
    // `total` and `pages` stay correct.
    result.images = all.mid((result.page - 1) * per_page, per_page);
    return result;
}

std::optional<GalleryImage> State::find_gallery_image(const QString &image)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    // Expired images are not in this list and so are not found. If two images had the same key,
    // the newer would win.
    for (const GalleryImage &candidate : gallery_locked(t)) {
        if (candidate.image == image)
            return candidate;
    }
    return std::nullopt;
}

QList<qint64> State::delete_gallery_images(const QList<qint64> &numbers)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    QJsonObject uploads = _data.value(UPLOADS).toObject();
    QList<qint64> deleted;
    for (const GalleryImage &image : gallery_locked(t)) {
        // Only numbers of listed images have an effect; unknown or expired ones are passed over
        // and are missing from the returned list.
        if (!numbers.contains(image.number))
            continue;
        // The result is not looked at, so a picture already gone from disk does not keep its entry
        // alive.
        QFile::remove(upload_path(image.upload));
        uploads.remove(image.upload.id);
        deleted << image.number;
    }
    if (!deleted.isEmpty()) {
        _data.insert(UPLOADS, uploads);
        save();
    }
    return deleted;
}

void State::seed_images(int count)
{
    const double t = now();
    QList<std::pair<QString, QJsonObject>> added;
    std::unique_lock<std::mutex> guard(_lock);
    qint64 next = _data.value(QStringLiteral("next_image")).toVariant().toLongLong();
    const int retention =
        _data.value(QStringLiteral("settings")).toObject().value(QStringLiteral("retention_days")).toInt(30);
    // The whole range is reserved under the lock before any picture is drawn, so numbers given out
    // meanwhile cannot collide. With the counter at 40 and a count of 3, the pictures get 41 to
    // 43.
    const qint64 first = next + 1;
    next += count;
    _data.insert(QStringLiteral("next_image"), next);
    // Drawing and writing the files is slow, so other requests may use the state during the loop.
    // The entries wait in `added` until the lock is taken again.
    guard.unlock();

    for (int i = 0; i < count; ++i) {
        const qint64 number = first + i;
        Upload upload;
        upload.id = random_token(9);
        upload.extension = QStringLiteral(".png");
        const QByteArray png = seeded_png(int(number));
        QFile file(upload_path(upload));
        if (file.open(QIODevice::WriteOnly))
            file.write(png);
        // One second apart, oldest first; a few expire soon.
        const double created = t - (count - i);
        // Every tenth picture ignores the retention: number 30 expires in an hour, 10 in a day and
        // an hour, 20 in two days and an hour.
        const double expires = number % 10 == 0 ? t + 86400.0 * (number % 3) + 3600 : created + 86400.0 * retention;
        added.append({upload.id,
                      QJsonObject{{QStringLiteral("file_name"), QStringLiteral("bild-%1.png").arg(number, 4, 10, QLatin1Char('0'))},
                                  {QStringLiteral("extension"), upload.extension},
                                  {QStringLiteral("content_type"), QStringLiteral("image/png")},
                                  {QStringLiteral("size"), png.size()},
                                  {QStringLiteral("created"), created},
                                  {QStringLiteral("expires_at"), expires},
                                  {QStringLiteral("number"), number},
                                  {QStringLiteral("image"), image_key()},
                                  {QStringLiteral("views"), double((number * 7) % 100)}}});
    }
    guard.lock();
    // The map is read only now, after locking again, so that uploads stored or deleted during the
    // loop are not overwritten with an older copy.
    QJsonObject uploads = _data.value(UPLOADS).toObject();
    for (const auto &[id, entry] : added)
        uploads.insert(id, entry);
    _data.insert(UPLOADS, uploads);
    save();
}

}  // namespace snaplark::devserver
