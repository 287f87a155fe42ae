/*
 * Sorts the desktop's name list into a family and derives two answers from it: which capture
 * sources to try in which order, and whether a full-screen window lets the desktop show through.
 * Both use family_of(), so a new desktop name is added in one place.
 */
#include "sources.h"

namespace snaplark::capture {

namespace {

enum class Family { Kde, Wlroots, Gnome, Other };

Family family_of(const QString &current_desktop)
{
    // wlroots compositors set their own name; none of them offers KWin's or
    // GNOME's reader, and grim speaks their screen-copy protocol.
    static const QStringList wlroots{"sway", "wlroots", "hyprland", "river", "wayfire", "labwc", "niri"};
    static const QStringList gnome{"gnome", "gnome-classic", "gnome-flashback", "unity", "budgie", "pantheon"};
    // The first recognised part decides and unknown ones are skipped: "ubuntu:GNOME" passes over
    // "ubuntu" and gives Gnome. An empty string gives Other.
    for (const QString &part : current_desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed().toLower();
        if (name == QLatin1String("kde"))
            return Family::Kde;
        if (wlroots.contains(name))
            return Family::Wlroots;
        if (gnome.contains(name))
            return Family::Gnome;
    }
    return Family::Other;
}

}  // namespace

QStringList auto_sources(const QString &current_desktop)
{
    switch (family_of(current_desktop)) {
    case Family::Kde:
        return {QStringLiteral("KWin"), QStringLiteral("Portal"), QStringLiteral("spectacle")};
    case Family::Wlroots:
        return {QStringLiteral("grim"), QStringLiteral("Portal")};
    case Family::Gnome:
        return {QStringLiteral("Portal"), QStringLiteral("gnome-screenshot")};
    case Family::Other:
        break;
    }
    return {QStringLiteral("KWin"), QStringLiteral("spectacle"), QStringLiteral("grim"),
            QStringLiteral("gnome-screenshot"), QStringLiteral("Portal")};
}

bool shows_under_fullscreen(const QString &current_desktop)
{
    const Family family = family_of(current_desktop);
    // An unknown desktop counts as showing what lies beneath, just like KDE.
    return family != Family::Wlroots && family != Family::Gnome;
}

}  // namespace snaplark::capture
