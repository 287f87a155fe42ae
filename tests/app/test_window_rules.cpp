/*
 * Checks the window rules as plain functions of their arguments, so no window, tray or capture is
 * needed. Qt Test first calls a slot ending in _data to fill a table, then runs the slot of the
 * same name once per row, where QFETCH picks up the values by column name and type. The rows are
 * independent and share no state. QSystemTrayIcon is included for its enum values; no icon is
 * created.
 */
#include <QSystemTrayIcon>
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
        // A window on screen adds 250 ms to the delay: 3 s give 3 * 1000 + 250 = 3250. A hidden
        // window or a live region adds nothing, so both stay at 3000.
        QTest::newRow("window shown") << 3 << true << false << 3250;
        QTest::newRow("from the tray") << 3 << false << false << 3000;
        QTest::newRow("live region, window shown") << 3 << true << true << 3000;
        QTest::newRow("no delay, window shown") << 0 << true << false << 250;
        QTest::newRow("no delay, hidden") << 0 << false << false << 0;
        // A delay below zero counts as none, giving 0 and not -4000.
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
        QTest::addColumn<bool>("in_release");
        QTest::newRow("https") << "https://fotarra.de" << true << true;
        // Plain http passes only while the second argument is false; https passes either way.
        QTest::newRow("http") << "http://127.0.0.1:8765" << true << false;
        QTest::newRow("ftp") << "ftp://fotarra.de" << false << false;
        QTest::newRow("no scheme") << "fotarra.de" << false << false;
        // The scheme is matched by case, so an otherwise valid address in capitals is refused.
        QTest::newRow("upper case") << "HTTPS://fotarra.de" << false << false;
    }
    void server_usable()
    {
        QFETCH(QString, server);
        QFETCH(bool, usable);
        QFETCH(bool, in_release);
        QCOMPARE(rules::server_usable(server, false), usable);
        QCOMPARE(rules::server_usable(server, true), in_release);
    }

    void text_preview_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("ellipsis");
        QTest::newRow("short") << 12 << 12 << false;
        QTest::newRow("exactly 120") << 120 << 120 << false;
        // 120 characters still fit whole. One more and the preview drops to 118, which is 117
        // characters of the text plus the ellipsis.
        QTest::newRow("121") << 121 << 118 << true;
        QTest::newRow("200") << 200 << 118 << true;
    }
    void text_preview()
    {
        QFETCH(int, length);
        QFETCH(int, shown);
        QFETCH(bool, ellipsis);
        QString text;
        // Neighbouring letters differ, so a preview cut from a shifted position would fail the
        // startsWith check.
        for (int i = 0; i < length; ++i)
            text += QChar('a' + i % 26);
        const QString preview = rules::text_preview(text);
        QCOMPARE(preview.size(), shown);
        QCOMPARE(preview.endsWith(QStringLiteral("…")), ellipsis);
        // The ellipsis is one QChar, so chopping one character leaves the part that must be a
        // prefix of the text.
        QVERIFY(text.startsWith(ellipsis ? preview.chopped(1) : preview));
    }

    void window_life_data()
    {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("tray_setting");
        QTest::addColumn<bool>("tray_shown");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("close_hides");
        // The enum values travel as int, like the column they fill.
        const int window = int(rules::StartView::Window), tray = int(rules::StartView::Tray),
                  minimised = int(rules::StartView::Minimised);
        QTest::newRow("signed out, tray") << false << true << true << window << true;
        QTest::newRow("signed out, no tray") << false << true << false << window << false;
        QTest::newRow("signed in, tray") << true << true << true << tray << true;
        // The setting affects closing only: start_view never receives it, so the start still goes
        // to the tray while closing no longer hides.
        QTest::newRow("signed in, tray, setting off") << true << false << true << tray << false;
        QTest::newRow("signed in, no tray") << true << true << false << minimised << false;
    }

    void window_life()
    {
        QFETCH(bool, signed_in);
        QFETCH(bool, tray_setting);
        QFETCH(bool, tray_shown);
        QFETCH(int, start);
        QFETCH(bool, close_hides);
        QCOMPARE(int(rules::start_view(signed_in, tray_shown)), start);
        QCOMPARE(rules::close_to_tray(tray_setting, tray_shown), close_hides);
    }

    void tray_activation_data()
    {
        // The rule takes the activation reason as an int, so the enum values are cast here.
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shows");
        QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
        QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
    }

    void tray_activation()
    {
        QFETCH(int, reason);
        QFETCH(bool, shows);
        QCOMPARE(rules::activation_shows_window(reason), shows);
    }

    void rich_texts_escape()
    {
        // The name holds markup characters, which must arrive escaped because the label is rich
        // text.
        const QString label = rules::account_label(QStringLiteral("A<b>&"), QStringLiteral("h.example"));
        QVERIFY(label.contains(QStringLiteral("A&lt;b&gt;&amp;</span> auf h.example")));
        QVERIFY(label.contains(QStringLiteral("#e6eef2")));
        // The address appears twice, as link target and as visible text.
        QCOMPARE(rules::code_message(QStringLiteral("http://x/device?user_code=AB")),
                 QStringLiteral("Öffne <a href=\"http://x/device?user_code=AB\">http://x/device?user_code=AB</a> "
                                "auf einem Gerät mit Browser und bestätige diesen Code:"));
    }
};

QTEST_GUILESS_MAIN(TestWindowRules)
#include "test_window_rules.moc"
