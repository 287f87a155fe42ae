#pragma once

#include <optional>
#include <variant>

#include <QColor>
#include <QFont>
#include <QMap>
#include <QPair>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVector>

namespace snaplark::editor {

inline const QString MOVE = QStringLiteral("move");
inline const QString PEN = QStringLiteral("pen");
inline const QString ARROW = QStringLiteral("arrow");
inline const QString RECT = QStringLiteral("rect");
inline const QString STEP = QStringLiteral("step");
inline const QString TEXT = QStringLiteral("text");
inline const QString REDACT = QStringLiteral("redact");

inline const QString PIXELATE = QStringLiteral("pixelate");
inline const QString BLUR = QStringLiteral("blur");
inline const QString BLACKOUT = QStringLiteral("blackout");

using Choice = QPair<QString, QString>;  // (id, label)

// Order is the order of the tool buttons and option pages.
extern const QVector<Choice> TOOLS;
extern const QMap<QString, QString> TOOL_ACTIONS;
extern const QVector<Choice> REDACT_MODES;
extern const QStringList SWATCHES;

struct Setting {
    QString name;
    QVariant fallback;  // its type is the setting's type: bool, int or QString
};
// The editor's remembered settings, stored under "editor/{name}".
extern const QVector<Setting> DEFAULTS;
// The values the tool panel offers for its whole-number settings.
struct Range {
    int minimum;
    int maximum;
};
extern const QMap<QString, Range> RANGES;

int tool_index(const QString &tool);

struct Stroke {
    QVector<QPointF> points;
    QColor color;
    int width = 1;
    std::optional<QVector<int>> widths;  // one per point; empty means `width` throughout
};

struct Shape {
    QRectF rect;  // may be unnormalised
    QColor color;
    int width = 1;
};

struct Arrow {
    QPointF start;
    QPointF end;
    QColor color;
    int width = 1;
};

struct StepBadge {
    QPointF pos;
    int number = 1;
    QColor color;
    double radius = 14.0;
};

struct TextMark {
    QPointF pos;  // top-left of the text block
    QString text;
    QFont font;
    QColor color;
    bool box = true;
};

struct Redaction {
    QRect rect;  // may be unnormalised
    QString mode;
    int strength = 16;
};

using Mark = std::variant<Stroke, Shape, Arrow, StepBadge, TextMark, Redaction>;

QRectF text_rect(const TextMark &mark);
double text_padding(const TextMark &mark);
QRectF bounds(const Mark &mark);
Mark translated(const Mark &mark, const QPointF &delta);
// Whether `pos` lies on the mark by the rules of its kind, `tolerance` in image pixels.
bool hits(const Mark &mark, const QPointF &pos, double tolerance);
bool is_blank(const QString &text);

bool _near_stroke(const Stroke &stroke, const QPointF &pos, double tolerance);
bool _near_shape(const Shape &shape, const QPointF &pos, double tolerance);
bool _near_arrow(const Arrow &arrow, const QPointF &pos, double tolerance);

QPointF snap_arrow_angle(const QPointF &start, const QPointF &end);
QRectF square_rect(const QPointF &origin, const QPointF &pos, bool square);

double arrow_head_length(int width);

}  // namespace snaplark::editor
