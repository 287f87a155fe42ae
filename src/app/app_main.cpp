#include "app_main.h"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>
#include <QTextStream>

#include "application.h"
#include "bus_client.h"
#include "bus_service.h"
#include "config.h"
#include "constants.h"
#include "errors.h"
#include "fileactions.h"
#include "kwin_screenshot.h"
#include "logger.h"
#include "main_window.h"
#include "paths.h"
#include "plain_text.h"
#include "platform.h"
#include "portal.h"
#include "scan_command.h"
#include "single_instance.h"
#include "theme.h"
#include "service/account.h"
#include "service/http_helper.h"
#include "update/update.h"
#include "utils.h"

namespace snaplark::app {

#ifdef Q_OS_WIN
// Declared outside the unnamed namespace to keep external linkage; inside it, the name would mean
// a separate function local to this unit.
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
    const QString self = paths::running_executable();
    return self.isEmpty() ? QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath() : self;
}

// How long a command waits for a program it started, or one still starting,
// to show up on the bus.
constexpr int START_WAIT_MS = 20000;
// A program that holds the lock is on the bus within its start; one that is
// not by then never will be (no bus of its own, or the name held by another).
constexpr int RUNNING_WAIT_MS = 3000;
constexpr int CALL_MS = 25000;
// An upload call is answered when its files are up.
constexpr int UPLOAD_CALL_MS = 10 * 60 * 1000;

const QString CAPTURE_USAGE = QStringLiteral("Aufruf: snaplark capture [area|fullscreen|window] [--delay SEKUNDEN]");

// The capture command's mode and delay; nullopt, with the reason told, when
// the arguments make no sense.
std::optional<QVariantList> capture_arguments(const QStringList &args, const logger::Logger &log)
{
    QString mode = app::BUS_CAPTURE_MODES.first();
    double delay_s = 0;
    bool mode_given = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        QString value;
        if (arg == QLatin1String("--delay")) {
            if (++i == args.size()) {
                log.error(CAPTURE_USAGE);
                return std::nullopt;
            }
            value = args[i];
        } else if (arg.startsWith(QLatin1String("--delay="))) {
            value = arg.mid(8);
        } else if (!mode_given && app::BUS_CAPTURE_MODES.contains(arg)) {
            mode = arg;
            mode_given = true;
            continue;
        } else {
            log.error(CAPTURE_USAGE);
            return std::nullopt;
        }
        bool ok = false;
        delay_s = value.toDouble(&ok);
        if (!ok || !(delay_s >= 0) || delay_s * 1000 > app::MAX_CAPTURE_DELAY_MS) {
            log.error(QStringLiteral("Ungültige Verzögerung: %1 (0 bis %2 Sekunden)")
                          .arg(value.left(20))
                          .arg(app::MAX_CAPTURE_DELAY_MS / 1000));
            return std::nullopt;
        }
    }
    return QVariantList{mode, static_cast<int>(delay_s * 1000)};
}

QStringList absolute_paths(const QStringList &files)
{
    QStringList result;
    for (const QString &file : files)
        result << QFileInfo(file).absoluteFilePath();
    return result;
}

// A command for the running program, or one the file manager runs; nullopt
// means "start the tray application". Where the program runs, uploads and
// edits are handed to it, so their links and clipboard live on with it;
// without it, or without a session bus, they run in this process.
std::optional<int> dispatch_command(int argc, char **argv, const QStringList &args, const logger::Logger &log)
{
    if (args.isEmpty())
        return std::nullopt;
    const QString first = args.first();
    if (first == QLatin1String("capture")) {
        const auto arguments = capture_arguments(args.mid(1), log);
        if (!arguments)
            return 1;
        QCoreApplication application(argc, argv);
        if (!bus_client::bus_available()) {
            log.error(QStringLiteral("Kein Sitzungsbus: snaplark capture erreicht das Programm nicht."));
            return 1;
        }
        const auto running = running_instance();
        const bool reached = running ? bus_client::wait_for_program(*running, START_WAIT_MS)
                                     : bus_client::start_program(executable_path(argv), START_WAIT_MS);
        if (!reached) {
            log.error(QStringLiteral("Snaplark Desktop ist auf dem Sitzungsbus nicht erreichbar."));
            return 1;
        }
        return bus_client::call(QStringLiteral("Capture"), *arguments, CALL_MS);
    }
    if (first == QLatin1String("scan")) {
        // Scripts read the findings; nothing else runs, nothing leaves the machine.
        QCoreApplication application(argc, argv);
        QTextStream out(stdout);
        return scan_files(args.mid(1), out);
    }
    const bool upload = first == QLatin1String("upload");
    const bool edit = first == QLatin1String("edit") || (!upload && QFileInfo(first).isFile());
    if (!upload && !edit)
        return std::nullopt;
    const QStringList files =
        first == QLatin1String("upload") || first == QLatin1String("edit") ? args.mid(1) : QStringList(args);
    if (files.isEmpty()) {
        log.error(QStringLiteral("%1: keine Datei angegeben").arg(first));
        return 1;
    }
    if (const auto running = running_instance()) {
        std::optional<int> status;
        {
            QCoreApplication application(argc, argv);
            if (bus_client::bus_available() && bus_client::wait_for_program(*running, RUNNING_WAIT_MS)) {
                status = upload ? bus_client::call(QStringLiteral("Upload"), {absolute_paths(files)}, UPLOAD_CALL_MS)
                                : bus_client::call(QStringLiteral("Edit"), {absolute_paths(files).first()}, CALL_MS);
            }
        }
        if (status)
            return status;
        log.warning(QStringLiteral("Das laufende Programm ist nicht erreichbar, der Befehl läuft für sich."));
    }
    const bool ok = upload ? fileactions::upload_files(files) : fileactions::edit_file(files.first());
    return ok ? 0 : 1;
}

// The window's operations as the session bus offers them.
std::unique_ptr<BusService> publish_bus_service(SnaplarkWindow &window)
{
    BusService::Handlers handlers;
    handlers.capture = [&window](int mode, int delay_ms) {
        return window.capture_as(constants::SCREENSHOT_MODES_UI.value(mode), delay_ms);
    };
    handlers.upload = [&window](const QStringList &files, std::function<void(const QString &)> done) {
        return window.upload_files(files, std::move(done));
    };
    handlers.edit = [&window](const QString &file) { return window.edit_file(file); };
    handlers.show_window = [&window] { window.show_window(); };
    handlers.open_gallery = [&window] { window.open_gallery(); };
    auto service = std::make_unique<BusService>(std::move(handlers));
    service->publish();
    return service;
}

int run_tray_application(int argc, char **argv, const logger::Logger &log)
{
    update::wait_for_previous();
    const auto lock = take_single_instance_lock();
    if (!lock) {
        log.warning(QStringLiteral("Läuft bereits, diese Instanz beendet sich."));
        // The user asked for the program: the running one shows its window.
        const auto running = running_instance();
        QCoreApplication application(argc, argv);
        if (!running || !bus_client::bus_available() || !bus_client::wait_for_program(*running, RUNNING_WAIT_MS))
            return 0;
        return bus_client::call(QStringLiteral("ShowWindow"), {}, CALL_MS);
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
    // Gone before the window it calls into.
    std::unique_ptr<BusService> bus_service;
    try {
        window = std::make_unique<SnaplarkWindow>(std::make_shared<OutsideWorld>(),
                                                  SnaplarkWindow::TraySetup::AfterFirstPaint);
        platform::let_tray_through_modal_dialogs(window.get());
        if (window->pages_deferred())
            application.load_fonts_with_next_widget();
        window->show_on_start();
        bus_service = publish_bus_service(*window);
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
        if (const auto status = dispatch_command(argc, argv, args, log))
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
