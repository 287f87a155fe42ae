// A new user's roads through the real program under a window manager
// (openbox, a tray, a notification daemon, the German locale), driven by
// real input from outside: keys and the mouse through XTEST (xdotool), the
// program's widgets found as a screen reader finds them, captures started
// over its bus name, the local service stopped and started again.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QPainter>
#include <QScopeGuard>
#include <QProcess>
#include <QtTest>

#include "bus_service.h"
#include "config.h"
#include "hook_fixtures.h"
#include "kept_captures.h"
#include "service/account.h"
#include "signin.h"
#include "support/app_driver.h"
#include "support/devserver.h"
#include "support/fake_pattern.h"
#include "support/secret_screens.h"
#include "support/screen_reader.h"
#include "support/x11_root.h"

using namespace snaplark;
using namespace snaplark::testing;

namespace {

const QString CANCELLED = QStringLiteral("INFO - Aufnahme abgebrochen");

QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString pictures() { return test_home() + QStringLiteral("/Bilder"); }

// `desktop` with a terminal at `at` showing a password; the password's
// place on the screen in `place`.
QImage with_password(const QImage &desktop, const QPoint &at, QRect &place)
{
    using namespace secret_screens_detail;
    const QVector<Line> lines = {{plain(QStringLiteral("$ ssh-add"))},
                                 {plain(QStringLiteral("Kennwort: ")), secret(QStringLiteral("password"), QStringLiteral("pL9$wQx27mRt"))},
                                 {plain(QStringLiteral("Identity added."))}};
    const SecretScreen terminal = render(QStringLiteral("binary"), Style{QStringLiteral("terminal"), QSize(420, 140)},
                                         lines, 16, false, source_dir() + QStringLiteral("/fonts"));
    QImage screen = desktop.copy();
    QPainter(&screen).drawImage(at, terminal.image);
    place = terminal.planted.value(0).rect.translated(at);
    return screen;
}

}  // namespace

class TestNewUser : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenReader> _reader;
    std::unique_ptr<DevServer> _server;
    QProcess _app;
    QImage _desktop;  // the screen without any window of the program

    qint64 pid() const { return _app.processId(); }

    // Signed in, a German desktop whose pictures folder nobody made yet,
    // these settings, the program started into the tray.
    void start_app(const QMap<QString, QString> &values)
    {
        QVERIFY(QDir().mkpath(test_home() + QStringLiteral("/.config")));
        QFile dirs(test_home() + QStringLiteral("/.config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        dirs.close();
        {
            config::Config store;
            // The tray's first-start hint would be a window of the program on the screen.
            store.set(QStringLiteral("tray_start_hint_shown"), true);
            for (auto it = values.begin(); it != values.end(); ++it)
                store.set(it.key(), it.value());
        }
        account::sign_in(browser_token_result(*_server));
        _app.setProcessChannelMode(QProcess::ForwardedChannels);
        _app.start(program(), QStringList());
        QVERIFY(_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Tastenkürzel aktiv")), 10000);
    }

    // A method of the program's bus interface, as a desktop's shortcut calls it.
    void call_program(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(app::BUS_NAME, app::BUS_PATH, app::BUS_INTERFACE, method);
        message.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    // The element the program shows, once it shows it.
    Element wait_for(const QString &role, const QString &name)
    {
        Element found;
        [&] { QTRY_VERIFY2_WITH_TIMEOUT(!(found = _reader->find(pid(), role, name)).service.isEmpty(),
                                        qPrintable(role + QLatin1Char(' ') + name + QStringLiteral(" among:\n") + shown()),
                                        10000); }();
        return found;
    }

    // What the program shows, for a failure's message.
    QString shown() const
    {
        QStringList lines;
        for (const Element &element : _reader->showing(pid()))
            lines << QStringLiteral("%1 \"%2\"").arg(element.role, element.name);
        return lines.join(QLatin1Char('\n'));
    }

    void click(const QString &role, const QString &name)
    {
        const Element element = wait_for(role, name);
        if (!element.service.isEmpty())
            click_at(element.center());
    }

    // The main window, shown as the tray's "Fenster anzeigen" shows it.
    QString show_window()
    {
        call_program(QStringLiteral("ShowWindow"));
        QStringList shown;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!(shown = visible_windows(QStringLiteral("Snaplark Desktop"))).isEmpty(), 10000); }();
        return shown.value(0);
    }

    // "Einstellungen …" chosen in the main window's menu.
    QString open_settings()
    {
        const QStringList before = snaplark_windows();
        click(QStringLiteral("button menu"), QStringLiteral("⋯"));
        // The menu's entries are no part of the tree a screen reader reads:
        // it is a popup. Its first entry is the settings.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(new_window_since(before), 10000); }();
        xdotool_ok({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
        QStringList dialog;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!(dialog = visible_windows(QStringLiteral("Einstellungen"))).isEmpty(), 10000); }();
        return dialog.value(0);
    }

    // A region drawn on the overlay a capture over the bus opened; the
    // overlay then offers its actions.
    void select_region(const QRect &area)
    {
        call_program(QStringLiteral("Capture"), {QStringLiteral("area"), 0});
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        QVERIFY(drag(area.topLeft(), area.bottomRight() + QPoint(1, 1)));
        wait_for(QStringLiteral("push button"), QStringLiteral("Hochladen"));
    }

private slots:
    void initTestCase()
    {
        _reader = std::make_unique<ScreenReader>();
        QVERIFY(_reader->ready());
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QVERIFY(set_root_picture(fake_pattern(screen.width(), screen.height())));
        _desktop = import_root().convertToFormat(QImage::Format_RGB32);
    }

    void init()
    {
        fresh_program_home();
        _server = std::make_unique<DevServer>();
        QVERIFY(_server->start({QStringLiteral("--auto-approve")}));
    }

    void cleanup()
    {
        stop_program(_app);
        _server.reset();
    }

    // The service is down for the upload: the capture is kept and offered
    // again; once the service is back, "Erneut hochladen" sends the very
    // bytes that were kept, and the gallery shows the upload by its name.
    void failed_upload_is_sent_again()
    {
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("f9")}});
        _server->stop();
        const QRect area(300, 200, 240, 160);
        select_region(area);
        click(QStringLiteral("push button"), QStringLiteral("Hochladen"));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Upload fehlgeschlagen")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 1, 10000);
        const QByteArray kept = file_bytes(kept_captures::list().first().path);
        QCOMPARE(max_pixel_difference(QImage::fromData(kept).convertToFormat(QImage::Format_RGB32), _desktop.copy(area)),
                 0);
        // With the window in the tray its balloon by the icon tells it
        // (the tray is an XEmbed one: no notification server takes it).
        QString balloon;
        const auto find_balloon = [&] {
            for (const QString &id : snaplark_windows())
                if (panel_rect().adjusted(-600, -300, 0, 0).contains(window_rect(id)))
                    balloon = id;
            return !balloon.isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(find_balloon(), 10000);
        save_screen(QStringLiteral("new_user_upload_failed_balloon"), window_rect(balloon).adjusted(-10, -10, 10, 10));

        const QString window = show_window();
        const Element retry = wait_for(QStringLiteral("push button"), QStringLiteral("Erneut hochladen"));
        const Element status = _reader->find(pid(), QStringLiteral("label"),
                                             QStringLiteral("Upload fehlgeschlagen: Keine Verbindung zum Server"));
        QVERIFY2(!status.service.isEmpty(), qPrintable(last_log_line()));
        save_screen(QStringLiteral("new_user_upload_failed"), window_rect(window).adjusted(-20, -40, 20, 20));

        QVERIFY(_server->start({QStringLiteral("--auto-approve")}));
        const int errors = log_text().count(QStringLiteral(" - ERROR - "));
        click_at(retry.center());
        const QDir uploads(_server->data_dir() + QStringLiteral("/uploads"));
        QTRY_COMPARE_WITH_TIMEOUT(uploads.entryList(QDir::Files).size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(kept_captures::list().isEmpty(), 10000);
        QCOMPARE(file_bytes(uploads.filePath(uploads.entryList(QDir::Files).first())), kept);
        wait_for(QStringLiteral("label"), QStringLiteral("Hochgeladen, Link kopiert."));

        // The gallery's tile names the upload.
        call_program(QStringLiteral("OpenGallery"));
        QStringList gallery;
        QTRY_VERIFY_WITH_TIMEOUT(!(gallery = visible_windows(QStringLiteral("Galerie"))).isEmpty(), 10000);
        Element tile;
        QTRY_VERIFY2_WITH_TIMEOUT(!(tile = _reader->find_if(pid(), [](const Element &element) {
                                        return element.name.startsWith(QLatin1String("Snaplark_"));
                                    })).service.isEmpty(),
                                  qPrintable(shown()), 10000);
        save_screen(QStringLiteral("new_user_gallery"), window_rect(gallery.first()));
        QCOMPARE(log_text().count(QStringLiteral(" - ERROR - ")), errors);
    }

    // "Ändern" in the main page, Ctrl+Shift+S pressed: the key is recorded
    // whole; pressed in another program it opens the overlay and that
    // program gets nothing of it, while Ctrl+C alone is still its own.
    void hotkey_recorded_and_taken_from_the_focused_program()
    {
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("f9")}});
        const QString window = show_window();
        click(QStringLiteral("push button"), QStringLiteral("Ändern"));
        QStringList recorder;
        QTRY_VERIFY_WITH_TIMEOUT(!(recorder = visible_windows(QStringLiteral("Hotkey"))).isEmpty(), 10000);
        // It holds the keyboard: another client cannot take it.
        QTRY_VERIFY_WITH_TIMEOUT(!KeyHolder().hold_keyboard(), 10000);
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")}));
        wait_for(QStringLiteral("label"), QStringLiteral("Strg+Umschalt+S"));
        save_screen(QStringLiteral("new_user_recorder"), window_rect(recorder.first()).adjusted(-10, -30, 10, 10));
        click(QStringLiteral("push button"), QStringLiteral("Übernehmen"));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Tastenkürzel aktiv: ctrl+shift+s")), 10000);
        QCOMPARE(_reader->value(_reader->find(pid(), QStringLiteral("text"))), QStringLiteral("Strg+Umschalt+S"));
        save_screen(QStringLiteral("new_user_hotkey_field"), window_rect(window).adjusted(-20, -40, 20, 20));

        FocusedClient client;
        QVERIFY(!client.window.isEmpty());
        QCOMPARE(client.focused_window(), client.window);
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")}));
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(CANCELLED), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(overlay_window().isEmpty(), 10000);
        QVERIFY(xdotool_ok({QStringLiteral("windowfocus"), QStringLiteral("--sync"), client.window}));
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
        QTRY_VERIFY(client.got_press(QStringLiteral("0x63, c")));
        // Ctrl alone is no hotkey: its press would have given the program
        // the keyboard, and the C would not have reached the client.
        QVERIFY2(!client.got_press(QStringLiteral("0x53, S")), qPrintable(client.output()));
        QCOMPARE(log_text().count(CANCELLED), 1);
    }

    // The window manager holds Print (openbox's own configuration runs a
    // screenshot program on it): the program says so, and F9 still works.
    void key_the_window_manager_holds()
    {
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("print_screen")},
                   {QStringLiteral("hotkey_1"), QStringLiteral("f9")}});
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Hotkey-Fehler: Druck ist schon belegt")), 10000);
        QVERIFY(log_text().contains(QStringLiteral("Tastenkürzel aktiv: f9")));
        QStringList box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visible_windows(QStringLiteral("Tastenkürzel"))).isEmpty(), 10000);
        wait_for(QStringLiteral("label"), QStringLiteral("Druck ist schon belegt"));
        save_screen(QStringLiteral("new_user_key_held"), window_rect(box.first()).adjusted(-10, -30, 10, 10));
        request_close(box.first());
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Tastenkürzel")).isEmpty(), 10000);

        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("F9")}));
        QTRY_VERIFY_WITH_TIMEOUT(!overlay_window().isEmpty(), 15000);
        QVERIFY(xdotool_ok({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(CANCELLED), 10000);
        QCOMPARE(_app.state(), QProcess::Running);
    }

    // The user only scrolls the settings: the wheel over every closed combo
    // box, spin box and slider moves the page and changes none of them.
    void wheel_over_the_settings_changes_nothing()
    {
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("f9")}});
        show_window();
        const QRect dialog = window_rect(open_settings());
        const QVector<Element> all = _reader->inside(wait_for(QStringLiteral("dialog"), QStringLiteral("Einstellungen")));
        Element bar;
        QRect page;  // the scrolled page's visible part
        QVector<Element> controls;
        for (const Element &element : all) {
            if (element.role == QLatin1String("scroll bar") && bar.service.isEmpty())
                bar = element;
            else if (element.role == QLatin1String("filler") && page.isNull() && element.rect.height() < dialog.height())
                page = element.rect;
            else if (element.role == QLatin1String("combo box") || element.role == QLatin1String("spin box")
                     || element.role == QLatin1String("slider"))
                controls.append(element);
        }
        QVERIFY(!bar.service.isEmpty());
        QVERIFY(!page.isNull());
        QVERIFY2(controls.size() >= 8, qPrintable(QString::number(controls.size())));
        QStringList values;
        for (const Element &control : controls)
            values << _reader->value(control);

        const QRect inner = page.adjusted(0, 20, 0, -20);
        const auto wheel = [&](const QPoint &at, bool down) {
            const QString scrolled = _reader->value(bar);
            QVERIFY(xdotool_ok({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")}));
            // The page took the wheel.
            QTRY_VERIFY2_WITH_TIMEOUT(_reader->value(bar) != scrolled, qPrintable(scrolled), 5000);
        };
        for (const Element &control : controls) {
            // Brought into view by the wheel over the page's margin.
            for (int turn = 0; turn < 40 && !inner.contains(_reader->rect(control).center()); ++turn) {
                wheel(QPoint(page.left() + 8, page.center().y()), _reader->rect(control).center().y() > inner.bottom());
                if (QTest::currentTestFailed())
                    return;
            }
            const QPoint at = _reader->rect(control).center();
            QVERIFY2(inner.contains(at), qPrintable(control.name));
            QVERIFY2(!_reader->focused(control), qPrintable(control.role + QLatin1Char(' ') + control.name));
            // Down while the page can go further, else up.
            wheel(at, _reader->value(bar).toDouble() < _reader->maximum(bar));
            if (QTest::currentTestFailed())
                return;
        }
        save_screen(QStringLiteral("new_user_settings_wheeled"), dialog);
        for (int i = 0; i < controls.size(); ++i)
            QCOMPARE(_reader->value(controls[i]), values[i]);
        click(QStringLiteral("push button"), QStringLiteral("Abbrechen"));
        QTRY_VERIFY_WITH_TIMEOUT(visible_windows(QStringLiteral("Einstellungen")).isEmpty(), 10000);
    }

    // "Speichern" in the overlay on a fresh German home: the picture lands
    // in ~/Bilder, which the save makes.
    void save_lands_in_the_pictures_folder()
    {
        QVERIFY(!QDir(pictures()).exists());
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("f9")}});
        const QRect area(400, 300, 200, 120);
        select_region(area);
        click(QStringLiteral("button menu"), QStringLiteral("Speichern"));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(pictures()).entryList(QDir::Files).size(), 1, 15000);
        const QString saved = QDir(pictures()).filePath(QDir(pictures()).entryList(QDir::Files).first());
        QVERIFY2(QRegularExpression(QStringLiteral("/Snaplark_\\d{8}_\\d{6}\\.png$")).match(saved).hasMatch(),
                 qPrintable(saved));
        QImage image;
        QTRY_VERIFY_WITH_TIMEOUT(!(image = QImage(saved)).isNull(), 5000);
        QCOMPARE(max_pixel_difference(image.convertToFormat(QImage::Format_RGB32), _desktop.copy(area)), 0);
        QVERIFY(!log_text().contains(QStringLiteral("Ungültiger lokaler Speicherpfad")));
    }

    // A password on the screen: once the region is drawn it is found and
    // "Alles schwärzen" offered; the upload's bytes are opaque over it.
    // Left uncovered, "Hochladen" asks first and its default blacks it
    // out; with the check switched off nothing is asked.
    void secret_on_the_screen_blacked_out_before_upload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Alles schwärzen") << QStringLiteral("button");
        QTest::newRow("asked on upload") << QStringLiteral("question");
        QTest::newRow("check off") << QStringLiteral("off");
    }
    void secret_on_the_screen_blacked_out_before_upload()
    {
        QFETCH(QString, how);
        QRect secret;
        const QPoint at(320, 220);
        QVERIFY(set_root_picture(with_password(_desktop, at, secret)));
        const auto restore = qScopeGuard([this] { set_root_picture(_desktop); });
        if (how == QLatin1String("off"))
            config::Config().set(QStringLiteral("privacy_guard"), false);
        start_app({{QStringLiteral("hotkey_0"), QStringLiteral("f9")}});
        const QRect area(at - QPoint(20, 20), QSize(460, 180));
        select_region(area);
        if (how == QLatin1String("off")) {
            click(QStringLiteral("push button"), QStringLiteral("Hochladen"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Geheimnisse gefunden: 1 password")), 20000);
            wait_for(QStringLiteral("push button"), QStringLiteral("Alles schwärzen"));
            if (how == QLatin1String("button")) {
                save_screen(QStringLiteral("new_user_privacy_outlined"), area.adjusted(-10, -30, 400, 120));
                click(QStringLiteral("push button"), QStringLiteral("Alles schwärzen"));
                QTRY_VERIFY_WITH_TIMEOUT(_reader->find(pid(), QStringLiteral("push button"), QStringLiteral("Alles schwärzen"))
                                             .service.isEmpty(),
                                         10000);
                click(QStringLiteral("push button"), QStringLiteral("Hochladen"));
            } else {
                click(QStringLiteral("push button"), QStringLiteral("Hochladen"));
                const Element answer = wait_for(QStringLiteral("push button"), QStringLiteral("Schwärzen und hochladen"));
                wait_for(QStringLiteral("push button"), QStringLiteral("Trotzdem hochladen"));
                save_screen(QStringLiteral("new_user_privacy_question"), answer.rect.adjusted(-300, -150, 300, 60));
                xdotool_ok({QStringLiteral("key"), QStringLiteral("Return")});
            }
        }
        const QDir uploads(_server->data_dir() + QStringLiteral("/uploads"));
        // The service writes the file while the test looks: read until it is whole.
        const auto upload = [&] {
            const QStringList files = uploads.entryList(QDir::Files);
            return files.size() == 1 ? QImage::fromData(file_bytes(uploads.filePath(files.first()))) : QImage();
        };
        QImage uploaded;
        QTRY_VERIFY_WITH_TIMEOUT(!(uploaded = upload()).isNull(), 20000);
        uploaded = uploaded.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(uploaded.size(), area.size());
        const QRect in_upload = secret.translated(-area.topLeft());
        if (how == QLatin1String("off")) {
            QCOMPARE(max_pixel_difference(uploaded, with_password(_desktop, at, secret).copy(area)), 0);
            QVERIFY(!log_text().contains(QStringLiteral("Geheimnisse gefunden")));
        } else {
            QVERIFY(blacked_out(uploaded, in_upload));
        }
    }
};

QTEST_MAIN(TestNewUser)
#include "test_new_user.moc"
