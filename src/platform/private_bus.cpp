/*
 * Opens a session bus connection under a name of its own, makes one blocking round trip on it, and
 * closes it by that name in the destructor. A failed connection throws nothing here: the object
 * exists all the same, and error() turns its state into a text.
 */
#include "private_bus.h"

#include <QAtomicInteger>
#include <QDBusError>
#include <QDBusMessage>

namespace snaplark::platform {

void settle_new_connection(QDBusConnection &bus)
{
    if (!bus.isConnected())
        return;
    const QDBusMessage get_id = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    bus.call(get_id, QDBus::Block, 5000);
}

PrivateBus::PrivateBus(const QString &purpose)
{
    static QAtomicInteger<int> counter;
    // Qt hands out the same connection for the same name, so the counter keeps two objects with
    // one purpose apart: snaplark-x-0, then snaplark-x-1.
    _name = QStringLiteral("snaplark-%1-%2").arg(purpose).arg(counter.fetchAndAddRelaxed(1));
    // Without an address libdbus would try to launch a bus of its own.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    _connection = std::make_unique<QDBusConnection>(
        address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, _name)
                          : QDBusConnection::connectToBus(address, _name));
    settle_new_connection(*_connection);
}

PrivateBus::~PrivateBus()
{
    // Our handle goes first; disconnectFromBus() then drops the reference Qt keeps under the name.
    _connection.reset();
    QDBusConnection::disconnectFromBus(_name);
}

QString PrivateBus::error() const
{
    if (_connection->isConnected())
        return {};
    const QDBusError error = _connection->lastError();
    if (!error.message().isEmpty())
        return error.message();
    return error.isValid() ? error.name() : QStringLiteral("keine Adresse des Session-Busses");
}

}  // namespace snaplark::platform
