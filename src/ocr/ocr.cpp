/*
 * Turns an image into text by handing a temporary PNG to an outside engine and reading back what
 * it prints. Plain recognition shrinks the choice to one path: the picture is scaled and greyed,
 * written to disk, given to the system engine if usable, and otherwise or on its failure to
 * tesseract, whose output is then tidied. The word table takes a shorter path, with tesseract
 * alone and the caller's picture unchanged. Engine availability and the language list are computed
 * once and kept for the process, while the tesseract path is looked up again for each run.
 */
#include "ocr.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <memory>

#include "logger.h"
#include "process.h"
#include "system_engine.h"
#include "utils_env.h"

namespace snaplark::ocr {

// Tried in this order by find_tesseract(). The extern declaration in ocr.h gives this const list
// external linkage.
const QStringList WINDOWS_TESSERACT = {
    QStringLiteral("C:\\Program Files\\Tesseract-OCR\\tesseract.exe"),
    QStringLiteral("C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe"),
};

namespace {

constexpr int LIST_LANGS_TIMEOUT_MS = 10000;
constexpr int DETAILS_LIMIT = 300;

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("ocr"));
    return instance;
}

QProcessEnvironment tesseract_environment()
{
    QProcessEnvironment env = utils_env::clean_subprocess_env();
    // tesseract's OpenMP threads cost more than they gain on screen-sized
    // images (see bench/ocr); a limit the user set stays.
    if (!env.contains(QStringLiteral("OMP_THREAD_LIMIT")))
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    return env;
}

// Trimmed before the cut, so leading blank lines don't use up the limit, which counts UTF-16 units
// and not bytes.
QString details_of(const QByteArray &errors)
{
    return QString::fromUtf8(errors).trimmed().left(DETAILS_LIMIT);
}

// tesseract's standard output for the image at `image_path`; `format` is
// empty for plain text or the name of an output configuration ("tsv").
QByteArray run_tesseract(const QString &image_path, const QString &format, std::chrono::milliseconds timeout,
                         const std::atomic_bool *cancel, const QString &wanted_languages = {})
{
    const std::optional<QString> tesseract = find_tesseract();
    if (!tesseract)
        throw OcrError(QStringLiteral(
            "Für die Texterkennung fehlt tesseract (Paket tesseract-ocr und tesseract-ocr-deu)."));
    // The output base "stdout" makes tesseract print its result instead of writing a file, which
    // is why result.output holds the text.
    QStringList arguments = {image_path, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("3")};
    // Both sources may be empty; "-l" is then left out and tesseract falls back to its own default
    // language.
    const QString languages = wanted_languages.isEmpty() ? tesseract_languages() : wanted_languages;
    if (!languages.isEmpty())
        arguments << QStringLiteral("-l") << languages;
    // tesseract expects configuration names after the options, so this stays last: "<image> stdout
    // --psm 3 -l deu+eng tsv".
    if (!format.isEmpty())
        arguments << format;
    process::Options options;
    options.environment = tesseract_environment();
    options.cancel = cancel;
    const process::Result result = process::run(*tesseract, arguments, static_cast<int>(timeout.count()), options);
    // Tested ahead of the other outcomes so that a cancelled run reaches the caller as
    // OcrCancelled, which scan() callers treat as silence, and not as an error text.
    if (result.status == process::Status::Cancelled)
        throw OcrCancelled(QStringLiteral("Texterkennung abgebrochen."));
    // tesseract's and the system's own words go to the log; the user reads German.
    if (result.status == process::Status::TimedOut) {
        log().error(QStringLiteral("tesseract abgebrochen: %1").arg(result.error));
        throw OcrError(QStringLiteral("Texterkennung dauerte zu lange und wurde abgebrochen."));
    }
    if (!result.started()) {
        log().error(QStringLiteral("tesseract nicht ausführbar: %1").arg(result.error));
        throw OcrError(QStringLiteral("tesseract ließ sich nicht starten."));
    }
    if (!result.ok()) {
        log().error(QStringLiteral("tesseract fehlgeschlagen: %1").arg(details_of(result.errors)));
        throw OcrError(QStringLiteral("Texterkennung fehlgeschlagen: tesseract meldet einen Fehler."));
    }
    return result.output;
}

// `prepared` as a PNG in a temporary file that goes with the returned object.
std::unique_ptr<QTemporaryFile> temporary_png(const QImage &prepared)
{
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/snaplark-ocr-XXXXXX.png"));
    if (!file->open())
        throw OcrError(QStringLiteral("Bild für die Texterkennung nicht speicherbar."));
    // Opening created the file and fixed its unique name; closing doesn't delete it. Deletion
    // comes with the object, so callers must hold the pointer until the engine has finished
    // reading.
    file->close();
    // Uncompressed: the file lives a moment, and both sides skip zlib.
    if (!prepared.save(file->fileName(), "PNG", 100))
        throw OcrError(QStringLiteral("Bild für die Texterkennung nicht speicherbar."));
    return file;
}

}  // namespace

std::optional<QString> find_tesseract()
{
    // Searched with the same cleaned environment that the run itself starts from.
    const QString found = process::find_program(QStringLiteral("tesseract"), utils_env::clean_subprocess_env());
    if (!found.isEmpty())
        return found;
#ifdef Q_OS_WIN
    for (const QString &path : WINDOWS_TESSERACT)
        if (QFileInfo(path).isFile())
            return path;
#endif
    return std::nullopt;
}

// The answer stays fixed, so a tesseract installed or removed later goes unnoticed here until
// restart. With a usable system engine tesseract isn't looked for at all.
bool available()
{
    // Function statics: the first caller computes, concurrent callers wait.
    static const bool answer = system_engine_usable() || find_tesseract().has_value();
    return answer;
}

QString choose_languages(const QString &list_langs_output)
{
    QStringList installed;
    const QStringList lines = list_langs_output.split(QLatin1Char('\n'));
    // Trimming also drops the "\r" of Windows line ends. Output that is empty or has only the
    // heading leaves the list empty.
    for (int i = 1; i < lines.size(); ++i) {  // the first line is a heading
        const QString language = lines.at(i).trimmed();
        if (!language.isEmpty())
            installed << language;
    }
    // The order comes from this list, not from the output: heading, "eng", "osd", "deu" gives
    // "deu+eng".
    QStringList wanted;
    for (const char *language : {"deu", "eng"})
        if (installed.contains(QLatin1String(language)))
            wanted << QLatin1String(language);
    if (!wanted.isEmpty())
        return wanted.join(QLatin1Char('+'));
    // "osd" is tesseract's data for orientation and script detection and can't read text. Heading,
    // "fra", "osd" gives "fra"; "osd" alone gives an empty value.
    for (const QString &language : installed)
        if (language != QLatin1String("osd"))
            return language;
    return {};
}

QString tesseract_languages()
{
    // A failed query is kept as well: the empty value then holds for the rest of the process. The
    // exit code isn't checked, only that the program started.
    static const QString languages = [] {
        const std::optional<QString> tesseract = find_tesseract();
        if (!tesseract)
            return QString();
        process::Options options;
        options.environment = tesseract_environment();
        const process::Result result =
            process::run(*tesseract, {QStringLiteral("--list-langs")}, LIST_LANGS_TIMEOUT_MS, options);
        if (!result.started())
            return QString();
        return choose_languages(QString::fromUtf8(result.output));
    }();
    return languages;
}

QImage prepare(const QImage &image)
{
    // A longer side of 1599 is doubled to 3198, while 1600 stays. prepare_for_scan() compares the
    // sizes before and after to learn whether doubling took place, so a change of the rule here
    // affects it too.
    QImage prepared = image;
    if (std::max(image.width(), image.height()) < UPSCALE_BELOW)
        prepared = image.scaled(image.width() * 2, image.height() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // After the scaling, which would otherwise bring back a colour format.
    return prepared.convertToFormat(QImage::Format_Grayscale8);
}

// For example "\n a \r\nb\f\n" becomes " a\nb": indentation survives, even on the first line.
QString clean(const QString &text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.remove(QChar(0x0C));
    QStringList lines = normalised.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        int end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);
    }
    // Blank lines are empty by now, so skipping newlines is enough. For text of newlines alone,
    // first reaches the end and the result is empty.
    QString joined = lines.join(QLatin1Char('\n'));
    int first = 0;
    while (first < joined.size() && joined.at(first) == QLatin1Char('\n'))
        ++first;
    int last = joined.size();
    while (last > first && joined.at(last - 1) == QLatin1Char('\n'))
        --last;
    return joined.mid(first, last - first);
}

QString recognize(const QImage &image) { return recognize(image, std::chrono::seconds(TIMEOUT_S)); }

QString recognize(const QImage &image, std::chrono::milliseconds timeout)
{
    if (image.isNull())
        return {};
    // Removed when it goes out of scope, also when recognition throws.
    const auto file = temporary_png(prepare(image));
    if (system_engine_usable()) {
        try {
            return run_system_engine(file->fileName(), timeout);
        } catch (const OcrError &e) {
            // Without tesseract the system engine's own error is passed on. With it, the second
            // attempt gets the full timeout again, so one call can take about twice the limit.
            if (!find_tesseract())
                throw;
            log().warning(QStringLiteral("Windows-OCR fehlgeschlagen, nehme tesseract: %1").arg(e.message()));
        }
    }
    return clean(QString::fromUtf8(run_tesseract(file->fileName(), QString(), timeout, nullptr)));
}

// The table is returned as raw bytes, without clean(), for the caller to parse. Nothing is
// rescaled here, so a caller that enlarged the picture must divide the boxes back, as scan() does
// through its scale.
QByteArray recognize_words(const QImage &prepared, std::chrono::milliseconds timeout, const std::atomic_bool *cancel,
                           const QString &languages)
{
    if (prepared.isNull())
        return {};
    const auto file = temporary_png(prepared);
    return run_tesseract(file->fileName(), QStringLiteral("tsv"), timeout, cancel, languages);
}

}  // namespace snaplark::ocr
