#include "platform.h"

#include <QApplication>

namespace snaplark::platform {

const QString NAME = QStringLiteral("Windows");
const QStringList SCREENSHOT_TOOLS_UI = {QStringLiteral("Auto")};
const QString DEPENDENCY_HELP;
const QString PRINT_KEY_HINT = QStringLiteral(
    "Windows 11 belegt die Druck-Taste mit dem Snipping Tool. Abschalten unter Einstellungen > "
    "Barrierefreiheit > Tastatur.");

bool is_wayland() { return false; }

bool in_flatpak() { return !qEnvironmentVariable("FLATPAK_ID").isEmpty(); }

bool on_kde() { return false; }

void configure_qt()
{
    // Region selection must match the screen at 125 % or 150 % scaling.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

std::unique_ptr<QCoreApplication> command_application(int &argc, char **argv)
{
    configure_qt();
    return std::make_unique<QApplication>(argc, argv);
}

void refresh_user_time() {}

void request_activation(QWindow *) {}

// The foreground window's cut comes from the Desktop Window Manager there.
std::optional<QRect> window_content_rect(unsigned long) { return std::nullopt; }

struct WindowsAside::State {
};
WindowsAside::WindowsAside(const QList<unsigned long> &) : _d(std::make_unique<State>()) {}
WindowsAside::~WindowsAside() = default;

// The notification area hands clicks over outside the toolkit's modality.
void let_tray_through_modal_dialogs(QObject *) {}

// Windows finds programs by their registry entries, not by desktop files.
void ensure_desktop_entry(const KWinGrant &) {}

Dependencies check_dependencies(const ScreenServices &)
{
    // Qt grabs the screen itself; there are no outside programs to look for.
    return {{}, {QStringLiteral("Eigene Aufnahme")}};
}

}  // namespace snaplark::platform
