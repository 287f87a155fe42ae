#pragma once

#include <QApplication>

namespace snaplark::app {

// Logs errors that escape event handlers instead of ending the program.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The identity of start-up step 8, also used by the file-manager commands.
void set_identity(QApplication &application);

}  // namespace snaplark::app
