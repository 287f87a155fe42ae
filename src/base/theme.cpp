/*
 * Gives the application its look: shipped fonts, palette and style sheet. apply() runs use_fonts()
 * and then apply_styles(), and ignores a font failure so that colours are set even without the
 * fonts. A FontConfigWarmup can read the font configuration on its own thread beforehand; wait()
 * must return before the first font is loaded.
 */
#include "theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

#include <system_error>

#include "paths.h"

#ifdef SNAPLARK_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace snaplark::theme {

FontConfigWarmup::FontConfigWarmup()
{
#ifdef SNAPLARK_HAVE_FONTCONFIG
    try {
        reader = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread to spare: the font database reads it when first used.
    }
#endif
}

FontConfigWarmup::~FontConfigWarmup() { wait(); }

void FontConfigWarmup::wait()
{
    // False when no thread was started or it was already joined, so wait() may be called
    // repeatedly and again by the destructor. Destroying a joinable std::thread would end the
    // program.
    if (reader.joinable())
        reader.join();
}

QString prism_gradient()
{
    QStringList stops;
    // Dividing by 4.0 spreads the five colours over 0.00, 0.25, 0.50, 0.75 and 1.00; another
    // number of colours needs another divisor.
    for (int i = 0; i < PRISM.size(); ++i)
        stops << QStringLiteral("stop:%1 %2").arg(i / 4.0, 0, 'f', 2).arg(PRISM.at(i));
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, %1)").arg(stops.join(QStringLiteral(", ")));
}

bool load_fonts()
{
    const QDir fonts(QDir(paths::resource_dir()).filePath(QStringLiteral("fonts")));
    bool any = false;
    for (const QString &name : FONT_FILES) {
        const QString file = fonts.filePath(name);
        // One usable file is enough for success; missing or unreadable ones are skipped.
        if (QFileInfo::exists(file) && QFontDatabase::addApplicationFont(file) >= 0)
            any = true;
    }
    return any;
}

bool use_fonts(QApplication &application)
{
    if (application.font().family() == FONT_FAMILY)
        return true;
    if (!load_fonts())
        return false;
    application.setFont(QFont(FONT_FAMILY, 9));
    return true;
}

void apply_styles(QApplication &application)
{
    QPalette palette = application.palette();
    palette.setColor(QPalette::PlaceholderText, QColor(PLACEHOLDER));
    // The text colour lives in the palette, not in the style sheet: a style
    // sheet colour would also become the placeholder colour of every field.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, QColor(PAPER));
    palette.setColor(QPalette::Link, QColor(SAFELIGHT));
    application.setPalette(palette);
    application.setStyleSheet(stylesheet());
}

void apply(QApplication &application)
{
    use_fonts(application);
    apply_styles(application);
}

}  // namespace snaplark::theme
