#include <optional>

#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "logger.h"
#include "overlay.h"
#include "region.h"
#include "sources.h"
#include "utils.h"
#include "warm.h"

namespace snaplark::capture {

namespace {

auto log() { return logger::get_logger(QStringLiteral("capture")); }

void show_on_screen(ScreenOverlay *overlay)
{
    // Asking for the id creates the native window, without which windowHandle() below would be
    // null.
    overlay->winId();
    overlay->sync_to_screen();
    // A kept overlay is shown again: it is connected already.
    if (!overlay->property("_follows_screen").toBool()) {
        QObject::connect(overlay->windowHandle(), &QWindow::screenChanged, overlay,
                         [overlay] { overlay->sync_to_screen(); });
        overlay->setProperty("_follows_screen", true);
    }
    overlay->showFullScreen();
    // Showing may change the window's geometry, so it is matched to the screen once more.
    overlay->sync_to_screen();
}

void close_all(const QList<QPointer<ScreenOverlay>> &overlays)
{
    for (const auto &overlay : overlays)
        if (overlay)
            overlay->close();
}

}  // namespace

QList<ScreenOverlay *> RegionSelector::overlays(bool annotate, config::Config *config, const QString &source,
                                                bool live)
{
    QList<ScreenOverlay *> list;
    if (live && is_wayland() && !shows_under_fullscreen(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        // A live overlay there would show black instead of the moving desktop.
        log().info(QStringLiteral("Live-Auswahl zeigt hier den Desktop nicht, nehme ein eingefrorenes Bild"));
        live = false;
    }
    if (live) {
        for (QScreen *screen : QGuiApplication::screens())
            list << new ScreenOverlay(screen, annotate, config, QPixmap(), true, source);
    } else {
        // Read before any overlay shows, on Wayland too: sway and GNOME Shell
        // draw nothing under a full-screen window, so a read behind the still
        // transparent overlays would give black. (No kept overlays or shared
        // memory there: the reads below come from the compositor.)
        QElapsedTimer timer;
        timer.start();
        list = warm::take_overlays();
        if (!list.isEmpty()) {
            std::optional<Desktop> desktop;
            for (ScreenOverlay *overlay : list) {
                const QImage picture = warm::read_screen(overlay->screen_ref());
                QPixmap fallback;
                if (picture.isNull()) {
                    if (!desktop)
                        desktop.emplace(source, true);
                    fallback = desktop->pixmap(overlay->screen_ref());
                }
                overlay->reuse(annotate, config, source, picture, fallback);
            }
        } else {
            Desktop desktop(source, true);
            for (QScreen *screen : desktop.screens) {
                // A pixmap from an image of its own format shares that
                // image's memory: the overlay shows the kept segment, and a
                // later read into it renews the picture without a copy.
                const QImage picture = warm::read_screen(screen);
                list << new ScreenOverlay(screen, annotate, config,
                                          picture.isNull() ? desktop.pixmap(screen) : QPixmap::fromImage(picture),
                                          false, source);
            }
        }
        log().info(QStringLiteral("Bildschirm eingefroren in %1 ms").arg(timer.elapsed()));
    }
    QList<QPointer<ScreenOverlay>> group;
    for (ScreenOverlay *overlay : list)
        group << overlay;
    for (ScreenOverlay *overlay : list)
        overlay->set_group(group);
    return list;
}

CaptureResult RegionSelector::select(QList<ScreenOverlay *> given, bool annotate, config::Config *config,
                                     const QString &source, bool live, RegionNews *news)
{
    const QList<ScreenOverlay *> created = given.isEmpty() ? overlays(annotate, config, source, live) : given;
    QList<QPointer<ScreenOverlay>> list;
    for (ScreenOverlay *overlay : created) {
        overlay->region_news = news;
        list << overlay;
    }
    CaptureResult result{QImage(), UPLOAD};
    if (created.isEmpty())
        return result;  // no screen to select on: nothing chosen
    QEventLoop loop;
    bool done = false;
    // Above any dialog of the program still waiting for an answer: a modal
    // box open when the capture starts would otherwise take every click and
    // key from the overlays. One overlay is modal, the others are its
    // transients, so that none of them blocks another.
    ScreenOverlay *lead = created.first();
    lead->setWindowModality(Qt::ApplicationModal);
    for (ScreenOverlay *overlay : created)
        if (overlay != lead) {
            overlay->winId();
            lead->winId();
            overlay->windowHandle()->setTransientParent(lead->windowHandle());
        }
    for (ScreenOverlay *overlay : created) {
        QObject::connect(overlay, &ScreenOverlay::finished, &loop, [&, overlay](const QImage &image) {
            if (done)
                return;
            done = true;
            result.image = image;
            result.action = overlay->action();
            if (!image.isNull() && result.action == COPY)
                result.copy_failed = !utils::ClipboardManager::set_image(image);
            loop.quit();
        });
        show_on_screen(overlay);
    }

    bool deferred = false;
    for (ScreenOverlay *overlay : created)
        deferred = deferred || overlay->waiting;
    if (deferred) {
        QEventLoop settle;
        QTimer::singleShot(SETTLE_MS, &settle, &QEventLoop::quit);
        settle.exec();
    }
    // Escape while settling: no read, so nothing keeps the overlays up and no
    // failed read turns the cancel into an error.
    if (deferred && !done) {
        QElapsedTimer timer;
        timer.start();
        try {
            Desktop desktop(created.first()->source(), true);
            QVector<QPixmap> pictures;
            for (const auto &overlay : list)
                pictures << (overlay && overlay->screen_ref() ? desktop.pixmap(overlay->screen_ref()) : QPixmap());
            for (int i = 0; i < list.size(); ++i)
                if (list[i])
                    list[i]->freeze(pictures[i]);
        } catch (const CaptureError &) {
            close_all(list);
            throw;
        }
        log().info(QStringLiteral("Bildschirm eingefroren in %1 ms (Overlay schon sichtbar)").arg(timer.elapsed()));
    }

    ScreenOverlay *active = created.first();
    const QPoint cursor = QCursor::pos();
    for (ScreenOverlay *overlay : created)
        if (overlay->screen_ref() && overlay->screen_ref()->geometry().contains(cursor)) {
            active = overlay;
            break;
        }
    active->activateWindow();
    active->raise();
    active->setFocus();

    if (!done)
        loop.exec();
    // Overlays made here are kept for the next capture (frozen mode, X11);
    // the caller's own are closed as before.
    QList<ScreenOverlay *> alive;
    for (const auto &overlay : list) {
        if (overlay)
            overlay->region_news = nullptr;  // the capture's, gone with it
        if (overlay && overlay->screen_ref())
            alive << overlay;
    }
    if (given.isEmpty() && !live && !is_wayland() && alive.size() == list.size())
        warm::keep_overlays(alive);
    else
        close_all(list);
    warm::touch();
    return result;
}

CaptureResult select_region(bool annotate, config::Config *config, const QString &source, bool live,
                            RegionNews *news)
{
    return RegionSelector::select({}, annotate, config, source, live, news);
}

}  // namespace snaplark::capture
