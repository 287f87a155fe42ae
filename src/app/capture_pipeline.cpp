// The road of a capture: trigger, delay, screen read, temporary file, editor.
#include <cstring>
#include <memory>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "constants.h"
#include "editor/editor_window.h"
#include "editor/image_file.h"
#include "app_log.h"
#include "capture_pipeline.h"
#include "config.h"
#include "outside_world.h"
#include "paths.h"
#include "platform.h"
#include "region_news.h"
#include "result_actions.h"
#include "service/http_helper.h"
#include "window_rules.h"

namespace snaplark::app {

namespace {

// How long the network helper waits for a capture to end in a call.
constexpr int CAPTURE_WARM_MS = 60000;

// The overlay switches these straight in the store during a capture; the map
// follows, or the window's next save would undo the user's change.
void take_overlay_settings(QVariantMap &settings, const config::Config &config)
{
    settings[QStringLiteral("show_magnifier")] = config.flag(QStringLiteral("show_magnifier"));
    settings[QStringLiteral("magnifier_pixel_count")] = config.number(QStringLiteral("magnifier_pixel_count"));
    settings[QStringLiteral("magnifier_zoom")] = config.number(QStringLiteral("magnifier_zoom"));
}

// The program's windows on the screen now, but the main window, which the
// capture hides itself. Overlays kept between captures are hidden then.
QList<unsigned long> own_windows(const QWidget *main)
{
    QList<unsigned long> ids;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget != main && widget->isVisible() && widget->testAttribute(Qt::WA_WState_Created))
            ids << widget->winId();
    return ids;
}

// Whether the editor handed back the capture unchanged, so the file written
// meanwhile already holds it.
bool same_pixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    // The quick way for equal 32-bit formats compares rows in place, four bytes a pixel: 1920
    // pixels make 7680 bytes. It uses constScanLine because the non-const call would detach the
    // shared image and copy it.
    if (a.format() == b.format() && a.depth() == 32) {
        for (int row = 0; row < a.height(); ++row)
            if (std::memcmp(a.constScanLine(row), b.constScanLine(row), static_cast<size_t>(a.width()) * 4) != 0)
                return false;
        return true;
    }
    // Different formats, or pixels of another depth, cannot be compared byte by byte, so both
    // sides are brought to ARGB32 first. That costs two converted copies of the whole image.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < x.height(); ++row)
        if (std::memcmp(x.constScanLine(row), y.constScanLine(row), static_cast<size_t>(x.width()) * 4) != 0)
            return false;
    return true;
}

// Runs `start` once, after the first paint of a window of the editor, or
// after a second if none paints: work started then takes no core from the
// editor while it opens.
class AfterEditorPaint : public QObject
{
public:
    AfterEditorPaint(QObject *context, std::function<void()> start) : QObject(context), _start(std::move(start))
    {
        // The editor window does not exist yet at this point, so the filter sits on the
        // application and sees the events of every widget. As a child of `context` this object
        // goes away with it, and `start` is then not run.
        qApp->installEventFilter(this);
        // Needed beyond the slow case: the steps after the editor wait for the write that `start`
        // begins, so it must run even if no editor window ever paints.
        QTimer::singleShot(FALLBACK_MS, this, [this] { _fire(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Paint events go to child widgets too, hence the look at the top-level window. The cast
        // is allowed only after isWidgetType has confirmed a widget. The zero timer lets the paint
        // finish before the work begins.
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && qobject_cast<editor::ImageEditor *>(static_cast<QWidget *>(watched)->window()))
            QTimer::singleShot(0, this, [this] { _fire(); });
        return false;
    }

private:
    static constexpr int FALLBACK_MS = 1000;

    void _fire()
    {
        qApp->removeEventFilter(this);
        // Several paints and the fallback can each have queued a call by now. The exchange empties
        // `_start` before running it, so the first call does the work and later ones find nothing.
        if (_start)
            std::exchange(_start, nullptr)();
        deleteLater();
    }

    std::function<void()> _start;
};

}  // namespace

// The capture's file being written while the editor is open.
struct PendingWrite {
    // Joins two events that can come in either order: the end of the write and the closing of the
    // editor. Whichever comes second carries on. The write sets `done` and `error`; if the editor
    // closes first, it leaves its next step in `then`. Both sides run on the window's thread, so
    // no lock is needed.
    bool done = false;
    QString error;
    std::function<void(const QString &error)> then;
};

// One capture's hold on the trigger. Its road finishes it; an error on the
// way, wherever it is raised, finishes it when the last copy goes, so that
// later triggers are not dropped for good.
class CaptureTurn
{
public:
    explicit CaptureTurn(std::function<void()> end) : _end(std::move(end)) {}
    ~CaptureTurn() { finish(); }
    CaptureTurn(const CaptureTurn &) = delete;
    CaptureTurn &operator=(const CaptureTurn &) = delete;

    void finish()
    {
        if (auto end = std::exchange(_end, nullptr))
            logger::guarded(end);
    }

private:
    std::function<void()> _end;
};

CapturePipeline::CapturePipeline(OutsideWorld &outside, config::Config &config, QVariantMap &settings,
                                 ResultActions &results, QWidget *window)
    : QObject(window), _outside(outside), _config(config), _settings(settings), _results(results), _window(window),
      _prepared_capture(&outside.write_png)
{
}

QString CapturePipeline::capture_as(const QString &mode, std::optional<int> delay_ms)
{
    if (_capturing || _editing) {
        log().info(QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert"));
        return QStringLiteral("Eine Aufnahme läuft bereits.");
    }
    _capturing = true;
    auto turn = std::make_shared<CaptureTurn>([road = QPointer<CapturePipeline>(this)] {
        if (road)
            road->_end_capture();
    });
    // Most captures end in an upload: the network helper starts while the
    // user selects, not after the confirm.
    http::helper::warm_up(CAPTURE_WARM_MS);
    // A hotkey brings no event of ours: the overlay and the editor could not
    // take the keyboard with the old time.
    platform::refresh_user_time();
    _results.set_status(QStringLiteral("Aufnahme …"));
    const bool was_visible = _window->isVisible();
    if (was_visible)
        _window->hide();
    const bool region = mode == constants::SCREENSHOT_MODES_UI.first();
    const bool live = region && _settings.value(QStringLiteral("region_live")).toBool();
    const int delay = delay_ms ? *delay_ms + rules::capture_delay_ms(0, was_visible, live)
                               : rules::capture_delay_ms(_settings.value(QStringLiteral("delay")).toLongLong(),
                                                         was_visible, live);
    // Caught here rather than by the application: an error thrown through
    // Qt's timer would leave the timer, and the turn it holds, behind.
    QTimer::singleShot(delay, this, [this, was_visible, mode, turn] {
        logger::guarded([&] { _run_capture(was_visible, mode, turn); });
    });
    return {};
}

void CapturePipeline::_end_capture()
{
    _capturing = false;
    emit ended();
}

void CapturePipeline::_run_capture(bool was_visible, const QString &mode, const std::shared_ptr<CaptureTurn> &turn)
{
    bool annotate = mode == constants::SCREENSHOT_MODES_UI.first();
    capture::CaptureResult result;
    // The region's PNG is written while the user still annotates or decides.
    const QMetaObject::Connection early =
        connect(&_region_news, &capture::RegionNews::chosen, this,
                [this](const QImage &image) { _prepared_capture.prepare(image); });
    try {
        {
            // None of the program's own windows is part of a capture; they are
            // back before the editor opens.
            const platform::WindowsAside aside(own_windows(_window));
            const QString source = _settings.value(QStringLiteral("tool")).toString();
            result = _outside.capture_screen(mode, annotate, &_config, source,
                                              _settings.value(QStringLiteral("region_live")).toBool(), &_region_news);
        }
        disconnect(early);
        take_overlay_settings(_settings, _config);
    } catch (const std::exception &e) {
        disconnect(early);
        _prepared_capture.drop();
        take_overlay_settings(_settings, _config);
        const QString text = QStringLiteral("Aufnahme fehlgeschlagen: %1").arg(error_text(e));
        log().exception(logger::Level::Error, text, e);
        _results.report_error(text);
        if (was_visible)
            emit window_wanted();
        turn->finish();
        return;
    }
    if (was_visible)
        emit window_wanted();
    if (result.image.isNull()) {
        _prepared_capture.drop();
        log().info(QStringLiteral("Aufnahme abgebrochen"));
        _results.set_status(QStringLiteral("Aufnahme abgebrochen."));
        turn->finish();
        return;
    }
    if (result.copy_failed) {
        // The overlay is gone: the editor keeps the annotated image, from
        // where it can be copied again, saved or uploaded.
        log().error(QStringLiteral("Aufnahme nicht in die Zwischenablage gekommen, sie geht in den Editor"));
        _results.set_status(editor::COPY_FAILED, QStringLiteral("error"));
        annotate = false;
    }
    const auto written = [this, action = result.action, turn](const QString &path, const QString &error) {
        if (!error.isEmpty()) {
            log().error(QStringLiteral("Aufnahme nicht geschrieben: %1").arg(error));
            capture_file::remove_capture_file(path);
            _results.report_error(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
            turn->finish();
            return;
        }
        _handle_captured(path, action, turn);
    };
    // Confirmed without marks: the file begun at the selection holds it.
    if (annotate && _prepared_capture.take(result.image, written))
        return;
    _prepared_capture.drop();
    const QString path = capture_file::create_capture_file();
    if (path.isEmpty()) {
        log().error(QStringLiteral("Temporäre Aufnahmedatei nicht anlegbar in %1").arg(QDir::tempPath()));
        _results.report_error(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
        turn->finish();
        return;
    }
    if (annotate) {
        capture_file::write_in_background(
            result.image, path, this, [written, path](const QString &error) { written(path, error); },
            _outside.write_png);
        return;
    }
    // The file is written while the editor already shows the image: encoding
    // a large screen must not keep the editor from the user.
    auto write = std::make_shared<PendingWrite>();
    new AfterEditorPaint(this, [this, write, path, image = result.image] {
        capture_file::write_in_background(
            image, path, this,
            [this, write](const QString &error) {
                write->done = true;
                write->error = error;
                if (!error.isEmpty()) {
                    // Told at once, while the editor is still open: copying and
                    // saving from there need no file, so nothing is lost.
                    log().error(QStringLiteral("Aufnahme nicht geschrieben: %1").arg(error));
                    _results.report_error(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
                    if (QWidget *editor = QApplication::activeModalWidget())
                        _outside.warn(editor, constants::APP_NAME,
                                       QStringLiteral("Screenshot konnte nicht gespeichert werden"));
                }
                if (auto then = std::exchange(write->then, nullptr))
                    then(error);
            },
            _outside.write_png);
    });
    _edit_capture(path, result.image, write, turn);
}

void CapturePipeline::_edit_capture(const QString &path, const QImage &image,
                                   const std::shared_ptr<PendingWrite> &write, const std::shared_ptr<CaptureTurn> &turn)
{
    editor::EditResult edited;
    try {
        edited = _outside.edit_image(image, &_config, QString());
    } catch (...) {
        // The file being written for the editor is of no use any more.
        write->then = [path](const QString &) { capture_file::remove_capture_file(path); };
        if (write->done)
            std::exchange(write->then, nullptr)(write->error);
        throw;
    }
    auto after_write = [this, path, image, edited, turn](const QString &write_error) {
        if (edited.image.isNull()) {
            capture_file::remove_capture_file(path);
            _results.set_status(QStringLiteral("Aufnahme verworfen."));
            turn->finish();
            return;
        }
        if (edited.action == QLatin1String("saved")) {
            capture_file::remove_capture_file(path);
            _results.set_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
            turn->finish();
            return;
        }
        if (write_error.isEmpty() && same_pixels(edited.image, image)) {
            _handle_captured(path, edited.action, turn);
            return;
        }
        capture_file::write_in_background(
            edited.image, path, this,
            [this, path, action = edited.action, turn](const QString &error) {
                if (!error.isEmpty()) {
                    log().error(QStringLiteral("Bearbeitete Aufnahme nicht geschrieben: %1").arg(error));
                    capture_file::remove_capture_file(path);
                    _results.report_error(QStringLiteral("Bearbeitete Aufnahme konnte nicht gespeichert werden"));
                    turn->finish();
                    return;
                }
                _handle_captured(path, action, turn);
            },
            _outside.write_png);
    };
    if (write->done)
        after_write(write->error);
    else
        write->then = after_write;
}

// A capture file ready for its action: annotated in the overlay, or edited
// in the editor window by `_edit_capture` before.
void CapturePipeline::_handle_captured(const QString &path, const QString &action,
                                     const std::shared_ptr<CaptureTurn> &turn)
{
    emit captured();
    _results.dispatch(path, action);
    turn->finish();
}

void CapturePipeline::open_image_in_editor()
{
    // The folder last opened from, else the pictures folder, else home.
    QString start = _config.text(QStringLiteral("open_folder"));
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = paths::pictures_dir();
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString chosen = _outside.ask_open_path(_window, QStringLiteral("Bild öffnen"), start,
                                         QStringLiteral("Bilder (*.png *.jpg *.jpeg *.bmp *.webp);;Alle Dateien (*)"));
    if (chosen.isEmpty())
        return;
    _config.set(QStringLiteral("open_folder"), QFileInfo(chosen).absolutePath());
    const editor::ImageFileRead read = editor::read_image_file(chosen);
    if (read.image.isNull()) {
        log().warning(QStringLiteral("Bild nicht geöffnet: %1").arg(read.error));
        _outside.warn(_window, QStringLiteral("Bild öffnen"), read.error);
        return;
    }
    _edit_image_file(chosen, read.image);
}

QString CapturePipeline::edit_file(const QString &file)
{
    if (_capturing || _editing)
        return QStringLiteral("Eine Aufnahme oder Bearbeitung läuft bereits.");
    // Read here, before the call is answered: the caller learns why a file
    // was refused, and nothing past the size caps is decoded.
    const editor::ImageFileRead read = editor::read_image_file(file);
    if (read.image.isNull()) {
        log().warning(QStringLiteral("Bild nicht geöffnet: %1").arg(read.error));
        return read.error;
    }
    log().info(QStringLiteral("Editor für %1").arg(file));
    // The editor runs its own event loop: the call is answered first.
    _editing = true;
    QTimer::singleShot(0, this, [this, file, image = read.image] {
        platform::refresh_user_time();
        _edit_image_file(file, image);
    });
    return {};
}

void CapturePipeline::_edit_image_file(const QString &chosen, const QImage &image)
{
    _editing = true;
    const editor::EditResult edited = _outside.edit_image(image, &_config, chosen);
    _editing = false;
    log().info(QStringLiteral("Editor beendet: %1")
                   .arg(edited.image.isNull() ? QStringLiteral("verworfen") : edited.action));
    emit ended();
    if (edited.image.isNull())
        return;
    if (edited.action == QLatin1String("saved")) {
        _results.set_status(QStringLiteral("Bild gespeichert."), QStringLiteral("ok"));
        return;
    }
    if (edited.action == capture::COPY) {
        _results.set_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
        return;
    }
    const QString path = capture_file::create_capture_file();
    if (path.isEmpty()) {
        log().error(QStringLiteral("Temporäre Aufnahmedatei nicht anlegbar in %1").arg(QDir::tempPath()));
        return;
    }
    capture_file::write_in_background(
        edited.image, path, this,
        [this, path, action = edited.action](const QString &error) {
            if (!error.isEmpty()) {
                log().error(QStringLiteral("Bild nicht geschrieben: %1").arg(error));
                capture_file::remove_capture_file(path);
                return;
            }
            if (action == capture::OCR)
                _results.recognize_text(path);
            else
                _results.upload(path);
        },
        _outside.write_png);
}

}  // namespace snaplark::app
