// The result actions of a capture and the status they end in.
#include "result_actions.h"

#include <memory>
#include <utility>

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "app_log.h"
#include "capture.h"
#include "config.h"
#include "constants.h"
#include "editor/image_file.h"
#include "errors.h"
#include "kept_captures.h"
#include "kept_panel.h"
#include "ocr/ocr.h"
#include "outside_world.h"
#include "paths.h"
#include "platform.h"
#include "service/uploader.h"
#include "style_property.h"
#include "utils.h"
#include "utils_env.h"
#include "window_rules.h"
#include "worker_run.h"

namespace snaplark::app {

namespace {

// How many files handed over from outside may wait for their upload at once.
constexpr int MAX_HANDED_UPLOADS = 20;

// A local copy into the save folder; none when the folder is unusable or the
// copy failed. Any thread.
std::optional<QString> save_locally(const QString &path, const QString &folder, const QString &pattern)
{
    // Tests the folder first, so an unusable one is logged with its path and no copy is tried. The
    // two ways to fail give the same empty result; _save_capture answers it with a save dialog,
    // while _upload and _finish_copy carry on without the local copy.
    if (!paths::ensure_save_folder(folder)) {
        log().warning(
            QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.").arg(folder));
        return std::nullopt;
    }
    // A pattern of nothing but spaces counts as unset and gives way to the default one.
    const QString trimmed = pattern.trimmed();
    // The exception ends here as a log entry. In _upload this call shares a try block with the
    // upload itself, so an exception passed on would skip the upload because of a failed local
    // copy.
    try {
        return utils::ScreenshotFileManager::save_screenshot(
            path, folder, trimmed.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : trimmed);
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Fehler beim lokalen Speichern des Screenshots: %1").arg(error_text(e)));
        return std::nullopt;
    }
}

}  // namespace

// The tray icon comes in as a function that is asked anew for each notification, so it need not
// exist yet when this object is built. The window is the QObject parent and so deletes this object
// with itself; it is also the parent for dialogs.
ResultActions::ResultActions(OutsideWorld &outside, config::Config &config, const QVariantMap &settings,
                             const std::optional<QVariantMap> &account, std::function<QSystemTrayIcon *()> tray,
                             QWidget *window)
    : QObject(window), _outside(outside), _config(config), _settings(settings), _account(account),
      _tray(std::move(tray)), _window(window)
{
    // Results of an upload or text recognition go through signals even within this class, so
    // report_error and a finished worker reach the same handler.
    connect(this, &ResultActions::upload_success_signal, this, &ResultActions::_handle_upload_success);
    connect(this, &ResultActions::upload_error_signal, this, &ResultActions::_handle_upload_error);
    connect(this, &ResultActions::ocr_done, this, &ResultActions::_ocr_done);
}

// Must run before the first set_status, which uses the label and the retry button without a null
// check; the handlers for failed uploads also need the panel made here.
void ResultActions::build_status(QWidget *page, QBoxLayout *layout)
{
    // Carries error details: a proxy's error page, a service's message.
    _status = new QLabel(page);
    _status->setObjectName(QStringLiteral("status"));
    // QLabel would otherwise detect markup by itself and render such an error page as rich text.
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    _status->hide();
    layout->addWidget(_status);
    _retry_button = new QPushButton(QStringLiteral("Erneut hochladen"), page);
    _retry_button->setObjectName(QStringLiteral("retryButton"));
    _retry_button->setToolTip(QStringLiteral("Die aufbewahrte Aufnahme noch einmal hochladen"));
    _retry_button->hide();
    // Reads _offered_retry at the click, not when connecting, so the button sends the capture
    // offered last.
    connect(_retry_button, &QPushButton::clicked, this, [this] { retry_upload(_offered_retry); });
    layout->addWidget(_retry_button, 0, Qt::AlignLeft);
    _kept_panel = new KeptCapturesPanel(page);
    connect(_kept_panel, &KeptCapturesPanel::retry, this, &ResultActions::retry_upload);
    connect(_kept_panel, &KeptCapturesPanel::save, this, &ResultActions::save_kept);
    connect(_kept_panel, &KeptCapturesPanel::discard, this, &ResultActions::discard_kept);
    connect(_kept_panel, &KeptCapturesPanel::resized, this, &ResultActions::resized);
    // Fills the panel at once, so captures that are already kept can be sent again without waiting
    // for another failure.
    _kept_panel->refresh();
    layout->addWidget(_kept_panel);
}

// Creates the label and buttons that show_last_url fills and enables; that method, and with it the
// handlers of a successful upload, may run only after this one.
void ResultActions::build_last_upload(QWidget *page, QBoxLayout *layout)
{
    _last_url_label = new QLabel(page);
    _last_url_label->setObjectName(QStringLiteral("lastUrl"));
    _last_url_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _last_url_label->setTextFormat(Qt::PlainText);
    _last_url_label->setWordWrap(true);
    layout->addWidget(_last_url_label);

    auto *link_row = new QHBoxLayout;
    link_row->setSpacing(6);
    _copy_link_button = new QPushButton(QStringLiteral("Link kopieren"), page);
    connect(_copy_link_button, &QPushButton::clicked, this, &ResultActions::copy_last_url);
    link_row->addWidget(_copy_link_button, 1);
    _open_link_button = new QPushButton(QStringLiteral("Im Browser öffnen"), page);
    connect(_open_link_button, &QPushButton::clicked, this, [this] {
        if (_last_url.isEmpty())
            return;
        // A link that can't be opened ends as an error in the status line; success leaves the
        // status as it was.
        if (const utils_env::OpenResult opened = utils_env::open_url(_last_url); !opened)
            set_status(opened.error, QStringLiteral("error"));
    });
    link_row->addWidget(_open_link_button, 1);
    layout->addLayout(link_row);
}

void ResultActions::report_error(const QString &message) { emit upload_error_signal(message); }


// An action that matches none of the four names is treated as an upload. The capture file at path
// is handed over with this call: every branch removes it when done, except a failed upload, which
// tries to keep it for another attempt.
void ResultActions::dispatch(const QString &path, const QString &action)
{
    if (action == capture::OCR)
        recognize_text(path);
    else if (action == capture::COPY)
        _finish_copy(path);
    else if (action == capture::SAVE)
        _finish_save(path, false);
    else if (action == capture::SAVE_AS)
        _finish_save(path, true);
    else
        upload(path);
}

// The time is taken now, before the worker starts, so the name of the upload doesn't depend on how
// long the work waits.
void ResultActions::upload(const QString &path) { _upload(path, QDateTime::currentDateTime(), true); }

// Sends a kept capture again under the time it was taken, so its name is formed from that time and
// not from the time of the retry. A path that is no longer kept, or whose retry still runs, is
// ignored: a second click can't start a parallel upload of the same file.
void ResultActions::retry_upload(const QString &kept)
{
    const auto found = kept_captures::find(kept);
    if (!found || _retrying.contains(kept))
        return;
    _retrying << kept;
    _upload(kept, found->taken, false);
}

// Shared path of first tries and retries. A first try may also save locally and owns a capture
// file that is removed or kept at the end; a retry works on a file already among the kept ones and
// makes no second local copy.
void ResultActions::_upload(const QString &path, const QDateTime &taken, bool first_try)
{
    set_status(QStringLiteral("Lade hoch …"));
    // The worker works on copies; only this thread writes the settings map.
    const bool local = first_try && _settings.value(QStringLiteral("save_locally")).toBool();
    const QString folder = _settings.value(QStringLiteral("local_save_path")).toString();
    const QString pattern = _settings.value(QStringLiteral("filename_pattern")).toString();
    const bool direct = _settings.value(QStringLiteral("direct_link")).toBool();
    // The upload runs with the account as it is now, even if the user signs out or changes
    // accounts meanwhile.
    const std::optional<QVariantMap> record = _account;
    const QString trimmed = pattern.trimmed();
    // Only the last part of the formatted name goes to the service: if a pattern yields
    // "2024/05/shot.png", the upload is called "shot.png".
    QString name = QFileInfo(utils::format_screenshot_filename(
                                 trimmed.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : trimmed,
                                 QStringLiteral("Screenshot"), taken))
                       .fileName();
    // A name without a suffix gets the screenshot extension, so "shot" doesn't go up without a
    // type; a name that has a suffix stays as it is.
    if (QFileInfo(name).suffix().isEmpty())
        name += constants::SCREENSHOT_EXTENSION;
    // Shared by both lambdas, which outlive this call: the worker fills it, the completion reads
    // it afterwards. It starts as a failure without text, so a result never set can't pass for a
    // success.
    auto outcome = std::make_shared<uploader::UploadResult>(false, QString());
    // The path a failure will offer for a retry. For a retry it is the same file again; for a
    // first try it stays empty until the worker has managed to keep the capture.
    auto kept = std::make_shared<QString>(first_try ? QString() : path);
    run_worker(
        this,
        [=] {
            try {
                // The local copy comes before the upload, so it exists even if the upload fails,
                // and before the capture file is removed below.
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
            // Decides what becomes of the file. After a success it is removed, from the capture
            // files or from the kept ones. A failed retry needs no step, since its file is still
            // kept.
            if (outcome->first) {
                if (first_try)
                    capture_file::remove_capture_file(path);
                else
                    kept_captures::discard(path);
            } else if (first_try) {
                // What failed to go up stays, to be sent again later.
                *kept = kept_captures::keep(path, taken);
                // An empty path means keeping failed too. The capture then stays where it was, no
                // retry is offered, and this log entry tells the user where to find it.
                if (kept->isEmpty())
                    log().error(QStringLiteral("Die Aufnahme bleibt unter %1").arg(path));
            }
        },
        [this, outcome, kept, path] {
            // Comes before the signals below, because retry_upload refuses a path that is still
            // listed. For a first try the path was never listed and this does nothing.
            _retrying.removeAll(path);
            // Skipped only after a successful first try, the one case in which the set of kept
            // captures didn't change. A successful retry has kept set and so drops its entry from
            // the panel.
            if (!kept->isEmpty() || !outcome->first)
                _kept_panel->refresh();
            if (outcome->first) {
                emit upload_success_signal(outcome->second);
                return;
            }
            // Must be set before the signal, since _handle_upload_error takes the path from this
            // member and not from an argument.
            _offered_retry = *kept;
            emit upload_error_signal(outcome->second.isEmpty() ? QStringLiteral("Screenshot-Fehler: unbekannt")
                                                               : outcome->second);
        });
}

void ResultActions::_handle_upload_success(const QString &link)
{
    emit uploaded();
    _last_url = link;
    _config.set(QStringLiteral("last_url"), _last_url);
    show_last_url();
    // The upload counts as done even if the clipboard can't be reached; only the wording changes,
    // and the link can still be copied from the last upload shown above.
    const bool copied = utils::ClipboardManager::set_clipboard(link, true);
    set_status(copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen."),
               QStringLiteral("ok"));
    notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), link);
}

void ResultActions::_handle_upload_error(const QString &message)
{
    // Only an upload's own failure offers to send its kept capture again.
    const QString kept = std::exchange(_offered_retry, QString());
    log().error(prefixed(QStringLiteral("Upload fehlgeschlagen: "), message));
    // A revoked sign-in is passed on instead of being shown here, with no retry button and no
    // notification. A capture that _upload kept before this remains in the panel.
    if (message == uploader::REVOKED) {
        emit revoked(message);
        return;
    }
    // Has to come before the retry button is shown, because set_status hides that button.
    set_status(message, QStringLiteral("error"));
    if (!kept.isEmpty()) {
        // Puts back the path taken out above, so that the button and a click on the notification
        // find it.
        _offered_retry = kept;
        _retry_button->show();
        // The button appeared after set_status had reported the size, so the change is reported
        // again.
        emit resized();
    }
    // With the window open the status line is enough; hidden, the user would not learn of the
    // failure without a notification.
    if (!_window->isVisible()) {
        const QString body = unprefixed(QStringLiteral("Upload fehlgeschlagen: "), message);
        notify(QStringLiteral("Upload fehlgeschlagen"),
               kept.isEmpty()
                   ? body
                   : body + QStringLiteral("\nDie Aufnahme ist aufbewahrt. Klicken für „Erneut hochladen“."),
               QSystemTrayIcon::Warning);
        // Set after notify, which clears this flag; the other way round, a click on the
        // notification would do nothing.
        _retry_notified = !kept.isEmpty();
    }
}

// Clears the flag as it reads it, so one notification starts at most one retry. Without the flag a
// click does nothing here.
void ResultActions::notification_clicked()
{
    if (std::exchange(_retry_notified, false) && !_offered_retry.isEmpty())
        retry_upload(_offered_retry);
}

void ResultActions::save_kept(const QString &kept)
{
    // Accepts only a path that is among the kept captures and whose file still exists; an entry
    // that has vanished meanwhile is ignored without a message.
    if (!kept_captures::is_kept(kept) || !QFileInfo::exists(kept))
        return;
    // Always asks for the target. The kept file isn't removed afterwards, so the capture can still
    // be uploaded or discarded.
    const auto saved = _save_capture(kept, true);
    if (saved)
        set_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
    else
        set_status(QStringLiteral("Speichern abgebrochen."));
}

void ResultActions::discard_kept(const QString &kept)
{
    // A capture being sent again can't be discarded, as the worker still needs its file.
    if (!kept_captures::is_kept(kept) || _retrying.contains(kept))
        return;
    if (!_outside.ask_question(_window, QStringLiteral("Verwerfen"),
                               QStringLiteral("Diese Aufnahme endgültig verwerfen? Sie wurde nicht hochgeladen.")))
        return;
    kept_captures::discard(kept);
    // Otherwise the offer would point to a file that no longer exists; set_status below hides the
    // button that belongs to it.
    if (_offered_retry == kept)
        _offered_retry.clear();
    _kept_panel->refresh();
    set_status(QStringLiteral("Aufnahme verworfen."));
}

// Puts no image on the clipboard itself: that must have happened before the call. What remains is
// the optional local copy, which has to be made before the capture file is removed, and the
// messages.
void ResultActions::_finish_copy(const QString &path)
{
    if (_settings.value(QStringLiteral("save_locally")).toBool())
        save_locally(path, _settings.value(QStringLiteral("local_save_path")).toString(),
                     _settings.value(QStringLiteral("filename_pattern")).toString());
    capture_file::remove_capture_file(path);
    set_status(QStringLiteral("In die Zwischenablage kopiert."), QStringLiteral("ok"));
    notify(QStringLiteral("Kopiert"), QStringLiteral("Screenshot liegt in der Zwischenablage."));
}

void ResultActions::recognize_text(const QString &path)
{
    set_status(QStringLiteral("Erkenne Text …"));
    // First is the text, second the error. Both empty means that recognition worked but found
    // nothing, which _ocr_done reports as a result of its own and not as a failure.
    auto outcome = std::make_shared<std::pair<QString, QString>>();
    run_worker(
        this,
        [path, outcome] {
            try {
                // The image is loaded on the worker as well, so decoding a large capture doesn't
                // block the window.
                outcome->first = ocr::recognize(QImage(path));
            } catch (const ocr::OcrError &e) {
                // An OcrError brings a message fit to be shown as it is; other exceptions get a
                // prefix and a log entry with details.
                outcome->second = e.message();
            } catch (const std::exception &e) {
                outcome->second = QStringLiteral("Texterkennung fehlgeschlagen: %1").arg(error_text(e));
                log().exception(logger::Level::Error, QStringLiteral("Texterkennung"), e);
            }
            // Removed after success and failure alike: unlike a failed upload, a capture whose
            // recognition failed isn't kept.
            capture_file::remove_capture_file(path);
        },
        [this, outcome] { emit ocr_done(outcome->first, outcome->second); });
}

void ResultActions::_ocr_done(const QString &text, const QString &error)
{
    if (!error.isEmpty()) {
        log().error(error);
        set_status(error, QStringLiteral("error"));
        notify(QStringLiteral("Texterkennung"), error, QSystemTrayIcon::Warning);
        return;
    }
    // Text made up of whitespace counts as none, and the clipboard keeps its previous content.
    if (text.trimmed().isEmpty()) {
        set_status(QStringLiteral("Kein Text erkannt."));
        notify(QStringLiteral("Texterkennung"), QStringLiteral("Kein Text erkannt."));
        return;
    }
    const bool copied = utils::ClipboardManager::set_clipboard(text, true);
    // The number shown is the size of the QString, so line breaks count and characters outside the
    // basic plane count twice: "ab\ncd" gives 5.
    if (copied)
        set_status(QStringLiteral("Text kopiert (%1 Zeichen).").arg(text.size()), QStringLiteral("ok"));
    else
        set_status(QStringLiteral("Text erkannt, Zwischenablage nicht erreichbar."), QStringLiteral("error"));
    // The notification carries the text even if the clipboard failed, but as a preview.
    notify(copied ? QStringLiteral("Text kopiert") : QStringLiteral("Text erkannt"), rules::text_preview(text));
}

void ResultActions::_finish_save(const QString &path, bool save_as)
{
    const std::optional<QString> saved = _save_capture(path, save_as);
    if (saved) {
        set_status(QStringLiteral("Screenshot lokal gespeichert."), QStringLiteral("ok"));
        notify(QStringLiteral("Gespeichert"), QFileInfo(*saved).fileName());
    } else {
        set_status(QStringLiteral("Speichern abgebrochen."));
    }
    // The capture file goes even if the user cancelled the dialog. It must be the last step, since
    // _save_capture copies from it.
    capture_file::remove_capture_file(path);
}

// Gives the path written, or none if the user cancelled or the copy to the chosen place failed. It
// leaves the source alone: _finish_save removes it afterwards, save_kept doesn't.
std::optional<QString> ResultActions::_save_capture(const QString &path, bool save_as)
{
    std::optional<QString> saved;
    if (!save_as)
        saved = save_locally(path, _settings.value(QStringLiteral("local_save_path")).toString(),
                             _settings.value(QStringLiteral("filename_pattern")).toString());
    // Reached by "save as" and also when the direct save failed, so an unusable save folder leads
    // to a dialog instead of a lost capture.
    if (!saved) {
        const QString chosen = _ask_save_path(path);
        if (!chosen.isEmpty())
            saved = chosen;
    }
    return saved;
}

QString ResultActions::_ask_save_path(const QString &path)
{
    QString folder = _settings.value(QStringLiteral("local_save_path")).toString();
    // The dialog starts in the configured folder, or in the pictures folder if none is set. If
    // that is no existing directory, say on a drive no longer mounted, it starts in the home
    // directory.
    if (folder.isEmpty())
        folder = paths::pictures_dir();
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString pattern = _settings.value(QStringLiteral("filename_pattern")).toString().trimmed();
    const QString name =
        utils::format_screenshot_filename(pattern.isEmpty() ? constants::DEFAULT_FILENAME_PATTERN : pattern);
    const QString chosen = _outside.ask_save_path(_window, QStringLiteral("Screenshot speichern unter"),
                                                  QDir(folder).filePath(name),
                                                  QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"));
    if (chosen.isEmpty())
        return {};
    try {
        // A failed copy is shown in a warning and then returns the same empty text as a cancelled
        // dialog, so callers treat the two alike.
        utils::copy_as_user_file(path, chosen);
    } catch (const utils::InputOutputError &e) {
        _outside.warn(_window, QStringLiteral("Speichern"), QStringLiteral("Nicht gespeichert: %1").arg(e.message()));
        return {};
    }
    return chosen;
}

// Reports in two stages. A refusal is returned at once and done is never called; an empty return
// means the batch was accepted, and done gets the last error, or an empty text, once all files
// have been tried.
QString ResultActions::upload_files(const QStringList &files, std::function<void(const QString &error)> done)
{
    if (!_account)
        return uploader::NOT_SIGNED_IN;
    // Counts files, not batches, including those of earlier calls still running: with 18 under
    // way, 2 more are accepted and 3 are refused as a whole.
    if (_handed_uploads + files.size() > MAX_HANDED_UPLOADS)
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
    // Counted only after every check has passed, so a refused batch takes up no places; the
    // completion gives back the same number.
    _handed_uploads += files.size();
    set_status(QStringLiteral("Lade hoch …"));
    const std::optional<QVariantMap> record = _account;
    const bool direct = _settings.value(QStringLiteral("direct_link")).toBool();
    auto links = std::make_shared<QStringList>();
    auto errors = std::make_shared<QStringList>();
    // The files belong to the caller, so unlike captures they are neither removed after a success
    // nor kept after a failure.
    run_worker(
        this,
        [files, record, direct, links, errors] {
            const uploader::FileUploader uploader;
            for (const QString &file : files) {
                log().info(QStringLiteral("Lade hoch: %1").arg(file));
                // Files go up one after another under their own names, and a failed one doesn't
                // stop those after it.
                const auto [ok, text] = uploader.upload_file(file, record, direct, QFileInfo(file).fileName());
                (ok ? *links : *errors) << text;
                if (!ok)
                    log().error(prefixed(QStringLiteral("Upload fehlgeschlagen: "), text));
            }
        },
        [this, files, links, errors, done] {
            _handed_uploads -= files.size();
            // One link is enough for the batch to be shown as uploaded, with the failures as a
            // count. The last error becomes the status only if nothing went up.
            if (!links->isEmpty()) {
                _handle_handed_links(*links, errors->size());
            } else if (!errors->isEmpty()) {
                set_status(errors->last(), QStringLiteral("error"));
                _notify_handed(QStringLiteral("Upload fehlgeschlagen"),
                               unprefixed(QStringLiteral("Upload fehlgeschlagen: "), errors->last()));
            }
            // Gets an error even if other files of the batch succeeded, so the caller learns that
            // it wasn't complete.
            done(errors->isEmpty() ? QString() : errors->last());
        });
    return {};
}

void ResultActions::_handle_handed_links(const QStringList &links, int failed)
{
    emit uploaded();
    // Only the last link is remembered and shown, while the clipboard gets all of them, one per
    // line.
    _last_url = links.last();
    _config.set(QStringLiteral("last_url"), _last_url);
    show_last_url();
    const bool copied = utils::ClipboardManager::set_clipboard(links.join(QLatin1Char('\n')), true);
    // A single link is shown itself, several as a count: three files of which one failed give "2
    // Dateien hochgeladen" and below it "1 fehlgeschlagen".
    QString message = links.size() == 1 ? links.first() : QStringLiteral("%1 Dateien hochgeladen").arg(links.size());
    if (failed > 0)
        message += QStringLiteral("\n%1 fehlgeschlagen").arg(failed);
    set_status(copied ? QStringLiteral("Hochgeladen, Link kopiert.") : QStringLiteral("Hochgeladen."),
               QStringLiteral("ok"));
    _notify_handed(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), message);
}

// Work handed over from outside always ends in a notification, whatever the
// setting says: the file manager or the key that started it shows nothing.
void ResultActions::_notify_handed(const QString &title, const QString &message)
{
    QSystemTrayIcon *tray = _tray();
    // The tray icon is used only if it exists, is visible and can show messages; otherwise the
    // platform's own notification is tried. If that fails as well, a log entry is all that
    // remains.
    if (tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() && tray->supportsMessages())
        tray->showMessage(title, platform::tray_message(message), QSystemTrayIcon::Information,
                               constants::NOTIFICATION_TIMEOUT_MS);
    else if (!platform::notify_system(title, message, constants::NOTIFICATION_TIMEOUT_MS))
        log().warning(QStringLiteral("Keine Desktop-Benachrichtigung möglich."));
}

void ResultActions::copy_last_url()
{
    if (_last_url.isEmpty())
        return;
    if (utils::ClipboardManager::set_clipboard(_last_url, true))
        set_status(QStringLiteral("Link kopiert."), QStringLiteral("ok"));
    else
        set_status(QStringLiteral("Zwischenablage nicht erreichbar."), QStringLiteral("error"));
}

// Each new status withdraws the retry button, so whoever wants to offer a retry must show it after
// this call. An empty text hides the label, and resized lets the surroundings adapt to the new
// height.
void ResultActions::set_status(const QString &text, const QString &state)
{
    _status->setText(text);
    set_style_property(_status, "state", state);
    _status->setVisible(!text.isEmpty());
    _retry_button->hide();
    emit resized();
}

void ResultActions::notify(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    if (!_settings.value(QStringLiteral("notify")).toBool())
        return;
    // A click should act on the notification shown last, so a new one cancels the retry that an
    // earlier one offered.
    _retry_notified = false;
    _outside.notifier(_tray(), title, message, icon);
}

// Has to be called after each change of _last_url, as nothing else updates the label. Without a
// link a placeholder is shown and both buttons are disabled.
void ResultActions::show_last_url()
{
    const bool empty = _last_url.isEmpty();
    _last_url_label->setText(empty ? QStringLiteral("Noch nichts hochgeladen.") : _last_url);
    set_style_property(_last_url_label, "empty", empty);
    _copy_link_button->setEnabled(!empty);
    _open_link_button->setEnabled(!empty);
}

}  // namespace snaplark::app
