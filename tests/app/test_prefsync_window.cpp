// The main window's preference sync against the real local service: the
// pull after start, the push after a capture, failures that change nothing,
// a pull held while the editor is open, and a window closed while a sync
// call is still out.
#include <QJsonDocument>
#include <QJsonObject>

#include "editor/controls.h"
#include "editor/tool_panel.h"
#include "logger.h"
#include "settings_dialog.h"
#include "service/prefsync.h"
#include "theme.h"
#include "window_fixture.h"

using namespace snaplark;
using namespace window_fixture;
using app::SnaplarkWindow;

namespace {

const QString PREFS_PATH = QStringLiteral("/api/client/prefs");
const QString APPLIED = QStringLiteral("INFO - Tasten und Werkzeug-Werte vom Konto übernommen");
const QString FAILED = QStringLiteral("WARNING - Abgleich der Einstellungen fehlgeschlagen: ");

QString stored(const QString &key) { return config::Config().get(key, QVariant()).toString(); }

}  // namespace

class TestPrefsyncWindow : public QObject
{
    Q_OBJECT

    testing::DevServer _server;

    // What the service holds, as its admin view answers.
    QJsonObject service_prefs()
    {
        return QJsonDocument::fromJson(testing::web_get(_server.origin() + QStringLiteral("/_admin/prefs")).body)
            .object();
    }

    // Another device of the same account uploads its values.
    QString upload_from_other_device(const QJsonObject &values)
    {
        const QVariantMap other = testing::browser_token_result(_server, QStringLiteral("Zweitgerät"));
        const testing::WebAnswer answer = testing::web_post(
            _server.origin() + PREFS_PATH,
            {{QStringLiteral("prefs"), QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact))}},
            other.value(QStringLiteral("access_token")).toString());
        return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("updated_at")).toString();
    }

    // The log written since the case began.
    QString log() { return log_text().mid(_log_start); }
    int _log_start = 0;

private slots:
    void initTestCase()
    {
        logger::setup_logging();
        theme::apply(*qApp);
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
    }

    void init()
    {
        _log_start = log_text().size();
        config::Config store;
        for (const QString &key : prefsync::synced_keys() + QStringList{prefsync::STAMP_KEY, prefsync::HASH_KEY,
                                                                         prefsync::ENABLED_KEY, QStringLiteral("mode")})
            store.remove(key);
        QVERIFY(_server.admin(QStringLiteral("clear")));
        // Each case starts with an account that holds no preferences.
        _server.stop();
        QFile::remove(_server.data_dir() + QStringLiteral("/state.json"));
        QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
        account::sign_out(false);
        account::sign_in(testing::browser_token_result(_server));
    }

    // First sync of a device with changed values: the pull after start finds
    // nothing, the push uploads them and keeps the service's stamp; a push
    // without changes since sends nothing, a change is sent after a capture.
    void start_pushes_local_values_then_only_changes()
    {
        config::Config().set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        config::Config().set(QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Shift+Z"));
        const auto outside = std::make_shared<app::OutsideWorld>();
        SnaplarkWindow window(outside);
        QTRY_VERIFY_WITH_TIMEOUT(!stored(prefsync::STAMP_KEY).isEmpty(), 10000);
        const QJsonObject held = service_prefs();
        QCOMPARE(stored(prefsync::STAMP_KEY), held.value(QStringLiteral("updated_at")).toString());
        QCOMPARE(held.value(QStringLiteral("prefs")).toObject(),
                 (QJsonObject{{QStringLiteral("editor/pen_color"), QStringLiteral("#34c759")},
                              {QStringLiteral("keys/undo"), QStringLiteral("Ctrl+Shift+Z")}}));
        QVERIFY(!prefsync::changed_since_sync(config::Config()));
        QCOMPARE(_server.count(PREFS_PATH), 2);

        window.sync_prefs(true);
        QTest::qWait(500);
        QCOMPARE(_server.count(PREFS_PATH), 2);

        // A full-screen capture whose editor changes the pen colour and copies.
        config::Config().set(QStringLiteral("mode"), QStringLiteral("Vollbild"));
        window.load_settings();
        outside->capture_screen = [](const QString &, bool, config::Config *, const QString &, bool, capture::RegionNews *) {
            QImage image(320, 200, QImage::Format_ARGB32);
            image.fill(Qt::white);
            return capture::CaptureResult{image, capture::UPLOAD};
        };
        outside->edit_image = [](const QImage &image, config::Config *config, const QString &path) {
            return press_in_editor(config, image, path, QStringLiteral("Kopieren"),
                                   [](editor::ImageEditor &editor) { editor.panel->pen_color->set_color(QColor("#0a84ff")); });
        };
        window.take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(_server.count(PREFS_PATH), 3, 10000);
        QTRY_COMPARE(stored(prefsync::STAMP_KEY), service_prefs().value(QStringLiteral("updated_at")).toString());
        QCOMPARE(service_prefs().value(QStringLiteral("prefs")).toObject().value(QStringLiteral("editor/pen_color")),
                 QJsonValue(QStringLiteral("#0a84ff")));
        QVERIFY(!log().contains(FAILED));
    }

    // A device without values and an account without preferences: the pull
    // is all, no empty map goes up to stand for the account's state.
    void nothing_on_either_side_sends_nothing()
    {
        SnaplarkWindow window;
        QTRY_COMPARE_WITH_TIMEOUT(_server.count(PREFS_PATH), 1, 10000);
        QTest::qWait(1000);
        QCOMPARE(_server.count(PREFS_PATH), 1);
        QVERIFY(service_prefs().value(QStringLiteral("updated_at")).isNull());
    }

    // Values another device uploaded arrive with the pull after start, and the
    // next editor opens with them; hotkeys stay per device.
    void pull_applies_for_the_next_editor()
    {
        config::Config().set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        const QString stamp = upload_from_other_device({{QStringLiteral("editor/pen_color"), QStringLiteral("#af52de")},
                                                        {QStringLiteral("editor/pen_width"), 14},
                                                        {QStringLiteral("keys/tool_pen"), QStringLiteral("P")},
                                                        {QStringLiteral("hotkey_0"), QStringLiteral("f9")}});
        QVERIFY(!stamp.isEmpty());
        QVERIFY(_server.admin(QStringLiteral("requests/clear")));
        SnaplarkWindow window;
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(APPLIED), 10000);
        QCOMPARE(stored(prefsync::STAMP_KEY), stamp);
        QVERIFY(!config::Config().contains(QStringLiteral("hotkey_0")));
        // Nothing local was newer: no upload follows.
        QTest::qWait(500);
        QCOMPARE(_server.count(PREFS_PATH), 1);

        QImage picture(480, 300, QImage::Format_ARGB32);
        picture.fill(QColor("#e8ecef"));
        config::Config store;
        editor::ImageEditor editor(picture, &store);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(editor.panel->pen_color->color(), QColor("#af52de"));
        QCOMPARE(editor.panel->settings.value(QStringLiteral("pen_width")).toInt(), 14);
        QCOMPARE(editor.panel->tool_buttons.value(QStringLiteral("pen"))->toolTip(), QStringLiteral("Stift (P)"));
        shot(&editor, QStringLiteral("prefsync_editor_after_pull"));
    }

    // Failed or odd answers leave the local values as they are; only a
    // failure is logged.
    void failures_change_nothing_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("warning");
        QTest::newRow("500") << "500" << true << "Geplanter Fehler (HTTP 500).";
        QTest::newRow("not JSON") << "garbage" << true << "Unerwartete Antwort vom Server (HTTP 200).";
        QTest::newRow("prefs no map") << "not_map" << false << "";
        QTest::newRow("no interface") << "missing" << false << "";
        QTest::newRow("unreachable") << "stopped" << true << "";
        QTest::newRow("sync off") << "off" << false << "";
    }
    void failures_change_nothing()
    {
        QFETCH(QString, setup);
        QFETCH(bool, fails);
        QFETCH(QString, warning);
        config::Config().set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        upload_from_other_device({{QStringLiteral("editor/pen_color"), QStringLiteral("#af52de")}});
        if (setup == QLatin1String("500"))
            QVERIFY(_server.fault(PREFS_PATH, 500, -1));
        else if (setup == QLatin1String("off"))
            config::Config().set(prefsync::ENABLED_KEY, false);
        else if (setup != QLatin1String("stopped"))
            QVERIFY(_server.admin(QStringLiteral("prefs"), {{QStringLiteral("answer"), setup}}));
        QVERIFY(_server.admin(QStringLiteral("requests/clear")));
        if (setup == QLatin1String("stopped"))
            _server.stop();
        {
            SnaplarkWindow window;
            if (!fails)
                QTest::qWait(3500);
            else
                QTRY_VERIFY_WITH_TIMEOUT(log().contains(FAILED), 10000);
            QTest::qWait(300);
        }
        if (setup == QLatin1String("stopped"))
            QVERIFY(_server.start({QStringLiteral("--auto-approve")}));
        else
            QCOMPARE(_server.count(PREFS_PATH), setup == QLatin1String("off") ? 0 : 1);
        if (fails) {
            const QString line = log().section(FAILED, 1).section(QLatin1Char('\n'), 0, 0);
            QVERIFY2(!line.isEmpty() && line.contains(warning), qPrintable(line));
        } else {
            QVERIFY(!log().contains(FAILED));
        }
        QCOMPARE(stored(QStringLiteral("editor/pen_color")), QStringLiteral("#34c759"));
        if (setup != QLatin1String("not_map"))
            QVERIFY(!config::Config().contains(prefsync::STAMP_KEY));
        QVERIFY(!log().contains(QStringLiteral("CRITICAL")));
    }

    // A pull answered while the editor is open waits for it to close: the
    // editor writes back the values it opened with, then the service's values
    // are taken over and are what the next editor shows.
    void pull_waits_for_the_open_editor()
    {
        config::Config().set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        config::Config().set(QStringLiteral("mode"), QStringLiteral("Vollbild"));
        upload_from_other_device({{QStringLiteral("editor/pen_color"), QStringLiteral("#af52de")}});
        QVERIFY(_server.admin(QStringLiteral("requests/clear")));
        const auto outside = std::make_shared<app::OutsideWorld>();
        SnaplarkWindow window(outside);
        outside->capture_screen = [](const QString &, bool, config::Config *, const QString &, bool, capture::RegionNews *) {
            QImage image(320, 200, QImage::Format_ARGB32);
            image.fill(Qt::white);
            return capture::CaptureResult{image, capture::UPLOAD};
        };
        outside->edit_image = [&](const QImage &image, config::Config *config, const QString &path) {
            return press_in_editor(config, image, path, QStringLiteral("Kopieren"), [&](editor::ImageEditor &) {
                // The pull is answered while this editor is open.
                QTRY_COMPARE_WITH_TIMEOUT(_server.count(PREFS_PATH), 1, 10000);
                QTest::qWait(500);
                QVERIFY(!log().contains(APPLIED));
            });
        };
        window.take_screenshot();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(APPLIED), 15000);
        QCOMPARE(stored(QStringLiteral("editor/pen_color")), QStringLiteral("#af52de"));
        // The push after the capture finds nothing newer than the service's values.
        QTest::qWait(1500);
        QCOMPARE(_server.count(PREFS_PATH), 1);
        QVERIFY(!prefsync::changed_since_sync(config::Config()));
    }

    // A pull answered while the settings are open waits for them; saving
    // then keeps the service's values and writes over them only what the
    // user changed in the dialog, which goes up with the next push.
    void pull_waits_for_the_settings_dialog()
    {
        upload_from_other_device({{QStringLiteral("keys/tool_arrow"), QStringLiteral("Shift+A")},
                                  {QStringLiteral("editor/pen_color"), QStringLiteral("#af52de")}});
        QVERIFY(_server.admin(QStringLiteral("requests/clear")));
        SnaplarkWindow window;
        bool saved = false;
        // Runs inside the dialog's own event loop: nothing is handled before it starts.
        QTimer::singleShot(0, &window, [&] {
            auto *dialog = qobject_cast<app::AdvancedSettingsDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QTRY_COMPARE_WITH_TIMEOUT(_server.count(PREFS_PATH), 1, 10000);
            QTest::qWait(500);
            QVERIFY(!log().contains(APPLIED));
            QVERIFY(stored(QStringLiteral("keys/tool_arrow")).isEmpty());
            dialog->set_editor_key(QStringLiteral("tool_rect"), QStringLiteral("Shift+R"));
            dialog->accept();
            saved = true;
        });
        window.show_advanced_settings();
        QVERIFY(saved);
        QTRY_VERIFY(log().contains(APPLIED));
        QCOMPARE(stored(QStringLiteral("keys/tool_arrow")), QStringLiteral("Shift+A"));
        QCOMPARE(stored(QStringLiteral("editor/pen_color")), QStringLiteral("#af52de"));
        QCOMPARE(stored(QStringLiteral("keys/tool_rect")), QStringLiteral("Shift+R"));
        QTRY_COMPARE_WITH_TIMEOUT(service_prefs().value(QStringLiteral("prefs")).toObject()
                                      .value(QStringLiteral("keys/tool_rect")).toString(),
                                  QStringLiteral("Shift+R"), 10000);
        QCOMPARE(service_prefs().value(QStringLiteral("prefs")).toObject().value(QStringLiteral("keys/tool_arrow")).toString(),
                 QStringLiteral("Shift+A"));
    }

    // The window goes while its sync call is held at the service; the call's
    // end finds nothing to report to and nothing breaks.
    void window_closed_while_sync_runs()
    {
        config::Config().set(QStringLiteral("editor/pen_color"), QStringLiteral("#34c759"));
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), PREFS_PATH},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        {
            SnaplarkWindow window;
            QTRY_VERIFY_WITH_TIMEOUT(
                QJsonDocument::fromJson(testing::web_get(_server.origin() + QStringLiteral("/_admin/held")).body)
                        .object()
                        .value(QStringLiteral("held"))
                        .toInt()
                    == 1,
                10000);
        }
        QVERIFY(_server.admin(QStringLiteral("release")));
        QTRY_COMPARE_WITH_TIMEOUT(_server.count(PREFS_PATH), 1, 10000);
        QTest::qWait(500);
        QVERIFY(!config::Config().contains(prefsync::STAMP_KEY));
        QVERIFY(!log().contains(QStringLiteral("CRITICAL")));
    }
};

QTEST_MAIN(TestPrefsyncWindow)
#include "test_prefsync_window.moc"
