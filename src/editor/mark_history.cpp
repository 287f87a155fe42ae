/*
 * Keeps undo and redo as two stacks of whole mark lists around the current one, so a step swaps
 * complete states instead of replaying single edits.
 */
#include "mark_history.h"

namespace snaplark::editor {

void MarkHistory::change(const QVector<Mark> &next)
{
    _history.append(_marks);
    _undone.clear();
    _marks = next;
}

bool MarkHistory::undo()
{
    if (_history.isEmpty())
        return false;
    _undone.append(_marks);
    _marks = _history.takeLast();
    return true;
}

bool MarkHistory::redo()
{
    if (_undone.isEmpty())
        return false;
    _history.append(_marks);
    _marks = _undone.takeLast();
    return true;
}

void MarkHistory::translate(const QPointF &offset)
{
    auto shift = [&offset](QVector<Mark> &list) {
        for (Mark &m : list)
            m = translated(m, offset);
    };
    shift(_marks);
    // Undo and redo restore stored states as they are, so those must shift too.
    for (auto &list : _history)
        shift(list);
    for (auto &list : _undone)
        shift(list);
}

}  // namespace snaplark::editor
