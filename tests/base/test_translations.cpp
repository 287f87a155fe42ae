/*
 * Checks that Qt's own buttons and dialogs carry German labels once the program's translations are
 * installed. main sets an English default locale and creates the application, initTestCase
 * installs the translations on it, and the tests then build message boxes and a file dialog and
 * read their labels. Labels are compared without the ampersand that marks the keyboard mnemonic.
 */
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "application.h"

namespace {

// Button texts without their mnemonic marker.
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

}  // namespace

// Qt's standard buttons and dialogs speak German like the rest of the program,
// whatever the session's locale.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs no test function when this check fails, so the label tests never report mere
    // follow-up errors.
    void initTestCase() { QVERIFY(snaplark::app::install_translations(*qApp)); }

    void standard_buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("yes") << int(QMessageBox::Yes) << QStringLiteral("Ja");
        QTest::newRow("no") << int(QMessageBox::No) << QStringLiteral("Nein");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << QStringLiteral("Abbrechen");
        QTest::newRow("save") << int(QMessageBox::Save) << QStringLiteral("Speichern");
        QTest::newRow("discard") << int(QMessageBox::Discard) << QStringLiteral("Verwerfen");
    }

    void standard_buttons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        // The row's button is the only standard button in the box, so the lookup below finds
        // exactly the one under test.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Frage"), QStringLiteral("?"),
                        QMessageBox::StandardButton(button));
        QCOMPARE(plain(box.button(QMessageBox::StandardButton(button))->text()), text);
    }

    void details_button()
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Fehler"), QStringLiteral("kaputt"));
        // The detailed text is what makes QMessageBox add the button that unfolds it.
        box.setDetailedText(QStringLiteral("Einzelheiten"));
        box.show();
        QStringList texts;
        for (const QAbstractButton *b : box.buttons())
            texts << plain(b->text());
        // Accepts three dots or the single ellipsis character, and ignores other buttons such as
        // the OK that Qt adds by itself.
        QVERIFY2(texts.contains(QStringLiteral("Details einblenden...")) || texts.contains(QStringLiteral("Details einblenden…")),
                 qPrintable(texts.join(QLatin1Char('|'))));
    }

    // The save-as dialog (Qt's own, where no desktop dialog is available).
    void file_dialog()
    {
        QFileDialog dialog(nullptr, QStringLiteral("Screenshot speichern unter"));
        // A native dialog would have no Qt child widgets, and the searches below would find
        // nothing.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Save mode gives the accept button its save label; the default mode is for opening.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        const auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Save)->text()), QStringLiteral("Speichern"));
        QCOMPARE(plain(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Abbrechen"));
        QStringList labels;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            labels << plain(label->text());
        QVERIFY2(labels.contains(QStringLiteral("Dateiname:")),
                 qPrintable(labels.join(QLatin1Char('|'))));
    }
};

int main(int argc, char **argv)
{
    // Set before the application exists, so German labels cannot come from a German default
    // locale.
    QLocale::setDefault(QLocale(QLocale::English));
    snaplark::app::Application app(argc, argv);
    TestTranslations test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_translations.moc"
