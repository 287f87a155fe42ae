#pragma once

#include <chrono>

#include <QString>

// The operating system's own recognition engine, where there is one (Windows
// 10 and later). The build picks the source for its system.
namespace snaplark::ocr {

bool system_engine_usable();
// Text of the PNG at image_path; throws OcrError.
QString run_system_engine(const QString &image_path, std::chrono::milliseconds timeout);

}  // namespace snaplark::ocr
