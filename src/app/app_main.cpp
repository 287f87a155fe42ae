#include "app_main.h"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#include "application.h"
#include "config.h"
#include "constants.h"
#include "errors.h"
#include "fileactions.h"
#include "kwin_screenshot.h"
#include "logger.h"
#include "main_window.h"
#include "plain_text.h"
#include "platform.h"
#include "portal.h"
#include "single_instance.h"
#include "theme.h"
#include "service/account.h"
#include "service/http_helper.h"
#include "update/update.h"
#include "utils.h"

namespace snaplark::app {

#ifdef Q_OS_WIN
QStringList native_arguments();
#endif

namespace {

QStringList arguments_of(int argc, char **argv)
{
#ifdef Q_OS_WIN
    // argv is in the ANSI code page; the system keeps the command line in UTF-16.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return native_arguments();
#else
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
#endif
}

QString executable_path(char **argv)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return self.isEmpty() ? QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath() : self;
}

// A command run by the file manager; nullopt means "start the tray application".
std::optional<int> dispatch_command(const QStringList &args, const logger::Logger &log)
{
    if (args.isEmpty())
        return std::nullopt;
    const QString first = args.first();
    if (first == QLatin1String("upload") || first == QLatin1String("edit")) {
        const QStringList files = args.mid(1);
        if (files.isEmpty()) {
            log.error(QStringLiteral("%1: keine Datei angegeben").arg(first));
            return 1;
        }
        const bool ok = first == QLatin1String("upload") ? fileactions::upload_files(files)
                                                          : fileactions::edit_file(files.first());
        return ok ? 0 : 1;
    }
    if (QFileInfo(first).isFile())
        return fileactions::edit_file(first) ? 0 : 1;
    return std::nullopt;
}

int run_tray_application(int argc, char **argv, const logger::Logger &log)
{
    update::wait_for_previous();
    const auto lock = take_single_instance_lock();
    if (!lock) {
        log.warning(QStringLiteral("Läuft bereits, diese Instanz beendet sich."));
        return 0;
    }
    update::hold_running_mutex();
    platform::configure_qt();
    // A signed-in start goes into the tray, where no font is needed until
    // something shows; reading the configuration ahead would only cost memory.
    std::optional<theme::FontConfigWarmup> font_config;
    if (!QFile::exists(account::account_path()))
        font_config.emplace();
    Application application(argc, argv);
    set_identity(application);
    platform::KWinGrant kwin_grant;
    kwin_grant.entry = [](const QString &executable, const QString &icon) {
        return kwin_screenshot::desktop_entry(executable, icon);
    };
    kwin_grant.executable = kwin_screenshot::running_executable;
    platform::ensure_desktop_entry(kwin_grant);
    // The fonts come with the window, after the tray icon is out.
    theme::apply_styles(application);
    if (font_config)
        font_config->wait();
    platform::ScreenServices screen_services;
    screen_services.kwin = kwin_screenshot::available;
    screen_services.portal = portal::available;
    const platform::Dependencies dependencies = utils::DependencyChecker::check_dependencies(screen_services);
    if (!dependencies.missing.isEmpty()) {
        theme::use_fonts(application);  // the warning may show
        config::Config config;
        utils::warn_about_missing_programs(dependencies.missing, config);
    }
    std::unique_ptr<SnaplarkWindow> window;
    try {
        window = std::make_unique<SnaplarkWindow>(nullptr, SnaplarkWindow::TraySetup::AfterFirstPaint);
        if (window->pages_deferred)
            application.load_fonts_with_next_widget();
        window->show_on_start();
        log.info(QStringLiteral("%1 %2, Werkzeuge: %3")
                     .arg(constants::APP_NAME, constants::APP_VERSION,
                          dependencies.available.join(QStringLiteral(", "))));
    } catch (const std::exception &e) {
        const QString text = error_text(e);
        log.exception(logger::Level::Error, QStringLiteral("Kritischer Fehler beim Start: %1").arg(text), e);
        theme::use_fonts(application);
        plain_text::critical(nullptr, constants::APP_NAME,
                             QStringLiteral("Das Programm konnte nicht starten:\n\n%1").arg(text));
        return 1;
    }
    const int status = application.exec();
    // The network helper is a child process: it ends with the program.
    http::helper::shut_down();
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    const logger::Logger log = logger::setup_logging();
    try {
        const QStringList args = arguments_of(argc, argv);
        log.info(QStringLiteral("Start %1 %2, Aufruf: %3, ausfuehrbar: %4, nach Update: %5")
                     .arg(constants::APP_NAME, constants::APP_VERSION,
                          args.isEmpty() ? QStringLiteral("-") : args.join(QLatin1Char(' ')),
                          executable_path(argv),
                          qEnvironmentVariableIsSet("SNAPLARK_WAIT_PID") ? QStringLiteral("ja")
                                                                         : QStringLiteral("nein")));
        if (const auto status = dispatch_command(args, log))
            return *status;
        return run_tray_application(argc, argv, log);
    } catch (const std::exception &e) {
        logger::log_unhandled(e);
    } catch (...) {
        logger::log_unhandled_unknown();
    }
    return 1;
}

}  // namespace snaplark::app
