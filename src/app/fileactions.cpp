/*
 * Uploads image files and opens an image in the editor, telling the user the outcome through
 * desktop notifications, the clipboard and a bool. Uploading works through a list of files,
 * collects links and errors, and reports them together at the end. Editing shows one image and
 * then follows the action the editor returns: a notification, text recognition, or a PNG copy sent
 * through the same upload path. Both entry points reuse a running application object and otherwise
 * create one that lives until they return; the argument variables it refers to are kept at file
 * scope.
 */
#include "fileactions.h"

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "application.h"
#include "config.h"
#include "constants.h"
#include "editor/editor_window.h"
#include "editor/image_file.h"
#include "logger.h"
#include "ocr/ocr.h"
#include "platform.h"
#include "service/account.h"
#include "service/uploader.h"
#include "theme.h"
#include "utils.h"

namespace snaplark::fileactions {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("fileactions"));
    return instance;
}

// A command gets only the program name as its arguments; Qt keeps references
// to both for the life of the application object.
int app_argc = 1;
// A writable array, since argv wants char pointers that are not const; the list below ends in a
// null pointer, as argv does.
char app_name[] = "snaplark";
char *app_argv[] = {app_name, nullptr};

// Commands always notify, whatever the notification setting says: the file
// manager gives no other sign of what happened.
void notify(const QString &title, const QString &message)
{
    if (!platform::notify_system(title, message, constants::NOTIFICATION_TIMEOUT_MS))
        log().warning(QStringLiteral("Keine Desktop-Benachrichtigung möglich."));
}

// Recognised text for a notification: at most 120 characters.
QString shortened(const QString &text)
{
    if (text.size() <= 120)
        return text;
    // Sizes count UTF-16 units: a text of 121 becomes 117 plus the ellipsis, 118 in all.
    QString head = text.left(117);
    // An emoji takes two units. If the cut falls between them, the lone first half goes too, or
    // the text would end in an invalid character.
    if (head.at(head.size() - 1).isHighSurrogate())
        head.chop(1);
    return head + QStringLiteral("…");
}

// Sent under the edited file's own name, as a PNG.
bool upload_result(const QImage &image, const QString &file_path)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/snaplark-XXXXXX.png"));
    // The flush pushes buffered bytes out, so that a full disk shows up here and not as a
    // truncated upload.
    if (!file.open() || !image.save(&file, "PNG") || !file.flush()) {
        const QString message = QStringLiteral("Bild konnte nicht zwischengespeichert werden.");
        log().error(message);
        notify(QStringLiteral("Upload fehlgeschlagen"), message);
        return false;
    }
    // Closing keeps the file on disk and its name valid for the upload by path. The upload name
    // loses just the last suffix: foto.v2.jpg goes up as foto.v2.png.
    file.close();
    // The temporary file goes with `file`.
    return upload_files({file.fileName()}, {QFileInfo(file_path).completeBaseName() + QStringLiteral(".png")});
}

// An image without text counts as success; false means that the recognition itself failed.
bool recognize_text(const QImage &image)
{
    QString text;
    try {
        text = ocr::recognize(image);
    } catch (const ocr::OcrError &e) {
        log().error(e.message());
        notify(QStringLiteral("Texterkennung"), e.message());
        return false;
    }
    if (text.trimmed().isEmpty()) {
        notify(QStringLiteral("Texterkennung"), QStringLiteral("Kein Text erkannt."));
        return true;
    }
    // A failed copy changes just the title: the user still sees the text.
    const bool copied = utils::ClipboardManager::set_clipboard(text, false);
    notify(copied ? QStringLiteral("Text kopiert") : QStringLiteral("Text erkannt"), shortened(text));
    return true;
}

}  // namespace

// True when no file failed, so an empty list succeeds without a notification once the user is
// signed in. Names belong to paths by index.
bool upload_files(const QStringList &file_paths, const QStringList &upload_names)
{
    // D-Bus, the clipboard and the notification want an application object;
    // a plain upload has none yet.
    std::unique_ptr<QCoreApplication> own_application;
    if (!QCoreApplication::instance())
        own_application = platform::command_application(app_argc, app_argv);

    // Checked once, after the application exists, because the refusal below is itself a
    // notification.
    const auto record = account::current();
    if (!record) {
        log().error(uploader::NOT_SIGNED_IN);
        notify(QStringLiteral("Nicht angemeldet"), uploader::NOT_SIGNED_IN);
        return false;
    }
    const bool direct = config::Config().flag(QStringLiteral("direct_link"));

    QStringList links;
    QStringList errors;
    const uploader::FileUploader uploader;
    // A file that fails is noted and skipped; the others still go up, and the links keep the order
    // of the paths.
    for (int i = 0; i < file_paths.size(); ++i) {
        const QString &path = file_paths[i];
        const QFileInfo info(path);
        if (!info.isFile()) {
            errors << QStringLiteral("Datei nicht gefunden: %1").arg(info.fileName());
            log().error(errors.last());
            continue;
        }
        // What the service would keep as a broken picture never leaves the
        // machine; the pixels are the service's to decode.
        if (const QString refusal = editor::check_image_file(path); !refusal.isEmpty()) {
            errors << refusal;
            log().error(QStringLiteral("Upload fehlgeschlagen: %1").arg(refusal));
            continue;
        }
        log().info(QStringLiteral("Lade hoch: %1").arg(path));
        // value(i) gives an empty string where the list of names is shorter than the paths;
        // indexing would run past its end.
        const auto [ok, text] = uploader.upload_file(path, record, direct, upload_names.value(i));
        if (ok) {
            links << text;
        } else {
            errors << text;
            log().error(prefixed(QStringLiteral("Upload fehlgeschlagen: "), text));
        }
    }

    // With three files of which one is missing, two links are copied, one per line, the message
    // gives 2 uploaded and 1 failed, and the result is false.
    if (!links.isEmpty()) {
        const bool copied = utils::ClipboardManager::set_clipboard(links.join(QLatin1Char('\n')), false);
        QString message = links.size() == 1 ? links.first()
                                            : QStringLiteral("%1 Dateien hochgeladen").arg(links.size());
        if (!errors.isEmpty())
            message += QStringLiteral("\n%1 fehlgeschlagen").arg(errors.size());
        notify(copied ? QStringLiteral("Link kopiert") : QStringLiteral("Hochgeladen"), message);
    } else if (!errors.isEmpty()) {
        // Nothing went up: the last error stands for all of them, and the log holds each one.
        notify(QStringLiteral("Upload fehlgeschlagen"), unprefixed(QStringLiteral("Upload fehlgeschlagen: "), errors.last()));
    }
    return errors.isEmpty();
}

bool edit_file(const QString &file_path)
{
    log().info(QStringLiteral("Editor für %1").arg(file_path));
    if (!QFileInfo(file_path).isFile()) {
        log().error(QStringLiteral("Datei nicht gefunden: %1").arg(file_path));
        return false;
    }

    // Destroyed before returning, so an image the editor copied is handed to
    // the desktop's clipboard keeper while the process still runs.
    std::unique_ptr<app::Application> own_application;
    // A running application keeps its own identity, theme and quit behaviour; these steps apply to
    // one created here.
    if (!QCoreApplication::instance()) {
        platform::configure_qt();
        own_application = std::make_unique<app::Application>(app_argc, app_argv);
        app::set_identity(*own_application);
        own_application->setQuitOnLastWindowClosed(true);
        theme::apply(*own_application);
    }

    const editor::ImageFileRead read = editor::read_image_file(file_path);
    if (read.image.isNull()) {
        log().error(QStringLiteral("Bild konnte nicht geladen werden: %1").arg(file_path));
        log().error(read.error);
        notify(QStringLiteral("Bild nicht geöffnet"), read.error);
        return false;
    }

    config::Config config;
    const editor::EditResult result = editor::ImageEditor::edit(read.image, &config, nullptr, file_path);
    log().info(QStringLiteral("Editor beendet: %1")
                   .arg(result.image.isNull() ? QStringLiteral("verworfen") : result.action));
    // A null image means the user discarded the edit, which is no failure.
    if (result.image.isNull())
        return true;

    if (result.action == QLatin1String("saved")) {
        notify(QStringLiteral("Gespeichert"), QFileInfo(file_path).fileName());
    } else if (result.action == QLatin1String("copy")) {
        notify(QStringLiteral("Kopiert"), QStringLiteral("Bild liegt in der Zwischenablage."));
    } else if (result.action == QLatin1String("ocr")) {
        return recognize_text(result.image);
    } else if (result.action == QLatin1String("upload")) {
        // An application object exists by now, so the upload finds it and does not create a second
        // one, which Qt forbids.
        return upload_result(result.image, file_path);
    }
    return true;
}

}  // namespace snaplark::fileactions
