// The capture road from the main window: region and full screen, the editor,
// opening image files, the overlay's actions, text recognition and triggers
// while a capture runs.
#include "capture_fixture.h"

using namespace snaplark;
using namespace window_fixture;

// Takes the main window through whole captures and checks what comes out at the other end. A test
// first picks a mode and an ending with use_region or use_fullscreen, or puts its own hook into
// `_outside` for the screen, the editor, the file dialogs or the PNG writer; the hooks have to be
// in place before the trigger. It then starts the capture and waits for a status line text,
// because captures and uploads end later than the click. After that it compares the captured
// images with the clipboard, the notifications, the stored settings and the bytes held by the test
// service.
class TestCaptureRoad : public CaptureWindowTest
{
    Q_OBJECT

private slots:
    // The link shown by the results is the reference: clipboard, label, store and notification are
    // each compared with it, so one that still held an older link would fail.
    void region_upload()
    {
        use_region(QStringLiteral("Hochladen"));
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("ok"));
        QCOMPARE(_captured.size(), 1);
        // The picture has exactly the size of the dragged area, neither a border more nor a pixel
        // less.
        QCOMPARE(_captured.first().size(), TEXT_AREA.size());
        const QString link = results(window()).last_url();
        QVERIFY(link.startsWith(QStringLiteral("http://")));
        QCOMPARE(clipboard_text(), link);
        QCOMPARE(last_url_label(window())->text(), link);
        // A Config made here reads the store, not the window's own state, so the link must have
        // been saved by now.
        QCOMPARE(config::Config().text(QStringLiteral("last_url")), link);
        // Comparing the whole list also proves that there was only one notification. Title and
        // text are joined with a bar.
        QCOMPARE(_notifications, QStringList{QStringLiteral("Link kopiert|") + link});
        QVERIFY(window().isVisible());
        // The service holds the very bytes written for the capture.
        QCOMPARE(uploaded_bytes(_server, link), png_bytes(_captured.first()));
        // Exactly one entry: a second recorded file would fail here, as would a mode that gives
        // the group or others any access.
        QCOMPARE(_modes, QList<unsigned>{0600});
        shot(&window(), QStringLiteral("main_uploaded"));
    }

    // Nothing is drawn in the editor, so the upload must match the capture byte for byte, and the
    // capture must match the screen with no pixel off.
    void fullscreen_upload_through_editor()
    {
        use_fullscreen(QStringLiteral("Hochladen"));
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(_captured.size(), 1);
        QCOMPARE(testing::max_pixel_difference(_captured.first(), _screen), 0);
        QCOMPARE(clipboard_text(), results(window()).last_url());
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), png_bytes(_captured.first()));
        QCOMPARE(_modes, QList<unsigned>{0600});
    }

    void editor_does_not_wait_for_the_file()
    {
        // The capture file's writer holds until the editor is on screen; a
        // road that wrote the file first would meet the editor only after
        // the writer gave up waiting.
        auto gate = std::make_shared<QSemaphore>();
        // The writer runs beside the GUI thread when all is well, hence the atomic. Both it and
        // the gate are shared pointers copied into the hook, so a write still running after an
        // early return from this test finds them alive.
        auto written = std::make_shared<std::atomic_bool>(false);
        _outside->write_png = [gate, written](const QImage &image, const QString &path) {
            // The result is ignored on purpose of the limit: after 10 seconds the file is written
            // anyway, so a wrong order ends in a failed check and not in a hang.
            gate->tryAcquire(1, 10000);
            const QString error = capture_file::write_capture_png(image, path);
            *written = true;
            return error;
        };
        // Starts as true, so the check below also fails if the editor hook never runs.
        bool written_when_shown = true;
        // The flag is read before the gate opens. The other way round, a fast writer could finish
        // in between and make the result a matter of luck.
        use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &) {
            written_when_shown = *written;
            gate->release();
        });
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QVERIFY(!written_when_shown);
        // The late write still has to reach the service complete.
        QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), png_bytes(_captured.first()));
    }

    // The edited picture is taken from the editor by draw_mark and compared with what the service
    // received.
    void fullscreen_marks_are_uploaded()
    {
        QImage edited;
        use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &editor) { edited = draw_mark(editor); });
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        // Makes sure the mark changed the picture at all; without this, an upload that lost the
        // mark could still pass the comparison below.
        QVERIFY(testing::max_pixel_difference(edited, _screen) > 0);
        const QImage uploaded = QImage::fromData(uploaded_bytes(_server, results(window()).last_url()));
        // Both sides are brought to one pixel format first, as a decoded PNG need not come back in
        // the format the editor used.
        QCOMPARE(testing::max_pixel_difference(uploaded.convertToFormat(QImage::Format_RGB32),
                                               edited.convertToFormat(QImage::Format_RGB32)),
                 0);
    }

    // The three ways out of the editor. Discarding an opened file leaves the status line empty,
    // whereas discarding a capture reports it, see actions_data.
    void open_image_file_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("status");
        QTest::newRow("upload") << "Hochladen" << "Hochgeladen, Link kopiert.";
        QTest::newRow("copy") << "Kopieren" << "In die Zwischenablage kopiert.";
        QTest::newRow("discard") << "Verwerfen" << "";
    }
    void open_image_file()
    {
        QFETCH(QString, press);
        QFETCH(QString, status);
        const QString file = testing::test_home() + QStringLiteral("/bild.png");
        const QImage image = _screen.copy(TEXT_AREA);
        // PNG keeps the pixels as they are, so the upload can later be compared with `image` at a
        // tolerance of 0.
        QVERIFY(image.save(file));
        QStringList asked;
        _outside->ask_open_path = [&](QWidget *, const QString &caption, const QString &start, const QString &filters) {
            asked << caption << start << filters;
            return file;
        };
        QString opened;
        // Keeps the path the editor was given, then lets press_in_editor leave it with the button
        // of this row.
        _outside->edit_image = [&](const QImage &shown, config::Config *config, const QString &path) {
            opened = path;
            return press_in_editor(config, shown, path, press);
        };
        // Both hooks have run when this call returns: `asked` and `opened` are compared without
        // waiting, and only the status line may follow later.
        window().open_image_in_editor();
        // No pictures folder yet: home.
        QCOMPARE(asked, (QStringList{QStringLiteral("Bild öffnen"), QDir::homePath(),
                                     QStringLiteral("Bilder (*.png *.jpg *.jpeg *.bmp *.webp);;Alle Dateien (*)")}));
        QCOMPARE(opened, file);
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), status, 20000);
        if (press == QLatin1String("Hochladen")) {
            const QImage uploaded = QImage::fromData(uploaded_bytes(_server, results(window()).last_url()));
            QCOMPARE(testing::max_pixel_difference(uploaded.convertToFormat(QImage::Format_RGB32), image), 0);
        }
        // Only the upload notifies. Copying from an opened file stays silent, while copying a
        // capture in `actions` does not.
        QCOMPARE(_notifications.size(), press == QLatin1String("Hochladen") ? 1 : 0);
    }

    // The open dialog starts in the pictures folder, then where the last
    // image came from.
    void open_dialog_starts_in_pictures_then_the_last_folder()
    {
        const QString pictures = testing::test_home() + QStringLiteral("/Bilder");
        QVERIFY(QDir().mkpath(pictures));
        const QString other = testing::test_home() + QStringLiteral("/Downloads");
        QVERIFY(QDir().mkpath(other));
        const QString file = other + QStringLiteral("/bild.png");
        QVERIFY(_screen.copy(TEXT_AREA).save(file));
        QStringList starts;
        QString answer;
        // `answer` is held by reference, so assigning to it below changes what the next dialog
        // returns. While it is empty, the dialog counts as cancelled.
        _outside->ask_open_path = [&](QWidget *, const QString &, const QString &start, const QString &) {
            starts << start;
            return answer;
        };
        // Returns an empty result at once; only the dialog's start folder matters here, so no
        // editor needs to open.
        _outside->edit_image = [](const QImage &, config::Config *, const QString &) { return editor::EditResult{}; };
        window().open_image_in_editor();
        answer = file;
        window().open_image_in_editor();
        window().open_image_in_editor();
        // The old window goes before the new one is made, so the folder it remembered has to
        // outlive it.
        _window.reset();
        make_window();
        _outside->ask_open_path = [&](QWidget *, const QString &, const QString &start, const QString &) {
            starts << start;
            return QString();
        };
        window().open_image_in_editor();
        // The first dialog was cancelled and the second opened before a file was chosen, so both
        // start in the pictures folder. The third follows the file from the second, and the fourth
        // shows that the new window still knows that folder.
        QCOMPARE(starts, (QStringList{pictures, pictures, other, other}));
        // Other tests count on a home without this folder: open_image_file expects its dialog to
        // start in home.
        QDir(pictures).removeRecursively();
    }

    // The same refusals as for the edit command: no editor, a warning.
    void open_image_file_refused()
    {
        const QString file = testing::test_home() + QStringLiteral("/riesig.png");
        // Writing a picture of this size is skipped if the file is already there. It has 20000 ×
        // 20000 = 400 million pixels, four times the limit named in the warning.
        QVERIFY(QFile::exists(file) || !testing::write_huge_png(file, 20000, 20000).isEmpty());
        _outside->ask_open_path = [&](QWidget *, const QString &, const QString &, const QString &) { return file; };
        bool opened = false;
        _outside->edit_image = [&](const QImage &, config::Config *, const QString &) {
            opened = true;
            return editor::EditResult{};
        };
        QStringList warnings;
        _outside->warn = [&](QWidget *, const QString &title, const QString &text) { warnings << title << text; };
        window().open_image_in_editor();
        QVERIFY(!opened);
        // One title and one text, so the user is warned exactly once, with the file's name and not
        // its whole path.
        QCOMPARE(warnings, (QStringList{QStringLiteral("Bild öffnen"),
                                        QStringLiteral("Bild zu groß zum Bearbeiten (20000 × 20000 Pixel, höchstens "
                                                       "100 Millionen): riesig.png")}));
    }

    // The same steps as the "region copy" row of `actions`, which does notify; the setting is the
    // only difference.
    void no_notifications_when_off()
    {
        set_settings({{QStringLiteral("notifications"), false}});
        use_region(QStringLiteral("Kopieren"));
        capture_and_wait(QStringLiteral("In die Zwischenablage kopiert."));
        QCOMPARE(_notifications, QStringList());
    }

    // An empty state marks an ending that is neither a success nor an error: the user cancelled or
    // discarded.
    void actions_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("region copy") << "region" << "Kopieren" << "In die Zwischenablage kopiert." << "ok";
        QTest::newRow("fullscreen copy") << "full" << "Kopieren" << "In die Zwischenablage kopiert." << "ok";
        QTest::newRow("region cancelled") << "region" << "Abbrechen" << "Aufnahme abgebrochen." << "";
        QTest::newRow("editor discarded") << "full" << "Verwerfen" << "Aufnahme verworfen." << "";
    }
    void actions()
    {
        QFETCH(QString, mode);
        QFETCH(QString, press);
        QFETCH(QString, status);
        QFETCH(QString, state);
        if (mode == QLatin1String("region"))
            use_region(press);
        else
            use_fullscreen(press);
        capture_and_wait(status);
        QCOMPARE(status_line(window())->property("state").toString(), state);
        // None of these endings uploads, so no link may turn up.
        QVERIFY(results(window()).last_url().isEmpty());
        if (press == QLatin1String("Kopieren")) {
            QCOMPARE(_notifications, QStringList{QStringLiteral("Kopiert|Screenshot liegt in der Zwischenablage.")});
            const QImage copied = QGuiApplication::clipboard()->image();
            QCOMPARE(testing::max_pixel_difference(copied.convertToFormat(QImage::Format_RGB32),
                                                   _captured.first().convertToFormat(QImage::Format_RGB32)),
                     0);
        } else {
            // What the user ended on purpose is reported in the status line only.
            QCOMPARE(_notifications, QStringList());
        }
    }

    void text_recognition()
    {
        if (!ocr::available())
            QSKIP("tesseract is missing");
        use_region(QStringLiteral("Text"));
        capture_button(window())->click();
        // The full text depends on the number of characters recognized, so only its beginning can
        // be awaited, with a longer limit than for an upload.
        QTRY_VERIFY_WITH_TIMEOUT(status_line(window())->text().startsWith(QStringLiteral("Text kopiert (")), 60000);
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("ok"));
        const QString text = clipboard_text();
        // Recognition need not be perfect: more than 0.9 accuracy is enough. The next check is
        // strict, though, and wants the umlauts and the ß of the first words right.
        QVERIFY2(testing::char_accuracy(GERMAN_LINES.join('\n'), text) > 0.9, qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("Größere Übungen")));
        // The count is taken from the clipboard, so status and clipboard must agree. An umlaut
        // counts as one character: "Größere" makes 7.
        QCOMPARE(status_line(window())->text(), QStringLiteral("Text kopiert (%1 Zeichen).").arg(text.size()));
        QCOMPARE(_notifications, QStringList{QStringLiteral("Text kopiert|") + text});
        shot(&window(), QStringLiteral("main_text_copied"));
    }

    void triggers_dropped_while_capturing_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("delay") << "delay";
        QTest::newRow("overlay") << "overlay";
        QTest::newRow("editor") << "editor";
    }
    // Fires a second trigger at one of three moments of a running capture. It must be dropped with
    // a log line, and the first capture must still end in its upload.
    void triggers_dropped_while_capturing()
    {
        QFETCH(QString, during);
        const QString dropped = QStringLiteral("Aufnahme läuft schon, Auslöser ignoriert");
        // The log may already hold this line from an earlier row, so only the increase is checked.
        const int before = log_text().count(dropped);
        // A hotkey pressed at that moment.
        const auto hotkey = [this] { window().take_screenshot(); };
        if (during == QLatin1String("editor")) {
            use_fullscreen(QStringLiteral("Hochladen"), [&](editor::ImageEditor &) { hotkey(); });
        } else {
            use_region(QStringLiteral("Hochladen"));
            if (during == QLatin1String("overlay")) {
                // The hook set by use_region is copied before it is replaced, and the new one
                // captures it by value. Calling `_outside->capture_screen` from inside would call
                // the new hook again without end.
                auto overlay_capture = _outside->capture_screen;
                _outside->capture_screen = [=](const QString &mode, bool annotate, config::Config *config,
                                              const QString &source, bool live, capture::RegionNews *news) {
                    QTimer::singleShot(0, hotkey);  // arrives while the overlay is up
                    return overlay_capture(mode, annotate, config, source, live, news);
                };
            }
        }
        capture_button(window())->click();
        // The click has only started the delay when it returns, so a call right after it falls
        // into that time.
        if (during == QLatin1String("delay"))
            hotkey();
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Hochgeladen, Link kopiert."), 20000);
        QCOMPARE(_captured.size(), 1);
        QCOMPARE(log_text().count(dropped), before + 1);
    }

    void second_capture_while_upload_runs()
    {
        // The first upload waits at the service until released.
        QVERIFY(_server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/upload")},
                                                        {QStringLiteral("status"), QStringLiteral("0")},
                                                        {QStringLiteral("hold"), QStringLiteral("1")}}));
        use_region(QStringLiteral("Hochladen"));
        capture_button(window())->click();
        QTRY_COMPARE_WITH_TIMEOUT(status_line(window())->text(), QStringLiteral("Lade hoch …"), 20000);
        // The window must be free although its upload is still held; a trigger before that would
        // be dropped, as triggers_dropped_while_capturing shows.
        QTRY_VERIFY(!window().capturing());
        // Ends only if the second upload does not queue behind the first, which is still held at
        // this point.
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        const QString second = results(window()).last_url();
        QVERIFY(_server.admin(QStringLiteral("release")));
        // The first upload finishes last, so its link replaces the second one. The change of link
        // is the sign that it arrived.
        QTRY_VERIFY_WITH_TIMEOUT(results(window()).last_url() != second, 20000);
        QCOMPARE(_captured.size(), 2);
    }

    // The overlay switches the magnifier straight in the store; the window's
    // next save must not undo that.
    void overlay_magnifier_changes_are_kept()
    {
        mode_button(window(), 0)->click();
        // A hook of its own, as the overlay has to be operated directly. It gets the same `config`
        // the window handed over.
        _outside->capture_screen = [](const QString &, bool annotate, config::Config *config, const QString &,
                                     bool live, capture::RegionNews *news) {
            return overlay_driver::run(
                [](const QList<ScreenOverlay *> &overlays) {
                    ScreenOverlay *o = overlays.first();
                    o->toggle_magnifier();
                    o->adjust_magnifier_zoom(1);
                    o->adjust_magnifier_pixel_count(1);
                    // The capture is cancelled, yet the magnifier changes must stay: they do not
                    // depend on a confirmed picture.
                    o->cancel();
                },
                annotate, config, live, QPixmap(), news);
        };
        capture_and_wait(QStringLiteral("Aufnahme abgebrochen."));
        const config::Config store;
        const bool shown = store.flag(QStringLiteral("show_magnifier"));
        const long long zoom = store.number(QStringLiteral("magnifier_zoom"));
        const long long count = store.number(QStringLiteral("magnifier_pixel_count"));
        // These checks show that the overlay's changes were stored at all; otherwise the
        // comparison after the window's save would prove nothing.
        QCOMPARE(shown, false);
        QVERIFY(zoom != 8);
        QVERIFY(count != 15);
        mode_button(window(), 1)->click();  // saves the window's settings map whole
        QCOMPARE(store.flag(QStringLiteral("show_magnifier")), shown);
        QCOMPARE(store.number(QStringLiteral("magnifier_zoom")), zoom);
        QCOMPARE(store.number(QStringLiteral("magnifier_pixel_count")), count);
    }

    void capture_failure()
    {
        mode_button(window(), 1)->click();
        // Fails in place of reading the screen. The message of the error has to appear word for
        // word behind the status line's own prefix.
        _outside->capture_screen = [](const QString &, bool, config::Config *, const QString &, bool, capture::RegionNews *) -> CaptureResult {
            throw capture::CaptureError(QStringLiteral("grim lieferte kein Bild (Exit-Code 1) kaputt"));
        };
        capture_button(window())->click();
        QTRY_COMPARE(status_line(window())->text(),
                     QStringLiteral("Aufnahme fehlgeschlagen: grim lieferte kein Bild (Exit-Code 1) kaputt"));
        QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
        // Handled while the window was still hidden: a notification too.
        QCOMPARE(_notifications.size(), 1);
        QVERIFY(_notifications.first().startsWith(QStringLiteral("Upload fehlgeschlagen|Aufnahme fehlgeschlagen: ")));
        // A failed capture must bring the window back and leave it ready for the next trigger.
        QTRY_VERIFY(window().isVisible());
        QVERIFY(!window().capturing());
    }

    // An error after the screen was read, here from the editor, escapes to the
    // application; the capture is over all the same, and the next trigger runs.
    void error_after_the_read_frees_the_trigger()
    {
        mode_button(window(), 1)->click();
        _outside->edit_image = [](const QImage &, config::Config *, const QString &) -> editor::EditResult {
            // Not a CaptureError, so it does not take the way capture_failure checks, where the
            // error ends up in the status line.
            throw std::runtime_error("Editor kaputt");
        };
        capture_button(window())->click();
        // There is no status text to wait for here, so the end of the capture itself is awaited
        // before the next trigger.
        QTRY_VERIFY(!window().capturing());
        QTRY_VERIFY(window().isVisible());
        // Also replaces the editor hook that throws, so the second capture can run to its end.
        use_fullscreen(QStringLiteral("Verwerfen"));
        capture_and_wait(QStringLiteral("Aufnahme verworfen."));
        QCOMPARE(_captured.size(), 1);
    }
};

// Used in place of QTEST_MAIN: run_capture_test runs the slots, and its result becomes the exit
// code.
int main(int argc, char **argv)
{
    TestCaptureRoad test;
    return run_capture_test(test, argc, argv);
}
#include "test_capture_road.moc"
