#include "privacy_marks.h"

#include <QRegion>

namespace snaplark::editor {

QVector<Mark> blackout_marks(const QVector<secrets::Finding> &findings, const QRect &bounds)
{
    QVector<Mark> marks;
    for (const secrets::Finding &f : findings) {
        const QRect rect =
            f.rect.normalized()
                .adjusted(-BLACKOUT_MARGIN, -BLACKOUT_MARGIN, BLACKOUT_MARGIN, BLACKOUT_MARGIN)
                .intersected(bounds);
        if (rect.isEmpty())
            continue;
        Redaction mark;
        mark.rect = rect;
        mark.mode = BLACKOUT;
        marks.append(mark);
    }
    return marks;
}

QVector<secrets::Finding> uncovered(const QVector<secrets::Finding> &findings, const QVector<Mark> &marks)
{
    QRegion covered;
    for (const Mark &mark : marks)
        if (const auto *redaction = std::get_if<Redaction>(&mark); redaction && redaction->mode == BLACKOUT)
            covered += redaction->rect.normalized();
    QVector<secrets::Finding> open;
    for (const secrets::Finding &f : findings)
        if (!(QRegion(f.rect.normalized()) - covered).isEmpty())
            open.append(f);
    return open;
}

}  // namespace snaplark::editor
