#pragma once

// Driving the real program from outside on the test display: its log, its
// top-level windows as xdotool finds them, and clicks where a person would.

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QtTest>

#include "single_instance.h"
#include "storage.h"
#include "support/testenv.h"

namespace snaplark::testing {

inline QString program() { return binary_dir() + QStringLiteral("/src/snaplark"); }

// A fresh test home, with no lock or log left by an earlier instance.
inline void fresh_program_home()
{
    reset_test_home();
    QFile::remove(app::lock_file_path());
    QFile::remove(storage::log_path());
}

// Ends the program if it still runs.
inline void stop_program(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

inline QString log_text()
{
    QFile f(storage::log_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline QString last_log_line()
{
    const QStringList lines = log_text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// xdotool's output, trimmed.
inline QString xdotool_output(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Whether xdotool did what it was asked.
inline bool xdotool_ok(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A drag with the left button, as a person makes it: pressed, moved, let go.
inline bool drag(const QPoint &from, const QPoint &to)
{
    const QPoint middle = (from + to) / 2;
    return xdotool_ok({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                       QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                       QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("mousemove"),
                       QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
}

// How deep below the root a top-level window lies: a window manager puts
// each one into a frame of its own.
inline QString top_level_depth()
{
    static const QString depth = [] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        xprop.waitForFinished(5000);
        return QString::fromUtf8(xprop.readAllStandardOutput()).contains(QLatin1String("window id"))
                   ? QStringLiteral("2")
                   : QStringLiteral("1");
    }();
    return depth;
}

// Mapped top-level windows of the program with this exact title.
inline QStringList visible_windows(const QString &title)
{
    // Top level only: the tray icon's own window, inside the panel, bears the title too.
    return xdotool_output({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--maxdepth"),
                           top_level_depth(), QStringLiteral("--name"),
                           QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every mapped top-level window of the program, whatever its title.
inline QStringList snaplark_windows()
{
    return xdotool_output({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--maxdepth"),
                           top_level_depth(), QStringLiteral("--classname"), QStringLiteral("snaplark")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline bool window_shown() { return !visible_windows(QStringLiteral("Snaplark Desktop")).isEmpty(); }

// Where the window's own content is on the screen. xwininfo's absolute
// position, not xdotool's, which counts the offset inside a window
// manager's frame twice.
inline QRect window_rect(const QString &id)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    p.waitForFinished(10000);
    QRect rect;
    for (const QString &raw : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (line.startsWith(QLatin1String("Absolute upper-left X:")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Absolute upper-left Y:")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("Width:")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("Height:")))
            rect.setHeight(value);
    }
    return rect;
}

// The program's full-screen overlay, once it is mapped.
inline QString overlay_window()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const QString &id : snaplark_windows())
        if (window_rect(id).size() == screen)
            return id;
    return {};
}

inline void click_at(const QPoint &at, int button = 1)
{
    xdotool_output({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QString::number(button)});
}

// An XEmbed tray panel in the bottom right corner of the screen, away from
// where the window shows (trayer as the tests and the x11wm session run it);
// its icons line up at the right end.
inline QRect panel_rect()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QRect(screen.right() + 1 - 120, screen.bottom() + 1 - 32, 120, 32);
}

inline QStringList icon_point()
{
    const QRect panel = panel_rect();
    return {QString::number(panel.right() - 12), QString::number(panel.y() + 16)};
}

// Whether a window of the program showed up that was not there before (the
// tray hint may vanish meanwhile, so counting would not do).
inline bool new_window_since(const QStringList &before)
{
    for (const QString &id : snaplark_windows())
        if (!before.contains(id))
            return true;
    return false;
}

// The tray icon's menu; an empty label is a separator.
inline const QStringList &tray_menu_labels()
{
    static const QStringList labels = {
        QStringLiteral("Screenshot aufnehmen"), QStringLiteral("Bild im Editor öffnen …"),
        QStringLiteral("Galerie …"), QString(), QStringLiteral("Einstellungen …"),
        QStringLiteral("Nach Updates suchen …"), QString(), QStringLiteral("Fenster anzeigen"),
        QStringLiteral("Beenden")};
    return labels;
}

// Opens the tray icon's context menu by a right click and gives where its
// entry (counted from the top, separators skipped) is: where an identical
// menu here has it. `at` stays null when no menu came.
inline void open_tray_menu(int entry, QPoint &at)
{
    const QStringList before = snaplark_windows();
    xdotool_output(QStringList{QStringLiteral("mousemove")} + icon_point()
                   + QStringList{QStringLiteral("click"), QStringLiteral("3")});
    QString popup;
    QTRY_VERIFY_WITH_TIMEOUT(new_window_since(before), 10000);
    for (const QString &id : snaplark_windows())
        if (!before.contains(id))
            popup = id;
    const QPoint origin = window_rect(popup).topLeft();
    QMenu twin;
    QAction *target = nullptr;
    int counted = 0;
    for (const QString &label : tray_menu_labels()) {
        if (label.isEmpty()) {
            twin.addSeparator();
            continue;
        }
        QAction *action = twin.addAction(label);
        if (++counted == entry)
            target = action;
    }
    QVERIFY(target);
    at = origin + twin.actionGeometry(target).center();
}

inline void save_screen(const QString &name, const QRect &area)
{
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace snaplark::testing
