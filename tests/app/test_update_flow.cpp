// The update banner and the road from a check to the restart, against the
// local service's update server.
#include <QAction>
#include <QFrame>
#include <QJsonDocument>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include "constants.h"
#include "logger.h"
#include "theme.h"
#include "update/update.h"
#include "update_flow.h"
#include "update_texts.h"
#include "window_fixture.h"

using namespace snaplark;
using namespace window_fixture;
using app::SnaplarkWindow;

// Runs the window's update flow against a local update server and follows it from the check
// through the banner and download to the installer start and the quit. A test publishes a release,
// builds a window with replaced outside calls, starts a check by method call or menu, and polls
// until the banner or the worker has changed. What the window reports, installs or quits lands in
// a Seen record, and browser calls land in a file written by a fake xdg-open. The server, the
// stored settings and the environment are shared between tests, so tests that change settings or
// FLATPAK_ID put them back.
class TestUpdateFlow : public QObject
{
    Q_OBJECT

    testing::DevServer _server;

    // Record of one test's outside calls. The window's callbacks hold a reference to it, so it has
    // to be declared before the window and so be destroyed after it.
    struct Seen {
        QStringList informed, warned, installed;
        int quits = 0;
    };

    // The fake xdg-open appends to this file, one line per call, and init() deletes it so that
    // counts start at zero in each test.
    static QString opened_file() { return testing::test_home() + QStringLiteral("/browser-opened"); }

    // Before the first browser call the file does not exist; the open then fails, the read gives
    // nothing and the list is empty, which lets callers poll it with QTRY_COMPARE.
    static QStringList browser_opened()
    {
        QFile file(opened_file());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Publishes a release through the server's admin page and returns its JSON answer, from which
    // a test can take the download url. An answer that is not a JSON object comes back as an empty
    // object.
    QJsonObject publish(const QMap<QString, QString> &form)
    {
        const testing::WebAnswer answer =
            testing::web_post(_server.origin() + QStringLiteral("/_admin/update/publish"), form);
        return QJsonDocument::fromJson(answer.body).object();
    }

    // The banner is found by object name whether it is visible or not, so tests can ask for its
    // visibility before a release has turned up.
    static QFrame *banner(SnaplarkWindow &w) { return w.findChild<QFrame *>(QStringLiteral("updateBanner")); }
    static QLabel *banner_text(SnaplarkWindow &w) { return banner(w)->findChild<QLabel *>(); }
    // The banner's buttons, in their order: notes, later, update.
    static QPushButton *notes_button(SnaplarkWindow &w) { return banner(w)->findChildren<QPushButton *>().value(0); }
    // Buttons are told apart by their position among the banner's children, not by text, because
    // the update button's text changes with the state. Adding or reordering buttons in the banner
    // shifts these indexes; an index past the end gives null.
    static QPushButton *later_button(SnaplarkWindow &w) { return banner(w)->findChildren<QPushButton *>().value(1); }
    static QPushButton *update_button(SnaplarkWindow &w) { return banner(w)->findChildren<QPushButton *>().value(2); }
    static app::UpdateFlow *flow(SnaplarkWindow &w) { return w.findChild<app::UpdateFlow *>(); }
    // The window menu's "Nach Updates suchen", null where it has none.
    static QAction *check_action(SnaplarkWindow &w)
    {
        for (QAction *action : w.findChild<QToolButton *>(QStringLiteral("menuButton"))->menu()->actions())
            if (action->text() == QLatin1String("Nach Updates suchen"))
                return action;
        return nullptr;
    }

    // A window whose timers stay quiet and whose outside world is recorded.
    std::unique_ptr<SnaplarkWindow> window(Seen &seen, bool installable)
    {
        // The window gets the shared object first and the callbacks are filled in afterwards,
        // which works because both sides hold the same OutsideWorld. Anything called during
        // construction would still meet the object's initial callbacks.
        const auto outside = std::make_shared<app::OutsideWorld>();
        auto w = std::make_unique<SnaplarkWindow>(outside);
        // A check started by a timer could create a worker or show the banner in the middle of a
        // test, so the timers are stopped before the event loop runs again. A window without such
        // timers passes through the loop untouched.
        for (QTimer *timer : w->findChildren<QTimer *>(QStringLiteral("updateCheckTimer")))
            timer->stop();
        // Title and text are joined with a bar, so a single comparison covers both, as in
        // "Updates|Keine neuere Version …".
        outside->inform = [&seen](QWidget *, const QString &title, const QString &text) { seen.informed << title + QLatin1Char('|') + text; };
        outside->warn = [&seen](QWidget *, const QString &title, const QString &text) { seen.warned << title + QLatin1Char('|') + text; };
        outside->can_install_update = [installable] { return installable; };
        // A path containing "broken" simulates an installer that cannot start. The throw comes
        // before the path is recorded, so a failed start leaves the installed list as it was.
        outside->install_update = [&seen](const QString &path) {
            if (path.contains(QLatin1String("broken")))
                throw std::runtime_error("Zugriff verweigert");
            seen.installed << path;
        };
        // Counting replaces the real exit, which would end the test process; a test can thus also
        // see that the program quit once and not twice.
        outside->exit_program = [&seen] { ++seen.quits; };
        w->show();
        return w;
    }

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        theme::apply(*qApp);
        QVERIFY(_server.start());
        // Set after the server has started, because its origin is known only then, and before the
        // first window is built.
        qputenv("SNAPLARK_UPDATE_URL", (_server.origin() + QStringLiteral("/updates/snaplark")).toUtf8());
        testing::write_fake_program(QStringLiteral("xdg-open"),
                                    "#!/bin/sh\necho \"$1\" >> '" + opened_file().toUtf8() + "'\n");
        testing::prepend_fake_bin_to_path();
        // With this variable set a window has no update entry and no check timer, as
        // managed_externally() shows, so one inherited from the surrounding system would break the
        // other tests.
        qunsetenv("FLATPAK_ID");
    }

    // QtTest calls this before each test, so a release published or a fault set by one test does
    // not reach the next.
    void init()
    {
        testing::web_post(_server.origin() + QStringLiteral("/_admin/update/clear"), {});
        _server.admin(QStringLiteral("clear"));
        QFile::remove(opened_file());
    }

    void texts()
    {
        // Percent and megabytes are both rounded down: one byte short of 10485760 gives 99 % and 9
        // of 10 MB, not 100 % and 10. A total of 0, meaning no usable size, has to give 0 %
        // instead of a division by zero.
        QCOMPARE(app::update_texts::progress(5242880, 10485760), QStringLiteral("Lade Update … 50 % (5 von 10 MB)"));
        QCOMPARE(app::update_texts::progress(1000, 0), QStringLiteral("Lade Update … 0 % (0 von 0 MB)"));
        QCOMPARE(app::update_texts::progress(10485759, 10485760), QStringLiteral("Lade Update … 99 % (9 von 10 MB)"));
        QCOMPARE(app::update_texts::up_to_date(QStringLiteral("stable"), QStringLiteral("1.2.0")),
                 QStringLiteral("Keine neuere Version im Kanal Stable. Du nutzt 1.2.0."));
        QCOMPARE(app::update_texts::release_notes_url(std::nullopt),
                 login::DEFAULT_SERVER + QStringLiteral("/changelog?app=snaplark"));
        QCOMPARE(app::update_texts::release_notes_url(QVariantMap{{QStringLiteral("server"), QStringLiteral("https://a.example/")}}),
                 QStringLiteral("https://a.example/changelog?app=snaplark"));
    }

    void no_newer_release()
    {
        // Publishing the running version itself checks that an equal version does not count as
        // newer.
        publish({{QStringLiteral("version"), constants::APP_VERSION}});
        Seen seen;
        auto w = window(seen, false);
        // Automatic: nothing to see.
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(!flow(*w)->worker(), 20000);
        QCOMPARE(seen.informed, QStringList());
        QVERIFY(!banner(*w)->isVisible());
        // Manual, from the menu: the information box.
        w->hide();
        check_action(*w)->trigger();
        // The worker has to exist as soon as the action returns. Otherwise the wait below, which
        // ends when there is no worker, could pass before the check had begun.
        QVERIFY(flow(*w)->worker());
        QTRY_VERIFY_WITH_TIMEOUT(!flow(*w)->worker(), 20000);
        QCOMPARE(seen.informed, QStringList{QStringLiteral("Updates|Keine neuere Version im Kanal Stable. Du nutzt %1.")
                                                .arg(constants::APP_VERSION)});
        QVERIFY(!banner(*w)->isVisible());
        QVERIFY(!flow(*w)->has_release());
    }

    void failed_check()
    {
        // The version is newer, but its signature is bad, so it must not be offered. The automatic
        // check leaves just a log line; the manual one also warns the user.
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}, {QStringLiteral("attack"), QStringLiteral("bad_signature")}});
        Seen seen;
        auto w = window(seen, true);
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(!flow(*w)->worker(), 20000);
        QCOMPARE(seen.warned, QStringList());
        QVERIFY(log_text().contains(QStringLiteral(
            "Update-Prüfung: Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.")));
        w->check_for_updates(true);
        QTRY_VERIFY_WITH_TIMEOUT(!flow(*w)->worker(), 20000);
        QCOMPARE(seen.warned,
                 QStringList{QStringLiteral("Updates|Die Versionsdatei ist nicht korrekt signiert und wird ignoriert.")});
        QVERIFY(!banner(*w)->isVisible());
    }

    void offering_on_a_build_that_cannot_replace_itself()
    {
        const QJsonObject published = publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        Seen seen;
        auto w = window(seen, false);
        // Taken before the banner shows, since the window grows to make room for it and has to
        // return to exactly this height once "Später" hides it.
        const int height = w->height();
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        QVERIFY(flow(*w)->has_release());
        QCOMPARE(banner_text(*w)->text(),
                 QStringLiteral("<span style=\"color:#e6eef2\">Version 9.9.9 ist da.</span> Du nutzt %1.")
                     .arg(constants::APP_VERSION));
        QCOMPARE(update_button(*w)->text(), QStringLiteral("Herunterladen"));
        QVERIFY(update_button(*w)->isEnabled());
        QVERIFY(later_button(*w)->isVisible());
        QVERIFY(notes_button(*w)->isVisible());
        QTRY_VERIFY(w->height() > height);
        QVERIFY(log_text().contains(QStringLiteral("Update verfügbar: 9.9.9")));
        shot(w.get(), QStringLiteral("update_offering_download"));

        // "Herunterladen" opens the download link; the banner stays as it is.
        update_button(*w)->click();
        // A build that cannot replace itself hands the published url to the browser; no worker is
        // started, so the program downloads nothing itself.
        QTRY_COMPARE(browser_opened(), QStringList{published.value(QStringLiteral("url")).toString()});
        QVERIFY(banner(*w)->isVisible());
        QVERIFY(!flow(*w)->worker());

        notes_button(*w)->click();
        // The download link is already line one of the file, so the notes page makes it two, and
        // last() is the page just opened.
        QTRY_COMPARE(browser_opened().size(), 2);
        QCOMPARE(browser_opened().last(), login::DEFAULT_SERVER + QStringLiteral("/changelog?app=snaplark"));

        // "Später" hides it; the release stays pending and the next check shows it again.
        later_button(*w)->click();
        QVERIFY(!banner(*w)->isVisible());
        QTRY_COMPARE(w->height(), height);
        QVERIFY(flow(*w)->has_release());
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
    }

    void ptb_release()
    {
        // The channel is stored before the window is built, because the window reads its settings
        // then; an open window needs load_settings(), as in channel_change_during_download().
        QVERIFY(w_settings_channel(QStringLiteral("ptb")));
        publish({{QStringLiteral("channel"), QStringLiteral("ptb")}, {QStringLiteral("version"), QStringLiteral("1.3.0-ptb.2")}});
        Seen seen;
        auto w = window(seen, true);
        // Only the PTB channel has this release: the banner shows the window read the channel.
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        QVERIFY(banner_text(*w)->text().contains(QStringLiteral(">PTB-Version 1.3.0-ptb.2 ist da.</span>")));
        QVERIFY(!notes_button(*w)->isVisible());
        QCOMPARE(update_button(*w)->text(), QStringLiteral("Aktualisieren"));
        shot(w.get(), QStringLiteral("update_offering_ptb"));
        // The stored channel outlives this window, and later tests publish to and expect the
        // stable channel.
        QVERIFY(w_settings_channel(QStringLiteral("stable")));
    }

    // Offering, downloading, failed, retry, installing, quit.
    void download_fail_retry_install()
    {
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}, {QStringLiteral("size"), QStringLiteral("3000000")}});
        Seen seen;
        auto w = window(seen, true);
        w->check_for_updates(true);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        QCOMPARE(update_button(*w)->text(), QStringLiteral("Aktualisieren"));
        shot(w.get(), QStringLiteral("update_offering"));

        // The file is held back by the service, then refused: the banner
        // shows the download, then the failure.
        const QString file_path = QStringLiteral("/updates/files/Snaplark-9.9.9-x86_64.AppImage");
        // Holding the request keeps the download state on screen for as long as the checks below
        // need; the 503 is sent once the request is released.
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), file_path},
                                                        {QStringLiteral("hold"), QStringLiteral("1")},
                                                        {QStringLiteral("status"), QStringLiteral("503")}}));
        update_button(*w)->click();
        QVERIFY(flow(*w)->worker());
        QCOMPARE(banner_text(*w)->text(), QStringLiteral("Lade Update …"));
        QVERIFY(!update_button(*w)->isEnabled());
        QVERIFY(!later_button(*w)->isVisible());
        shot(w.get(), QStringLiteral("update_downloading"));

        // A manual check meanwhile does nothing.
        update::UpdateWorker *running = flow(*w)->worker();
        w->check_for_updates(true);
        // The same pointer shows that the running download was neither replaced nor restarted by
        // the second check.
        QCOMPARE(flow(*w)->worker(), running);

        // The signal is sent by hand, so the figures do not depend on network speed: 5242880 of
        // 10485760 bytes is 50 %. They are unrelated to the published size of 3000000. The text is
        // compared at once, so the signal has to reach the banner without a trip through the event
        // loop.
        emit flow(*w)->worker()->progress(5242880, 10485760);
        QCOMPARE(banner_text(*w)->text(), QStringLiteral("Lade Update … 50 % (5 von 10 MB)"));
        shot(w.get(), QStringLiteral("update_progress"));

        // The release must wait until the server reports the request as held; released earlier,
        // there would be nothing to let go and the download could stay held afterwards.
        QTRY_VERIFY(testing::web_get(_server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1"));
        QVERIFY(_server.admin(QStringLiteral("release")));
        QTRY_COMPARE_WITH_TIMEOUT(banner_text(*w)->text(), QStringLiteral("Download fehlgeschlagen: HTTP 503"), 20000);
        QCOMPARE(update_button(*w)->text(), QStringLiteral("Erneut versuchen"));
        QVERIFY(update_button(*w)->isEnabled());
        QVERIFY(later_button(*w)->isVisible());
        QCOMPARE(seen.installed, QStringList());
        shot(w.get(), QStringLiteral("update_failed"));

        // The service answers again: "Erneut versuchen" downloads, installs and quits.
        QTRY_VERIFY(!flow(*w)->worker());
        // The failure text can appear while the failed worker is still finishing, which is why its
        // end is awaited before the retry is clicked.
        update_button(*w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(seen.installed.size(), 1, 20000);
        QVERIFY(seen.installed.first().endsWith(QStringLiteral("/Snaplark-9.9.9-x86_64.AppImage")));
        QVERIFY(QFile::exists(seen.installed.first()));
        QCOMPARE(banner_text(*w)->text(), QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
        shot(w.get(), QStringLiteral("update_installing"));
        // The quit follows the installer start after a delay, which leaves time for the banner's
        // last message to be seen. At this point the install has been recorded and the quit has
        // not.
        QCOMPARE(seen.quits, 0);
        QTRY_COMPARE(seen.quits, 1);
        QVERIFY(log_text().contains(QStringLiteral("Update geladen: ") + seen.installed.first()));
        // The download is real and stays on disk after the fake install.
        // channel_change_during_download() later checks that no file of this name lies in the
        // temporary folder, so it has to be removed here.
        QFile::remove(seen.installed.first());
    }

    void installer_start_fails()
    {
        // The published name ends up in the download path, and "broken" in it makes the fake
        // install_update throw. The exception's text must appear in the banner, a retry must be
        // possible, and the program must keep running.
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}, {QStringLiteral("name"), QStringLiteral("broken.AppImage")}});
        Seen seen;
        auto w = window(seen, true);
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        update_button(*w)->click();
        QTRY_COMPARE_WITH_TIMEOUT(banner_text(*w)->text(),
                                  QStringLiteral("Update konnte nicht gestartet werden: Zugriff verweigert"), 20000);
        QCOMPARE(update_button(*w)->text(), QStringLiteral("Erneut versuchen"));
        QVERIFY(later_button(*w)->isVisible());
        QCOMPARE(seen.quits, 0);
    }

    void automatic_installation()
    {
        // Stored before either window is built. The setting affects automatic checks alone: with
        // it on, a manual check still shows the offer and waits for a click.
        QVERIFY(w_settings_auto(true));
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        Seen seen;
        // A manual check offers the release even so.
        {
            auto w = window(seen, true);
            w->check_for_updates(true);
            QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
            QVERIFY(later_button(*w)->isVisible());
            QVERIFY(update_button(*w)->isEnabled());
            // The check's worker is allowed to finish before the block ends and destroys its
            // window.
            QTRY_VERIFY(!flow(*w)->worker());
        }
        // An automatic one installs at once, without "Später".
        auto w = window(seen, true);
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        // The user is not asked in this case, so the banner appears without the choice to
        // postpone; no button is clicked before the install is recorded.
        QVERIFY(!later_button(*w)->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(seen.installed.size(), 1, 20000);
        QTRY_COMPARE(seen.quits, 1);
        QFile::remove(seen.installed.first());
        QVERIFY(w_settings_auto(false));
    }

    void quitting_cancels_a_download()
    {
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        Seen seen;
        auto w = window(seen, true);
        w->check_for_updates(false);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        QTRY_VERIFY(!flow(*w)->worker());
        QVERIFY(_server.fault(QStringLiteral("/updates/files/Snaplark-9.9.9-x86_64.AppImage"), 0, 1,
                              QStringLiteral("json"), 1000));
        update_button(*w)->click();
        QVERIFY(flow(*w)->worker());
        // The pointer is kept because it is read again after the quit: quit_application() must
        // have stopped the thread by the time it returns, yet must not have deleted the worker.
        update::UpdateWorker *download = flow(*w)->worker();
        w->quit_application();
        QVERIFY(!download->isRunning());
        // Compared without waiting: quitting by hand exits at once, unlike the delayed quit after
        // an install.
        QCOMPARE(seen.quits, 1);
        QCOMPARE(seen.installed, QStringList());
    }

    // A manual request while an automatic check is held by the server gets
    // its answer when that check ends.
    void manual_request_during_automatic_check()
    {
        publish({{QStringLiteral("version"), constants::APP_VERSION}});
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/updates/snaplark/stable/latest.json")},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        Seen seen;
        auto w = window(seen, false);
        w->check_for_updates(false);
        // Without this wait the menu click could come before the automatic check has reached the
        // server, and the test would no longer cover a request made during a running check.
        QTRY_VERIFY(testing::web_get(_server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1"));
        check_action(*w)->trigger();
        QVERIFY(_server.admin(QStringLiteral("release")));
        QTRY_VERIFY_WITH_TIMEOUT(!flow(*w)->worker(), 20000);
        // Two requests, one box: the manual click turns the silent check into one that reports,
        // and does not queue a second answer.
        QCOMPARE(seen.informed, QStringList{QStringLiteral("Updates|Keine neuere Version im Kanal Stable. Du nutzt %1.")
                                                .arg(constants::APP_VERSION)});
    }

    // A channel change while a download runs gives the download up: the old
    // channel's release is never installed, and the new channel is checked.
    void channel_change_during_download()
    {
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        Seen seen;
        auto w = window(seen, true);
        w->check_for_updates(true);
        QTRY_VERIFY_WITH_TIMEOUT(banner(*w)->isVisible(), 20000);
        QTRY_VERIFY(!flow(*w)->worker());
        const QString file_path = QStringLiteral("/updates/files/Snaplark-9.9.9-x86_64.AppImage");
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), file_path}, {QStringLiteral("hold"), QStringLiteral("1")}}));
        update_button(*w)->click();
        update::UpdateWorker *download = flow(*w)->worker();
        QVERIFY(download);
        // The download has to be truly under way at the server when the channel changes, or the
        // test would show nothing about giving up a transfer.
        QTRY_VERIFY(testing::web_get(_server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1"));

        QVERIFY(w_settings_channel(QStringLiteral("ptb")));
        // The order matters: store the channel, let the open window read it, then tell the flow,
        // which would otherwise check the old channel again.
        w->load_settings();
        flow(*w)->channel_changed();
        QVERIFY(flow(*w)->worker() != download);
        QVERIFY(!flow(*w)->has_release());
        QVERIFY(_server.admin(QStringLiteral("release")));
        // Two things must end: the new channel's check and the abandoned download, which is no
        // longer worker() but is still counted among the old workers. Checking sooner could miss a
        // late install or a file written late.
        QTRY_VERIFY_WITH_TIMEOUT(!flow(*w)->worker() && !flow(*w)->ending_old_workers(), 20000);
        QCOMPARE(seen.installed, QStringList());
        // The new check reports its result like a manual one. The text names the PTB channel,
        // which shows that the stable release 9.9.9 was not considered.
        QCOMPARE(seen.informed, QStringList{QStringLiteral("Updates|Keine neuere Version im Kanal PTB (Vorabversion). Du nutzt %1.")
                                                .arg(constants::APP_VERSION)});
        QVERIFY(!banner(*w)->isVisible());
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/Snaplark-9.9.9-x86_64.AppImage")));
        QVERIFY(w_settings_channel(QStringLiteral("stable")));
        w->load_settings();
    }

    void managed_externally()
    {
        qputenv("FLATPAK_ID", "de.fotarra.Snaplark");
        publish({{QStringLiteral("version"), QStringLiteral("9.9.9")}});
        Seen seen;
        auto w = window(seen, true);
        // The variable is needed while the window is built, since menu, tray menu and timers are
        // made then. Clearing it before the checks keeps a failing one from leaving it set for
        // other tests.
        qunsetenv("FLATPAK_ID");
        QVERIFY(!check_action(*w));
        QVERIFY(w->findChildren<QTimer *>(QStringLiteral("updateCheckTimer")).isEmpty());
        for (QAction *action : w->findChild<QSystemTrayIcon *>()->contextMenu()->actions())
            QVERIFY(action->text() != QStringLiteral("Nach Updates suchen …"));
        // Set again for the direct call, which goes past the absent menu entry: even a manual
        // check must not start a worker. As workers are created within the call, the result can be
        // checked without waiting.
        qputenv("FLATPAK_ID", "de.fotarra.Snaplark");
        w->check_for_updates(true);
        qunsetenv("FLATPAK_ID");
        QVERIFY(!flow(*w)->worker());
    }

private:
    // Stores the channel and reads it back, so a value that was not kept makes the caller's
    // QVERIFY fail. It stands outside the private slots because QtTest would not treat it as a
    // test there either way with an argument, and it is a helper for tests.
    static bool w_settings_channel(const QString &channel)
    {
        config::Config config;
        config.set(QStringLiteral("update_channel"), channel);
        return config.text(QStringLiteral("update_channel")) == channel;
    }
    static bool w_settings_auto(bool on)
    {
        config::Config config;
        config.set(QStringLiteral("auto_update"), on);
        return config.flag(QStringLiteral("auto_update")) == on;
    }
};

// Builds the QApplication that the widgets and theme::apply(*qApp) need, then runs the slots in
// the order they are declared. The moc include below is required because the Q_OBJECT class is
// defined in a source file.
QTEST_MAIN(TestUpdateFlow)
#include "test_update_flow.moc"
