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

ScreenOverlay::ScreenOverlay(QScreen *screen, bool annotate_, config::Config *config_,
                             const QPixmap &pixmap_, bool live_, const QString &source_, bool deferred)
    : QWidget(nullptr), screen_ref(screen), live(live_), source(source_), annotate(annotate_),
      config(config_)
{
    if (is_wayland())
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint
                       | Qt::MaximizeUsingFullscreenGeometryHint);
    else
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    group = {this};
    // Sent while the screen is being destroyed: only its address is compared.
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen *gone) {
        if (gone == screen_ref)
            _screen_gone();
    });
    waiting = deferred && !live;
    if (live || waiting) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else if (!pixmap_.isNull()) {
        pixmap = pixmap_;
    } else {
        pixmap = screen->grabWindow(0);
        pixmap.setDevicePixelRatio(screen->devicePixelRatio());
    }
    _load_settings();
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setGeometry(screen->geometry());
}

ScreenOverlay::~ScreenOverlay() = default;

void ScreenOverlay::_load_settings()
{
    show_magnifier = true;
    magnifier_grid = true;
    if (config) {
        show_magnifier = config->flag(QStringLiteral("show_magnifier"), true);
        magnifier_grid = config->flag(QStringLiteral("magnifier_grid"), true);
        magnifier_zoom = initial_zoom(config->number(QStringLiteral("magnifier_zoom"), 8));
        magnifier_pixel_count = initial_pixel_count(config->number(QStringLiteral("magnifier_pixel_count"), 15));
    } else {
        magnifier_zoom = initial_zoom(8);
        magnifier_pixel_count = initial_pixel_count(15);
    }
    keys = keymap::load(config);
}

void ScreenOverlay::put_away()
{
    // The toolbar owns the tool panel; the shortcuts were bound to both.
    for (QShortcut *shortcut : findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly))
        delete shortcut;
    _shortcuts_installed = false;
    delete handles;
    delete canvas;
    delete toolbar;
    handles = nullptr;
    canvas = nullptr;
    toolbar = nullptr;
    panel = nullptr;
    origin.reset();
    current.reset();
    cursor_pos.reset();
    resizing.reset();
    moving.reset();
    edge_hover = false;
    action = UPLOAD;
    toolbar_side.clear();
    hint.clear();
    copied_feedback.clear();
    vanishing = false;
    waiting = false;
    _label_rect = QRect();
    _magnifier_rect = QRect();
    _image = QImage();
}

void ScreenOverlay::reuse(bool annotate_, config::Config *config_, const QString &source_, const QImage &picture,
                          const QPixmap &fallback)
{
    put_away();
    annotate = annotate_;
    config = config_;
    source = source_;
    _load_settings();
    setCursor(Qt::CrossCursor);
    if (picture.isNull()) {
        pixmap = fallback;
    } else if (pixmap.toImage().constBits() == picture.constBits()) {
        // The picture is the memory the screen was just read into.
    } else if (!pixmap.isNull() && pixmap.size() == picture.size() && pixmap.devicePixelRatio() == 1.0) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, picture);
    } else {
        pixmap = QPixmap::fromImage(picture);
    }
}

void ScreenOverlay::_screen_gone()
{
    log().warning(QStringLiteral("Bildschirm entfernt, Auswahl abgebrochen"));
    screen_ref = nullptr;
    for (const auto &overlay : group)
        if (overlay)
            overlay->hide();
    // Not from inside the screen's destruction.
    QMetaObject::invokeMethod(this, [this] { emit finished(QImage()); }, Qt::QueuedConnection);
}

void ScreenOverlay::sync_to_screen()
{
    if (!screen_ref)
        return;
    const QRect geo = screen_ref->geometry();
    setMinimumSize(geo.size());
    setMaximumSize(geo.size());
    setGeometry(geo);
    if (QWindow *window = windowHandle(); window && window->screen() != screen_ref)
        window->setScreen(screen_ref);
}

qreal ScreenOverlay::dpr() const
{
    if (live || pixmap.isNull())
        return screen_ref ? screen_ref->devicePixelRatio() : devicePixelRatioF();
    return pixmap.devicePixelRatio();
}

void ScreenOverlay::freeze(const QPixmap &picture)
{
    pixmap = picture;
    _image = QImage();
    waiting = false;
    repaint();
}

QRect ScreenOverlay::selection() const { return normalized_selection(origin, current); }

const QImage &ScreenOverlay::_picture() const
{
    if (_image.isNull() && !pixmap.isNull())
        _image = pixmap.toImage();
    return _image;
}

QImage ScreenOverlay::region_image(const QRect &sel) const
{
    const QRect src = source_rect(sel, dpr());
    if (live) {
        QImage placeholder(src.size(), QImage::Format_ARGB32);
        placeholder.fill(Qt::transparent);
        return placeholder;
    }
    return pixmap.copy(src).toImage();
}

QImage ScreenOverlay::live_read(const QRect &sel)
{
    for (const auto &overlay : group) {
        if (!overlay)
            continue;
        overlay->vanishing = true;
        for (QWidget *w : {static_cast<QWidget *>(overlay->toolbar), static_cast<QWidget *>(overlay->canvas),
                           static_cast<QWidget *>(overlay->handles)})
            if (w)
                w->hide();
        overlay->repaint();
    }
    QCoreApplication::processEvents();
    for (const auto &overlay : group)
        if (overlay)
            overlay->hide();
    {
        QEventLoop wait;
        QTimer::singleShot(LIVE_HIDE_MS, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QElapsedTimer timer;
    timer.start();
    QPixmap picture;
    if (!screen_ref)
        return {};
    try {
        picture = Desktop(source, true).pixmap(screen_ref);
    } catch (const CaptureError &e) {
        log().error(QStringLiteral("Aufnahme (live) fehlgeschlagen: %1").arg(e.message()));
        return {};
    }
    log().info(QStringLiteral("Bereich live gelesen in %1 ms").arg(timer.elapsed()));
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

void ScreenOverlay::_for_group(const std::function<void(ScreenOverlay &)> &apply)
{
    for (const auto &overlay : group)
        if (overlay) {
            apply(*overlay);
            overlay->update();
        }
}

void ScreenOverlay::adjust_magnifier_pixel_count(int step)
{
    const int next = stepped_pixel_count(magnifier_pixel_count, step);
    if (next == magnifier_pixel_count)
        return;
    if (config)
        config->set(QStringLiteral("magnifier_pixel_count"), next);
    _for_group([next](ScreenOverlay &o) { o.magnifier_pixel_count = next; });
}

void ScreenOverlay::adjust_magnifier_zoom(int step)
{
    const int next = stepped_zoom(magnifier_zoom, step);
    if (config)
        config->set(QStringLiteral("magnifier_zoom"), next);
    _for_group([next](ScreenOverlay &o) { o.magnifier_zoom = next; });
}

void ScreenOverlay::toggle_magnifier()
{
    const bool next = !show_magnifier;
    if (config)
        config->set(QStringLiteral("show_magnifier"), next);
    _for_group([next](ScreenOverlay &o) { o.show_magnifier = next; });
}

void ScreenOverlay::copy_magnifier_color(bool rgb_format)
{
    if (!cursor_pos || pixmap.isNull() || _picture().isNull())
        return;
    const QImage &picture = _picture();
    const QColor color = picture.pixelColor(pixel_under(*cursor_pos, dpr(), picture.size()));
    const QString text = rgb_format
        ? QStringLiteral("rgb(%1, %2, %3)").arg(color.red()).arg(color.green()).arg(color.blue())
        : color.name().toUpper();
    utils::ClipboardManager::set_clipboard(text);
    copied_feedback = text;
    QTimer::singleShot(COPIED_FEEDBACK_MS, this, [this, text] {
        if (copied_feedback == text) {
            copied_feedback.clear();
            update(_magnifier_rect);
        }
    });
    update();
}

// ---- painting ----

void ScreenOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (vanishing || waiting) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        _label_rect = QRect();
        _magnifier_rect = QRect();
        emit painted();
        return;
    }
    const QRect sel = selection();
    if (live) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), QColor(0, 0, 0, sel.isEmpty() ? 1 : DIM));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawPixmap(0, 0, pixmap);
        if (!sel.isEmpty())
            painter.fillRect(rect(), QColor(0, 0, 0, DIM));
    }
    // While annotating, label and hint are the handle layer's: the canvas
    // covers what lies under the selection here.
    if (!annotating())
        _label_rect = QRect();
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
    if (live) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(sel, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.drawPixmap(sel, pixmap, source_rect(sel, dpr()));
    }
    painter.setPen(QPen(ACCENT, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(sel.adjusted(0, 0, -1, -1));
}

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

void ScreenOverlay::_paint_hint(QPainter &painter, const QRect &box)
{
    painter.setFont(_font(9));
    painter.setPen(Qt::NoPen);
    painter.setBrush(PANEL_FILL);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawRoundedRect(box, 3, 3);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(TEXT_COLOR);
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, hint);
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
    const QRect old_label = _label_rect, old_hint = _hint_rect;
    const QRect sel = selection();
    const QFontMetrics metrics(_font(9), this);
    const QRect toolbar_rect = toolbar ? toolbar->geometry() : QRect();
    _hint_rect = QRect();
    if (!hint.isEmpty()) {
        const QRect text = metrics.boundingRect(QRect(0, 0, hint_wrap_width(width()), 200),
                                                Qt::AlignCenter | Qt::TextWordWrap, hint);
        _hint_rect = annotation_hint_box(QSize(text.width(), std::min(200, text.height())), sel, toolbar_rect,
                                         size());
    }
    _label_rect = sel.isEmpty() ? QRect()
                                : annotation_label_box(metrics.boundingRect(_label_text(sel)).size(), sel,
                                                       toolbar_rect, _hint_rect, size());
    if (handles)
        handles->update(QRegion(old_label) + QRegion(old_hint) + QRegion(_label_rect) + QRegion(_hint_rect));
}

bool ScreenOverlay::_loupe_visible() const
{
    return !annotating() && show_magnifier && cursor_pos && !pixmap.isNull() && !vanishing && !waiting;
}

// The loupe's antialiased outline reaches a pixel beyond its rectangle.
QRegion ScreenOverlay::_adornments() const
{
    return QRegion(_label_rect) + QRegion(_magnifier_rect.adjusted(-2, -2, 2, 2));
}

// ---- mouse and keys ----

void ScreenOverlay::mousePressEvent(QMouseEvent *event)
{
    if (waiting)
        return;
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
        const QString edges = edge_hit(event->pos(), selection(), size());
        if (!edges.isEmpty())
            resizing = Resizing{edges, event->pos(), selection()};
        return;
    }
    origin = current = cursor_pos = event->pos();
    update();
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent *event)
{
    const QRect old_selection = selection();
    const QRegion old_adornments = _adornments();
    cursor_pos = event->pos();
    if (resizing) {
        resize_to(event->pos());
        return;
    }
    if (annotating()) {
        setCursor(cursor_for_edges(edge_hit(event->pos(), selection(), size())));
        return;
    }
    if (origin) {
        current = _on_overlay(event->pos());
        _update_after_drag(old_selection, old_adornments);
        return;
    }
    if (_magnifier_rect.isEmpty() || !show_magnifier)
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
    if (_loupe_visible())
        region += _loupe().geometry.window.adjusted(-2, -2, 2, 2);
    update(region);
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && resizing) {
        _end_resizing(event->pos());
        return;
    }
    if (event->button() != Qt::LeftButton || !origin || annotating())
        return;
    cursor_pos = event->pos();
    current = _on_overlay(event->pos());
    const QRect sel = selection();
    if (sel.width() < 3 || sel.height() < 3) {
        origin.reset();
        current.reset();
        update();
        return;
    }
    _finish_selection(sel);
}

// The pointer held on a press reports positions beyond this screen (on a
// neighbour); the selection stops at its border.
QPoint ScreenOverlay::_on_overlay(const QPoint &pos) const
{
    return {std::clamp(pos.x(), 0, width()), std::clamp(pos.y(), 0, height())};
}

void ScreenOverlay::_finish_selection(const QRect &sel)
{
    if (annotate) {
        start_annotating(sel, region_image(sel));
        return;
    }
    emit finished(live ? live_read(sel) : region_image(sel));
}

void ScreenOverlay::leaveEvent(QEvent *)
{
    cursor_pos.reset();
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
    if (annotating() || !show_magnifier) {
        QWidget::wheelEvent(event);
        return;
    }
    const QPoint delta = event->angleDelta();
    const int d = delta.y() != 0 ? delta.y() : delta.x();
    if (d != 0) {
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
    if (annotating()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (key == Qt::Key_Escape || keymap::matches(keys, QStringLiteral("cancel"), event))
        emit finished(QImage());
    else if (key == Qt::Key_M || keymap::matches(keys, QStringLiteral("toggle_magnifier"), event))
        toggle_magnifier();
    else if (key == Qt::Key_Plus || key == Qt::Key_Equal)
        ctrl ? adjust_magnifier_zoom(1) : adjust_magnifier_pixel_count(1);
    else if (key == Qt::Key_Minus)
        ctrl ? adjust_magnifier_zoom(-1) : adjust_magnifier_pixel_count(-1);
    else if (key == Qt::Key_C || keymap::matches(keys, QStringLiteral("copy_color"), event))
        copy_magnifier_color(event->modifiers() & Qt::ShiftModifier);
    else
        QWidget::keyPressEvent(event);
}

}  // namespace snaplark::capture
