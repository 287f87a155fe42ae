/*
 * Lets a command or second start reach the running program over the session bus. The caller first
 * waits until the bus name belongs to the expected process id, starting the program beforehand if
 * none runs, and only then sends the method call. The wait runs a local event loop, while the call
 * itself blocks. Outcomes come back as a bool or an exit status, with the reason logged.
 */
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

// Whether the name is held by the process `pid`: another instance on the
// same bus (another home, another runtime folder) is not the one meant.
bool owned_by(const QDBusConnection &bus, qint64 pid)
{
    // With no owner the reply is invalid, which counts as not owned.
    const QDBusReply<uint> owner = bus.interface()->servicePid(BUS_NAME);
    return owner.isValid() && owner.value() == pid;
}

}  // namespace

bool bus_available() { return QDBusConnection::sessionBus().isConnected(); }

bool wait_for_program(qint64 pid, int timeout_ms)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || pid <= 0)
        return false;
    QDBusServiceWatcher watcher(BUS_NAME, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QEventLoop loop;
    // The signal also comes when the name is released or goes to another process, so the owner's
    // pid is checked before the loop ends.
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop, [&] {
        if (owned_by(bus, pid))
            loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    // Asked after the watcher is set up, so a name taken in between is seen.
    if (owned_by(bus, pid))
        return true;
    loop.exec();
    // Owner change and time-out both end the loop; asking once more tells them apart.
    return owned_by(bus, pid);
}

bool start_program(const QString &executable, int timeout_ms)
{
    log().info(QStringLiteral("Kein laufendes Programm, starte %1").arg(executable));
    qint64 pid = 0;
    if (!QProcess::startDetached(executable, {}, QString(), &pid)) {
        log().error(QStringLiteral("Snaplark Desktop konnte nicht gestartet werden."));
        return false;
    }
    if (!wait_for_program(pid, timeout_ms)) {
        log().error(QStringLiteral("Snaplark Desktop ist nach dem Start nicht auf dem Sitzungsbus erschienen."));
        return false;
    }
    return true;
}

int call(const QString &method, const QVariantList &arguments, int timeout_ms)
{
    QDBusMessage message = QDBusMessage::createMethodCall(BUS_NAME, BUS_PATH, BUS_INTERFACE, method);
    message.setArguments(arguments);
    // A time-out or lost connection also arrives here, as an error message rather than a reply.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, timeout_ms);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return 0;
    // The service's own refusals are ready to show as they are; other errors get a sentence around
    // them.
    if (reply.errorName() == BUS_ERROR)
        log().error(reply.errorMessage());
    else
        log().error(QStringLiteral("Das laufende Programm antwortet nicht: %1").arg(reply.errorMessage()));
    return 1;
}

}  // namespace snaplark::app::bus_client
