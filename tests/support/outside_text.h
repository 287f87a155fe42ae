#pragma once

// What a label, message box or tool tip puts on the screen for its text:
// rich text rendered to its characters (an image as U+FFFC), plain text as it is.

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QTextDocument>
#include <QtTest>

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

// Texts from a hostile service: an image (named so that nothing is read), a
// link and a heading. Shown literally they are harmless.
inline const QStringList HOSTILE_TEXTS = {
    QStringLiteral("<img src=\"/nonexistent/snaplark-falle.png\">bild.png"),
    QStringLiteral("<a href=\"https://fotarra.example/falle\">Hier neu anmelden</a>"),
    QStringLiteral("<h1>502 Bad Gateway</h1>")};

// The rows of a data table over HOSTILE_TEXTS, in a column "text".
inline void add_hostile_rows()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << HOSTILE_TEXTS.at(0);
    QTest::newRow("link") << HOSTILE_TEXTS.at(1);
    QTest::newRow("heading") << HOSTILE_TEXTS.at(2);
}

// Clicks where a link at the start of the label would be; the number of
// links it activated.
inline int links_clicked(QLabel *label)
{
    QSignalSpy links(label, &QLabel::linkActivated);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(8, label->height() / 2));
    return links.count();
}

// What the next message box showed: its text as on the screen and how many
// links a click on its text opened. The box is closed afterwards.
struct ShownBox {
    QString title;
    QString text;
    int links = -1;
};

// Watches for the next message box; `seen` is filled once it has shown.
inline void watch_next_box(ShownBox *seen)
{
    class Hook : public QObject
    {
    public:
        explicit Hook(ShownBox *seen) : _seen(seen) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *box = qobject_cast<QMessageBox *>(watched);
            if (event->type() != QEvent::Show || !box)
                return false;
            qApp->removeEventFilter(this);
            QPointer<QMessageBox> target(box);
            ShownBox *seen = _seen;
            QMetaObject::invokeMethod(
                qApp,
                [target, seen] {
                    if (!target || !QTest::qWaitForWindowExposed(target.data()))
                        return;
                    auto *label = target->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                    seen->title = target->windowTitle();
                    seen->text = label ? shown_text(label) : QString();
                    seen->links = label ? links_clicked(label) : -1;
                    target->done(0);
                },
                Qt::QueuedConnection);
            deleteLater();
            return false;
        }

    private:
        ShownBox *_seen;
    };
    qApp->installEventFilter(new Hook(seen));
}

}  // namespace snaplark::testing
