/*
 * Tests the editor's tool panel and the controls it is built from: stored settings, size steps,
 * shortcuts, hints, the colour menu, the font list and the icons. Settings go in through a Config
 * before a panel is built and are read back from its widgets, while select_tool switches the
 * option page and the hint. Most tests build a panel or a control alone; the strength test needs
 * the whole editor fixture because the canvas has to reach the panel. The store is emptied after
 * each test, so the tests do not depend on their order.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QToolButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include "config.h"
#include "theme.h"
#include "editor/controls.h"
#include "editor/keymap.h"
#include "editor/tool_panel.h"
#include "editor_fixture.h"
#include "support/testenv.h"

using namespace snaplark;
using namespace snaplark::editor;

class TestToolPanel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, so a value stored by one row
    // cannot preset the panel of the next.
    void cleanup()
    {
        config::Config cfg;
        for (const QString &key : cfg.all_keys())
            cfg.remove(key);
    }

    void stored_settings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("unknown tool") << "tool" << "lasso" << QVariant(QStringLiteral("pen"));
        QTest::newRow("known tool") << "tool" << "arrow" << QVariant(QStringLiteral("arrow"));
        // The text is no whole number; 6 is also the width of a panel without a store, as
        // settings_round_trip shows.
        QTest::newRow("width not a number") << "pen_width" << "6.5" << QVariant(6);
        QTest::newRow("width above max") << "pen_width" << "500" << QVariant(120);
        QTest::newRow("bold True") << "bold" << "True" << QVariant(true);
        // Bold is on in a panel with nothing stored, so false here means that a text other than
        // "true", in whatever letter case, counts as off and not as missing.
        QTest::newRow("bold yes") << "bold" << "yes" << QVariant(false);
        QTest::newRow("italic TRUE") << "italic" << "TRUE" << QVariant(true);
    }
    void stored_settings()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QVariant, expected);
        config::Config cfg;
        // Stored before the panel is built, because the panel takes its settings in the
        // constructor.
        cfg.set(QStringLiteral("editor/") + key, stored);
        ToolPanel panel(&cfg);
        // A QVariant lets one comparison serve the tool name, the width and the two flags.
        QVariant shown;
        if (key == QLatin1String("tool"))
            shown = panel.tool();
        else if (key == QLatin1String("pen_width"))
            shown = panel.pen_width->value();
        else if (key == QLatin1String("bold"))
            shown = panel.bold->isChecked();
        else
            shown = panel.italic->isChecked();
        QCOMPARE(shown, expected);
    }

    void settings_round_trip()
    {
        config::Config cfg;
        {
            // The inner block ends this panel before the next one is built, so the values seen
            // there can come only from the store.
            ToolPanel panel(&cfg);
            QCOMPARE(panel.tool(), PEN);
            QCOMPARE(panel.text_color->color(), QColor("#ffffff"));
            panel.select_tool(REDACT);
            panel.arrow_color->set_color(QColor(10, 20, 300 - 45));
            panel.font_size->setValue(48);
            panel.italic->setChecked(true);
            panel.text_box->setChecked(false);
            // Index 1 is blur, as redact_mode() confirms on the second panel;
            // blackout_hides_strength uses index 2 for blackout.
            panel.redact_combo->setCurrentIndex(1);
            panel.save_settings();
        }
        // 10, 20 and 255 are 0a, 14 and ff in hex; the colour is stored as a lower-case name.
        QCOMPARE(cfg.get(QStringLiteral("editor/arrow_color")).toString(), QStringLiteral("#0a14ff"));
        ToolPanel again(&cfg);
        QCOMPARE(again.tool(), REDACT);
        // Pages stand in the order of TOOLS, counted from 0, so the seventh tool has page 6.
        QCOMPARE(again.options->currentIndex(), 6);
        QCOMPARE(again.arrow_color->color(), QColor("#0a14ff"));
        QCOMPARE(again.font_size->value(), 48);
        QVERIFY(again.italic->isChecked());
        // Bold was never touched, so its default has to survive the round trip as well.
        QVERIFY(again.bold->isChecked());
        QVERIFY(!again.text_box->isChecked());
        QCOMPARE(again.redact_mode(), BLUR);
        // The mark takes its font and box from the widgets, so the loaded values must arrive here
        // too.
        const TextMark mark = again.text_mark(QPointF(3, 4), QStringLiteral("x"));
        QCOMPARE(mark.font.pixelSize(), 48);
        QVERIFY(mark.font.italic() && mark.font.bold() && !mark.box);
        ToolPanel none;
        none.save_settings();  // without a store nothing happens
        QCOMPARE(none.pen_width->value(), 6);
    }

    void size_steps_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("to");
        // The step grows with the size: 1 at 6, 4 at 32 and 12 at 100. At either end of the range
        // the value stays where it is.
        QTest::newRow("6 up") << 6 << 1 << 7;
        QTest::newRow("32 up") << 32 << 1 << 36;
        QTest::newRow("120 up stays") << 120 << 1 << 120;
        QTest::newRow("1 down stays") << 1 << -1 << 1;
        QTest::newRow("100 down") << 100 << -1 << 88;
    }
    void size_steps()
    {
        QFETCH(int, from);
        QFETCH(int, steps);
        QFETCH(int, to);
        SizeControl control(1, 120, from);
        QSignalSpy spy(&control, &SizeControl::valueChanged);
        control.step(steps);
        QCOMPARE(control.value(), to);
        QCOMPARE(control.slider()->value(), to);
        // Slider and spin box both move, yet a change is reported once; a step stopped by the
        // limit reports nothing.
        QCOMPARE(spy.count(), from == to ? 0 : 1);
        // The constructor limits its start value as well: 500 becomes 120.
        QCOMPARE(SizeControl(1, 120, 500).value(), 120);
    }

    void blackout_hides_strength()
    {
        fixture::Editor e;
        // isVisible() is true only when all parents are on screen too, so the window has to be
        // shown before the checks below.
        QVERIFY(e.show());
        e.panel->select_tool(REDACT);
        QCOMPARE(e.panel->size_control(), e.panel->redact_strength);
        e.panel->redact_combo->setCurrentIndex(2);
        QCOMPARE(e.panel->redact_mode(), BLACKOUT);
        QVERIFY(!e.panel->redact_strength->isVisible());
        QVERIFY(!e.panel->strength_label->isVisible());
        // nullptr means that the current tool has nothing to resize.
        QCOMPARE(e.panel->size_control(), nullptr);
        const int strength = e.panel->redact_strength->value();
        // Goes through the canvas, which must cope with the missing size control and leave the
        // hidden strength alone.
        e.canvas->resize_tool(1);
        QCOMPARE(e.panel->redact_strength->value(), strength);
        e.panel->redact_combo->setCurrentIndex(0);
        QVERIFY(e.panel->redact_strength->isVisible());
        // The move tool has no size in any mode.
        e.panel->select_tool(MOVE);
        QCOMPARE(e.panel->size_control(), nullptr);
    }

    void tooltips_and_shortcuts()
    {
        config::Config cfg;
        keymap::KeyMap keys = keymap::defaults();
        // An empty key unbinds the arrow. T already belongs to another action, so giving it to the
        // rectangle makes a double binding.
        keys[QStringLiteral("tool_arrow")] = QString();
        keys[QStringLiteral("tool_rect")] = QStringLiteral("T");
        keymap::save(&cfg, keys);
        QWidget window;
        ToolPanel panel(&cfg, &window);
        panel.install_shortcuts(&window);
        // Without a key the tooltip is the bare name; with one, the key follows in brackets. The
        // delete button shows its key alone.
        QCOMPARE(panel.tool_buttons.value(ARROW)->toolTip(), QStringLiteral("Pfeil"));
        QCOMPARE(panel.tool_buttons.value(PEN)->toolTip(), QStringLiteral("Stift (S)"));
        QCOMPARE(panel.undo_button->toolTip(), QString::fromUtf8("Rückgängig (Strg+Z)"));
        QCOMPARE(panel.delete_button->toolTip(), QStringLiteral("Entf"));
        QStringList bound;
        const QList<QShortcut *> installed = window.findChildren<QShortcut *>();
        for (QShortcut *s : installed)
            bound << s->key().toString();
        QCOMPARE(bound.count(QStringLiteral("T")), 2);  // both get it; Qt treats it as ambiguous
        // An unbound action gets no shortcut object at all, not one with an empty key.
        QVERIFY(!bound.contains(QString()));
        // 7 tools - 1 unbound + undo, redo, delete, size up, size down
        QCOMPARE(installed.size(), 11);
        bool called = false;
        QWidget other_window;
        // Without a store the default keys apply: 7 tools and the 5 editing actions make 12. The
        // handler for undo adds no shortcut of its own, zoom_fit does, which gives 13.
        ToolPanel other(nullptr, &other_window);
        other.install_shortcuts(&other_window, {{QStringLiteral("undo"), [&] { called = true; }},
                                                {QStringLiteral("zoom_fit"), [&] {}}});
        const QList<QShortcut *> other_installed = other_window.findChildren<QShortcut *>();
        QCOMPARE(other_installed.size(), 13);
        // The signal is emitted directly, since this window is never shown and could not receive a
        // key press.
        for (QShortcut *s : other_installed)
            if (s->key() == QKeySequence(QStringLiteral("Ctrl+Z")))
                emit s->activated();
        QVERIFY(called);
    }

    void hints_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("hint");
        // Shared by the tools that have a size. The move tool has none, so its row spells out a
        // text without the mouse wheel.
        const QString tail = QString::fromUtf8(" Strg+Mausrad ändert die Größe. Alt+Ziehen verschiebt die Ansicht.");
        QTest::newRow("move") << MOVE
                              << QString::fromUtf8("Zeichnung, Text oder Bereich anfassen und ziehen. Entf löscht, "
                                                   "Doppelklick ändert Text. Alt+Ziehen verschiebt die Ansicht.");
        QTest::newRow("pen") << PEN << QStringLiteral("Klicken und ziehen zum Zeichnen.") + tail;
        QTest::newRow("step") << STEP
                              << QString::fromUtf8("Klicken platziert den nächsten nummerierten Schritt (①, ②, ③...).")
                                     + tail;
        QTest::newRow("text") << TEXT
                              << QString::fromUtf8("Ins Bild klicken und tippen, Umschalt+Enter für eine neue Zeile. "
                                                   "Vorhandenen Text anklicken oder ziehen.")
                                     + tail;
    }
    void hints()
    {
        QFETCH(QString, tool);
        QFETCH(QString, hint);
        ToolPanel panel;
        QCOMPARE(panel.hint_text(tool), hint);
        // Attached after construction, so signals from building the panel are not counted. The pen
        // row selects the tool that a panel with nothing stored starts on, and still expects one
        // signal.
        QSignalSpy spy(&panel, &ToolPanel::hintChanged);
        panel.select_tool(tool);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), hint);
    }

    // Opened by a real click on a button at the screen's bottom edge, the
    // swatches go above it, whole.
    void colour_menu_at_the_bottom_edge()
    {
        // Without a frame the window's geometry is exactly the area asked for, which puts the
        // button at a known place.
        QWidget host(nullptr, Qt::FramelessWindowHint);
        auto *button = new ColorButton(QColor("#ff3b30"), QStringLiteral("Farbe des Stifts"), &host);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // bottom() is the last row of the screen, so 40 rows starting at bottom - 39 end exactly
        // on it.
        host.setGeometry(screen.left() + 100, screen.bottom() - 39, 60, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QRect opened;
        // The click below does not return while the menu is open. The timer set beforehand fires
        // inside the menu's event loop, notes the geometry and closes the popup so the test can go
        // on.
        QTimer::singleShot(0, [&] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                opened = popup->geometry();
                popup->close();
            }
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->menu()->findChildren<QPushButton *>(QStringLiteral("swatch")).size(), 12);
        // If no popup came up, opened is still an empty rectangle and fails the height check.
        QVERIFY2(opened.height() > 60 && opened.bottom() <= button->mapToGlobal(QPoint(0, 0)).y(),
                 qPrintable(QStringLiteral("menu at %1,%2 %3x%4, button top %5")
                                .arg(opened.x()).arg(opened.y()).arg(opened.width()).arg(opened.height())
                                .arg(button->mapToGlobal(QPoint(0, 0)).y())));
    }

    void swatch_click_emits_even_when_equal()
    {
        // Starts with the colour of the first swatch, so the first click below picks the colour
        // already set.
        ColorButton button(QColor("#ff3b30"), QStringLiteral("Farbe des Stifts"));
        QSignalSpy spy(&button, &ColorButton::colorChanged);
        // Nothing built until the menu opens.
        QVERIFY(button.menu()->isEmpty());
        // popup() returns at once, unlike exec(), so the next line can close the menu. Opening it
        // is what fills in the swatches.
        button.menu()->popup(QPoint(0, 0));
        button.menu()->close();
        button.menu()->popup(QPoint(0, 0));  // a second opening adds nothing
        button.menu()->close();
        const auto swatches = button.menu()->findChildren<QPushButton *>(QStringLiteral("swatch"));
        QCOMPARE(swatches.size(), 12);
        QCOMPARE(swatches.first()->toolTip(), QStringLiteral("#ff3b30"));
        swatches.first()->click();
        QCOMPARE(spy.count(), 1);
        swatches.last()->click();
        QCOMPARE(button.color(), QColor("#000000"));
        button.set_color(QColor());
        // Two clicks made two signals; the invalid colour passed to set_color adds none.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(button.menu()->actions().last()->text(), QString::fromUtf8("Weitere Farben …"));
    }

    void load_text_style_emits_once()
    {
        ToolPanel panel;
        // Loading a style changes several widgets, and each could report a change by itself;
        // listeners must get a single signal once all values are in.
        QSignalSpy spy(&panel, &ToolPanel::textStyleChanged);
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(70);
        font.setItalic(true);
        font.setBold(false);
        panel.load_text_style(TextMark{QPointF(), QStringLiteral("a"), font, Qt::green, false});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(panel.font_size->value(), 70);
        QCOMPARE(panel.font_size->slider()->value(), 70);
        QVERIFY(panel.italic->isChecked());
        QVERIFY(!panel.bold->isChecked());
        QCOMPARE(panel.text_color->color(), QColor(Qt::green));
        QVERIFY(!panel.text_box->isChecked());
        // Signals must work again after loading: an ordinary change adds one, making 2.
        panel.bold->setChecked(true);
        QCOMPARE(spy.count(), 2);
    }

    void option_pages_follow_tool()
    {
        ToolPanel panel;
        for (int i = 0; i < TOOLS.size(); ++i) {
            // The loop ties three things to the tool's index: the current page, the only visible
            // page and the checked button.
            panel.select_tool(TOOLS[i].first);
            QCOMPARE(panel.options->currentIndex(), i);
            // isVisibleTo() tells whether a page would show if the panel were shown, so the panel
            // can stay hidden here.
            for (int j = 0; j < panel.options->count(); ++j)
                QCOMPARE(panel.options->widget(j)->isVisibleTo(&panel), i == j);
            QVERIFY(panel.tool_buttons.value(TOOLS[i].first)->isChecked());
        }
        // Switched on and off again, to show that the caption and the minimum width of 116 come
        // back.
        panel.set_icon_only(true);
        QCOMPARE(panel.tool_buttons.value(PEN)->text(), QString());
        QCOMPARE(panel.tool_buttons.value(PEN)->width(), 32);
        panel.set_icon_only(false);
        QCOMPARE(panel.tool_buttons.value(PEN)->text(), QStringLiteral("Stift"));
        QCOMPARE(panel.tool_buttons.value(PEN)->minimumWidth(), 116);
        // With room to spare the page's stretch takes it; slider and spin box
        // stay side by side.
        panel.select_tool(PEN);
        panel.resize(1800, panel.sizeHint().height());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Layout changes wait as posted events; delivering them now settles the geometry before it
        // is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(panel.pen_width->width(), 198);
        // right() is the slider's last column, so + 1 gives the first free one, and 6 is the gap
        // before the spin box.
        QCOMPARE(panel.pen_width->spin_box()->x(), panel.pen_width->slider()->geometry().right() + 1 + 6);
        // The third argument makes the panel compact: it has a bottom row, and the tool buttons
        // lose their minimum width.
        ToolPanel compact(nullptr, nullptr, true);
        QVERIFY(compact.bottom_row());
        QCOMPARE(compact.tool_buttons.value(PEN)->minimumWidth(), 0);
    }

    // The text tool's family list: found case-insensitively or as the family
    // a font resolves to, and built without Qt's image plugins.
    void font_family_box()
    {
        // Built before the memory map is read, so whatever its font list loads is in the map. The
        // map covers the whole process, so libraries loaded by earlier tests count too.
        ToolPanel panel;
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("imageformats"));

        FontFamilyBox box;
        QSignalSpy changed(&box, &FontFamilyBox::currentFontChanged);
        // Lower case on purpose: the box must find the entry and report it once, in the spelling
        // of the list.
        box.setCurrentFont(QFont(QStringLiteral("dejavu sans")));
        QCOMPARE(box.currentText(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<QFont>().family(), QStringLiteral("DejaVu Sans"));
        // No such family exists, so the box has to show the one the font system uses instead,
        // which QFontInfo names.
        const QFont missing(QStringLiteral("Keine solche Schrift"));
        box.setCurrentFont(missing);
        QCOMPARE(box.currentText(), QFontInfo(missing).family());
        QCOMPARE(box.currentFont().family(), box.currentText());
    }

    void icons_are_drawn()
    {
        const QIcon icon = tool_icon(PEN);
        const QImage off = icon.pixmap(QSize(36, 36), QIcon::Normal, QIcon::Off).toImage();
        const QImage on = icon.pixmap(QSize(36, 36), QIcon::Normal, QIcon::On).toImage();
        QCOMPARE(off.size(), QSize(36, 36));
        // A checked button must look different from an unchecked one.
        QVERIFY(off != on);
        // The corner is transparent, so the button's own background shows through.
        QCOMPARE(off.pixelColor(0, 0).alpha(), 0);
        // Redo is undo mirrored.
        const QImage undo = history_icon(false).pixmap(QSize(36, 36)).toImage();
        const QImage redo = history_icon(true).pixmap(QSize(36, 36)).toImage();
        // The barb end (7, 4) of undo sits at (11, 4) in redo; device pixels are doubled.
        QVERIFY(undo.pixelColor(14, 8).alpha() > 150);
        // The right side of undo is empty at this height, so the barb found there in redo can come
        // only from mirroring.
        QVERIFY(undo.pixelColor(22, 8).alpha() < 50);
        // In a picture 36 px wide, column 14 mirrors to 35 - 14 = 21, while the doubled coordinate
        // 11 gives 22, so either column may hold the stroke.
        QVERIFY(std::max(redo.pixelColor(21, 8).alpha(), redo.pixelColor(22, 8).alpha()) > 150);
        QVERIFY(redo.pixelColor(14, 8).alpha() < 50);
        // rgb() leaves out the transparency, so a softened edge pixel still compares by its
        // colour.
        QCOMPARE(undo.pixelColor(8, 14).rgb(), QColor(theme::PAPER).rgb());
    }
};

QTEST_MAIN(TestToolPanel)
#include "test_tool_panel.moc"
