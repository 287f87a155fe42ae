#pragma once

// What the KWin tests do on their desktop: grant programs KWin's restricted
// interfaces through desktop entries, as the program does for itself, and
// give real pointer and key input.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include "kwin_screenshot.h"
#include "support/testenv.h"

namespace kwin_desktop {

// A desktop entry naming `executable` with the KDE keys given, and KDE's
// program cache rebuilt, where KWin looks entries up.
inline bool grant(const QString &name, const QString &executable, const QStringList &keys)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/applications");
    QDir().mkpath(dir);
    QFile entry(dir + QLatin1Char('/') + name + QStringLiteral(".desktop"));
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nNoDisplay=true\n")
                       .arg(name, executable);
    for (const QString &key : keys)
        text += key + QLatin1Char('\n');
    entry.write(text.toUtf8());
    entry.close();
    QProcess cache;
    cache.start(QStringLiteral("kbuildsycoca5"), QStringList());
    return cache.waitForFinished(30000) && cache.exitCode() == 0;
}

inline QString input_program()
{
    return snaplark::testing::binary_dir() + QStringLiteral("/tests/support/kwin_fake_input");
}

// Runs the input client's commands (see kwin_fake_input.c); true when KWin took them.
inline bool input(const QStringList &commands)
{
    QProcess client;
    client.start(input_program(), commands);
    return client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// The workspace as KWin composes it, or a null image.
inline QImage workspace()
{
    try {
        return snaplark::kwin_screenshot::capture();
    } catch (const snaplark::kwin_screenshot::KWinError &) {
        return {};
    }
}

// Grants this test screenshots and the input client fake input; KWin looks
// at its cache again at most every 1.5 s, so both are tried until they work.
inline void set_up()
{
    QVERIFY(grant(QStringLiteral("snaplark-test"), snaplark::kwin_screenshot::running_executable(),
                  {QStringLiteral("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2")}));
    QVERIFY(grant(QStringLiteral("snaplark-test-input"), input_program(),
                  {QStringLiteral("X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input")}));
    QTRY_VERIFY_WITH_TIMEOUT(!workspace().isNull(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(input({QStringLiteral("move"), QStringLiteral("1"), QStringLiteral("1")}), 10000);
}

}  // namespace kwin_desktop
