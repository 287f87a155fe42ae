#pragma once

#include <QString>

namespace snaplark::config {
class Config;
}

namespace snaplark::capture {

struct CaptureResult;
class RegionNews;

// Area mode: the region overlay chooses the image and the action.
CaptureResult select_region(bool annotate, config::Config *config, const QString &source, bool live,
                            RegionNews *news = nullptr);

}  // namespace snaplark::capture
