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
    // The shipped fonts are loaded when the next widget is made, before its
    // constructor measures any text: a start into the tray maps no font
    // machinery until something shows.
    void load_fonts_with_next_widget() { fonts_waiting = true; }

private:
    bool fonts_waiting = false;
};

// Wheel turns over a closed combo box, a spin box or a slider that has not
// got the focus scroll the page around it instead of changing the value: a
// user scrolling a dialog changes nothing on the way. Once per application.
void install_wheel_guard(QApplication &application);

// The identity of start-up step 8, also used by the file-manager commands;
// includes Qt's German texts.
void set_identity(QApplication &application);

// Qt's own German texts (standard buttons, file dialogs); false when the
// catalogue is missing.
bool install_translations(QApplication &application);

}  // namespace snaplark::app
