/*
 * Saves captures under expanded file names, puts text and pictures on the clipboard and warns
 * about missing programs. Saving runs from the folder check through the name pattern to
 * copy_as_user_file, and its failures leave as exceptions. Both clipboard methods write through
 * Qt, let events run and read the content back, then turn to the platform's own means as well. The
 * start-up warning keeps the last reported list in the settings to tell whether the dialog is due.
 */
#include "utils.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include "config.h"
#include "logger.h"

namespace snaplark::utils {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("utils"));
    return instance;
}

// Qt's clipboard, with the window system's time brought up to now: taking
// the selection with an old time fails once another program owns it.
QClipboard *qt_clipboard()
{
    // Without an application, or with one that has no user interface, there is no Qt clipboard and
    // callers get null.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    platform::refresh_user_time();
    return QGuiApplication::clipboard();
}

}  // namespace

void copy_as_user_file(const QString &source, const QString &destination)
{
    // The source is opened before the destination is truncated, so an unreadable source leaves an
    // existing file as it was.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("%1 nicht lesbar: %2").arg(source, in.errorString()));
        throw InputOutputError(QStringLiteral("Aufnahme nicht lesbar"));
    }
    // Made afresh, the file gets the mode the user's umask gives, not the
    // owner-only one of the temporary capture; a file replaced keeps its own.
    QFile out(destination);
    bool written = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk;
    // Copies in pieces of 1 MiB, so 2.5 MiB take three rounds and a large file never sits in
    // memory whole. An empty read before the end counts as failure. An empty source skips the loop
    // and gives an empty file.
    while (written && !in.atEnd()) {
        chunk = in.read(1 << 20);
        written = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // QFile buffers writes, so an error such as a full disk may show up only at the flush.
    written = written && out.flush();
    if (!written) {
        log().error(QStringLiteral("%1 nicht schreibbar: %2").arg(destination, out.errorString()));
        out.close();
        throw InputOutputError(QStringLiteral("Datei nicht schreibbar: %1").arg(QFileInfo(destination).fileName()));
    }
    // The times come last because every write would set the modification time anew, and while
    // `out` is still open, as setFileTime requires.
    const QFileInfo info(source);
    out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
}

QString format_screenshot_filename(const QString &pattern, const QString &title)
{
    return format_screenshot_filename(pattern, title, QDateTime::currentDateTime());
}

QString format_screenshot_filename(const QString &pattern, const QString &title, const QDateTime &now)
{
    const QDate date = now.date();
    const QTime time = now.time();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // The replacements are case-sensitive, which keeps <MM> (month) apart from <mm> (minute). At
    // 9:05 the pattern "a_<hh>-<mm>" gives "a_09-05".
    QString name = pattern;
    name.replace(QLatin1String("<yyyy>"), QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')));
    name.replace(QLatin1String("<yy>"), two(date.year() % 100));
    name.replace(QLatin1String("<MM>"), two(date.month()));
    name.replace(QLatin1String("<dd>"), two(date.day()));
    name.replace(QLatin1String("<hh>"), two(time.hour()));
    name.replace(QLatin1String("<mm>"), two(time.minute()));
    name.replace(QLatin1String("<ss>"), two(time.second()));
    // Put in last, so a title that happens to contain "<dd>" keeps it literally.
    name.replace(QLatin1String("<title>"), title.isEmpty() ? QStringLiteral("Screenshot") : title);
    return name;
}

QString ScreenshotFileManager::save_screenshot(const QString &source, const QString &save_dir,
                                               const QString &pattern, const QString &title)
{
    // The base folder must already exist. Just the sub-folders that the expanded name asks for are
    // created below.
    if (!QFileInfo(save_dir).isDir()) {
        const QString text = QStringLiteral("Invalid save directory: %1").arg(save_dir);
        log().warning(text);
        throw InvalidValueError(text);
    }
    const QString destination = QDir(save_dir).filePath(format_screenshot_filename(pattern, title));
    // Folder and copy errors both pass through the handler below, so callers see one exception
    // type with one prefix.
    try {
        const QString folder = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(folder))
            throw InputOutputError(QStringLiteral("Ordner nicht anlegbar: %1").arg(folder));
        copy_as_user_file(source, destination);
    } catch (const InputOutputError &e) {
        log().error(QStringLiteral("Error saving screenshot: %1").arg(e.message()));
        throw InputOutputError(QStringLiteral("Failed to save screenshot: %1").arg(e.message()));
    }
    log().info(QStringLiteral("Screenshot saved to: %1").arg(destination));
    return destination;
}

bool ClipboardManager::set_clipboard(const QString &text, bool use_qt)
{
    QClipboard *clipboard = use_qt ? qt_clipboard() : nullptr;
    if (clipboard) {
        try {
            clipboard->setText(text, QClipboard::Clipboard);
            // The selection is a second clipboard, pasted with the middle button on X11. Platforms
            // without it skip this.
            if (clipboard->supportsSelection())
                clipboard->setText(text, QClipboard::Selection);
            // Lets pending clipboard events be handled before the text is read back for
            // comparison.
            QCoreApplication::processEvents();
            const QString retrieved = clipboard->text(QClipboard::Clipboard);
            // Lengths only: recognised text may be a password shown on screen.
            if (retrieved == text) {
                log().info(QStringLiteral("Clipboard set via QApplication: %1 Zeichen").arg(text.size()));
                // The desktop's own copy survives this process; Qt's does not everywhere.
                platform::clipboard_fallback(text);
                // The text read back from Qt settles the result, so the outcome of the platform
                // copy is not consulted.
                return true;
            }
            log().debug(QStringLiteral("QApplication clipboard verification failed (expected %1 Zeichen, got %2)")
                            .arg(text.size())
                            .arg(retrieved.size()));
        } catch (const std::exception &e) {
            log().debug(QStringLiteral("QApplication clipboard failed: %1").arg(error_text(e)));
        }
    }
    // Reached when Qt is not wanted or has no clipboard, when the text read back differs, or after
    // an exception. The platform's answer then decides alone.
    return platform::clipboard_fallback(text);
}

bool ClipboardManager::set_image(const QImage &image)
{
    bool copied = false;
    if (QClipboard *clipboard = qt_clipboard()) {
        try {
            clipboard->setImage(image, QClipboard::Clipboard);
            QCoreApplication::processEvents();
            // Checks that some picture is there, not that it is the same one, unlike the exact
            // comparison for text.
            copied = !clipboard->image(QClipboard::Clipboard).isNull();
        } catch (const std::exception &e) {
            log().debug(QStringLiteral("Bild in die Qt-Zwischenablage fehlgeschlagen: %1").arg(error_text(e)));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Runs even when Qt succeeded, and either way is enough for a true result. A null image is
    // neither encoded nor passed on.
    if (!image.isNull() && image.save(&buffer, "PNG") && platform::image_clipboard_fallback(png))
        copied = true;
    log().info(copied ? QStringLiteral("Bild in die Zwischenablage kopiert")
                      : QStringLiteral("Bild nicht in die Zwischenablage gekommen"));
    return copied;
}

platform::Dependencies DependencyChecker::check_dependencies(const platform::ScreenServices &services)
{
    return platform::check_dependencies(services);
}

// The box has no parent, so the caller owns it and must delete it. For two missing programs the
// detailed text has two bulleted lines, followed by the platform's help text.
QMessageBox *DependencyChecker::build_dependency_warning(const QStringList &missing)
{
    QStringList lines;
    for (const QString &entry : missing)
        lines << QStringLiteral("• ") + entry;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Fehlende Programme"),
                                QStringLiteral("Für alle Funktionen fehlen diese Programme:"), QMessageBox::Ok);
    box->setDetailedText(lines.join(QLatin1Char('\n')) + platform::DEPENDENCY_HELP);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void DependencyChecker::show_dependency_warning(const QStringList &missing)
{
    if (missing.isEmpty())
        return;
    std::unique_ptr<QMessageBox> box(build_dependency_warning(missing));
    box->exec();
}

bool warn_about_missing_programs(const QStringList &missing, config::Config &config)
{
    if (missing.isEmpty())
        return false;
    log().warning(QStringLiteral("Fehlende Programme: %1").arg(missing.join(QStringLiteral(", "))));
    const QString joined = missing.join(QStringLiteral("; "));
    // The list is compared as joined text, so the same programs in another order count as a
    // change. An empty list returns earlier and leaves the stored text alone, so programs that go
    // missing again in the same way bring no second dialog.
    if (config.text(QStringLiteral("missing_deps_warned")) == joined)
        return false;
    DependencyChecker::show_dependency_warning(missing);
    // Stored after the dialog has closed, so a start that ends while it is open warns again next
    // time.
    config.set(QStringLiteral("missing_deps_warned"), joined);
    return true;
}

}  // namespace snaplark::utils
