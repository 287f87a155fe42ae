// The gallery client against the local service seeded with pictures: pages,
// search, every error text, the thumbnail cache on disk and deletion.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QTest>

#include <sys/stat.h>

#include "logger.h"
#include "service/gallery.h"
#include "service/uploader.h"
#include "signin.h"
#include "support/huge_png.h"
#include "support/testenv.h"

using namespace snaplark;
using gallery::GalleryError;
using testing::DevServer;

namespace {

const QString IMAGES = QStringLiteral("/api/client/images");
const QString THUMB = QStringLiteral("/api/client/thumb");

// The buffer writes straight into bytes, so the array holds the finished PNG as soon as save()
// returns.
QByteArray png_bytes(int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives an empty array when Qt has no writer for the format. complete_image_data() relies on that
// to leave such formats out.
QByteArray encoded(const char *format)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// QVERIFY returns from this helper alone: a failed open marks the test as failed, but the caller
// runs on. The folder must exist already, since QFile does not create it.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that is missing or cannot be opened reads as an empty array, the same as an empty file.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The struct starts zeroed, so a path that stat() cannot read gives 0, which matches none of the
// modes expected here. The mask drops the file type and keeps the nine permission bits.
int mode_of(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

// A thumbnail is filed under the picture's image key, with no extension added.
QString cached(const QString &image) { return QDir(gallery::cache_dir()).filePath(image); }

}  // namespace

// All tests share one running service, seeded once, and one sign-in record, while init() resets
// faults, the request log and the thumbnail cache in between. Most tests arm a fault or clear the
// log, call a gallery function with the record, then compare its result or its GalleryError with
// what the service logged and what lies in the cache folder. Qt Test runs the slots in the order
// they are declared, and the deletion test must stay behind those that count on all 500 pictures.
class TestGallery : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test and skips them all if it fails. The seeding is
    // not repeated later, so whatever a test deletes stays deleted for those after it.
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        QVERIFY(server.start({QStringLiteral("--auto-approve")}));
        QVERIFY(server.admin(QStringLiteral("seed"), {{QStringLiteral("count"), QStringLiteral("500")}}));
        record = account::sign_in(testing::browser_token_result(server));
    }

    // Runs before each test and each data row. Without the cleared log the request counts would
    // include earlier calls, and without the removed cache a thumbnail could come from disk and
    // never reach the service.
    void init()
    {
        QVERIFY(server.admin(QStringLiteral("clear")));
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        QDir(gallery::cache_dir()).removeRecursively();
    }

    // At 30 a page, 500 pictures make 16 full pages (480 pictures) and a seventeenth with the
    // remaining 20. Ids fall from 500, so page 1 ends at 471 and page 2 starts at 470.
    void pages_come_newest_first()
    {
        const QJsonObject first = gallery::fetch_page(record);
        QCOMPARE(first.value("page").toInt(), 1);
        QCOMPARE(first.value("pages").toInt(), 17);
        QCOMPARE(first.value("total").toInt(), 500);
        const QJsonArray images = first.value("images").toArray();
        QCOMPARE(images.size(), gallery::PER_PAGE);
        QCOMPARE(images.first().toObject().value("id").toInt(), 500);

        const QJsonObject second = gallery::fetch_page(record, 2, QString());
        QCOMPARE(second.value("page").toInt(), 2);
        QCOMPARE(second.value("images").toArray().first().toObject().value("id").toInt(), 470);
        const QJsonArray calls = server.requests();
        QCOMPARE(calls.size(), 2);
        // The search field is sent even when the search text is empty.
        QCOMPARE(calls.at(1).toObject().value("fields").toArray(),
                 QJsonArray({QStringLiteral("page"), QStringLiteral("per_page"), QStringLiteral("search")}));

        const QJsonObject last = gallery::fetch_page(record, 17);
        QCOMPARE(last.value("images").toArray().size(), 500 - 16 * 30);
    }

    // Rows in angle brackets are placeholders: links and keys exist only once the service has its
    // pictures, so the test itself puts in the real value. The others are searched as they stand.
    void search_by_id_or_name_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("total");
        QTest::newRow("id") << QStringLiteral("123") << 1;
        // Names carry four digits, so "bild-04" matches bild-0400 to bild-0499, which is 100
        // pictures. Untrimmed, the blanks would match no name.
        QTest::newRow("name part, blanks trimmed") << QStringLiteral("  bild-04  ") << 100;
        QTest::newRow("nothing") << QStringLiteral("kein-solches-bild") << 0;
        // Found by what the user holds of it: a link, or the key in it.
        QTest::newRow("page link") << QStringLiteral("<url>") << 1;
        QTest::newRow("direct link") << QStringLiteral("<direct>") << 1;
        QTest::newRow("link key") << QStringLiteral("<key>") << 1;
        QTest::newRow("image key") << QStringLiteral("<image>") << 1;
    }

    void search_by_id_or_name()
    {
        QFETCH(QString, search);
        QFETCH(int, total);
        // Each placeholder is filled from picture 123, found by its id first. That is why these
        // rows all expect a total of 1.
        if (search.startsWith(QLatin1Char('<'))) {
            const QJsonObject image =
                gallery::fetch_page(record, 1, QStringLiteral("123")).value("images").toArray().first().toObject();
            // Cuts off the brackets: "<direct>" becomes "direct". "url" and "image" are then read
            // as fields of the entry itself, while "key" and "direct" are derived from its url.
            const QString field = search.mid(1, search.size() - 2);
            const QString url = image.value("url").toString();
            // The key is the part after the last slash, so a link ending in /i/aB3dE9 gives
            // aB3dE9.
            if (field == QLatin1String("key"))
                search = url.section(QLatin1Char('/'), -1);
            else if (field == QLatin1String("direct"))  // as a premium account gets it
                search = QString(url).replace(QStringLiteral("/i/"), QStringLiteral("/f/")) + QStringLiteral(".png");
            else
                search = image.value(field).toString();
            // An empty search lists the whole gallery, so a missing field would otherwise show up
            // as a puzzling wrong total.
            QVERIFY(!search.isEmpty());
        }
        const QJsonObject page = gallery::fetch_page(record, 1, search);
        QCOMPARE(page.value("total").toInt(), total);
        // A total of 1 alone could be any picture; the name proves that it is number 123.
        if (total == 1)
            QCOMPARE(page.value("images").toArray().first().toObject().value("name").toString(),
                     QStringLiteral("bild-0123.png"));
    }

    // The body column picks the kind of answer the service sends with the status. A description
    // from the service is shown as it is, an answer without texts falls back to the bare status,
    // and HTML gets a text of its own.
    void failures_give_their_texts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("unsupported");
        QTest::newRow("500 with description") << 500 << "json" << "Geplanter Fehler (HTTP 500)." << false;
        QTest::newRow("503 without texts") << 503 << "empty" << "HTTP 503" << false;
        QTest::newRow("502 html") << 502 << "html" << "Unerwartete Antwort vom Server (HTTP 502)." << false;
        // Success by status is not enough: an answer without the list of images is an error as
        // well.
        QTest::newRow("200 without images") << 200 << "empty" << "HTTP 200" << false;
        // This row and the next get the same kind of body as the first one, yet the client's own
        // text wins over the service's description. 404 alone sets the unsupported flag.
        QTest::newRow("404") << 404 << "json"
                             << "Dieser Fotarra-Server bietet die Galerie für Programme noch nicht an." << true;
        QTest::newRow("429") << 429 << "json" << "Zu viele Anfragen, bitte kurz warten." << false;
    }

    void failures_give_their_texts()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QFETCH(bool, unsupported);
        // The fault is armed for the listing path before the call and is meant for one request.
        QVERIFY(server.fault(IMAGES, status, 1, body));
        try {
            gallery::fetch_page(record);
            // Reached when fetch_page() did not throw. QFAIL records the failure and returns, so
            // the catch block below is not involved.
            QFAIL("no error");
        } catch (const GalleryError &e) {
            QCOMPARE(e.message(), expected);
            QCOMPARE(e.unsupported(), unsupported);
            // None of these answers may count as a lost sign-in, or the user would be asked to
            // sign in again for a passing fault.
            QVERIFY(!e.revoked());
        }
    }

    // Two failures that must be told apart: an unreachable service leaves the sign-in valid, while
    // tokens refused twice in a row mean it is lost.
    void dropped_connection_and_lost_sign_in()
    {
        QVERIFY(server.fault(IMAGES, 0, 1, QStringLiteral("drop")));
        try {
            gallery::fetch_page(record);
            QFAIL("no error");
        } catch (const GalleryError &e) {
            // Only the beginning is compared, because the rest gives the cause in words this test
            // does not fix.
            QVERIFY2(e.message().startsWith(QStringLiteral("Fotarra ist gerade nicht erreichbar: ")),
                     qPrintable(e.message()));
            QVERIFY(!e.revoked());
        }
        // Refused even after the one refresh.
        QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("2")}}));
        try {
            gallery::fetch_thumb(record, QStringLiteral("abc"));
            QFAIL("no error");
        } catch (const GalleryError &e) {
            QCOMPARE(e.message(), QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."));
            QVERIFY(e.revoked());
        }
        // A refused request must not leave a file behind that a later call would take for the
        // thumbnail.
        QVERIFY(!QFileInfo::exists(cached(QStringLiteral("abc"))));
    }

    // The record given to fetch_page() refers to a token that is not stored, and the account is
    // signed out as well. The call must fail on the client's side, before a request goes out.
    void without_sign_in_nothing_is_sent()
    {
        QVariantMap stranger = record;
        stranger.insert(QStringLiteral("token_ref"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        account::sign_out(false);
        try {
            gallery::fetch_page(stranger);
            QFAIL("no error");
        } catch (const GalleryError &e) {
            QCOMPARE(e.message(), uploader::NOT_SIGNED_IN);
            QVERIFY(e.revoked());
        }
        // Counted before the new sign-in below, so the number covers nothing but the refused
        // fetch.
        QCOMPARE(server.requests().size(), 0);
        // The sign-out hit the account shared by all tests, so those that follow need a fresh
        // record.
        record = account::sign_in(testing::browser_token_result(server));
    }

    // Covers both the rights of what is written and the reuse of the file: the second fetch
    // returns the same bytes while the request count stays at 1.
    void thumbnails_are_cached_owner_only()
    {
        // With the mask at 0 the modes come from the gallery code alone. A file created with
        // default rights would end up as 0666 and be caught, where a strict mask could hide it.
        // The old mask is put back before the first check, since a failing QVERIFY leaves the
        // function.
        const mode_t old = ::umask(0);
        const QString image = first_image();
        const auto bytes = gallery::fetch_thumb(record, image);
        ::umask(old);
        QVERIFY(bytes);
        QVERIFY(!QImage::fromData(*bytes).isNull());
        QCOMPARE(read_file(cached(image)), *bytes);
        QCOMPARE(mode_of(gallery::cache_dir()), 0700);
        QCOMPARE(mode_of(cached(image)), 0600);
        QCOMPARE(server.count(THUMB), 1);
        QCOMPARE(gallery::fetch_thumb(record, image), bytes);
        QCOMPARE(server.count(THUMB), 1);
    }

    // A "thumbs" link to another folder is not followed, for writing or for
    // narrowing its rights.
    void linked_cache_folder_is_not_used()
    {
        const QString elsewhere = QDir(testing::test_home()).filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // Set explicitly so that a narrowing to 0700 through the link would show in the mode check
        // below.
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
        // The link can be made only where nothing exists yet, so a real cache folder has to go
        // first.
        QDir(gallery::cache_dir()).removeRecursively();
        QVERIFY(QFile::link(elsewhere, gallery::cache_dir()));
        const QString image = first_image();
        // The thumbnail is still delivered; just the caching is left out.
        QVERIFY(gallery::fetch_thumb(record, image));
        QCOMPARE(mode_of(elsewhere), 0755);
        // Hidden files are listed too, so a temporary file with a leading dot would not go
        // unnoticed.
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).size(), 0);
        // Removes the link and not its target. Left in place, it would have the next init() call
        // removeRecursively() on a path leading into the other folder.
        QFile::remove(gallery::cache_dir());
    }

    // The key becomes both a file name and part of a request, so anything but plain letters and
    // digits is a risk. "../account" joined to the cache folder would name a file outside it, and
    // "ß" counts as a letter for Unicode-aware checks, so the test has to be for ASCII.
    void unusable_keys_touch_nothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("slash") << QStringLiteral("../account");
        QTest::newRow("dot") << QStringLiteral("abc.png");
        QTest::newRow("non-ASCII letter") << QStringLiteral("bildß");
    }

    // An unusable key gives an empty result, not an exception. init() has removed the cache
    // folder, so its absence at the end shows that the key was turned down before any folder was
    // created.
    void unusable_keys_touch_nothing()
    {
        QFETCH(QString, key);
        QVERIFY(!gallery::fetch_thumb(record, key));
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!QFileInfo::exists(gallery::cache_dir()));
    }

    void broken_cache_entries_are_fetched_again_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << png_bytes(300, 200).left(300);
        QTest::newRow("not an image") << QByteArray("<html>Fehler</html>");
        QTest::newRow("empty") << QByteArray();
        // Framed like a PNG, but nothing inside decodes.
        QTest::newRow("undecodable") << QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x')
                                            + QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    }

    // A damaged file in the cache must not be shown or kept: load_thumb() has to notice it, ask
    // the service once more and replace the file.
    void broken_cache_entries_are_fetched_again()
    {
        QFETCH(QByteArray, content);
        const QString image = first_image();
        QVERIFY(gallery::fetch_thumb(record, image));  // creates the directory
        write_file(cached(image), content);
        // Drops the fetch above from the log, so the single request counted below is the one made
        // by load_thumb().
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        const QImage tile = gallery::load_thumb(record, image, QSize(168, 120), Qt::black);
        QCOMPARE(tile.size(), QSize(168, 120));
        QCOMPARE(server.count(THUMB), 1);
        // The frame check alone is not enough, since a file can be framed properly and still not
        // decode; hence the second check with a real decoder.
        QVERIFY(gallery::complete_image(read_file(cached(image))));
        QVERIFY(!QImage::fromData(read_file(cached(image))).isNull());
    }

    // The two kinds fail differently: the huge picture gives a null image without an error, the
    // endless answer throws.
    void hostile_thumbnails_are_refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("20000 × 20000 PNG") << "huge" << "";
        QTest::newRow("200 MB answer") << "long" << "Unerwartete Antwort vom Server: Antwort zu groß (mehr als 4 MB)";
    }

    // Neither decoded nor cached, and the answer is not read past its bound.
    void hostile_thumbnails_are_refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // Labelled as image/png, so the content type gives no reason to turn the answer down and
        // the limits have to do it.
        QMap<QString, QString> answer{{QStringLiteral("path"), THUMB}, {QStringLiteral("body"), QStringLiteral("canned")},
                                      {QStringLiteral("content_type"), QStringLiteral("image/png")}};
        if (kind == QLatin1String("huge")) {
            const QString file = QDir(testing::test_home()).filePath(QStringLiteral("riesig.png"));
            // The file is written once and used again if it is already there. Decoded at four
            // bytes per pixel, 20000 × 20000 would take 1.6 GB.
            QVERIFY(QFile::exists(file) || !testing::write_huge_png(file, 20000, 20000).isEmpty());
            answer.insert(QStringLiteral("content_file"), file);
        } else {
            // About 200 MB of filler against a limit of 4 MB.
            answer.insert(QStringLiteral("filler"), QStringLiteral("200000000"));
        }
        QVERIFY(server.admin(QStringLiteral("fault"), answer));
        // Works although the fault is armed, because the fault is bound to the thumbnail path and
        // this asks for the listing.
        const QString image = first_image();
        QString raised;
        QImage tile;
        try {
            tile = gallery::load_thumb(record, image, QSize(168, 120), Qt::black);
        } catch (const GalleryError &e) {
            raised = e.message();
        }
        // For the huge picture both sides are empty, which proves that nothing was thrown.
        QCOMPARE(raised, error);
        QVERIFY(tile.isNull());
        QVERIFY(!QFileInfo::exists(cached(image)));
        // The real thumbnail comes on the next try.
        QVERIFY(!gallery::load_thumb(record, image, QSize(168, 120), Qt::black).isNull());
        // The refusal is not remembered: the same key loads and is cached as soon as the service
        // answers properly.
        QVERIFY(QFileInfo::exists(cached(image)));
    }

    // Rows are built for each format in turn, once whole and once five bytes short. Five bytes
    // reach into PNG's closing chunk and past JPEG's two-byte end marker; BMP has no end marker,
    // so there the cut shows in the length alone.
    void complete_image_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        for (const char *format : {"PNG", "JPG", "GIF", "BMP"}) {
            const QByteArray whole = encoded(format);
            // Qt cannot write each of these formats in every build; one it cannot write gets no
            // rows.
            if (whole.isEmpty())
                continue;
            QTest::newRow(qPrintable(QStringLiteral("%1 whole").arg(QLatin1String(format)))) << whole << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 cut").arg(QLatin1String(format))))
                << whole.left(whole.size() - 5) << false;
        }
        QTest::newRow("text") << QByteArray("{\"error\":\"x\"}") << false;
    }

    void complete_image()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QCOMPARE(gallery::complete_image(bytes), complete);
    }

    // Writes 605 files against a limit of 600, with k0 the oldest and k604 the newest. Pruning
    // must drop k0 to k4; three fetched thumbnails then push out k5 to k7, so the count stays at
    // 600.
    void prune_keeps_the_newest()
    {
        QVERIFY(QDir().mkpath(gallery::cache_dir()));
        // Three days back, so even the last file, 604 seconds later, is older than any thumbnail
        // fetched during the test.
        const QDateTime base = QDateTime::currentDateTime().addDays(-3);
        const QByteArray bytes = png_bytes();
        for (int i = 0; i < 605; ++i) {
            QFile file(cached(QStringLiteral("k%1").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.flush();  // a later flush would stamp the file again
            // One second apart, so that the order by age is clear even where file times are
            // coarse. The time can be set only while the file is open.
            file.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime);
        }
        gallery::prune_cache();
        const QStringList left = QDir(gallery::cache_dir()).entryList(QDir::Files);
        QCOMPARE(left.size(), 600);
        for (int i = 0; i < 5; ++i)
            QVERIFY(!left.contains(QStringLiteral("k%1").arg(i)));
        QVERIFY(left.contains(QStringLiteral("k5")));

        // New thumbnails push the oldest out at once: the cache never grows past its limit.
        const QJsonArray images = gallery::fetch_page(record).value("images").toArray();
        for (int i = 0; i < 3; ++i)
            QVERIFY(gallery::fetch_thumb(record, images.at(i).toObject().value("image").toString()));
        // No call to prune_cache() comes before this: fetch_thumb() has to keep the limit by
        // itself. Hidden files count here too, so leftover temporary files would show.
        const QStringList after = QDir(gallery::cache_dir()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(after.size(), 600);
        for (int i = 5; i < 8; ++i)
            QVERIFY(!after.contains(QStringLiteral("k%1").arg(i)));
        QVERIFY(after.contains(images.at(2).toObject().value("image").toString()));
    }

    // Deletes 13 first and then 12 and 13 together, to show that the result lists what the service
    // really deleted, while the thumbnails go for all the keys passed.
    void delete_removes_images_and_their_thumbnails()
    {
        // Matches bild-0010 to bild-0019, ten pictures, so both wanted entries are on the first
        // page.
        const QJsonObject page = gallery::fetch_page(record, 1, QStringLiteral("bild-001"));
        QJsonObject twelve, forty;
        for (const QJsonValue &v : page.value("images").toArray()) {
            if (v.toObject().value("id").toInt() == 12)
                twelve = v.toObject();
            // The variable named forty holds picture 13.
            if (v.toObject().value("id").toInt() == 13)
                forty = v.toObject();
        }
        const QString a = twelve.value("image").toString(), b = forty.value("image").toString();
        QVERIFY(gallery::fetch_thumb(record, a));
        QVERIFY(gallery::fetch_thumb(record, b));
        // No image keys are passed, so this call is told nothing about the thumbnail of 13.
        QCOMPARE(gallery::delete_images(record, {13}), QList<qint64>({13}));
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        // 13 is gone already: the service reports 12 alone, both thumbnails go.
        QCOMPARE(gallery::delete_images(record, {12, 13}, {a, b}), QList<qint64>({12}));
        // The image keys serve the local cache and are not sent; the service gets the ids alone.
        QCOMPARE(server.requests().first().toObject().value("fields").toArray(), QJsonArray({QStringLiteral("ids")}));
        QVERIFY(!QFileInfo::exists(cached(a)));
        QVERIFY(!QFileInfo::exists(cached(b)));
        QCOMPARE(gallery::fetch_page(record, 1, QStringLiteral("bild-0012")).value("total").toInt(), 0);

        QVERIFY(server.fault(QStringLiteral("/api/client/delete"), 500, 1, QStringLiteral("html")));
        try {
            gallery::delete_images(record, {14});
            QFAIL("no error");
        } catch (const GalleryError &e) {
            QCOMPARE(e.message(), QStringLiteral("Unerwartete Antwort vom Server (HTTP 500)."));
        }
    }

    // A link is cut down to its key: the last part of the path, without extension, trailing slash
    // or query. Text that is no link is just trimmed, and a link with no path stays whole because
    // there is no key to take.
    void search_term_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::newRow("plain text, trimmed") << " bild-04 " << "bild-04";
        QTest::newRow("page link") << "https://fotarra.example/i/aB3dE9" << "aB3dE9";
        QTest::newRow("direct link with extension") << "http://127.0.0.1:8765/f/aB3dE9.png" << "aB3dE9";
        QTest::newRow("trailing slash and query") << "https://fotarra.example/i/aB3dE9/?x=1" << "aB3dE9";
        QTest::newRow("link without a path") << "https://fotarra.example/" << "https://fotarra.example/";
    }

    void search_term()
    {
        QFETCH(QString, text);
        QFETCH(QString, term);
        QCOMPARE(gallery::search_term(text), term);
    }

    // All rows are seen from 10 March 2026, the date the test passes in. They also mix the forms a
    // date may take: with Z, with an offset, without a zone and without a time.
    void describe_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("text");
        QTest::newRow("expires tomorrow")
            << QJsonObject{{"uploaded", "2026-03-05T14:22:10Z"}, {"expires", "2026-03-11"}}
            << QStringLiteral("05.03.2026\nnoch 1 Tag");
        // A date already past counts as the last day; no negative number of days is shown.
        QTest::newRow("expired yesterday")
            << QJsonObject{{"uploaded", "2026-03-05T14:22:10"}, {"expires", "2026-03-09"}}
            << QStringLiteral("05.03.2026\nläuft heute ab");
        // From 10 March to 9 April is 21 + 9 = 30 days.
        QTest::newRow("days left") << QJsonObject{{"uploaded", "2026-03-05"}, {"expires", "2026-04-09T00:00:00"}}
                                   << QStringLiteral("05.03.2026\nnoch 30 Tage");
        // An empty expiry means the picture stays, so there is no second line.
        QTest::newRow("stays") << QJsonObject{{"uploaded", "2026-03-05T14:22:10+01:00"}, {"expires", ""}}
                               << QStringLiteral("05.03.2026");
        // Without an upload date the extension stands in, in capitals.
        QTest::newRow("no dates") << QJsonObject{{"extension", "png"}} << QStringLiteral("PNG");
        // Dates that cannot be read are left out, and with no extension either the text is empty.
        QTest::newRow("unreadable") << QJsonObject{{"uploaded", "gestern"}, {"expires", "bald"}} << QString();
    }

    // The date is handed in instead of taken from the clock, so the expected texts hold on any
    // day.
    void describe()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, text);
        QCOMPARE(gallery::describe(entry, QDate(2026, 3, 10)), text);
    }

private:
    // Asks for a page of one, which is the newest picture, and returns its image key. The call
    // goes into the service's log under the listing path, so counts for the thumbnail path are not
    // affected.
    QString first_image()
    {
        return gallery::fetch_page(record, 1, {}, 1).value("images").toArray().first().toObject().value("image").toString();
    }

    DevServer server;
    // Passed to each gallery call. without_sign_in_nothing_is_sent() replaces it after signing
    // out, so it must be read afresh and not copied at the start.
    QVariantMap record;
};

QTEST_MAIN(TestGallery)
#include "test_gallery.moc"
