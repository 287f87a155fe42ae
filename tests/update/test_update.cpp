// Versions, signatures, manifests and downloads against the local service's
// update server, including every attack it can serve.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "constants.h"
#include "support/devserver.h"
#include "support/testenv.h"
#include "update/update.h"

using namespace snaplark;

namespace {

// The tests compare these texts with the error messages in full, so a change of wording in the
// update code has to be made here as well.
const QString NOT_SIGNED = QStringLiteral("Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.");
const QString INCOMPLETE = QStringLiteral("Die Versionsdatei ist unvollständig.");
const QString OTHER_CHANNEL = QStringLiteral("Die Versionsdatei gehört zu einem anderen Kanal.");
const QString DAMAGED = QStringLiteral("Die heruntergeladene Datei ist beschädigt (Prüfsumme stimmt nicht).");

// A key pair of the test's own, for signatures the service does not make.
struct TestKey {
    // Each TestKey is a fresh random Ed25519 pair, so two of them in one test act as a listed and
    // an unlisted signer. The unique_ptr owns the key and releases it through EVP_PKEY_free.
    TestKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
    QString public_base64() const
    {
        unsigned char raw[32];
        // Goes in as the size of the buffer and comes back as the number of bytes written, 32 for
        // an Ed25519 public key.
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char *>(raw), 32).toBase64());
    }
    QByteArray sign(const QByteArray &body) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        size_t length = sizeof signature;
        // Ed25519 hashes internally, so the digest argument has to stay null, and OpenSSL signs
        // the message in a single EVP_DigestSign call instead of taking it in pieces.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char *>(body.constData()),
                       static_cast<size_t>(body.size()));
        return QByteArray(reinterpret_cast<char *>(signature), 64);
    }
    QString sign_base64(const QByteArray &body) const { return QString::fromLatin1(sign(body).toBase64()); }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key;
};

QString b64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

// Builds a 32-byte little-endian value: the given bytes first, zeros after them, and top in the
// last byte. point({1}) is 01 followed by 31 zeros, the encoding of the curve's neutral point.
// Byte 31 is written last, so top replaces whatever the list put there.
QByteArray point(std::initializer_list<int> low, int top = 0)
{
    QByteArray p(32, '\0');
    int i = 0;
    for (int b : low)
        p[i++] = static_cast<char>(b);
    p[31] = static_cast<char>(top);
    return p;
}

}  // namespace

// QtTest runs the private slots in order, and a slot with a matching _data slot once per row. All
// tests share one server and one download directory: init() empties only the server's published
// state, so a test that downloads a file successfully has to delete it itself, or a later
// leftovers() check fails.
class TestUpdate : public QObject
{
    Q_OBJECT

    testing::DevServer _server;
    // Set once in initTestCase(); it has to be the directory of the file that APPIMAGE names,
    // because that is where downloads are expected to land.
    QString _downloads;

    // Returns the service's JSON answer, from which the tests take the file's address and digest.
    // An answer that is not a JSON object gives an empty object, so a caller who depends on the
    // publish has to look for a key such as "url".
    QJsonObject publish(const QMap<QString, QString> &fields)
    {
        QMap<QString, QString> form = fields;
        const testing::WebAnswer answer =
            testing::web_post(_server.origin() + QStringLiteral("/_admin/update/publish"), form);
        return QJsonDocument::fromJson(answer.body).object();
    }

    // Files the download directory holds (the AppImage stand-in aside).
    QStringList leftovers() const
    {
        // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
        // Directories are not, which matters in download_failures(), where directories are put in
        // the way on purpose.
        QStringList names = QDir(_downloads).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("Snaplark.AppImage"));
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_server.start());
        // The slash at the end is deliberate: channels_and_addresses() checks that it does not
        // turn into a double slash in the manifest address.
        qputenv("SNAPLARK_UPDATE_URL", (_server.origin() + QStringLiteral("/updates/snaplark/")).toUtf8());
        // Downloads land next to the AppImage.
        _downloads = testing::test_home() + QStringLiteral("/apps");
        QDir().mkpath(_downloads);
        QFile stand_in(_downloads + QStringLiteral("/Snaplark.AppImage"));
        QVERIFY(stand_in.open(QIODevice::WriteOnly));
        stand_in.write("old");
        stand_in.close();
        qputenv("APPIMAGE", stand_in.fileName().toUtf8());
        // A value inherited from the surrounding session would turn the platform key into
        // "flatpak" and mark the program as updated from outside.
        qunsetenv("FLATPAK_ID");
    }

    // QtTest calls this before each test and before each data row, so no row sees a manifest
    // published by the one before. nothing_published_is_no_update() depends on it.
    void init() { testing::web_post(_server.origin() + QStringLiteral("/_admin/update/clear"), {}); }

    void versions_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("newer");
        QTest::newRow("pre-release above older release") << "1.3.0-ptb.2" << "1.2.0" << true;
        QTest::newRow("pre-release below its release") << "1.3.0-ptb.2" << "1.3.0" << false;
        QTest::newRow("release above its pre-release") << "1.3.0" << "1.3.0-ptb.2" << true;
        // As text "10" sorts before "9"; the row holds only when the parts are compared as
        // numbers.
        QTest::newRow("pre-release numbers compare as numbers") << "1.3.0-ptb.10" << "1.3.0-ptb.9" << true;
        QTest::newRow("short form equals full") << "1.3" << "1.3.0" << false;
        QTest::newRow("full form equals short") << "1.3.0" << "1.3" << false;
        // Only the number behind the suffix takes part: rc.2 and ptb.2 both give 2, so the
        // versions are equal and neither is newer.
        QTest::newRow("suffix name does not count") << "1.3.0-rc.2" << "1.3.0-ptb.2" << false;
        QTest::newRow("rollback") << "1.1.9" << "1.2.0" << false;
        QTest::newRow("minor above patch") << "1.10.0" << "1.9.9" << true;
        QTest::newRow("garbage parts are zero") << "x.y.z" << "0.0.0" << false;
    }

    void versions()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(bool, newer);
        QCOMPARE(update::is_newer(remote, local), newer);
    }

    void version_parts()
    {
        // The fourth field is 1 for a release and 0 for a pre-release, the fifth the pre-release
        // number. That puts 1.3.0, as {1, 3, 0, 1, 0}, above 1.3.0-ptb.2, as {1, 3, 0, 0, 2}, when
        // the fields are compared from left to right.
        QCOMPARE(update::parse_version(QStringLiteral("3.1.0")), (update::Version{3, 1, 0, 1, 0}));
        QCOMPARE(update::parse_version(QStringLiteral("3.1.0-ptb.7")), (update::Version{3, 1, 0, 0, 7}));
        // A pre-release number that cannot be read counts as 0, but the version stays a
        // pre-release.
        QCOMPARE(update::parse_version(QStringLiteral("3.1.0-ptb.x")), (update::Version{3, 1, 0, 0, 0}));
        QCOMPARE(update::parse_version(QStringLiteral("2")), (update::Version{2, 0, 0, 1, 0}));
    }

    void channels_and_addresses()
    {
        QCOMPARE(update::default_channel(), QStringLiteral("stable"));
        QCOMPARE(update::channel_label(QStringLiteral("ptb")), QStringLiteral("PTB (Vorabversion)"));
        // The trailing "/" of the variable goes; an unknown channel reads as stable.
        QCOMPARE(update::manifest_url(QStringLiteral("beta")),
                 _server.origin() + QStringLiteral("/updates/snaplark/stable/latest.json"));
        QCOMPARE(update::manifest_url(QStringLiteral("ptb")),
                 _server.origin() + QStringLiteral("/updates/snaplark/ptb/latest.json"));
        QVERIFY(!update::public_keys().isEmpty());
    }

    void signatures_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid") << "valid" << true;
        QTest::newRow("second key verifies") << "second_key" << true;
        QTest::newRow("line break after signature") << "newline" << true;
        QTest::newRow("malformed first key is skipped") << "bad_first_key" << true;
        QTest::newRow("character outside alphabet") << "bad_char" << false;
        QTest::newRow("url-safe alphabet") << "urlsafe" << false;
        QTest::newRow("wrong length") << "short" << false;
        QTest::newRow("other body") << "other_body" << false;
        QTest::newRow("unknown key") << "unknown_key" << false;
        QTest::newRow("S + L (non-canonical)") << "noncanonical_s" << false;
        QTest::newRow("small-order key, neutral R, S = 0") << "small_order_key" << false;
        QTest::newRow("order-8 key") << "order8_key" << false;
        QTest::newRow("non-canonical key encoding") << "noncanonical_key" << false;
        QTest::newRow("empty signature") << "empty" << false;
    }

    // Starts from a body, a signature and a key list that belong together, and lets one branch
    // spoil or vary them. "valid" matches no branch, and neither would a misspelled name: it would
    // run as the valid case, so a new row needs its own branch here.
    void signatures()
    {
        QFETCH(QString, case_name);
        QFETCH(bool, accepted);
        const TestKey first, second;
        const QByteArray body = "{\"version\": \"9.9.9\"}\n";
        QString signature = first.sign_base64(body);
        QStringList keys{first.public_base64()};
        QByteArray verified_body = body;
        if (case_name == QLatin1String("second_key")) {
            keys = QStringList{second.public_base64(), first.public_base64()};
        } else if (case_name == QLatin1String("newline")) {
            // White space around the signature must not matter, since a signature read from a text
            // file commonly ends in a line break.
            signature = QStringLiteral("  ") + signature + QStringLiteral("\r\n");
        } else if (case_name == QLatin1String("bad_first_key")) {
            keys.prepend(QStringLiteral("not*base64"));
            // The list is now a 31-byte key, then text that is not base64, then the good key.
            // Verification has to pass over both bad entries instead of giving up at the first.
            keys.prepend(b64(QByteArray(31, 'a')));
        } else if (case_name == QLatin1String("bad_char")) {
            // QByteArray's default base64 decoding skips characters outside the alphabet and would
            // get the valid 64 bytes back from this text. The row therefore passes only with
            // strict decoding.
            signature.insert(10, QLatin1Char('*'));
        } else if (case_name == QLatin1String("urlsafe")) {
            QByteArray raw = first.sign(body);
            signature = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
            // The two alphabets differ only in "-" and "_" for "+" and "/". A random signature may
            // contain neither, and its url-safe form would then be the ordinary, valid one;
            // putting in a "-" makes sure that the text really is outside the standard alphabet.
            if (!signature.contains(QLatin1Char('-')) && !signature.contains(QLatin1Char('_')))
                signature.replace(0, 1, QLatin1Char('-'));
        } else if (case_name == QLatin1String("short")) {
            signature = b64(first.sign(body).left(63));
        } else if (case_name == QLatin1String("other_body")) {
            // One more space leaves the JSON with the same meaning, but the signature covers the
            // exact bytes, so it must no longer fit.
            verified_body = body + " ";
        } else if (case_name == QLatin1String("unknown_key")) {
            keys = QStringList{second.public_base64()};
        } else if (case_name == QLatin1String("noncanonical_s")) {
            // The order of the group that the base point generates, lowest byte first. Adding it
            // to S leaves [S]B the same point, so the signature equation still holds; what rules
            // the result out is the demand that S be smaller than L.
            static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
            QByteArray raw = first.sign(body);
            unsigned carry = 0;
            for (int i = 0; i < 32; ++i) {
                // Byte-wise addition with carry on the second half of the signature, where S lies
                // behind the 32 bytes of R. For example 0xf0 + 0xed is 0x1dd: 0xdd is stored and 1
                // carried on. S and L are both below 2^253, so the sum fits into 32 bytes and the
                // last carry is 0.
                const unsigned sum = static_cast<unsigned char>(raw[32 + i]) + L[i] + carry;
                raw[32 + i] = static_cast<char>(sum & 0xff);
                carry = sum >> 8;
            }
            signature = b64(raw);
        } else if (case_name == QLatin1String("small_order_key")) {
            // The neutral point as key: [S]B = R + [k]A holds for R neutral, S = 0.
            keys = QStringList{b64(point({1}))};
            // R is 01 and 31 zeros, S is 32 zeros. Multiplying the neutral point by k gives the
            // neutral point again, so the equation holds for whatever body is verified; only a
            // check of the key itself can refuse this.
            signature = b64(point({1}) + QByteArray(32, '\0'));
        } else if (case_name == QLatin1String("order8_key")) {
            keys = QStringList{b64(QByteArray::fromHex(
                "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"))};
            // With a key of order 8, [k]A is neutral when k is a multiple of 8, so the equation
            // alone would accept this signature for about one body in eight. The row expects a
            // refusal whatever k comes out as.
            signature = b64(point({1}) + QByteArray(32, '\0'));
        } else if (case_name == QLatin1String("noncanonical_key")) {
            // y = p + 1, the neutral point written the long way.
            QByteArray key(32, '\xff');
            // In little-endian order p = 2^255 - 19 is ed, thirty times ff, then 7f; ee in the
            // first byte makes it p + 1. Reduced modulo p that is 1, the same point as point({1}),
            // but a comparison of bytes with the short encoding would miss it.
            key[0] = '\xee';
            key[31] = '\x7f';
            keys = QStringList{b64(key)};
            signature = b64(point({1}) + QByteArray(32, '\0'));
        } else if (case_name == QLatin1String("empty")) {
            signature.clear();
        }
        QCOMPARE(update::verify(verified_body, signature, keys), accepted);
    }

    // Attacks served by the local service: each is refused with its text and
    // leaves nothing on disk.
    void attacks_data()
    {
        // An empty manifest_channel is left out of the form. download_error counts only in rows
        // whose check_error is empty, because the test returns before the download in the others.
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("publish_channel");
        QTest::addColumn<QString>("manifest_channel");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("check_error");   // "none": no update; empty: a release
        QTest::addColumn<QString>("download_error");
        QTest::newRow("bad signature") << "bad_signature" << "stable" << "" << "9.9.9" << NOT_SIGNED << "";
        QTest::newRow("signature by an unknown key") << "unknown_key" << "stable" << "" << "9.9.9" << NOT_SIGNED << "";
        QTest::newRow("signature of another manifest") << "mix" << "stable" << "" << "9.9.9" << NOT_SIGNED << "";
        QTest::newRow("non-canonical signature") << "noncanonical" << "stable" << "" << "9.9.9" << NOT_SIGNED << "";
        QTest::newRow("small-order signature") << "small_order" << "stable" << "" << "9.9.9" << NOT_SIGNED << "";
        // The signature is checked before the bytes are read as JSON at all.
        QTest::newRow("malformed and unsigned") << "malformed,bad_signature" << "stable" << "" << "9.9.9" << NOT_SIGNED << "";
        // No fault is injected here, and an older version is not an error: the check must end
        // quietly without a release.
        QTest::newRow("rollback") << "" << "stable" << "" << "1.1.0" << "none" << "";
        QTest::newRow("same version") << "" << "stable" << "" << constants::APP_VERSION << "none" << "";
        // The manifest is published for one channel and names another. Its signature is in order,
        // so the refusal has to come from comparing the channel inside the manifest with the one
        // asked for.
        QTest::newRow("stable manifest under ptb") << "" << "ptb" << "stable" << "9.9.9" << OTHER_CHANNEL << "";
        QTest::newRow("channel missing under ptb") << "" << "ptb" << "none" << "9.9.9" << OTHER_CHANNEL << "";
        // The limit is part of the message: 1048576 bytes are 1024 * 1024. Changing the limit in
        // the update code changes this text.
        QTest::newRow("manifest of 10 MB") << "huge" << "stable" << "" << "9.9.9"
                                           << "Update-Server nicht erreichbar: Antwort zu groß (mehr als 1048576 Bytes)"
                                           << "";
        QTest::newRow("malformed JSON") << "malformed" << "stable" << "" << "9.9.9" << INCOMPLETE << "";
        QTest::newRow("not an object") << "not_object" << "stable" << "" << "9.9.9" << INCOMPLETE << "";
        QTest::newRow("size of the wrong type") << "wrong_types" << "stable" << "" << "9.9.9" << INCOMPLETE << "";
        // From here to the digest rows the manifest itself is accepted, so the check succeeds and
        // the damage shows only once the file is downloaded.
        QTest::newRow("file one byte longer") << "longer" << "stable" << "" << "9.9.9" << "" << DAMAGED;
        QTest::newRow("file one byte shorter") << "shorter" << "stable" << "" << "9.9.9" << "" << DAMAGED;
        QTest::newRow("wrong digest") << "wrong_digest" << "stable" << "" << "9.9.9" << "" << DAMAGED;
        // The digest is expected in lower case; the same digits in upper case are refused, not
        // converted.
        QTest::newRow("upper-case digest") << "upper_digest" << "stable" << "" << "9.9.9" << "" << DAMAGED;
        // The row can finish only if the download stops by itself instead of reading until the
        // server is done.
        QTest::newRow("endless download") << "endless" << "stable" << "" << "9.9.9" << "" << DAMAGED;
        QTest::newRow("good release") << "" << "stable" << "" << "9.9.9" << "" << "";
        QTest::newRow("good ptb release") << "" << "ptb" << "" << "1.3.0-ptb.1" << "" << "";
    }

    void attacks()
    {
        QFETCH(QString, attack);
        QFETCH(QString, publish_channel);
        QFETCH(QString, manifest_channel);
        QFETCH(QString, version);
        QFETCH(QString, check_error);
        QFETCH(QString, download_error);
        QMap<QString, QString> form{{QStringLiteral("channel"), publish_channel},
                                    {QStringLiteral("version"), version},
                                    {QStringLiteral("size"), QStringLiteral("300000")},
                                    {QStringLiteral("attack"), attack}};
        if (!manifest_channel.isEmpty())
            form.insert(QStringLiteral("manifest_channel"), manifest_channel);
        const QJsonObject published = publish(form);
        // Without this check a failed publish would pass unnoticed in the rows that expect no
        // update. The service's answer is printed when it fails.
        QVERIFY2(published.contains(QStringLiteral("url")), QJsonDocument(published).toJson().constData());

        // A check has three outcomes, kept apart here: a release, an empty optional for "no
        // update", and an UpdateError with the text for the user.
        std::optional<QVariantMap> release;
        QString error;
        try {
            release = update::fetch_latest(publish_channel);
        } catch (const update::UpdateError &e) {
            error = e.message();
        }
        if (check_error == QLatin1String("none")) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(!release);
            return;
        }
        // Compared for good rows too, where both sides are empty, so an unexpected error fails
        // here with its text and not later as a missing release.
        QCOMPARE(error, check_error);
        if (!check_error.isEmpty())
            return;
        QVERIFY(release);
        QCOMPARE(release->value(QStringLiteral("version")).toString(), version);
        QCOMPARE(release->value(QStringLiteral("notes")).toString(), QStringLiteral("Fehlerbehebungen"));
        const QVariantMap file = release->value(QStringLiteral("file")).toMap();
        QCOMPARE(file.value(QStringLiteral("url")).toString(), published.value(QStringLiteral("url")).toString());

        qint64 last_done = -1, last_total = -1;
        int calls = 0;
        QString path;
        try {
            path = update::download(*release, [&](qint64 done, qint64 total) {
                // The count has to grow with each report; starting from -1 would allow a first
                // report of 0. A QVERIFY that fails inside the lambda leaves only the lambda, but
                // the failure is still recorded for the test.
                QVERIFY(done > last_done);
                last_done = done;
                last_total = total;
                ++calls;
            });
        } catch (const update::UpdateError &e) {
            error = e.message();
        }
        QCOMPARE(error, download_error);
        if (!download_error.isEmpty()) {
            QCOMPARE(leftovers(), QStringList());
            return;
        }
        QCOMPARE(QFileInfo(path).absolutePath(), _downloads);
        QCOMPARE(QFileInfo(path).fileName(), file.value(QStringLiteral("name")).toString());
        QCOMPARE(QFileInfo(path).size(), 300000);
        QCOMPARE(last_done, 300000);
        QCOMPARE(last_total, 300000);
        // 300000 bytes are four full chunks of 65536, together 262144, and a rest of 37856, so
        // five reports. A report before the first byte or a repeated one at the end would break
        // the count.
        QCOMPARE(calls, 5);  // chunks of 64 KiB
        QFile downloaded(path);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        // The expected digest comes from the answer to the publish request, not from the manifest,
        // so it does not depend on how the update code read that manifest.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(downloaded.readAll(), QCryptographicHash::Sha256).toHex()),
                 published.value(QStringLiteral("sha256")).toString());
        QCOMPARE(leftovers(), QStringList{QFileInfo(path).fileName()});
        // init() does not touch the download directory; left here, the file would fail the
        // leftovers() checks of later rows and tests.
        QFile::remove(path);
    }

    void nothing_published_is_no_update()
    {
        const auto release = update::fetch_latest(QStringLiteral("stable"));
        QVERIFY(!release);
    }

    void server_errors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");  // empty: no update
        QTest::newRow("manifest answers 500") << "/updates/snaplark/stable/latest.json" << 500
                                              << "Update-Server nicht erreichbar: HTTP 500";
        QTest::newRow("signature answers 503") << "/updates/snaplark/stable/latest.json.sig" << 503
                                               << "Update-Server nicht erreichbar: HTTP 503";
        // A missing signature counts as "nothing published" and not as an error, unlike the 500
        // and 503 answers above.
        QTest::newRow("signature missing") << "/updates/snaplark/stable/latest.json.sig" << 404 << "";
    }

    void server_errors()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        // The fault is set after a newer version has been published, so an empty result can only
        // come from the failing request.
        QVERIFY(_server.fault(path, status));
        QString seen;
        std::optional<QVariantMap> release;
        try {
            release = update::fetch_latest(QStringLiteral("stable"));
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        QCOMPARE(seen, error);
        QVERIFY(!release);
    }

    void unreachable_server()
    {
        QString seen;
        try {
            // The explicit address replaces the one derived from the channel. With nothing
            // listening on port 1 of the local machine, the connection is refused at once and the
            // test does not have to wait for a time-out.
            update::fetch_latest(QStringLiteral("stable"), QStringLiteral("http://127.0.0.1:1/latest.json"));
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        QVERIFY2(seen.startsWith(QStringLiteral("Update-Server nicht erreichbar: Keine Verbindung zum Server")),
                 qPrintable(seen));
    }

    void download_failures()
    {
        const QJsonObject published = publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        // One release serves all the cases below; they differ only in what goes wrong while its
        // file is fetched or stored.
        const auto release = update::fetch_latest(QStringLiteral("stable"));
        QVERIFY(release);
        const QString file_path = QUrl(published.value(QStringLiteral("url")).toString()).path();

        // The service answers with an error page.
        QVERIFY(_server.fault(file_path, 404));
        QString seen;
        try {
            update::download(*release);
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        QCOMPARE(seen, QStringLiteral("Download fehlgeschlagen: HTTP 404"));
        QCOMPARE(leftovers(), QStringList());

        // The connection drops before any byte.
        QVERIFY(_server.fault(file_path, 0, 1, QStringLiteral("drop")));
        // Without this, a download that threw nothing would still show the message of the previous
        // case.
        seen.clear();
        try {
            update::download(*release);
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        QVERIFY2(seen.startsWith(QStringLiteral("Download fehlgeschlagen: ")), qPrintable(seen));
        QCOMPARE(leftovers(), QStringList());

        // The part file cannot be created, or the finished file cannot take its place.
        const QString name = release->value(QStringLiteral("file")).toMap().value(QStringLiteral("name")).toString();
        // A directory called like the part file keeps that file from being opened. For the second
        // case mkpath creates the final name as a directory with "inside" in it, and a file cannot
        // be renamed onto a directory that is not empty.
        for (const QString &blocked : {name + QStringLiteral(".part"), name + QStringLiteral("/inside")}) {
            QVERIFY(QDir(_downloads).mkpath(blocked));
            seen.clear();
            try {
                update::download(*release);
            } catch (const update::UpdateError &e) {
                seen = e.message();
            }
            // section() cuts the path down to its first component: "x.part" stays as it is,
            // "x/inside" becomes "x". The obstacle has to go before the next case, which must get
            // as far as renaming.
            QVERIFY(QDir(_downloads + QLatin1Char('/') + blocked.section(QLatin1Char('/'), 0, 0)).removeRecursively());
            QVERIFY2(seen.startsWith(QStringLiteral("Update kann nicht gespeichert werden: ")), qPrintable(seen));
            // In the second case the part file was already written when the rename failed, so it
            // has to be removed on that path too.
            QCOMPARE(leftovers(), QStringList());
        }
    }

    void cancel_removes_part_file()
    {
        // Large enough that the first report comes long before the end: after one chunk of 65536
        // bytes, 934464 are still to come, so the cancel has something to interrupt.
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}, {QStringLiteral("size"), QStringLiteral("1000000")}});
        const auto release = update::fetch_latest(QStringLiteral("stable"));
        QVERIFY(release);
        std::atomic_bool cancelled{false};
        bool part_seen = false;
        QString seen;
        try {
            update::download(
                *release,
                [&](qint64, qint64) {
                    // Looked up from inside the callback, the one moment when this test can see
                    // the part file while the download is running.
                    part_seen = QFile::exists(_downloads + QLatin1Char('/')
                                              + release->value(QStringLiteral("file")).toMap().value(QStringLiteral("name")).toString()
                                              + QStringLiteral(".part"));
                    cancelled = true;
                },
                &cancelled);
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        // Without proof that the part file existed, the empty directory below would say nothing
        // about its removal.
        QVERIFY(part_seen);
        QCOMPARE(seen, QStringLiteral("Update abgebrochen."));
        QCOMPARE(leftovers(), QStringList());
    }

    // A server sending a byte every so often must not hold the check: the
    // manifest and its signature each have an end in total.
    void trickling_server_ends_the_check_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("manifest") << "/updates/snaplark/stable/latest.json";
        QTest::newRow("signature") << "/updates/snaplark/stable/latest.json.sig";
    }

    void trickling_server_ends_the_check()
    {
        QFETCH(QString, path);
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        QVERIFY(_server.trickle(path, 200));
        QString seen;
        try {
            // The empty address stands for the channel's own. The 1500 ms have to limit the whole
            // request: a limit on silence alone would start again with each byte that trickles in.
            // In the signature row the manifest arrives normally and the limit is met by the
            // second request.
            update::fetch_latest(QStringLiteral("stable"), QString(), update::public_keys(),
                                 std::chrono::milliseconds(1500));
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        QVERIFY2(seen.startsWith(QStringLiteral("Update-Server nicht erreichbar: Zeitüberschreitung")),
                 qPrintable(seen));

        // A cancel (quitting, another channel) ends the check before that.
        QVERIFY(_server.trickle(path, 200));
        // Set before the call, so the check has to notice it without any progress from the server.
        // With the limit at 60 seconds, the cancel message cannot be mistaken for a time-out.
        std::atomic_bool cancelled{true};
        seen.clear();
        try {
            update::fetch_latest(QStringLiteral("stable"), QString(), update::public_keys(), std::chrono::seconds(60),
                                 &cancelled);
        } catch (const update::UpdateError &e) {
            seen = e.message();
        }
        QCOMPARE(seen, QStringLiteral("Update abgebrochen."));
        QVERIFY(_server.admin(QStringLiteral("clear")));
    }

    // Cancelling while the file trickles in (no chunk is ever complete) ends
    // the download and removes its part file.
    void cancel_while_trickling()
    {
        const QJsonObject published = publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        const auto release = update::fetch_latest(QStringLiteral("stable"));
        QVERIFY(release);
        QVERIFY(_server.trickle(QUrl(published.value(QStringLiteral("url")).toString()).path(), 200));
        const QString part = _downloads + QLatin1Char('/')
                             + release->value(QStringLiteral("file")).toMap().value(QStringLiteral("name")).toString()
                             + QStringLiteral(".part");
        std::atomic_bool cancelled{false};
        QString seen;
        // download() blocks its caller, so it runs in a thread of its own while the test waits for
        // the part file and then cancels. The exception is caught inside, because one that left
        // the thread function would end the program.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            try {
                update::download(*release, {}, &cancelled);
            } catch (const update::UpdateError &e) {
                seen = e.message();
            }
        }));
        thread->start();
        QTRY_VERIFY(QFile::exists(part));
        cancelled = true;
        // The trickle goes on for a minute: only the cancel ends the thread before.
        QVERIFY(thread->wait(30000));
        // Reading the text here is in order only because wait() has returned: the thread writes
        // it, and nothing else guards it.
        QCOMPARE(seen, QStringLiteral("Update abgebrochen."));
        QCOMPARE(leftovers(), QStringList());
    }

    void platform_entries_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("files");
        QTest::addColumn<QString>("chosen");  // empty: incomplete
        // The size is a string here, unlike in the entries below, and the rows using this manifest
        // still expect a file: digits in quotes are accepted.
        const QByteArray linux_only = "{\"linux\": {\"name\": \"L.AppImage\", \"url\": \"http://x/L\", \"size\": \"12\", \"sha256\": \"ab\"}}";
        const QByteArray both = "{\"linux\": {\"name\": \"L.AppImage\", \"url\": \"http://x/L\", \"size\": 12, \"sha256\": \"ab\"}, \"flatpak\": {\"name\": \"F.flatpak\", \"url\": \"http://x/F\", \"size\": 12, \"sha256\": \"ab\"}}";
        // An empty object counts as no entry, so the Flatpak falls back to the linux file instead
        // of reporting an incomplete manifest.
        const QByteArray empty_flatpak = "{\"linux\": {\"name\": \"L.AppImage\", \"url\": \"http://x/L\", \"size\": 12, \"sha256\": \"ab\"}, \"flatpak\": {}}";
        QTest::newRow("flatpak falls back to linux") << "flatpak" << linux_only << "L.AppImage";
        QTest::newRow("flatpak takes its own") << "flatpak" << both << "F.flatpak";
        QTest::newRow("empty flatpak entry") << "flatpak" << empty_flatpak << "L.AppImage";
        // Only a Flatpak falls back to the linux entry; for Windows that file would be of no use,
        // so the manifest counts as incomplete.
        QTest::newRow("windows without entry") << "windows" << linux_only << "";
        QTest::newRow("linux") << "linux" << both << "L.AppImage";
        // The name becomes part of the path the download is stored under, and "../x" would end up
        // one level above the download directory.
        QTest::newRow("name leaving the directory")
            << "linux" << QByteArray("{\"linux\": {\"name\": \"../x\", \"url\": \"http://x/L\", \"size\": 1, \"sha256\": \"ab\"}}") << "";
        QTest::newRow("negative size")
            << "linux" << QByteArray("{\"linux\": {\"name\": \"x\", \"url\": \"http://x/L\", \"size\": -1, \"sha256\": \"ab\"}}") << "";
        QTest::newRow("url missing")
            << "linux" << QByteArray("{\"linux\": {\"name\": \"x\", \"size\": 1, \"sha256\": \"ab\"}}") << "";
    }

    void platform_entries()
    {
        QFETCH(QString, platform);
        QFETCH(QByteArray, files);
        QFETCH(QString, chosen);
        const TestKey key;
        const QByteArray body = "{\"version\": \"9.9.9\", \"channel\": \"stable\", \"files\": " + files + "}";
        // parse_manifest() takes what verified() returns, so the body has to be signed even though
        // this test is about its content. A key made for the row is enough, as the list of
        // accepted keys is passed in.
        const auto manifest = update::verified(body, key.sign_base64(body), {key.public_base64()});
        QVERIFY(manifest);
        QString error;
        QVariantMap release;
        try {
            release = update::parse_manifest(*manifest, QStringLiteral("stable"), platform);
        } catch (const update::UpdateError &e) {
            error = e.message();
        }
        if (chosen.isEmpty()) {
            QCOMPARE(error, INCOMPLETE);
            return;
        }
        QCOMPARE(error, QString());
        QCOMPARE(release.value(QStringLiteral("file")).toMap().value(QStringLiteral("name")).toString(), chosen);
    }

    // A Flatpak and the distribution's package are updated from outside: no
    // checks, no update controls.
    void managed_externally()
    {
        // Either flag alone is enough. The call without arguments looks at the running process,
        // where initTestCase() has removed FLATPAK_ID.
        QVERIFY(!update::managed_externally_in(false, false));
        QVERIFY(update::managed_externally_in(true, false));
        QVERIFY(update::managed_externally_in(false, true));
        QVERIFY(!update::managed_externally());
    }

    void platform_key_in_flatpak()
    {
        QCOMPARE(update::platform_key(), QStringLiteral("linux"));
        QVERIFY(!update::managed_externally());
        qputenv("FLATPAK_ID", "de.fotarra.Snaplark");
        // The changed answer shows that the variable is read at each call and not remembered from
        // the first one.
        QCOMPARE(update::platform_key(), QStringLiteral("flatpak"));
        QVERIFY(update::managed_externally());
        // The environment belongs to the whole process: left set, it would make the later tests
        // run as a Flatpak.
        qunsetenv("FLATPAK_ID");
    }

    void can_install_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("appimage");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("local_app_data");
        QTest::addColumn<bool>("expected");
        // Both paths name an AppImage, so only the missing release flag can lead to the refusal.
        QTest::newRow("development build") << false << false << "/a/S.AppImage" << "/a/S.AppImage" << "" << false;
        // The running executable lies in the AppImage's mount and does not look like one itself;
        // the variable decides.
        QTest::newRow("AppImage variable") << true << false << "/a/S.AppImage" << "/tmp/.mount/usr/bin/snaplark" << "" << true;
        QTest::newRow("executable named .AppImage") << true << false << "" << "/a/S.AppImage" << "" << true;
        QTest::newRow("system package") << true << false << "" << "/usr/bin/snaplark" << "" << false;
        QTest::newRow("per-user installer") << true << true << "" << "C:\\Users\\a\\AppData\\Local\\Programs\\Snaplark\\snaplark.exe"
                                            << "C:\\Users\\a\\AppData\\Local" << true;
        // Windows paths have to match regardless of case and of the kind of slash: this is the
        // same directory as in the row above.
        QTest::newRow("installer, other case") << true << true << "" << "c:/users/a/appdata/local/programs/Snaplark/snaplark.exe"
                                               << "C:\\Users\\a\\AppData\\Local" << true;
        QTest::newRow("portable executable") << true << true << "" << "D:\\Tools\\snaplark.exe"
                                             << "C:\\Users\\a\\AppData\\Local" << false;
        // As plain text "...\Local\Programs" is a prefix of "...\Local\ProgramsX", so the
        // comparison has to end at a separator.
        QTest::newRow("look-alike directory") << true << true << "" << "C:\\Users\\a\\AppData\\Local\\ProgramsX\\snaplark.exe"
                                              << "C:\\Users\\a\\AppData\\Local" << false;
        // With the variable empty there is no directory to compare with, and no path may count as
        // installed.
        QTest::newRow("no LOCALAPPDATA") << true << true << "" << "C:\\Programs\\snaplark.exe" << "" << false;
    }

    void can_install()
    {
        QFETCH(bool, release);
        QFETCH(bool, windows);
        QFETCH(QString, appimage);
        QFETCH(QString, executable);
        QFETCH(QString, local_app_data);
        QFETCH(bool, expected);
        // The facts are passed in rather than read from the system, which lets the Windows rows
        // run on any platform.
        update::InstallContext context;
        context.release_build = release;
        context.windows = windows;
        context.appimage = appimage;
        context.executable = executable;
        context.local_app_data = local_app_data;
        QCOMPARE(update::can_install_in(context), expected);
        // This development build never replaces itself.
        QVERIFY(!update::can_install());
    }

    void hand_over_environment()
    {
        QProcessEnvironment clean;
        clean.insert(QStringLiteral("HOME"), QStringLiteral("/home/a"));
        clean.insert(QStringLiteral("APPIMAGE"), QStringLiteral("/a/S.AppImage"));
        clean.insert(QStringLiteral("APPDIR"), QStringLiteral("/tmp/.mount_x"));
        clean.insert(QStringLiteral("ARGV0"), QStringLiteral("S.AppImage"));
        clean.insert(QStringLiteral("OWD"), QStringLiteral("/home/a"));
        clean.insert(QStringLiteral("SNAPLARK_WAIT_PID"), QStringLiteral("12"));
        const QProcessEnvironment env = update::launch_environment(clean);
        // Comparing the whole list checks both directions: HOME survives, and the variables that
        // describe the running AppImage or name a process to wait for do not reach the program
        // being started.
        QCOMPARE(env.keys(), QStringList{QStringLiteral("HOME")});

        QCOMPARE(update::installer_log(), QDir::tempPath() + QStringLiteral("/Snaplark-Update.log"));
        // The log path is passed through unchanged into the last argument. The list is compared in
        // order, so moving a switch fails the test as well.
        QCOMPARE(update::installer_arguments(QStringLiteral("C:\\T\\Snaplark-Update.log")),
                 (QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                              QStringLiteral("/NORESTART"), QStringLiteral("/update=1"),
                              QStringLiteral("/LOG=C:\\T\\Snaplark-Update.log")}));
    }

    void wait_for_previous()
    {
        // A process that has ended (reaped or not) does not hold start-up up.
        const pid_t child = fork();
        // _exit() ends the child without running the exit handlers or flushing the buffers it
        // copied from the test process.
        if (child == 0)
            _exit(0);
        // A zombie keeps its process id, and kill(pid, 0) still succeeds for it, so asking whether
        // the id is taken would not be enough.
        QTRY_VERIFY(!update::process_exists(child));  // a zombie until reaped
        qputenv("SNAPLARK_WAIT_PID", QByteArray::number(child));
        QElapsedTimer clock;
        clock.start();
        update::wait_for_previous(std::chrono::seconds(15));
        // Far below the limit of 15 seconds, so the wait must have ended because the process is
        // gone and not because time ran out.
        QVERIFY(clock.elapsed() < 5000);
        // The variable is used up by the wait, so it is not passed on to programs started later.
        QVERIFY(!qEnvironmentVariableIsSet("SNAPLARK_WAIT_PID"));
        // Reaped only now: until then the system cannot give the id to another process, and the
        // checks above are sure to concern this child.
        waitpid(child, nullptr, 0);

        // One that keeps running: the wait lasts the time-out.
        QVERIFY(update::process_exists(getpid()));
        // The test's own process is certain to outlive the wait, so only the time-out can end it.
        qputenv("SNAPLARK_WAIT_PID", QByteArray::number(getpid()));
        clock.restart();
        update::wait_for_previous(std::chrono::milliseconds(600));
        QVERIFY(clock.elapsed() >= 600);
        QVERIFY(!qEnvironmentVariableIsSet("SNAPLARK_WAIT_PID"));

        // Not a process id.
        qputenv("SNAPLARK_WAIT_PID", "12a");
        clock.restart();
        update::wait_for_previous(std::chrono::seconds(15));
        // A lenient reading would take 12 from "12a" and might wait for some other process. The
        // value is dropped instead, and the variable is removed all the same.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!qEnvironmentVariableIsSet("SNAPLARK_WAIT_PID"));
    }

    void worker_reports_through_signals()
    {
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        // Without a release the worker checks for one; given a release, as further down, it
        // downloads it. The channel member keeps the text as given, while the request itself
        // treats an unknown channel as stable and so finds the published version.
        update::UpdateWorker check(std::nullopt, QStringLiteral("bogus"));
        QCOMPARE(check.channel, QStringLiteral("bogus"));
        QSignalSpy found(&check, &update::UpdateWorker::found);
        check.start();
        // wait() reacts only to a signal that arrives while it is waiting. If the worker was
        // faster, it returns false after its 20 seconds, and the count shows that the signal did
        // come.
        QVERIFY(found.wait(20000) || found.count() == 1);
        const QVariantMap release = found.first().first().toMap();
        QCOMPARE(release.value(QStringLiteral("version")).toString(), QStringLiteral("9.9.9"));
        // A QThread must not be destroyed while it is running, and the signal is emitted before
        // the thread has finished, so each worker is waited for.
        QVERIFY(check.wait(5000));

        update::UpdateWorker download(release);
        QSignalSpy progress(&download, &update::UpdateWorker::progress);
        QSignalSpy downloaded(&download, &update::UpdateWorker::downloaded);
        download.start();
        QVERIFY(downloaded.wait(20000) || downloaded.count() == 1);
        QVERIFY(QFile::exists(downloaded.first().first().toString()));
        QVERIFY(progress.count() >= 1);
        // The worker stores the file in the shared download directory, so it is deleted here like
        // after a good download in attacks().
        QFile::remove(downloaded.first().first().toString());
        QVERIFY(download.wait(5000));

        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}, {QStringLiteral("attack"), QStringLiteral("bad_signature")}});
        // Built without arguments it also performs a check. The refusal has to arrive as a signal
        // carrying the same text that fetch_latest() throws.
        update::UpdateWorker refused;
        QSignalSpy failed(&refused, &update::UpdateWorker::failed);
        refused.start();
        QVERIFY(failed.wait(20000) || failed.count() == 1);
        QCOMPARE(failed.first().first().toString(), NOT_SIGNED);
        QVERIFY(refused.wait(5000));
    }
};

// Runs with a QCoreApplication only, so the tests need no display but still have the event loop
// that QSignalSpy and QTRY_VERIFY wait in.
QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
