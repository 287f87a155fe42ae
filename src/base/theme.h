#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <thread>

class QApplication;

namespace snaplark::theme {

inline const QString BLACK = QStringLiteral("#080a0c");
inline const QString SURFACE = QStringLiteral("#111619");
inline const QString RAISED = QStringLiteral("#171e23");
inline const QString FIELD = QStringLiteral("#0b0e10");
inline const QString LINE = QStringLiteral("#2c3a42");
inline const QString LINE_SOFT = QStringLiteral("#1f2a30");
inline const QString PAPER = QStringLiteral("#e6eef2");
inline const QString MUTED = QStringLiteral("#8399a5");
inline const QString PLACEHOLDER = QStringLiteral("#6d7f8a");
inline const QString SAFELIGHT = QStringLiteral("#35c8f0");
inline const QString SAFELIGHT_HOT = QStringLiteral("#5ad8fb");
inline const QString ON_SAFELIGHT = QStringLiteral("#04161c");
inline const QString DANGER = QStringLiteral("#d64545");
inline const QString DANGER_TEXT = QStringLiteral("#ff8f8f");
inline const QStringList PRISM = {QStringLiteral("#ff4b28"), QStringLiteral("#ffab4d"),
                                  QStringLiteral("#6ee7a0"), QStringLiteral("#5ab9ff"),
                                  QStringLiteral("#a78bfa")};
inline const QString RADIUS = QStringLiteral("3px");
inline const QString FONT_FAMILY = QStringLiteral("Chivo");
inline const QStringList FONT_FILES = {QStringLiteral("Chivo-Regular.ttf"),
                                       QStringLiteral("Chivo-SemiBold.ttf"),
                                       QStringLiteral("Chivo-Bold.ttf")};

// Reads the system's font configuration on another core while the
// application object is made; loading the first font would otherwise wait
// for it. Does nothing where Qt does not use fontconfig.
class FontConfigWarmup
{
public:
    FontConfigWarmup();
    ~FontConfigWarmup();
    FontConfigWarmup(const FontConfigWarmup &) = delete;
    FontConfigWarmup &operator=(const FontConfigWarmup &) = delete;
    // Before the first font is loaded: two first readings would each build it.
    void wait();

private:
    std::thread reader;
};

QString prism_gradient();
bool load_fonts();
// The shipped fonts, loaded once and made the application's font; false when
// they are missing. Loading them builds the font database, which a program
// starting into the tray does only after its icon is out.
bool use_fonts(QApplication &application);
// Palette and style sheet, without the fonts.
void apply_styles(QApplication &application);
// Both of the above.
void apply(QApplication &application);
QString stylesheet();

}  // namespace snaplark::theme
