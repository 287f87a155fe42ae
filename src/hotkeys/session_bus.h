#pragma once

#include <memory>

#include <QDBusConnection>
#include <QString>

namespace snaplark::hotkeys {

// A private connection to the session bus named by DBUS_SESSION_BUS_ADDRESS
// at this moment, closed again when the object goes. Nothing is shared with
// Qt's default connection, so a call here never waits behind another thread's.
class SessionBus
{
public:
    explicit SessionBus(const QString &purpose);
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool connected() const { return _connection->isConnected(); }
    // Why the connection failed; empty when it did not.
    QString error() const;
    QDBusConnection &operator*() { return *_connection; }
    QDBusConnection *operator->() { return _connection.get(); }

private:
    QString _name;
    std::unique_ptr<QDBusConnection> _connection;
};

// The text of an error reply: its message, else its name.
QString reply_error(const class QDBusMessage &reply);

}  // namespace snaplark::hotkeys
