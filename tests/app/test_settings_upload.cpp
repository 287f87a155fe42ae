// The account's upload settings in the settings dialog, against the real
// local service: shown, changed, refused, not loaded, and the service's
// texts kept plain.
#include "settings_fixture.h"

using namespace snaplark;
using namespace window_fixture;

// Three of the cases open the dialog from the fixture's window and plant faults for
// /api/client/settings on `_server`; upload_section instead builds the dialog itself from a given
// record.
class TestSettingsUpload : public SettingsDialogTest
{
    Q_OBJECT

private slots:
    // A change the service refuses shows why; the other settings still apply.
    void refused_upload_change()
    {
        make_window();
        // The window shows the refusal once the dialog has closed.
        QString box;
        open_settings([&](AdvancedSettingsDialog *d) {
            focus(d, d->retention_slider());
            key(d->retention_slider(), Qt::Key_PageUp);
            type_into(d, d->delay_spin(), QStringLiteral("4"));
            // Planted only now that the dialog is open: its settings have loaded, so the 403 meets
            // the save and not the load.
            QVERIFY(_server.fault(QStringLiteral("/api/client/settings"), 403));
            // Must be set up before the save click, or nothing would be there to read the box and
            // close it with its first button.
            when_shown<QMessageBox>([&](QMessageBox *shown) {
                box = shown->windowTitle() + QLatin1Char('|') + shown->text();
                shot(shown, QStringLiteral("settings_upload_refused"));
                click(shown->buttons().value(0));
            });
            click(d->save_button());
        });
        QCOMPARE(box, QStringLiteral("Uploads|Nicht gespeichert: Geplanter Fehler (HTTP 403)."));
        // The Page Up press moved the slider, yet the account still reads 30. A missing value
        // would read as 0, so 30 also shows that the settings could be read.
        QCOMPARE(uploader::upload_settings(*account::current()).value(QStringLiteral("retention_days")).toInt(), 30);
        QCOMPARE(config::Config().number(QStringLiteral("delay")), 4);
    }

    // Upload settings that do not load leave only the reason; nothing is sent.
    void upload_settings_not_loaded()
    {
        make_window();
        QVERIFY(_server.fault(QStringLiteral("/api/client/settings"), 500));
        // Counted before the dialog opens so that the load's own call is in the difference: the
        // one extra call is the failed load, and the save adds none.
        const int calls_before = settings_calls();
        open_settings([&](AdvancedSettingsDialog *d) {
            QVERIFY(d->upload_group()->isVisible());
            QVERIFY(!d->domain_combo());
            auto *hint = d->upload_group()->findChild<QLabel *>(QStringLiteral("hint"));
            QCOMPARE(hint->text(), QStringLiteral("Nicht geladen: Geplanter Fehler (HTTP 500)."));
            shot(d, QStringLiteral("settings_upload_not_loaded"));
            // With both keys absent from the result, the save click has no upload change to pass
            // on.
            QVERIFY(!d->get_settings().contains(QStringLiteral("upload")));
            QVERIFY(!d->get_settings().contains(QStringLiteral("direct_link")));
            click(d->save_button());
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
        // Gives the planted fault the row's text as its description, so the dialog's message has
        // to end in exactly that text.
        const auto fault = [&](int status) {
            return _server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/settings")},
                                                           {QStringLiteral("status"), QString::number(status)},
                                                           {QStringLiteral("description"), text}});
        };
        // The first opening has to use this fault up: the second one needs loaded settings, since
        // it works the slider.
        QVERIFY(fault(500));
        open_settings([&](AdvancedSettingsDialog *d) {
            auto *hint = d->upload_group()->findChild<QLabel *>(QStringLiteral("hint"));
            QCOMPARE(testing::shown_text(hint), QStringLiteral("Nicht geladen: ") + text);
            QCOMPARE(testing::links_clicked(hint), 0);
        });
        // Lives outside the lambda because its fields are compared once open_settings has
        // returned.
        testing::ShownBox refused;
        open_settings([&](AdvancedSettingsDialog *d) {
            focus(d, d->retention_slider());
            key(d->retention_slider(), Qt::Key_PageUp);
            QVERIFY(fault(403));
            testing::watch_next_box(&refused);
            click(d->save_button());
        });
        QCOMPARE(refused.title, QStringLiteral("Uploads"));
        QCOMPARE(refused.text, QStringLiteral("Nicht gespeichert: ") + text);
        QCOMPARE(refused.links, 0);
    }

    // What the upload record decides, for the dialog on its own.
    void upload_section_data()
    {
        // The first two columns go into the dialog, the other three are what it must show; the
        // rows stream their values in this order.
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
        // 500 lies above the retention_max of 365, so slider and label must stop at 365.
        over[QStringLiteral("retention_days")] = 500;
        QVariantMap one = base;
        one[QStringLiteral("retention_days")] = 1;
        one[QStringLiteral("premium")] = true;
        // Has neither bounds nor a domain list: 0 days must come out as 1, which also takes the
        // singular "1 Tag".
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
        // direct_link is true for every row, so its absence from a result is due to the record and
        // not to the input.
        const QVariantMap input{{QStringLiteral("direct_link"), true},
                                {QStringLiteral("hotkeys"), QStringList{QStringLiteral("f1"), {}, {}, {}}}};
        // Signed out means no record at all rather than an empty one; that row's empty map is not
        // passed on.
        AdvancedSettingsDialog d(nullptr, input, signed_in ? std::optional<QVariantMap>(record) : std::nullopt);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QVariantMap result = d.get_settings();
        QCOMPARE(result.value(QStringLiteral("hotkeys")).toStringList(), QStringList({"f1", "", "", ""}));
        QCOMPARE(result.contains(QStringLiteral("direct_link")), direct);
        QCOMPARE(bool(d.direct_link_check()), direct);
        // Returns before the slider and label are touched, as there is no upload group here; this
        // row's 0 and empty label are never compared.
        if (!signed_in) {
            QVERIFY(!d.upload_group());
            QVERIFY(!section(&d, QStringLiteral("Uploads")));
            QVERIFY(!result.contains(QStringLiteral("upload")));
            shot(&d, QStringLiteral("settings_signed_out"));
            return;
        }
        QCOMPARE(d.retention_slider()->value(), slider);
        QCOMPARE(d.retention_label()->text(), label);
        // The label needs room for its longest text even while it shows a short one: with a
        // maximum of 365, "1 Tag" must get the width of "365 Tage".
        QVERIFY(d.retention_label()->width() >= d.retention_label()->fontMetrics().horizontalAdvance(
                    QStringLiteral("%1 Tage").arg(d.retention_slider()->maximum())));
        // The limit holds for the returned value too, not just for the display: a record of 500
        // gives 365 here.
        QCOMPARE(result.value(QStringLiteral("upload")).toMap().value(QStringLiteral("retention_days")).toInt(), slider);
        QCOMPARE(result.value(QStringLiteral("upload")).toMap().value(QStringLiteral("domain")).toString(),
                 QStringLiteral("a.example"));
        if (!record.contains(QStringLiteral("domains")))
            QCOMPARE(d.domain_combo()->count(), 1);
    }
};

QTEST_MAIN(TestSettingsUpload)
#include "test_settings_upload.moc"
