/*
 * Turns findings into blackout marks and, the other way round, tells from the marks which findings
 * still show. Both directions normalise rectangles and work in the same pixels, so a bar from
 * blackout_marks() counts as cover in uncovered() for the part of the finding inside the picture.
 * The text helpers reduce findings to labels and counts.
 */
#include "privacy_marks.h"

#include <QMap>
#include <QRegion>
#include <QStringList>

namespace snaplark::editor {

QVector<Mark> blackout_marks(const QVector<secrets::Finding> &findings, const QRect &bounds)
{
    QVector<Mark> marks;
    for (const secrets::Finding &f : findings) {
        // A box at (10, 10) of 20 × 8 becomes (7, 7) of 26 × 14. One wholly outside the picture
        // ends up empty and gets no mark.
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
    // The bars are united first, so two that each cover half of a finding cover it together.
    QRegion covered;
    for (const Mark &mark : marks)
        if (const auto *redaction = std::get_if<Redaction>(&mark); redaction && redaction->mode == BLACKOUT)
            covered += redaction->rect.normalized();
    QVector<secrets::Finding> open;
    // A single pixel left over keeps a finding open.
    for (const secrets::Finding &f : findings)
        if (!(QRegion(f.rect.normalized()) - covered).isEmpty())
            open.append(f);
    return open;
}

QString finding_label(const QString &kind)
{
    if (kind == secrets::PASSWORD)
        return QStringLiteral("Passwort");
    if (kind == secrets::TOKEN)
        return QStringLiteral("Schlüssel");
    if (kind == secrets::EMAIL)
        return QStringLiteral("E-Mail");
    if (kind == secrets::IBAN)
        return QStringLiteral("IBAN");
    if (kind == secrets::CARD)
        return QStringLiteral("Kartennummer");
    return QStringLiteral("Geheimnis");
}

QString findings_text(const QVector<secrets::Finding> &findings)
{
    // The list keeps the order of first appearance, which the map, sorted by label, would lose.
    QStringList kinds;
    QMap<QString, int> counts;
    for (const secrets::Finding &finding : findings) {
        const QString label = finding_label(finding.kind);
        if (!counts.contains(label))
            kinds << label;
        ++counts[label];
    }
    QStringList parts;
    for (const QString &label : kinds)
        parts << QStringLiteral("%1 × %2").arg(counts.value(label)).arg(label);
    return parts.join(QStringLiteral(", "));
}

}  // namespace snaplark::editor
