// The settings dialog on the test display, opened from the main window's menu
// and driven by key presses and clicks: every setting saved and shown again
// by a new window, cancelling, conflicting editor keys, the save folder, the
// file-manager button, the wheel, and screenshots of every section.
#include "settings_fixture.h"

using namespace snaplark;
using namespace window_fixture;

// Tests that go through the main window build it with make_window() and hand open_settings() a
// lambda that works on the open dialog. By default a failed QVERIFY or QCOMPARE in such a lambda
// records the failure but leaves only the lambda, so the test goes on after it.
class TestSettingsDialog : public SettingsDialogTest
{
    Q_OBJECT

private slots:
    // Every setting changed by hand, saved, and shown again by a new window.
    void every_setting_saved_and_shown_again()
    {
        {
            // hotkey_0 has no field in the dialog's list: field 0 there belongs to hotkey_1 and
            // field 2 to hotkey_3, which is why "f11" shows up below as hotkey_fields()[2]. The
            // value of hotkey_0 is set so that a save overwriting it would be noticed.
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
        // The starting channel is pinned because a single Down key later has to move it from
        // stable to ptb.
        QCOMPARE(config::Config().choice(QStringLiteral("update_channel"), {QStringLiteral("stable"), QStringLiteral("ptb")}),
                 QStringLiteral("stable"));
        // The automatic check 5 s after construction has run: the channel
        // change below starts its own check, which a running one would swallow.
        QTRY_VERIFY_WITH_TIMEOUT(started.elapsed() > 5500 && !updates().worker(), 15000);
        // Taken before the dialog opens, so the count after saving covers two calls: the read on
        // opening and the write on saving.
        const int calls_before = settings_calls();
        // A release offered on the old channel is forgotten with it.
        updates().check_for_updates(false);
        // The signal is emitted by hand on the running worker, so the offer does not depend on
        // what the check itself finds. The wait below lets that worker finish, and has_release()
        // then shows that the offer outlives it. Only so does the later channel change have
        // something to forget.
        emit updates().worker()->found(QVariantMap{{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        QVERIFY(update_banner()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!updates().worker(), 15000);
        QVERIFY(updates().has_release());

        open_settings([&](AdvancedSettingsDialog *d) {
            // Defaults as the window hands them over.
            QCOMPARE(d->domain_combo()->currentText(), QStringLiteral("127.0.0.1"));
            QCOMPARE(d->retention_label()->text(), QStringLiteral("30 Tage"));
            QCOMPARE(d->hotkey_fields()[2]->text(), QStringLiteral("F11"));
            QCOMPARE(d->pattern_field()->text(), constants::DEFAULT_FILENAME_PATTERN);
            QCOMPARE(d->folder_field()->text(), QDir::homePath() + QStringLiteral("/Pictures"));
            QVERIFY(!d->conflict_label()->isVisible());

            focus(d, d->domain_combo());
            key(d->domain_combo(), Qt::Key_Down);
            focus(d, d->retention_slider());
            // Home goes to the minimum first, so the result does not hang on the default of 30
            // days. Page Up then adds seven: 1 + 7 = 8. The two labels also cover the singular and
            // the plural.
            key(d->retention_slider(), Qt::Key_Home);
            QCOMPARE(d->retention_label()->text(), QStringLiteral("1 Tag"));
            key(d->retention_slider(), Qt::Key_PageUp);
            QCOMPARE(d->retention_label()->text(), QStringLiteral("8 Tage"));
            toggle(d, d->direct_link_check());

            // The running listener pauses while a key is recorded.
            QVERIFY(wiring().listening());
            // The last argument runs while the key is being recorded. Together with the checks
            // before and after, it proves that the listener stops and comes back.
            record_with(d->hotkey_buttons()[0], Qt::Key_F9, Qt::NoModifier,
                        [&] { QVERIFY(!wiring().listening()); });
            QVERIFY(wiring().listening());
            record_with(d->hotkey_buttons()[1], Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier);
            // Clears hotkey_3, which was filled with F11 at the start, so that saving has to write
            // an empty value over an existing one.
            click(d->hotkey_clear_buttons()[2]);
            QCOMPARE(d->hotkey_fields()[0]->text(), QStringLiteral("F9"));
            QCOMPARE(d->hotkey_fields()[1]->text(), QStringLiteral("Strg+Umschalt+F10"));
            d->scroll_area()->ensureWidgetVisible(d->hotkey_fields()[1]->parentWidget());
            shot(d->hotkey_fields()[1]->parentWidget(), QStringLiteral("settings_hotkeys"));

            type_into(d, d->delay_spin(), QStringLiteral("3"));
            focus(d, d->source_combo());
            // One step from the first entry, so the store must afterwards hold entry 1 of
            // SCREENSHOT_TOOLS_UI.
            key(d->source_combo(), Qt::Key_Down);
            focus(d, d->region_combo());
            key(d->region_combo(), Qt::Key_Down);
            toggle(d, d->magnifier_check());
            focus(d, d->grid_spin());
            key(d->grid_spin(), Qt::Key_Up);
            focus(d, d->zoom_spin());
            key(d->zoom_spin(), Qt::Key_Up);

            record_with(d->key_buttons().value(QStringLiteral("tool_pen")), Qt::Key_P,
                        Qt::ControlModifier | Qt::ShiftModifier);
            // The field shows the key in the platform's native form, so the expected text is built
            // by QKeySequence too. The store keeps the portable form "Ctrl+Shift+P", whatever the
            // language.
            QCOMPARE(d->key_fields().value(QStringLiteral("tool_pen"))->text(),
                     QKeySequence(QStringLiteral("Ctrl+Shift+P")).toString(QKeySequence::NativeText));
            click(d->key_clear_buttons().value(QStringLiteral("ocr")));
            focus(d, d->wheel_combo());
            key(d->wheel_combo(), Qt::Key_Down);

            toggle(d, d->save_locally_check());
            // Registered before the click on the folder button, because that click returns only
            // after the chooser has closed: the folder field is compared directly after it.
            when_shown<QFileDialog>([&](QFileDialog *chooser) {
                QCOMPARE(chooser->windowTitle(), QStringLiteral("Ordner für lokale Screenshots"));
                QCOMPARE(chooser->directory().absolutePath(), QDir::homePath() + QStringLiteral("/Pictures"));
                // "fileNameEdit" and "buttonBox" are object names inside Qt's own file dialog. A
                // native chooser has no such children, and the checks for null would fail instead
                // of crashing.
                auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                shot(chooser, QStringLiteral("settings_folder_dialog"));
                // Typed without the focus (the chooser not active yet on a busy
                // machine), Qt's dialog selects every prefix of the path that
                // exists, "/" first, and returns that selection.
                name->setFocus();
                QTRY_VERIFY(name->hasFocus());
                // Selects the text already there, so that the typed path replaces it and is not
                // added to it.
                key(name, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(name, folder);
                auto *buttons = chooser->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
                QVERIFY(buttons);
                click(buttons->button(QDialogButtonBox::Open));
            });
            // Runs before the lambda above, which waits for the chooser to appear. The folder has
            // to exist by then, or the chooser could not open in it as the lambda expects.
            QDir().mkpath(QDir::homePath() + QStringLiteral("/Pictures"));
            click(d->folder_button());
            QCOMPARE(d->folder_field()->text(), folder);
            type_into(d, d->pattern_field(), QStringLiteral("<yyyy>-<MM>-<dd>_<title>.png"));
            // <title> becomes "Screenshot" in the preview. Only the end is compared, since the
            // front part changes with the date.
            QVERIFY(d->pattern_preview()->text().endsWith(QStringLiteral("_Screenshot.png")));

            // toggle() flips a box, so the values expected after saving depend on where each box
            // starts. Notifications and the tray go from on to off, autostart and automatic
            // updates from off to on. A changed default would turn the matching check below
            // around.
            toggle(d, d->notify_check());
            toggle(d, d->tray_check());
            toggle(d, d->autostart_check());
            focus(d, d->channel_combo());
            key(d->channel_combo(), Qt::Key_Down);
            toggle(d, d->auto_update_check());
            toggle(d, d->sync_check());
            QVERIFY(d->privacy_check()->isChecked());
            toggle(d, d->privacy_check());

            click(d->save_button());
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
        // The answer comes later from the worker, so this waits for it. Exactly one entry may
        // appear, and it has the form "title|text", as the message boxes elsewhere in these tests
        // do.
        QTRY_COMPARE_WITH_TIMEOUT(_infos.size(), 1, 15000);
        QVERIFY2(_infos.first().startsWith(QStringLiteral("Updates|")), qPrintable(_infos.first()));
        QVERIFY(log_text().contains(QStringLiteral("Erweiterte Einstellungen aktualisiert")));

        // A Config of its own reads back what was saved. Hotkeys are stored in lower case with
        // English names, so the field text "Strg+Umschalt+F10" is kept as "ctrl+shift+f10".
        config::Config store;
        QCOMPARE(store.text(QStringLiteral("hotkey_0")), QStringLiteral("print_screen"));
        QCOMPARE(store.text(QStringLiteral("hotkey_1")), QStringLiteral("f9"));
        QCOMPARE(store.text(QStringLiteral("hotkey_2")), QStringLiteral("ctrl+shift+f10"));
        QCOMPARE(store.text(QStringLiteral("hotkey_3")), QString());
        QCOMPARE(store.number(QStringLiteral("delay")), 3);
        QCOMPARE(store.text(QStringLiteral("screenshot_tool")), platform::SCREENSHOT_TOOLS_UI.value(1));
        QCOMPARE(store.text(QStringLiteral("region_capture")), QStringLiteral("live"));
        QCOMPARE(store.flag(QStringLiteral("show_magnifier")), false);
        // 17 and 10 are one Up step above the defaults. A change to a default or to the step of
        // either spin box changes these numbers, here and in the second window below.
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
        // A cleared key has to stay empty after loading and must not fall back to its default,
        // while the untouched "undo" still has its default, Ctrl+Z.
        QCOMPARE(keys.value(QStringLiteral("ocr")), QString());
        QCOMPARE(keys.value(keymap::WHEEL_MODIFIER), QStringLiteral("shift"));
        QCOMPARE(keys.value(QStringLiteral("undo")), QStringLiteral("Ctrl+Z"));

        // A new window shows it all again.
        _window.reset();
        make_window();
        QCOMPARE(wiring().keys().value(0), QStringLiteral("print_screen"));
        open_settings([&](AdvancedSettingsDialog *d) {
            QCOMPARE(d->domain_combo()->currentText(), QStringLiteral("localhost"));
            QCOMPARE(d->retention_slider()->value(), 8);
            QVERIFY(d->direct_link_check()->isChecked());
            QCOMPARE(d->hotkey_fields()[0]->text(), QStringLiteral("F9"));
            QCOMPARE(d->hotkey_fields()[1]->text(), QStringLiteral("Strg+Umschalt+F10"));
            QCOMPARE(d->hotkey_fields()[2]->text(), QString());
            QCOMPARE(d->delay_spin()->value(), 3);
            QCOMPARE(d->source_combo()->currentIndex(), 1);
            QCOMPARE(d->region_combo()->currentText(), QStringLiteral("Live (Overlay sofort)"));
            QVERIFY(!d->magnifier_check()->isChecked());
            QCOMPARE(d->grid_spin()->value(), 17);
            QCOMPARE(d->zoom_spin()->value(), 10);
            QCOMPARE(d->editor_keys().value(QStringLiteral("tool_pen")), QStringLiteral("Ctrl+Shift+P"));
            QCOMPARE(d->key_fields().value(QStringLiteral("ocr"))->text(), QString());
            QCOMPARE(d->wheel_combo()->currentText(), QStringLiteral("Umschalt"));
            QCOMPARE(d->drag_combo()->currentText(), QStringLiteral("Alt"));
            QVERIFY(d->save_locally_check()->isChecked());
            QCOMPARE(d->folder_field()->text(), folder);
            // Setting the text of a QLineEdit leaves the cursor at the end, which would scroll a
            // long path to its last part. Position 0 keeps the beginning in view.
            QCOMPARE(d->folder_field()->cursorPosition(), 0);
            QCOMPARE(d->pattern_field()->text(), QStringLiteral("<yyyy>-<MM>-<dd>_<title>.png"));
            QVERIFY(!d->notify_check()->isChecked());
            QVERIFY(!d->tray_check()->isChecked());
            QVERIFY(d->autostart_check()->isChecked());
            QCOMPARE(d->channel_combo()->currentData().toString(), QStringLiteral("ptb"));
            QVERIFY(d->auto_update_check()->isChecked());
            QVERIFY(!d->sync_check()->isChecked());
            QVERIFY(!d->privacy_check()->isChecked());

            // Switching autostart off again goes through the system too.
            toggle(d, d->autostart_check());
            click(d->save_button());
        });
        QVERIFY(!platform::AutostartManager::is_autostart_enabled());
        // The second save, too, must leave the hotkey without a field in the dialog as it was.
        QCOMPARE(config::Config().text(QStringLiteral("hotkey_0")), QStringLiteral("print_screen"));
    }

    // "Abbrechen" leaves the store, the service and the system as they were,
    // also after "Standard wiederherstellen".
    void cancel_changes_nothing()
    {
        {
            // Keys that differ from the defaults: with default keys in the store, a restore
            // written by mistake would leave no trace in the comparison below.
            config::Config store;
            keymap::KeyMap keys = keymap::defaults();
            keys[QStringLiteral("undo")] = QStringLiteral("Ctrl+U");
            keys[keymap::DRAG_MODIFIER] = QStringLiteral("meta");
            keymap::save(&store, keys);
            store.set(QStringLiteral("delay"), 2);
        }
        make_window();
        // Saving once before the dump puts the window's own values into the store. Otherwise the
        // save at the end of the test would add entries, and the dump would differ although the
        // dialog wrote nothing.
        window().save_settings();
        const QVariantMap before = config_dump();
        const int calls_before = settings_calls();
        open_settings([&](AdvancedSettingsDialog *d) {
            QCOMPARE(d->key_fields().value(QStringLiteral("undo"))->text(),
                     QKeySequence(QStringLiteral("Ctrl+U")).toString(QKeySequence::NativeText));
            focus(d, d->restore_keys_button());
            click(d->restore_keys_button());
            // The restored keys are visible in the dialog at once but exist only there. The steps
            // after this change a spin box, autostart and the retention, so that cancelling has a
            // store value, a system setting and a service value to drop.
            QCOMPARE(d->editor_keys(), keymap::defaults());
            type_into(d, d->delay_spin(), QStringLiteral("7"));
            toggle(d, d->autostart_check());
            focus(d, d->retention_slider());
            key(d->retention_slider(), Qt::Key_End);
            click(d->cancel_button());
            QCOMPARE(d->result(), int(QDialog::Rejected));
        });
        QCOMPARE(config_dump(), before);
        QCOMPARE(settings_calls(), calls_before + 1);  // the read when opening
        QVERIFY(!platform::AutostartManager::is_autostart_enabled());
        // The window kept what it had: saving it writes the same.
        QVERIFY(window().save_settings());
        QCOMPARE(config_dump(), before);
    }

    // The same key for two actions, or the same modifier for wheel and drag,
    // shows the conflict line and keeps "Speichern" from closing.
    void conflicts_block_saving_data()
    {
        // The rows stream plain literals into these columns. QtTest stores a char literal as a
        // QString decoded from UTF-8, so the umlauts arrive intact and the types match the QFETCH
        // lines.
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
                // "undo" has Ctrl+Z by default, so recording the same key for "redo" makes the
                // pair collide.
                record_with(d->key_buttons().value(QStringLiteral("redo")), Qt::Key_Z, Qt::ControlModifier);
            } else {
                focus(d, d->wheel_combo());
                key(d->wheel_combo(), Qt::Key_Down);
                // The first Down reaches "Umschalt", the second "Alt", which is the default for
                // dragging. The conflict therefore depends on the order of the entries and on that
                // default.
                key(d->wheel_combo(), Qt::Key_Down);
                QCOMPARE(d->wheel_combo()->currentText(), QStringLiteral("Alt"));
            }
            QVERIFY(d->conflict_label()->isVisible());
            QCOMPARE(d->conflict_label()->text(), line);
            QCOMPARE(d->conflict_label()->property("state").toString(), QStringLiteral("error"));
            d->scroll_area()->ensureWidgetVisible(d->conflict_label());
            shot(d, QStringLiteral("settings_conflict_") + kind);

            // The click opens a message box and is passed as a function, so that box_after() can
            // deal with the box while the click is still running. It returns the title and the
            // text joined by "|".
            const QString box = box_after([&] { click(d->save_button()); }, QStringLiteral("settings_conflict_box_") + kind);
            // The box repeats the conflict line without its first 16 characters: "Doppelt belegt:
            // Strg+Z: Rückgängig und Wiederholen" becomes "Strg+Z: Rückgängig und Wiederholen".
            QCOMPARE(box, QStringLiteral("Tastenkürzel|Bitte zuerst doppelte Belegungen auflösen:\n")
                              + line.mid(QStringLiteral("Doppelt belegt: ").size()));
            QVERIFY(d->isVisible());

            // Either way one side of the conflict is given up: "redo" is left without a key, or
            // the wheel goes back one entry from "Alt" to "Umschalt". The same open dialog must
            // then drop the line and accept the save.
            if (kind == QLatin1String("key")) {
                click(d->key_clear_buttons().value(QStringLiteral("redo")));
            } else {
                focus(d, d->wheel_combo());
                key(d->wheel_combo(), Qt::Key_Up);
            }
            QVERIFY(!d->conflict_label()->isVisible());
            click(d->save_button());
            QVERIFY(!d->isVisible());
        });
        // The dump must differ, which shows that the second click really saved. The keys loaded
        // from the store are then checked for conflicts again, apart from the dialog's own label.
        QVERIFY(config_dump() != before);
        config::Config store;
        QVERIFY(keymap::conflicts(keymap::load(&store)).isEmpty());
    }

    void file_manager_button()
    {
        // Built without a parent window and shown with show(), not run modally, so the test itself
        // can click and look at the dialog between the steps.
        AdvancedSettingsDialog d(nullptr, {}, std::nullopt);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(d.file_manager_group());
        QCOMPARE(d.file_manager_group()->title(), QStringLiteral("Dateimanager: Dolphin (KDE)"));
        QCOMPARE(d.file_manager_button()->text(), QStringLiteral("Einrichten"));
        // Text and object name change together with the state: "Einrichten" goes with
        // primaryButton, "Eingerichtet, entfernen" with dangerButton. Both are compared so that
        // neither is left behind when the button changes its role.
        QCOMPARE(d.file_manager_button()->objectName(), QStringLiteral("primaryButton"));
        d.scroll_area()->ensureWidgetVisible(d.file_manager_button());
        QString box = box_after([&] { click(d.file_manager_button()); }, QStringLiteral("settings_file_manager_installed"));
        QVERIFY2(box.startsWith(QStringLiteral("Dateimanager|")), qPrintable(box));
        QVERIFY2(box.endsWith(QStringLiteral("\n\n") + platform::FileManagerIntegration::RESTART_HINT), qPrintable(box));
        QVERIFY(platform::FileManagerIntegration::is_installed());
        QCOMPARE(d.file_manager_button()->text(), QStringLiteral("Eingerichtet, entfernen"));
        QCOMPARE(d.file_manager_button()->objectName(), QStringLiteral("dangerButton"));
        d.scroll_area()->ensureWidgetVisible(d.file_manager_button());
        shot(&d, QStringLiteral("settings_file_manager_section"));
        // The second click undoes the first. It also leaves the test environment without the
        // integration, as the button's first text expects to find it.
        box = box_after([&] { click(d.file_manager_button()); });
        QVERIFY2(box.startsWith(QStringLiteral("Dateimanager|")), qPrintable(box));
        QVERIFY(!platform::FileManagerIntegration::is_installed());
        QCOMPARE(d.file_manager_button()->text(), QStringLiteral("Einrichten"));
    }

    // A save folder that is not there is said to be missing; the desktop's
    // own pictures folder will be made at the first save.
    void missing_save_folder_data()
    {
        // An empty folder means that no path is stored and the default applies. "home" is no path
        // either: the test puts the real home folder in its place. An empty hint means that the
        // hint must not be shown.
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
        // Qt reads the pictures folder from this file. The entry moves the default from
        // "Pictures", which the first test expects, to "Bilder".
        dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        dirs.close();
        // The default folder must not exist, or the first row would have nothing to point out.
        QDir(QDir::homePath() + QStringLiteral("/Bilder")).removeRecursively();
        if (!folder.isEmpty()) {
            config::Config store;
            store.set(QStringLiteral("local_save_path"), folder == QLatin1String("home") ? QDir::homePath() : folder);
        }
        make_window();
        open_settings([&](AdvancedSettingsDialog *d) {
            if (folder.isEmpty())
                QCOMPARE(d->folder_field()->text(), QDir::homePath() + QStringLiteral("/Bilder"));
            // Text and visibility are checked apart, so an empty hint that still takes up a line
            // in the dialog fails as well.
            QCOMPARE(d->folder_hint()->text(), hint);
            QCOMPARE(d->folder_hint()->isVisible(), !hint.isEmpty());
            if (folder.isEmpty()) {
                d->scroll_area()->ensureWidgetVisible(d->folder_hint(), 0, 120);
                shot(d, QStringLiteral("settings_save_folder_missing"));
            }
        });
        // Takes the entry back, so that the default "Bilder" does not outlast this test.
        QFile::remove(dirs_file);
    }

    // The wheel, turned by the X server over each control on the way, scrolls
    // the page and changes nothing; a control with the focus still takes it.
    void wheel_scrolls_the_page_and_changes_nothing()
    {
        make_window();
        open_settings([&](AdvancedSettingsDialog *d) {
            activate(d);
            // At its smallest size the dialog cannot show the whole page, so the scroll bar has a
            // range to move in.
            d->resize(d->minimumSize());
            QScrollBar *bar = d->scroll_area()->verticalScrollBar();
            const auto value_of = [](QWidget *w) {
                if (auto *combo = qobject_cast<QComboBox *>(w))
                    return combo->currentIndex();
                if (auto *spin = qobject_cast<QSpinBox *>(w))
                    return spin->value();
                // The last branch casts without a check and is right only for a slider. Another
                // kind of control added to the list below needs its own branch before it.
                return static_cast<QSlider *>(w)->value();
            };
            const auto turn_over = [&](QWidget *w, int button) {
                // Pending layout and scrolling have to be worked off first, or the position on the
                // screen would be computed from where the control was before.
                QCoreApplication::processEvents();
                testing::click_at(w->mapToGlobal(w->rect().center()), button);
            };
            const QList<QWidget *> controls = {d->domain_combo(), d->retention_slider(), d->delay_spin(), d->region_combo(),
                                               d->grid_spin(),    d->zoom_spin(),        d->wheel_combo(), d->channel_combo()};
            for (QWidget *w : controls) {
                QVERIFY(w->isVisible());
                // This may scroll the page itself, so the bar is read after it. Otherwise that
                // movement would count as the work of the wheel.
                d->scroll_area()->ensureWidgetVisible(w, 0, 80);
                QVERIFY(!w->hasFocus());
                const int before = value_of(w);
                const int scrolled = bar->value();
                // Down where the page can go further down, else up.
                const int button = scrolled < bar->maximum() ? 5 : 4;
                turn_over(w, button);
                // The event takes the way through the X server and arrives later, hence the
                // waiting. Once the page has moved, the wheel turn has been handled, and comparing
                // the control's value means something.
                QTRY_VERIFY2(bar->value() != scrolled, qPrintable(w->metaObject()->className()));
                QCOMPARE(value_of(w), before);
            }
            focus(d, d->region_combo());
            const int before = d->region_combo()->currentIndex();
            // From the first entry only a step down can change the selection; from any other entry
            // a step up can. So the check works whatever is selected.
            turn_over(d->region_combo(), before == 0 ? 5 : 4);
            QTRY_VERIFY(d->region_combo()->currentIndex() != before);
        });
    }

    // The whole dialog, section by section, as a person scrolls through it.
    void screenshots_of_every_section()
    {
        {
            config::Config store;
            // A path too long for the field, to test the width checks below and to appear in the
            // pictures.
            store.set(QStringLiteral("local_save_path"),
                      QStringLiteral("/home/nutzer/Bilder/Bildschirmfotos aus der Arbeit/Projekt Jahresbericht 2026/Entwürfe"));
            store.set(QStringLiteral("hotkey_1"), QStringLiteral("f9"));
            keymap::KeyMap keys = keymap::defaults();
            // "undo" keeps its default Ctrl+Z, so the dialog opens with a conflict already
            // present.
            keys[QStringLiteral("redo")] = QStringLiteral("Ctrl+Z");
            keymap::save(&store, keys);
        }
        make_window();
        open_settings([&](AdvancedSettingsDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Einstellungen"));
            QCOMPARE(d->minimumHeight(), 450);
            QVERIFY(d->minimumWidth() >= 400);
            QCOMPARE(d->scroll_area()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QStringList titles;
            for (QGroupBox *box : d->findChildren<QGroupBox *>())
                titles << box->title();
            // findChildren() returns the groups in the order of the object tree, so the comparison
            // covers their order as well as their titles. A new section has to be added here in
            // its place.
            QCOMPARE(titles, QStringList({"Uploads", "Weitere Hotkeys", "Aufnahme", "Tastenkürzel beim Bearbeiten",
                                          "Lokal speichern", "Programm", "Dateimanager: Dolphin (KDE)"}));
            // No row is wider than the content the scroll area shows.
            QWidget *content = d->scroll_area()->widget();
            QVERIFY(content->width() <= d->scroll_area()->viewport()->width());
            // The right edge of each visible control is converted to the content's coordinates, so
            // nested rows are measured correctly too: a control starting at 10 and 300 wide ends
            // at 310. This matters because the horizontal scroll bar is switched off and anything
            // beyond the edge could not be reached.
            for (QWidget *w : content->findChildren<QWidget *>())
                if (w->isVisible())
                    QVERIFY2(w->mapTo(content, QPoint(w->width(), 0)).x() <= content->width(),
                             qPrintable(w->objectName() + w->metaObject()->className()));
            int n = 0;
            for (QGroupBox *box : d->findChildren<QGroupBox *>()) {
                // Leaves 10 pixels above the group's title. The scroll bar limits the value to its
                // maximum, so the last groups may appear further down in their pictures. The
                // numbers in the names start at 1.
                d->scroll_area()->verticalScrollBar()->setValue(box->y() - 10);
                shot(d, QStringLiteral("settings_section_%1").arg(++n));
            }
            d->scroll_area()->verticalScrollBar()->setValue(d->scroll_area()->verticalScrollBar()->maximum());
            shot(d, QStringLiteral("settings_end"));
            // Shrunk only after the sections have been photographed, since a new size changes the
            // layout and the scroll range.
            d->resize(d->minimumSize());
            d->scroll_area()->verticalScrollBar()->setValue(0);
            shot(d, QStringLiteral("settings_smallest"));
        });
    }
};

QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
