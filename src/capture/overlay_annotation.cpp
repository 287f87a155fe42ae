// The overlay as an in-place editor: toolbar, actions, handles, resizing and
// moving the selection with everything drawn on it.
#include <QBoxLayout>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include "editor/canvas.h"
#include "editor/privacy_guard.h"
#include "ocr/ocr.h"
#include "overlay.h"
#include "region_news.h"
#include "editor/tool_panel.h"

namespace snaplark::capture {

namespace {

// NoFocus leaves the keyboard focus on the canvas when the button is clicked. The button starts
// without a parent, so the caller has to add it to a layout, which hands ownership to that
// layout's widget.
QPushButton *push_button(const QString &text, const QString &tooltip)
{
    auto *button = new QPushButton(text);
    button->setToolTip(tooltip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

// Builds the editor on top of the overlay: sel is in logical overlay coordinates, image holds its
// picture pixels. The widget pointers are overwritten without a check, so the widgets of an
// earlier selection have to be gone before this runs again.
void ScreenOverlay::start_annotating(const QRect &sel, const QImage &image)
{
    _toolbar = new QFrame(this);
    // Styled by the application's sheet: a sheet of its own would make Qt
    // restyle every widget added to the bar.
    _toolbar->setObjectName(QStringLiteral("captureToolbar"));
    auto *layout = new QHBoxLayout(_toolbar);
    layout->setContentsMargins(8, 6, 8, 6);
    // The bar always takes the layout's size hint as its fixed size; place_toolbar has to lift
    // that limit when the bar shrinks.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    _panel = new editor::ToolPanel(_config, _toolbar, true);
    layout->addWidget(_panel);

    // Asked once, so that the button and the shortcut further down are either both there or both
    // absent.
    const bool ocr_available = ocr::available();
    auto *cancel_button = push_button(QStringLiteral("Abbrechen"),
                                      QStringLiteral("%1 oder Rechtsklick").arg(_panel->key_label(QStringLiteral("cancel"))));
    auto *copy_button = push_button(
        QStringLiteral("Kopieren"),
        QStringLiteral("In die Zwischenablage, ohne Hochladen (%1)").arg(_panel->key_label(QStringLiteral("copy"))));
    auto *upload_button = push_button(QStringLiteral("Hochladen"), _panel->key_label(QStringLiteral("upload")));
    upload_button->setObjectName(QStringLiteral("primaryButton"));
    connect(cancel_button, &QPushButton::clicked, this, &ScreenOverlay::cancel);
    connect(copy_button, &QPushButton::clicked, this, &ScreenOverlay::copy);
    connect(upload_button, &QPushButton::clicked, this, &ScreenOverlay::confirm);
    _panel->top_row()->addWidget(cancel_button);
    _panel->top_row()->addWidget(copy_button);
    if (ocr_available) {
        auto *text_button = push_button(
            QStringLiteral("Text"),
            QStringLiteral("Text erkennen und kopieren, ohne Hochladen (%1)").arg(_panel->key_label(QStringLiteral("ocr"))));
        connect(text_button, &QPushButton::clicked, this, &ScreenOverlay::recognize_text);
        _panel->top_row()->addWidget(text_button);
    }
    _panel->top_row()->addWidget(upload_button);

    auto *save_button = new QToolButton;
    save_button->setObjectName(QStringLiteral("saveButton"));
    save_button->setText(QStringLiteral("Speichern"));
    save_button->setToolTip(QStringLiteral("Lokal speichern (Strg+S) / Speichern unter … (Strg+Umschalt+S)"));
    save_button->setFocusPolicy(Qt::NoFocus);
    save_button->setPopupMode(QToolButton::MenuButtonPopup);
    auto *menu = new QMenu(save_button);
    menu->addAction(QStringLiteral("Lokal speichern"), this, &ScreenOverlay::save_local);
    menu->addAction(QStringLiteral("Speichern unter …"), this, &ScreenOverlay::save_as);
    save_button->setMenu(menu);
    connect(save_button, &QToolButton::clicked, this, &ScreenOverlay::save_local);
    (_panel->bottom_row() ? _panel->bottom_row() : _panel->top_row())->addWidget(save_button);

    _canvas = new editor::Canvas(image, _panel, this,
                                [this](const QString &phase, const QPoint &global) { move_selection(phase, global); });
    _canvas->set_live(_live);
    // The canvas image is in picture pixels and the overlay in logical ones: at a ratio of 1.5 an
    // image 300 pixels wide is shown 200 wide.
    _canvas->set_scale(1.0 / dpr());
    _canvas->move(sel.topLeft());
    // Lets _canvas_event see mouse events before the canvas does.
    _canvas->installEventFilter(this);
    _canvas->show();

    // A live overlay has no picture to scan yet. The guard's button goes in directly before the
    // upload button, and ahead of the first place_toolbar so that the bar is measured with it.
    if (!_live && editor::PrivacyGuard::wanted(_config)) {
        _guard = new editor::PrivacyGuard(_canvas, this);
        _panel->top_row()->insertWidget(_panel->top_row()->indexOf(upload_button), _guard->button());
        connect(_guard, &editor::PrivacyGuard::uncovered_changed, this, [this] { place_toolbar(); });
        _guard->rescan();
    }

    // Siblings stack in order of creation, so the layer lies above the canvas because it is
    // created after it. The toolbar was created first and therefore needs the raise() below.
    _handles = new HandleLayer(this);
    _handles->setGeometry(rect());
    _handles->show();

    connect(_panel, &editor::ToolPanel::toolSelected, this, [this] { place_toolbar(); });
    place_toolbar();
    _toolbar->installEventFilter(this);
    _toolbar->show();
    _toolbar->raise();

    // The shortcuts belong to the overlay, not to the toolbar. A second set for the same keys
    // would be ambiguous to Qt, and activated would no longer be emitted.
    if (!_shortcuts_installed) {
        editor::Handlers extra{{QStringLiteral("upload"), [this] { confirm(); }},
                               {QStringLiteral("copy"), [this] { copy(); }},
                               {QStringLiteral("cancel"), [this] { cancel(); }}};
        if (ocr_available)
            extra.insert(QStringLiteral("ocr"), [this] { recognize_text(); });
        _panel->install_shortcuts(this, extra);
        auto *save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
        connect(save, &QShortcut::activated, this, &ScreenOverlay::save_local);
        auto *save_as_key = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), this);
        connect(save_as_key, &QShortcut::activated, this, &ScreenOverlay::save_as);
        _shortcuts_installed = true;
    }
    _hint = _panel->hint_text();
    connect(_panel, &editor::ToolPanel::hintChanged, this, [this](const QString &text) {
        _hint = text;
        _place_annotation_adornments();
    });
    _place_annotation_adornments();
    _canvas->setFocus();
    update();
    if (!_live && region_news)
        region_news->tell(_canvas->base);
}

// Fits the bar to its content, then places it beside the selection. Once the event filter is
// installed, a resize made here comes back as a nested call; that ends by itself, since Qt sends a
// resize event only when the size really changes.
void ScreenOverlay::place_toolbar()
{
    if (!_toolbar)
        return;
    const auto refit = [this] {
        _toolbar->layout()->activate();
        _toolbar->adjustSize();
    };
    const auto icons_only = [this, &refit] {
        _panel->set_icon_only(true);
        // The fixed size constraint has set minimum and maximum to the old, wider size; both are
        // cleared before the bar is measured again.
        _toolbar->setMinimumSize(0, 0);
        _toolbar->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        refit();
    };
    const auto showing_text = [this] {
        for (QPushButton *b : _panel->tool_buttons)
            if (!b->text().isEmpty())
                return true;
        return false;
    };
    refit();
    // On an overlay 1920 wide, a bar of up to 1904 keeps its texts. Nothing in this method brings
    // the texts back once they are dropped.
    if (_toolbar->width() > width() - 16 && showing_text())
        icons_only();
    ToolbarPlacement placement = toolbar_position(selection(), _toolbar->size(), size(), _toolbar_side);
    // Inside means that the bar covers part of the selection, so the narrower icon form gets a try
    // at a place outside. The remembered side is cleared so that it does not influence this second
    // choice.
    if (placement.side == QLatin1String("inside") && showing_text()) {
        icons_only();
        _toolbar_side.clear();
        placement = toolbar_position(selection(), _toolbar->size(), size(), _toolbar_side);
    }
    _toolbar_side = placement.side;
    _toolbar->move(placement.pos);
    _place_annotation_adornments();
}

QWidget *ScreenOverlay::handle_layer() const { return _handles; }

void ScreenOverlay::save_local()
{
    // Set before confirm(), which decides by the action whether the privacy check applies and then
    // emits finished, when receivers can read action().
    _action = SAVE;
    confirm();
}

void ScreenOverlay::save_as()
{
    _action = SAVE_AS;
    confirm();
}

void ScreenOverlay::copy()
{
    _action = COPY;
    confirm();
}

void ScreenOverlay::recognize_text()
{
    _action = OCR;
    confirm();
}

// Ends the editing with the finished picture. A live selection is first turned into a frozen one
// by reading the screen now; if that fails, a null image is emitted, just as cancel() does.
void ScreenOverlay::confirm()
{
    if (!annotating())
        return;
    _panel->save_settings();
    if (_live) {
        _canvas->commit_text();
        const QImage image = live_read(selection());
        if (image.isNull()) {
            emit finished(QImage());
            return;
        }
        _canvas->set_live(false);
        // The selection has not moved, only its placeholder is replaced by real pixels, hence no
        // offset for the drawings.
        _canvas->rebase(image, QPointF(0, 0));
    }
    _canvas->commit_text();
    // Only uploads ask the guard. When it declines, finished is not emitted and the editor stays
    // open.
    if (_action == UPLOAD && _guard && !_guard->clear_for_upload())
        return;
    emit finished(_canvas->result());
}

void ScreenOverlay::cancel() { emit finished(QImage()); }

// ---- handles ----

void ScreenOverlay::resize_to(const QPoint &pos)
{
    if (!_resizing)
        return;
    // Computed from the press position and the selection at that time, not from the previous step,
    // so rounding and clamping cannot add up during a drag.
    set_selection(resized_selection(_resizing->edges, _resizing->press, pos, _resizing->selection, size()));
}

void ScreenOverlay::_end_resizing(const QPoint &pos)
{
    // The last position is applied before the reset, because resize_to does nothing without
    // _resizing.
    resize_to(pos);
    _resizing.reset();
}

// The canvas reports global positions because it moves along under the pointer, which would make
// its own coordinates shift during the drag. Phases other than "start" are ignored until a start
// was seen; "end" still applies its position.
void ScreenOverlay::move_selection(const QString &phase, const QPoint &global)
{
    const QPoint pos = mapFromGlobal(global);
    if (phase == QLatin1String("start")) {
        _moving = Moving{pos, selection()};
        return;
    }
    if (!_moving)
        return;
    // False: the drawings travel with the selection instead of staying over their spot on the
    // screen.
    set_selection(moved_selection(_moving->start, pos, _moving->selection, size()), false);
    if (phase == QLatin1String("end"))
        _moving.reset();
}

void ScreenOverlay::set_selection(const QRect &sel, bool keep_on_screen)
{
    const QRect previous = selection();
    if (sel == previous)
        return;
    // The shift of the picture itself, in whole pixels: a fractional ratio
    // times the change, rounded again at every step of a drag, would let
    // redactions creep away from what they cover.
    const qreal ratio = dpr();
    // With a ratio of 1.5, moving the left edge from 101 to 100 goes from pixel 151 (151.5
    // truncated) to 150, so the offset is 1 and not 1.5.
    const QPointF offset = keep_on_screen
        ? QPointF(source_rect(previous, ratio).topLeft() - source_rect(sel, ratio).topLeft())
        : QPointF(0, 0);
    _origin = sel.topLeft();
    // One past the last pixel: for x 10 and width 5 this is 15, where QRect::right() would give 14
    // and lose a pixel.
    _current = QPoint(sel.x() + sel.width(), sel.y() + sel.height());
    if (_canvas) {
        _canvas->rebase(region_image(sel), offset);
        _canvas->move(sel.topLeft());
        if (_guard)
            _guard->rescan();
        if (!_live && region_news)
            region_news->tell(_canvas->base);
    }
    // Reads selection(), so it has to follow the new corners.
    place_toolbar();
    update();
    if (_handles)
        _handles->update();
}

bool ScreenOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (_toolbar && watched == _toolbar && event->type() == QEvent::Resize)
        place_toolbar();
    // A true result keeps the event from the canvas; the toolbar's resize above is only observed
    // and passed on.
    if (_canvas && watched == _canvas)
        return _canvas_event(event);
    return QWidget::eventFilter(watched, event);
}

// Mouse events on the canvas meet the handle zones first: next to a screen
// border the handles lie over the canvas.
bool ScreenOverlay::_canvas_event(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Canvas positions count from the corner of the selection, while the handle geometry is in
    // overlay coordinates.
    const QPoint pos = _canvas->mapTo(this, mouse->pos());
    if (_resizing) {
        if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
            _end_resizing(pos);
        else if (type == QEvent::MouseMove)
            resize_to(pos);
        // Presses and releases of other buttons are swallowed too, so the canvas cannot start
        // drawing in the middle of a resize.
        return true;
    }
    const QString edges = edge_hit(pos, selection(), size());
    if (type == QEvent::MouseButtonPress) {
        // A press with a modifier key held goes to the canvas even on an edge.
        if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier && !edges.isEmpty()) {
            _resizing = Resizing{edges, pos, selection()};
            return true;
        }
        return false;
    }
    // Only without a button held: a stroke drawn across an edge stays with the canvas.
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        if (!edges.isEmpty()) {
            _canvas->setCursor(cursor_for_edges(edges));
            _edge_hover = true;
            return true;
        }
        // Restores the tool's cursor once on leaving the edge, not at every move.
        if (_edge_hover) {
            _edge_hover = false;
            _canvas->restore_cursor();
        }
    }
    return false;
}

HandleLayer::HandleLayer(ScreenOverlay *overlay) : QWidget(overlay), _overlay(overlay)
{
    // Lets mouse events reach the widgets below, although the layer covers the whole overlay.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void HandleLayer::paintEvent(QPaintEvent *)
{
    const QRect sel = _overlay->selection();
    if (sel.isEmpty())
        return;
    QPainter painter(this);
    // Painted first, so that the handles lie over the label and the hint.
    _overlay->_paint_annotation_adornments(painter);
    painter.setPen(QPen(QColor(8, 10, 12, 200), 1));
    painter.setBrush(ACCENT);
    // A one pixel pen makes drawRect cover one pixel more each way, so a square of 8 is passed as
    // 7 to fill exactly 8.
    for (const QRect &square : handle_squares(sel, _overlay->size()))
        painter.drawRect(square.adjusted(0, 0, -1, -1));
}

}  // namespace snaplark::capture
