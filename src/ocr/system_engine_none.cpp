/*
 * Stands in where the system offers no recognition engine: reports none and throws if run.
 */
#include "ocr.h"
#include "system_engine.h"

namespace snaplark::ocr {

bool system_engine_usable() { return false; }

QString run_system_engine(const QString &, std::chrono::milliseconds)
{
    throw OcrError(QStringLiteral("Keine Texterkennung des Systems vorhanden."));
}

}  // namespace snaplark::ocr
