/*
 * Holds back an upload while findings on a canvas's picture are still visible, and keeps the
 * outlines and the button in step with the marks. rescan() hands the base image to the scanner,
 * whose signal brings the findings into _found; after that, a change of the canvas or a new result
 * goes through _update(), which works out afresh what is uncovered. Nothing about coverage is
 * stored, so undoing a blackout brings its finding back. clear_for_upload() needs the scan's
 * result first, so it waits before it asks, and both steps run through the replaceable function
 * members.
 */
#include "privacy_guard.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "canvas.h"
#include "config.h"
#include "logger.h"
#include "privacy_marks.h"

namespace snaplark::editor {

namespace {

const logger::Logger &log()
{
    // Built on the first call instead of at program start, so it does not depend on the order in
    // which static objects are set up.
    static const logger::Logger instance = logger::get_logger(QStringLiteral("privacy"));
    return instance;
}

}  // namespace

bool PrivacyGuard::wanted(const config::Config *config)
{
    // Without a config the guard counts as switched on, the same as the setting's default.
    // available() is asked only once the setting allows the guard.
    return (!config || config->flag(QStringLiteral("privacy_guard"), true)) && secrets::available();
}

PrivacyGuard::PrivacyGuard(Canvas *canvas, QWidget *dialogs) : QObject(canvas), _canvas(canvas), _dialogs(dialogs)
{
    // The button belongs to `dialogs`, not to the guard, and may be destroyed first; hence the
    // QPointer and the test in _update().
    _button = new QPushButton(BLACK_OUT_ALL, dialogs);
    _button->setObjectName(QStringLiteral("blackOutAll"));
    _button->setToolTip(QStringLiteral("Deckt alles, was nach Passwort, Schlüssel oder Kontodaten aussieht, "
                                       "mit schwarzen Balken ab"));
    _button->setFocusPolicy(Qt::NoFocus);
    _button->hide();
    connect(_button, &QPushButton::clicked, this, &PrivacyGuard::black_out_all);
    connect(canvas, &Canvas::changed, this, &PrivacyGuard::_update);
    connect(&_scanner, &secrets::SecretScanner::findings_ready, this,
            [this](quint64 request, const QVector<secrets::Finding> &found) {
                // A result of an earlier scan can still arrive after rescan() has started another.
                // With _request at 5, findings for request 4 describe an older picture and are
                // dropped.
                if (request != _request)
                    return;
                _found = found;
                if (!found.isEmpty())
                    log().info(QStringLiteral("Geheimnisse gefunden: %1").arg(secrets::summary(found)));
                _update();
            });
    // A failure leaves _found as rescan() cleared it and only writes a log line.
    connect(&_scanner, &secrets::SecretScanner::scan_failed, this, [](quint64, const QString &message) {
        log().warning(QStringLiteral("Prüfung auf Geheimnisse nicht möglich: %1").arg(message));
    });
    ask = [this](QWidget *parent, const QVector<secrets::Finding> &found) { return _ask_box(parent, found); };
    wait = [this](QWidget *parent, secrets::SecretScanner &scanner) { _wait_box(parent, scanner); };
}

void PrivacyGuard::rescan()
{
    // Cleared before the new result is there, so _update() takes the old picture's outlines away
    // at once.
    _found.clear();
    _request = _scanner.scan(_canvas->base);
    _update();
}

QVector<secrets::Finding> PrivacyGuard::uncovered() const
{
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function with two arguments.
    return editor::uncovered(_found, _canvas->marks);
}

void PrivacyGuard::black_out_all()
{
    const QVector<secrets::Finding> open = uncovered();
    if (open.isEmpty())
        return;
    _canvas->add_all(blackout_marks(open, _canvas->base.rect()));
}

bool PrivacyGuard::clear_for_upload()
{
    // While a scan runs _found is empty, so asking now would find nothing to ask about. The
    // constructor's findings_ready handler was connected before the wait box's, so _found is
    // filled by the time that box closes on a result.
    if (_scanner.pending())
        wait(_dialogs, _scanner);
    const QVector<secrets::Finding> open = uncovered();
    if (open.isEmpty())
        return true;
    switch (ask(_dialogs, open)) {
    case Answer::BlackOut:
        black_out_all();
        // `open` was taken before the bars were added, so it still names what they cover.
        log().info(QStringLiteral("Vor dem Hochladen geschwärzt: %1").arg(secrets::summary(open)));
        return true;
    case Answer::Anyway:
        log().info(QStringLiteral("Trotz Funden hochgeladen: %1").arg(secrets::summary(open)));
        return true;
    case Answer::Back:
        break;
    }
    return false;
}

void PrivacyGuard::_update()
{
    const QVector<secrets::Finding> open = uncovered();
    _canvas->set_findings(open);
    if (_button)
        _button->setVisible(!open.isEmpty());
    // Only a new count is announced. Moving a bar from one finding to another leaves the count at
    // 1 and emits nothing, though the outlines were updated above.
    if (open.size() != _shown) {
        _shown = open.size();
        emit uncovered_changed(_shown);
    }
}

PrivacyGuard::Answer PrivacyGuard::_ask_box(QWidget *parent, const QVector<secrets::Finding> &found)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("privacyQuestion"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Hochladen"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Auf dem Bild ist vermutlich Vertrauliches zu sehen: %1.").arg(findings_text(found)));
    box.setInformativeText(QStringLiteral("Wer den Link kennt, kann es lesen. Vor dem Hochladen schwärzen?"));
    QPushButton *black_out = box.addButton(BLACK_OUT_AND_UPLOAD, QMessageBox::AcceptRole);
    QPushButton *anyway = box.addButton(UPLOAD_ANYWAY, QMessageBox::DestructiveRole);
    QPushButton *back = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box.setDefaultButton(black_out);
    // Escape and the window's close button then count as Abbrechen, which ends in Answer::Back.
    box.setEscapeButton(back);
    // exec() blocks, so the signal is left to a timer that fires once the box's event loop runs.
    // The box as context drops the timer if the box is gone.
    QTimer::singleShot(0, &box, [this, &box] { emit box_shown(&box); });
    box.exec();
    if (box.clickedButton() == black_out)
        return Answer::BlackOut;
    if (box.clickedButton() == anyway)
        return Answer::Anyway;
    return Answer::Back;
}

void PrivacyGuard::_wait_box(QWidget *parent, secrets::SecretScanner &scanner)
{
    QDialog box(parent);
    box.setObjectName(QStringLiteral("privacyWait"));
    box.setWindowTitle(QStringLiteral("Hochladen"));
    auto *layout = new QVBoxLayout(&box);
    auto *label = new QLabel(CHECKING, &box);
    layout->addWidget(label);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *skip = new QPushButton(SKIP_CHECK, &box);
    row->addWidget(skip);
    layout->addLayout(row);
    // Skipping rejects and the end of a scan accepts, so the result of exec() tells the two apart.
    connect(skip, &QPushButton::clicked, &box, &QDialog::reject);
    connect(&scanner, &secrets::SecretScanner::findings_ready, &box, &QDialog::accept);
    connect(&scanner, &secrets::SecretScanner::scan_failed, &box, &QDialog::accept);
    // The check has to run inside exec(), which resets the dialog's result and shows it; an
    // accept() before that would be lost.
    QTimer::singleShot(0, &box, [this, &box, &scanner] {
        // The scan may have ended between the check and the box.
        if (!scanner.pending())
            box.accept();
        else
            emit box_shown(&box);
    });
    // The scan may have finished just as the user skipped it; then its findings stand and there is
    // nothing to cancel.
    if (box.exec() == QDialog::Rejected && scanner.pending()) {
        log().info(QStringLiteral("Prüfung auf Geheimnisse übersprungen"));
        scanner.cancel();
    }
}

}  // namespace snaplark::editor
