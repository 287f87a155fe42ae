#include "warm.h"

#include <map>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "logger.h"
#include "overlay.h"
#include "x11_shm.h"

namespace snaplark::capture::warm {

namespace {

auto log() { return logger::get_logger(QStringLiteral("capture")); }

struct KeptOverlay {
    QPointer<ScreenOverlay> overlay;
    QPointer<QScreen> screen;
    QRect geometry;
};

// Lives as long as the application object; its timer ends the keeping.
class Keeper : public QObject
{
public:
    Keeper() : QObject(QCoreApplication::instance())
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] {
            log().info(QStringLiteral("Aufnahme-Puffer freigegeben"));
            drop();
#ifdef __GLIBC__
            // A capture leaves the heap fragmented (editor, upload and overlay
            // objects); free pages in its middle go back to the system only on
            // request, so an idle program would keep the peak of its last use.
            malloc_trim(0);
#endif
        });
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (app) {
            connect(app, &QGuiApplication::screenAdded, this, &Keeper::drop);
            connect(app, &QGuiApplication::screenRemoved, this, &Keeper::drop);
        }
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Keeper::drop);
    }
    // Widgets cannot be deleted this late in the application's end; the
    // process takes them along, and their segments too.
    ~Keeper() override = default;

    // Overlays first: their pictures live in the readers' segments. While a
    // capture shows a picture read into a segment, the readers go only when
    // it ends.
    void drop()
    {
        _timer.stop();
        drop_overlays();
        if (in_use)
            stale = true;
        else
            readers.clear();
    }

    void drop_overlays()
    {
        for (const KeptOverlay &kept : std::exchange(overlays, {}))
            delete kept.overlay.data();
    }

    // A read starts a capture; touch ends it.
    void reading()
    {
        _timer.stop();
        in_use = true;
    }

    void touch()
    {
        in_use = false;
        if (std::exchange(stale, false))
            drop();
        else
            _timer.start(keep_ms);
    }

    int keep_ms = KEEP_MS;
    bool in_use = false;
    bool stale = false;
    std::map<QScreen *, std::unique_ptr<ShmReader>> readers;
    QList<KeptOverlay> overlays;

private:
    QTimer _timer;
};

QPointer<Keeper> _keeper;

Keeper *keeper()
{
    if (!_keeper && QCoreApplication::instance())
        _keeper = new Keeper;
    return _keeper;
}

int _keep_ms = KEEP_MS;

}  // namespace

void set_keep_ms(int ms)
{
    _keep_ms = ms;
    if (Keeper *k = keeper())
        k->keep_ms = ms;
}

int keep_ms() { return _keep_ms; }

void touch()
{
    if (Keeper *k = keeper()) {
        k->keep_ms = _keep_ms;
        k->touch();
    }
}

void release()
{
    if (_keeper)
        _keeper->drop();
}

bool holding() { return _keeper && (!_keeper->readers.empty() || !_keeper->overlays.isEmpty()); }

QImage read_screen(QScreen *screen)
{
    Keeper *k = keeper();
    if (!k || !shm_usable_for(screen))
        return {};
    k->reading();
    std::unique_ptr<ShmReader> &reader = k->readers[screen];
    if (!reader)
        reader = std::make_unique<ShmReader>();
    // Kept overlays show the reader's segment itself; a new segment would
    // leave them pointing at released memory.
    if (reader->kept_size() != screen->size() && !k->overlays.isEmpty())
        k->drop_overlays();
    // The reader has a connection of its own: what Qt has still queued (the
    // last capture's overlays being hidden) must reach the server first. A
    // one-pixel read through Qt's connection waits for that.
    screen->grabWindow(0, 0, 0, 1, 1);
    return reader->read(screen->geometry());
}

QList<ScreenOverlay *> take_overlays()
{
    Keeper *k = keeper();
    if (!k || k->overlays.isEmpty())
        return {};
    const QList<QScreen *> screens = QGuiApplication::screens();
    bool fits = k->overlays.size() == screens.size();
    for (int i = 0; fits && i < screens.size(); ++i) {
        const KeptOverlay &kept = k->overlays[i];
        fits = kept.overlay && kept.overlay->screen_ref() && kept.screen == screens[i]
               && kept.geometry == screens[i]->geometry();
    }
    QList<ScreenOverlay *> list;
    if (fits)
        for (const KeptOverlay &kept : std::exchange(k->overlays, {}))
            list << kept.overlay.data();
    else
        k->drop_overlays();
    return list;
}

void keep_overlays(const QList<ScreenOverlay *> &overlays)
{
    Keeper *k = keeper();
    if (!k)
        return;
    k->drop_overlays();
    for (ScreenOverlay *overlay : overlays) {
        if (!overlay->screen_ref()) {
            overlay->close();
            continue;
        }
        overlay->hide();
        overlay->put_away();
        k->overlays.append({overlay, overlay->screen_ref(), overlay->screen_ref()->geometry()});
    }
    k->touch();
}

}  // namespace snaplark::capture::warm
