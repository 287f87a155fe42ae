/*
 * Shows text in message boxes, labels and tool tips with markup switched off. The four box
 * functions go through run_box, which sets the plain text format before the box opens; question
 * alone uses the answer. Labels take the same format setting, while tool tips get their text
 * escaped instead.
 */
#include "plain_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace snaplark::plain_text {

namespace {

QMessageBox::StandardButton run_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                    const QString &text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton preset)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(preset);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void warning(QWidget *parent, const QString &title, const QString &text)
{
    run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool question(QWidget *parent, const QString &title, const QString &text)
{
    // Only the Yes button gives true, so each other way out of the box counts as a refusal.
    return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QLabel *label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString tooltip(const QString &text)
{
    // The conversion wraps the text in paragraph markup, so an empty text would come back
    // non-empty and bring up a blank tip.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace snaplark::plain_text
