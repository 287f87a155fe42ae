#include "application.h"

#include "constants.h"
#include "logger.h"

namespace snaplark::app {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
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
}

}  // namespace snaplark::app
