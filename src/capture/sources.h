#pragma once

#include <QString>
#include <QStringList>

namespace snaplark::capture {

// The sources the "Auto" setting tries on a Wayland desktop, in order, for
// the desktop that XDG_CURRENT_DESKTOP names (a colon-separated list, any
// case): "KWin", "Portal" or a screenshot program's name. Each desktop gets
// the readers that work there; an unknown one all of them, the portal last.
QStringList auto_sources(const QString &current_desktop);

}  // namespace snaplark::capture
