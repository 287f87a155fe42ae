/*
 * Drives a canvas with hand-made mouse events, sent straight to the widget, so a test needs no
 * visible window unless it calls show(). Every press, move and release funnels through send(),
 * which takes positions in canvas widget coordinates; once a test changes the zoom, these differ
 * from image pixels.
 */
#pragma once

// A window with a tool panel above a canvas in a scroll area, as the editor
// and the overlay build them, plus event helpers with explicit modifiers.

#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

#include "editor/canvas.h"
#include "editor/controls.h"
#include "editor/tool_panel.h"

namespace fixture {

using namespace snaplark::editor;

// Each channel is masked to 8 bits and wraps, for example red at x = 37 is 259 & 0xff = 3.
// Neighbouring pixels differ, so a shifted or mirrored copy compares unequal.
inline QImage gradient_image(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff));
    return image;
}

struct Editor {
    explicit Editor(snaplark::config::Config *config = nullptr, QSize image = QSize(400, 300), bool shortcuts = false)
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        panel = new ToolPanel(config, window.get());
        scroll = new QScrollArea(window.get());
        canvas = new Canvas(gradient_image(image.width(), image.height()), panel, nullptr);
        // The scroll area takes ownership of the canvas here, which was built without a parent.
        scroll->setWidget(canvas);
        layout->addWidget(panel);
        layout->addWidget(scroll, 1);
        if (shortcuts)
            panel->install_shortcuts(window.get());
        window->resize(900, 600);
    }

    bool show()
    {
        // Keyboard shortcuts need an active window, so exposure alone is not enough; false means
        // the window system never granted one of the two.
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    void press(QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        send(QEvent::MouseButtonPress, pos, button, button, mods);
    }
    void move(QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        send(QEvent::MouseMove, pos, Qt::NoButton, QApplication::mouseButtons(), mods);
    }
    void release(QPointF pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // A release reports the button that went up and an empty set of buttons still held.
        send(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        press(from, mods);
        move((from + to) / 2, mods);
        move(to, mods);
        release(to, mods);
    }
    void double_click(QPointF pos)
    {
        press(pos);
        release(pos);
        // Qt delivers the second press of a double click as this event, followed by an ordinary
        // release.
        send(QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        release(pos);
    }
    void send(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods)
    {
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), button, buttons, mods);
        QApplication::sendEvent(canvas, &event);
    }

    // Sole owner of the widget tree: the raw pointers below die with it.
    std::unique_ptr<QWidget> window;
    ToolPanel *panel;
    QScrollArea *scroll;
    Canvas *canvas;
};

}  // namespace fixture
