#pragma once

// Drives region overlays the way a user does: mouse events with global
// positions, keys through the shortcut map, and a selector run whose
// local event loop the driver acts in.
#include <functional>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include "overlay.h"

namespace overlay_driver {

using snaplark::capture::CaptureResult;
using snaplark::capture::RegionSelector;
using snaplark::capture::ScreenOverlay;

inline void mouse(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Qt::MouseButtons buttons = Qt::NoButton;
    if (type == QEvent::MouseMove)
        buttons = button;
    else if (type == QEvent::MouseButtonPress)
        buttons = button;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                  mods);
    QApplication::sendEvent(w, &e);
}

inline void hover(QWidget *w, const QPoint &pos) { mouse(w, QEvent::MouseMove, pos, Qt::NoButton); }

// The pointer's path is fixed on the screen: a widget that moves under it
// (a selection being moved) sees it at changing local positions.
inline void drag(QWidget *w, const QPoint &from, const QPoint &to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPoint g_from = w->mapToGlobal(from), g_mid = w->mapToGlobal((from + to) / 2), g_to = w->mapToGlobal(to);
    mouse(w, QEvent::MouseButtonPress, w->mapFromGlobal(g_from), Qt::LeftButton, mods);
    mouse(w, QEvent::MouseMove, w->mapFromGlobal(g_mid), Qt::LeftButton, mods);
    mouse(w, QEvent::MouseMove, w->mapFromGlobal(g_to), Qt::LeftButton, mods);
    mouse(w, QEvent::MouseButtonRelease, w->mapFromGlobal(g_to), Qt::LeftButton, mods);
}

// Runs a selection; `drive` acts once the overlays are shown and frozen.
// The start is polled, not waited for: the selector may be inside a local
// event loop of its own (settling) that a nested wait would block.
// A picture given stands for the primary screen's own (another ratio, say).
inline CaptureResult run(const std::function<void(const QList<ScreenOverlay *> &)> &drive, bool annotate = false,
                         snaplark::config::Config *config = nullptr, bool live = false,
                         const QPixmap &picture = QPixmap(), snaplark::capture::RegionNews *news = nullptr)
{
    const QList<ScreenOverlay *> overlays = picture.isNull()
        ? RegionSelector::overlays(annotate, config, snaplark::capture::AUTO, live)
        : QList<ScreenOverlay *>{new ScreenOverlay(QGuiApplication::primaryScreen(), annotate, config, picture)};
    QList<QPointer<ScreenOverlay>> guarded;
    for (ScreenOverlay *o : overlays)
        guarded << o;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&poll, overlays, guarded, drive] {
        for (const auto &o : guarded)
            if (!o || o->waiting || !o->windowHandle() || !o->windowHandle()->isExposed())
                return;
        poll.stop();
        drive(overlays);
        // A failed check returns early: end the selection so the test goes on.
        for (const auto &o : guarded)
            if (o)
                o->cancel();
    });
    poll.start();
    return RegionSelector::select(overlays, annotate, config, snaplark::capture::AUTO, live, news);
}

}  // namespace overlay_driver
