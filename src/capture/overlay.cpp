/*
 * Lets the user pick a region on one screen: a window the size of the screen shows its picture, or
 * stays see-through in live mode, and a left drag draws the selection. The mouse handlers change
 * the stored points and request repaints; paintEvent() draws from that state and records where
 * label and loupe went, so that the next move can repaint just those places. The outcome leaves
 * through finished(), with an empty image for a cancel, unless annotating starts first. Overlays
 * in _group share loupe settings and are hidden together. An overlay can serve again through
 * put_away() and reuse().
 */
#include "overlay.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "editor/canvas.h"
#include "config.h"
#include "logger.h"
#include "utils.h"

namespace snaplark::capture {

namespace {

auto log() { return logger::get_logger(QStringLiteral("capture")); }

const QColor BOX_FILL(8, 10, 12, 220);
const QColor PANEL_FILL(8, 10, 12, 225);
const QColor TEXT_COLOR(0xe6, 0xee, 0xf2);

const QString INSTRUCTION = QStringLiteral(
    "Bereich aufziehen. Mausrad: Raster, C: Farbe kopieren, M: Lupe an/aus, Esc: Abbrechen.");

}  // namespace

// The picture comes from one of four sources: none in live mode, none yet when deferred (freeze()
// brings it), the given pixmap, or a grab of the screen made here. Live wins over deferred, so a
// live overlay does not wait.
ScreenOverlay::ScreenOverlay(QScreen *screen, bool annotate_, config::Config *config_,
                             const QPixmap &pixmap_, bool live_, const QString &source_, bool deferred)
    : QWidget(nullptr), _screen_ref(screen), _live(live_), _source(source_), _annotate(annotate_),
      _config(config_)
{
    if (is_wayland())
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint
                       | Qt::MaximizeUsingFullscreenGeometryHint);
    else
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // Loops over _group thus reach this overlay even when it is the only one.
    _group = {this};
    // Sent while the screen is being destroyed: only its address is compared.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen *gone) {
        if (gone == _screen_ref)
            _screen_gone();
    });
    _waiting = deferred && !_live;
    if (_live || _waiting) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else if (!pixmap_.isNull()) {
        _pixmap = pixmap_;
    } else {
        // With the ratio set, the pixmap measures the same as the screen in window units: 3840
        // pixels at a ratio of 2 cover 1920.
        _pixmap = screen->grabWindow(0);
        _pixmap.setDevicePixelRatio(screen->devicePixelRatio());
    }
    _load_settings();
    // Closing destroys the overlay, so one that is still needed has to be hidden instead.
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    // Without tracking, moves would arrive only while a button is held, and the loupe could not
    // follow the free pointer.
    setMouseTracking(true);
    setGeometry(screen->geometry());
}

ScreenOverlay::~ScreenOverlay() = default;

void ScreenOverlay::_load_settings()
{
    _magnifier = MagnifierSettings::load(_config);
    _keys = keymap::load(_config);
}

// Returns the overlay to its state before a selection. The loaded pixmap stays, because reuse()
// may write the next picture into its memory. The pointers must be cleared along with the deletes,
// since other methods test them to see whether those parts exist.
void ScreenOverlay::put_away()
{
    // The toolbar owns the tool panel; the shortcuts were bound to both.
    for (QShortcut *shortcut : findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly))
        delete shortcut;
    _shortcuts_installed = false;
    delete _handles;
    delete _canvas;
    delete _toolbar;
    _handles = nullptr;
    _canvas = nullptr;
    _guard = nullptr;
    _toolbar = nullptr;
    _panel = nullptr;
    _origin.reset();
    _current.reset();
    _cursor_pos.reset();
    _resizing.reset();
    _moving.reset();
    _edge_hover = false;
    _action = UPLOAD;
    _toolbar_side.clear();
    _hint.clear();
    _copied_feedback.clear();
    _vanishing = false;
    _waiting = false;
    _label_rect = QRect();
    _magnifier_rect = QRect();
    _image = QImage();
}

// Prepares an existing overlay for another selection. put_away() must come first: it also drops
// the cached image, which would otherwise still hold the old pixels.
void ScreenOverlay::reuse(bool annotate_, config::Config *config_, const QString &source_, const QImage &picture,
                          const QPixmap &fallback)
{
    put_away();
    _annotate = annotate_;
    _config = config_;
    _source = source_;
    _load_settings();
    setCursor(Qt::CrossCursor);
    if (picture.isNull()) {
        _pixmap = fallback;
    } else if (_pixmap.toImage().constBits() == picture.constBits()) {
        // The picture is the memory the screen was just read into.
    } else if (!_pixmap.isNull() && _pixmap.size() == picture.size() && _pixmap.devicePixelRatio() == 1.0) {
        // Same size at ratio 1: the pixels go into the existing pixmap instead of a new one.
        // Source mode replaces the old pixels, alpha included, rather than blending over them. At
        // another ratio the painter's units would no longer be pixels.
        QPainter painter(&_pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, picture);
    } else {
        _pixmap = QPixmap::fromImage(picture);
    }
}

void ScreenOverlay::_screen_gone()
{
    log().warning(QStringLiteral("Bildschirm entfernt, Auswahl abgebrochen"));
    // The screen object is about to vanish; the methods that need it test for null, and dpr()
    // falls back to the window's own ratio.
    _screen_ref = nullptr;
    for (const auto &overlay : _group)
        if (overlay)
            overlay->hide();
    // Not from inside the screen's destruction.
    QMetaObject::invokeMethod(this, [this] { emit finished(QImage()); }, Qt::QueuedConnection);
}

void ScreenOverlay::sync_to_screen()
{
    if (!_screen_ref)
        return;
    const QRect geo = _screen_ref->geometry();
    // The equal minimum and maximum fix the size to that of the screen. They are set before the
    // geometry because limits left from an earlier size would clamp it.
    setMinimumSize(geo.size());
    setMaximumSize(geo.size());
    setGeometry(geo);
    // The native window does not exist until the widget has been created, and it may sit on
    // another screen than the one wanted.
    if (QWindow *window = windowHandle(); window && window->screen() != _screen_ref)
        window->setScreen(_screen_ref);
}

qreal ScreenOverlay::dpr() const
{
    // Once there is a picture its own ratio counts, since selections are converted into pixels of
    // that picture. Without one the screen's ratio stands in.
    if (_live || _pixmap.isNull())
        return _screen_ref ? _screen_ref->devicePixelRatio() : devicePixelRatioF();
    return _pixmap.devicePixelRatio();
}

// Ends the wait of a deferred overlay. The cached image is dropped because _picture() rebuilds it
// only when it is null, and repaint() draws at once instead of at the next turn of the event loop.
void ScreenOverlay::freeze(const QPixmap &picture)
{
    _pixmap = picture;
    _image = QImage();
    _waiting = false;
    repaint();
}

QRect ScreenOverlay::selection() const { return normalized_selection(_origin, _current); }

// Converts the pixmap on first use and keeps the result, as the loupe needs pixel access on each
// move. Code that replaces _pixmap must clear _image too.
const QImage &ScreenOverlay::_picture() const
{
    if (_image.isNull() && !_pixmap.isNull())
        _image = _pixmap.toImage();
    return _image;
}

// In live mode the screen has not been read yet, so the result is a transparent image of the right
// pixel size.
QImage ScreenOverlay::region_image(const QRect &sel) const
{
    const QRect src = source_rect(sel, dpr());
    if (_live) {
        QImage placeholder(src.size(), QImage::Format_ARGB32);
        placeholder.fill(Qt::transparent);
        return placeholder;
    }
    return _pixmap.copy(src).toImage();
}

// Reads the screen without the overlays on it. The order is essential: clear the windows and hide
// their children, let that be processed, hide the windows, wait, then read. A failed read returns
// the same empty image as a cancel.
QImage ScreenOverlay::live_read(const QRect &sel)
{
    for (const auto &overlay : _group) {
        if (!overlay)
            continue;
        // Makes paintEvent() draw nothing but transparency, so the repaint below wipes dim, frame
        // and label.
        overlay->_vanishing = true;
        for (QWidget *w : {static_cast<QWidget *>(overlay->_toolbar), static_cast<QWidget *>(overlay->_canvas),
                           static_cast<QWidget *>(overlay->_handles)})
            if (w)
                w->hide();
        overlay->repaint();
    }
    QCoreApplication::processEvents();
    for (const auto &overlay : _group)
        if (overlay)
            overlay->hide();
    {
        // Gives the desktop time to redraw what the overlays covered. Events go on being handled
        // during the wait, so the screen can be removed meanwhile, which is why its pointer is
        // tested afterwards.
        QEventLoop wait;
        QTimer::singleShot(LIVE_HIDE_MS, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QElapsedTimer timer;
    timer.start();
    QPixmap picture;
    if (!_screen_ref)
        return {};
    try {
        picture = Desktop(_source, true).pixmap(_screen_ref);
    } catch (const CaptureError &e) {
        log().error(QStringLiteral("Aufnahme (live) fehlgeschlagen: %1").arg(e.message()));
        return {};
    }
    log().info(QStringLiteral("Bereich live gelesen in %1 ms").arg(timer.elapsed()));
    // The fresh picture can have another ratio than the overlay used. The cut follows the
    // picture's ratio, and the result is then scaled to the size that the label showed to the
    // user.
    const QRect cut = source_rect(sel, picture.devicePixelRatio());
    QImage image = picture.copy(cut).toImage();
    const QSize wanted = source_rect(sel, dpr()).size();
    if (image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QFont ScreenOverlay::_font(int points) const
{
    QFont f(font().family());
    f.setPointSize(points);
    return f;
}

Loupe ScreenOverlay::loupe() const
{
    return make_loupe(_picture(), _cursor_pos.value_or(QPoint()), dpr(), selection(), size(), _magnifier, _font(8));
}

// Records the rectangle just painted; the next mouse move needs it to erase the loupe. Empty means
// there is nothing to erase.
void ScreenOverlay::_paint_loupe(QPainter &painter)
{
    const QImage &picture = _picture();
    if (picture.isNull()) {
        _magnifier_rect = QRect();
        return;
    }
    const Loupe shown = loupe();
    _magnifier_rect = shown.geometry.window;
    paint_loupe(painter, shown, picture, _magnifier, _copied_feedback, _font(8));
}

void ScreenOverlay::_for_group(const std::function<void(ScreenOverlay &)> &apply)
{
    for (const auto &overlay : _group)
        if (overlay) {
            apply(*overlay);
            overlay->update();
        }
}

// At the end of the range the step returns the same count, and nothing is stored or repainted.
void ScreenOverlay::adjust_magnifier_pixel_count(int step)
{
    const int next = stepped_pixel_count(_magnifier.pixel_count, step);
    if (next == _magnifier.pixel_count)
        return;
    if (_config)
        _config->set(QStringLiteral("magnifier_pixel_count"), next);
    _for_group([next](ScreenOverlay &o) { o._magnifier.pixel_count = next; });
}

void ScreenOverlay::adjust_magnifier_zoom(int step)
{
    const int next = stepped_zoom(_magnifier.zoom, step);
    if (_config)
        _config->set(QStringLiteral("magnifier_zoom"), next);
    _for_group([next](ScreenOverlay &o) { o._magnifier.zoom = next; });
}

// The new state is worked out once and assigned to the whole group; flipping it in each overlay
// would keep any difference between them.
void ScreenOverlay::toggle_magnifier()
{
    const bool next = !_magnifier.shown;
    if (_config)
        _config->set(QStringLiteral("show_magnifier"), next);
    _for_group([next](ScreenOverlay &o) { o._magnifier.shown = next; });
}

// Needs both a cursor position and a picture. The colour is copied as #35C8F0, or as rgb(53, 200,
// 240) when rgb_format is set.
void ScreenOverlay::copy_magnifier_color(bool rgb_format)
{
    if (!_cursor_pos || _pixmap.isNull() || _picture().isNull())
        return;
    const QImage &picture = _picture();
    const QColor color = picture.pixelColor(pixel_under(*_cursor_pos, dpr(), picture.size()));
    const QString text = rgb_format
        ? QStringLiteral("rgb(%1, %2, %3)").arg(color.red()).arg(color.green()).arg(color.blue())
        : color.name().toUpper();
    utils::ClipboardManager::set_clipboard(text);
    _copied_feedback = text;
    // The text is compared so that an older timer does not wipe the message of another colour
    // copied since. With this as context the call is dropped if the overlay is gone by then.
    QTimer::singleShot(COPIED_FEEDBACK_MS, this, [this, text] {
        if (_copied_feedback == text) {
            _copied_feedback.clear();
            update(_magnifier_rect);
        }
    });
    update();
}

// ---- painting ----

void ScreenOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Transparent pixels blended normally would leave the old ones standing; Source mode
    // overwrites them. painted() is sent here too, and the emptied rectangles record that no label
    // or loupe is on the window.
    if (_vanishing || _waiting) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        _label_rect = QRect();
        _magnifier_rect = QRect();
        emit painted();
        return;
    }
    const QRect sel = selection();
    if (_live) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Without a selection the alpha is 1 of 255: invisible to the eye, yet not fully
        // transparent. Windows, for one, passes clicks through the pixels of a layered window
        // whose alpha is 0.
        painter.fillRect(rect(), QColor(0, 0, 0, sel.isEmpty() ? 1 : DIM));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawPixmap(0, 0, _pixmap);
        if (!sel.isEmpty())
            painter.fillRect(rect(), QColor(0, 0, 0, DIM));
    }
    // While annotating, label and hint are the handle layer's: the canvas
    // covers what lies under the selection here.
    if (!annotating())
        _label_rect = QRect();
    // The selection is painted over the dimmed surface, and the loupe comes last so that it lies
    // on top of both.
    if (!sel.isEmpty()) {
        _paint_selection(painter, sel);
        if (!annotating()) {
            painter.setFont(_font(9));
            const QString text = _label_text(sel);
            _label_rect = label_box(painter.fontMetrics().boundingRect(text).size(), sel, false, width());
            _paint_label(painter, _label_rect, text);
        }
    } else if (!annotating()) {
        _paint_instruction(painter);
    }
    if (_loupe_visible())
        _paint_loupe(painter);
    else
        _magnifier_rect = QRect();
    emit painted();
}

void ScreenOverlay::_paint_selection(QPainter &painter, const QRect &sel)
{
    // Live mode punches a hole into the dim so that the real desktop shows; otherwise the undimmed
    // pixels of the picture are drawn over it again.
    if (_live) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(sel, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawPixmap(sel, _pixmap, source_rect(sel, dpr()));
    }
    painter.setPen(QPen(ACCENT, 1));
    painter.setBrush(Qt::NoBrush);
    // The pen adds one pixel to width and height, so the shrunk rectangle keeps the frame inside
    // the selection.
    painter.drawRect(sel.adjusted(0, 0, -1, -1));
}

// Shows picture pixels, not window units, so the numbers match the size of the image that
// region_image() cuts.
QString ScreenOverlay::_label_text(const QRect &sel) const
{
    const QRect src = source_rect(sel, dpr());
    return QStringLiteral("%1 × %2").arg(src.width()).arg(src.height());
}

void ScreenOverlay::_paint_label(QPainter &painter, const QRect &box, const QString &text)
{
    painter.setFont(_font(9));
    painter.fillRect(box, BOX_FILL);
    painter.setPen(TEXT_COLOR);
    painter.drawText(box, Qt::AlignCenter, text);
}

void ScreenOverlay::_paint_instruction(QPainter &painter)
{
    painter.setFont(_font(10));
    const QRect box = instruction_box(painter.fontMetrics().boundingRect(INSTRUCTION).size(), width());
    painter.setPen(Qt::NoPen);
    painter.setBrush(PANEL_FILL);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawRoundedRect(box, 3, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(TEXT_COLOR);
    painter.drawText(box, Qt::AlignCenter, INSTRUCTION);
}

// Font size and wrapping must match the measuring in _place_annotation_adornments(), or the text
// will outgrow its box.
void ScreenOverlay::_paint_hint(QPainter &painter, const QRect &box)
{
    painter.setFont(_font(9));
    painter.setPen(Qt::NoPen);
    painter.setBrush(PANEL_FILL);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawRoundedRect(box, 3, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(TEXT_COLOR);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, _hint);
}

void ScreenOverlay::_paint_annotation_adornments(QPainter &painter)
{
    if (!_hint_rect.isEmpty())
        _paint_hint(painter, _hint_rect);
    if (!_label_rect.isEmpty())
        _paint_label(painter, _label_rect, _label_text(selection()));
}

// Label and hint while annotating go where the toolbar leaves them visible;
// only their old and new places are repainted.
void ScreenOverlay::_place_annotation_adornments()
{
    if (!annotating())
        return;
    // The old places are kept so that the update at the end erases them as well. The hint is
    // placed before the label, because the label has to avoid it.
    const QRect old_label = _label_rect, old_hint = _hint_rect;
    const QRect sel = selection();
    const QFontMetrics metrics(_font(9), this);
    const QRect toolbar_rect = _toolbar ? _toolbar->geometry() : QRect();
    _hint_rect = QRect();
    if (!_hint.isEmpty()) {
        // The width is limited so that the text wraps. Its measured height may exceed the 200
        // given here and is therefore capped below.
        const QRect text = metrics.boundingRect(QRect(0, 0, hint_wrap_width(width()), 200),
                                                Qt::AlignCenter | Qt::TextWordWrap, _hint);
        _hint_rect = annotation_hint_box(QSize(text.width(), std::min(200, text.height())), sel, toolbar_rect,
                                         size());
    }
    _label_rect = sel.isEmpty() ? QRect()
                                : annotation_label_box(metrics.boundingRect(_label_text(sel)).size(), sel,
                                                       toolbar_rect, _hint_rect, size());
    // The repaint goes to the handle layer, which shows label and hint while annotating.
    if (_handles)
        _handles->update(QRegion(old_label) + QRegion(old_hint) + QRegion(_label_rect) + QRegion(_hint_rect));
}

// A null pixmap rules the loupe out, as there would be no pixels to magnify. The cursor position
// is unset after the pointer leaves, which hides the loupe on that screen.
bool ScreenOverlay::_loupe_visible() const
{
    return !annotating() && _magnifier.shown && _cursor_pos && !_pixmap.isNull() && !_vanishing && !_waiting;
}

// The loupe's antialiased outline reaches a pixel beyond its rectangle.
QRegion ScreenOverlay::_adornments() const
{
    return QRegion(_label_rect) + QRegion(_magnifier_rect.adjusted(-2, -2, 2, 2));
}

// ---- mouse and keys ----

void ScreenOverlay::mousePressEvent(QMouseEvent *event)
{
    if (_waiting)
        return;
    // Tested before the annotating case, so a right click that reaches this window cancels there
    // too.
    if (event->button() == Qt::RightButton) {
        emit finished(QImage());
        return;
    }
    if (event->button() == Qt::MiddleButton && !annotating()) {
        copy_magnifier_color();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (annotating()) {
        // While annotating, a left press matters only on an edge of the selection. The press point
        // and the starting selection are kept as the base for the resizing.
        const QString edges = edge_hit(event->pos(), selection(), size());
        if (!edges.isEmpty())
            _resizing = Resizing{edges, event->pos(), selection()};
        return;
    }
    // Start and end coincide until the pointer moves; a stray click is sorted out on release.
    _origin = _current = _cursor_pos = event->pos();
    update();
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent *event)
{
    // Taken before the positions change, since these are the areas that the last paint filled and
    // the next one must clear.
    const QRect old_selection = selection();
    const QRegion old_adornments = _adornments();
    _cursor_pos = event->pos();
    // Has to precede the annotating case, because resizing takes place while annotating and would
    // not be reached after it.
    if (_resizing) {
        resize_to(event->pos());
        return;
    }
    if (annotating()) {
        setCursor(cursor_for_edges(edge_hit(event->pos(), selection(), size())));
        return;
    }
    if (_origin) {
        _current = _on_overlay(event->pos());
        _update_after_drag(old_selection, old_adornments);
        return;
    }
    // With no loupe on the window there is no old place to work from, so the whole window is
    // repainted. Otherwise the old and new places are enough.
    if (_magnifier_rect.isEmpty() || !_magnifier.shown)
        update();
    else
        update(loupe_repaint_region(_magnifier_rect, event->pos()));
}

// While dragging, only what can have changed: both selections (dim, frame,
// undimmed pixels), and both sets of label and loupe. The first step from no
// selection changes the dim of the whole window.
void ScreenOverlay::_update_after_drag(const QRect &old_selection, const QRegion &old_adornments)
{
    const QRect sel = selection();
    if (old_selection.isEmpty() || sel.isEmpty()) {
        update();
        return;
    }
    QRegion region = old_adornments + QRegion(old_selection) + QRegion(sel);
    // The new label and loupe, placed as paint will place them.
    region += label_box(QFontMetrics(_font(9), this).boundingRect(_label_text(sel)).size(), sel, false, width());
    // The cursor has already moved at this point, so loupe() gives the place that the coming paint
    // will use. The margin of 2 takes in its soft outline.
    if (_loupe_visible())
        region += loupe().geometry.window.adjusted(-2, -2, 2, 2);
    update(region);
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // Comes first because a resize has no new selection to finish and the annotating test below
    // would swallow its release.
    if (event->button() == Qt::LeftButton && _resizing) {
        _end_resizing(event->pos());
        return;
    }
    if (event->button() != Qt::LeftButton || !_origin || annotating())
        return;
    _cursor_pos = event->pos();
    _current = _on_overlay(event->pos());
    const QRect sel = selection();
    // Less than 3 units on either side counts as a click or a slip: 2x40 is dropped and the user
    // can drag again, 3x3 is accepted.
    if (sel.width() < 3 || sel.height() < 3) {
        _origin.reset();
        _current.reset();
        update();
        return;
    }
    _finish_selection(sel);
}

// The pointer held on a press reports positions beyond this screen (on a
// neighbour); the selection stops at its border.
QPoint ScreenOverlay::_on_overlay(const QPoint &pos) const
{
    // On an overlay 1920 wide a position of 2000 becomes 1920 and one of -15 becomes 0. The upper
    // bound is the width itself, not the last pixel's index.
    return {std::clamp(pos.x(), 0, width()), std::clamp(pos.y(), 0, height())};
}

// With annotating the overlay stays open and finished() is not sent yet; in live mode the
// annotating then starts on the transparent placeholder. Otherwise the image is delivered right
// away.
void ScreenOverlay::_finish_selection(const QRect &sel)
{
    if (_annotate) {
        start_annotating(sel, region_image(sel));
        return;
    }
    emit finished(_live ? live_read(sel) : region_image(sel));
}

void ScreenOverlay::leaveEvent(QEvent *)
{
    _cursor_pos.reset();
    update();
}

// Closed from outside (the window manager's close on a normal window): a
// cancel, or the selection would wait forever with the other screens covered.
void ScreenOverlay::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit finished(QImage());
}

void ScreenOverlay::wheelEvent(QWheelEvent *event)
{
    if (annotating() || !_magnifier.shown) {
        QWidget::wheelEvent(event);
        return;
    }
    const QPoint delta = event->angleDelta();
    // Some systems report a wheel turned with Alt held as horizontal, so x is used when y is 0.
    const int d = delta.y() != 0 ? delta.y() : delta.x();
    if (d != 0) {
        // Only the direction counts: angles of 120 and of 15 both move the setting by one step.
        const int step = d > 0 ? 1 : -1;
        if (event->modifiers() & Qt::ControlModifier)
            adjust_magnifier_zoom(step);
        else
            adjust_magnifier_pixel_count(step);
    }
    event->accept();
}

void ScreenOverlay::keyPressEvent(QKeyEvent *event)
{
    // The keys below belong to the selecting phase; while annotating they go to the default
    // handling.
    if (annotating()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // The fixed keys work whatever the keymap says, and the first match wins: an action bound to M
    // still toggles the loupe unless it is the cancel key.
    if (key == Qt::Key_Escape || keymap::matches(_keys, QStringLiteral("cancel"), event))
        emit finished(QImage());
    else if (key == Qt::Key_M || keymap::matches(_keys, QStringLiteral("toggle_magnifier"), event))
        toggle_magnifier();
    else if (key == Qt::Key_Plus || key == Qt::Key_Equal)
        ctrl ? adjust_magnifier_zoom(1) : adjust_magnifier_pixel_count(1);
    else if (key == Qt::Key_Minus)
        ctrl ? adjust_magnifier_zoom(-1) : adjust_magnifier_pixel_count(-1);
    else if (key == Qt::Key_C || keymap::matches(_keys, QStringLiteral("copy_color"), event))
        copy_magnifier_color(event->modifiers() & Qt::ShiftModifier);
    else
        QWidget::keyPressEvent(event);
}

}  // namespace snaplark::capture
