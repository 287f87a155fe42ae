/*
 * Opens a uniquely named session bus connection, waits out its first exchange with the bus, and
 * shares one deadline between that opening and the owner's first call.
 */
#include "private_bus.h"

#include <algorithm>

#include <QAtomicInteger>
#include <QDBusError>
#include <QDBusMessage>

namespace snaplark::platform {

void settle_new_connection(QDBusConnection &bus, int timeout_ms)
{
    if (!bus.isConnected())
        return;
    const QDBusMessage get_id = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // Only the wait matters, so the reply is dropped; a spent budget still yields 1 ms.
    bus.call(get_id, QDBus::Block, std::max(1, timeout_ms));
}

PrivateBus::PrivateBus(const QString &purpose, int first_call_ms) : _first_call(first_call_ms)
{
    static QAtomicInteger<int> counter;
    // Qt returns the existing connection for a name already in use, so the counter keeps each
    // object's connection separate.
    _name = QStringLiteral("snaplark-%1-%2").arg(purpose).arg(counter.fetchAndAddRelaxed(1));
    // Without an address libdbus would try to launch a bus of its own.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    _connection = std::make_unique<QDBusConnection>(
        address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, _name)
                          : QDBusConnection::connectToBus(address, _name));
    settle_new_connection(*_connection, static_cast<int>(_first_call.remainingTime()));
}

int PrivateBus::timeout(int timeout_ms)
{
    if (_first_made)
        return timeout_ms;
    // Asking uses up the budget, even if no call follows. With 3000 ms and 800 spent,
    // timeout(5000) gives 2200, then 5000.
    _first_made = true;
    return std::max(1, std::min(timeout_ms, static_cast<int>(_first_call.remainingTime())));
}

PrivateBus::~PrivateBus()
{
    // Qt keeps the connection open while a handle refers to it, so ours goes first.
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
