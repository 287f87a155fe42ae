#pragma once

#include <QString>

class QLabel;
class QWidget;

// Outside text (a service's answer, a file name, a path, an error detail)
// shown as what it is. Qt guesses a text's format by default: markup in such
// a text would be laid out, its images loaded and its links made clickable.
namespace snaplark::plain_text {

// Message boxes whose text is never markup. `question` asks Yes/No with No
// preselected and is true for Yes.
void warning(QWidget *parent, const QString &title, const QString &text);
void information(QWidget *parent, const QString &title, const QString &text);
void critical(QWidget *parent, const QString &title, const QString &text);
bool question(QWidget *parent, const QString &title, const QString &text);

// A label that shows every text literally.
QLabel *label(const QString &text, QWidget *parent);

// A tool tip that shows the text literally, line breaks kept (tool tips have
// no text format of their own).
QString tooltip(const QString &text);

}  // namespace snaplark::plain_text
