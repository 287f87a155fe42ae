#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "prepared_capture.h"
#include "region_news.h"

class QImage;
class QWidget;

namespace snaplark::config {
class Config;
}

namespace snaplark::app {

class OutsideWorld;
class ResultActions;
struct PendingWrite;
class CaptureTurn;

// The road of a capture up to its file: the trigger, the window out of the
// way and the delay, the screen read (with the region's file begun at the
// selection), the editor, and images opened from a file; the file then goes
// to the result actions.
class CapturePipeline : public QObject
{
    Q_OBJECT

public:
    // `settings` is the window's settings map: read for each capture, and
    // given the overlay's magnifier values after it (the overlay writes them
    // straight to the store). `window` is hidden during a capture.
    CapturePipeline(OutsideWorld &outside, config::Config &config, QVariantMap &settings, ResultActions &results,
                    QWidget *window);

    // A capture in `mode` (one of the window's modes), after `delay_ms` or
    // the set delay; a German refusal when one is under way.
    QString capture_as(const QString &mode, std::optional<int> delay_ms);
    // An image file handed over from outside, opened in the editor.
    QString edit_file(const QString &file);
    void open_image_in_editor();
    // From the trigger until the capture's action is under way.
    bool capturing() const { return _capturing; }
    // An image opened from a file is in the editor.
    bool editing() const { return _editing; }

signals:
    // The window was hidden for the capture and is wanted back.
    void window_wanted();
    // A capture file went to its action (the preferences may have changed).
    void captured();
    // A capture or an edit is over: what waited for it may go on.
    void ended();

private:
    void _run_capture(bool was_visible, const QString &mode, const std::shared_ptr<CaptureTurn> &turn);
    void _edit_capture(const QString &path, const QImage &image, const std::shared_ptr<PendingWrite> &write,
                       const std::shared_ptr<CaptureTurn> &turn);
    // A capture file ready for its action.
    void _handle_captured(const QString &path, const QString &action, const std::shared_ptr<CaptureTurn> &turn);
    void _edit_image_file(const QString &chosen, const QImage &image);
    void _end_capture();

    OutsideWorld &_outside;
    config::Config &_config;
    QVariantMap &_settings;
    ResultActions &_results;
    QWidget *_window;
    bool _capturing = false;
    bool _editing = false;
    // The region overlay's pictures, told while a capture runs.
    capture::RegionNews _region_news;
    // Region pictures written ahead of their confirm, with the world's writer.
    PreparedCapture _prepared_capture;
};

}  // namespace snaplark::app
