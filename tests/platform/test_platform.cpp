/*
 * Checks the Linux constants and the dependency report against exact texts. check_with() builds a
 * directory with just the wanted program names, makes it the whole PATH and sets the session
 * variables, so the report follows from the row and not from the machine. KWin and the portal are
 * answered by callbacks in ScreenServices. The data rows pair such inputs with the expected
 * missing and available lists, whose order counts as well.
 */
#include <QtTest>

#include "linux/linux_platform.h"
#include "platform.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

// Runs the check with only the given fake programs on PATH and the given
// session variables; everything is restored afterwards.
platform::Dependencies check_with(const QStringList &programs, const QStringList &variables,
                                  const platform::ScreenServices &services = {})
{
    const QString dir = testing::test_home() + QStringLiteral("/only");
    // Programs left from the previous row would otherwise be found again.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    for (const QString &program : programs) {
        const QString path = dir + QLatin1Char('/') + program;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n");
        f.close();
        // A search on PATH passes over files that aren't executable, so the execute bit is what
        // makes the program count as installed.
        f.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    // The bare names unset whatever the developer's own session has. A row's variables must come
    // after them in the list, so that "XDG_SESSION_TYPE=x11" takes effect over the unset.
    QStringList assignments = {"PATH=" + dir, "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "FLATPAK_ID",
                               "DBUS_SESSION_BUS_ADDRESS"};
    const testing::ScopedEnv env(assignments + variables);
    // Has to run while `env` is alive, because its destructor puts the old environment back.
    const platform::Dependencies result = platform::check_dependencies(services);
    return result;
}

}  // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void linux_members()
    {
        QCOMPARE(platform::NAME, QStringLiteral("Linux"));
        QCOMPARE(platform::SCREENSHOT_TOOLS_UI,
                 (QStringList{"Auto", "KWin", "Portal", "spectacle", "grim", "gnome-screenshot"}));
        QVERIFY(platform::PRINT_KEY_HINT.isEmpty());
        // The two empty entries in front mean the text begins with two newlines, which sets it off
        // by a blank line when it is appended to a message.
        QCOMPARE(platform::DEPENDENCY_HELP.split(QLatin1Char('\n')),
                 (QStringList{"", "", "Installation (Ubuntu/Debian):",
                              "sudo apt install libnotify-bin xclip wl-clipboard",
                              "Texterkennung (optional): sudo apt install tesseract-ocr tesseract-ocr-deu", "",
                              "Unter Wayland: KWin oder das Screenshot-Portal."}));
        QCOMPARE(platform::linux_desktop::KWIN_ENTRY, QStringLiteral("de.fotarra.Snaplark-screenshot.desktop"));
        platform::configure_qt();  // nothing on Linux, and it must not need an application
    }

    void check_dependencies_data()
    {
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("kwin");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QStringList>("available");

        // wl-copy is present but not reported, since under X11 only xclip and xsel count for the
        // clipboard.
        QTest::newRow("x11 with everything")
            << QStringList{"notify-send", "xclip", "xsel", "tesseract", "wl-copy"}
            << QStringList{"XDG_SESSION_TYPE=x11"} << false << false << QStringList{}
            << QStringList{"Eigene Aufnahme", "Desktop-Benachrichtigungen", "Zwischenablage (xclip)",
                           "Zwischenablage (xsel)", "Texterkennung (tesseract)"};
        // Both probes answer true and still don't appear: they matter under Wayland alone. The two
        // absent X11 tools share one entry.
        QTest::newRow("x11 with nothing")
            << QStringList{} << QStringList{"XDG_SESSION_TYPE=x11"} << true << true
            << QStringList{"Desktop-Benachrichtigungen (libnotify-bin)",
                           "Zwischenablage-Tool (xclip oder xsel) - empfohlen"}
            << QStringList{"Eigene Aufnahme"};
        // notify-send is absent, yet notifications count as available because a session bus
        // address is set.
        QTest::newRow("wayland with only grim")
            << QStringList{"grim"} << QStringList{"XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=unix:path=/x"}
            << false << false << QStringList{"Zwischenablage-Tool (wl-clipboard) - empfohlen"}
            << QStringList{"Eigene Aufnahme", "Bildschirm unter Wayland: grim", "Desktop-Benachrichtigungen"};
        // WAYLAND_DISPLAY alone marks the session as Wayland. The readers are listed in a fixed
        // order: grim comes first in the row and last in the report. xclip is left out here.
        QTest::newRow("kde wayland with kwin, portal and tools")
            << QStringList{"grim", "spectacle", "wl-copy", "xclip"} << QStringList{"WAYLAND_DISPLAY=wayland-0"}
            << true << true << QStringList{"Desktop-Benachrichtigungen (libnotify-bin)"}
            << QStringList{"Eigene Aufnahme",
                           "Bildschirm unter Wayland: KWin direkt, Screenshot-Portal, KDE Spectacle, grim",
                           "Zwischenablage (wl-copy)"};
        // The capital W checks that the session type is compared without regard to case.
        QTest::newRow("wayland without any reader")
            << QStringList{"wl-copy"} << QStringList{"XDG_SESSION_TYPE=Wayland"} << false << false
            << QStringList{"Bildschirm lesen unter Wayland (xdg-desktop-portal, spectacle, grim oder gnome-screenshot)",
                           "Desktop-Benachrichtigungen (libnotify-bin)"}
            << QStringList{"Eigene Aufnahme", "Zwischenablage (wl-copy)"};
        // Inside a Flatpak, notifications are available with neither notify-send nor a bus
        // address, and a lacking clipboard tool isn't reported.
        QTest::newRow("flatpak needs no clipboard tool")
            << QStringList{} << QStringList{"FLATPAK_ID=de.fotarra.Snaplark", "XDG_SESSION_TYPE=x11"} << false
            << false << QStringList{} << QStringList{"Eigene Aufnahme", "Desktop-Benachrichtigungen"};
    }

    void check_dependencies()
    {
        QFETCH(QStringList, programs);
        QFETCH(QStringList, variables);
        QFETCH(bool, kwin);
        QFETCH(bool, portal);
        QFETCH(QStringList, missing);
        QFETCH(QStringList, available);
        platform::ScreenServices services;
        services.kwin = [kwin] { return kwin; };
        services.portal = [portal] { return portal; };
        const auto result = check_with(programs, variables, services);
        QCOMPARE(result.missing, missing);
        QCOMPARE(result.available, available);
    }

    void unset_probes_count_as_absent()
    {
        // No services are passed, so the probes stay empty and must not be called. contains()
        // compares whole entries, so a line that also named KWin or the portal would not match.
        const auto result = check_with({"grim"}, {"XDG_SESSION_TYPE=wayland"});
        QVERIFY(result.available.contains(QStringLiteral("Bildschirm unter Wayland: grim")));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
