/*
 * Writes generated images with png_writer::write_png() and checks the result from three sides: Qt
 * must decode the same pixels, the header must carry the expected colour type, and the pngcheck
 * program must accept the file. Further tests look at how the target file is treated: its inode,
 * its permissions, and what is left behind after an error. write_png() returns an empty string on
 * success and a message otherwise. The files go into one temporary folder shared by the tests, so
 * each uses a name of its own.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "png_writer.h"

using namespace snaplark;

namespace {

// Every pixel its own mix, so a wrong row, offset or channel shows.
QImage pattern(int w, int h, QImage::Format format, bool translucent)
{
    // Drawn with straight alpha and converted at the end, so each format starts from the same
    // picture.
    QImage image(w, h, QImage::Format_ARGB32);
    // Seeded from the size, so a failing picture comes out the same on the next run: 64 by 48
    // gives 64 * 7919 + 48 = 506864.
    QRandomGenerator rng(quint32(w * 7919 + h));
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 v = rng.generate();
            // Runs through the whole range from fully transparent at (0, 0), where it is 0, to
            // opaque at (51, 0), where it is 255; at (52, 0) it wraps to 4.
            const int a = translucent ? int((x * 5 + y * 3) % 256) : 255;
            row[x] = qRgba(int(v & 0xff), int((v >> 8) & 0xff), (x + y) & 0xff, a);
        }
    }
    return image.convertToFormat(format);
}

// A screen-like picture: flat areas, edges and some text.
QImage ui_like(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0xf4, 0xf4, 0xf4));
    // Single dots on one flat grey: at 3840 by 2160 that makes 32 dots in each of 54 rows, 1728 in
    // all. Such data compresses very well, unlike the random channels of pattern().
    for (int y = 0; y < h; y += 40)
        for (int x = 0; x < w; x += 120)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, 0x40));
    return image;
}

// Gives a null image when the file cannot be read, so callers can tell that from wrong pixels.
// ARGB32 is the common form for comparing.
QImage decoded(const QString &path)
{
    QImage image(path, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// 0 stands for a file that cannot be examined.
ino_t inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

unsigned mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

QImage transparent_pixel()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Both output channels go into one report, which the caller prints on failure. The program must be
// on the path; initTestCase() sees to that.
bool pngcheck_accepts(const QString &path, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("pngcheck"), {path});
    p.waitForFinished(60000);
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When initTestCase() fails, Qt Test runs none of the test functions, so a missing tool
        // gives one clear message.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pngcheck")).isEmpty(),
                 "pngcheck is missing (scripts/setup installs it)");
        QVERIFY(_dir.isValid());
    }

    void pixels_survive_data()
    {
        // In PNG, colour type 2 is RGB and 6 is RGB with alpha. The expected type follows the
        // pixels, not the format: an ARGB32 image whose alpha is 255 throughout must come out as
        // 2.
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("color_type");
        QTest::newRow("opaque RGB32") << pattern(64, 48, QImage::Format_RGB32, false) << 0 << 2;
        QTest::newRow("opaque ARGB32 is written as RGB") << pattern(61, 40, QImage::Format_ARGB32, false) << 2 << 2;
        QTest::newRow("opaque premultiplied") << pattern(50, 33, QImage::Format_ARGB32_Premultiplied, false) << 2
                                              << 2;
        QTest::newRow("straight alpha") << pattern(77, 51, QImage::Format_ARGB32, true) << 2 << 6;
        QTest::newRow("premultiplied alpha") << pattern(77, 51, QImage::Format_ARGB32_Premultiplied, true) << 3
                                             << 6;
        QTest::newRow("1x1 opaque") << pattern(1, 1, QImage::Format_RGB32, false) << 0 << 2;
        QTest::newRow("1x1 transparent") << transparent_pixel() << 0 << 6;
        QTest::newRow("odd width, more parts than cores") << pattern(333, 97, QImage::Format_RGB32, false) << 5 << 2;
        QTest::newRow("one part") << pattern(129, 70, QImage::Format_ARGB32, true) << 1 << 6;
        QTest::newRow("other format") << pattern(45, 31, QImage::Format_RGB888, false) << 0 << 2;
        QTest::newRow("4K photo-like") << pattern(3840, 2160, QImage::Format_RGB32, false) << 0 << 2;
        QTest::newRow("4K screen-like") << ui_like(3840, 2160) << 2 << 2;
    }

    void pixels_survive()
    {
        QFETCH(QImage, image);
        QFETCH(int, threads);
        QFETCH(int, color_type);
        const QString path = _dir.filePath(QStringLiteral("%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        // A file left by an earlier row must not pass for this one's result.
        QFile::remove(path);
        QCOMPARE(png_writer::write_png(image, path, threads), QString());

        const QImage back = decoded(path);
        QVERIFY(!back.isNull());
        QCOMPARE(back.size(), image.size());
        // Premultiplied input has already lost colour precision where alpha is low. The comparison
        // therefore starts from the image handed to the writer, and undoing the premultiplication
        // must give the same values as Qt's conversion.
        QCOMPARE(back, image.convertToFormat(QImage::Format_ARGB32));
        const QByteArray bytes = file_bytes(path);
        // Signature 8, chunk length 4, chunk name 4, width 4 and height 4 make 24 bytes; bit depth
        // is at 24 and the colour type at 25.
        QCOMPARE(int(uchar(bytes.at(25))), color_type);  // IHDR's colour type
        QString report;
        QVERIFY2(pngcheck_accepts(path, &report), qPrintable(report));
    }

    // The caller's temporary file is made owner-only before the image is
    // ready; writing must keep it so and not swap in a file of its own.
    void fills_empty_file_in_place()
    {
        const QString path = _dir.filePath(QStringLiteral("private.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        file.close();
        // Writing to a temporary file and renaming it over the target would leave a different
        // inode here, even with equal permissions.
        const ino_t before = inode(path);

        const QImage image = pattern(40, 30, QImage::Format_RGB32, false);
        QCOMPARE(png_writer::write_png(image, path), QString());
        QCOMPARE(mode(path), 0600u);
        QCOMPARE(decoded(path), image.convertToFormat(QImage::Format_ARGB32));
        QCOMPARE(inode(path), before);
    }

    void replaces_existing_file_keeping_permissions()
    {
        const QString path = _dir.filePath(QStringLiteral("old.png"));
        {
            // The inner block closes the file, so its old content is on disk before the writer
            // gets the path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old content");
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        const QImage image = pattern(33, 21, QImage::Format_ARGB32, true);
        QCOMPARE(png_writer::write_png(image, path), QString());
        QCOMPARE(decoded(path), image);
        QCOMPARE(mode(path), 0600u);
    }

    void errors_are_reported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QImage>("image");
        const QImage small = pattern(8, 8, QImage::Format_RGB32, false);
        QTest::newRow("missing folder") << _dir.filePath(QStringLiteral("no/such/dir/x.png")) << small;
        QTest::newRow("a folder") << _dir.path() << small;
        QTest::newRow("null image") << _dir.filePath(QStringLiteral("null.png")) << QImage();
    }

    void errors_are_reported()
    {
        QFETCH(QString, path);
        QFETCH(QImage, image);
        // A failed call must leave the path as it found it: the folder stays, and the other two
        // rows must not gain a partial file.
        const bool existed = QFileInfo::exists(path);
        const QString error = png_writer::write_png(image, path);
        // Only the fixed start is compared, as the reason after it differs from row to row.
        QVERIFY(error.startsWith(QStringLiteral("Bild konnte nicht gespeichert werden: ")));
        QCOMPARE(QFileInfo::exists(path), existed);
    }

private:
    QTemporaryDir _dir;
};

// A core application is enough: QImage needs no windows.
QTEST_GUILESS_MAIN(TestPngWriter)
#include "test_png_writer.moc"
