#pragma once

#include <memory>

#include <QDBusConnection>
#include <QString>

namespace snaplark::platform {

// For a connection just opened with QDBusConnection::connectToBus, before its
// first call. Qt adds the connection's own bus name to its list of names on
// the bus thread without taking the connection's lock, while every call reads
// that list: a call right after connecting can read it while it grows, and
// crash. A call to the bus itself does not read the list, and its answer is
// handled after the name's announcement, which the bus sent earlier.
void settle_new_connection(QDBusConnection &bus);

// A private connection to the session bus named by DBUS_SESSION_BUS_ADDRESS
// at this moment, for one piece of work, closed again when the object goes.
// Nothing is shared with Qt's default connection, so a call here never waits
// behind another thread's.
class PrivateBus
{
public:
    explicit PrivateBus(const QString &purpose);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool connected() const { return _connection->isConnected(); }
    // Why the connection failed; empty when it did not.
    QString error() const;
    QDBusConnection &operator*() { return *_connection; }
    QDBusConnection *operator->() { return _connection.get(); }

private:
    QString _name;
    std::unique_ptr<QDBusConnection> _connection;
};

}  // namespace snaplark::platform
