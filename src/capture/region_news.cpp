/*
 * Forwards the image to whatever is connected to the signal.
 */
#include "region_news.h"

namespace snaplark::capture {

void RegionNews::tell(const QImage &image) { emit chosen(image); }

}  // namespace snaplark::capture
