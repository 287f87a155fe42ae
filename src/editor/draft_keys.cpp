// The key table of a text being written in place: editing keys, the caret
// moving by whole characters, paste and typed characters.
#include "draft_keys.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTextBoundaryFinder>

namespace snaplark::editor {

namespace {

// No control, format, surrogate, private-use or unassigned character and no
// separator other than the plain space.
bool printable(const QString &text)
{
    // toUcs4() would turn a lone surrogate into U+FFFD and let it pass.
    for (int i = 0; i < text.size(); ++i) {
        // A pair such as D83D DE00 is joined into the one code U+1F600 and the loop skips its
        // second half. A lone half keeps its own value and is turned down below as
        // Other_Surrogate.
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
            // U+0020 passes; a no-break space (U+00A0) has the same category and does not.
            if (code != 0x20)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// Only draft_claims_shortcut() asks this. Most of these keys carry no printable text, so a key
// that draft_key() handles by its code has to be listed here too.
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
    // With "e" and a combining accent before a caret at 2, the boundary found is 0. At the start
    // of the text the finder returns -1, which becomes 0.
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

// Works on copies and keeps no state: the caller applies the result. `caret` counts UTF-16 units
// and has to lie in 0..text.size(). Keys known by their code come first, then paste, then typed
// text.
DraftEdit draft_key(const QString &text, int caret, const QKeyEvent &event)
{
    const int key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers();
    const auto change = [](const QString &next, int at) { return DraftEdit{DraftEdit::Change, next, at}; };
    const auto insert = [&](const QString &inserted) {
        // An empty clipboard ends here: the key counts as taken, but no change is reported.
        if (inserted.isEmpty())
            return DraftEdit{DraftEdit::Kept, text, caret};
        return change(QString(text).insert(caret, inserted), caret + int(inserted.size()));
    };
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return mods & Qt::ShiftModifier ? insert(QStringLiteral("\n")) : DraftEdit{DraftEdit::Commit, text, caret};
    if (key == Qt::Key_Escape)
        return {DraftEdit::Cancel, text, caret};
    if (key == Qt::Key_Backspace) {
        if (caret <= 0)
            return {DraftEdit::Kept, text, caret};
        const int start = previous_grapheme(text, caret);
        return change(QString(text).remove(start, caret - start), start);
    }
    if (key == Qt::Key_Delete) {
        if (caret >= text.size())
            return {DraftEdit::Kept, text, caret};
        return change(QString(text).remove(caret, next_grapheme(text, caret) - caret), caret);
    }
    if (key == Qt::Key_Left)
        return change(text, caret > 0 ? previous_grapheme(text, caret) : 0);
    if (key == Qt::Key_Right)
        return change(text, caret < text.size() ? next_grapheme(text, caret) : int(text.size()));
    // The search starts before the caret, so a line break right at the caret does not count. In
    // "ab\ncd" with the caret at 4 it finds 2 and gives 3; with no break, -1 + 1 gives 0.
    if (key == Qt::Key_Home)
        return change(text, caret > 0 ? text.lastIndexOf(QLatin1Char('\n'), caret - 1) + 1 : 0);
    if (key == Qt::Key_End) {
        const int end = text.indexOf(QLatin1Char('\n'), caret);
        return change(text, end < 0 ? int(text.size()) : end);
    }
    if (event.matches(QKeySequence::Paste))
        return insert(QGuiApplication::clipboard()->text());
    // AltGr can arrive as Ctrl+Alt, so that pair may still type a character; Ctrl without Alt may
    // not.
    if (!event.text().isEmpty() && printable(event.text())
        && !((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)))
        return insert(event.text());
    // Ignored, with an empty text and caret 0: the caller must look at `kind` before using the
    // other two.
    return {};
}

bool draft_claims_shortcut(const QKeyEvent &event)
{
    if (event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo))
        return false;
    if (!(is_edit_key(event.key()) || !event.text().isEmpty()))
        return false;
    return !(event.modifiers() & Qt::ControlModifier) || event.matches(QKeySequence::Paste);
}

}  // namespace snaplark::editor
