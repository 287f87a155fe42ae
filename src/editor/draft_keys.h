#pragma once

#include <QString>

class QKeyEvent;

namespace snaplark::editor {

// What a key does to a text being written in place.
struct DraftEdit {
    enum Kind {
        Ignored,  // not a key of the draft: it goes on to the window
        Kept,     // taken, and nothing changes
        Commit,   // the text is done
        Cancel,   // the text is dropped
        Change,   // `text` with the caret at `caret` (the same text when only the caret moved)
    };
    Kind kind = Ignored;
    QString text;
    int caret = 0;
};

// The key table of a draft `text` with its caret at `caret`.
DraftEdit draft_key(const QString &text, int caret, const QKeyEvent &event);
// Whether the draft takes `event` before the window's shortcuts do.
bool draft_claims_shortcut(const QKeyEvent &event);

}  // namespace snaplark::editor
