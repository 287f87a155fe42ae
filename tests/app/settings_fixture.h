#pragma once

// The settings dialog opened from the main window's menu against the real
// local service, driven by key presses and clicks. Each case starts from
// the default settings, signed in, with autostart off.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "application.h"
#include "constants.h"
#include "editor/keymap.h"
#include "hotkey_wiring.h"
#include "hotkeys/key_recorder.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"
#include "service/uploader.h"
#include "settings_dialog.h"
#include "support/outside_text.h"
#include "signin.h"
#include "support/app_driver.h"
#include "theme.h"
#include "update/update.h"
#include "update_flow.h"
#include "utils.h"
#include "window_fixture.h"

namespace window_fixture {

using app::AdvancedSettingsDialog;
using app::SnaplarkWindow;
using hotkeys::HotkeyRecorderDialog;

// No window manager hands the focus to a new window, or back to the dialog
// when a box on top of it closes.
inline void activate(QWidget *window)
{
    if (window->isActiveWindow())
        return;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        qWarning("window %s not active", qPrintable(window->windowTitle()));
}

// Runs `act` on the next top-level widget of type T to be shown, from inside
// the event loop that shows it (the modal one it is about to enter).
template <typename T>
inline void when_shown(std::function<void(T *)> act)
{
    class Hook : public QObject
    {
    public:
        explicit Hook(std::function<void(T *)> act) : _act(std::move(act)) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() != QEvent::Show || !watched->isWidgetType())
                return false;
            T *found = qobject_cast<T *>(watched);
            if (!found || !found->isWindow())
                return false;
            qApp->removeEventFilter(this);
            QPointer<T> target(found);
            auto act = _act;
            QMetaObject::invokeMethod(
                qApp,
                [target, act] {
                    if (!target || !QTest::qWaitForWindowExposed(target.data()))
                        return;
                    activate(target.data());
                    act(target.data());
                },
                Qt::QueuedConnection);
            deleteLater();
            return false;
        }

    private:
        std::function<void(T *)> _act;
    };
    qApp->installEventFilter(new Hook(std::move(act)));
}

inline void click(QAbstractButton *button)
{
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Brings the widget into view in the dialog's scroll area and gives it the focus.
inline void focus(AdvancedSettingsDialog *dialog, QWidget *widget)
{
    activate(dialog);
    dialog->scroll_area()->ensureWidgetVisible(widget);
    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(widget->hasFocus());
}

inline void key(QWidget *widget, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, k, modifiers);
}

// Replaces a field's or spin box's text as a person would: select all, type.
inline void type_into(AdvancedSettingsDialog *dialog, QWidget *widget, const QString &text)
{
    focus(dialog, widget);
    key(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(widget, text);
}

inline void toggle(AdvancedSettingsDialog *dialog, QCheckBox *box)
{
    focus(dialog, box);
    key(box, Qt::Key_Space);
}

// Presses "Festlegen", types `k` into the recorder and takes it over.
inline void record_with(QPushButton *set, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                 const std::function<void()> &during = {})
{
    bool recorded = false;
    when_shown<HotkeyRecorderDialog>([&](HotkeyRecorderDialog *recorder) {
        if (during)
            during();
        key(recorder, k, modifiers);
        click(button_in(recorder, QStringLiteral("Übernehmen")));
        recorded = true;
    });
    click(set);
    QVERIFY(recorded);
}

// The warning or information box the action brings, answered with its own
// button; its title and text.
inline QString box_after(const std::function<void()> &action, const QString &shot_name = {})
{
    QString seen;
    when_shown<QMessageBox>([&](QMessageBox *box) {
        seen = box->windowTitle() + QLatin1Char('|') + box->text();
        if (!shot_name.isEmpty())
            shot(box, shot_name);
        click(box->buttons().value(0));
    });
    action();
    return seen;
}

inline QVariantMap config_dump()
{
    config::Config store;
    QVariantMap out;
    for (const QString &k : store.all_keys())
        out.insert(k, store.get(k, QVariant()));
    return out;
}

inline QGroupBox *section(AdvancedSettingsDialog *dialog, const QString &title)
{
    for (QGroupBox *box : dialog->findChildren<QGroupBox *>())
        if (box->title() == title)
            return box;
    return nullptr;
}

// The window the dialog is opened from, and what it told the user.
class SettingsDialogTest : public QObject
{
    Q_OBJECT

protected:
    testing::DevServer _server;
    std::shared_ptr<app::OutsideWorld> _outside;
    std::unique_ptr<SnaplarkWindow> _window;
    QStringList _infos;
    QStringList _warnings;

    SnaplarkWindow &window() { return *_window; }
    app::HotkeyWiring &wiring() { return *window().findChild<app::HotkeyWiring *>(); }
    app::UpdateFlow &updates() { return *window().findChild<app::UpdateFlow *>(); }
    QFrame *update_banner() { return window().findChild<QFrame *>(QStringLiteral("updateBanner")); }

    void make_window()
    {
        _outside = std::make_shared<app::OutsideWorld>();
        _window = std::make_unique<SnaplarkWindow>(_outside);
        _outside->inform = [this](QWidget *, const QString &title, const QString &text) { _infos << title + QLatin1Char('|') + text; };
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }

    // Opens the dialog from the main menu and runs `act` on it once shown.
    void open_settings(const std::function<void(AdvancedSettingsDialog *)> &act)
    {
        bool acted = false;
        when_shown<AdvancedSettingsDialog>([&](AdvancedSettingsDialog *dialog) {
            acted = true;
            act(dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        QAction *entry = nullptr;
        for (QAction *a : window_menu(window())->actions())
            if (a->text() == QStringLiteral("Einstellungen …"))
                entry = a;
        QVERIFY(entry);
        QCOMPARE(window_menu(window())->actions().first(), entry);
        entry->trigger();
        QVERIFY(acted);
    }

    int settings_calls() { return _server.count(QStringLiteral("/api/client/settings")); }

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        QVERIFY(app::install_translations(*qApp));
        app::install_wheel_guard(*qApp);
        theme::apply(*qApp);
        QVERIFY(_server.start({QStringLiteral("--premium")}));
        qputenv("SNAPLARK_UPDATE_URL", (_server.origin() + QStringLiteral("/updates/snaplark")).toUtf8());
        account::sign_in(testing::browser_token_result(_server));
        // A used desktop has its pictures folder, the default save folder.
        QVERIFY(QDir().mkpath(paths::pictures_dir()));
    }

    void init()
    {
        config::Config store;
        for (const QString &k : store.all_keys())
            store.remove(k);
        if (platform::AutostartManager::is_autostart_enabled())
            QVERIFY(platform::AutostartManager::disable_autostart());
        _server.admin(QStringLiteral("clear"));
        uploader::upload_settings(*account::current(), QStringLiteral("127.0.0.1"), 30);
    }

    void cleanup()
    {
        _window.reset();
        _infos.clear();
        _warnings.clear();
    }
};

}  // namespace window_fixture
