// Text drafts: typing in place with a caret, the key table and input methods.
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextBoundaryFinder>

#include "canvas.h"
#include "tool_panel.h"

namespace snaplark::editor {

namespace {

// No control, format, surrogate, private-use or unassigned character and no
// separator other than the plain space.
bool printable(const QString &text)
{
    // toUcs4() would turn a lone surrogate into U+FFFD and let it pass.
    for (int i = 0; i < text.size(); ++i) {
        uint code = text[i].unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        case QChar::Separator_Space:
            if (code != 0x20)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool is_edit_key(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

// The caret moves and deletes whole characters as the reader sees them
// (an emoji, a letter with its accents, a flag), never half of one.
int previous_grapheme(const QString &text, int pos)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(pos);
    const int previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

int next_grapheme(const QString &text, int pos)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(pos);
    const int next = finder.toNextBoundary();
    return next < 0 ? int(text.size()) : next;
}

}  // namespace

void Canvas::start_text(const QPointF &pos, const QString &text, std::optional<int> editing_)
{
    commit_text();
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
        _rerender();
        return;
    }
    if (edits) {
        QVector<Mark> next = marks;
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

void Canvas::cancel_text()
{
    if (!_draft)
        return;
    _draft.reset();
    _editing.reset();
    _blink.stop();
    _rerender();
}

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

bool Canvas::_claims_shortcut(const QKeyEvent *event) const
{
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return false;
    if (!(is_edit_key(event->key()) || !event->text().isEmpty()))
        return false;
    return !(event->modifiers() & Qt::ControlModifier) || event->matches(QKeySequence::Paste);
}

bool Canvas::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && _draft) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (_claims_shortcut(key)) {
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
    const QString text = _draft->text;
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (mods & Qt::ShiftModifier)
            _insert_text(QStringLiteral("\n"));
        else
            commit_text();
    } else if (key == Qt::Key_Escape) {
        cancel_text();
    } else if (key == Qt::Key_Backspace) {
        if (_caret > 0) {
            const int start = previous_grapheme(text, _caret);
            _set_draft_text(QString(text).remove(start, _caret - start), start);
        }
    } else if (key == Qt::Key_Delete) {
        if (_caret < text.size())
            _set_draft_text(QString(text).remove(_caret, next_grapheme(text, _caret) - _caret), _caret);
    } else if (key == Qt::Key_Left) {
        _set_draft_text(text, _caret > 0 ? previous_grapheme(text, _caret) : 0);
    } else if (key == Qt::Key_Right) {
        _set_draft_text(text, _caret < text.size() ? next_grapheme(text, _caret) : int(text.size()));
    } else if (key == Qt::Key_Home) {
        _set_draft_text(text, _caret > 0 ? text.lastIndexOf(QLatin1Char('\n'), _caret - 1) + 1 : 0);
    } else if (key == Qt::Key_End) {
        const int end = text.indexOf(QLatin1Char('\n'), _caret);
        _set_draft_text(text, end < 0 ? text.size() : end);
    } else if (event->matches(QKeySequence::Paste)) {
        _insert_text(QGuiApplication::clipboard()->text());
    } else if (!event->text().isEmpty() && printable(event->text())
               && !((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier))) {
        _insert_text(event->text());
    } else {
        return false;
    }
    event->accept();
    return true;
}

void Canvas::inputMethodEvent(QInputMethodEvent *event)
{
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
    update();
    QWidget::focusOutEvent(event);
}

}  // namespace snaplark::editor
