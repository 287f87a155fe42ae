// Captures kept on disk: the local copy of an upload, saving into the
// folder or where the user asks, file modes and writes on the way.
#include "capture_fixture.h"

using namespace snaplark;
using namespace window_fixture;

// Checks what a capture leaves on the disk, by each way a picture can be kept: the copy beside an
// upload, saving from the overlay, saving through the dialog and saving from the editor. Where a
// test needs a folder, it makes one under the test home and stores it with set_settings before the
// capture starts. It then waits for the status line and compares the file's pixels, bytes or mode
// with the image in `_captured`. Hooks in `_outside` answer the save dialog, and a replaced
// `write_png` counts the writes or makes them fail.
class TestCaptureSaving : public CaptureWindowTest
{
    Q_OBJECT

private slots:
    // Only "local" is created by the test; "nowhere" stays missing.
    void upload_with_local_copy_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("copied");
        QTest::newRow("save folder") << "local" << true;
        QTest::newRow("missing save folder") << "nowhere" << false;
    }
    void upload_with_local_copy()
    {
        QFETCH(QString, folder);
        QFETCH(bool, copied);
        const QString local = testing::test_home() + QStringLiteral("/local");
        // Removes a kopie.png left by an earlier row or run, which would otherwise satisfy the
        // check without a new copy.
        QDir(local).removeRecursively();
        QDir().mkpath(local);
        const QString path = testing::test_home() + QLatin1Char('/') + folder;
        set_settings({{QStringLiteral("save_locally"), true},
                      {QStringLiteral("local_save_path"), path},
                      {QStringLiteral("filename_pattern"), QStringLiteral("kopie.png")}});
        use_fullscreen(QStringLiteral("Hochladen"));
        // Both rows expect the upload to succeed: a missing folder costs the copy and adds a log
        // line, nothing more.
        capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        QCOMPARE(QFileInfo::exists(path + QStringLiteral("/kopie.png")), copied);
        if (copied)
            QCOMPARE(uploaded_bytes(_server, results(window()).last_url()), png_bytes(_captured.first()));
        else
            QVERIFY(log_text().contains(
                QStringLiteral("Ungültiger lokaler Speicherpfad: %1. Überspringe lokales Speichern.").arg(path)));
    }

    void save_into_folder()
    {
        const QString folder = testing::test_home() + QStringLiteral("/saved");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The pattern is stored with blanks around it and a folder in it. The blanks must go,
        // "shots" must be created, <title> becomes "Screenshot" and <yyyy> the current year.
        set_settings({{QStringLiteral("local_save_path"), folder},
                      {QStringLiteral("filename_pattern"), QStringLiteral("  shots/<title>-<yyyy>.png ")}});
        // QFAIL returns without a value, which a function returning a QString does not allow, so
        // it sits in a small lambda of its own.
        _outside->ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) {
            [] { QFAIL("no dialog expected"); }();
            return QString();
        };
        use_region(QStringLiteral("save"));
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        const QString name = QStringLiteral("Screenshot-%1.png").arg(QDate::currentDate().year());
        const QString saved = folder + QStringLiteral("/shots/") + name;
        QVERIFY(QFileInfo::exists(saved));
        QCOMPARE(testing::max_pixel_difference(QImage(saved).convertToFormat(QImage::Format_RGB32),
                                               _captured.first().convertToFormat(QImage::Format_RGB32)),
                 0);
        // The notification names the file alone, without the "shots" folder.
        QCOMPARE(_notifications, QStringList{QStringLiteral("Gespeichert|") + name});
    }

    // With nothing set, "Speichern" lands in the desktop's own pictures
    // folder, made for this first file.
    void save_lands_in_the_pictures_folder()
    {
        const QDir pictures(testing::test_home() + QStringLiteral("/Bilder"));
        // The folder must be missing at the start, or the test could not show that saving creates
        // it.
        QVERIFY(!pictures.exists());
        QCOMPARE(config::Config().text(QStringLiteral("local_save_path")), pictures.path());
        _outside->ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) {
            [] { QFAIL("no dialog expected"); }();
            return QString();
        };
        // The log may already hold the warning looked for below, as upload_with_local_copy
        // provokes it; only what is added from here on counts.
        const int logged = log_text().size();
        use_region(QStringLiteral("save"));
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        const QStringList saved = pictures.entryList(QDir::Files);
        // Cleaned up before the checks, because a failing check leaves the function at once and
        // the folder would stay. save_as_asks expects a home without it.
        QDir(pictures).removeRecursively();
        QCOMPARE(saved.size(), 1);
        // Only the shape of the name is checked, eight digits and six digits, so the test does not
        // depend on the clock.
        QVERIFY2(QRegularExpression(QStringLiteral("^Snaplark_\\d{8}_\\d{6}\\.png$")).match(saved.first()).hasMatch(),
                 qPrintable(saved.first()));
        QVERIFY(!log_text().mid(logged).contains(QStringLiteral("Ungültiger lokaler Speicherpfad")));
    }

    // What the user keeps gets the mode the user's umask gives; the capture
    // files on the way stay owner-only.
    void kept_files_follow_the_umask_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("overlay save") << "overlay";
        QTest::newRow("save dialog") << "dialog";
        QTest::newRow("local copy of an upload") << "copy";
        QTest::newRow("editor save") << "editor";
    }

    // All four ways end in the same file, bild.png in `folder`, so one check of the mode serves
    // them all.
    void kept_files_follow_the_umask()
    {
        QFETCH(QString, how);
        const QString folder = testing::test_home() + QStringLiteral("/behalten");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        set_settings({{QStringLiteral("local_save_path"), folder}, {QStringLiteral("filename_pattern"), QStringLiteral("bild.png")}});
        // Answers with the very path that folder and pattern give, so the row that asks ends at
        // the same file as those that do not.
        _outside->ask_save_path = [&](QWidget *, const QString &, const QString &, const QString &) {
            return folder + QStringLiteral("/bild.png");
        };
        // The umask belongs to the whole process, so it is kept and put back after the capture.
        // 027 takes writing from the group and everything from others.
        const mode_t before = ::umask(027);
        if (how == QLatin1String("overlay")) {
            use_region(QStringLiteral("save"));
            capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        } else if (how == QLatin1String("dialog")) {
            use_region(QStringLiteral("save_as"));
            capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        } else if (how == QLatin1String("copy")) {
            // Added to the folder and pattern set above, which the local copy still needs.
            set_settings({{QStringLiteral("save_locally"), true}});
            use_region(QStringLiteral("Hochladen"));
            capture_and_wait(QStringLiteral("Hochgeladen, Link kopiert."));
        } else {
            use_fullscreen(QStringLiteral("Speichern"));
            capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        }
        ::umask(before);
        // A new file's usual 0666 without the bits of 027 is 0640.
        QCOMPARE(file_mode(folder + QStringLiteral("/bild.png")), 0640u);
        // The umask alone would leave 0640 here too; 0600 shows that the capture files are
        // narrowed regardless of it.
        for (unsigned mode : _modes)
            QCOMPARE(mode, 0600u);
    }

    // The region's file is written while the user still looks at the
    // selection; a confirm without marks takes it, one with marks writes anew.
    void region_written_before_the_confirm_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::newRow("unchanged") << false;
        QTest::newRow("with a mark") << true;
    }
    // Counts the writes up to the confirm and after it, to tell whether the early file was used or
    // replaced.
    void region_written_before_the_confirm()
    {
        QFETCH(bool, marked);
        const QString folder = testing::test_home() + QStringLiteral("/frueh");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        set_settings({{QStringLiteral("local_save_path"), folder}, {QStringLiteral("filename_pattern"), QStringLiteral("bild.png")}});
        int writes = 0;
        // Copied before the hook is replaced, so the counting hook can pass the work on without
        // calling itself.
        const capture_file::Writer counted = _outside->write_png;
        _outside->write_png = [&](const QImage &image, const QString &path) {
            ++writes;
            return counted(image, path);
        };
        const editor::Mark mark = editor::Shape{QRectF(20, 20, 60, 40), Qt::red, 4};
        // No valid count, so the check below also fails if the overlay steps never get as far as
        // the confirm.
        int writes_at_confirm = -1;
        mode_button(window(), 0)->click();
        _outside->capture_screen = [&](const QString &, bool annotate, config::Config *config, const QString &,
                                      bool live, capture::RegionNews *news) {
            const CaptureResult result = overlay_driver::run(
                [&](const QList<ScreenOverlay *> &overlays) {
                    ScreenOverlay *o = overlays.first();
                    // bottomRight is the last pixel inside a QRect, so the drag ends one further.
                    // For a QRect(10, 10, 100, 50) that pixel is (109, 59), and the drag must
                    // reach (110, 60).
                    overlay_driver::drag(o, TEXT_AREA.topLeft(), TEXT_AREA.bottomRight() + QPoint(1, 1));
                    // Waits for the early write while the selection is still open. The mark is
                    // added only afterwards, so the file already written cannot contain it.
                    QTRY_COMPARE(writes, 1);
                    QTRY_COMPARE(capture_files().size(), 1);
                    if (marked)
                        o->canvas->add(mark);
                    // Read before the confirm, as save_local may lead to a further write.
                    writes_at_confirm = writes;
                    o->save_local();
                },
                annotate, config, live, QPixmap(), news);
            // This hook takes the place of the one use_region installs, so it has to record the
            // image itself for the checks below.
            _captured << result.image;
            return result;
        };
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        QCOMPARE(writes_at_confirm, 1);
        // Unmarked, the early write is the only one. With a mark there is a second, as the early
        // file no longer shows what was confirmed.
        QCOMPARE(writes, marked ? 2 : 1);
        const QImage region = _captured.first();
        QCOMPARE(testing::max_pixel_difference(QImage(folder + QStringLiteral("/bild.png")).convertToFormat(QImage::Format_RGB32),
                                               region.convertToFormat(QImage::Format_RGB32)),
                 0);
        // Proves that the mark is in the result; otherwise saved file and result could agree
        // because both lack it.
        if (marked)
            QVERIFY(testing::max_pixel_difference(region.convertToFormat(QImage::Format_RGB32),
                                                  _screen.copy(TEXT_AREA).convertToFormat(QImage::Format_RGB32))
                    > 0);
        // None of the capture files may remain, neither the early one nor its replacement. Their
        // removal may come after the status text, so it is awaited.
        QTRY_COMPARE(capture_files(), QStringList());
    }

    // The editor's Save of a capture gets the PNG the road writes anyway:
    // copied as it is when unchanged, written once more only when edited.
    void editor_save_into_folder_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("unchanged") << false;
        QTest::newRow("with a mark") << true;
    }
    void editor_save_into_folder()
    {
        QFETCH(bool, edited);
        const QString folder = testing::test_home() + QStringLiteral("/saved");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // Only the folder is set, no pattern, so the file gets the default name looked for below.
        set_settings({{QStringLiteral("local_save_path"), folder}});
        _outside->ask_save_path = [](QWidget *, const QString &, const QString &, const QString &) {
            [] { QFAIL("no dialog expected"); }();
            return QString();
        };
        const editor::Mark mark = editor::Shape{QRectF(20, 20, 60, 40), Qt::red, 4};
        use_fullscreen(QStringLiteral("Speichern"), [&](editor::ImageEditor &editor) {
            // Gives the test's editor the same setting as the program's keeper, so that its Save
            // takes the road this test is about.
            editor.hand_back_saves = _outside->editor_keeper.hand_back_saves;
            if (edited)
                editor.canvas->add(mark);
        });
        capture_and_wait(QStringLiteral("Screenshot lokal gespeichert."));
        const QStringList files = QDir(folder).entryList({QStringLiteral("Snaplark_*.png")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString saved = QDir(folder).filePath(files.first());
        QVERIFY(log_text().contains(QStringLiteral("Screenshot saved to: ") + saved));
        // `_captured` holds the picture as it was before the editor, so the expected one is
        // rendered here from it and the same mark.
        const QImage expected = edited ? editor::render(_captured.first(), {mark}) : _captured.first();
        QCOMPARE(testing::max_pixel_difference(QImage(saved).convertToFormat(QImage::Format_RGB32),
                                               expected.convertToFormat(QImage::Format_RGB32)),
                 0);
        // Equal pixels would not show that the capture's PNG was passed on, so the unchanged file
        // is compared byte for byte.
        if (!edited) {
            QFile file(saved);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), png_bytes(_captured.first()));
        }
        QCOMPARE(_notifications, QStringList{QStringLiteral("Gespeichert|") + files.first()});
    }

    // "save_as" asks although its folder is usable; the two "save" rows ask because theirs is not
    // set or does not exist.
    void save_as_asks_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        // "save" without a usable folder falls back to the dialog.
        QTest::newRow("save as") << "save_as" << "saved" << "chosen.png" << "Screenshot lokal gespeichert.";
        QTest::newRow("save, no folder, cancelled") << "save" << "" << "" << "Speichern abgebrochen.";
        QTest::newRow("save, folder missing") << "save" << "missing" << "chosen" << "Screenshot lokal gespeichert.";
    }
    void save_as_asks()
    {
        QFETCH(QString, press);
        QFETCH(QString, folder);
        QFETCH(QString, answer);
        QFETCH(QString, status);
        const QString home = testing::test_home();
        QDir(home + QStringLiteral("/saved")).removeRecursively();
        QDir().mkpath(home + QStringLiteral("/saved"));
        // An unset folder is stored as an empty path; joined with home it would name the home
        // folder itself, which exists.
        set_settings({{QStringLiteral("local_save_path"), folder.isEmpty() ? QString() : home + '/' + folder},
                      {QStringLiteral("filename_pattern"), QStringLiteral("")}});
        QStringList asked;
        // Caption, start path and filters end up at 0, 1 and 2 of `asked`. The checks read them
        // with value(), which gives an empty string if no dialog came up.
        _outside->ask_save_path = [&](QWidget *, const QString &caption, const QString &start, const QString &filters) {
            asked << caption << start << filters;
            return answer.isEmpty() ? QString() : home + QStringLiteral("/saved/") + answer;
        };
        use_region(press);
        capture_and_wait(status);
        QCOMPARE(asked.value(0), QStringLiteral("Screenshot speichern unter"));
        // The pattern is empty, so the dialog must propose the default name.
        QVERIFY2(QRegularExpression(QStringLiteral("/Snaplark_\\d{8}_\\d{6}\\.png$")).match(asked.value(1)).hasMatch(),
                 qPrintable(asked.value(1)));
        // A usable save folder, else home (the test home has no Pictures).
        const QString start = home + QLatin1Char('/') + folder;
        // With "saved" the dialog starts in that folder. "missing" is no directory and "" is not
        // set, so both start in home.
        QCOMPARE(QFileInfo(asked.value(1)).path(), !folder.isEmpty() && QFileInfo(start).isDir() ? start : home);
        QCOMPARE(asked.value(2), QStringLiteral("PNG-Bilder (*.png);;Alle Dateien (*)"));
        if (!answer.isEmpty()) {
            // One answer, "chosen", has no suffix, so the format is named here instead of being
            // left to the file name.
            const QImage saved(home + QStringLiteral("/saved/") + answer, "png");
            QCOMPARE(testing::max_pixel_difference(saved.convertToFormat(QImage::Format_RGB32),
                                                   _captured.first().convertToFormat(QImage::Format_RGB32)),
                     0);
        }
    }

    void write_failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("failing");  // writes that fail, from the first
        QTest::addColumn<QString>("status");
        // A region gets no second try: its one failed write ends the upload with an error.
        QTest::newRow("region") << "region" << 1 << "Screenshot konnte nicht gespeichert werden";
        QTest::newRow("fullscreen, both writes") << "full" << 2
                                                 << "Bearbeitete Aufnahme konnte nicht gespeichert werden";
        // The editor's closing brings a second write. If that one succeeds, the upload goes
        // through in spite of the earlier warning.
        QTest::newRow("fullscreen, first write only") << "full" << 1 << "Hochgeladen, Link kopiert.";
    }
    void write_failures()
    {
        QFETCH(QString, mode);
        QFETCH(int, failing);
        QFETCH(QString, status);
        // Shared with the hook, which may be called while the test function is waiting elsewhere
        // and holds its own reference to the count.
        auto writes = std::make_shared<int>(0);
        _outside->write_png = [writes, failing](const QImage &image, const QString &path) {
            // The old count is compared: with `failing` 1, the first call sees 0 and fails, the
            // second sees 1 and writes. A text returned by the writer means an error.
            if ((*writes)++ < failing)
                return QStringLiteral("Kein Platz auf dem Gerät");
            return capture_file::write_capture_png(image, path);
        };
        if (mode == QLatin1String("region")) {
            use_region(QStringLiteral("Hochladen"));
        } else {
            // The first write fails while the editor is open; its warning
            // reaches the user before the editor closes.
            use_fullscreen(QStringLiteral("Hochladen"), [this](editor::ImageEditor &) {
                // Waiting here also fixes the order: the editor is left only after the first write
                // has failed, so the next write is surely the second.
                QTRY_COMPARE(status_line(window())->text(), QStringLiteral("Screenshot konnte nicht gespeichert werden"));
            });
        }
        capture_and_wait(status);
        if (failing > 0 && mode == QLatin1String("region"))
            QCOMPARE(status_line(window())->property("state").toString(), QStringLiteral("error"));
    }
};

// As there is no QTEST_MAIN, run_capture_test runs the slots and gives the exit code.
int main(int argc, char **argv)
{
    TestCaptureSaving test;
    return run_capture_test(test, argc, argv);
}
#include "test_capture_saving.moc"
