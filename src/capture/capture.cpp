/*
 * Turns a capture request into an image: capture() resolves the mode and reads the whole desktop,
 * the active window or a region picked by the user. On Wayland and in Flatpak a Desktop object
 * reads through KWin, the portal or an external program, depending on the source setting;
 * elsewhere the screens are grabbed one by one and composed into one picture. Under "Auto" outside
 * Flatpak a failing source is logged and the next one tried, while an explicitly chosen source
 * that fails to read the desktop raises CaptureError. An active window that can't be found gives a
 * null image, and capture() then takes the screen under the cursor.
 */
#include "capture.h"

#include <cstring>

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTemporaryFile>

#include "geometry.h"
#include "kwin_screenshot.h"
#include "logger.h"
#include "platform.h"
#include "portal.h"
#include "program.h"
#include "region.h"
#include "image_read.h"
#include "sources.h"
#include "large_buffer.h"
#include "warm.h"
#include "x11_shm.h"

namespace snaplark::capture {

#ifdef Q_OS_WIN
QImage _grab_active_window_windows();
#endif

namespace {

auto log() { return logger::get_logger(QStringLiteral("capture")); }

constexpr int XDOTOOL_TIMEOUT_S = 5;
constexpr int SWAYMSG_TIMEOUT_S = 5;

// Gives null for names that are no external program, such as KWin, Portal or Auto; callers rely on
// that to pass over them. The pointer leads into the constant table, so it stays valid.
const ToolCommands *find_tool(const QString &name)
{
    for (const ToolCommands &tool : WAYLAND_SOURCES)
        if (tool.name == name)
            return &tool;
    return nullptr;
}

// KWin read of one kind; null means "try the next source" (only outside the
// explicit KWin setting).
QImage read_kwin(const QString &kind, const QString &preferred, const QString &screen_name = {})
{
    try {
        return kwin_screenshot::capture(kind, screen_name);
    } catch (const kwin_screenshot::KWinError &e) {
        // With KWin chosen explicitly its failure reaches the user; under "Auto" the null image
        // below sends the caller on to its next source.
        if (preferred == KWIN)
            throw CaptureError(e.message());
        log().warning(
            QStringLiteral("KWin direkt nicht moeglich, nehme die naechste Quelle: %1").arg(e.message()));
        return {};
    }
}

QStringList desktop_auto_sources() { return auto_sources(qEnvironmentVariable("XDG_CURRENT_DESKTOP")); }

// "Auto" outside Flatpak: the desktop's own order, where a source that fails
// or gives no picture hands on to the next.
bool auto_order(const QString &preferred) { return preferred == AUTO && !in_flatpak(); }

void log_next_source(const QString &name, const QString &error)
{
    log().warning(QStringLiteral("%1 nicht moeglich, nehme die naechste Quelle: %2").arg(name, error));
}

// The whole desktop by the programs and the portal of the "Auto" order
// (KWin is read before, by screen or whole). The last failure is the error.
QImage read_auto_desktop()
{
    // Failures are collected instead of thrown so that a later source still gets its turn.
    QString failure;
    for (const QString &name : desktop_auto_sources()) {
        try {
            if (name == PORTAL) {
                if (portal::available())
                    return portal::screenshot();
                // A portal that is not there is no failure: the loop goes on and the error text
                // stays as it was.
                continue;
            }
            const ToolCommands *tool = find_tool(name);
            if (tool && program_installed(tool->fullscreen.first()))
                return _run_tool(tool->fullscreen);
        } catch (const std::exception &e) {
            failure = error_text(e);
            log_next_source(name, failure);
        }
    }
    // If no source was even tried, there is no failure to report, and the text names what could be
    // installed instead.
    throw CaptureError(failure.isEmpty() ? MISSING_SOURCE_TEXT : failure);
}

// The active window on Linux: the Wayland desktops' ways and xdotool on X11.
#ifdef Q_OS_LINUX
// On sway grim reads the focused window: sway names its place.
QImage read_sway_window()
{
    // SWAYSOCK is set for programs running under sway; without it swaymsg has nobody to ask.
    if (!qEnvironmentVariableIsSet("SWAYSOCK") || !program_installed(QStringLiteral("swaymsg"))
        || !program_installed(QStringLiteral("grim")))
        return {};
    const ProgramResult tree = run_program(
        {QStringLiteral("swaymsg"), QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")},
        SWAYMSG_TIMEOUT_S * 1000);
    if (tree.exit_code != 0)
        throw CaptureError(QStringLiteral("swaymsg lieferte keine Fenster (Exit-Code %1) %2")
                               .arg(tree.exit_code)
                               .arg(tree.err.trimmed()));
    const auto window = parse_sway_focused_window(tree.out.toUtf8());
    if (!window)
        return {};
    // grim takes the region as "x,y WxH": a window at 10,52 of 1260 by 658 becomes "10,52
    // 1260x658".
    const QString geometry =
        QStringLiteral("%1,%2 %3x%4").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height());
    return _run_tool({QStringLiteral("grim"), QStringLiteral("-g"), geometry, QStringLiteral("{out}")});
}

// The active window by one tool (grim: on sway), or null when it has no way;
// failures are logged and give null.
QImage read_window_by(const ToolCommands &tool)
{
    try {
        // Must come before the check for an empty window command: grim has none in the table and
        // would be turned away there.
        if (tool.name == QLatin1String("grim"))
            return read_sway_window();
        if (tool.window.isEmpty() || !program_installed(tool.window.first()))
            return {};
        return _run_tool(tool.window);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Fenster nicht lesbar: %1").arg(error_text(e)));
        return {};
    }
}

// The active window by the programs of the "Auto" order that read one.
QImage read_auto_window()
{
    for (const QString &name : desktop_auto_sources())
        if (const ToolCommands *tool = find_tool(name))
            if (QImage image = read_window_by(*tool); !image.isNull())
                return image;
    return {};
}

#endif

QScreen *screen_at_cursor()
{
    const QPoint pos = QCursor::pos();
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().contains(pos))
            return screen;
    // The cursor may lie in no screen's rectangle, for instance in the gap of an uneven layout.
    // The primary screen can itself be null when there are no screens.
    return QGuiApplication::primaryScreen();
}

#ifdef Q_OS_LINUX

// Tries KWin first, then the "Auto" order or the chosen program. A null image means that no way
// led to a window; the caller decides what to take instead.
QImage grab_active_window_wayland(const QString &source)
{
    if (use_kwin(source)) {
        QImage image = read_kwin(WINDOW, source);
        if (!image.isNull())
            return image;
    }
    // "Auto" ends here even with a null image, since its order has already gone through the
    // programs that wayland_source would offer.
    if (auto_order(source))
        return read_auto_window();
    // The portal is not asked for single windows, so this setting, and Flatpak as a whole, leaves
    // the window to the caller's fallback.
    if (use_portal(source))
        return {};
    // A tool with an empty window command (grim) gets its chance through sway here, because
    // wayland_source skips it.
    if (const ToolCommands *tool = find_tool(source); tool && tool->window.isEmpty())
        if (QImage image = read_window_by(*tool); !image.isNull())
            return image;
    // This may pick another tool than the chosen one: with "grim" set it offers spectacle or
    // gnome-screenshot if installed.
    const auto command = wayland_source(source, WINDOW);
    if (!command)
        return {};
    try {
        return _run_tool(*command);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Fenster nicht lesbar: %1").arg(error_text(e)));
        return {};
    }
}

QImage grab_active_window_x11(const QString &source)
{
    if (!program_installed(QStringLiteral("xdotool")))
        return {};
    ProgramResult run;
    try {
        // The two commands are chained: getwindowgeometry works on the window that getactivewindow
        // found, and --shell prints lines of the form KEY=value.
        run = run_program({QStringLiteral("xdotool"), QStringLiteral("getactivewindow"),
                           QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")},
                          XDOTOOL_TIMEOUT_S * 1000);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Fenster nicht lesbar: %1").arg(error_text(e)));
        return {};
    }
    // The exit code is not looked at: output without all four numbers gives no rectangle, which
    // also covers a run that printed nothing.
    auto rect = parse_xdotool_geometry(run.out);
    if (!rect)
        return {};
    // xdotool adds the window's offset inside a window manager's frame to its
    // position once more: the cut would lie the title bar's height too low.
    // The window system itself knows where the window's content is. A window
    // no longer on the screen (one of ours, set aside for the capture) is no
    // active window to cut.
    if (const auto window = parse_xdotool_window(run.out)) {
        rect = platform::window_content_rect(*window);
        if (!rect)
            return {};
    }
    const QImage all = grab_all_screens(source);
    // Built only for its geometry. This function runs outside Wayland and Flatpak, where the
    // constructor returns before it reads any picture.
    const QRect virtual_geometry = Desktop(source).virtual_geometry;
    // Moves the window from desktop to image coordinates: with the desktop starting at x = -1920,
    // a window at -1900 is cut at 20. Parts beyond the picture are clipped, and a null picture
    // leaves an empty cut.
    const QRect cut = rect->translated(-virtual_geometry.topLeft()).intersected(all.rect());
    if (cut.isEmpty())
        return {};
    return all.copy(cut);
}
#endif

// One screen's pixels; through shared memory where it can, which spares the
// transfer over the socket and a copy.
QImage grab_screen_image(QScreen *screen)
{
    // A null image from the shared memory reader is not an error; Qt's own grab below then does
    // the work.
    if (shm_usable_for(screen)) {
        ShmReader reader;
        QImage image = reader.read_owned(screen->geometry());
        if (!image.isNull())
            return image;
    }
    return screen->grabWindow(0).toImage();
}

}  // namespace

bool _is_opaque_32bit(const QImage &image)
{
    // Being 32 bits wide is not enough: ARGB32 pictures may hold alpha below 0xff and must go
    // through the painter.
    return image.format() == QImage::Format_RGB32;
}

// Both images must have four bytes per pixel; the formats are not checked here. Clipping to the
// target keeps the copy inside both images: a picture 100 wide placed at x = -20 is read from byte
// 80 of each row, and 80 pixels (320 bytes) are copied if the target is wide enough. With no
// overlap the loop does not run.
void _copy_rows(const QImage &from, QImage &to, const QPoint &at)
{
    const QRect target = QRect(at, from.size()).intersected(to.rect());
    const int bytes = target.width() * 4;
    for (int y = target.top(); y <= target.bottom(); ++y)
        std::memcpy(to.scanLine(y) + target.left() * 4,
                    from.constScanLine(y - at.y()) + (target.left() - at.x()) * 4, size_t(bytes));
}

// Flatpak rules KWin out whatever the setting. Under "Auto" the desktop's own order must also name
// it, so that an available KWin interface alone does not decide.
bool use_kwin(const QString &preferred)
{
    if (in_flatpak() || (preferred != AUTO && preferred != KWIN))
        return false;
    if (preferred == AUTO && !desktop_auto_sources().contains(KWIN))
        return false;
    return kwin_screenshot::available();
}

bool use_portal(const QString &preferred)
{
    // Availability is not asked here, so a missing portal shows up as the error of the read itself
    // rather than as a silent switch to another source.
    if (in_flatpak() || preferred == PORTAL)
        return true;
    if (preferred != AUTO)
        return false;
    // The portal reads when no installed program comes before it.
    for (const QString &name : desktop_auto_sources()) {
        if (name == PORTAL)
            return portal::available();
        const ToolCommands *tool = find_tool(name);
        if (tool && program_installed(tool->fullscreen.first()))
            return false;
    }
    return false;
}

std::optional<QStringList> wayland_source(const QString &preferred, const QString &kind)
{
    QVector<const ToolCommands *> candidates;
    if (auto_order(preferred)) {
        for (const QString &name : desktop_auto_sources())
            if (const ToolCommands *tool = find_tool(name))
                candidates << tool;
    } else {
        // The chosen tool only comes first; the others follow in table order as a fallback. A name
        // that is no tool, such as KWin, simply leaves the table order.
        if (const ToolCommands *first = find_tool(preferred))
            candidates << first;
        for (const ToolCommands &tool : WAYLAND_SOURCES)
            if (tool.name != preferred)
                candidates << &tool;
    }
    for (const ToolCommands *tool : candidates) {
        const QStringList &command = kind == WINDOW ? tool->window : tool->fullscreen;
        // An empty list means the tool can't do this kind, and first() below needs at least one
        // entry.
        if (command.isEmpty())
            continue;
        if (program_installed(command.first()))
            return command;
    }
    return std::nullopt;
}

QImage _run_tool(const QStringList &command_template)
{
    QString path;
    {
        // Creating the file reserves a unique name. The inner block closes it before the tool
        // writes to it, and without auto-removal off the file would vanish at that point.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/snaplark-XXXXXX.png"));
        file.setAutoRemove(false);
        if (!file.open())
            throw CaptureError(QStringLiteral("Temporäre Datei nicht anlegbar: %1").arg(file.errorString()));
        path = file.fileName();
    }
    // Deletes the file on every way out, including the throws below. It holds a reference, so
    // `path` has to be declared before it and live longer.
    struct Remove {
        const QString &path;
        ~Remove() { QFile::remove(path); }
    } remove{path};

    QStringList command;
    // Taken by value, since replace() changes the string and the template must stay as it is. The
    // path goes into one list element, so spaces in it do not split the argument.
    for (QString arg : command_template)
        command << arg.replace(QStringLiteral("{out}"), path);
    log().info(QStringLiteral("Bildschirm lesen: %1").arg(command.join(QLatin1Char(' '))));
    const ProgramResult run = run_program(command, SOURCE_TIMEOUT_S * 1000);
    const QImage image = image_read::read_file(path).image;
    // Both checks are needed: a tool may exit with 0 without writing, which leaves the empty file
    // created above and so no image, and a picture from a failed run is not accepted either.
    if (run.exit_code != 0 || image.isNull()) {
        // What the tool printed is for the log.
        log().warning(QStringLiteral("%1 lieferte kein Bild (Exit-Code %2): %3")
                          .arg(command.first())
                          .arg(run.exit_code)
                          .arg(run.err.trimmed()));
        throw CaptureError(QStringLiteral("%1 lieferte kein Bild (Exit-Code %2).").arg(command.first()).arg(run.exit_code));
    }
    return image;
}

Desktop::Desktop(const QString &source_, bool per_screen) : source(source_)
{
    screens = QGuiApplication::screens();
    // The union starts from a null rectangle, which adds nothing. Its top left can be negative, so
    // positions must be taken relative to it.
    for (QScreen *screen : screens)
        virtual_geometry |= screen->geometry();
    // `full` stays null here, which tells pixmap() and grab_all_screens() to grab screen by
    // screen.
    if (!is_wayland() && !in_flatpak())
        return;
    if (use_kwin(source)) {
        // Nothing is read yet; pixmap() asks KWin for just the screens it is called for.
        if (per_screen) {
            kwin_screens = true;
            return;
        }
        full = read_kwin(QStringLiteral("workspace"), source);
        if (!full.isNull())
            return;
    }
    // Reached when KWin is not in use or gave a null image. From here either `full` is set by a
    // source or an exception leaves the constructor.
    _read_whole_desktop();
}

void Desktop::_read_whole_desktop()
{
    // Comes before the portal check, because only this order moves on to the next source after a
    // failure; the branches below have a single try.
    if (auto_order(source)) {
        full = read_auto_desktop();
        return;
    }
    if (use_portal(source)) {
        try {
            full = portal::screenshot();
        } catch (const portal::PortalError &e) {
            // Callers are given CaptureError as the type for a failed read, so the portal's own
            // type is translated.
            throw CaptureError(e.message());
        }
        return;
    }
    const auto command = wayland_source(source, FULLSCREEN);
    if (!command)
        throw CaptureError(MISSING_SOURCE_TEXT);
    full = _run_tool(*command);
}

QPixmap Desktop::pixmap(QScreen *screen)
{
    const QRect geo = screen->geometry();
    if (kwin_screens) {
        const QImage image = read_kwin(QStringLiteral("screen"), source, screen->name());
        if (!image.isNull()) {
            QPixmap pm = QPixmap::fromImage(image);
            // The ratio comes from the picture itself: 3840 pixels for a screen 1920 wide give
            // 2.0. The max() guards against dividing by zero.
            pm.setDevicePixelRatio(qreal(image.width()) / std::max(1, geo.width()));
            return pm;
        }
        // KWin gave no picture, so the whole desktop is read once by another source. With the flag
        // cleared, later calls for other screens cut from the same `full` instead of reading
        // again.
        kwin_screens = false;
        _read_whole_desktop();
    }
    if (full.isNull()) {
        QPixmap pm = screen->grabWindow(0);
        pm.setDevicePixelRatio(screen->devicePixelRatio());
        return pm;
    }
    // One scale holds for the whole picture: two screens of 1920 side by side in an image 5760
    // wide give 5760 / 3840 = 1.5, and the second screen is cut at x = 2880.
    const qreal scale = qreal(full.width()) / std::max(1, virtual_geometry.width());
    QPixmap pm = QPixmap::fromImage(full.copy(cut_rect(geo, virtual_geometry, scale)));
    pm.setDevicePixelRatio(scale);
    return pm;
}

QImage grab_all_screens(const QString &source)
{
    Desktop desktop(source);
    if (!desktop.full.isNull())
        return desktop.full;
    // The sharpest screen sets the scale, so no screen loses pixels; one with a lower ratio is
    // enlarged. Starting at 1 keeps ratios below 1 from shrinking the picture.
    qreal scale = 1;
    for (QScreen *screen : desktop.screens)
        scale = std::max(scale, screen->devicePixelRatio());
    const QSize size = composition_size(desktop.virtual_geometry, scale);
    QVector<QRect> targets;
    // In image coordinates, like the targets subtracted from it; empty at the end means the
    // screens leave no gap.
    QRegion uncovered(QRect(QPoint(0, 0), size));
    for (QScreen *screen : desktop.screens) {
        targets << composition_rect(screen->geometry(), desktop.virtual_geometry, scale);
        uncovered -= targets.last();
    }

    // One screen covering everything at its own size: its grab is the image
    // (opaque RGB32 is ARGB32 bit for bit), which saves a 4K copy.
    if (desktop.screens.size() == 1 && uncovered.isEmpty()) {
        // Read through the kept reader and copied once into memory that is
        // cheap to touch for the first time.
        const QImage view = warm::read_screen(desktop.screens.first());
        QImage image;
        // A null picture or one of another size can't be copied row by row and leaves `image`
        // null, which leads to the plain grab below.
        if (view.size() == size) {
            image = large_buffer::image(size, QImage::Format_ARGB32);
            if (!image.isNull())
                _copy_rows(view, image, QPoint(0, 0));
        }
        warm::touch();
        if (!image.isNull())
            return image;
        QImage grab = grab_screen_image(desktop.screens.first());
        // Relabelling keeps the pixel data in place. If the size, the format or the relabelling
        // does not fit, _compose() does the work and scales where needed.
        if (grab.size() == size && _is_opaque_32bit(grab) && grab.reinterpretAsFormat(QImage::Format_ARGB32))
            return grab;
    }

    return _compose(size, targets, [&](int i) {
        QImage grab = grab_screen_image(desktop.screens[i]);
        if (grab.isNull())
            log().warning(QStringLiteral("Bildschirm %1 nicht lesbar, seine Fläche bleibt schwarz")
                              .arg(desktop.screens[i]->name()));
        return grab;
    });
}

// Draws the pictures in order, so where targets overlap the later one wins. read(i) is called once
// per target, and a null result skips it.
QImage _compose(const QSize &size, const QVector<QRect> &targets, const std::function<QImage(int)> &read)
{
    // Qt leaves a new image's memory as the allocator hands it over.
    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    QRegion uncovered(image.rect());
    QPainter painter(&image);
    // Replaces pixels instead of blending, since blending would mix in the uninitialised memory
    // underneath.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < targets.size(); ++i) {
        const QImage grab = read(i);
        if (grab.isNull())
            continue;
        // The fast path needs equal size and full alpha; anything else is drawn by the painter,
        // which scales the picture into its target.
        if (grab.size() == targets[i].size() && _is_opaque_32bit(grab))
            _copy_rows(grab, image, targets[i].topLeft());
        else
            painter.drawImage(targets[i], grab, grab.rect());
        // Subtracted only after a successful read, so a failed screen stays in the region that is
        // blackened below.
        uncovered -= targets[i];
    }
    // Also fills gaps from truncation: two screens 1366 wide at scale 1.25 make an image of 3415,
    // but each covers only 1707, so column 3414 is left over.
    for (const QRect &r : uncovered)
        painter.fillRect(r, Qt::black);
    return image;
}

QImage grab_screen_at_cursor(const QString &source)
{
    QScreen *screen = screen_at_cursor();
    if (!screen)
        return {};
    // Asking per screen lets KWin read this one screen instead of the whole workspace.
    return Desktop(source, true).pixmap(screen).toImage();
}

QImage grab_active_window(const QString &source)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(source);  // Qt's own grab is the only source here
    return _grab_active_window_windows();
#elif defined(Q_OS_LINUX)
    // Flatpak takes the Wayland way even on X11. There it ends at the portal check with a null
    // image.
    if (is_wayland() || in_flatpak())
        return grab_active_window_wayland(source);
    return grab_active_window_x11(source);
#else
    Q_UNUSED(source);
    return {};
#endif
}

// Accepts the mode's own name as well as its label, so both stored values and interface texts
// work.
QString mode_for(const QString &mode_or_label)
{
    for (const ModeLabel &m : UI_MODES)
        if (m.mode == mode_or_label || m.label == mode_or_label)
            return m.mode;
    return AREA;
}

CaptureResult capture(const QString &mode, bool annotate, config::Config *config,
                      const QString &source, bool live, RegionNews *news)
{
    const QString chosen = mode_for(mode);
    if (chosen == FULLSCREEN)
        return {grab_all_screens(source), UPLOAD};
    if (chosen == WINDOW) {
        QImage image = grab_active_window(source);
        // A missing window is not treated as an error: the user still gets a picture, of the
        // screen under the cursor.
        if (image.isNull()) {
            log().info(QStringLiteral(
                "Aktives Fenster nicht ermittelbar, nehme den Bildschirm unter dem Mauszeiger"));
            image = grab_screen_at_cursor(source);
        }
        return {image, UPLOAD};
    }
    // Only this branch uses annotate, config, live and news, and only here can the action differ
    // from upload.
    return select_region(annotate, config, source, live, news);
}

}  // namespace snaplark::capture
