#pragma once

#include <memory>

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QString>

namespace snaplark::platform {

// For a connection just opened with QDBusConnection::connectToBus, before its
// first call. Qt adds the connection's own bus name to its list of names on
// the bus thread without taking the connection's lock, while every call reads
// that list: a call right after connecting can read it while it grows, and
// crash. A call to the bus itself does not read the list, and its answer is
// handled after the name's announcement, which the bus sent earlier. Waits at
// most `timeout_ms` for that answer.
void settle_new_connection(QDBusConnection &bus, int timeout_ms);

// A private connection to the session bus named by DBUS_SESSION_BUS_ADDRESS
// at this moment, for one piece of work, closed again when the object goes.
// Nothing is shared with Qt's default connection, so a call here never waits
// behind another thread's.
class PrivateBus
{
public:
    // `first_call_ms`: what opening the connection and the first call may
    // take together.
    PrivateBus(const QString &purpose, int first_call_ms);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool connected() const { return _connection->isConnected(); }
    // Why the connection failed; empty when it did not.
    QString error() const;
    // The reply time-out for a call of at most `timeout_ms`: the first call
    // gets only what opening the connection left of its budget.
    int timeout(int timeout_ms);
    QDBusConnection &operator*() { return *_connection; }
    QDBusConnection *operator->() { return _connection.get(); }

private:
    QString _name;
    std::unique_ptr<QDBusConnection> _connection;
    QDeadlineTimer _first_call;
    bool _first_made = false;
};

}  // namespace snaplark::platform
