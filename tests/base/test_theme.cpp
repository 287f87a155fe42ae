/*
 * Checks the theme both as text and as drawn pixels. initTestCase() applies it once to the whole
 * application; later tests build widgets, show them, grab their picture and look for exact theme
 * colours in it. The widgets are picked out by object name and by properties such as "state", so
 * those have to be set before a widget is polished, or the widget polished again. The last test
 * puts the styled widgets into one window and saves the picture for a person to look at.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <QtTest>

#include "paths.h"
#include "support/testenv.h"
#include "theme.h"

namespace theme = snaplark::theme;

namespace {

// Counts exact matches of red, green and blue; the mask removes the alpha byte from both sides.
// Blended pixels at the edges of letters do not count, which is why the tests draw solid blocks
// and ask for a minimum instead of an exact number.
int count_color(const QImage &image, QRgb color)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) & 0xffffff) == (color & 0xffffff);
    return n;
}

// Qt picks the matching style rules when a widget is polished, and setting a property later does
// not repeat that. Without this pair of calls a changed "state" could keep its old look.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

QString screenshot_dir() { return snaplark::testing::screenshot_dir(); }

}  // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { theme::apply(*qApp); }

    void prism_gradient_has_five_stops()
    {
        // Five stops leave four equal gaps, hence steps of 0.25. With y the same at both ends the
        // colours run from left to right.
        QCOMPARE(theme::prism_gradient(),
                 QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0.00 #ff4b28, stop:0.25 #ffab4d, "
                                "stop:0.50 #6ee7a0, stop:0.75 #5ab9ff, stop:1.00 #a78bfa)"));
    }

    void stylesheet_names_fonts_and_icons()
    {
        const QString css = theme::stylesheet();
        QVERIFY(css.contains(QStringLiteral("font-family: \"Chivo\", \"Segoe UI\", \"Helvetica Neue\", sans-serif")));
        // Each icon is checked twice: the sheet must name its full path, and the file must exist,
        // since a sheet with a dead path is still valid text.
        for (const QString &icon : {QStringLiteral("chevron-down.svg"), QStringLiteral("switch-on.svg"),
                                   QStringLiteral("switch-off.svg"), QStringLiteral("switch-disabled.svg")}) {
            const QString url = QStringLiteral("url(\"%1\")").arg(snaplark::paths::icon_path(icon));
            QVERIFY2(css.contains(url), qPrintable(icon));
            QVERIFY(QFile::exists(snaplark::paths::icon_path(icon)));
        }
        // A backslash starts an escape in a style sheet, so Windows paths have to be written with
        // forward slashes.
        QVERIFY(!css.contains(QLatin1Char('\\')));
        QVERIFY(!css.contains(QLatin1Char('@')));  // every placeholder filled
    }

    void shipped_font_is_applied()
    {
        if (!QFile::exists(snaplark::paths::resource_dir() + QStringLiteral("/fonts/Chivo-Regular.ttf")))
            QSKIP("fonts not fetched");
        QLabel label(QStringLiteral("Schrift"));
        // The style sheet's font reaches a widget when it is polished, which otherwise happens at
        // the first show. Without this the label would still report its default font.
        label.ensurePolished();
        // QFontInfo names the font really used, whereas QFont would repeat the requested name even
        // after a fallback.
        QCOMPARE(QFontInfo(label.font()).family(), QStringLiteral("Chivo"));
    }

    void status_colors_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("color");
        QTest::newRow("error") << QStringLiteral("error") << theme::DANGER_TEXT;
        QTest::newRow("ok") << QStringLiteral("ok") << theme::SAFELIGHT;
        // An empty state has to match neither of the two rules and falls back to the muted colour.
        QTest::newRow("none") << QString() << theme::MUTED;
    }

    void status_colors()
    {
        QFETCH(QString, state);
        QFETCH(QString, color);
        QWidget window;
        // The block characters fill whole cells with the text colour, so there are plenty of
        // unblended pixels to count.
        auto *label = new QLabel(QStringLiteral("Hochgeladen ████"), &window);
        label->setObjectName(QStringLiteral("status"));
        label->setProperty("state", state);
        repolish(label);
        window.resize(240, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shot = label->grab().toImage();
        // grab() includes the background, so the count covers text pixels as long as the
        // background has another colour.
        QVERIFY(count_color(shot, QColor(color).rgb()) > 20);
        // The two colours of the other states must be absent altogether; a mix would mean that
        // more than one rule took effect.
        for (const QString &other : {theme::DANGER_TEXT, theme::SAFELIGHT, theme::MUTED})
            if (other != color)
                QCOMPARE(count_color(shot, QColor(other).rgb()), 0);
    }

    void backgrounds_of_windows_and_dialogs()
    {
        QWidget window;
        window.resize(100, 60);
        QDialog dialog;
        dialog.resize(100, 60);
        auto *field = new QLineEdit(&dialog);
        // The field covers x 10 to 89 and y 10 to 39. Pixel (2, 2) therefore shows the dialog and
        // (50, 25) the inside of the field, which stays empty so that no text lies over the
        // sample.
        field->setGeometry(10, 10, 80, 30);
        window.show();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(window.grab().toImage().pixel(2, 2) & 0xffffff, QColor(theme::BLACK).rgb() & 0xffffff);
        const QImage d = dialog.grab().toImage();
        QCOMPARE(d.pixel(2, 2) & 0xffffff, QColor(theme::SURFACE).rgb() & 0xffffff);
        // Fields inside dialogs keep their own background.
        QCOMPARE(d.pixel(50, 25) & 0xffffff, QColor(theme::FIELD).rgb() & 0xffffff);
    }

    void placeholder_is_not_drawn_like_text()
    {
        QLineEdit edit;
        // Placeholder and text use the same blocks, so the colour is what tells the two pictures
        // apart.
        edit.setPlaceholderText(QStringLiteral("██████"));
        edit.resize(200, 32);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        const QImage empty = edit.grab().toImage();
        QVERIFY(count_color(empty, QColor(theme::PLACEHOLDER).rgb()) > 20);
        // No pixel may have the normal text colour while the field is empty; the same colour must
        // appear once real text is set.
        QCOMPARE(count_color(empty, QColor(theme::PAPER).rgb()), 0);
        edit.setText(QStringLiteral("██████"));
        QVERIFY(count_color(edit.grab().toImage(), QColor(theme::PAPER).rgb()) > 20);
    }

    void widget_gallery_screenshot()
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Galerie"));
        // The layout belongs to the window and hands it every widget added below, directly or
        // through nested layouts, so nothing here needs deleting.
        auto *layout = new QVBoxLayout(&window);
        auto *prism = new QFrame;
        prism->setObjectName(QStringLiteral("prism"));
        prism->setFixedHeight(3);
        layout->addWidget(prism);
        auto *heading = new QLabel(QStringLiteral("Snaplark Desktop"));
        heading->setObjectName(QStringLiteral("heading"));
        layout->addWidget(heading);
        auto *hint = new QLabel(QStringLiteral("Angemeldet als anna@example.invalid"));
        hint->setObjectName(QStringLiteral("hint"));
        layout->addWidget(hint);
        auto *buttons = new QHBoxLayout;
        // Pairs of object name and label. The first name is empty, which shows a button without a
        // special rule.
        for (const auto &[name, text] : std::initializer_list<std::pair<QString, QString>>{
                 {QString(), QStringLiteral("Standard")},
                 {QStringLiteral("primaryButton"), QStringLiteral("Screenshot aufnehmen")},
                 {QStringLiteral("linkButton"), QStringLiteral("Abmelden")},
                 {QStringLiteral("dangerButton"), QStringLiteral("Löschen")}}) {
            auto *b = new QPushButton(text);
            b->setObjectName(name);
            buttons->addWidget(b);
        }
        layout->addLayout(buttons);
        auto *segments = new QHBoxLayout;
        // The segments have to touch to look like one control.
        segments->setSpacing(0);
        const QStringList positions{QStringLiteral("first"), QStringLiteral("middle"), QStringLiteral("last")};
        for (int i = 0; i < 3; ++i) {
            auto *s = new QPushButton(QStringList{QStringLiteral("Bereich"), QStringLiteral("Vollbild"),
                                                  QStringLiteral("Fenster")}[i]);
            s->setObjectName(QStringLiteral("segment"));
            s->setCheckable(true);
            s->setChecked(i == 0);
            // Set before the window is shown, so the first polish already sees it and repolish()
            // is not needed.
            s->setProperty("position", positions[i]);
            segments->addWidget(s);
        }
        layout->addLayout(segments);
        auto *group = new QGroupBox(QStringLiteral("Aufnahme"));
        auto *g = new QVBoxLayout(group);
        auto *combo = new QComboBox;
        combo->addItems({QStringLiteral("Auto"), QStringLiteral("KWin"), QStringLiteral("Portal")});
        g->addWidget(combo);
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(QStringLiteral("Dateiname"));
        g->addWidget(edit);
        // Text, checked, enabled: the rows give one switch that is on, one that is off, and one
        // that is disabled.
        for (const auto &[text, checked, enabled] : std::initializer_list<std::tuple<QString, bool, bool>>{
                 {QStringLiteral("Lupe anzeigen"), true, true},
                 {QStringLiteral("Benachrichtigungen"), false, true},
                 {QStringLiteral("Automatisch aktualisieren"), false, false}}) {
            auto *sw = new QCheckBox(text);
            sw->setObjectName(QStringLiteral("switch"));
            sw->setChecked(checked);
            sw->setEnabled(enabled);
            g->addWidget(sw);
        }
        // No object name here, so this one shows the ordinary check box next to the switches.
        auto *check = new QCheckBox(QStringLiteral("Direkter Link"));
        check->setChecked(true);
        g->addWidget(check);
        auto *slider = new QSlider(Qt::Horizontal);
        slider->setValue(40);
        g->addWidget(slider);
        layout->addWidget(group);
        // Both named states side by side; the state without a name is covered by status_colors().
        for (const QString &state : {QStringLiteral("ok"), QStringLiteral("error")}) {
            auto *status = new QLabel(state == QLatin1String("ok") ? QStringLiteral("Link kopiert")
                                                                   : QStringLiteral("Hochladen fehlgeschlagen"));
            status->setObjectName(QStringLiteral("status"));
            status->setProperty("state", state);
            layout->addWidget(status);
        }
        window.resize(460, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shot = window.grab().toImage();
        // save() returns false when the folder cannot be written, so the test also fails if the
        // picture could not be stored.
        QVERIFY(shot.save(screenshot_dir() + QStringLiteral("/app_theme_gallery.png")));
        // The primary button is drawn in the accent colour.
        QVERIFY(count_color(shot, QColor(theme::SAFELIGHT).rgb()) > 200);
    }
};

// Widgets and style sheets need a full QApplication, so the variant without a GUI would not do
// here.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
