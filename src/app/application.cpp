/*
 * Extends QApplication so that an exception from an event handler is logged and the event loop
 * goes on, and gives the program its name and German Qt texts. Event delivery also serves as the
 * trigger for loading fonts late, through a flag that is armed from outside and used up by the
 * next widget.
 */
#include "application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "constants.h"
#include "logger.h"
#include "theme.h"

namespace snaplark::app {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // Sent from QWidget's own constructor, before a subclass builds on it.
    if (fonts_waiting && event->type() == QEvent::Create && receiver->isWidgetType()) {
        // Cleared before the fonts are loaded, so events delivered during the loading cannot start
        // it a second time.
        fonts_waiting = false;
        theme::use_fonts(*this);
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        logger::log_unhandled(e);
    } catch (...) {
        logger::log_unhandled_unknown();
    }
    return false;
}

void set_identity(QApplication &application)
{
    application.setApplicationName(constants::APP_NAME);
    application.setApplicationVersion(constants::APP_VERSION);
    application.setOrganizationName(constants::APP_ORGANIZATION);
    application.setOrganizationDomain(constants::service_domain());
    application.setDesktopFileName(constants::APP_ID);
    application.setQuitOnLastWindowClosed(false);
    install_translations(application);
}

bool install_translations(QApplication &application)
{
    // The program speaks German whatever the session's locale; Qt's own
    // buttons and dialogs must not fall back to English beside it.
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);
    // Installing does not hand over ownership, so the application is made the parent and keeps the
    // translator alive while it is in use.
    auto *translator = new QTranslator(&application);
    const QStringList places = {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                                QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    // The first hit wins: Qt's own directory, then the one beside the executable.
    for (const QString &place : places) {
        if (translator->load(german, QStringLiteral("qtbase"), QStringLiteral("_"), place)) {
            application.installTranslator(translator);
            return true;
        }
    }
    delete translator;
    logger::get_logger(QStringLiteral("app"))
        .warning(QStringLiteral("Qt-Übersetzungen nicht gefunden, Standarddialoge bleiben englisch"));
    return false;
}

}  // namespace snaplark::app
