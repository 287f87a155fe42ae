#include "bus_client.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "bus_service.h"
#include "logger.h"

namespace snaplark::app::bus_client {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("bus"));
    return instance;
}

bool name_owned(const QDBusConnection &bus)
{
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(BUS_NAME);
    return owned.isValid() && owned.value();
}

}  // namespace

bool bus_available() { return QDBusConnection::sessionBus().isConnected(); }

bool wait_for_program(int timeout_ms)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusServiceWatcher watcher(BUS_NAME, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    // Asked after the watcher is set up, so a name taken in between is seen.
    if (name_owned(bus))
        return true;
    loop.exec();
    return name_owned(bus);
}

bool start_program(const QString &executable, int timeout_ms)
{
    log().info(QStringLiteral("Kein laufendes Programm, starte %1").arg(executable));
    if (!QProcess::startDetached(executable, {})) {
        log().error(QStringLiteral("Snaplark Desktop konnte nicht gestartet werden."));
        return false;
    }
    if (!wait_for_program(timeout_ms)) {
        log().error(QStringLiteral("Snaplark Desktop ist nach dem Start nicht auf dem Sitzungsbus erschienen."));
        return false;
    }
    return true;
}

int call(const QString &method, const QVariantList &arguments, int timeout_ms)
{
    QDBusMessage message = QDBusMessage::createMethodCall(BUS_NAME, BUS_PATH, BUS_INTERFACE, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return 0;
    if (reply.errorName() == BUS_ERROR)
        log().error(reply.errorMessage());
    else
        log().error(QStringLiteral("Das laufende Programm antwortet nicht: %1").arg(reply.errorMessage()));
    return 1;
}

}  // namespace snaplark::app::bus_client
