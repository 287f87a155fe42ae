#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QVector>

#include "secret_scan.h"

class QWidget;

namespace snaplark::config {
class Config;
}

namespace snaplark::editor {

class Canvas;

inline const QString BLACK_OUT_ALL = QStringLiteral("Alles schwärzen");
inline const QString BLACK_OUT_AND_UPLOAD = QStringLiteral("Schwärzen und hochladen");
inline const QString UPLOAD_ANYWAY = QStringLiteral("Trotzdem hochladen");
inline const QString CHECKING = QStringLiteral("Prüfe auf Geheimnisse …");
inline const QString SKIP_CHECK = QStringLiteral("Überspringen");

// Watches a canvas's picture for secrets before it leaves the machine: scans
// it on a worker, outlines what no blackout covers, blacks all of it out in
// one step, and asks before an upload that would show any.
//
//   if (PrivacyGuard::wanted(config)) {
//       guard = new PrivacyGuard(canvas, this);
//       row->addWidget(guard->button());
//       guard->rescan();                         // again whenever the picture changes
//   }
//   ... on "Hochladen": if (guard && !guard->clear_for_upload()) return;
class PrivacyGuard : public QObject
{
    Q_OBJECT

public:
    enum class Answer { BlackOut, Anyway, Back };

    // The setting is on and scans can run here.
    static bool wanted(const config::Config *config);

    // Lives as long as `canvas`; `dialogs` is the parent of its boxes.
    PrivacyGuard(Canvas *canvas, QWidget *dialogs);

    // "Alles schwärzen", shown only while findings are uncovered; the
    // caller places it.
    QPushButton *button() const { return _button; }
    // Scans the canvas's picture anew; what was found before is dropped.
    void rescan();
    bool scanning() const { return _scanner.pending(); }
    // The findings of the last scan that no blackout covers.
    QVector<secrets::Finding> uncovered() const;
    // Opaque blackouts over every uncovered finding, one undo step.
    void black_out_all();
    // Before an upload: waits for a running scan (the user may skip it) and
    // asks about uncovered findings. False: back to editing.
    bool clear_for_upload();

    // The question and the wait; replaceable so the flows can run without a
    // person. `wait` returns when the scan ended or the user skipped it.
    std::function<Answer(QWidget *parent, const QVector<secrets::Finding> &uncovered)> ask;
    std::function<void(QWidget *parent, secrets::SecretScanner &scanner)> wait;

signals:
    // A box of the guard is shown and waits for an answer.
    void box_shown(QWidget *box);
    // The uncovered findings changed (the button shows or hides).
    void uncovered_changed(int count);

private:
    Answer _ask_box(QWidget *parent, const QVector<secrets::Finding> &uncovered);
    void _wait_box(QWidget *parent, secrets::SecretScanner &scanner);
    void _update();

    Canvas *_canvas;
    QPointer<QWidget> _dialogs;
    QPointer<QPushButton> _button;
    secrets::SecretScanner _scanner;
    quint64 _request = 0;
    QVector<secrets::Finding> _found;  // of the latest picture only
    int _shown = 0;  // the button starts hidden
};

}  // namespace snaplark::editor
