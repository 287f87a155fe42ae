#pragma once

#include <optional>

#include <functional>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include "capture.h"
#include "editor/keymap.h"
#include "magnifier.h"
#include "overlay_geometry.h"

class QFrame;
class QScreen;

namespace snaplark::config {
class Config;
}
namespace snaplark::editor {
class Canvas;
class PrivacyGuard;
class ToolPanel;
}  // namespace snaplark::editor

namespace snaplark::capture {

class HandleLayer;
class RegionNews;

// One frameless full-screen window per screen on which a region is chosen,
// frozen (a picture of the screen) or live (the desktop shows through).
// After a selection with annotate it becomes an in-place editor.
class ScreenOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int LIVE_HIDE_MS = 250;
    static constexpr int DIM = 45;
    static constexpr int COPIED_FEEDBACK_MS = 1500;

    ScreenOverlay(QScreen *screen, bool annotate = false, config::Config *config = nullptr,
                  const QPixmap &pixmap = QPixmap(), bool live = false, const QString &source = AUTO,
                  bool deferred = false);
    ~ScreenOverlay() override;

    void sync_to_screen();
    qreal dpr() const;
    void freeze(const QPixmap &picture);
    QRect selection() const;
    bool annotating() const { return canvas != nullptr; }

    // Keeping a hidden overlay for another capture: put_away drops what the
    // last selection built (annotation widgets, shortcuts, selection);
    // reuse sets it up as construction would, with the new screen picture
    // copied into the existing one so no new buffer is touched.
    void put_away();
    // picture: the screen read through shared memory, or null and then
    // fallback, a picture as construction takes it.
    void reuse(bool annotate, config::Config *config, const QString &source, const QImage &picture,
               const QPixmap &fallback = QPixmap());

    // The pixels under a selection: cut from the picture (frozen) or a
    // transparent placeholder of that size (live).
    QImage region_image(const QRect &sel) const;
    // Hides the whole group, waits, reads this screen and cuts the selection;
    // null when the read failed.
    QImage live_read(const QRect &sel);

    // Magnifier; every change reaches all overlays of the group and the settings.
    void adjust_magnifier_pixel_count(int step);
    void adjust_magnifier_zoom(int step);
    void toggle_magnifier();
    void copy_magnifier_color(bool rgb_format = false);

    // In-place annotation.
    void start_annotating(const QRect &sel, const QImage &image);
    void place_toolbar();
    void save_local();
    void save_as();
    void copy();
    void recognize_text();
    void confirm();
    void cancel();

    // Handles, resizing and moving.
    void resize_to(const QPoint &pos);
    void move_selection(const QString &phase, const QPoint &global);
    void set_selection(const QRect &sel, bool keep_on_screen = true);

    // Every overlay of one selection, this one included; magnifier changes
    // reach all of them and one screen's end ends them all.
    void set_group(const QList<QPointer<ScreenOverlay>> &group) { _group = group; }

    // Null once the screen is gone (removed during the selection).
    QScreen *screen_ref() const { return _screen_ref; }
    QString source() const { return _source; }
    // The frozen picture of the screen; null while live or waiting for it.
    const QPixmap &pixmap() const { return _pixmap; }
    std::optional<QPoint> cursor_pos() const { return _cursor_pos; }
    // "upload" until a toolbar action chose another.
    QString action() const { return _action; }

    bool show_magnifier() const { return _magnifier.shown; }
    int magnifier_zoom() const { return _magnifier.zoom; }
    int magnifier_pixel_count() const { return _magnifier.pixel_count; }
    // The colour just copied, shown in the loupe for a moment; empty otherwise.
    QString copied_feedback() const { return _copied_feedback; }
    // Told of the frozen picture of each selection, while a capture runs.
    RegionNews *region_news = nullptr;

    // The loupe's texts and place for the current cursor, as painting uses them.
    Loupe loupe() const;
    // Where the loupe, the size label and the tool hint were painted last;
    // empty when not shown.
    QRect magnifier_rect() const { return _magnifier_rect; }
    QRect label_rect() const { return _label_rect; }
    QRect hint_rect() const { return _hint_rect; }
    // While annotating: the tool hint shown, the toolbar's side of the
    // selection ("below", "above", ...), whether the pointer is on an edge of
    // the selection, and the layer of the handles.
    QString hint() const { return _hint; }
    QString toolbar_side() const { return _toolbar_side; }
    bool edge_hover() const { return _edge_hover; }
    QWidget *handle_layer() const;
    // Watches the selection's picture for secrets; null when the setting is
    // off, live or not annotating.
    editor::PrivacyGuard *privacy_guard() const { return _guard; }

private:
    // Declared before the read-only views below that refer to them.
    bool _waiting = false;
    editor::Canvas *_canvas = nullptr;
    QFrame *_toolbar = nullptr;
    editor::ToolPanel *_panel = nullptr;

public:
    // Read-only views. Waiting: the overlay is shown before the screen's
    // picture, which freeze() brings. The annotation's widgets, null until a
    // selection with annotate.
    const bool &waiting = _waiting;
    editor::Canvas *const &canvas = _canvas;
    QFrame *const &toolbar = _toolbar;
    editor::ToolPanel *const &panel = _panel;

signals:
    void finished(const QImage &image);
    // After each paint; lets callers wait for a frame instead of sleeping.
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QScreen> _screen_ref;
    bool _live;
    QString _source;
    QList<QPointer<ScreenOverlay>> _group;
    bool _vanishing = false;
    QPixmap _pixmap;
    std::optional<QPoint> _cursor_pos;
    MagnifierSettings _magnifier;
    QRect _magnifier_rect;
    QString _copied_feedback;
    std::optional<QPoint> _origin;
    std::optional<QPoint> _current;
    bool _annotate;
    config::Config *_config;
    HandleLayer *_handles = nullptr;
    editor::PrivacyGuard *_guard = nullptr;  // lives with the canvas
    QString _action = UPLOAD;
    QString _toolbar_side;
    bool _edge_hover = false;
    struct Resizing {
        QString edges;
        QPoint press;
        QRect selection;
    };
    std::optional<Resizing> _resizing;
    struct Moving {
        QPoint start;
        QRect selection;
    };
    std::optional<Moving> _moving;
    keymap::KeyMap _keys;
    QString _hint;

    const QImage &_picture() const;
    bool _loupe_visible() const;
    QFont _font(int points) const;
    // Areas painted last time, for repaints bounded by what changed.
    QRegion _adornments() const;
    void _update_after_drag(const QRect &old_selection, const QRegion &old_adornments);
    void _paint_selection(QPainter &painter, const QRect &sel);
    void _paint_instruction(QPainter &painter);
    QString _label_text(const QRect &sel) const;
    void _paint_label(QPainter &painter, const QRect &box, const QString &text);
    void _paint_hint(QPainter &painter, const QRect &box);
    void _place_annotation_adornments();
    void _paint_annotation_adornments(QPainter &painter);
    void _paint_loupe(QPainter &painter);
    void _for_group(const std::function<void(ScreenOverlay &)> &apply);
    QPoint _on_overlay(const QPoint &pos) const;
    void _finish_selection(const QRect &sel);
    bool _canvas_event(QEvent *event);
    void _end_resizing(const QPoint &pos);
    void _load_settings();
    // The overlay's screen was removed: the selection ends on every screen.
    void _screen_gone();

    mutable QImage _image;
    QRect _label_rect;
    QRect _hint_rect;
    bool _shortcuts_installed = false;

    friend class HandleLayer;
};

// Paints the eight handles above the canvas, and while annotating the size
// label and the tool hint, which the canvas would cover; mouse events pass
// through.
class HandleLayer : public QWidget
{
public:
    explicit HandleLayer(ScreenOverlay *overlay);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ScreenOverlay *_overlay;
};

// Covers every screen with an overlay and waits for the first to finish.
class RegionSelector
{
public:
    static constexpr int SETTLE_MS = 200;

    static QList<ScreenOverlay *> overlays(bool annotate = false, config::Config *config = nullptr,
                                           const QString &source = AUTO, bool live = false);
    static CaptureResult select(QList<ScreenOverlay *> overlays = {}, bool annotate = false,
                                config::Config *config = nullptr, const QString &source = AUTO,
                                bool live = false, RegionNews *news = nullptr);
};

}  // namespace snaplark::capture
