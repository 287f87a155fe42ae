#include "application.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QScrollBar>
#include <QTranslator>

#include "constants.h"
#include "logger.h"
#include "theme.h"

namespace snaplark::app {

namespace {

bool holds_a_value(QObject *object)
{
    // A scroll bar is a slider too, and the very thing that should scroll.
    return qobject_cast<QComboBox *>(object) || qobject_cast<QAbstractSpinBox *>(object)
           || (qobject_cast<QAbstractSlider *>(object) && !qobject_cast<QScrollBar *>(object));
}

class WheelGuard : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && holds_a_value(watched)) {
            // With Qt's default the wheel itself hands such a control the
            // focus before it turns it.
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && holds_a_value(watched)
                   && !static_cast<QWidget *>(watched)->hasFocus()) {
            // Left unaccepted, the application hands it on to the parents:
            // the scroll area around takes it.
            event->ignore();
            return true;
        }
        return false;
    }
};

}  // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event)
{
    // Sent from QWidget's own constructor, before a subclass builds on it.
    if (fonts_waiting && event->type() == QEvent::Create && receiver->isWidgetType()) {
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
    install_wheel_guard(application);
}

void install_wheel_guard(QApplication &application)
{
    const QString name = QStringLiteral("wheelGuard");
    if (application.findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *guard = new WheelGuard(&application);
    guard->setObjectName(name);
    application.installEventFilter(guard);
}

bool install_translations(QApplication &application)
{
    // The program speaks German whatever the session's locale; Qt's own
    // buttons and dialogs must not fall back to English beside it.
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);
    auto *translator = new QTranslator(&application);
    const QStringList places = {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                                QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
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
