#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace snaplark::app {

// The main page's list of captures whose upload failed, with what can be done
// with the one selected. Hidden while none is kept.
class KeptCapturesPanel : public QWidget
{
    Q_OBJECT

public:
    explicit KeptCapturesPanel(QWidget *parent = nullptr);

    // Reads the kept captures again; the selection stays where it can.
    void refresh();
    // The selected capture's path (the newest when nothing is selected).
    QString selected() const;
    int count() const;

    // Made with the first kept capture.
    QLabel *title = nullptr;
    QListWidget *list = nullptr;
    QPushButton *retry_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *discard_button = nullptr;

signals:
    void retry(const QString &path);
    void save(const QString &path);
    void discard(const QString &path);
    // The number of kept captures changed: the page's height with it.
    void resized();

private:
    void _build();
    void _fit_list();
};

}  // namespace snaplark::app
