#pragma once

#include <QString>
#include <QStringList>

namespace snaplark::capture {

// The sources the "Auto" setting tries on a Wayland desktop, in order, for
// the desktop that XDG_CURRENT_DESKTOP names (a colon-separated list, any
// case): "KWin", "Portal" or a screenshot program's name. Each desktop gets
// the readers that work there; an unknown one all of them, the portal last.
QStringList auto_sources(const QString &current_desktop);

// Whether a see-through full-screen window shows the desktop beneath it on
// that Wayland desktop. sway (and the other wlroots compositors) and GNOME
// Shell draw nothing under a full-screen window: black shows through.
bool shows_under_fullscreen(const QString &current_desktop);

}  // namespace snaplark::capture
