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

signals:
    void retry(const QString &path);
    void save(const QString &path);
    void discard(const QString &path);
    // The number of kept captures changed: the page's height with it.
    void resized();

private:
    void _build();
    void _fit_list();

    // Made with the first kept capture.
    QLabel *_title = nullptr;
    QListWidget *_list = nullptr;
    QPushButton *_retry_button = nullptr;
    QPushButton *_save_button = nullptr;
    QPushButton *_discard_button = nullptr;
};

}  // namespace snaplark::app
