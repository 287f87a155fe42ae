#pragma once

#include <QPointF>
#include <QVector>

#include "marks.h"

namespace snaplark::editor {

// The marks on an image and the states before and after them, for undo and redo.
class MarkHistory
{
public:
    const QVector<Mark> &marks() const { return _marks; }
    int undo_steps() const { return int(_history.size()); }
    int redo_steps() const { return int(_undone.size()); }

    // The current marks become a step back; what was undone is gone.
    void change(const QVector<Mark> &next);
    // False when there is no step to go.
    bool undo();
    bool redo();
    // Every state moves with the image under it.
    void translate(const QPointF &offset);

private:
    QVector<Mark> _marks;
    QVector<QVector<Mark>> _history;
    QVector<QVector<Mark>> _undone;
};

}  // namespace snaplark::editor
