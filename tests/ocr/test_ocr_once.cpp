// A process of its own: the cached answers must still be unset when two
// threads ask at the same moment.
#include <QThread>
#include <QtTest>

#include "ocr.h"
#include "support/testenv.h"

using namespace snaplark;

class TestOcrOnce : public QObject
{
    Q_OBJECT

private slots:
    void computed_once_when_asked_from_two_threads()
    {
        const QString counter = testing::test_home() + QStringLiteral("/list-langs-runs");
        // Slow enough that the second thread arrives while the first one asks.
        testing::write_fake_program(QStringLiteral("tesseract"),
                                    "#!/bin/sh\necho run >> '" + counter.toUtf8() + "'\nsleep 0.3\n"
                                    "printf 'List of available languages (3):\\neng\\nosd\\nfra\\n'\n");
        const testing::ScopedEnv env({QStringLiteral("PATH=") + testing::fake_bin_dir() + ":/usr/bin:/bin"});

        QString first, second;
        bool available_first = false, available_second = false;
        QThread *a = QThread::create([&] {
            available_first = ocr::available();
            first = ocr::tesseract_languages();
        });
        QThread *b = QThread::create([&] {
            second = ocr::tesseract_languages();
            available_second = ocr::available();
        });
        a->start();
        b->start();
        QVERIFY(a->wait(10000));
        QVERIFY(b->wait(10000));
        delete a;
        delete b;
        QCOMPARE(first, QStringLiteral("eng"));
        QCOMPARE(second, QStringLiteral("eng"));
        QVERIFY(available_first && available_second);
        QFile runs(counter);
        QVERIFY(runs.open(QIODevice::ReadOnly));
        QCOMPARE(runs.readAll(), QByteArray("run\n"));

        // Once decided, a tesseract removed later does not change the answers.
        QFile::remove(testing::fake_bin_dir() + QStringLiteral("/tesseract"));
        const testing::ScopedEnv nothing({QStringLiteral("PATH=") + testing::fake_bin_dir()});
        QVERIFY(ocr::available());
        QCOMPARE(ocr::tesseract_languages(), QStringLiteral("eng"));
    }
};

QTEST_GUILESS_MAIN(TestOcrOnce)
#include "test_ocr_once.moc"
