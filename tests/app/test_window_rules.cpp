#include <QtTest>

#include "window_rules.h"

using namespace snaplark::app;

class TestWindowRules : public QObject
{
    Q_OBJECT

private slots:
    void capture_delay_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("ms");
        QTest::newRow("window shown") << 3 << true << false << 3250;
        QTest::newRow("from the tray") << 3 << false << false << 3000;
        QTest::newRow("live region, window shown") << 3 << true << true << 3000;
        QTest::newRow("no delay, window shown") << 0 << true << false << 250;
        QTest::newRow("no delay, hidden") << 0 << false << false << 0;
        QTest::newRow("negative delay") << -4 << false << false << 0;
    }
    void capture_delay()
    {
        QFETCH(int, delay);
        QFETCH(bool, visible);
        QFETCH(bool, live);
        QFETCH(int, ms);
        QCOMPARE(rules::capture_delay_ms(delay, visible, live), ms);
    }

    void server_usable_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https") << "https://fotarra.de" << true;
        QTest::newRow("http") << "http://127.0.0.1:8765" << true;
        QTest::newRow("ftp") << "ftp://fotarra.de" << false;
        QTest::newRow("no scheme") << "fotarra.de" << false;
        QTest::newRow("upper case") << "HTTPS://fotarra.de" << false;
    }
    void server_usable()
    {
        QFETCH(QString, server);
        QFETCH(bool, usable);
        QCOMPARE(rules::server_usable(server), usable);
    }

    void text_preview_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("ellipsis");
        QTest::newRow("short") << 12 << 12 << false;
        QTest::newRow("exactly 120") << 120 << 120 << false;
        QTest::newRow("121") << 121 << 118 << true;
        QTest::newRow("200") << 200 << 118 << true;
    }
    void text_preview()
    {
        QFETCH(int, length);
        QFETCH(int, shown);
        QFETCH(bool, ellipsis);
        QString text;
        for (int i = 0; i < length; ++i)
            text += QChar('a' + i % 26);
        const QString preview = rules::text_preview(text);
        QCOMPARE(preview.size(), shown);
        QCOMPARE(preview.endsWith(QStringLiteral("…")), ellipsis);
        QVERIFY(text.startsWith(ellipsis ? preview.chopped(1) : preview));
    }

    void rich_texts_escape()
    {
        const QString label = rules::account_label(QStringLiteral("A<b>&"), QStringLiteral("h.example"));
        QVERIFY(label.contains(QStringLiteral("A&lt;b&gt;&amp;</span> auf h.example")));
        QVERIFY(label.contains(QStringLiteral("#e6eef2")));
        QCOMPARE(rules::code_message(QStringLiteral("http://x/device?user_code=AB")),
                 QStringLiteral("Öffne <a href=\"http://x/device?user_code=AB\">http://x/device?user_code=AB</a> "
                                "auf einem Gerät mit Browser und bestätige diesen Code:"));
    }
};

QTEST_GUILESS_MAIN(TestWindowRules)
#include "test_window_rules.moc"
