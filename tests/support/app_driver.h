#pragma once

// Driving the real program from outside on the test display: its log, its
// top-level windows as xdotool finds them, and clicks where a person would.

#include <QFile>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>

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

// Mapped top-level windows of the program with this exact title.
inline QStringList visible_windows(const QString &title)
{
    // Top level only: the tray icon's own window, inside the panel, bears the title too.
    return xdotool_output({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--maxdepth"),
                           QStringLiteral("1"), QStringLiteral("--name"),
                           QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every mapped top-level window of the program, whatever its title.
inline QStringList snaplark_windows()
{
    return xdotool_output({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--maxdepth"),
                           QStringLiteral("1"), QStringLiteral("--classname"), QStringLiteral("snaplark")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline bool window_shown() { return !visible_windows(QStringLiteral("Snaplark Desktop")).isEmpty(); }

inline QRect window_rect(const QString &id)
{
    QRect rect;
    const QString shell = xdotool_output({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    for (const QString &line : shell.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value.toInt());
    }
    return rect;
}

inline void click_at(const QPoint &at, int button = 1)
{
    xdotool_output({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QString::number(button)});
}

inline void save_screen(const QString &name, const QRect &area)
{
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(screenshot_dir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace snaplark::testing
