// Reading pictures from outside: the size from the header decides before
// anything is decoded, framing tells a cut-off file without decoding it.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

#include "image_read.h"
#include "support/huge_png.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

// Encodes in memory, so the tests can shorten the bytes before anything reads them.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

}  // namespace

// Covers two ways in: read_file() on a file on disk, and framing(), which is handed only the two
// ends of the data and its length.
class TestImageRead : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data()
    {
        // The kind decides how refusals() builds the file; the other columns are the expected
        // outcome.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QSize>("size");
        QTest::newRow("20000 × 20000") << "huge" << int(image_read::Refusal::TooBig) << QSize(20000, 20000);
        // The size is still known, because the header sits in the half that is kept.
        QTest::newRow("cut-off PNG") << "cut" << int(image_read::Refusal::Damaged) << QSize(400, 300);
        // An invalid QSize means no size is expected, and the comparison is skipped.
        QTest::newRow("text") << "text" << int(image_read::Refusal::NoImage) << QSize();
        QTest::newRow("fine") << "fine" << int(image_read::Refusal::None) << QSize(400, 300);
    }

    // With the data segment capped below what decoding the big one would
    // take, a refusal that came only after decoding would show as damage.
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, refusal);
        QFETCH(QSize, size);
        const QString path = testing::test_home() + QStringLiteral("/bild.png");
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray bytes = encoded(picture, "PNG");
        if (kind == QLatin1String("huge"))
            QVERIFY(!testing::write_huge_png(path, 20000, 20000).isEmpty());
        else {
            if (kind == QLatin1String("cut"))
                bytes = bytes.left(bytes.size() / 2);
            if (kind == QLatin1String("text"))
                bytes = "Einkaufsliste";
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
#ifdef Q_OS_WIN
        const image_read::Result read = image_read::read_file(path);
#else
        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_DATA, &old), 0);
        rlimit capped = old;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise it again
        // afterwards. At four bytes a pixel, 20000 × 20000 would need 1.6 GB, more than this cap.
        capped.rlim_cur = 1'000'000'000;
        QCOMPARE(::setrlimit(RLIMIT_DATA, &capped), 0);
        // The old limit returns right after this call and before any comparison, since a failing
        // QCOMPARE would leave the function with the cap still in force.
        const image_read::Result read = image_read::read_file(path);
        ::setrlimit(RLIMIT_DATA, &old);
#endif
        QCOMPARE(int(read.refusal), refusal);
        // An image comes back exactly when nothing was refused.
        QCOMPARE(read.image.isNull(), refusal != int(image_read::Refusal::None));
        if (size.isValid())
            QCOMPARE(read.size, size);
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("framing");
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        // Each format is tested whole and with its last 5 bytes missing; the start stays intact,
        // so only the end or the length can reveal the cut.
        for (const char *format : {"PNG", "JPG", "BMP"}) {
            const QByteArray whole = encoded(picture, format);
            QTest::newRow(format) << whole << int(image_read::Framing::Complete);
            QTest::newRow(qPrintable(QStringLiteral("%1 cut").arg(QLatin1String(format))))
                << whole.left(whole.size() - 5) << int(image_read::Framing::CutOff);
        }
        // A whole TIFF still gives Unknown: no verdict, as opposed to damage.
        QTest::newRow("TIFF") << encoded(picture, "TIFF") << int(image_read::Framing::Unknown);
    }

    void framing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, framing);
        // left() and right() return everything when the data is shorter than FRAMING_BYTES, so for
        // small pictures the two pieces may overlap.
        QCOMPARE(int(image_read::framing(bytes.left(image_read::FRAMING_BYTES), bytes.right(image_read::FRAMING_BYTES),
                                         bytes.size())),
                 framing);
    }
};

// QImage works without a GUI application, so a core application is enough.
QTEST_GUILESS_MAIN(TestImageRead)
#include "test_image_read.moc"
