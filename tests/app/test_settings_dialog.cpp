// The settings dialog on the test display, opened from the main window's menu
// against the real local service and driven by key presses and clicks: every
// setting saved and shown again by a new window, cancelling, conflicting
// editor keys, the account's upload settings, the file-manager button, and
// screenshots of every section.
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

using namespace snaplark;
using namespace window_fixture;
using app::AdvancedSettingsDialog;
using app::SnaplarkWindow;
using hotkeys::HotkeyRecorderDialog;

namespace {

// No window manager hands the focus to a new window, or back to the dialog
// when a box on top of it closes.
void activate(QWidget *window)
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
void when_shown(std::function<void(T *)> act)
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

void click(QAbstractButton *button)
{
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Brings the widget into view in the dialog's scroll area and gives it the focus.
void focus(AdvancedSettingsDialog *dialog, QWidget *widget)
{
    activate(dialog);
    dialog->scroll_area->ensureWidgetVisible(widget);
    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(widget->hasFocus());
}

void key(QWidget *widget, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, k, modifiers);
}

// Replaces a field's or spin box's text as a person would: select all, type.
void type_into(AdvancedSettingsDialog *dialog, QWidget *widget, const QString &text)
{
    focus(dialog, widget);
    key(widget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(widget, text);
}

void toggle(AdvancedSettingsDialog *dialog, QCheckBox *box)
{
    focus(dialog, box);
    key(box, Qt::Key_Space);
}

// Presses "Festlegen", types `k` into the recorder and takes it over.
void record_with(QPushButton *set, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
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
QString box_after(const std::function<void()> &action, const QString &shot_name = {})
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

QVariantMap config_dump()
{
    config::Config store;
    QVariantMap out;
    for (const QString &k : store.all_keys())
        out.insert(k, store.get(k, QVariant()));
    return out;
}

QGroupBox *section(AdvancedSettingsDialog *dialog, const QString &title)
{
    for (QGroupBox *box : dialog->findChildren<QGroupBox *>())
        if (box->title() == title)
            return box;
    return nullptr;
}

}  // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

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

    // Every setting changed by hand, saved, and shown again by a new window.
    void every_setting_saved_and_shown_again()
    {
        {
            config::Config store;
            store.set(QStringLiteral("hotkey_0"), QStringLiteral("print_screen"));
            store.set(QStringLiteral("hotkey_3"), QStringLiteral("f11"));
        }
        const QString folder = testing::test_home()
                               + QStringLiteral("/Bilder/Bildschirmfotos aus der Arbeit/Projekt Jahresbericht 2026");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!platform::AutostartManager::is_autostart_enabled());
        QElapsedTimer started;
        started.start();
        make_window();
        QCOMPARE(window().settings.value(QStringLiteral("update_channel")).toString(), QStringLiteral("stable"));
        // The automatic check 5 s after construction has run: the channel
        // change below starts its own check, which a running one would swallow.
        QTRY_VERIFY_WITH_TIMEOUT(started.elapsed() > 5500 && !updates().worker(), 15000);
        const int calls_before = settings_calls();
        // A release offered on the old channel is forgotten with it.
        updates().check_for_updates(false);
        emit updates().worker()->found(QVariantMap{{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        QVERIFY(update_banner()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!updates().worker(), 15000);
        QVERIFY(updates().has_release());

        open_settings([&](AdvancedSettingsDialog *d) {
            // Defaults as the window hands them over.
            QCOMPARE(d->domain_combo->currentText(), QStringLiteral("127.0.0.1"));
            QCOMPARE(d->retention_label->text(), QStringLiteral("30 Tage"));
            QCOMPARE(d->hotkey_fields[2]->text(), QStringLiteral("F11"));
            QCOMPARE(d->pattern_field->text(), constants::DEFAULT_FILENAME_PATTERN);
            QCOMPARE(d->folder_field->text(), QDir::homePath() + QStringLiteral("/Pictures"));
            QVERIFY(!d->conflict_label->isVisible());

            focus(d, d->domain_combo);
            key(d->domain_combo, Qt::Key_Down);
            focus(d, d->retention_slider);
            key(d->retention_slider, Qt::Key_Home);
            QCOMPARE(d->retention_label->text(), QStringLiteral("1 Tag"));
            key(d->retention_slider, Qt::Key_PageUp);
            QCOMPARE(d->retention_label->text(), QStringLiteral("8 Tage"));
            toggle(d, d->direct_link_check);

            // The running listener pauses while a key is recorded.
            QVERIFY(wiring().listening());
            record_with(d->hotkey_buttons[0], Qt::Key_F9, Qt::NoModifier,
                        [&] { QVERIFY(!wiring().listening()); });
            QVERIFY(wiring().listening());
            record_with(d->hotkey_buttons[1], Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier);
            click(d->hotkey_clear_buttons[2]);
            QCOMPARE(d->hotkey_fields[0]->text(), QStringLiteral("F9"));
            QCOMPARE(d->hotkey_fields[1]->text(), QStringLiteral("Strg+Umschalt+F10"));
            d->scroll_area->ensureWidgetVisible(d->hotkey_fields[1]->parentWidget());
            shot(d->hotkey_fields[1]->parentWidget(), QStringLiteral("settings_hotkeys"));

            type_into(d, d->delay_spin, QStringLiteral("3"));
            focus(d, d->source_combo);
            key(d->source_combo, Qt::Key_Down);
            focus(d, d->region_combo);
            key(d->region_combo, Qt::Key_Down);
            toggle(d, d->magnifier_check);
            focus(d, d->grid_spin);
            key(d->grid_spin, Qt::Key_Up);
            focus(d, d->zoom_spin);
            key(d->zoom_spin, Qt::Key_Up);

            record_with(d->key_buttons.value(QStringLiteral("tool_pen")), Qt::Key_P,
                        Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(d->key_fields.value(QStringLiteral("tool_pen"))->text(),
                     QKeySequence(QStringLiteral("Ctrl+Shift+P")).toString(QKeySequence::NativeText));
            click(d->key_clear_buttons.value(QStringLiteral("ocr")));
            focus(d, d->wheel_combo);
            key(d->wheel_combo, Qt::Key_Down);

            toggle(d, d->save_locally_check);
            when_shown<QFileDialog>([&](QFileDialog *chooser) {
                QCOMPARE(chooser->windowTitle(), QStringLiteral("Ordner für lokale Screenshots"));
                QCOMPARE(chooser->directory().absolutePath(), QDir::homePath() + QStringLiteral("/Pictures"));
                auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                shot(chooser, QStringLiteral("settings_folder_dialog"));
                // Typed without the focus (the chooser not active yet on a busy
                // machine), Qt's dialog selects every prefix of the path that
                // exists, "/" first, and returns that selection.
                name->setFocus();
                QTRY_VERIFY(name->hasFocus());
                key(name, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(name, folder);
                auto *buttons = chooser->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
                QVERIFY(buttons);
                click(buttons->button(QDialogButtonBox::Open));
            });
            QDir().mkpath(QDir::homePath() + QStringLiteral("/Pictures"));
            click(d->folder_button);
            QCOMPARE(d->folder_field->text(), folder);
            type_into(d, d->pattern_field, QStringLiteral("<yyyy>-<MM>-<dd>_<title>.png"));
            QVERIFY(d->pattern_preview->text().endsWith(QStringLiteral("_Screenshot.png")));

            toggle(d, d->notify_check);
            toggle(d, d->tray_check);
            toggle(d, d->autostart_check);
            focus(d, d->channel_combo);
            key(d->channel_combo, Qt::Key_Down);
            toggle(d, d->auto_update_check);
            toggle(d, d->sync_check);
            QVERIFY(d->privacy_check->isChecked());
            toggle(d, d->privacy_check);

            click(d->save_button);
            QVERIFY(!d->isVisible());
            QCOMPARE(d->result(), int(QDialog::Accepted));
        });

        // The service got the one change and the status line says so.
        QCOMPARE(settings_calls(), calls_before + 2);
        const QVariantMap upload = uploader::upload_settings(*account::current());
        QCOMPARE(upload.value(QStringLiteral("domain")).toString(), QStringLiteral("localhost"));
        QCOMPARE(upload.value(QStringLiteral("retention_days")).toInt(), 8);
        QCOMPARE(status_line(window())->text(), QStringLiteral("Neue Uploads: localhost, 8 Tage."));
        QVERIFY(platform::AutostartManager::is_autostart_enabled());
        // The channel changed: a check as if asked by the user, which finds nothing.
        QVERIFY(!update_banner()->isVisible());
        QVERIFY(!updates().has_release());
        QTRY_COMPARE_WITH_TIMEOUT(_infos.size(), 1, 15000);
        QVERIFY2(_infos.first().startsWith(QStringLiteral("Updates|")), qPrintable(_infos.first()));
        QVERIFY(log_text().contains(QStringLiteral("Erweiterte Einstellungen aktualisiert")));

        config::Config store;
        QCOMPARE(store.text(QStringLiteral("hotkey_0")), QStringLiteral("print_screen"));
        QCOMPARE(store.text(QStringLiteral("hotkey_1")), QStringLiteral("f9"));
        QCOMPARE(store.text(QStringLiteral("hotkey_2")), QStringLiteral("ctrl+shift+f10"));
        QCOMPARE(store.text(QStringLiteral("hotkey_3")), QString());
        QCOMPARE(store.number(QStringLiteral("delay")), 3);
        QCOMPARE(store.text(QStringLiteral("screenshot_tool")), platform::SCREENSHOT_TOOLS_UI.value(1));
        QCOMPARE(store.text(QStringLiteral("region_capture")), QStringLiteral("live"));
        QCOMPARE(store.flag(QStringLiteral("show_magnifier")), false);
        QCOMPARE(store.number(QStringLiteral("magnifier_pixel_count")), 17);
        QCOMPARE(store.number(QStringLiteral("magnifier_zoom")), 10);
        QCOMPARE(store.flag(QStringLiteral("direct_link")), true);
        QCOMPARE(store.flag(QStringLiteral("save_locally")), true);
        QCOMPARE(store.text(QStringLiteral("local_save_path")), folder);
        QCOMPARE(store.text(QStringLiteral("filename_pattern")), QStringLiteral("<yyyy>-<MM>-<dd>_<title>.png"));
        QCOMPARE(store.flag(QStringLiteral("notifications")), false);
        QCOMPARE(store.flag(QStringLiteral("tray_minimize")), false);
        QCOMPARE(store.text(QStringLiteral("update_channel")), QStringLiteral("ptb"));
        QCOMPARE(store.flag(QStringLiteral("auto_update")), true);
        QCOMPARE(store.flag(QStringLiteral("sync/enabled")), false);
        QCOMPARE(store.flag(QStringLiteral("privacy_guard")), false);
        const keymap::KeyMap keys = keymap::load(&store);
        QCOMPARE(keys.value(QStringLiteral("tool_pen")), QStringLiteral("Ctrl+Shift+P"));
        QCOMPARE(keys.value(QStringLiteral("ocr")), QString());
        QCOMPARE(keys.value(keymap::WHEEL_MODIFIER), QStringLiteral("shift"));
        QCOMPARE(keys.value(QStringLiteral("undo")), QStringLiteral("Ctrl+Z"));

        // A new window shows it all again.
        _window.reset();
        make_window();
        QCOMPARE(wiring().keys().value(0), QStringLiteral("print_screen"));
        open_settings([&](AdvancedSettingsDialog *d) {
            QCOMPARE(d->domain_combo->currentText(), QStringLiteral("localhost"));
            QCOMPARE(d->retention_slider->value(), 8);
            QVERIFY(d->direct_link_check->isChecked());
            QCOMPARE(d->hotkey_fields[0]->text(), QStringLiteral("F9"));
            QCOMPARE(d->hotkey_fields[1]->text(), QStringLiteral("Strg+Umschalt+F10"));
            QCOMPARE(d->hotkey_fields[2]->text(), QString());
            QCOMPARE(d->delay_spin->value(), 3);
            QCOMPARE(d->source_combo->currentIndex(), 1);
            QCOMPARE(d->region_combo->currentText(), QStringLiteral("Live (Overlay sofort)"));
            QVERIFY(!d->magnifier_check->isChecked());
            QCOMPARE(d->grid_spin->value(), 17);
            QCOMPARE(d->zoom_spin->value(), 10);
            QCOMPARE(d->editor_keys().value(QStringLiteral("tool_pen")), QStringLiteral("Ctrl+Shift+P"));
            QCOMPARE(d->key_fields.value(QStringLiteral("ocr"))->text(), QString());
            QCOMPARE(d->wheel_combo->currentText(), QStringLiteral("Umschalt"));
            QCOMPARE(d->drag_combo->currentText(), QStringLiteral("Alt"));
            QVERIFY(d->save_locally_check->isChecked());
            QCOMPARE(d->folder_field->text(), folder);
            QCOMPARE(d->folder_field->cursorPosition(), 0);
            QCOMPARE(d->pattern_field->text(), QStringLiteral("<yyyy>-<MM>-<dd>_<title>.png"));
            QVERIFY(!d->notify_check->isChecked());
            QVERIFY(!d->tray_check->isChecked());
            QVERIFY(d->autostart_check->isChecked());
            QCOMPARE(d->channel_combo->currentData().toString(), QStringLiteral("ptb"));
            QVERIFY(d->auto_update_check->isChecked());
            QVERIFY(!d->sync_check->isChecked());
            QVERIFY(!d->privacy_check->isChecked());

            // Switching autostart off again goes through the system too.
            toggle(d, d->autostart_check);
            click(d->save_button);
        });
        QVERIFY(!platform::AutostartManager::is_autostart_enabled());
        QCOMPARE(config::Config().text(QStringLiteral("hotkey_0")), QStringLiteral("print_screen"));
    }

    // "Abbrechen" leaves the store, the service and the system as they were,
    // also after "Standard wiederherstellen".
    void cancel_changes_nothing()
    {
        {
            config::Config store;
            keymap::KeyMap keys = keymap::defaults();
            keys[QStringLiteral("undo")] = QStringLiteral("Ctrl+U");
            keys[keymap::DRAG_MODIFIER] = QStringLiteral("meta");
            keymap::save(&store, keys);
            store.set(QStringLiteral("delay"), 2);
        }
        make_window();
        window().save_settings();
        const QVariantMap before = config_dump();
        const int calls_before = settings_calls();
        open_settings([&](AdvancedSettingsDialog *d) {
            QCOMPARE(d->key_fields.value(QStringLiteral("undo"))->text(),
                     QKeySequence(QStringLiteral("Ctrl+U")).toString(QKeySequence::NativeText));
            focus(d, d->restore_keys_button);
            click(d->restore_keys_button);
            QCOMPARE(d->editor_keys(), keymap::defaults());
            type_into(d, d->delay_spin, QStringLiteral("7"));
            toggle(d, d->autostart_check);
            focus(d, d->retention_slider);
            key(d->retention_slider, Qt::Key_End);
            click(d->cancel_button);
            QCOMPARE(d->result(), int(QDialog::Rejected));
        });
        QCOMPARE(config_dump(), before);
        QCOMPARE(settings_calls(), calls_before + 1);  // the read when opening
        QVERIFY(!platform::AutostartManager::is_autostart_enabled());
        QCOMPARE(window().settings.value(QStringLiteral("delay")).toInt(), 2);
    }

    // The same key for two actions, or the same modifier for wheel and drag,
    // shows the conflict line and keeps "Speichern" from closing.
    void conflicts_block_saving_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("Strg+Z twice") << "key" << "Doppelt belegt: Strg+Z: Rückgängig und Wiederholen";
        QTest::newRow("one modifier for wheel and drag")
            << "modifier" << "Doppelt belegt: Mausrad und Ziehen nutzen dieselbe Taste";
    }

    void conflicts_block_saving()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        make_window();
        const QVariantMap before = config_dump();
        open_settings([&](AdvancedSettingsDialog *d) {
            if (kind == QLatin1String("key")) {
                record_with(d->key_buttons.value(QStringLiteral("redo")), Qt::Key_Z, Qt::ControlModifier);
            } else {
                focus(d, d->wheel_combo);
                key(d->wheel_combo, Qt::Key_Down);
                key(d->wheel_combo, Qt::Key_Down);
                QCOMPARE(d->wheel_combo->currentText(), QStringLiteral("Alt"));
            }
            QVERIFY(d->conflict_label->isVisible());
            QCOMPARE(d->conflict_label->text(), line);
            QCOMPARE(d->conflict_label->property("state").toString(), QStringLiteral("error"));
            d->scroll_area->ensureWidgetVisible(d->conflict_label);
            shot(d, QStringLiteral("settings_conflict_") + kind);

            const QString box = box_after([&] { click(d->save_button); }, QStringLiteral("settings_conflict_box_") + kind);
            QCOMPARE(box, QStringLiteral("Tastenkürzel|Bitte zuerst doppelte Belegungen auflösen:\n")
                              + line.mid(QStringLiteral("Doppelt belegt: ").size()));
            QVERIFY(d->isVisible());

            if (kind == QLatin1String("key")) {
                click(d->key_clear_buttons.value(QStringLiteral("redo")));
            } else {
                focus(d, d->wheel_combo);
                key(d->wheel_combo, Qt::Key_Up);
            }
            QVERIFY(!d->conflict_label->isVisible());
            click(d->save_button);
            QVERIFY(!d->isVisible());
        });
        QVERIFY(config_dump() != before);
        QVERIFY(keymap::conflicts(keymap::load(&window().config)).isEmpty());
    }

    // A change the service refuses shows why; the other settings still apply.
    void refused_upload_change()
    {
        make_window();
        // The window shows the refusal once the dialog has closed.
        QString box;
        open_settings([&](AdvancedSettingsDialog *d) {
            focus(d, d->retention_slider);
            key(d->retention_slider, Qt::Key_PageUp);
            type_into(d, d->delay_spin, QStringLiteral("4"));
            QVERIFY(_server.fault(QStringLiteral("/api/client/settings"), 403));
            when_shown<QMessageBox>([&](QMessageBox *shown) {
                box = shown->windowTitle() + QLatin1Char('|') + shown->text();
                shot(shown, QStringLiteral("settings_upload_refused"));
                click(shown->buttons().value(0));
            });
            click(d->save_button);
        });
        QCOMPARE(box, QStringLiteral("Uploads|Nicht gespeichert: Geplanter Fehler (HTTP 403)."));
        QCOMPARE(uploader::upload_settings(*account::current()).value(QStringLiteral("retention_days")).toInt(), 30);
        QCOMPARE(config::Config().number(QStringLiteral("delay")), 4);
    }

    // Upload settings that do not load leave only the reason; nothing is sent.
    void upload_settings_not_loaded()
    {
        make_window();
        QVERIFY(_server.fault(QStringLiteral("/api/client/settings"), 500));
        const int calls_before = settings_calls();
        open_settings([&](AdvancedSettingsDialog *d) {
            QVERIFY(d->upload_group->isVisible());
            QVERIFY(!d->domain_combo);
            auto *hint = d->upload_group->findChild<QLabel *>(QStringLiteral("hint"));
            QCOMPARE(hint->text(), QStringLiteral("Nicht geladen: Geplanter Fehler (HTTP 500)."));
            shot(d, QStringLiteral("settings_upload_not_loaded"));
            QVERIFY(!d->get_settings().contains(QStringLiteral("upload")));
            QVERIFY(!d->get_settings().contains(QStringLiteral("direct_link")));
            click(d->save_button);
        });
        QCOMPARE(settings_calls(), calls_before + 1);
    }

    void outside_text_stays_plain_data() { testing::add_hostile_rows(); }

    // The service's error texts show as they are in the upload section and
    // in the box of a refused change.
    void outside_text_stays_plain()
    {
        QFETCH(QString, text);
        make_window();
        const auto fault = [&](int status) {
            return _server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/settings")},
                                                           {QStringLiteral("status"), QString::number(status)},
                                                           {QStringLiteral("description"), text}});
        };
        QVERIFY(fault(500));
        open_settings([&](AdvancedSettingsDialog *d) {
            auto *hint = d->upload_group->findChild<QLabel *>(QStringLiteral("hint"));
            QCOMPARE(testing::shown_text(hint), QStringLiteral("Nicht geladen: ") + text);
            QCOMPARE(testing::links_clicked(hint), 0);
        });
        testing::ShownBox refused;
        open_settings([&](AdvancedSettingsDialog *d) {
            focus(d, d->retention_slider);
            key(d->retention_slider, Qt::Key_PageUp);
            QVERIFY(fault(403));
            testing::watch_next_box(&refused);
            click(d->save_button);
        });
        QCOMPARE(refused.title, QStringLiteral("Uploads"));
        QCOMPARE(refused.text, QStringLiteral("Nicht gespeichert: ") + text);
        QCOMPARE(refused.links, 0);
    }

    // What the upload record decides, for the dialog on its own.
    void upload_section_data()
    {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("direct");
        const QVariantMap base{{QStringLiteral("domain"), QStringLiteral("a.example")},
                               {QStringLiteral("domains"), QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")}},
                               {QStringLiteral("retention_min"), 1},
                               {QStringLiteral("retention_max"), 365},
                               {QStringLiteral("premium"), false}};
        QVariantMap over = base;
        over[QStringLiteral("retention_days")] = 500;
        QVariantMap one = base;
        one[QStringLiteral("retention_days")] = 1;
        one[QStringLiteral("premium")] = true;
        QVariantMap bare{{QStringLiteral("domain"), QStringLiteral("a.example")}, {QStringLiteral("retention_days"), 0}};
        QTest::newRow("signed out") << false << QVariantMap() << 0 << QString() << false;
        QTest::newRow("500 days clamped, not premium") << true << over << 365 << "365 Tage" << false;
        QTest::newRow("1 day, premium") << true << one << 1 << "1 Tag" << true;
        QTest::newRow("no bounds, no list") << true << bare << 1 << "1 Tag" << false;
    }

    void upload_section()
    {
        QFETCH(bool, signed_in);
        QFETCH(QVariantMap, record);
        QFETCH(int, slider);
        QFETCH(QString, label);
        QFETCH(bool, direct);
        const QVariantMap input{{QStringLiteral("direct_link"), true},
                                {QStringLiteral("hotkeys"), QStringList{QStringLiteral("f1"), {}, {}, {}}}};
        AdvancedSettingsDialog d(nullptr, input, signed_in ? std::optional<QVariantMap>(record) : std::nullopt);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QVariantMap result = d.get_settings();
        QCOMPARE(result.value(QStringLiteral("hotkeys")).toStringList(), QStringList({"f1", "", "", ""}));
        QCOMPARE(result.contains(QStringLiteral("direct_link")), direct);
        QCOMPARE(bool(d.direct_link_check), direct);
        if (!signed_in) {
            QVERIFY(!d.upload_group);
            QVERIFY(!section(&d, QStringLiteral("Uploads")));
            QVERIFY(!result.contains(QStringLiteral("upload")));
            shot(&d, QStringLiteral("settings_signed_out"));
            return;
        }
        QCOMPARE(d.retention_slider->value(), slider);
        QCOMPARE(d.retention_label->text(), label);
        QVERIFY(d.retention_label->width() >= d.retention_label->fontMetrics().horizontalAdvance(
                    QStringLiteral("%1 Tage").arg(d.retention_slider->maximum())));
        QCOMPARE(result.value(QStringLiteral("upload")).toMap().value(QStringLiteral("retention_days")).toInt(), slider);
        QCOMPARE(result.value(QStringLiteral("upload")).toMap().value(QStringLiteral("domain")).toString(),
                 QStringLiteral("a.example"));
        if (!record.contains(QStringLiteral("domains")))
            QCOMPARE(d.domain_combo->count(), 1);
    }

    void file_manager_button()
    {
        AdvancedSettingsDialog d(nullptr, {}, std::nullopt);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.file_manager_group);
        QCOMPARE(d.file_manager_group->title(), QStringLiteral("Dateimanager: Dolphin (KDE)"));
        QCOMPARE(d.file_manager_button->text(), QStringLiteral("Einrichten"));
        QCOMPARE(d.file_manager_button->objectName(), QStringLiteral("primaryButton"));
        d.scroll_area->ensureWidgetVisible(d.file_manager_button);
        QString box = box_after([&] { click(d.file_manager_button); }, QStringLiteral("settings_file_manager_installed"));
        QVERIFY2(box.startsWith(QStringLiteral("Dateimanager|")), qPrintable(box));
        QVERIFY2(box.endsWith(QStringLiteral("\n\n") + platform::FileManagerIntegration::RESTART_HINT), qPrintable(box));
        QVERIFY(platform::FileManagerIntegration::is_installed());
        QCOMPARE(d.file_manager_button->text(), QStringLiteral("Eingerichtet, entfernen"));
        QCOMPARE(d.file_manager_button->objectName(), QStringLiteral("dangerButton"));
        d.scroll_area->ensureWidgetVisible(d.file_manager_button);
        shot(&d, QStringLiteral("settings_file_manager_section"));
        box = box_after([&] { click(d.file_manager_button); });
        QVERIFY2(box.startsWith(QStringLiteral("Dateimanager|")), qPrintable(box));
        QVERIFY(!platform::FileManagerIntegration::is_installed());
        QCOMPARE(d.file_manager_button->text(), QStringLiteral("Einrichten"));
    }

    // A save folder that is not there is said to be missing; the desktop's
    // own pictures folder will be made at the first save.
    void missing_save_folder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("hint");
        QTest::newRow("pictures folder not made yet")
            << "" << "Den Ordner gibt es noch nicht; er wird beim ersten Speichern angelegt.";
        QTest::newRow("folder gone") << "/nirgendwo/Bildschirmfotos"
                                     << "Diesen Ordner gibt es nicht. Bitte einen vorhandenen Ordner wählen.";
        QTest::newRow("folder there") << "home" << "";
    }

    void missing_save_folder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, hint);
        const QString dirs_file = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME")));
        QFile dirs(dirs_file);
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        dirs.close();
        QDir(QDir::homePath() + QStringLiteral("/Bilder")).removeRecursively();
        if (!folder.isEmpty()) {
            config::Config store;
            store.set(QStringLiteral("local_save_path"), folder == QLatin1String("home") ? QDir::homePath() : folder);
        }
        make_window();
        open_settings([&](AdvancedSettingsDialog *d) {
            if (folder.isEmpty())
                QCOMPARE(d->folder_field->text(), QDir::homePath() + QStringLiteral("/Bilder"));
            QCOMPARE(d->folder_hint->text(), hint);
            QCOMPARE(d->folder_hint->isVisible(), !hint.isEmpty());
            if (folder.isEmpty()) {
                d->scroll_area->ensureWidgetVisible(d->folder_hint, 0, 120);
                shot(d, QStringLiteral("settings_save_folder_missing"));
            }
        });
        QFile::remove(dirs_file);
    }

    // The wheel, turned by the X server over each control on the way, scrolls
    // the page and changes nothing; a control with the focus still takes it.
    void wheel_scrolls_the_page_and_changes_nothing()
    {
        make_window();
        open_settings([&](AdvancedSettingsDialog *d) {
            activate(d);
            d->resize(d->minimumSize());
            QScrollBar *bar = d->scroll_area->verticalScrollBar();
            const auto value_of = [](QWidget *w) {
                if (auto *combo = qobject_cast<QComboBox *>(w))
                    return combo->currentIndex();
                if (auto *spin = qobject_cast<QSpinBox *>(w))
                    return spin->value();
                return static_cast<QSlider *>(w)->value();
            };
            const auto turn_over = [&](QWidget *w, int button) {
                QCoreApplication::processEvents();
                testing::click_at(w->mapToGlobal(w->rect().center()), button);
            };
            const QList<QWidget *> controls = {d->domain_combo, d->retention_slider, d->delay_spin, d->region_combo,
                                               d->grid_spin,    d->zoom_spin,        d->wheel_combo, d->channel_combo};
            for (QWidget *w : controls) {
                QVERIFY(w->isVisible());
                d->scroll_area->ensureWidgetVisible(w, 0, 80);
                QVERIFY(!w->hasFocus());
                const int before = value_of(w);
                const int scrolled = bar->value();
                // Down where the page can go further down, else up.
                const int button = scrolled < bar->maximum() ? 5 : 4;
                turn_over(w, button);
                QTRY_VERIFY2(bar->value() != scrolled, qPrintable(w->metaObject()->className()));
                QCOMPARE(value_of(w), before);
            }
            focus(d, d->region_combo);
            const int before = d->region_combo->currentIndex();
            turn_over(d->region_combo, before == 0 ? 5 : 4);
            QTRY_VERIFY(d->region_combo->currentIndex() != before);
        });
    }

    // The whole dialog, section by section, as a person scrolls through it.
    void screenshots_of_every_section()
    {
        {
            config::Config store;
            store.set(QStringLiteral("local_save_path"),
                      QStringLiteral("/home/nutzer/Bilder/Bildschirmfotos aus der Arbeit/Projekt Jahresbericht 2026/Entwürfe"));
            store.set(QStringLiteral("hotkey_1"), QStringLiteral("f9"));
            keymap::KeyMap keys = keymap::defaults();
            keys[QStringLiteral("redo")] = QStringLiteral("Ctrl+Z");
            keymap::save(&store, keys);
        }
        make_window();
        open_settings([&](AdvancedSettingsDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Einstellungen"));
            QCOMPARE(d->minimumHeight(), 450);
            QVERIFY(d->minimumWidth() >= 400);
            QCOMPARE(d->scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QStringList titles;
            for (QGroupBox *box : d->findChildren<QGroupBox *>())
                titles << box->title();
            QCOMPARE(titles, QStringList({"Uploads", "Weitere Hotkeys", "Aufnahme", "Tastenkürzel beim Bearbeiten",
                                          "Lokal speichern", "Programm", "Dateimanager: Dolphin (KDE)"}));
            // No row is wider than the content the scroll area shows.
            QWidget *content = d->scroll_area->widget();
            QVERIFY(content->width() <= d->scroll_area->viewport()->width());
            for (QWidget *w : content->findChildren<QWidget *>())
                if (w->isVisible())
                    QVERIFY2(w->mapTo(content, QPoint(w->width(), 0)).x() <= content->width(),
                             qPrintable(w->objectName() + w->metaObject()->className()));
            int n = 0;
            for (QGroupBox *box : d->findChildren<QGroupBox *>()) {
                d->scroll_area->verticalScrollBar()->setValue(box->y() - 10);
                shot(d, QStringLiteral("settings_section_%1").arg(++n));
            }
            d->scroll_area->verticalScrollBar()->setValue(d->scroll_area->verticalScrollBar()->maximum());
            shot(d, QStringLiteral("settings_end"));
            d->resize(d->minimumSize());
            d->scroll_area->verticalScrollBar()->setValue(0);
            shot(d, QStringLiteral("settings_smallest"));
        });
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
