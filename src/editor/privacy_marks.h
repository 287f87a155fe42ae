#pragma once

#include <QRect>
#include <QVector>

#include "marks.h"
#include "secrets.h"

// The privacy guard's findings as marks: opaque blackouts over them, and
// which findings no blackout covers yet.
namespace snaplark::editor {

// Room around a finding's box, since recognised boxes hug the glyphs.
inline constexpr int BLACKOUT_MARGIN = 3;

// One blackout redaction per finding, grown by BLACKOUT_MARGIN and kept
// inside `bounds` (the picture's rectangle), in the same pixels.
QVector<Mark> blackout_marks(const QVector<secrets::Finding> &findings, const QRect &bounds);

// The findings that the blackout redactions among `marks` do not cover
// whole; pixelated or blurred text counts as uncovered, it may stay legible.
QVector<secrets::Finding> uncovered(const QVector<secrets::Finding> &findings, const QVector<Mark> &marks);

// The kind's short German name, as the outlines and questions show it.
QString finding_label(const QString &kind);
// "2 × Passwort, 1 × E-Mail": kinds and counts only, never the text.
QString findings_text(const QVector<secrets::Finding> &findings);

}  // namespace snaplark::editor
