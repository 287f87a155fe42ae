// The road of a capture: trigger, delay, screen read, temporary file, editor,
// and the result actions with their workers.
#include <cstring>
#include <memory>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "service/gallery_window.h"
#include "constants.h"
#include "editor/editor_window.h"
#include "editor/image_file.h"
#include "outside_world.h"
#include "region_news.h"
#include "kept_captures.h"
#include "kept_panel.h"
#include "logger.h"
#include "main_window.h"
#include "ocr/ocr.h"
#include "paths.h"
#include "platform.h"
#include "service/account.h"
#include "service/http_helper.h"
#include "preference_sync.h"
#include "service/uploader.h"
#include "utils.h"
#include "window_rules.h"
#include "worker_run.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

constexpr int PREFERENCE_PUSH_DELAY_MS = 1000;
// How long the network helper waits for a capture to end in a call.
constexpr int CAPTURE_WARM_MS = 60000;
// How many files handed over from outside may wait for their upload at once.
constexpr int MAX_HANDED_UPLOADS = 20;

// A local copy into the save folder; none when the folder is unusable or the
// copy failed. Any thread.
std::optional<QString> save_locally(const QString &path, const QString &folder, const QString &pattern)
{
    if (!paths::ensure_save_folder(folder)) {
        log().warning(
            QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.").arg(folder));
        return std::nullopt;
    }
    const QString trimmed = pattern.trimmed();
    try {
        return utils::ScreenshotFileManager::save_screenshot(
            path, folder, trimmed.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : trimmed);
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: %1").arg(error_text(e)));
        return std::nullopt;
    }
}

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
    if (a.format() == b.format() && a.depth() == 32) {
        for (int row = 0; row < a.height(); ++row)
            if (std::memcmp(a.constScanLine(row), b.constScanLine(row), static_cast<size_t>(a.width()) * 4) != 0)
                return false;
        return true;
    }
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
        qApp->installEventFilter(this);
        QTimer::singleShot(FALLBACK_MS, this, [this] { _fire(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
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
        if (_start)
            std::exchange(_start, nullptr)();
        deleteLater();
    }

    std::function<void()> _start;
};

}  // namespace

// The capture's file being written while the editor is open.
struct PendingWrite {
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

void SnaplarkWindow::take_screenshot() { capture_as(current_mode(), std::nullopt); }

QString SnaplarkWindow::capture_as(const QString &mode, std::optional<int> delay_ms)
{
    if (!account) {
        show_window();
        return QStringLiteral("Nicht angemeldet: bitte zuerst im Fenster anmelden.");
    }
    if (capturing || editing) {
        log().info(QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert"));
        return QStringLiteral("Eine Aufnahme läuft bereits.");
    }
    capturing = true;
    auto turn = std::make_shared<CaptureTurn>([window = QPointer<SnaplarkWindow>(this)] {
        if (window)
            window->_end_capture();
    });
    // Most captures end in an upload: the network helper starts while the
    // user selects, not after the confirm.
    http::helper::warm_up(CAPTURE_WARM_MS);
    // A hotkey brings no event of ours: the overlay and the editor could not
    // take the keyboard with the old time.
    platform::refresh_user_time();
    _set_upload_status(QStringLiteral("Aufnahme …"));
    const bool was_visible = isVisible();
    if (was_visible)
        hide();
    const bool region = mode == constants::SCREENSHOT_MODES_UI.first();
    const bool live = region && settings.value(QStringLiteral("region_live")).toBool();
    const int delay = delay_ms ? *delay_ms + rules::capture_delay_ms(0, was_visible, live)
                               : rules::capture_delay_ms(settings.value(QStringLiteral("delay")).toLongLong(),
                                                         was_visible, live);
    // Caught here rather than by the application: an error thrown through
    // Qt's timer would leave the timer, and the turn it holds, behind.
    QTimer::singleShot(delay, this, [this, was_visible, mode, turn] {
        logger::guarded([&] { _run_capture(was_visible, mode, turn); });
    });
    return {};
}

void SnaplarkWindow::_end_capture()
{
    capturing = false;
    _prefs->release_held_pull();
}

void SnaplarkWindow::_run_capture(bool was_visible, const QString &mode, const std::shared_ptr<CaptureTurn> &turn)
{
    bool annotate = mode == constants::SCREENSHOT_MODES_UI.first();
    capture::CaptureResult result;
    // The region's PNG is written while the user still annotates or decides.
    const QMetaObject::Connection early =
        connect(&_region_news, &capture::RegionNews::chosen, this,
                [this](const QImage &image) { prepared_capture.prepare(image); });
    try {
        {
            // None of the program's own windows is part of a capture; they are
            // back before the editor opens.
            const platform::WindowsAside aside(own_windows(this));
            result = _outside->capture_screen(mode, annotate, &config, settings.value(QStringLiteral("tool")).toString(),
                                             settings.value(QStringLiteral("region_live")).toBool(), &_region_news);
        }
        disconnect(early);
        take_overlay_settings(settings, config);
    } catch (const std::exception &e) {
        disconnect(early);
        prepared_capture.drop();
        take_overlay_settings(settings, config);
        const QString text = QStringLiteral("Aufnahme fehlgeschlagen: %1").arg(error_text(e));
        log().exception(logger::Level::Error, text, e);
        emit upload_error_signal(text);
        if (was_visible)
            show_window();
        turn->finish();
        return;
    }
    if (was_visible)
        show_window();
    if (result.image.isNull()) {
        prepared_capture.drop();
        log().info(QStringLiteral("Aufnahme abgebrochen"));
        _set_upload_status(QStringLiteral("Aufnahme abgebrochen."));
        turn->finish();
        return;
    }
    if (result.copy_failed) {
        // The overlay is gone: the editor keeps the annotated image, from
        // where it can be copied again, saved or uploaded.
        log().error(QStringLiteral("Aufnahme nicht in die Zwischenablage gekommen, sie geht in den Editor"));
        _set_upload_status(editor::COPY_FAILED, QStringLiteral("error"));
        annotate = false;
    }
    const auto written = [this, action = result.action, turn](const QString &path, const QString &error) {
        if (!error.isEmpty()) {
            log().error(QStringLiteral("Aufnahme nicht geschrieben: %1").arg(error));
            capture_file::remove_capture_file(path);
            emit upload_error_signal(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
            turn->finish();
            return;
        }
        _handle_captured(path, action, turn);
    };
    // Confirmed without marks: the file begun at the selection holds it.
    if (annotate && prepared_capture.take(result.image, written))
        return;
    prepared_capture.drop();
    const QString path = capture_file::create_capture_file();
    if (path.isEmpty()) {
        log().error(QStringLiteral("Temporäre Aufnahmedatei nicht anlegbar in %1").arg(QDir::tempPath()));
        emit upload_error_signal(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
        turn->finish();
        return;
    }
    if (annotate) {
        capture_file::write_in_background(
            result.image, path, this, [written, path](const QString &error) { written(path, error); }, _outside->write_png);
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
                    emit upload_error_signal(QStringLiteral("Screenshot konnte nicht gespeichert werden"));
                    if (QWidget *editor = QApplication::activeModalWidget())
                        _outside->warn(editor, constants::APP_NAME, QStringLiteral("Screenshot konnte nicht gespeichert werden"));
                }
                if (auto then = std::exchange(write->then, nullptr))
                    then(error);
            },
            _outside->write_png);
    });
    _edit_capture(path, result.image, write, turn);
}

void SnaplarkWindow::_edit_capture(const QString &path, const QImage &image,
                                   const std::shared_ptr<PendingWrite> &write, const std::shared_ptr<CaptureTurn> &turn)
{
    editor::EditResult edited;
    try {
        edited = _outside->edit_image(image, &config, QString());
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
            _set_upload_status(QStringLiteral("Aufnahme verworfen."));
            turn->finish();
            return;
        }
        if (edited.action == QLatin1String("saved")) {
            capture_file::remove_capture_file(path);
            _set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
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
                    emit upload_error_signal(QStringLiteral("Bearbeitete Aufnahme konnte nicht gespeichert werden"));
                    turn->finish();
                    return;
                }
                _handle_captured(path, action, turn);
            },
            _outside->write_png);
    };
    if (write->done)
        after_write(write->error);
    else
        write->then = after_write;
}

// A capture file ready for its action: annotated in the overlay, or edited
// in the editor window by `_edit_capture` before.
void SnaplarkWindow::_handle_captured(const QString &path, const QString &action,
                                     const std::shared_ptr<CaptureTurn> &turn)
{
    QTimer::singleShot(PREFERENCE_PUSH_DELAY_MS, this, [this] { sync_prefs(true); });
    _dispatch(path, action);
    turn->finish();
}

void SnaplarkWindow::_dispatch(const QString &path, const QString &action)
{
    if (action == capture::OCR)
        _finish_ocr(path);
    else if (action == capture::COPY)
        _finish_copy(path);
    else if (action == capture::SAVE)
        _finish_save(path, false);
    else if (action == capture::SAVE_AS)
        _finish_save(path, true);
    else
        _start_upload(path);
}

void SnaplarkWindow::_start_upload(const QString &path) { _upload(path, QDateTime::currentDateTime(), true); }

void SnaplarkWindow::retry_upload(const QString &kept)
{
    const auto found = kept_captures::find(kept);
    if (!found || retrying.contains(kept))
        return;
    retrying << kept;
    _upload(kept, found->taken, false);
}

void SnaplarkWindow::_upload(const QString &path, const QDateTime &taken, bool first_try)
{
    _set_upload_status(QStringLiteral("Lade hoch …"));
    // The worker works on copies; only this thread writes the settings map.
    const bool local = first_try && settings.value(QStringLiteral("save_locally")).toBool();
    const QString folder = settings.value(QStringLiteral("local_save_path")).toString();
    const QString pattern = settings.value(QStringLiteral("filename_pattern")).toString();
    const bool direct = settings.value(QStringLiteral("direct_link")).toBool();
    const std::optional<QVariantMap> record = account;
    const QString trimmed = pattern.trimmed();
    QString name = QFileInfo(utils::format_screenshot_filename(
                                 trimmed.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : trimmed,
                                 QStringLiteral("Screenshot"), taken))
                       .fileName();
    if (QFileInfo(name).suffix().isEmpty())
        name += constants::SCREENSHOT_EXTENSION;
    auto outcome = std::make_shared<uploader::UploadResult>(false, QString());
    auto kept = std::make_shared<QString>(first_try ? QString() : path);
    run_worker(
        this,
        [=] {
            try {
                if (local)
                    save_locally(path, folder, pattern);
                *outcome = uploader::FileUploader().upload_file(path, record, direct, name);
                if (outcome->first)
                    log().info(QStringLiteral("Upload erfolgreich: %1").arg(outcome->second));
            } catch (const std::exception &e) {
                const QString text = QStringLiteral("Screenshot-Fehler: %1").arg(error_text(e));
                log().exception(logger::Level::Error, text, e);
                *outcome = {false, text};
            }
            if (outcome->first) {
                if (first_try)
                    capture_file::remove_capture_file(path);
                else
                    kept_captures::discard(path);
            } else if (first_try) {
                // What failed to go up stays, to be sent again later.
                *kept = kept_captures::keep(path, taken);
                if (kept->isEmpty())
                    log().error(QStringLiteral("Die Aufnahme bleibt unter %1").arg(path));
            }
        },
        [this, outcome, kept, path] {
            retrying.removeAll(path);
            if (!kept->isEmpty() || !outcome->first)
                kept_panel->refresh();
            if (outcome->first) {
                emit upload_success_signal(outcome->second);
                return;
            }
            offered_retry = *kept;
            emit upload_error_signal(outcome->second.isEmpty() ? QStringLiteral("Screenshot-Fehler: unbekannt")
                                                               : outcome->second);
        });
}

void SnaplarkWindow::_handle_upload_success(const QString &link)
{
    if (gallery_window && gallery_window->isVisible())
        gallery_window->reload();
    last_url = link;
    config.set(QStringLiteral("last_url"), last_url);
    _update_last_url();
    const bool copied = utils::ClipboardManager::set_clipboard(link, true);
    _set_upload_status(copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen."),
                       QStringLiteral("ok"));
    _notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), link);
}

void SnaplarkWindow::_handle_upload_error(const QString &message)
{
    // Only an upload's own failure offers to send its kept capture again.
    const QString kept = std::exchange(offered_retry, QString());
    log().error(prefixed(QStringLiteral("Upload fehlgeschlagen: "), message));
    if (message == uploader::REVOKED) {
        _close_gallery();
        account::sign_out(false);
        account.reset();
        show_page();
        _login_message(message);
        show_window();
        return;
    }
    _set_upload_status(message, QStringLiteral("error"));
    if (!kept.isEmpty()) {
        offered_retry = kept;
        retry_button->show();
        if (pages->currentIndex() == PAGE_MAIN)
            _fit();
    }
    if (!isVisible()) {
        _notify(QStringLiteral("Upload fehlgeschlagen"),
                kept.isEmpty() ? message
                               : message + QStringLiteral("\nDie Aufnahme ist aufbewahrt. Klicken für „Erneut hochladen“."),
                QSystemTrayIcon::Warning);
        retry_notified = !kept.isEmpty();
    }
}

void SnaplarkWindow::_notification_clicked()
{
    if (std::exchange(retry_notified, false) && !offered_retry.isEmpty())
        retry_upload(offered_retry);
}

void SnaplarkWindow::save_kept(const QString &kept)
{
    if (!kept_captures::is_kept(kept) || !QFileInfo::exists(kept))
        return;
    const auto saved = _save_capture(kept, true);
    if (saved)
        _set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
    else
        _set_upload_status(QStringLiteral("Speichern abgebrochen."));
}

void SnaplarkWindow::discard_kept(const QString &kept)
{
    if (!kept_captures::is_kept(kept) || retrying.contains(kept))
        return;
    if (!_outside->ask_question(this, QStringLiteral("Verwerfen"),
                      QStringLiteral("Diese Aufnahme endgültig verwerfen? Sie wurde nicht hochgeladen.")))
        return;
    kept_captures::discard(kept);
    if (offered_retry == kept)
        offered_retry.clear();
    kept_panel->refresh();
    _set_upload_status(QStringLiteral("Aufnahme verworfen."));
}

void SnaplarkWindow::_finish_copy(const QString &path)
{
    if (settings.value(QStringLiteral("save_locally")).toBool())
        save_locally(path, settings.value(QStringLiteral("local_save_path")).toString(),
                     settings.value(QStringLiteral("filename_pattern")).toString());
    capture_file::remove_capture_file(path);
    _set_upload_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
    _notify(QStringLiteral("Kopiert"), QStringLiteral("Screenshot liegt in der Zwischenablage."));
}

void SnaplarkWindow::_finish_ocr(const QString &path)
{
    _set_upload_status(QStringLiteral("Erkenne Text …"));
    auto outcome = std::make_shared<std::pair<QString, QString>>();
    run_worker(
        this,
        [path, outcome] {
            try {
                outcome->first = ocr::recognize(QImage(path));
            } catch (const ocr::OcrError &e) {
                outcome->second = e.message();
            } catch (const std::exception &e) {
                outcome->second = QStringLiteral("Texterkennung fehlgeschlagen: %1").arg(error_text(e));
                log().exception(logger::Level::Error, QStringLiteral("Texterkennung"), e);
            }
            capture_file::remove_capture_file(path);
        },
        [this, outcome] { emit ocr_done(outcome->first, outcome->second); });
}

void SnaplarkWindow::_ocr_done(const QString &text, const QString &error)
{
    if (!error.isEmpty()) {
        log().error(error);
        _set_upload_status(error, QStringLiteral("error"));
        _notify(QStringLiteral("Texterkennung"), error, QSystemTrayIcon::Warning);
        return;
    }
    if (text.trimmed().isEmpty()) {
        _set_upload_status(QStringLiteral("Kein Text erkannt."));
        _notify(QStringLiteral("Texterkennung"), QStringLiteral("Kein Text erkannt."));
        return;
    }
    const bool copied = utils::ClipboardManager::set_clipboard(text, true);
    if (copied)
        _set_upload_status(QStringLiteral("Text kopiert (%1 Zeichen).").arg(text.size()), QStringLiteral("ok"));
    else
        _set_upload_status(QStringLiteral("Text erkannt, Zwischenablage nicht erreichbar."), QStringLiteral("error"));
    _notify(copied ? QStringLiteral("Text kopiert") : QStringLiteral("Text erkannt"), rules::text_preview(text));
}

void SnaplarkWindow::_finish_save(const QString &path, bool save_as)
{
    const std::optional<QString> saved = _save_capture(path, save_as);
    if (saved) {
        _set_upload_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
        _notify(QStringLiteral("Gespeichert"), QFileInfo(*saved).fileName());
    } else {
        _set_upload_status(QStringLiteral("Speichern abgebrochen."));
    }
    capture_file::remove_capture_file(path);
}

std::optional<QString> SnaplarkWindow::_save_capture(const QString &path, bool save_as)
{
    std::optional<QString> saved;
    if (!save_as)
        saved = save_locally(path, settings.value(QStringLiteral("local_save_path")).toString(),
                             settings.value(QStringLiteral("filename_pattern")).toString());
    if (!saved) {
        const QString chosen = _ask_save_path(path);
        if (!chosen.isEmpty())
            saved = chosen;
    }
    return saved;
}

QString SnaplarkWindow::_ask_save_path(const QString &path)
{
    QString folder = settings.value(QStringLiteral("local_save_path")).toString();
    if (folder.isEmpty())
        folder = paths::pictures_dir();
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString pattern = settings.value(QStringLiteral("filename_pattern")).toString().trimmed();
    const QString name =
        utils::format_screenshot_filename(pattern.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : pattern);
    const QString chosen = _outside->ask_save_path(this, QStringLiteral("Screenshot speichern unter"), QDir(folder).filePath(name),
                                         QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"));
    if (chosen.isEmpty())
        return {};
    try {
        utils::copy_as_user_file(path, chosen);
    } catch (const utils::InputOutputError &e) {
        _outside->warn(this, QStringLiteral("Speichern"), QStringLiteral("Nicht gespeichert: %1").arg(e.message()));
        return {};
    }
    return chosen;
}

void SnaplarkWindow::open_image_in_editor()
{
    // The folder last opened from, else the pictures folder, else home.
    QString start = config.text(QStringLiteral("open_folder"));
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = paths::pictures_dir();
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString chosen = _outside->ask_open_path(this, QStringLiteral("Bild öffnen"), start,
                                         QStringLiteral("Bilder (*.png *.jpg *.jpeg *.bmp *.webp);;Alle Dateien (*)"));
    if (chosen.isEmpty())
        return;
    config.set(QStringLiteral("open_folder"), QFileInfo(chosen).absolutePath());
    const editor::ImageFileRead read = editor::read_image_file(chosen);
    if (read.image.isNull()) {
        log().warning(QStringLiteral("Bild nicht geöffnet: %1").arg(read.error));
        _outside->warn(this, QStringLiteral("Bild öffnen"), read.error);
        return;
    }
    _edit_image_file(chosen, read.image);
}

QString SnaplarkWindow::edit_file(const QString &file)
{
    if (capturing || editing)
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
    editing = true;
    QTimer::singleShot(0, this, [this, file, image = read.image] {
        platform::refresh_user_time();
        _edit_image_file(file, image);
    });
    return {};
}

void SnaplarkWindow::_edit_image_file(const QString &chosen, const QImage &image)
{
    editing = true;
    const editor::EditResult edited = _outside->edit_image(image, &config, chosen);
    editing = false;
    log().info(QStringLiteral("Editor beendet: %1")
                   .arg(edited.image.isNull() ? QStringLiteral("verworfen") : edited.action));
    _prefs->release_held_pull();
    if (edited.image.isNull())
        return;
    if (edited.action == QLatin1String("saved")) {
        _set_upload_status(QStringLiteral("Bild gespeichert."), QStringLiteral("ok"));
        return;
    }
    if (edited.action == capture::COPY) {
        _set_upload_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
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
                _finish_ocr(path);
            else
                _start_upload(path);
        },
        _outside->write_png);
}

QString SnaplarkWindow::upload_files(const QStringList &files, std::function<void(const QString &error)> done)
{
    if (!account) {
        show_window();
        return uploader::NOT_SIGNED_IN;
    }
    if (handed_uploads + files.size() > MAX_HANDED_UPLOADS)
        return QStringLiteral("Zu viele Uploads auf einmal (höchstens %1), bitte später erneut versuchen.")
            .arg(MAX_HANDED_UPLOADS);
    // Each file is looked at before anything goes out: the caller learns of a
    // missing or broken file at once, and nothing of the batch is sent.
    for (const QString &file : files) {
        if (!QFileInfo(file).isFile())
            return QStringLiteral("Datei nicht gefunden: %1").arg(QFileInfo(file).fileName());
        if (const QString refusal = editor::check_image_file(file); !refusal.isEmpty())
            return refusal;
    }
    handed_uploads += files.size();
    _set_upload_status(QStringLiteral("Lade hoch …"));
    const std::optional<QVariantMap> record = account;
    const bool direct = settings.value(QStringLiteral("direct_link")).toBool();
    auto links = std::make_shared<QStringList>();
    auto errors = std::make_shared<QStringList>();
    run_worker(
        this,
        [files, record, direct, links, errors] {
            const uploader::FileUploader uploader;
            for (const QString &file : files) {
                log().info(QStringLiteral("Lade hoch: %1").arg(file));
                const auto [ok, text] = uploader.upload_file(file, record, direct, QFileInfo(file).fileName());
                (ok ? *links : *errors) << text;
                if (!ok)
                    log().error(prefixed(QStringLiteral("Upload fehlgeschlagen: "), text));
            }
        },
        [this, files, links, errors, done] {
            handed_uploads -= files.size();
            if (!links->isEmpty()) {
                _handle_handed_links(*links, errors->size());
            } else if (!errors->isEmpty()) {
                _set_upload_status(errors->last(), QStringLiteral("error"));
                _notify_handed(QStringLiteral("Upload fehlgeschlagen"), errors->last());
            }
            done(errors->isEmpty() ? QString() : errors->last());
        });
    return {};
}

void SnaplarkWindow::_handle_handed_links(const QStringList &links, int failed)
{
    if (gallery_window && gallery_window->isVisible())
        gallery_window->reload();
    last_url = links.last();
    config.set(QStringLiteral("last_url"), last_url);
    _update_last_url();
    const bool copied = utils::ClipboardManager::set_clipboard(links.join(QLatin1Char('\n')), true);
    QString message = links.size() == 1 ? links.first() : QStringLiteral("%1 Dateien hochgeladen").arg(links.size());
    if (failed > 0)
        message += QStringLiteral("\n%1 fehlgeschlagen").arg(failed);
    _set_upload_status(copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen."),
                       QStringLiteral("ok"));
    _notify_handed(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), message);
}

// Work handed over from outside always ends in a notification, whatever the
// setting says: the file manager or the key that started it shows nothing.
void SnaplarkWindow::_notify_handed(const QString &title, const QString &message)
{
    if (_tray_shown() && tray_icon->supportsMessages())
        tray_icon->showMessage(title, platform::tray_message(message), QSystemTrayIcon::Information,
                               constants::NOTIFICATION_TIMEOUT_MS);
    else if (!platform::notify_system(title, message, constants::NOTIFICATION_TIMEOUT_MS))
        log().warning(QStringLiteral("Keine Desktop-Benachrichtigung möglich."));
}

void SnaplarkWindow::copy_last_url()
{
    if (last_url.isEmpty())
        return;
    if (utils::ClipboardManager::set_clipboard(last_url, true))
        _set_upload_status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
    else
        _set_upload_status(QStringLiteral("Zwischenablage nicht erreichbar."), QStringLiteral("error"));
}

void SnaplarkWindow::_set_upload_status(const QString &text, const QString &state)
{
    status->setText(text);
    _set_property(status, "state", state);
    status->setVisible(!text.isEmpty());
    retry_button->hide();
    if (pages->currentIndex() == PAGE_MAIN)
        _fit();
}

void SnaplarkWindow::_notify(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    if (!settings.value(QStringLiteral("notify")).toBool())
        return;
    retry_notified = false;
    _outside->notifier(tray_icon, title, message, icon);
}

void SnaplarkWindow::_update_last_url()
{
    const bool empty = last_url.isEmpty();
    last_url_label->setText(empty ? QStringLiteral("Noch nichts hochgeladen.") : last_url);
    _set_property(last_url_label, "empty", empty);
    copy_link_button->setEnabled(!empty);
    open_link_button->setEnabled(!empty);
}

}  // namespace snaplark::app
