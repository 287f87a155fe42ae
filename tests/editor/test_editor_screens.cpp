// Screenshots of the themed editor window under the test display: one per
// tool's option page on a small, a medium and a large capture, the colour
// menu and a text draft with its caret. They are written to
// build/screenshots/ for a look by eye; the checks here only make
// sure each picture shows what it is meant to.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "editor/canvas.h"
#include "editor/controls.h"
#include "editor/editor_window.h"
#include "editor/tool_panel.h"
#include "support/testenv.h"
#include "theme.h"

using namespace snaplark;
using namespace snaplark::editor;

namespace {

// A page of an invoice, cut to the given size.
QImage sample_capture(const QSize &size = QSize(1100, 640))
{
    // The page is painted at 1100 x 640 or larger and then cut from the top left, not scaled. A
    // 400 x 300 capture therefore shows the start of the page at full text size, and the blue
    // block at x = 720 falls outside it.
    QImage image(std::max(1100, size.width()), std::max(640, size.height()), QImage::Format_RGB32);
    image.fill(QColor(245, 246, 248));
    QPainter p(&image);
    p.fillRect(0, 0, image.width(), 44, QColor(40, 44, 52));
    p.setPen(Qt::white);
    p.drawText(16, 28, QStringLiteral("Rechnung 2026-0142 – Kundenportal"));
    p.setPen(QColor(30, 30, 30));
    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    for (int i = 0; i < 14; ++i)
        p.drawText(40, 90 + i * 32, QStringLiteral("Position %1   Beratungsleistung   %2,00 €").arg(i + 1).arg(120 + i * 15));
    p.fillRect(720, 90, 320, 200, QColor(90, 140, 220));
    p.end();
    return image.copy(QRect(QPoint(0, 0), size));
}

QString screens_dir() { return testing::screenshot_dir(); }

// Compares channel by channel with a tolerance of 48, both ends included: a red of 200 matches 152
// to 248. Alpha is ignored.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 48 && std::abs(a.green() - b.green()) <= 48
           && std::abs(a.blue() - b.blue()) <= 48;
}

// A failing QVERIFY here marks the running test as failed but leaves just this helper, so the
// caller goes on with its next line.
void save(const QImage &image, const QString &name)
{
    QVERIFY(image.save(QDir(screens_dir()).filePath(name + QStringLiteral(".png"))));
}

}  // namespace

// Qt Test calls init() before each test function and each data row and cleanup() after it, so a
// test finds a shown, active editor with four marks and leaves nothing behind for the next.
// compact_panel() builds its own host and does not touch that editor.
class TestEditorScreens : public QObject
{
    Q_OBJECT

private slots:
    // The style has to be on the application before the first window is built and measured, since
    // the sizes and colours checked below depend on it.
    void initTestCase() { theme::apply(*qApp); }

    void init() { open(sample_capture()); }
    void cleanup() { editor.reset(); }

    void option_pages_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QSize>("capture");
        // Two rows per tool: the plain name for the 1100 x 640 capture and "small" for 400 x 300.
        for (const auto &[id, label] : TOOLS) {
            QTest::addRow("%s", qPrintable(id)) << id << QSize(1100, 640);
            QTest::addRow("%s small", qPrintable(id)) << id << QSize(400, 300);
        }
        QTest::newRow("text large") << TEXT << QSize(2400, 1400);
        QTest::newRow("redact large") << REDACT << QSize(2400, 1400);
    }
    void option_pages()
    {
        QFETCH(QString, tool);
        QFETCH(QSize, capture);
        // Replaces the editor that init() has just opened, because the capture size comes from the
        // data row.
        open(sample_capture(capture));
        // The expected size is worked out from the real screen area, so the test does not depend
        // on one display resolution.
        const QSize rule =
            editor_window_size(capture, QGuiApplication::primaryScreen()->availableGeometry().size());
        QTRY_COMPARE(editor->size(), rule);

        editor->panel->select_tool(tool);
        if (tool == MOVE) {
            editor->canvas->select(1);
        }
        // Layouts nested in the bar settle one request after another.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        const QImage shot = editor->grab().toImage();
        // The 1100 x 640 capture gets no suffix, while the others carry their size, as in
        // "_400x300". Without it the rows of one tool would overwrite each other's picture.
        save(shot, QStringLiteral("editor_%1%2").arg(tool, capture == QSize(1100, 640) ? QString()
                                                                  : QStringLiteral("_%1x%2")
                                                                        .arg(capture.width())
                                                                        .arg(capture.height())));
        // The checked segment wears the accent colour somewhere in its icon
        // (thin strokes of an icon-only button are antialiased, so nearly).
        QPushButton *button = editor->panel->tool_buttons.value(tool);
        // Mapped into the window, the button's rectangle can index the grabbed picture directly.
        // This presumes one picture pixel per logical pixel.
        const QRect r(button->mapTo(editor.get(), QPoint(0, 0)), button->size());
        bool accent = false;
        // QRect::bottom() and right() are the last row and column inside the rectangle, hence
        // "<=". Both loops stop at the first match.
        for (int y = r.top(); y <= r.bottom() && !accent; ++y)
            for (int x = r.left(); x <= r.right() && !accent; ++x)
                accent = near(shot.pixelColor(x, y), QColor(theme::SAFELIGHT));
        QVERIFY(accent);
        QVERIFY(editor->panel->options->currentWidget()->isVisible());
        QVERIFY(editor->hint()->isVisible());
        // The window keeps its size whatever the page needs.
        QCOMPARE(editor->size(), rule);
    }

    void colour_menu()
    {
        editor->panel->select_tool(PEN);
        QMenu *menu = editor->panel->pen_color->menu();
        // popup() returns at once, whereas exec() would block the test until the menu closes.
        menu->popup(editor->panel->pen_color->mapToGlobal(QPoint(0, editor->panel->pen_color->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QApplication::processEvents();
        // The menu is a window of its own and would be missing from editor->grab(), so the whole
        // screen is taken and cut to the area of both.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QRect area = editor->frameGeometry().united(menu->geometry());
        save(screen.copy(area), QStringLiteral("editor_colour_menu"));
        // The first swatch shows its colour.
        auto *swatch = menu->findChild<QPushButton *>(QStringLiteral("swatch"));
        const QPoint centre = swatch->mapToGlobal(swatch->rect().center());
        QCOMPARE(screen.pixelColor(centre), QColor("#ff3b30"));
        menu->close();
    }

    void text_draft_with_caret()
    {
        editor->panel->select_tool(TEXT);
        editor->canvas->start_text(QPointF(700, 320), QStringLiteral("Bitte prüfen"));
        QTest::keyClick(editor->canvas, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(editor->canvas, QStringLiteral("bis Freitag"));
        QVERIFY(editor->canvas->hasFocus());
        // The caret may be hidden at this moment, so wait until it is shown, then repaint and grab
        // without returning to the event loop, which could hide it again.
        QTRY_VERIFY(editor->canvas->caret_shown());
        editor->canvas->repaint();
        const QImage shot = editor->grab().toImage();
        save(shot, QStringLiteral("editor_text_draft"));
        // Shift+Return must have put a line break into the draft instead of finishing it.
        QVERIFY(editor->canvas->text_input()->text.endsWith(QStringLiteral("\nbis Freitag")));
    }

    void compact_panel()
    {
        // Hosts the panel without an editor or settings, on the theme's surface colour.
        QWidget bar;
        bar.setAutoFillBackground(true);
        QPalette palette = bar.palette();
        palette.setColor(QPalette::Window, QColor(theme::SURFACE));
        bar.setPalette(palette);
        auto *layout = new QVBoxLayout(&bar);
        auto *panel = new ToolPanel(nullptr, &bar, true);
        layout->addWidget(panel);
        panel->select_tool(ARROW);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        save(bar.grab().toImage(), QStringLiteral("panel_compact"));
        panel->set_icon_only(true);
        // A top-level widget keeps its size when its content shrinks, so the host is fitted again
        // by hand before the second picture.
        bar.adjustSize();
        QApplication::processEvents();
        save(bar.grab().toImage(), QStringLiteral("panel_compact_icons"));
        QCOMPARE(panel->tool_buttons.value(PEN)->width(), 32);
    }

private:
    void open(const QImage &capture)
    {
        editor = std::make_unique<ImageEditor>(capture);
        // The marks are placed to suit sample_capture(): the arrow ends just left of the blue
        // block at x = 720, the frame (y 150 to 190) holds the row with baseline 90 + 3 * 32 =
        // 186, and the redaction (y 206 to 266) covers the rows at 218 and 250. On the 400 x 300
        // capture the arrow lies outside the picture.
        editor->canvas->add(Arrow{QPointF(620, 330), QPointF(715, 250), QColor("#ff3b30"), 5});
        editor->canvas->add(Shape{QRectF(30, 150, 420, 40), QColor("#ff3b30"), 4});
        editor->canvas->add(StepBadge{QPointF(470, 170), 1, QColor("#ff3b30"), 14});
        editor->canvas->add(Redaction{QRect(36, 206, 260, 60), PIXELATE, 12});
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
    }

    std::unique_ptr<ImageEditor> editor;
};

QTEST_MAIN(TestEditorScreens)
#include "test_editor_screens.moc"
