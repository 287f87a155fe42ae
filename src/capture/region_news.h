#pragma once

#include <QImage>
#include <QObject>

namespace snaplark::capture {

// Tells of every frozen region picture the overlay holds once a selection is
// made or moved, exactly as a confirm without marks hands it back (the same
// shared image): a caller may start encoding it while the user still decides.
class RegionNews : public QObject
{
    Q_OBJECT

public:
    void tell(const QImage &image) { emit chosen(image); }

signals:
    void chosen(const QImage &image);
};

// The one of the user-interface thread.
RegionNews &region_news();

}  // namespace snaplark::capture
