// The application-wide style sheet, built from the palette.
#include <QColor>
#include <QDir>

#include "paths.h"
#include "theme.h"

namespace snaplark::theme {

namespace {

// Turns an opaque palette colour into the rgba() text of a Qt style sheet. The percentage becomes
// an alpha on the 0 to 255 scale, not the 0 to 1 of web CSS: DANGER (#d64545) at 14 gives
// rgba(214, 69, 69, 36). Nothing is clamped here, so callers must stay within 0 to 100; 110 would
// come out as 281.
QString translucent(const QString &hex, int percent)
{
    // A string that QColor cannot parse gives an invalid colour whose channels read as 0, so a
    // typo in the palette shows up as translucent black and not as an error.
    const QColor c(hex);
    // The alpha is computed in floating point and then rounded: 14 percent is 35.7 and becomes 36,
    // where integer division would cut it to 35. Chaining arg() works because the inserted numbers
    // never contain a % marker of their own.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(qRound(255.0 * percent / 100.0));
}

// url() values need forward slashes on every platform.
QString icon_url(const QString &name)
{
    // The quotes keep a path with spaces in one piece. On Windows a path such as C:\Program
    // Files\a.svg becomes url("C:/Program Files/a.svg"); left alone, the backslashes would be read
    // as CSS escapes. On other platforms the separator conversion changes nothing.
    return QStringLiteral("url(\"%1\")").arg(QDir::fromNativeSeparators(paths::icon_path(name)));
}

}  // namespace

// Builds the sheet in three steps: the translucent tints are computed, a template holding @NAME
// tokens is laid out, and each token is replaced by its palette value, icon url or gradient.
// Nothing is cached, so every call repeats the work; apply_styles() calls it once per run of its
// own. To add a colour, put the token in the template and a matching entry in the values list
// below.
QString stylesheet()
{
    // SAFELIGHT #35c8f0 is 53, 200, 240 and 8 percent of 255 is 20.4, so this is rgba(53, 200,
    // 240, 20). It fills the update banner faintly enough for the label text to stay readable.
    const QString accent8 = translucent(SAFELIGHT, 8);
    // Alpha 89, from 89.25: the banner's border uses the same hue as its fill but has to stand out
    // from it.
    const QString accent35 = translucent(SAFELIGHT, 35);
    // Alpha 33, from 33.15. This one tint marks what is selected or checked: segments, style
    // toggles, list and menu items, and the combo box popup. Changing the percentage shifts them
    // all together.
    const QString accent13 = translucent(SAFELIGHT, 13);
    // The background of danger and clear buttons under the pointer or with focus; at rest they
    // look like ordinary buttons.
    const QString danger14 = translucent(DANGER, 14);

    // Rule order and specificity both matter. "QDialog QWidget" outranks a plain "QLineEdit" rule,
    // so dialog fields and buttons have their backgrounds restated. Among equals the later rule
    // wins: a segment both checked and hovered keeps the checked text colour, and a disabled
    // switch shows its disabled image even when on. Names after # are object names set by the
    // widgets. Selectors such as [state="error"] read dynamic properties, which Qt does not
    // re-evaluate by itself: after changing one, the widget must be polished again. Middle and
    // last segments drop their left border so that neighbours share one line.
    QString css = QStringLiteral(R"CSS(
QWidget { background: @BLACK; font-family: "Chivo", "Segoe UI", "Helvetica Neue", sans-serif; font-size: 9pt; }
QDialog, QMessageBox, QDialog QWidget, QMessageBox QWidget { background: @SURFACE; }
QLabel { color: @MUTED; background: transparent; }
QDialog QLabel, QMessageBox QLabel, QDialog QCheckBox, QDialog QPushButton, QMessageBox QPushButton { background: transparent; }
QDialog QLineEdit, QDialog QComboBox, QDialog QSpinBox { background: @FIELD; }
QLabel#wordmark, QLabel#heading { color: @PAPER; font-size: 12pt; font-weight: 700; }
QLabel#section { color: @PAPER; font-weight: 600; padding-top: 6px; }
QLabel#status { color: @MUTED; }
QLabel#status[state="ok"] { color: @SAFELIGHT; }
QLabel#status[state="error"] { color: @DANGER_TEXT; }
QLabel#lastUrl { color: @SAFELIGHT; background: @FIELD; border: 1px solid @LINE_SOFT; border-radius: @RADIUS; padding: 7px 8px; }
QLabel#lastUrl[empty="true"] { color: @MUTED; }
QLabel#subtitle, QLabel#hint { color: @MUTED; font-size: 8pt; }
QLabel#code { color: @SAFELIGHT; font-size: 18pt; font-weight: 700; letter-spacing: 3px; padding: 10px; background: @FIELD; border: 1px solid @LINE; border-radius: @RADIUS; }
QLabel#keyDisplay { color: @SAFELIGHT; font-size: 16pt; font-weight: 700; padding: 10px; background: @FIELD; border: 1px solid @LINE; border-radius: @RADIUS; }
QLabel#keyDisplay[recorded="true"] { border-color: @SAFELIGHT; }
QLabel#statusDot { background: @LINE; border-radius: 4px; }
QLabel#statusDot[active="true"] { background: @SAFELIGHT; }
QFrame#prism { background: @PRISM; border: none; }
QFrame#updateBanner { background: @ACCENT8; border: 1px solid @ACCENT35; border-radius: @RADIUS; }
QFrame#updateBanner QLabel { background: transparent; }
QFrame#updateBanner QPushButton#primaryButton { padding: 4px 12px; }
QPushButton { background: transparent; color: @PAPER; border: 1px solid @LINE; border-radius: @RADIUS; padding: 6px 12px; font-weight: 600; }
QPushButton:hover { border-color: @SAFELIGHT; color: @SAFELIGHT; }
QPushButton:focus { border-color: @SAFELIGHT; }
QPushButton:pressed { background: @RAISED; }
QPushButton:disabled { color: @LINE; border-color: @LINE_SOFT; }
QPushButton#primaryButton { background: @SAFELIGHT; border-color: @SAFELIGHT; color: @ON_SAFELIGHT; letter-spacing: 0.5px; }
QPushButton#primaryButton:hover, QPushButton#primaryButton:focus { background: @SAFELIGHT_HOT; border-color: @SAFELIGHT_HOT; }
QPushButton#primaryButton:disabled { background: @RAISED; border-color: @RAISED; color: @MUTED; }
QPushButton#iconButton, QPushButton#clearButton { padding: 0px; min-width: 24px; min-height: 24px; }
QPushButton#linkButton { border: none; color: @MUTED; font-weight: 400; padding: 2px 0px; }
QPushButton#linkButton:hover, QPushButton#linkButton:focus { color: @SAFELIGHT; }
QPushButton#dangerButton:hover, QPushButton#dangerButton:focus, QPushButton#clearButton:hover, QPushButton#clearButton:focus { background: @DANGER14; border-color: @DANGER; color: @DANGER_TEXT; }
QPushButton#segment { background: @FIELD; color: @MUTED; border-radius: 0px; padding: 7px 0px; }
QPushButton#segment[position="first"] { border-top-left-radius: @RADIUS; border-bottom-left-radius: @RADIUS; }
QPushButton#segment[position="last"] { border-top-right-radius: @RADIUS; border-bottom-right-radius: @RADIUS; }
QPushButton#segment[position="middle"], QPushButton#segment[position="last"] { border-left: none; }
QPushButton#segment:hover { color: @PAPER; border-color: @LINE; }
QPushButton#segment:checked { background: @ACCENT13; color: @SAFELIGHT; }
QPushButton#segment[compact="true"] { padding: 7px 10px; }
QFrame#captureToolbar { background: @BLACK; border: 1px solid @LINE; border-radius: @RADIUS; }
QListWidget#galleryGrid { background: @FIELD; border: 1px solid @LINE_SOFT; }
QListWidget#keptList { background: @FIELD; color: @PAPER; border: 1px solid @LINE_SOFT; border-radius: @RADIUS; outline: none; }
QListWidget#keptList::item { padding: 2px 4px; }
QListWidget#keptList::item:selected { background: @ACCENT13; color: @SAFELIGHT; }
QPushButton#retryButton { border-color: @DANGER; color: @DANGER_TEXT; padding: 4px 12px; }
QToolButton#menuButton { background: transparent; color: @MUTED; border: 1px solid transparent; border-radius: @RADIUS; font-size: 13pt; padding: 0px 6px; }
QToolButton#menuButton:hover, QToolButton#menuButton:pressed { color: @SAFELIGHT; border-color: @LINE; }
QToolButton#menuButton::menu-indicator { image: none; width: 0px; }
QToolButton#saveButton { background: transparent; color: @PAPER; border: 1px solid @LINE; border-radius: @RADIUS; padding: 5px 12px; padding-right: 24px; font-weight: 600; }
QToolButton#saveButton:hover { border-color: @SAFELIGHT; color: @SAFELIGHT; }
QToolButton#saveButton:pressed { background: @RAISED; }
QToolButton#saveButton::menu-button { border-left: 1px solid @LINE; width: 18px; }
QToolButton#colorButton, QToolButton#styleToggle { background: @FIELD; color: @PAPER; border: 1px solid @LINE; border-radius: @RADIUS; padding: 0px; }
QToolButton#colorButton:hover, QToolButton#styleToggle:hover { border-color: @SAFELIGHT; }
QToolButton#colorButton::menu-indicator { image: none; width: 0px; }
QToolButton#styleToggle:checked { background: @ACCENT13; color: @SAFELIGHT; border-color: @SAFELIGHT; }
QSlider::groove:horizontal { height: 4px; background: @LINE; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @SAFELIGHT; border-radius: 2px; }
QSlider::handle:horizontal { background: @PAPER; border: 2px solid @SAFELIGHT; width: 10px; margin: -5px 0px; border-radius: 7px; }
QSlider::handle:horizontal:hover { background: @SAFELIGHT; }
QLineEdit, QComboBox, QSpinBox { background: @FIELD; border: 1px solid @LINE; border-radius: @RADIUS; padding: 5px 8px; selection-background-color: @SAFELIGHT; selection-color: @ON_SAFELIGHT; }
QLineEdit:focus, QComboBox:focus, QComboBox:hover, QSpinBox:focus { border-color: @SAFELIGHT; }
QLineEdit:read-only { color: @MUTED; }
QLineEdit#hotkeyDisplay { color: @SAFELIGHT; font-weight: 700; }
QLineEdit#hotkeyDisplay[empty="true"] { color: @PLACEHOLDER; font-weight: 400; }
QComboBox::drop-down { border: none; width: 18px; }
QComboBox::down-arrow { image: @CHEVRON; width: 10px; height: 6px; }
QComboBox QAbstractItemView { background: @RAISED; color: @PAPER; border: 1px solid @LINE; outline: none; selection-background-color: @ACCENT13; selection-color: @SAFELIGHT; }
QSpinBox::up-button, QSpinBox::down-button { width: 0px; border: none; }
QCheckBox { color: @PAPER; spacing: 8px; background: transparent; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid @LINE; border-radius: 2px; background: @FIELD; }
QCheckBox::indicator:hover { border-color: @SAFELIGHT; }
QCheckBox::indicator:checked { background: @SAFELIGHT; border-color: @SAFELIGHT; }
QCheckBox#switch { spacing: 10px; }
QCheckBox#switch::indicator { width: 30px; height: 16px; border: none; background: transparent; image: @SWITCH_OFF; }
QCheckBox#switch::indicator:checked { image: @SWITCH_ON; }
QCheckBox#switch::indicator:disabled { image: @SWITCH_DISABLED; }
QCheckBox#switch:disabled { color: @MUTED; }
QGroupBox { border: 1px solid @LINE_SOFT; border-radius: @RADIUS; margin-top: 14px; padding: 12px 10px 10px 10px; color: @PAPER; font-weight: 600; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0px 4px; color: @PAPER; }
QScrollArea { border: none; }
QScrollBar:vertical { background: transparent; width: 8px; }
QScrollBar::handle:vertical { background: @LINE; border-radius: 3px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: @MUTED; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QScrollBar:horizontal { background: transparent; height: 8px; }
QScrollBar::handle:horizontal { background: @LINE; border-radius: 3px; min-width: 24px; }
QScrollBar::handle:horizontal:hover { background: @MUTED; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; border: none; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }
QMenu { background: @RAISED; color: @PAPER; border: 1px solid @LINE; padding: 4px; }
QMenu::item { padding: 5px 18px; border-radius: 2px; }
QMenu::item:selected { background: @ACCENT13; color: @SAFELIGHT; }
QMenu::separator { height: 1px; background: @LINE_SOFT; margin: 4px 6px; }
QToolTip { background: @RAISED; color: @PAPER; border: 1px solid @LINE; padding: 4px 6px; }
)CSS");

    // Longer names first so that @SAFELIGHT does not eat @SAFELIGHT_HOT.
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("@PLACEHOLDER"), PLACEHOLDER},
        {QStringLiteral("@SAFELIGHT_HOT"), SAFELIGHT_HOT},
        {QStringLiteral("@SWITCH_DISABLED"), icon_url(QStringLiteral("switch-disabled.svg"))},
        {QStringLiteral("@SWITCH_OFF"), icon_url(QStringLiteral("switch-off.svg"))},
        {QStringLiteral("@SWITCH_ON"), icon_url(QStringLiteral("switch-on.svg"))},
        {QStringLiteral("@CHEVRON"), icon_url(QStringLiteral("chevron-down.svg"))},
        {QStringLiteral("@ON_SAFELIGHT"), ON_SAFELIGHT},
        {QStringLiteral("@SAFELIGHT"), SAFELIGHT},
        {QStringLiteral("@DANGER_TEXT"), DANGER_TEXT},
        {QStringLiteral("@DANGER14"), danger14},
        {QStringLiteral("@DANGER"), DANGER},
        {QStringLiteral("@ACCENT35"), accent35},
        {QStringLiteral("@ACCENT13"), accent13},
        {QStringLiteral("@ACCENT8"), accent8},
        {QStringLiteral("@LINE_SOFT"), LINE_SOFT},
        {QStringLiteral("@LINE"), LINE},
        {QStringLiteral("@BLACK"), BLACK},
        {QStringLiteral("@SURFACE"), SURFACE},
        {QStringLiteral("@RAISED"), RAISED},
        {QStringLiteral("@FIELD"), FIELD},
        {QStringLiteral("@PAPER"), PAPER},
        {QStringLiteral("@MUTED"), MUTED},
        {QStringLiteral("@PRISM"), prism_gradient()},
        {QStringLiteral("@RADIUS"), RADIUS},
    };
    // Each pass replaces every occurrence in the whole text, so a token that is the beginning of
    // another must come after it. With @LINE first, @LINE_SOFT would turn into #2c3a42_SOFT;
    // @DANGER likewise has to follow @DANGER_TEXT and @DANGER14. @ON_SAFELIGHT is not at risk,
    // because the @ is part of the match. Later passes also see the values already inserted, so a
    // value must not contain a token itself. A token without an entry stays in the sheet as
    // literal text.
    for (const auto &[name, value] : values)
        css.replace(name, value);
    // The raw string starts and ends with a line break of its own; trimming removes both, and one
    // is put back so that the text ends in exactly one.
    return css.trimmed() + QLatin1Char('\n');
}

}  // namespace snaplark::theme
