#include "session_bus.h"

#include <QAtomicInteger>
#include <QDBusError>
#include <QDBusMessage>

#include "platform/private_bus.h"

namespace snaplark::hotkeys {

SessionBus::SessionBus(const QString &purpose)
{
    static QAtomicInteger<int> counter;
    _name = QStringLiteral("snaplark-%1-%2").arg(purpose).arg(counter.fetchAndAddRelaxed(1));
    // Without an address libdbus would try to launch a bus of its own.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    _connection = std::make_unique<QDBusConnection>(
        address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, _name)
                          : QDBusConnection::connectToBus(address, _name));
    platform::settle_new_connection(*_connection);
}

SessionBus::~SessionBus()
{
    _connection.reset();
    QDBusConnection::disconnectFromBus(_name);
}

QString SessionBus::error() const
{
    if (_connection->isConnected())
        return {};
    const QDBusError error = _connection->lastError();
    if (!error.message().isEmpty())
        return error.message();
    return error.isValid() ? error.name() : QStringLiteral("keine Adresse des Session-Busses");
}

QString reply_error(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}  // namespace snaplark::hotkeys
