#include "region_news.h"

namespace snaplark::capture {

RegionNews &region_news()
{
    static RegionNews news;
    return news;
}

}  // namespace snaplark::capture
