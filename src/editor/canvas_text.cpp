// Text drafts: typing in place with a caret and input methods.
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "canvas.h"
#include "draft_keys.h"
#include "tool_panel.h"

namespace snaplark::editor {

void Canvas::start_text(const QPointF &pos, const QString &text, std::optional<int> editing_)
{
    commit_text();
    // Set after the commit above, which clears it. The _rerender at the end then hides the edited
    // mark behind the draft.
    _editing = editing_;
    _draft = _panel->text_mark(pos, text);
    _caret = text.size();
    _caret_visible = true;
    _blink.start();
    setFocus(Qt::OtherFocusReason);
    _rerender();
}

void Canvas::commit_text()
{
    if (!_draft)
        return;
    const TextMark mark = *_draft;
    const std::optional<int> index = _editing;
    // The draft is cleared before the list changes, so _rerender no longer hides the edited mark,
    // and a further commit finds nothing to do.
    _draft.reset();
    _editing.reset();
    _blink.stop();
    const bool blank = is_blank(mark.text);
    const bool edits = index && *index >= 0 && *index < marks.size();
    const auto *before = edits ? std::get_if<TextMark>(&marks[*index]) : nullptr;
    // Opened and left as it was: no change, so nothing to undo and the redo
    // list stays.
    if (before && before->text == mark.text && before->pos == mark.pos && before->font == mark.font
        && before->color == mark.color && before->box == mark.box) {
        // The mark was hidden while it was edited and has to be drawn again.
        _rerender();
        return;
    }
    if (edits) {
        QVector<Mark> next = marks;
        // Emptying an existing text deletes its mark; a new draft left blank just vanishes without
        // an undo step.
        if (blank)
            next.remove(*index);
        else
            next[*index] = mark;
        _change(next);
    } else if (!blank) {
        add(mark);
    } else {
        _rerender();
    }
}

// The list was never touched while editing, so dropping the draft is enough to bring the old text
// back.
void Canvas::cancel_text()
{
    if (!_draft)
        return;
    _draft.reset();
    _editing.reset();
    _blink.stop();
    _rerender();
}

// Needs an open draft, whose position it keeps. Restarting the timer with the caret visible holds
// it steady during typing.
void Canvas::_set_draft_text(const QString &text, int caret_pos)
{
    _draft = _panel->text_mark(_draft->pos, text);
    _caret = std::clamp(caret_pos, 0, int(text.size()));
    _caret_visible = true;
    _blink.start();
    update();
}

void Canvas::_insert_text(const QString &text)
{
    if (!_draft || text.isEmpty())
        return;
    QString value = _draft->text;
    value.insert(_caret, text);
    _set_draft_text(value, _caret + text.size());
}

QRectF Canvas::_draft_hit_rect() const
{
    const double pad = text_padding(*_draft);
    return text_rect(*_draft).adjusted(-pad, -pad, pad, pad);
}

bool Canvas::event(QEvent *event)
{
    // Qt asks this before it triggers a shortcut. Accepting it makes the key arrive as an ordinary
    // key press, which keyPressEvent hands to the draft.
    if (event->type() == QEvent::ShortcutOverride && _draft) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (draft_claims_shortcut(*key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void Canvas::keyPressEvent(QKeyEvent *event)
{
    if (_draft && _draft_key(event))
        return;
    QWidget::keyPressEvent(event);
}

bool Canvas::_draft_key(QKeyEvent *event)
{
    // Only Ignored lets the key go on to QWidget; Kept changes nothing but still uses it up.
    const DraftEdit edit = draft_key(_draft->text, _caret, *event);
    switch (edit.kind) {
    case DraftEdit::Ignored:
        return false;
    case DraftEdit::Kept:
        break;
    case DraftEdit::Commit:
        commit_text();
        break;
    case DraftEdit::Cancel:
        cancel_text();
        break;
    case DraftEdit::Change:
        _set_draft_text(edit.text, edit.caret);
        break;
    }
    event->accept();
    return true;
}

void Canvas::inputMethodEvent(QInputMethodEvent *event)
{
    // Only finished input goes into the draft; text still being composed is not shown.
    if (_draft && !event->commitString().isEmpty())
        _insert_text(event->commitString());
    event->accept();
}

QVariant Canvas::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}

void Canvas::focusOutEvent(QFocusEvent *event)
{
    // Repaints so that the caret goes away; the draft itself stays open.
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace snaplark::editor
