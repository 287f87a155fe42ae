#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace snaplark::app {

// The program's icon in the system tray, with its menu; what the entries
// and a click ask for, it signals.
class Tray : public QObject
{
    Q_OBJECT

public:
    explicit Tray(QWidget *window);

    // The icon and its menu, once; the window gets the icon too.
    void setup(const QString &tooltip);
    bool is_set_up() const { return _icon != nullptr; }
    // The icon is in a tray that shows it.
    bool shown() const;
    // Null until `setup`.
    QSystemTrayIcon *icon() const { return _icon; }
    void set_tooltip(const QString &text);
    bool supports_messages() const;
    // A short message at the icon.
    void show_message(const QString &title, const QString &text);

signals:
    void capture_wanted();
    void open_image_wanted();
    void gallery_wanted();
    void settings_wanted();
    void updates_wanted();
    void window_wanted();
    void quit_wanted();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void message_clicked();

private:
    QWidget *_window;
    QSystemTrayIcon *_icon = nullptr;
    QMenu *_menu = nullptr;
};

}  // namespace snaplark::app
