#pragma once

// What a label, message box or tool tip puts on the screen for its text:
// rich text rendered to its characters (an image as U+FFFC), plain text as it is.

#include <QLabel>
#include <QString>
#include <QTextDocument>

namespace snaplark::testing {

inline bool renders_as_markup(const QString &text, Qt::TextFormat format)
{
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
}

// Only ever called on texts whose images name nothing that exists.
inline QString shown_text(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    if (!renders_as_markup(text, format))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString shown_text(const QLabel *label) { return shown_text(label->text(), label->textFormat()); }

}  // namespace snaplark::testing
