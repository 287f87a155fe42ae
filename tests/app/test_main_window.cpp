// The main window's pages and sign-in, against the real local service.
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QButtonGroup>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

#include "kwin_screenshot.h"
#include "logger.h"
#include "platform.h"
#include "portal.h"
#include "utils.h"
#include "utils_env.h"
#include "theme.h"
#include "update/update.h"
#include "update_flow.h"
#include "service/gallery_window.h"
#include "service/login_worker.h"
#include "support/outside_text.h"
#include "settings_dialog.h"
#include "window_fixture.h"

using namespace snaplark;
using namespace window_fixture;
using app::SnaplarkWindow;

// Drives the real main window inside the test process against a local DevServer that is started
// once, while a shell script named xdg-open plays the user's browser. Each case starts signed out;
// it then either works through the sign-in page or calls sign_in_directly() before it builds the
// window. Where a case needs an exact outcome, it holds the service's answer and emits the
// worker's signal itself. Cases share the server, the stored settings, two files in the test home
// through which the script is read and steered, and _held, which tells cleanup() to let a held
// request go.
class TestMainWindow : public QObject
{
    Q_OBJECT

    testing::DevServer _server;

    // The script appends each address it is given, one per line. The file outlives a case, so a
    // case that expects it to stay empty removes it first.
    static QString opened_file() { return testing::test_home() + QStringLiteral("/browser-opened"); }
    // Read by the script only when it answers a consent page, so the choice has to be on disk
    // before the login button is clicked.
    static QString decision_file() { return testing::test_home() + QStringLiteral("/browser-decision"); }

    // Gives the opened addresses in order. A missing file reads as empty and so yields an empty
    // list; the newline that ends the last line would add an empty entry, which SkipEmptyParts
    // drops: "a\nb\n" gives a and b.
    static QStringList browser_opened()
    {
        QFile file(opened_file());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Signs in without any window. Cases call it before they build their window, so that it comes
    // up on the main page.
    void sign_in_directly()
    {
        account::sign_in(testing::browser_token_result(_server));
    }

    // A device-code sign-in held at the service: the worker waits, and
    // what it reports comes from the test. Released at the next case.
    login::LoginWorker *held_device_sign_in(SnaplarkWindow &window)
    {
        // The hold has to be in place before the button is clicked, or the service could answer
        // the request at once and the worker would report a result of its own.
        if (!_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/device")},
                                                     {QStringLiteral("hold"), QStringLiteral("1")}}))
            return nullptr;
        server_field(window)->setText(_server.origin());
        code_button(window)->click();
        // The click only starts the worker. Its request reaches the service some time later, so
        // the service is asked until it counts one held request; qWaitFor keeps the event loop
        // running meanwhile.
        if (!QTest::qWaitFor([&] {
                return testing::web_get(_server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1");
            }))
            return nullptr;
        // Set only once a request is known to hang at the service, so that cleanup() has something
        // to release.
        _held = true;
        return sign_in(window).worker();
    }

    // Autostart switched in the settings dialog.
    static void set_autostart(SnaplarkWindow &window, bool on)
    {
        // The handler must be registered before the dialog opens: it ticks the box and accepts the
        // dialog, and callers look at the autostart file as soon as this function returns.
        when_exposed<app::AdvancedSettingsDialog>([on](app::AdvancedSettingsDialog *dialog) {
            dialog->autostart_check()->setChecked(on);
            dialog->accept();
        });
        window.show_advanced_settings();
    }

    // True from a successful held_device_sign_in() until the cleanup() after that case.
    bool _held = false;

private slots:
    void initTestCase()
    {
        // desktop_integration() looks for lines in the log, so logging has to run before the first
        // case.
        logger::setup_logging();
        // Applied once, before any window exists, so that all the cases and their pictures share
        // the same look.
        theme::apply(*qApp);
        QVERIFY(_server.start({QStringLiteral("--device-interval"), QStringLiteral("1")}));
        // The user's browser as the program opens it: follows the service's
        // redirects to the callback and, on the consent page, presses the
        // button the test chose ("allow" or "deny").
        const QByteArray script =
            "#!/bin/sh\n"
            "echo \"$1\" >> '" + opened_file().toUtf8() + "'\n"
            "page=$(curl -s -L --max-time 20 \"$1\")\n"
            "id=$(printf '%s' \"$page\" | sed -n 's/.*name=\"consent\" value=\"\\([^\"]*\\)\".*/\\1/p' | head -n 1)\n"
            "[ -n \"$id\" ] || exit 0\n"
            "origin=$(printf '%s' \"$1\" | sed 's#^\\(https*://[^/]*\\).*#\\1#')\n"
            "exec curl -s -L --max-time 20 -o /dev/null --data-urlencode \"consent=$id\" "
            "--data \"decision=$(cat '" + decision_file().toUtf8() + "')\" \"$origin/connect\"\n";
        testing::write_fake_program(QStringLiteral("xdg-open"), script);
        // The folder goes to the front of PATH, so that a lookup of xdg-open by name finds the
        // script before the system's own program.
        testing::prepend_fake_bin_to_path();
    }

    // Runs before each case and each data row. An account left over from the one before would open
    // the next window on the main page instead of the sign-in page.
    void init()
    {
        account::sign_out(false);
        _server.admin(QStringLiteral("clear"));
    }

    void cleanup()
    {
        // Reads the flag and resets it in one step, so one hold is released once. Qt Test also
        // calls cleanup() after a failed check, so a case that stops halfway leaves no request
        // hanging for the next one.
        if (std::exchange(_held, false))
            _server.admin(QStringLiteral("release"));
    }

    // Checks what a signed-out user can reach: the sign-in buttons, but neither the sign-out nor
    // the gallery entry in the menu.
    void signed_out_shows_sign_in_page()
    {
        SnaplarkWindow window;
        window.show_on_start();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(pages(window)->currentIndex(), SnaplarkWindow::PAGE_LOGIN);
        QVERIFY(!menu_action(window, QStringLiteral("Abmelden"))->isVisible());
        QVERIFY(!menu_action(window, QStringLiteral("Galerie öffnen"))->isVisible());
        QVERIFY(login_button(window)->isEnabled());
        QVERIFY(code_button(window)->isVisible());
        QVERIFY(!cancel_button(window)->isVisible());
        QVERIFY(!login_message(window)->isVisible());
        QVERIFY(server_hint(window)->text().startsWith(QStringLiteral("Server: ")));
        shot(&window, QStringLiteral("signin_idle"));

        // The server field: opening it grows the window, closing shrinks it again.
        const int before = window.height();
        server_change(window)->click();
        QVERIFY(server_field(window)->isVisible());
        // The new height arrives with a later layout pass, so it is waited for, while the field's
        // visibility changes within the click.
        QTRY_VERIFY(window.height() > before);
        server_field(window)->setText(_server.origin());
        // The hint follows the field as its text changes and shows only the host: scheme and port
        // of the origin are left out.
        QCOMPARE(server_hint(window)->text(), QStringLiteral("Server: 127.0.0.1"));
        server_change(window)->click();
        // The height must come back to exactly the earlier value, not merely shrink, or each
        // opening would leave the window a little larger.
        QTRY_COMPARE(window.height(), before);

        // A trigger while signed out shows the window on the sign-in page.
        window.hide();
        window.take_screenshot();
        QVERIFY(window.isVisible());
        QVERIFY(!window.capturing());
    }

    // An address with the wrong scheme is refused in the window itself: no worker starts and
    // nothing is sent.
    void server_must_be_http()
    {
        SnaplarkWindow window;
        window.show();
        // Counted before the click, so that the comparison at the end shows that this sign-in
        // attempt caused no request.
        const int requests = _server.requests().size();
        server_change(window)->click();
        server_field(window)->setText(QStringLiteral("ftp://127.0.0.1:1"));
        login_button(window)->click();
        // The refusal happens within the click, so worker and message are checked at once without
        // waiting.
        QVERIFY(!sign_in(window).worker());
        QVERIFY(login_message(window)->isVisible());
        QCOMPARE(login_message(window)->text(), QStringLiteral("Die Server-Adresse muss mit https:// beginnen."));
        QVERIFY(login_button(window)->isEnabled());
        shot(&window, QStringLiteral("signin_bad_server"));
        QCOMPARE(_server.requests().size(), requests);
    }

    // Follows a device-code sign-in from the click to the main page; the test confirms the code in
    // place of the user.
    void device_code_sign_in()
    {
        SnaplarkWindow window;
        window.show();
        server_field(window)->setText(_server.origin());
        code_button(window)->click();
        QVERIFY(!login_button(window)->isEnabled());
        QVERIFY(!code_button(window)->isVisible());
        QVERIFY(cancel_button(window)->isVisible());
        // Set during the click, before the service has answered, so the user sees at once that
        // something is going on.
        QCOMPARE(login_message(window)->text(), QStringLiteral("Code wird angefordert …"));
        shot(&window, QStringLiteral("signin_code_requested"));

        // The code comes from the service through the worker, hence the long wait. Its text is
        // taken from the label, because the test must confirm exactly what the user would read.
        QTRY_VERIFY_WITH_TIMEOUT(code_label(window)->isVisible(), 10000);
        const QString code = code_label(window)->text();
        QVERIFY(!code.isEmpty());
        QVERIFY(login_message(window)->text().startsWith(QStringLiteral("Öffne <a href=\"") + _server.origin()));
        shot(&window, QStringLiteral("signin_code_shown"));

        QVERIFY(_server.confirm_code(code, true));
        // Confirming the code only changes the service's state. The window moves on when its
        // worker learns of it, which is why the page is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(pages(window)->currentIndex(), SnaplarkWindow::PAGE_MAIN, 15000);
        QVERIFY(account::current());
        QVERIFY(menu_action(window, QStringLiteral("Abmelden"))->isVisible());
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("accountLabel"))->text().contains(QStringLiteral("</span> auf 127.0.0.1")));
        // The page may change before the worker is gone, so its end gets a wait of its own.
        QTRY_VERIFY(!sign_in(window).worker());
        shot(&window, QStringLiteral("main_fresh"));
    }

    // An empty message means that the sign-in must succeed; otherwise it is the text the sign-in
    // page must show. The first row needs no decision, as the service approves without a consent
    // page.
    void browser_sign_in_data()
    {
        QTest::addColumn<bool>("auto_approve");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<QString>("message");
        QTest::newRow("approved without asking") << true << "" << "";
        QTest::newRow("Zulassen") << false << "allow" << "";
        QTest::newRow("Ablehnen") << false << "deny" << "Die Anmeldung wurde im Browser abgelehnt.";
    }
    void browser_sign_in()
    {
        QFETCH(bool, auto_approve);
        QFETCH(QString, decision);
        QFETCH(QString, message);
        _server.admin(QStringLiteral("auto-approve"), {{QStringLiteral("on"), auto_approve ? "1" : "0"}});
        QFile::remove(opened_file());
        QFile file(decision_file());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(decision.toUtf8());
        // Closing flushes the decision to disk. The script is another process and would not see
        // bytes still in this file's buffer.
        file.close();

        SnaplarkWindow window;
        window.show();
        server_field(window)->setText(_server.origin());
        login_button(window)->click();
        QCOMPARE(login_message(window)->text(),
                 QStringLiteral("Bestätige die Anmeldung im Browser, er hat sich gerade geöffnet."));
        QVERIFY(cancel_button(window)->isVisible());
        shot(&window, QStringLiteral("signin_waiting_for_browser"));
        // The script runs on its own after the click, so its line in the file turns up only after
        // a while.
        QTRY_VERIFY(!browser_opened().isEmpty());
        QVERIFY(browser_opened().last().startsWith(_server.origin() + QStringLiteral("/connect?client_id=snaplark-desktop&")));
        if (message.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(pages(window)->currentIndex(), SnaplarkWindow::PAGE_MAIN, 20000);
            QVERIFY(account::current());
            QVERIFY(window.isVisible());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(login_message(window)->text(), message, 20000);
            QCOMPARE(pages(window)->currentIndex(), SnaplarkWindow::PAGE_LOGIN);
            QVERIFY(login_button(window)->isEnabled());
            QVERIFY(!cancel_button(window)->isVisible());
            // A refusal must leave no account behind, besides bringing the idle buttons back.
            QVERIFY(!account::current());
        }
    }

    // Cancelling while a code is shown takes the page back to its idle state at once and signs
    // nobody in.
    void cancel_device_code()
    {
        SnaplarkWindow window;
        window.show();
        server_field(window)->setText(_server.origin());
        code_button(window)->click();
        QTRY_VERIFY_WITH_TIMEOUT(code_label(window)->isVisible(), 10000);
        // Measured with the code on show, so that the later comparison proves that the page gives
        // this space back.
        const int shown_height = window.height();
        cancel_button(window)->click();
        QVERIFY(!sign_in(window).worker());
        QVERIFY(!code_label(window)->isVisible());
        QVERIFY(!login_message(window)->isVisible());
        QVERIFY(!cancel_button(window)->isVisible());
        QVERIFY(login_button(window)->isEnabled());
        QVERIFY(code_button(window)->isVisible());
        QTRY_VERIFY(window.height() < shown_height);
        QVERIFY(!account::current());
    }

    // A device sign-in cancelled while the service still answers: its late
    // code and link never reach the reset page.
    void cancelled_device_code_arrives_late()
    {
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/device")},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        SnaplarkWindow window;
        window.show();
        server_field(window)->setText(_server.origin());
        code_button(window)->click();
        // Cancelling before the request has arrived would test another case, so the test waits
        // until the service holds it.
        QTRY_VERIFY(testing::web_get(_server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1"));
        QVERIFY(sign_in(window).worker());
        cancel_button(window)->click();
        // The window lets go of the worker at once, though its request still hangs at the service;
        // from here on it counts among the old workers that are ending.
        QVERIFY(!sign_in(window).worker());
        QVERIFY(_server.admin(QStringLiteral("release")));
        // Only when the old worker has ended can its late answer no longer come. Checked earlier,
        // the empty label would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!sign_in(window).ending_old_workers(), 20000);
        QVERIFY(!code_label(window)->isVisible());
        QVERIFY(code_label(window)->text().isEmpty());
        QVERIFY(!login_message(window)->isVisible());
        QVERIFY(login_button(window)->isEnabled());
    }

    // A failure text carries the server's words: markup in them stays text.
    void failure_text_is_no_link()
    {
        QFile::remove(opened_file());
        SnaplarkWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString text = QStringLiteral("<a href=\"https://fotarra.example/falle\">Hier neu anmelden</a>");
        // Emitting the worker's own signal takes the text along the same path as a real failure,
        // without the service having to send it.
        emit held_device_sign_in(window)->failed(text);
        QCOMPARE(login_message(window)->text(), text);
        // Clicks near the left edge at half height, where the link's words would begin if the
        // markup were drawn as a link.
        QTest::mouseClick(login_message(window), Qt::LeftButton, {}, QPoint(8, login_message(window)->height() / 2));
        // That nothing opens cannot be waited for, so the script gets some time in which it would
        // have written its line.
        QTest::qWait(300);
        QVERIFY(browser_opened().isEmpty());
    }

    void outside_text_stays_plain_data() { testing::add_hostile_rows(); }

    // A service's code, error texts and messages show as they are on the
    // sign-in page, in the status line and in the warning boxes.
    void outside_text_stays_plain()
    {
        QFETCH(QString, text);
        QFile::remove(opened_file());
        {
            // This window lives in its own block, so it is gone before the account is signed in
            // and a second window is built for the main page.
            SnaplarkWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // A device page that is no web address is shown, not linked.
            emit held_device_sign_in(window)->show_code(text, QStringLiteral("javascript:alert(1)"));
            // Compares what the label shows to the user, as text() would return the same string
            // even if its markup were rendered.
            QCOMPARE(testing::shown_text(code_label(window)), text);
            QVERIFY(testing::shown_text(login_message(window)).contains(QStringLiteral("javascript:alert(1)")));
            QCOMPARE(testing::links_clicked(login_message(window)), 0);
        }
        sign_in_directly();
        // Points the update check at the local service for the rest of the case.
        const testing::ScopedEnv update_server(
            {QStringLiteral("SNAPLARK_UPDATE_URL=") + _server.origin() + QStringLiteral("/updates/snaplark")});
        // The test keeps its own pointer to this object, so it can still replace the window's
        // warning and information boxes after the window is built.
        const auto outside = std::make_shared<app::OutsideWorld>();
        SnaplarkWindow window(outside);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        emit results(window).upload_error_signal(text);
        QCOMPARE(testing::shown_text(status_line(window)), text);
        shot(&window, QStringLiteral("status_outside_text_%1").arg(QLatin1String(QTest::currentDataTag())));
        QCOMPARE(testing::links_clicked(status_line(window)), 0);

        testing::ShownBox hotkeys, updates;
        // The watcher has to be set before the box appears, since it catches the next one that
        // opens.
        testing::watch_next_box(&hotkeys);
        window.handle_hotkey_error(text);
        QTRY_COMPARE(hotkeys.title, QStringLiteral("Tastenkürzel"));  // not modal: shown, not waited for
        QCOMPARE(hotkeys.text, text);
        QCOMPARE(hotkeys.links, 0);
        // A manual check held at the service fails with the text; the window
        // ends the held check when it closes.
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/updates/snaplark/stable/latest.json")},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        window.check_for_updates(true);
        update::UpdateWorker *check = window.findChild<app::UpdateFlow *>()->worker();
        // The held answer keeps this worker alive, so there is still one whose signal the test can
        // emit.
        QVERIFY(check);
        testing::watch_next_box(&updates);
        emit check->failed(text);
        // Read right after the emit without waiting, unlike the hotkey box above: this box must
        // have been shown and closed by the time the emit returns.
        QCOMPARE(updates.title, QStringLiteral("Updates"));
        QCOMPARE(updates.text, text);
        QCOMPARE(updates.links, 0);
        // The held check's own answer is of no interest here.
        outside->warn = [](QWidget *, const QString &, const QString &) {};
        outside->inform = [](QWidget *, const QString &, const QString &) {};
        QVERIFY(_server.admin(QStringLiteral("release")));
        // The released check is waited for while the window and the replaced boxes still exist, so
        // its late answer finds them in place.
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<app::UpdateFlow *>()->worker(), 20000);
        QTest::qWait(200);  // an opener started by mistake would have written by now
        QVERIFY(browser_opened().isEmpty());
    }

    // A setting the store refuses is no silent loss: the user is told, and
    // the change goes to disk once the store takes writes again.
    void unwritable_settings_are_reported()
    {
        sign_in_directly();
        const auto outside = std::make_shared<app::OutsideWorld>();
        SnaplarkWindow window(outside);
        QStringList warned;
        outside->warn = [&](QWidget *, const QString &title, const QString &text) { warned << title + QLatin1Char('|') + text; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString file = config::Config().store().fileName();
        // A folder where the file goes: no write gets through, not even root's.
        QVERIFY(QFile::remove(file));
        // A folder can only take this name once the settings file is gone, hence the removal just
        // before.
        QVERIFY(QDir().mkdir(file));
        // The click changes the mode and tries to save it right away, which fails here and must
        // produce the warning.
        mode_button(window, 1)->click();
        // Clears the way again before the second save; the folder is empty, so rmdir can remove
        // it.
        QVERIFY(QDir().rmdir(file));
        // The store's own text, which names the file.
        const QString unsaved = config::Config().unsaved_message();
        // Exactly one entry is expected: a single failed save must not warn twice.
        QCOMPARE(warned, QStringList{QStringLiteral("Einstellungen|") + unsaved});
        QVERIFY(unsaved.contains(file));
        // Nothing is clicked again before this save, so the mode that reaches the disk is the one
        // the window kept from the failed attempt.
        QVERIFY(window.save_settings());
        QCOMPARE(config::Config().text(QStringLiteral("mode")), QStringLiteral("Vollbild"));
        // Settings outlive the case, and mode_click_saves_mode() expects the default mode in a
        // fresh window.
        QVERIFY(config::Config().remove(QStringLiteral("mode")));
    }

    // A sign-in page that cannot go to the browser (no host) ends the
    // sign-in with the reason instead of waiting for a confirmation.
    void sign_in_page_not_opened_ends_the_sign_in()
    {
        QFile::remove(opened_file());
        SnaplarkWindow window;
        window.show();
        // The address starts with http, so it passes the scheme check that stops ftp in
        // server_must_be_http(); it fails only when the page is to be opened, because the host
        // between the slashes and the port is empty.
        server_field(window)->setText(QStringLiteral("http://:80"));
        login_button(window)->click();
        QTRY_COMPARE(login_message(window)->text(), utils_env::LINK_REFUSED);
        QVERIFY(!sign_in(window).worker());
        QVERIFY(login_button(window)->isEnabled());
        QVERIFY(!cancel_button(window)->isVisible());
        QVERIFY(browser_opened().isEmpty());
    }

    void failed_sign_in_shows_message()
    {
        // The fault is set before the click, so the first device request already gets the 403, and
        // its number must turn up in the message.
        _server.fault(QStringLiteral("/api/client/device"), 403);
        SnaplarkWindow window;
        window.show();
        server_field(window)->setText(_server.origin());
        code_button(window)->click();
        QTRY_COMPARE_WITH_TIMEOUT(login_message(window)->text(),
                                  QStringLiteral("Server lehnt die Anmeldung ab (HTTP 403)."), 10000);
        QVERIFY(login_button(window)->isEnabled());
        QVERIFY(code_button(window)->isVisible());
        QVERIFY(!cancel_button(window)->isVisible());
        shot(&window, QStringLiteral("signin_failed"));
    }

    void sign_out_asks()
    {
        sign_in_directly();
        const auto outside = std::make_shared<app::OutsideWorld>();
        SnaplarkWindow window(outside);
        window.show();
        QCOMPARE(pages(window)->currentIndex(), SnaplarkWindow::PAGE_MAIN);
        QStringList asked;
        bool answer = false;
        // The handler captures answer by reference, so the same one says no to the first question
        // and yes to the second.
        outside->ask_question = [&](QWidget *, const QString &title, const QString &text) {
            asked << title + QLatin1Char('|') + text;
            return answer;
        };
        // popup() returns at once, where exec() would block the test until the menu closed.
        window_menu(window)->popup(menu_button(window)->mapToGlobal(QPoint(0, menu_button(window)->height())));
        QVERIFY(QTest::qWaitForWindowExposed(window_menu(window)));
        shot(window_menu(window), QStringLiteral("menu_signed_in"));
        window_menu(window)->hide();
        menu_action(window, QStringLiteral("Abmelden"))->trigger();
        QCOMPARE(asked, QStringList{QStringLiteral("Abmelden|Abmelden? Das Gerät wird auf Fotarra getrennt.")});
        QCOMPARE(pages(window)->currentIndex(), SnaplarkWindow::PAGE_MAIN);
        // A declined question must change nothing: the account stays and the main page remains in
        // front.
        QVERIFY(account::current());

        answer = true;
        menu_action(window, QStringLiteral("Abmelden"))->trigger();
        QCOMPARE(pages(window)->currentIndex(), SnaplarkWindow::PAGE_LOGIN);
        QVERIFY(!account::current());
        QVERIFY(!menu_action(window, QStringLiteral("Abmelden"))->isVisible());
        // The device is disconnected in the background after the page has changed, so the count is
        // only final after this wait. It must be one: the declined attempt may not have sent a
        // request.
        account::wait_for_revocations();
        QCOMPARE(_server.count(QStringLiteral("/api/client/revoke")), 1);
    }

    // The gallery shows the signed-in account's images only, and a
    // disconnected device seen there signs out like an upload would.
    void gallery_follows_the_account()
    {
        sign_in_directly();
        SnaplarkWindow window;
        window.show();
        QVERIFY(menu_action(window, QStringLiteral("Galerie öffnen"))->isVisible());
        menu_action(window, QStringLiteral("Galerie öffnen"))->trigger();
        // A QPointer turns null when its window is deleted, which lets the test tell a closed
        // gallery from one that is really gone.
        QPointer<gallery::GalleryWindow> first = gallery_window();
        QVERIFY(first && first->isVisible());
        menu_action(window, QStringLiteral("Galerie öffnen"))->trigger();
        // A second click on the menu entry must bring back the open gallery, not build another for
        // the same account.
        QCOMPARE(gallery_window(), first);

        // Another sign-in while signed in, as the window's sign-in does it.
        const QVariantMap earlier = *account::current();
        server_field(window)->setText(_server.origin());
        window.start_login(true);
        // Looks at the text, not at visibility: the window is signed in, so the sign-in page with
        // this label need not be in front.
        QTRY_VERIFY_WITH_TIMEOUT(!code_label(window)->text().isEmpty(), 10000);
        QVERIFY(_server.confirm_code(code_label(window)->text(), true));
        // An account exists the whole time, so its mere presence says nothing; the record must
        // differ from the earlier one and the worker must have finished.
        QTRY_VERIFY_WITH_TIMEOUT(!sign_in(window).worker() && account::current() != earlier, 15000);
        window.open_gallery();
        QVERIFY(gallery_window() && gallery_window() != first);
        QCOMPARE(gallery_window()->record(), *account::current());
        // The old gallery is replaced at once but deleted later by the event loop, so its pointer
        // is waited for.
        QTRY_VERIFY(!first);

        QPointer<gallery::GalleryWindow> second = gallery_window();
        // Emitted by hand as if the service had refused the gallery's device. The window must then
        // sign out and drop the gallery without asking the user.
        emit second->revoked();
        QCOMPARE(pages(window)->currentIndex(), SnaplarkWindow::PAGE_LOGIN);
        QVERIFY(!gallery_window());
        QTRY_VERIFY(!second);
        QVERIFY(!menu_action(window, QStringLiteral("Galerie öffnen"))->isVisible());
    }

    void mode_click_saves_mode()
    {
        sign_in_directly();
        {
            // The first window is destroyed before the second is built, so the second can know the
            // mode only from the stored settings.
            SnaplarkWindow window;
            window.show();
            QCOMPARE(window.current_mode(), QStringLiteral("Bereich auswählen"));
            mode_button(window, 1)->click();
            // Read through a new Config while the window is still open, which shows that the click
            // itself saves and not the closing.
            QCOMPARE(config::Config().text(QStringLiteral("mode")), QStringLiteral("Vollbild"));
        }
        SnaplarkWindow again;
        QCOMPARE(again.current_mode(), QStringLiteral("Vollbild"));
        QVERIFY(mode_button(again, 1)->isChecked());
        // Puts the default mode back, since the stored setting would carry over into later cases.
        mode_button(again, 0)->click();
    }

    // At start the window rewrites the system's entries for the running
    // program; the autostart switch writes and removes the real entry.
    void desktop_integration()
    {
        const QString autostart = QDir::homePath() + QStringLiteral("/.config/autostart/snaplark-desktop.desktop");
        const QString menus = QDir::homePath() + QStringLiteral("/.local/share/kio/servicemenus");
        QDir().mkpath(QFileInfo(autostart).absolutePath());
        QDir().mkpath(menus);
        const auto write = [](const QString &path, const QByteArray &text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        // The entry names another program path on purpose, so that a rewrite at start can be told
        // from a file left as it was.
        write(autostart, "[Desktop Entry]\nType=Application\nName=Snaplark Desktop\nExec=\"/alt/snaplark\"\n");
        write(menus + QStringLiteral("/fotarra-upload.desktop"), "[Desktop Entry]\n");
        QStringList warnings;
        {
            const auto outside = std::make_shared<app::OutsideWorld>();
            SnaplarkWindow window(outside);
            outside->warn = [&warnings](QWidget *, const QString &title, const QString &text) {
                warnings << title + QStringLiteral(": ") + text;
            };
            window.show_on_start();
            // The newlines on both sides make the comparison cover the whole Exec line, quotes
            // included.
            const QString exec = QStringLiteral("\nExec=\"%1\"\n").arg(QCoreApplication::applicationFilePath());
            QFile entry(autostart);
            QVERIFY(entry.open(QIODevice::ReadOnly));
            QVERIFY(QString::fromUtf8(entry.readAll()).contains(exec));
            entry.close();
            // Not installed for this program: the menu stays as the user left it.
            QVERIFY(!QFileInfo::exists(menus + QStringLiteral("/snaplark-upload.desktop")));
            QVERIFY(QFileInfo::exists(menus + QStringLiteral("/fotarra-upload.desktop")));

            // Switched off first, because the file already exists: only after its removal does
            // switching on prove that the entry is written anew.
            set_autostart(window, false);
            QVERIFY(!QFileInfo::exists(autostart));
            QVERIFY(log_text().contains(QStringLiteral(" - INFO - System-Autostart deaktiviert")));
            set_autostart(window, true);
            QVERIFY(QFileInfo::exists(autostart));
            QVERIFY(log_text().contains(QStringLiteral(" - INFO - System-Autostart aktiviert")));
            QCOMPARE(warnings, QStringList());

            // Installed for this program: refreshed, the earlier generation's file goes.
            QVERIFY(platform::FileManagerIntegration::install().ok);
            write(menus + QStringLiteral("/fotarra-upload.desktop"), "[Desktop Entry]\n");
            // The same window runs its start steps again, now with the menu entry installed, and
            // this time the old file has to go.
            window.show_on_start();
            QVERIFY(!QFileInfo::exists(menus + QStringLiteral("/fotarra-upload.desktop")));
            window.hide();
        }
        // Both entries lie in the test's home and would still be there for the following cases, so
        // they are removed again.
        QVERIFY(platform::AutostartManager::disable_autostart());
        QVERIFY(platform::FileManagerIntegration::uninstall().ok);
    }

    void info_box()
    {
        QStringList shown;
        {
            const auto outside = std::make_shared<app::OutsideWorld>();
            SnaplarkWindow window(outside);
            outside->inform = [&](QWidget *, const QString &title, const QString &text) { shown << title << text; };
            menu_action(window, QStringLiteral("Info"))->trigger();
        }
        // value() gives an empty string if no box came up, so the case fails with a readable
        // comparison instead of an index out of range.
        QCOMPARE(shown.value(0), QStringLiteral("Info"));
        QCOMPARE(shown.value(1), QStringLiteral("Snaplark Desktop 1.2.0\n\nKonto: nicht angemeldet\n"
                                                "Aufnahme: Eigene Aufnahme\nSystem: Linux"));
        sign_in_directly();
        const auto outside = std::make_shared<app::OutsideWorld>();
        SnaplarkWindow window(outside);
        // This handler adds only the text, so last() below is the text of the second box.
        outside->inform = [&](QWidget *, const QString &, const QString &text) { shown << text; };
        window.show_info();
        QVERIFY(shown.last().contains(QStringLiteral("Konto: Entwicklung auf 127.0.0.1\n")));
    }

    void program_shows_its_window()
    {
        // The once-only warning about missing programs would come first.
        platform::ScreenServices services;
        // The functions are handed over, not called here; the check can ask them when it needs the
        // answer.
        services.kwin = kwin_screenshot::available;
        services.portal = portal::available;
        config::Config().set(QStringLiteral("missing_deps_warned"),
                             utils::DependencyChecker::check_dependencies(services).missing.join(QStringLiteral("; ")));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(testing::binary_dir() + QStringLiteral("/src/snaplark"), QStringList());
        QVERIFY(program.waitForStarted(5000));
        QProcess search;
        // With --sync the search waits until a window matches, so no polling is needed. The
        // anchors ask for exactly this title and leave out longer ones.
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                 QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                 QStringLiteral("^Snaplark Desktop$")});
        // The result is kept and checked only at the end, so that a failed search cannot leave the
        // case before the program has been stopped.
        const bool found = search.waitForFinished(20000) && search.exitCode() == 0;
        // Ends a search that is still waiting after the time limit; one that has finished is not
        // affected.
        search.kill();
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        QVERIFY(found);
    }

    void main_page_states()
    {
        sign_in_directly();
        SnaplarkWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(last_url_label(window)->text(), QStringLiteral("Noch nichts hochgeladen."));
        QCOMPARE(last_url_label(window)->property("empty").toBool(), true);
        QVERIFY(!button_in(&window, QStringLiteral("Link kopieren"))->isEnabled());
        QVERIFY(!status_line(window)->isVisible());
        // The height without a status line is the measure for the rest of the case: each state
        // must make the window taller, and clearing the status must bring this height back.
        const int empty_height = window.height();
        shot(&window, QStringLiteral("main_nothing_uploaded"));

        // Storing the address and showing it are two steps; the button and the label are checked
        // after the second.
        results(window).set_last_url(_server.origin() + QStringLiteral("/i/Ab3dE"));
        results(window).show_last_url();
        QVERIFY(button_in(&window, QStringLiteral("Link kopieren"))->isEnabled());
        QCOMPARE(last_url_label(window)->property("empty").toBool(), false);

        const struct {
            const char *name;
            QString text, state;
        } states[] = {
            {"status_busy", QStringLiteral("Lade hoch …"), QString()},
            {"status_ok", QStringLiteral("Hochgeladen, Link kopiert."), QStringLiteral("ok")},
            {"status_error",
             QStringLiteral("Upload fehlgeschlagen (HTTP 500): Der Server hatte einen Fehler und konnte das Bild nicht "
                            "annehmen."),
             QStringLiteral("error")},
        };
        for (const auto &s : states) {
            results(window).set_status(s.text, s.state);
            QVERIFY(status_line(window)->isVisible());
            QCOMPARE(status_line(window)->property("state").toString(), s.state);
            // The status line needs room of its own, which a later layout pass adds. The long
            // error text also gives the picture a line that has to wrap.
            QTRY_VERIFY(window.height() > empty_height);
            shot(&window, QString::fromLatin1(s.name));
        }
        // The colours of the three states, as drawn.
        const auto colour = [&](const QString &state) {
            // Sets the state first and then reads the text colour from the label's palette, so the
            // value belongs to the state just set.
            results(window).set_status(QStringLiteral("█"), state);
            return status_line(window)->palette().color(QPalette::WindowText).name();
        };
        QCOMPARE(colour(QStringLiteral("ok")), QStringLiteral("#35c8f0"));
        QCOMPARE(colour(QStringLiteral("error")), QStringLiteral("#ff8f8f"));
        QCOMPARE(colour(QString()), QStringLiteral("#8399a5"));

        button_in(&window, QStringLiteral("Im Browser öffnen"))->click();
        // The script writes from another process, hence the wait. The file may hold addresses of
        // earlier cases, so it is searched for this one.
        QTRY_VERIFY(browser_opened().contains(results(window).last_url()));
        button_in(&window, QStringLiteral("Link kopieren"))->click();
        QCOMPARE(status_line(window)->text(), QStringLiteral("Link kopiert."));
        QCOMPARE(clipboard_text(), results(window).last_url());

        // An empty text takes the line away completely, so it leaves no blank row behind.
        results(window).set_status(QString());
        QVERIFY(!status_line(window)->isVisible());
        QTRY_COMPARE(window.height(), empty_height);
    }
};

// Creates the QApplication that the windows need and then runs the private slots in the order in
// which they are declared.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
