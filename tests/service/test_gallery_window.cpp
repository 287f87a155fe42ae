// The gallery window on the test display against the local service seeded
// with 500 pictures, driven with real X input (xdotool): browse, search, copy,
// open, delete, reload, failures. Screenshots go to build/screens/.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "logger.h"
#include "service/gallery_window.h"
#include "service/uploader.h"
#include "signin.h"
#include "support/outside_text.h"
#include "support/testenv.h"
#include "theme.h"
#include "utils.h"
#include "utils_env.h"

using namespace snaplark;
using gallery::GalleryWindow;
using testing::DevServer;

namespace {

const QString IMAGES = QStringLiteral("/api/client/images");

QString opened_file() { return testing::test_home() + QStringLiteral("/opened.txt"); }

// A file that does not exist yet reads as an empty string, so the text can be polled until the
// opener has written it.
QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Blocks until xdotool has ended, while this process handles no events. The input is therefore
// sent but not yet processed on return, and callers have to wait with a QTRY macro for its effect.
// A failed check leaves this helper alone, not the calling test.
void xdotool(const QStringList &arguments)
{
    // Keys go to the X input focus, which a window closed by an earlier test
    // may have taken with it: give it to the gallery first.
    if (arguments.value(0) == QLatin1String("key") || arguments.value(0) == QLatin1String("type"))
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QStringLiteral("^Galerie$"), QStringLiteral("windowfocus"), QStringLiteral("--sync")}),
                 0);
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// Renders the widget itself, so other windows on the display do not get into the picture.
void save_screen(QWidget *window, const QString &name)
{
    QVERIFY(window->grab().save(QDir(testing::screenshot_dir()).filePath(name + QStringLiteral(".png"))));
}

}  // namespace

// Each test gets a new window from init(), while the service, its pictures and the sign-in record
// are shared. Input goes through the X server or straight to the window's methods; results are
// then polled from the status line, the grid and the service's request log, since pages and
// thumbnails arrive later. Deletions and uploads add up from test to test, so those expecting
// exactly 500 or 499 pictures depend on their place in the order.
class TestGalleryWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        logger::setup_logging(logger::Level::Debug);
        theme::apply(*qApp);
        testing::prepend_fake_bin_to_path();
        testing::write_fake_program(QStringLiteral("xdg-open"),
                                    "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file().toUtf8() + "'\n");
        QVERIFY(server.start({QStringLiteral("--auto-approve"), QStringLiteral("--premium")}));
        QVERIFY(server.admin(QStringLiteral("seed"), {{QStringLiteral("count"), QStringLiteral("500")}}));
        record = account::sign_in(testing::browser_token_result(server));
    }

    // Old faults are cleared before the window exists, because it starts loading by itself and
    // would run into them. The log is cleared last, so that the first page's request is not
    // counted in the test. The thumbnail cache is kept here; tests that need real thumbnail
    // requests remove it themselves.
    void init()
    {
        QVERIFY(server.admin(QStringLiteral("clear")));
        QFile::remove(opened_file());
        // The window gets its clipboard and its browser opener as functions that report success,
        // which lets a test replace either one.
        window = std::make_unique<GalleryWindow>(
            record, [](const QString &text) { return utils::ClipboardManager::set_clipboard(text, true); },
            [](const QString &url) { return utils_env::open_url(url); });
        // Takes the place of the question dialog, which would otherwise wait for a user. It notes
        // title and text, joined by a bar, and gives back whatever answer is set at that moment.
        window->set_confirm([this](QWidget *, const QString &title, const QString &text) {
            questions << title + QLatin1Char('|') + text;
            return answer;
        });
        questions.clear();
        answer = true;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // page() is the last page loaded and stays at 0 until the first answer has been handled,
        // so this waits for a filled grid.
        QTRY_COMPARE(window->page(), 1);
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
    }

    // The old window has to be gone before the next is built: xdotool finds the gallery by its
    // title, and two with the same title would be ambiguous.
    void cleanup() { window.reset(); }

    // Comes first because it needs all 500 pictures. The text under a picture is the one from
    // describe() with its line break turned into a dot: "05.03.2026\nnoch 30 Tage" shows as
    // "05.03.2026 · noch 30 Tage".
    void browse_all_500_by_scrolling()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Galerie"));
        QCOMPARE(window->status_label()->text(), QStringLiteral("500 Bilder, 30 geladen"));
        QListWidget *grid = window->grid();
        // The name on top, date and days left below it.
        QCOMPARE(grid->item(0)->text(),
                 QStringLiteral("bild-0500.png\n") + gallery::describe(entry(0)).replace('\n', QStringLiteral(" · ")));
        // The tooltip is compared by the text it displays, not by its source. The number of views
        // is its last line.
        QVERIFY(testing::shown_text(grid->item(0)->toolTip()).startsWith(QStringLiteral("bild-0500.png\nhttp://")));
        QVERIFY(testing::shown_text(grid->item(0)->toolTip()).endsWith(QStringLiteral("Aufrufe: 0")));
        QTRY_COMPARE(window->thumbs_shown(), 30);
        save_screen(window.get(), QStringLiteral("gallery_filled"));

        // The wheel brings the end of the first page near: the next one loads.
        point_at(grid->viewport()->rect().center(), grid->viewport());
        QScrollBar *bar = grid->verticalScrollBar();
        // Button 5 is the wheel turned down. The limit of 100 ends the loop if scrolling never
        // brings a second page; the check after it then reports the failure.
        for (int i = 0; i < 100 && window->page() < 2; ++i) {
            const int before = bar->value();
            xdotool({QStringLiteral("click"), QStringLiteral("5")});
            // Waits until the step has taken effect before sending the next, so wheel events do
            // not pile up unhandled. When the page has just loaded the bar may not have moved,
            // hence the second condition.
            QTRY_VERIFY(bar->value() > before || window->page() == 2);
        }
        QTRY_COMPARE(window->page(), 2);
        QCOMPARE(window->status_label()->text(), QStringLiteral("500 Bilder, 60 geladen"));

        // The scroll bar dragged to its end again and again reaches the last page.
        while (window->page() < window->pages()) {
            // The maximum grows with each page that is added, so the end has to be read and
            // approached anew each time. The wait fails if a drag brings no further page.
            const int page = window->page();
            grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
            QTRY_VERIFY(window->page() > page);
        }
        QCOMPARE(window->entry_count(), 500);
        QCOMPARE(grid->count(), 500);
        // With everything loaded the "geladen" part disappears.
        QCOMPARE(window->status_label()->text(), QStringLiteral("500 Bilder"));
        QTRY_COMPARE_WITH_TIMEOUT(window->thumbs_shown(), 500, 60000);  // 500 service calls on a busy machine
        // All 500 thumbnails passed through the cache folder, which must not have outgrown its
        // limit.
        QVERIFY(QDir(gallery::cache_dir()).entryList(QDir::Files).size() <= gallery::THUMB_CACHE_LIMIT);
    }

    // Eight characters arrive 30 ms apart, yet one request goes out: the window waits for a pause
    // in the typing before it searches.
    void search_reloads_once_after_typing()
    {
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        click_on(window->search_field()->rect().center(), window->search_field());
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("bild-012")});
        // "bild-012" matches bild-0120 to bild-0129, ten pictures.
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("10 Bilder"));
        QCOMPARE(server.count(IMAGES), 1);
        QCOMPARE(window->grid()->count(), 10);
        QTRY_COMPARE(window->thumbs_shown(), 10);
        save_screen(window.get(), QStringLiteral("gallery_search"));

        // Added to the text already in the field, so the search is now for "bild-012xyz".
        xdotool({QStringLiteral("type"), QStringLiteral("xyz")});
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("Keine Treffer."));
        QCOMPARE(window->grid()->count(), 0);
        QVERIFY(!window->button(QStringLiteral("Löschen"))->isEnabled());
    }

    // A link the user holds, pasted into the search field, finds its image.
    void search_by_a_pasted_link()
    {
        // "77" may match more pictures than number 77, so the first hit is taken and compared by
        // its own id further down.
        const QJsonObject wanted = gallery::fetch_page(record, 1, QStringLiteral("77")).value("images").toArray().first().toObject();
        const QString link = wanted.value(QStringLiteral("url")).toString();
        QVERIFY(link.startsWith(QStringLiteral("http")));
        // The blanks imitate a careless paste and must be trimmed before the link is recognised.
        window->search_field()->setText(QStringLiteral(" ") + link + QStringLiteral(" "));
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("1 Bild"));
        QCOMPARE(entry(0).value("id").toInt(), wanted.value("id").toInt());
        QVERIFY(window->grid()->item(0)->text().startsWith(wanted.value("name").toString() + QLatin1Char('\n')));
    }

    // Copies the page link of one picture by shortcut, then the direct links of two by button.
    void copy_links_with_the_keyboard()
    {
        QListWidget *grid = window->grid();
        QVERIFY(!window->button(QStringLiteral("Link kopieren"))->isEnabled());
        // Item rectangles are relative to the viewport, so the viewport and not the grid has to
        // translate them to the screen.
        click_on(grid->visualItemRect(grid->item(1)).center(), grid->viewport());
        QTRY_COMPARE(window->selected_entries().size(), 1);
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("Link kopiert."));
        QCOMPARE(window->status_label()->property("state").toString(), QStringLiteral("ok"));
        // Read back through another program, which shows that the text really is on the system
        // clipboard.
        QCOMPARE(clipboard(), entry(1).value("url").toString());

        // Ctrl must stay down while a separate xdotool call clicks, so press and release are sent
        // on their own. The second picture is then added to the selection and does not replace the
        // first.
        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")});
        click_on(grid->visualItemRect(grid->item(3)).center(), grid->viewport());
        xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")});
        QTRY_COMPARE(window->selected_entries().size(), 2);
        QVERIFY(window->button(QStringLiteral("Direktlink kopieren"))->isVisible());
        click_on(window->button(QStringLiteral("Direktlink kopieren"))->rect().center(),
                 window->button(QStringLiteral("Direktlink kopieren")));
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("2 Links kopiert."));
        // One link per line, in grid order, with no line break at the end.
        QCOMPARE(clipboard(), entry(1).value("direct").toString() + QLatin1Char('\n')
                                  + entry(3).value("direct").toString());
    }

    // This window is never shown, so it must load its first page from the constructor. Selection
    // and copying go through its methods, as X input cannot reach a hidden window.
    void copy_failure_is_reported()
    {
        GalleryWindow broken(record, [](const QString &) { return false; }, &utils_env::open_url);
        QTRY_COMPARE(broken.page(), 1);
        broken.grid()->item(0)->setSelected(true);
        broken.copy_selected();
        QCOMPARE(broken.status_label()->text(), QStringLiteral("Zwischenablage nicht erreichbar."));
        QCOMPARE(broken.status_label()->property("state").toString(), QStringLiteral("error"));
    }

    // The double click opens the picture's own page, while the button opens the gallery page on
    // the service even though a picture is selected.
    void open_with_a_double_click_and_the_browser_button()
    {
        QListWidget *grid = window->grid();
        const QPoint at = grid->visualItemRect(grid->item(2)).center();
        point_at(at, grid->viewport());
        xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
        // Comparing the whole file, with its one line break, also proves that the link was opened
        // once and not twice.
        QTRY_COMPARE(read_text(opened_file()), entry(2).value("url").toString() + QLatin1Char('\n'));

        QFile::remove(opened_file());
        QPushButton *in_browser = window->button(QStringLiteral("Im Browser"));
        QCOMPARE(in_browser->objectName(), QStringLiteral("linkButton"));
        click_on(in_browser->rect().center(), in_browser);
        QTRY_COMPARE(read_text(opened_file()), server.origin() + QStringLiteral("/gallery\n"));
    }

    void outside_text_stays_plain_data() { testing::add_hostile_rows(); }

    // The service's names and error texts show as they are: nothing in them
    // is laid out as markup, loaded as an image or clicked as a link.
    void outside_text_stays_plain()
    {
        QFETCH(QString, text);
        QVERIFY(server.admin(QStringLiteral("listing"), {{QStringLiteral("name"), text}}));
        window->reload();
        QTRY_VERIFY(window->grid()->count() > 0);
        // The first line of the tooltip is the name, which must come out character for character.
        QCOMPARE(testing::shown_text(window->grid()->item(0)->toolTip()).section(QLatin1Char('\n'), 0, 0), text);

        // The same text now comes as the description of an error, which ends up in the status
        // label instead of the tooltip.
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/images")},
                                                       {QStringLiteral("status"), QStringLiteral("400")},
                                                       {QStringLiteral("description"), text}}));
        window->reload();
        QLabel *status = window->status_label();
        QTRY_COMPARE(status->property("state").toString(), QStringLiteral("error"));
        QCOMPARE(testing::shown_text(status), text);
        // The click lands close to the left edge, where the text begins; a link made from it there
        // would be activated and counted.
        QSignalSpy links(status, &QLabel::linkActivated);
        QTest::mouseClick(status, Qt::LeftButton, {}, QPoint(8, status->height() / 2));
        QCOMPARE(links.count(), 0);
    }

    // Schemes other than http(s), a bare path and a text that a program would read as an option:
    // each must be refused before an opener is started.
    void only_web_links_open_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("local path") << "/etc/passwd";
        QTest::newRow("option") << "--help";
    }

    // "Öffnen" hands the service's link to the browser only when it is http(s).
    void only_web_links_open()
    {
        QFETCH(QString, url);
        QVERIFY(server.admin(QStringLiteral("listing"), {{QStringLiteral("url"), url}}));
        window->reload();
        QTRY_VERIFY(window->grid()->count() > 0);
        // Selected directly, because the button is enabled only with a selection.
        window->grid()->item(0)->setSelected(true);
        QPushButton *open = window->button(QStringLiteral("Öffnen"));
        QTRY_VERIFY(open->isEnabled());
        click_on(open->rect().center(), open);
        QTRY_COMPARE(window->status_label()->text(), utils_env::LINK_REFUSED);
        QCOMPARE(window->status_label()->property("state").toString(), QStringLiteral("error"));
        QTest::qWait(200);  // an opener started by mistake would have written by now
        QVERIFY(!QFileInfo::exists(opened_file()));
    }

    // The first round answers no, and nothing may reach the service; the second answers yes. The
    // last part checks the wording for two pictures, refused again so that they survive.
    void delete_after_the_question()
    {
        QListWidget *grid = window->grid();
        // Kept before the deletion: afterwards row 0 is the next picture.
        const QJsonObject victim = entry(0);
        click_on(grid->visualItemRect(grid->item(0)).center(), grid->viewport());
        QTRY_COMPARE(window->selected_entries().size(), 1);

        answer = false;
        xdotool({QStringLiteral("key"), QStringLiteral("Delete")});
        QTRY_COMPARE(questions.size(), 1);
        QCOMPARE(questions.first(), QStringLiteral("Löschen|Dieses Bild endgültig auf Fotarra löschen? Links darauf "
                                                   "funktionieren danach nicht mehr."));
        QCOMPARE(server.count(QStringLiteral("/api/client/delete")), 0);

        answer = true;
        xdotool({QStringLiteral("key"), QStringLiteral("Delete")});
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("1 Bild gelöscht."));
        // 500 less one. This holds as long as no earlier test deletes or uploads a picture.
        QCOMPARE(window->total(), 499);
        // One item leaves the 30 on display. The gap is not filled from the next page.
        QCOMPARE(grid->count(), 29);
        QVERIFY(window->selected_entries().isEmpty());
        QVERIFY(!window->button(QStringLiteral("Löschen"))->isEnabled());
        QCOMPARE(gallery::fetch_page(record, 1, victim.value("id").toVariant().toString()).value("total").toInt(),
                 0);
        // The thumbnail on disk goes together with the picture.
        QVERIFY(!QFile::exists(QDir(gallery::cache_dir()).filePath(victim.value("image").toString())));

        grid->item(0)->setSelected(true);
        grid->item(1)->setSelected(true);
        answer = false;
        window->delete_selected();
        QCOMPARE(questions.last(), QStringLiteral("Löschen|Diese 2 Bilder endgültig auf Fotarra löschen? Links "
                                                  "darauf funktionieren danach nicht mehr."));
    }

    // Deleting moves the service's later images up a place: the next page
    // still brings the one that moved onto the first page, and none twice.
    void next_page_after_a_delete_misses_nothing()
    {
        QListWidget *grid = window->grid();
        // With row 10 gone, 29 pictures are left and the service's former 31st is now the 30th, on
        // page 1. Asking for page 2 alone would start at the former 32nd and miss it.
        grid->item(10)->setSelected(true);
        window->delete_selected();
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("1 Bild gelöscht."));
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QTRY_COMPARE(window->page(), 2);
        // The deletion message gives way to the count once the next page is in.
        QTRY_VERIFY(window->status_label()->text().endsWith(QStringLiteral("geladen")));
        QStringList service;
        // Three pages hold 90 names, enough to compare with whatever the window has loaded by now.
        for (int page = 1; page <= 3; ++page)
            for (const QJsonValue &image : gallery::fetch_page(record, page).value("images").toArray())
                service << image.toObject().value("name").toString();
        QStringList shown;
        for (int row = 0; row < grid->count(); ++row)
            shown << entry(row).value("name").toString();
        // 29 left from the first page and at least 30 more.
        QVERIFY(shown.size() >= 59);
        // Equality with the beginning of the service's own list rules out gaps, doubles and a
        // wrong order in one check.
        QCOMPARE(shown, service.mid(0, shown.size()));
    }

    // The uploaded picture is the newest, so it has to appear in row 0 after a reload.
    void reload_shows_a_new_upload()
    {
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::yellow);
        const QString path = testing::test_home() + QStringLiteral("/neu-hochgeladen.png");
        QVERIFY(picture.save(path));
        QVERIFY(uploader::FileUploader().upload_file(path, record).first);
        window->reload();  // what the capture pipeline does after an upload
        QTRY_COMPARE(window->page(), 1);
        QTRY_COMPARE(entry(0).value("name").toString(), QStringLiteral("neu-hochgeladen.png"));
        // Compared with the service's own total, since earlier tests have deleted pictures and no
        // fixed number would hold.
        QCOMPARE(window->total(), gallery::fetch_page(record).value("total").toInt());

        // F5 reloads as well.
        window->grid()->setFocus();
        // Cleared after the fetch_page() call above, which would otherwise count as the request
        // made by F5.
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        xdotool({QStringLiteral("key"), QStringLiteral("F5")});
        QTRY_COMPARE(server.count(IMAGES), 1);
        // Lets the reload finish before the window is destroyed.
        QTRY_VERIFY(!window->loading());
    }

    // The texts are compared by their beginning, as the one for a dropped connection goes on with
    // a cause that is not fixed here.
    void failures_show_their_text_and_the_window_stays_usable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500") << 500 << "json" << "Geplanter Fehler (HTTP 500).";
        QTest::newRow("dropped") << 0 << "drop" << "Fotarra ist gerade nicht erreichbar: ";
        QTest::newRow("html") << 503 << "html" << "Unerwartete Antwort vom Server (HTTP 503).";
    }

    void failures_show_their_text_and_the_window_stays_usable()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QVERIFY(server.fault(IMAGES, status, 1, body));
        click_on(window->button(QStringLiteral("Aktualisieren"))->rect().center(),
                 window->button(QStringLiteral("Aktualisieren")));
        QTRY_VERIFY(window->status_label()->text().startsWith(expected));
        QCOMPARE(window->status_label()->property("state").toString(), QStringLiteral("error"));
        // The pictures shown before the failure are gone, so the error does not stand above an
        // outdated grid.
        QCOMPARE(window->grid()->count(), 0);
        if (status == 500)
            save_screen(window.get(), QStringLiteral("gallery_error"));
        // The fault was armed for one request, so this reload succeeds and must clear the error
        // state as well.
        window->reload();
        QTRY_COMPARE(window->grid()->count(), 30);
        QCOMPARE(window->status_label()->property("state").toString(), QString());
    }

    // Both rows repeat the same two pictures while claiming a million pages. In the first the
    // answer says page 1 each time; in the second "{page}" is meant to be the page asked for, but
    // page 2 brings no new id. Either way loading must stop after the second request.
    void lying_page_counters_end_the_loading_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("images");
        QTest::addColumn<int>("requests");
        const QString same = QStringLiteral("{\"id\": 7, \"image\": \"abc\"}, {\"id\": 8, \"image\": \"abd\"}");
        QTest::newRow("page never grows") << "1" << same << 2;
        QTest::newRow("nothing new") << "{page}" << same << 2;
    }

    // A service that always claims more pages is followed to a bound, not for ever.
    void lying_page_counters_end_the_loading()
    {
        QFETCH(QString, page);
        QFETCH(QString, images);
        QFETCH(int, requests);
        const QString content = QStringLiteral("{\"page\": %1, \"pages\": 1000000, \"total\": 30000000, "
                                               "\"images\": [%2]}")
                                    .arg(page, images);
        // With -1 the fault stays until it is cleared, which the next init() does.
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), IMAGES},
                                                       {QStringLiteral("times"), QStringLiteral("-1")},
                                                       {QStringLiteral("body"), QStringLiteral("canned")},
                                                       {QStringLiteral("content"), content}}));
        window->reload();
        // The window ends the loading by bringing the number of pages down to the page reached,
        // not by reaching the million claimed.
        QTRY_VERIFY(!window->loading() && window->page() == window->pages());
        QCOMPARE(server.count(IMAGES), requests);
        QVERIFY(window->grid()->count() > 0);
    }

    // The first answer is held back by 1.5 seconds while a search is typed. The search must win,
    // whichever answer comes in last.
    void slow_answers_keep_the_window_responsive()
    {
        int answers = 0;
        // The queued connection counts in this thread's event loop, after the window has emitted
        // the signal, so plain reads of the counter need no lock.
        connect(window.get(), &GalleryWindow::page_loaded, this, [&] { ++answers; }, Qt::QueuedConnection);
        QVERIFY(server.fault(IMAGES, 0, 1, QStringLiteral("json"), 1500));
        window->reload();
        // Read before any event is handled: reload() itself has to set this text.
        QCOMPARE(window->status_label()->text(), QStringLiteral("Lade …"));
        // Meanwhile the window answers: typing reaches the search field.
        click_on(window->search_field()->rect().center(), window->search_field());
        xdotool({QStringLiteral("type"), QStringLiteral("bild-0499")});
        QTRY_COMPARE(window->search_field()->text(), QStringLiteral("bild-0499"));
        // The slow answer of the first reload is dropped; the search's shows.
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("1 Bild"));
        // Waits until both answers have come in; the checks after it then show that the old one
        // changed nothing.
        QTRY_COMPARE(answers, 2);
        QCOMPARE(window->status_label()->text(), QStringLiteral("1 Bild"));
        QCOMPARE(window->grid()->count(), 1);
    }

    // Uses a held request instead of a delay, so the order is certain: the answer to the first
    // search arrives after the second is on display.
    void late_page_of_an_earlier_search_is_dropped()
    {
        int answers = 0;
        connect(window.get(), &GalleryWindow::page_loaded, this, [&] { ++answers; }, Qt::QueuedConnection);
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), IMAGES},
                                                       {QStringLiteral("hold"), QStringLiteral("1")}}));
        window->search_field()->setText(QStringLiteral("bild-0001"));
        // The first search must have reached the service before the text changes. Otherwise the
        // second text would replace it during the pause for typing and no late answer would exist.
        QTRY_VERIFY(held() == 1);
        window->search_field()->setText(QStringLiteral("bild-0002"));
        QTRY_COMPARE(window->status_label()->text(), QStringLiteral("1 Bild"));
        QVERIFY(server.admin(QStringLiteral("release")));
        QTRY_COMPARE(answers, 2);
        QCOMPARE(window->grid()->count(), 1);
        QCOMPARE(window->selected_entries().size(), 0);
        QCOMPARE(testing::shown_text(window->grid()->item(0)->toolTip()).section('\n', 0, 0), QStringLiteral("bild-0002.png"));
    }

    void lost_sign_in_emits_revoked_once()
    {
        QSignalSpy revoked(window.get(), &GalleryWindow::revoked);
        // Closes the window from within its own signal, so it must cope with being closed while it
        // is still reporting the failure.
        QObject::connect(window.get(), &GalleryWindow::revoked, window.get(), &QWidget::close);
        // With -1 tokens are refused until the fault is cleared, so the refresh does not help
        // either.
        QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QStringLiteral("-1")}}));
        window->reload();
        QTRY_COMPARE(revoked.count(), 1);
        QCOMPARE(window->status_label()->text(),
                 QStringLiteral("Die Anmeldung ist abgelaufen oder das Gerät wurde getrennt."));
        QVERIFY(!window->isVisible());
        QVERIFY(server.admin(QStringLiteral("clear")));
        // Opened again, it starts over from the first page.
        window->show();
        QTRY_COMPARE(window->page(), 1);
        // The successful load after reopening must not report the old loss again.
        QCOMPARE(revoked.count(), 1);
    }

    void thumbnail_refused_emits_revoked()
    {
        // Thumbnails found on disk would need no request, and the refusal would never happen.
        QDir(gallery::cache_dir()).removeRecursively();
        QSignalSpy revoked(window.get(), &GalleryWindow::revoked);
        QVERIFY(server.fault(QStringLiteral("/api/client/thumb"), 401, -1));
        window->reload();
        // Up to 30 thumbnails are refused, but the signal must come once.
        QTRY_COMPARE(revoked.count(), 1);
        // The listing itself succeeded, so the status line shows no error.
        QCOMPARE(window->status_label()->property("state").toString(), QString());
    }

    void thumbnails_load_while_the_window_is_busy()
    {
        // The first load must be finished, or its late thumbnail requests would end up in the
        // cleared log and be counted below.
        QTRY_COMPARE(window->thumbs_shown(), 30);
        QDir(gallery::cache_dir()).removeRecursively();
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
        window->reload();
        // The window's thread handles no event until all of the first page's
        // thumbnails have been asked for: they must not wait for it.
        const QString thumb = QStringLiteral("/api/client/thumb");
        QElapsedTimer waited;
        waited.start();
        // Asks the service over and over without turning this window's event loop. After 30
        // seconds it gives up, and the comparison below reports the number reached.
        while (server.count(thumb) < 30 && waited.elapsed() < 30000) {
        }
        QCOMPARE(server.count(thumb), 30);
        // Still 0, which proves that the finished page has not been handled here although its
        // thumbnails were already requested.
        QCOMPARE(window->page(), 0);
        QTRY_COMPARE(window->page(), 1);
        QTRY_COMPARE(window->thumbs_shown(), 30);
        // Showing the page asks for none of the thumbnails a second time.
        QCOMPARE(server.count(thumb), 30);
    }

    void closing_during_loading_drops_the_results()
    {
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), IMAGES},
                                                       {QStringLiteral("hold"), QStringLiteral("1")}}));
        window->reload();
        // Closing must happen while the request is really under way, so this waits until the
        // service holds it.
        QTRY_VERIFY(held() == 1);
        window->close();
        QVERIFY(server.admin(QStringLiteral("release")));
        QTRY_COMPARE(server.count(IMAGES), 1);
        // The released answer belongs to a closed window and must not fill the grid.
        QCOMPARE(window->grid()->count(), 0);
        // Showing the window again starts a new load, as the first one was dropped.
        window->show();
        QTRY_COMPARE(window->grid()->count(), 30);
        QCOMPARE(window->page(), 1);
    }

    void empty_gallery()
    {
        // The usual window is signed in with the shared service; it goes before the sign-in
        // changes.
        window.reset();
        DevServer other;
        // Neither seeded nor started with --premium: hence no pictures, and no button for direct
        // links.
        QVERIFY(other.start({QStringLiteral("--auto-approve")}));
        const QVariantMap stranger = account::sign_in(testing::browser_token_result(other));
        GalleryWindow empty(stranger, [](const QString &) { return true; }, &utils_env::open_url);
        empty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&empty));
        QTRY_COMPARE(empty.status_label()->text(), QStringLiteral("Noch keine Bilder in der Galerie."));
        QVERIFY(!empty.button(QStringLiteral("Direktlink kopieren"))->isVisible());
        save_screen(&empty, QStringLiteral("gallery_empty"));
        // The tests after this one need a record for the shared service again.
        record = account::sign_in(testing::browser_token_result(server));
    }

    // The window is closed while a deletion is pending, so its answer is never handled. A note of
    // a running deletion left behind would block every later one.
    void deletion_dropped_by_closing_leaves_delete_usable()
    {
        QListWidget *grid = window->grid();
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/delete")},
                                                       {QStringLiteral("hold"), QStringLiteral("1")}}));
        grid->item(0)->setSelected(true);
        window->delete_selected();
        QTRY_VERIFY(held() == 1);
        window->close();
        QVERIFY(server.admin(QStringLiteral("release")));
        QTRY_COMPARE(server.count(QStringLiteral("/api/client/delete")), 1);
        // The absence of an effect cannot be polled for, so this is a fixed wait.
        QTest::qWait(300);  // the dropped answer would have arrived by now
        window->show();
        QTRY_COMPARE(window->page(), 1);
        grid->item(0)->setSelected(true);
        QVERIFY(window->button(QStringLiteral("Löschen"))->isEnabled());
        const int before = questions.size();
        // Answered with no, so nothing more is deleted; that the question comes at all shows that
        // deleting works again.
        answer = false;
        window->delete_selected();
        QCOMPARE(questions.size(), before + 1);
    }

    // Return in the search field must not open the picture that is still selected in the grid.
    void return_opens_only_from_the_grid()
    {
        QListWidget *grid = window->grid();
        click_on(grid->visualItemRect(grid->item(2)).center(), grid->viewport());
        QTRY_COMPARE(window->selected_entries().size(), 1);
        click_on(window->search_field()->rect().center(), window->search_field());
        QTRY_VERIFY(window->search_field()->hasFocus());
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        // A fixed wait, as the check is that nothing happens. It gives an opener started by
        // mistake time to write its line.
        QTest::qWait(500);
        QCOMPARE(read_text(opened_file()), QString());

        // The selection has survived the detour, so the same key now opens row 2.
        grid->setFocus();
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_COMPARE(read_text(opened_file()), entry(2).value("url").toString() + QLatin1Char('\n'));
    }

    // With a total of 0 the search flag decides between an empty gallery and no match. A single
    // picture gets the singular, and fewer shown than the total adds the number loaded.
    void count_text_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << 0 << 0 << false << "Noch keine Bilder in der Galerie.";
        QTest::newRow("no match") << 0 << 0 << true << "Keine Treffer.";
        QTest::newRow("one") << 1 << 1 << false << "1 Bild";
        QTest::newRow("partly loaded") << 75 << 30 << true << "75 Bilder, 30 geladen";
    }

    void count_text()
    {
        QFETCH(int, total);
        QFETCH(int, shown);
        QFETCH(bool, searching);
        QFETCH(QString, text);
        QCOMPARE(gallery::count_text(total, shown, searching), text);
    }

private:
    // Goes from the row to the id stored in the item and from there to the entry, so it stays
    // right after rows have been removed. The row must exist, since item() gives null for any
    // other.
    QJsonObject entry(int row)
    {
        return window->entry(window->grid()->item(row)->data(gallery::ID_ROLE).toLongLong());
    }

    // The number of requests the service is holding back. An answer that cannot be parsed gives 0,
    // so a test polling for 1 simply goes on waiting.
    int held()
    {
        const auto answer = testing::web_get(server.origin() + QStringLiteral("/_admin/held"));
        return QJsonDocument::fromJson(answer.body).object().value("held").toInt();
    }

    // The position is relative to the given widget. It goes to xdotool unscaled, so the tests
    // assume that Qt's coordinates equal the pixels of the display.
    void point_at(const QPoint &at, QWidget *widget)
    {
        const QPoint global = widget->mapToGlobal(at);
        xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    }

    void click_on(const QPoint &at, QWidget *widget)
    {
        point_at(at, widget);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // The clipboard as another program reads it; this process must answer
    // meanwhile, so the reader runs while the event loop turns.
    QString clipboard()
    {
        // The waiting is done in a helper because the QTRY macros return without a value on
        // failure, which does not compile in a function that returns a string.
        QString text;
        read_clipboard(&text);
        return text;
    }

    // Leaves the text empty if xclip cannot be started or has not finished within five seconds, so
    // the caller's comparison fails too.
    void read_clipboard(QString *text)
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard")});
        QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 5000);
        *text = QString::fromUtf8(xclip.readAllStandardOutput());
    }

    DevServer server;
    // Replaced by empty_gallery() after it has signed in with another service.
    QVariantMap record;
    // Declared after the service, so it would be destroyed before it; cleanup() normally has
    // emptied it by then.
    std::unique_ptr<GalleryWindow> window;
    // Each question asked in the current test, as "title|text", oldest first.
    QStringList questions;
    // Read when the question is asked, so a test sets it before it triggers a deletion. init()
    // sets it back to yes.
    bool answer = true;
};

QTEST_MAIN(TestGalleryWindow)
#include "test_gallery_window.moc"
