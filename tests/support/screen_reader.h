#pragma once

// The program's widgets as a screen reader finds them: the accessibility
// bus (at-spi-bus-launcher) for the session bus and $DISPLAY, and the
// elements a program on that display shows, with their role, name and
// place on the screen. Qt programs started while it runs join it by
// themselves. Ends with the object.

#include <functional>

#include <QDBusConnection>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

namespace snaplark::testing {

struct Element {
    QString service;  // on the accessibility bus
    QString path;
    QString role;  // "push button", "combo box", "spin button", "slider", …
    QString name;
    QRect rect;  // on the screen
    QPoint center() const { return rect.center(); }
};

class ScreenReader
{
public:
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    bool ready() const { return _bus.isConnected(); }

    // Every element of the process `pid` that shows on the screen, in the
    // order of the tree (windows, then their contents).
    QVector<Element> showing(qint64 pid) const;
    // The showing elements within this one (a window's contents).
    QVector<Element> inside(const Element &element) const;
    // The first showing one with this role (and name, when given); an
    // empty service when there is none.
    Element find(qint64 pid, const QString &role, const QString &name = {}) const;
    Element find_if(qint64 pid, const std::function<bool(const Element &)> &wanted) const;

    // What a screen reader reads out as the element's value now: the number
    // of a spin box or slider, the text of a line, a combo box's entry.
    QString value(const Element &element) const;
    // The highest value a slider or scroll bar takes.
    double maximum(const Element &element) const;
    // Whether it has the keyboard focus now.
    bool focused(const Element &element) const;
    // Where the element is now (the page around it may have moved).
    QRect rect(const Element &element) const;

private:
    void walk(const QString &service, const QString &path, QVector<Element> &into, int depth) const;

    // The bus's socket, outside the test home (tests empty it) and short
    // enough for a socket address.
    QTemporaryDir _runtime{QStringLiteral("/tmp/snaplark-a11y-XXXXXX")};
    QProcess _launcher;
    QDBusConnection _bus{QString()};
};

}  // namespace snaplark::testing
