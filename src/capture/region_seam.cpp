/*
 * Implements select_region for a build without area selection: each call throws CaptureError.
 */
#include "region_seam.h"

#include "capture.h"

namespace snaplark::capture {

CaptureResult select_region(bool, config::Config *, const QString &, bool)
{
    throw CaptureError(QStringLiteral("Bereichsauswahl ist in diesem Build nicht verfügbar."));
}

}  // namespace snaplark::capture
