#pragma once

// The main window's parts, found the way a user finds them: by object name,
// text and type, not by the window's fields.

#include <functional>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "kept_panel.h"
#include "result_actions.h"
#include "service/gallery_window.h"
#include "sign_in.h"

namespace window_fixture {

using namespace snaplark;

// The main window's parts, found as a user sees them.
inline app::ResultActions &results(QWidget &window) { return *window.findChild<app::ResultActions *>(); }
inline app::SignIn &sign_in(QWidget &window) { return *window.findChild<app::SignIn *>(); }
inline QLabel *status_line(QWidget &window) { return window.findChild<QLabel *>(QStringLiteral("status")); }
inline QPushButton *retry_button(QWidget &window) { return window.findChild<QPushButton *>(QStringLiteral("retryButton")); }
inline app::KeptCapturesPanel *kept_panel(QWidget &window) { return window.findChild<app::KeptCapturesPanel *>(); }
inline QListWidget *kept_list(QWidget &window) { return window.findChild<QListWidget *>(QStringLiteral("keptList")); }
inline QLabel *last_url_label(QWidget &window) { return window.findChild<QLabel *>(QStringLiteral("lastUrl")); }
inline QStackedWidget *pages(QWidget &window) { return window.findChild<QStackedWidget *>(); }
inline QToolButton *menu_button(QWidget &window) { return window.findChild<QToolButton *>(QStringLiteral("menuButton")); }
inline QMenu *window_menu(QWidget &window) { return menu_button(window)->menu(); }
// An entry of the window's menu, null where it has none.
inline QAction *menu_action(QWidget &window, const QString &text)
{
    for (QAction *action : window_menu(window)->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}
inline QSystemTrayIcon *tray_icon(QWidget &window) { return window.findChild<QSystemTrayIcon *>(); }
// The mode buttons "Bereich", "Vollbild", "Fenster".
inline QPushButton *mode_button(QWidget &window, int mode)
{
    return window.findChildren<QPushButton *>(QStringLiteral("segment")).value(mode);
}
inline QLabel *code_label(QWidget &window) { return window.findChild<QLabel *>(QStringLiteral("code")); }
inline QWidget *login_page(QWidget &window) { return code_label(window)->parentWidget(); }
inline QLabel *login_message(QWidget &window) { return window.findChild<QLabel *>(QStringLiteral("loginMessage")); }
inline QLabel *server_hint(QWidget &window) { return login_page(window)->findChild<QLabel *>(QStringLiteral("hint")); }
inline QLineEdit *server_field(QWidget &window) { return login_page(window)->findChild<QLineEdit *>(); }
// The gallery window the main window opened, while it is open.
inline gallery::GalleryWindow *gallery_window()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *gallery = qobject_cast<gallery::GalleryWindow *>(widget); gallery && gallery->isVisible())
            return gallery;
    return nullptr;
}

// Runs `act` once a top-level widget of type T is on the screen; polled, since the
// caller is about to enter that widget's own event loop.
template <typename T>
void when_exposed(const std::function<void(T *)> &act)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            T *found = qobject_cast<T *>(w);
            if (!found || !found->isVisible() || !found->windowHandle() || !found->windowHandle()->isExposed())
                continue;
            poll->stop();
            poll->deleteLater();
            act(found);
            return;
        }
    });
    poll->start();
}

inline QAbstractButton *button_in(QWidget *root, const QString &text)
{
    for (QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline QAbstractButton *capture_button(QWidget &window) { return button_in(&window, QStringLiteral("Screenshot aufnehmen")); }
inline QAbstractButton *login_button(QWidget &window) { return button_in(login_page(window), QStringLiteral("Mit Fotarra anmelden")); }
inline QAbstractButton *code_button(QWidget &window)
{
    return button_in(login_page(window), QStringLiteral("Kein Browser hier? Mit Code anmelden"));
}
inline QAbstractButton *cancel_button(QWidget &window) { return button_in(login_page(window), QStringLiteral("Abbrechen")); }
inline QAbstractButton *server_change(QWidget &window) { return button_in(login_page(window), QStringLiteral("Ändern")); }

}  // namespace window_fixture
