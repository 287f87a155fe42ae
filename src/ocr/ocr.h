#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include <QImage>
#include <QString>
#include <QStringList>

#include "errors.h"

// Local text recognition: tesseract, and on Windows first the system's own
// engine. recognize() blocks; call it off the user-interface thread where
// that matters.
namespace snaplark::ocr {

SNAPLARK_ERROR(OcrError);
// A run ended early because its caller asked so; nothing to report.
SNAPLARK_ERROR(OcrCancelled);

// Seconds one recognition run may take.
inline constexpr int TIMEOUT_S = 30;
// Images whose longer side is below this are doubled first.
inline constexpr int UPSCALE_BELOW = 1600;
// Where tesseract is looked for on Windows when it is not on the search path.
extern const QStringList WINDOWS_TESSERACT;

// Recognition possible at all. Decided once per process.
bool available();
// The value for tesseract's "-l" ("deu+eng", "deu", "eng", another installed
// language, or empty). Asked once per process.
QString tesseract_languages();
// What recognition gets: doubled when small, then 8-bit grey.
QImage prepare(const QImage &image);
// Unix line ends, no form feeds, no trailing blanks, no blank lines at the ends.
QString clean(const QString &text);

// The text of the image; empty for a null image or when nothing was found.
// Throws OcrError when recognition is impossible or fails.
QString recognize(const QImage &image);
// The same with another time limit per run (tests).
QString recognize(const QImage &image, std::chrono::milliseconds timeout);

// tesseract's word table (its "tsv" output: one row per block, paragraph,
// line and word, with boxes in pixels of `prepared`) for a picture already
// prepared for recognition (prepare() or the like). tesseract only: the system engine gives no word boxes.
// Throws OcrError like recognize(), OcrCancelled when `cancel` turned true.
// `languages` is the value for "-l", tesseract_languages() when empty.
QByteArray recognize_words(const QImage &prepared, std::chrono::milliseconds timeout,
                           const std::atomic_bool *cancel = nullptr, const QString &languages = {});

// Pure parts, shared with the tests.
// The "-l" value from the output of "tesseract --list-langs".
QString choose_languages(const QString &list_langs_output);
// The path of tesseract, or nothing.
std::optional<QString> find_tesseract();

}  // namespace snaplark::ocr
