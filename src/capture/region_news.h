#pragma once

#include <QImage>
#include <QObject>

namespace snaplark::capture {

// Tells of every frozen region picture the overlay holds once a selection is
// made or moved, exactly as a confirm without marks hands it back (the same
// shared image): a caller may start encoding it while the user still decides.
// The capture's caller owns it and hands it to the overlays for the capture.
class RegionNews : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    void tell(const QImage &image);

signals:
    void chosen(const QImage &image);
};

}  // namespace snaplark::capture
