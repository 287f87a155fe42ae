// The real program in the tray: an XEmbed tray (trayer) clicked with
// xdotool, a status notifier watcher on the private bus driven like a
// desktop's host does, and no tray at all. Settings round trips through
// restarts, and a settings write killed half-way.
#include <algorithm>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QtTest>

#include <signal.h>

#include "config.h"
#include "logger.h"
#include "main_window.h"
#include "service/uploader.h"
#include "settings_dialog.h"
#include "service/account.h"
#include "signin.h"
#include "single_instance.h"
#include "storage.h"
#include "support/app_driver.h"
#include "support/bus_fake.h"
#include "support/devserver.h"
#include "support/testenv.h"
#include "support/x11_root.h"
#include "theme.h"
#include "window_parts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QButtonGroup>
#include <QMenu>

#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool
#undef Unsorted

using namespace window_fixture;
using namespace snaplark;
using namespace snaplark::testing;

namespace {

// Pids of the process's children and their children.
QList<int> descendants(int pid)
{
    QList<int> found;
    QList<int> parents{pid};
    while (!parents.isEmpty()) {
        const int parent = parents.takeFirst();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const int child = entry.toInt(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromLatin1(stat.readAll());
            const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
            if (fields.value(1).toInt() == parent) {
                found << child;
                parents << child;
            }
        }
    }
    return found;
}

class Trayer
{
public:
    Trayer()
    {
        _process.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                        QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                        QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("32"),
                        QStringLiteral("--expand"), QStringLiteral("false"), QStringLiteral("--SetDockType"),
                        QStringLiteral("false"), QStringLiteral("--SetPartialStrut"), QStringLiteral("false")});
        // The panel owns the tray selection once its window is mapped.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && !ready())
            QTest::qWait(50);
    }
    ~Trayer()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    bool ready() const
    {
        return _process.state() == QProcess::Running
               && !xdotool_output({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                            QStringLiteral("trayer")})
                       .isEmpty();
    }

private:
    QProcess _process;
};

struct MenuItem {
    int id;
    QString label;
    bool separator;
};

// The exported menu as a host reads it: (id, properties, children).
void read_layout(const QDBusArgument &arg, QList<MenuItem> &items, bool root)
{
    int id = 0;
    QVariantMap props;
    QVariantList children;
    arg.beginStructure();
    arg >> id >> props >> children;
    arg.endStructure();
    if (!root)
        items << MenuItem{id, props.value(QStringLiteral("label")).toString(),
                          props.value(QStringLiteral("type")).toString() == QLatin1String("separator")};
    for (const QVariant &child : children)
        read_layout(qvariant_cast<QDBusArgument>(child), items, false);
}

}  // namespace

// The item the program registered with the watcher: its bus name.
QString registered_item(const testing::BusFake &watcher)
{
    const QStringList call = watcher.calls().value(0).split(QLatin1Char('|'));
    if (call.value(0) != QLatin1String("RegisterStatusNotifierItem"))
        return {};
    return call.value(1).startsWith(QLatin1Char('/')) ? call.value(2) : call.value(1);
}

QList<MenuItem> menu_items(QDBusInterface &menu)
{
    QList<MenuItem> items;
    const QDBusMessage layout = menu.call(QStringLiteral("GetLayout"), 0, -1, QStringList());
    if (layout.type() == QDBusMessage::ReplyMessage)
        read_layout(qvariant_cast<QDBusArgument>(layout.arguments().value(1)), items, true);
    return items;
}

QStringList labels_of(const QList<MenuItem> &items)
{
    QStringList labels;
    for (const MenuItem &entry : items)
        labels << (entry.separator ? QString() : QString(entry.label).remove(QLatin1Char('&')));
    return labels;
}

class TestTray : public QObject
{
    Q_OBJECT

    testing::DevServer _server;
    QProcess _app;
    QElapsedTimer _clicked;

    // Signed in, past the first start's hint (the tests that want it remove the key).
    void sign_in()
    {
        account::sign_in(testing::browser_token_result(_server));
        config::Config().set(QStringLiteral("tray_start_hint_shown"), true);
    }

    void start_app()
    {
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
    }

    // Quits through the action and reports how long the process took to end.
    void expect_clean_exit(const std::function<void()> &quit)
    {
        const QList<int> children = descendants(static_cast<int>(_app.processId()));
        // The first automatic update check is due 5 s after the start; once it
        // has been, nothing else is logged on its own.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Update-Prüfung: ")), 10000);
        const QString before = last_log_line();
        _clicked.invalidate();
        quit();
        QVERIFY(_app.waitForFinished(10000));
        qInfo("quit took %lld ms from the click", _clicked.elapsed());
        QCOMPARE(_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(_app.exitCode(), 0);
        // Quitting itself logs nothing: no error, no thread torn down running.
        QCOMPARE(last_log_line(), before);
        for (int child : children)
            QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1").arg(child)), "a child process outlived the program");
    }

    // The tray icon's context menu, opened by a right click; the entry (counted
    // from the top, separators skipped) is clicked where an identical menu
    // here has it.
    void choose_in_tray_menu(int entry, const QString &shot = QString())
    {
        QPoint at;
        open_tray_menu(entry, at);
        QVERIFY(!at.isNull());
        QTest::qWait(0);
        if (!shot.isEmpty())
            save_screen(shot, panel_rect().adjusted(-240, -300, 0, 0));
        _clicked.start();
        click_at(at);
    }

    // Closes the window as a window manager would; into the tray it goes, the
    // first time ever with the hint, which a click sends away.
    void close_into_tray()
    {
        const bool first = !config::Config().flag(QStringLiteral("tray_hint_shown"));
        const QStringList before = snaplark_windows();
        request_close(visible_windows(QStringLiteral("Snaplark Desktop")).value(0));
        QTRY_VERIFY(!window_shown());
        // Qt's X11 platform lets the program go inactive only 100 ms after
        // its window lost the focus; a tray menu opened in between is closed
        // the moment that happens. No person clicks the tray that soon.
        QTest::qWait(300);
        QTRY_COMPARE(config::Config().flag(QStringLiteral("tray_hint_shown")), true);
        if (!first)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(new_window_since(before), 10000);
        QString hint;
        for (const QString &id : snaplark_windows())
            if (!before.contains(id))
                hint = id;
        QTest::qWait(0);
        save_screen(QStringLiteral("xembed_hint"), window_rect(hint).adjusted(-4, -4, 4, 4));
        click_at(window_rect(hint).center());
        QTRY_VERIFY_WITH_TIMEOUT(!snaplark_windows().contains(hint), 10000);
    }

private slots:
    void initTestCase()
    {
        theme::apply(*qApp);
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
        qputenv("SNAPLARK_UPDATE_URL", (_server.origin() + QStringLiteral("/updates/snaplark")).toUtf8());
    }

    void init()
    {
        fresh_program_home();
        // A release the program refuses: every check, automatic or not, says so in the log.
        QCOMPARE(testing::web_post(_server.origin() + QStringLiteral("/_admin/update/publish"),
                                   {{QStringLiteral("version"), QStringLiteral("9.9.9")},
                                    {QStringLiteral("attack"), QStringLiteral("bad_signature")}})
                     .status,
                 200);
    }

    void cleanup()
    {
        stop_program(_app);
    }

    void xembed_tray_menu()
    {
        Trayer trayer;
        QVERIFY(trayer.ready());
        sign_in();
        config::Config().remove(QStringLiteral("tray_start_hint_shown"));
        const QStringList before = snaplark_windows();
        start_app();
        // Signed in with a tray: no window, only the icon, and the first time
        // the balloon saying so, which a click sends away.
        QTRY_VERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        QVERIFY(!window_shown());
        QTRY_VERIFY_WITH_TIMEOUT(config::Config().flag(QStringLiteral("tray_start_hint_shown")), 10000);
        QString balloon;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString &id : snaplark_windows())
                    if (!before.contains(id) && window_rect(id).width() > 40)
                        balloon = id;
                return !balloon.isEmpty();
            }(),
            10000);
        QTest::qWait(0);
        save_screen(QStringLiteral("xembed_start_hint"), window_rect(balloon).adjusted(-4, -4, 4, 4));
        click_at(window_rect(balloon).center());
        QTRY_VERIFY_WITH_TIMEOUT(!snaplark_windows().contains(balloon), 10000);
        QTest::qWait(0);
        save_screen(QStringLiteral("xembed_icon"), panel_rect());

        // The menu first: it is the first thing drawn with the shipped fonts.
        choose_in_tray_menu(6, QStringLiteral("xembed_menu"));  // "Fenster anzeigen"
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        close_into_tray();

        // A left click on the icon brings the window.
        click_at(QPoint(icon_point().value(0).toInt(), icon_point().value(1).toInt()));
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        close_into_tray();

        choose_in_tray_menu(3);  // "Galerie …"
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Galerie")).isEmpty(), 10000);
        request_close(visible_windows(QStringLiteral("Galerie")).value(0));
        QTRY_VERIFY(visible_windows(QStringLiteral("Galerie")).isEmpty());
        choose_in_tray_menu(4);  // "Einstellungen …"
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 10000);
        request_close(visible_windows(QStringLiteral("Einstellungen")).value(0));
        QTRY_VERIFY(visible_windows(QStringLiteral("Einstellungen")).isEmpty());
        // After the automatic check (which only logs), the manual one shows the refusal in a box.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Update-Prüfung: ")), 10000);
        choose_in_tray_menu(5);  // "Nach Updates suchen …"
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Updates")).isEmpty(), 20000);
        request_close(visible_windows(QStringLiteral("Updates")).value(0));
        QTRY_VERIFY(visible_windows(QStringLiteral("Updates")).isEmpty());

        choose_in_tray_menu(2);  // "Bild im Editor öffnen …"
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Bild öffnen")).isEmpty(), 10000);
        // The key goes where the focus is: the dialog may not have it yet.
        xdotool_output({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                        visible_windows(QStringLiteral("Bild öffnen")).value(0)});
        xdotool_output({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Bild öffnen")).isEmpty(), 10000);

        const QStringList base = snaplark_windows();
        choose_in_tray_menu(1);  // "Screenshot aufnehmen": the region overlay, left with Escape
        QTRY_VERIFY_WITH_TIMEOUT(new_window_since(base), 15000);
        QTest::qWait(0);
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                xdotool_output({QStringLiteral("key"), QStringLiteral("Escape")});
                return log_text().contains(QStringLiteral("Aufnahme abgebrochen"));
            }(),
            15000);

        expect_clean_exit([this] { choose_in_tray_menu(7); });  // "Beenden"
    }

    // With the tray setting off, closing ends the program and keeps the settings.
    void close_without_tray_setting_quits()
    {
        Trayer trayer;
        QVERIFY(trayer.ready());
        sign_in();
        config::Config().set(QStringLiteral("tray_minimize"), false);
        config::Config().set(QStringLiteral("mode"), QStringLiteral("Aktuelles Fenster"));
        start_app();
        QTRY_VERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        click_at(QPoint(icon_point().value(0).toInt(), icon_point().value(1).toInt()));
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        config::Config().set(QStringLiteral("mode"), QStringLiteral("Bereich auswählen"));
        expect_clean_exit([this] {
            _clicked.start();
            request_close(visible_windows(QStringLiteral("Snaplark Desktop")).value(0));
        });
        QCOMPARE(config::Config().text(QStringLiteral("mode")), QStringLiteral("Aktuelles Fenster"));
        QCOMPARE(config::Config().flag(QStringLiteral("tray_hint_shown")), false);
    }

    void status_notifier_tray()
    {
        testing::BusFake watcher(QStringLiteral("fake_status_notifier"), QStringLiteral("org.kde.StatusNotifierWatcher"));
        QVERIFY(watcher.ready());
        testing::BusFake notifications(QStringLiteral("fake_notifications"), QStringLiteral("org.freedesktop.Notifications"));
        QVERIFY(notifications.ready());
        sign_in();
        config::Config().remove(QStringLiteral("tray_start_hint_shown"));
        start_app();
        QTRY_VERIFY(!watcher.calls().isEmpty());
        QTRY_VERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        QVERIFY(!window_shown());
        // The first start into the tray says so, once.
        QTRY_COMPARE(notifications.calls().size(), 1);
        QCOMPARE(notifications.calls().first().split(QLatin1Char('|')).value(4),
                 QStringLiteral("Läuft im Tray. Ein Klick auf das Symbol öffnet das Fenster."));

        const QString service = registered_item(watcher);
        QDBusInterface item(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"));
        QVERIFY(item.isValid());
        // Qt asks for attention while the start's hint is up.
        QCOMPARE(item.property("Status").toString(), QStringLiteral("NeedsAttention"));
        // The host gets the icon file's images; reading them pulled in no image plugin.
        QDBusMessage pixmaps = QDBusInterface(service, QStringLiteral("/StatusNotifierItem"),
                                              QStringLiteral("org.freedesktop.DBus.Properties"))
                                   .call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierItem"),
                                         QStringLiteral("IconPixmap"));
        QCOMPARE(pixmaps.type(), QDBusMessage::ReplyMessage);
        QList<int> widths;
        const QDBusArgument icons = qvariant_cast<QDBusArgument>(
            qvariant_cast<QDBusVariant>(pixmaps.arguments().value(0)).variant());
        icons.beginArray();
        while (!icons.atEnd()) {
            int width = 0, height = 0;
            QByteArray argb;
            icons.beginStructure();
            icons >> width >> height >> argb;
            icons.endStructure();
            QCOMPARE(argb.size(), width * height * 4);
            QVERIFY2(argb.count('\0') < argb.size() / 2, qPrintable(QString::number(width)));  // drawn, not blank
            widths << width;
        }
        icons.endArray();
        QVERIFY2(widths.contains(16) && widths.contains(32), qPrintable(QString::number(widths.size())));
        const auto mapped = [this] {
            QFile maps(QStringLiteral("/proc/%1/maps").arg(_app.processId()));
            return maps.open(QIODevice::ReadOnly) ? maps.readAll().split('\n') : QList<QByteArray>();
        };
        // Nothing in the tray needs a font: none is loaded, no font
        // configuration read.
        for (const QByteArray &line : mapped()) {
            QVERIFY2(!line.contains("/imageformats/") || line.endsWith("/libqsvg.so"), line.constData());
            QVERIFY2(!line.contains(".ttf") && !line.contains("/fontconfig/"), line.constData());
        }
        const QString menu_path = item.property("Menu").value<QDBusObjectPath>().path();
        QDBusInterface menu(service, menu_path, QStringLiteral("com.canonical.dbusmenu"));
        const QList<MenuItem> items = menu_items(menu);
        QCOMPARE(labels_of(items), tray_menu_labels());
        const auto click = [&](const QString &label) {
            for (const MenuItem &entry : items)
                if (entry.label == label) {
                    _clicked.start();
                    menu.call(QStringLiteral("Event"), entry.id, QStringLiteral("clicked"),
                              QVariant::fromValue(QDBusVariant(0)), 0u);
                }
        };

        // The host's click on the icon brings the window.
        _clicked.start();
        item.call(QStringLiteral("Activate"), 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        const QList<QByteArray> lines = mapped();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QByteArray &line) { return line.contains("/Chivo-"); }));
        // Closing hides into the tray; the hint goes out as the desktop's
        // notification, once.
        request_close(visible_windows(QStringLiteral("Snaplark Desktop")).value(0));
        QTRY_VERIFY(!window_shown());
        QTRY_COMPARE(notifications.calls().size(), 2);
        const QStringList hint = notifications.calls().last().split(QLatin1Char('|'));
        QCOMPARE(hint.value(3), QStringLiteral("Snaplark Desktop"));
        QCOMPARE(hint.value(4), QStringLiteral("Läuft im Tray weiter. Beenden über das Menü."));
        click(QStringLiteral("Fenster anzeigen"));
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        request_close(visible_windows(QStringLiteral("Snaplark Desktop")).value(0));
        QTRY_VERIFY(!window_shown());
        click(QStringLiteral("Fenster anzeigen"));
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        QCOMPARE(notifications.calls().size(), 2);
        // The menu still answers while the settings dialog is open: choosing
        // it again brings the same dialog, not a second one.
        click(QStringLiteral("Einstellungen …"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 10000);
        click(QStringLiteral("Einstellungen …"));
        QTest::qWait(1000);
        QCOMPARE(visible_windows(QStringLiteral("Einstellungen")).size(), 1);
        request_close(visible_windows(QStringLiteral("Einstellungen")).value(0));
        QTRY_VERIFY(visible_windows(QStringLiteral("Einstellungen")).isEmpty());
        click(QStringLiteral("Galerie …"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Galerie")).isEmpty(), 10000);

        expect_clean_exit([&] { click(QStringLiteral("Beenden")); });
    }

    // Signed out, the window shows whatever the tray does: it comes first,
    // the icon with its menu and the window's icon follow.
    void signed_out_start_tray_follows_window()
    {
        testing::BusFake watcher(QStringLiteral("fake_status_notifier"), QStringLiteral("org.kde.StatusNotifierWatcher"));
        QVERIFY(watcher.ready());
        start_app();
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.calls().isEmpty(), 10000);
        QVERIFY(window_shown());
        const QString service = registered_item(watcher);
        QDBusInterface item(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"));
        QCOMPARE(item.property("Status").toString(), QStringLiteral("Active"));
        QDBusInterface menu(service, item.property("Menu").value<QDBusObjectPath>().path(),
                            QStringLiteral("com.canonical.dbusmenu"));
        QCOMPARE(labels_of(menu_items(menu)), tray_menu_labels());
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), visible_windows(QStringLiteral("Snaplark Desktop")).value(0),
                                              QStringLiteral("_NET_WM_ICON")});
        QVERIFY(xprop.waitForFinished(5000));
        const QByteArray icon = xprop.readAllStandardOutput();
        QVERIFY2(icon.startsWith("_NET_WM_ICON(CARDINAL) = "), icon.left(200).constData());
    }

    void without_tray_the_window_shows()
    {
        sign_in();
        start_app();
        QTRY_VERIFY(log_text().contains(
            QStringLiteral("System Tray aktuell nicht verfügbar, Icon wird registriert sobald verfügbar")));
        QVERIFY(!log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        // Started minimised; with no window manager to keep it iconic it is on
        // screen, the user's only way in.
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        QTest::qWait(0);
        save_screen(QStringLiteral("no_tray_window"),
                    window_rect(visible_windows(QStringLiteral("Snaplark Desktop")).value(0)));

        // Nothing draws with OpenGL, so its integration stays unloaded.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(_app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("xcbglintegrations"));
    }

    void settings_survive_restart()
    {
        sign_in();
        // Where the mode buttons sit in the window, from an identical window here.
        QPoint offset;
        {
            app::SnaplarkWindow twin;
            twin.show();
            QVERIFY(QTest::qWaitForWindowExposed(&twin));
            QAbstractButton *full = mode_button(twin, 1);
            offset = full->mapTo(&twin, full->rect().center());
        }
        start_app();
        QTRY_VERIFY_WITH_TIMEOUT(window_shown(), 10000);
        const QString id = visible_windows(QStringLiteral("Snaplark Desktop")).value(0);
        click_at(window_rect(id).topLeft() + offset);
        QTRY_COMPARE(config::Config().text(QStringLiteral("mode")), QStringLiteral("Vollbild"));
        _app.kill();
        QVERIFY(_app.waitForFinished(5000));

        // The next run loads the choice and writes it back when it quits,
        // here from the tray; a stored unknown channel comes back as "stable".
        config::Config().set(QStringLiteral("update_channel"), QStringLiteral("beta"));
        Trayer trayer;
        QVERIFY(trayer.ready());
        QFile::remove(app::lock_file_path());
        start_app();
        QTRY_VERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        config::Config().set(QStringLiteral("mode"), QStringLiteral("Bereich auswählen"));
        expect_clean_exit([this] { choose_in_tray_menu(7); });
        QCOMPARE(config::Config().text(QStringLiteral("mode")), QStringLiteral("Vollbild"));
        QCOMPARE(config::Config().text(QStringLiteral("update_channel")), QStringLiteral("stable"));
    }

    // The settings dialog of the real program, opened from the tray and
    // worked with the keyboard, saved, and found again after a restart.
    void settings_dialog_survives_restart()
    {
        Trayer trayer;
        QVERIFY(trayer.ready());
        sign_in();

        // The dialog as the program builds it, here: where the first hotkey
        // field sits, and the order in which Tab walks its widgets.
        QPoint start_at;
        QList<QWidget *> chain;
        QStringList names;
        auto twin = std::make_unique<app::AdvancedSettingsDialog>(
            nullptr,
            QVariantMap{{QStringLiteral("hotkeys"), QStringList{{}, {}, {}, {}}},
                        {QStringLiteral("update_channel"), QStringLiteral("stable")}},
            uploader::upload_settings(*account::current()));
        twin->show();
        QVERIFY(QTest::qWaitForWindowExposed(twin.get()));
        twin->activateWindow();
        QTRY_VERIFY(twin->isActiveWindow());
        QWidget *first = twin->hotkey_fields()[0];
        start_at = first->mapTo(twin.get(), first->rect().center());
        first->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(first->hasFocus());
        chain << first;
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                break;
            chain << QApplication::focusWidget();
        }
        int at = 0;
        // Tab presses from the focused widget to `target`, then `keys`.
        auto work = [&](QWidget *target, const QStringList &keys) {
            const int index = chain.indexOf(target);
            QVERIFY(index >= 0);
            const int steps = (index - at + chain.size()) % chain.size();
            QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")};
            for (int i = 0; i < steps; ++i)
                args << QStringLiteral("Tab");
            args << keys;
            xdotool_output(args);
            at = index;
        };
        const app::AdvancedSettingsDialog &d = *twin;
        const QList<std::pair<QWidget *, QStringList>> plan = {
            {d.delay_spin(), {QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up")}},
            {d.region_combo(), {QStringLiteral("Down")}},
            {d.magnifier_check(), {QStringLiteral("space")}},
            {d.wheel_combo(), {QStringLiteral("Down")}},
            {d.save_locally_check(), {QStringLiteral("space")}},
            {d.pattern_field(), {QStringLiteral("ctrl+a"), QStringLiteral("B"), QStringLiteral("i"), QStringLiteral("l"),
                               QStringLiteral("d"), QStringLiteral("underscore"), QStringLiteral("less"),
                               QStringLiteral("y"), QStringLiteral("y"), QStringLiteral("greater")}},
            {d.notify_check(), {QStringLiteral("space")}},
            {d.channel_combo(), {QStringLiteral("Down")}},
            {d.sync_check(), {QStringLiteral("space")}},
            {d.domain_combo(), {QStringLiteral("Down")}},
            {d.retention_slider(), {QStringLiteral("End")}},
        };
        twin->hide();

        start_app();
        QTRY_VERIFY(log_text().contains(QStringLiteral("Minimiert im Tray gestartet")));
        // The automatic check is over: the one the channel change starts is not swallowed.
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Update-Prüfung: ")), 10000);
        choose_in_tray_menu(4);  // "Einstellungen …"
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 10000);
        const QString id = visible_windows(QStringLiteral("Einstellungen")).value(0);
        const QRect rect = window_rect(id);
        QCOMPARE(rect.size(), twin->size());
        QVERIFY(xdotool_output({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}).isEmpty());
        click_at(rect.topLeft() + start_at);
        for (const auto &step : plan)
            work(step.first, step.second);
        QTest::qWait(0);
        save_screen(QStringLiteral("program_settings_dialog"), rect);
        work(twin->save_button(), {QStringLiteral("space")});
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 10000);
        QTRY_VERIFY(log_text().contains(QStringLiteral("Erweiterte Einstellungen aktualisiert")));
        // Another channel: the program looks at once and shows what it found.
        QTRY_VERIFY_WITH_TIMEOUT(!visible_windows(QStringLiteral("Updates")).isEmpty(), 20000);
        request_close(visible_windows(QStringLiteral("Updates")).value(0));
        QTRY_VERIFY(visible_windows(QStringLiteral("Updates")).isEmpty());
        twin.reset();

        const auto check = [] {
            config::Config store;
            QCOMPARE(store.number(QStringLiteral("delay")), 3);
            QCOMPARE(store.text(QStringLiteral("region_capture")), QStringLiteral("live"));
            QCOMPARE(store.flag(QStringLiteral("show_magnifier")), false);
            QCOMPARE(store.text(QStringLiteral("keys/wheel_modifier")), QStringLiteral("shift"));
            QCOMPARE(store.flag(QStringLiteral("save_locally")), true);
            QCOMPARE(store.text(QStringLiteral("filename_pattern")), QStringLiteral("Bild_<yy>"));
            QCOMPARE(store.flag(QStringLiteral("notifications")), false);
            QCOMPARE(store.text(QStringLiteral("update_channel")), QStringLiteral("ptb"));
            QCOMPARE(store.flag(QStringLiteral("sync/enabled")), false);
            const QVariantMap upload = uploader::upload_settings(*account::current());
            QCOMPARE(upload.value(QStringLiteral("domain")).toString(), QStringLiteral("localhost"));
            QCOMPARE(upload.value(QStringLiteral("retention_days")), upload.value(QStringLiteral("retention_max")));
        };
        expect_clean_exit([this] { choose_in_tray_menu(7); });
        check();

        // The next run loads it all and writes it back unchanged.
        QFile::remove(app::lock_file_path());
        start_app();
        QTRY_COMPARE(log_text().count(QStringLiteral("Minimiert im Tray gestartet")), 2);
        expect_clean_exit([this] { choose_in_tray_menu(7); });
        check();
        uploader::upload_settings(*account::current(), QStringLiteral("127.0.0.1"), 30);
    }

    // Every value is written at once; a process killed in the middle of a
    // write must leave the previous or the next state, never a torn file.
    void killed_while_saving_leaves_readable_file()
    {
        const QString path = config::Config().store().fileName();
        for (int round = 0; round < 10; ++round) {
            QProcess writer;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("SNAPLARK_SETTINGS_WRITER"), QStringLiteral("1"));
            writer.setProcessEnvironment(env);
            writer.setReadChannel(QProcess::StandardOutput);
            writer.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(writer.waitForStarted(5000));
            // Let it get a few rounds into its writes, then end it hard.
            int seen = 0;
            while (seen < 3 + round && writer.waitForReadyRead(10000))
                seen += writer.readAll().count('\n');
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(5000));

            QSettings file(path, QSettings::IniFormat);
            QCOMPARE(file.status(), QSettings::NoError);
            const QString first = file.value(QStringLiteral("filename_pattern")).toString();
            QVERIFY(first.startsWith(QLatin1String("round-")));
            for (const QString &key : {QStringLiteral("local_save_path"), QStringLiteral("last_url")})
                QVERIFY2(file.value(key).toString().startsWith(QLatin1String("round-")), qPrintable(key));
        }
    }
};

// Writes settings in a loop until killed, one line on standard output per round.
static int settings_writer(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    config::Config store;
    for (long long round = 0;; ++round) {
        const QString value = QStringLiteral("round-%1-").arg(round) + QString(4000, QLatin1Char('x'));
        store.set(QStringLiteral("filename_pattern"), value);
        store.set(QStringLiteral("local_save_path"), value);
        store.set(QStringLiteral("last_url"), value);
        std::printf("%lld\n", round);
        std::fflush(stdout);
    }
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("SNAPLARK_SETTINGS_WRITER"))
        return settings_writer(argc, argv);
    QApplication app(argc, argv);
    TestTray test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tray.moc"
