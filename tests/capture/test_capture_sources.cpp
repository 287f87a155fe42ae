/*
 * Checks two choices made from the desktop's name alone: the order in which Auto tries the capture
 * sources, and whether windows still show under a full-screen one. The name is a colon-separated
 * list, passed in as a string, so the rows do not depend on the desktop the test runs on.
 */
#include <QtTest>

#include "sources.h"

using namespace snaplark::capture;

class TestCaptureSources : public QObject
{
    Q_OBJECT

private slots:
    void auto_order_by_desktop_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("order");
        const QStringList kde{"KWin", "Portal", "spectacle"};
        const QStringList wlroots{"grim", "Portal"};
        const QStringList gnome{"Portal", "gnome-screenshot"};
        const QStringList unknown{"KWin", "spectacle", "grim", "gnome-screenshot", "Portal"};
        QTest::newRow("KDE") << "KDE" << kde;
        QTest::newRow("sway") << "sway" << wlroots;
        QTest::newRow("Hyprland, any case") << "HYPRLAND" << wlroots;
        QTest::newRow("wlroots") << "wlroots" << wlroots;
        QTest::newRow("GNOME") << "GNOME" << gnome;
        QTest::newRow("Ubuntu's list") << "ubuntu:GNOME" << gnome;
        // X-Custom is unknown and skipped; sway then decides, and GNOME after it no longer
        // matters.
        QTest::newRow("first known name counts") << "X-Custom:sway:GNOME" << wlroots;
        QTest::newRow("blanks and empty parts") << " KDE ::" << kde;
        QTest::newRow("unknown") << "XFCE" << unknown;
        QTest::newRow("not set") << "" << unknown;
        // Parts are compared as whole names, so KDE-ish gets the order for unknown desktops.
        QTest::newRow("a name inside another is no name") << "KDE-ish" << unknown;
    }
    void auto_order_by_desktop()
    {
        QFETCH(QString, desktop);
        QTEST(auto_sources(desktop), "order");
    }

    void see_through_full_screen_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("shows");
        QTest::newRow("KDE") << "KDE" << true;
        QTest::newRow("sway") << "sway" << false;
        QTest::newRow("GNOME") << "ubuntu:GNOME" << false;
        // An unknown desktop is taken to show them, as KDE does.
        QTest::newRow("unknown") << "XFCE" << true;
    }
    void see_through_full_screen()
    {
        QFETCH(QString, desktop);
        QTEST(shows_under_fullscreen(desktop), "shows");
    }
};

QTEST_MAIN(TestCaptureSources)
#include "test_capture_sources.moc"
