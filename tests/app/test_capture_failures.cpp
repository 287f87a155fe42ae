// Failed uploads and lost devices: the status, the kept captures offered
// again and sent later, and a copy that reached no clipboard.
#include "capture_fixture.h"

using namespace snaplark;
using namespace window_fixture;

class TestCaptureFailures : public CaptureWindowTest
{
    Q_OBJECT

private slots:
    void revoked_device_returns_to_sign_in()
    {
        // The -1 keeps the refusal up for the whole test instead of a fixed number of requests, so
        // a repeated attempt does not get through either.
        _server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("-1")}});
        use_region(QStringLiteral("Hochladen"));
        capture_button(window())->click();
        // The upload is what discovers the refusal: the window was signed in when the button was
        // pressed and changes its page by itself.
        QTRY_COMPARE_WITH_TIMEOUT(pages(window())->currentIndex(), SnaplarkWindow::PAGE_LOGIN, 20000);
        QCOMPARE(login_message(window())->text(), uploader::REVOKED);
        QVERIFY(login_message(window())->isVisible());
        QVERIFY(window().isVisible());
        QVERIFY(!account::current());
        // Signed out locally only: the service is not asked to revoke.
        QCOMPARE(_server.count(QStringLiteral("/api/client/revoke")), 0);
        shot(&window(), QStringLiteral("signin_revoked"));
    }

    void upload_failure_status()
    {
        // One answer only, with an HTML page as its body; the status line must still report the
        // HTTP status.
        _server.fault(QStringLiteral("/api/upload"), 500, 1, QStringLiteral("html"));
        use_region(QStringLiteral("Hochladen"));
        capture_button(window())->click();
        QTRY_VERIFY_WITH_TIMEOUT(status_line(window())->text().startsWith(QStringLiteral("Upload fehlgeschlagen (HTTP 500)")),
                                 20000);
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
        // Shown in the status line: no notification while the window is visible.
        QCOMPARE(_notifications, QStringList());
        // A server error is no refusal of the device, so the account stays, unlike in the test
        // above.
        QVERIFY(account::current());
    }

    // Nothing captured is lost: an edited capture whose upload fails is kept,
    // offered again beside the status, and the very same bytes reach the
    // service once it is back, under the name the file-name pattern gives.
    void failed_upload_is_kept_and_sent_again()
    {
        // No HTTP answer at all: the connection is dropped, on each attempt, until "clear" takes
        // the fault away.
        _server.fault(QStringLiteral("/api/upload"), 0, -1, QStringLiteral("drop"));
        QImage edited;
        // The callback runs while the editor is open, during the capture started below. It fills
        // "edited" by reference, as the image to compare the kept file with.
        use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &editor) { edited = draw_mark(editor); });
        capture_button(window())->click();
        QTRY_VERIFY_WITH_TIMEOUT(retry_button(window())->isVisible(), 20000);
        QCOMPARE(status_line(window())->text(), QStringLiteral("Upload fehlgeschlagen: Verbindung abgebrochen"));
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
        QCOMPARE(retry_button(window())->text(), QStringLiteral("Erneut hochladen"));
        const QList<kept_captures::Kept> kept = kept_captures::list();
        QCOMPARE(kept.size(), 1);
        // Readable and writable for the owner alone, since a capture may show anything that was on
        // the screen.
        QCOMPARE(file_mode(kept.first().path), 0600u);
        QVERIFY(kept_panel(window())->isVisible());
        QCOMPARE(kept_panel(window())->count(), 1);
        // Taken now, because the file is gone once it has been sent.
        const QByteArray bytes = file_bytes(kept.first().path);
        // Both sides are brought to the same format, so that a difference of 0 speaks about the
        // pixels and not about how they are stored.
        QCOMPARE(testing::max_pixel_difference(QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32),
                                               edited.convertToFormat(QImage::Format_RGB32)),
                 0);
        shot(&window(), QStringLiteral("main_upload_failed_retry"));

        _server.admin(QStringLiteral("clear"));
        QTest::mouseClick(retry_button(window()), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Hochgeladen, Link kopiert."), 20000);
        // Compared byte for byte: the kept file itself is sent, not a newly encoded image.
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), bytes);
        QVERIFY(kept_captures::list().isEmpty());
        QVERIFY(!kept_panel(window())->isVisible());
        QVERIFY(!retry_button(window())->isVisible());
        // The name is read from the gallery, that is from what the service was told: eight digits,
        // an underscore and six digits after the prefix.
        const QVariantMap page = gallery::fetch_page(*account::current()).toVariantMap();
        const QVariantMap first = page.value(QStringLiteral("images")).toList().value(0).toMap();
        QVERIFY2(QRegularExpression(QStringLiteral("^Snaplark_\\d{8}_\\d{6}\\.png$"))
                     .match(first.value(QStringLiteral("name")).toString())
                     .hasMatch(),
                 qPrintable(first.value(QStringLiteral("name")).toString()));
    }

    // With the window in the tray the notification offers the kept capture;
    // after a restart the list still holds it, to be sent, saved or thrown away.
    void kept_captures_survive_a_restart()
    {
        _server.fault(QStringLiteral("/api/upload"), 0, -1, QStringLiteral("drop"));
        use_region(QStringLiteral("Hochladen"));
        // A hidden window has no status line to be seen, so the failure has to come as a
        // notification; upload_failure_status covers the opposite case.
        window().hide();
        window().take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 1, 20000);
        QTRY_COMPARE(_notifications.size(), 1);
        // An entry joins the title and the text with a "|".
        QCOMPARE(_notifications.first(), QStringLiteral("Upload fehlgeschlagen|Verbindung "
                                                        "abgebrochen\nDie Aufnahme ist aufbewahrt. Klicken für "
                                                        "„Erneut hochladen“."));
        // A click on the notification sends it.
        QTRY_VERIFY(!window().capturing());
        _server.admin(QStringLiteral("clear"));
        emit tray_icon(window())->messageClicked();
        QTRY_VERIFY_WITH_TIMEOUT(kept_captures::list().isEmpty(), 20000);
        QTRY_COMPARE(_notifications.size(), 2);
        // Still hidden, so the success is announced by a notification too, the second one.
        QVERIFY(_notifications.last().startsWith(QStringLiteral("Link kopiert|http")));

        _server.fault(QStringLiteral("/api/upload"), 0, -1, QStringLiteral("drop"));
        window().take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 1, 20000);
        QTRY_VERIFY(!window().capturing());
        window().take_screenshot();
        QTRY_COMPARE_WITH_TIMEOUT(kept_captures::list().size(), 2, 20000);
        QTRY_VERIFY(!window().capturing());
        const QList<kept_captures::Kept> kept = kept_captures::list();
        // The list has the newest first. These bytes are compared at the end with what the service
        // received.
        const QByteArray newest = file_bytes(kept.first().path);

        // The old window goes before the new one is made, as in a restart; what the new one shows
        // can then come only from the files on disk.
        _window.reset();
        make_window();
        QVERIFY(kept_panel(window())->isVisible());
        QCOMPARE(kept_panel(window())->count(), 2);
        // The newest is selected from the start, without a click.
        QCOMPARE(kept_panel(window())->selected(), kept.first().path);
        QVERIFY(!kept_list(window())->item(0)->icon().isNull());
        QVERIFY(kept_list(window())->item(0)->text().startsWith(QStringLiteral("Heute, ")));
        shot(&window(), QStringLiteral("main_kept_captures"));

        // The older one saved where the user says, then thrown away.
        const QString target = testing::test_home() + QStringLiteral("/gerettet.png");
        QFile::remove(target);
        _outside->ask_save_path = [&](QWidget *, const QString &, const QString &, const QString &) { return target; };
        // Row 1 of two is the older one, kept.last().
        kept_list(window())->setCurrentRow(1);
        QTest::mouseClick(button_in(kept_panel(window()), QStringLiteral("Speichern …")), Qt::LeftButton);
        QCOMPARE(status_line(window())->text(), QStringLiteral("Screenshot lokal gespeichert."));
        // Saving copies the capture and leaves it in the list: its file is still there to compare
        // with, and "Verwerfen" can act on it next.
        QCOMPARE(file_bytes(target), file_bytes(kept.last().path));
        QStringList asked;
        // Answers the question with yes and notes its title, which proves that it was asked
        // exactly once before anything was deleted.
        _outside->ask_question = [&](QWidget *, const QString &title, const QString &) {
            asked << title;
            return true;
        };
        QTest::mouseClick(button_in(kept_panel(window()), QStringLiteral("Verwerfen")), Qt::LeftButton);
        QCOMPARE(asked, QStringList{QStringLiteral("Verwerfen")});
        QCOMPARE(kept_captures::list().size(), 1);

        _server.admin(QStringLiteral("clear"));
        QTest::mouseClick(button_in(kept_panel(window()), QStringLiteral("Hochladen")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Hochgeladen, Link kopiert."), 20000);
        // Only the newest was left, so the older one was the one thrown away.
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), newest);
        QVERIFY(kept_captures::list().isEmpty());
        QVERIFY(!kept_panel(window())->isVisible());
    }

    // Only the newest few stay.
    void kept_captures_are_bounded()
    {
        // Time stamps are passed in one second apart, so the order does not depend on how fast the
        // loop runs.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-100);
        for (int i = 0; i < kept_captures::LIMIT + 2; ++i) {
            const QString path = capture_file::create_capture_file();
            // The width marks the capture: number i is 10 + i pixels wide.
            QVERIFY(capture_file::write_capture_png(_screen.copy(0, 0, 10 + i, 10), path).isEmpty());
            QVERIFY(!kept_captures::keep(path, start.addSecs(i)).isEmpty());
        }
        const QList<kept_captures::Kept> kept = kept_captures::list();
        QCOMPARE(kept.size(), kept_captures::LIMIT);
        // The loop runs from 0 to LIMIT + 1, so LIMIT + 1 is the newest and 0 and 1 have been
        // dropped. The oldest one left is number 2, with a width of 12.
        QCOMPARE(kept.first().taken.toSecsSinceEpoch(), start.addSecs(kept_captures::LIMIT + 1).toSecsSinceEpoch());
        QCOMPARE(kept.last().taken.toSecsSinceEpoch(), start.addSecs(2).toSecsSinceEpoch());
        QCOMPARE(QImage(kept.last().path).width(), 12);
        // Previews go with their captures.
        QCOMPARE(QDir(kept_captures::dir()).entryList(QDir::Files).size(), 2 * kept_captures::LIMIT);
    }

    // A copy from the overlay that reached no clipboard loses nothing: the
    // annotated image opens in the editor, from where it is uploaded.
    void failed_overlay_copy_goes_to_the_editor()
    {
        use_region(QStringLiteral("Kopieren"));
        // Copied before the member is replaced. The new function holds this copy; going through
        // _outside again would make it call itself.
        const auto overlay = _outside->capture_screen;
        _outside->capture_screen = [overlay](const QString &mode, bool annotate, config::Config *config,
                                            const QString &source, bool live, capture::RegionNews *news) {
            CaptureResult result = overlay(mode, annotate, config, source, live, news);
            result.copy_failed = true;  // as when every way to the clipboard is closed
            return result;
        };
        QImage edited;
        QString status_meanwhile;
        _outside->edit_image = [this, &edited, &status_meanwhile](const QImage &image, config::Config *config,
                                                                  const QString &path) {
            edited = image;
            // Read while the editor is open, because the message of the later upload replaces this
            // text.
            status_meanwhile = status_line(window())->text();
            return press_in_editor(config, image, path, QStringLiteral("Hochladen"));
        };
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(status_meanwhile, editor::COPY_FAILED);
        QCOMPARE(_captured.size(), 1);
        // The editor received the very image the overlay had delivered, so nothing was captured a
        // second time.
        QCOMPARE(edited, _captured.first());
    }
};

int main(int argc, char **argv)
{
    TestCaptureFailures test;
    // The fixture's own runner is used here, in place of QTEST_MAIN.
    return run_capture_test(test, argc, argv);
}
#include "test_capture_failures.moc"
