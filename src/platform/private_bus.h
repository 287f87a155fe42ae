#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace snaplark::platform {

// For a connection just opened with QDBusConnection::connectToBus, before its
// first call. Qt adds the connection's own bus name to its list of names on
// the bus thread without taking the connection's lock, while every call reads
// that list: a call right after connecting can read it while it grows, and
// crash. A call to the bus itself does not read the list, and its answer is
// handled after the name's announcement, which the bus sent earlier.
inline void settle_new_connection(QDBusConnection &bus)
{
    if (!bus.isConnected())
        return;
    const QDBusMessage get_id = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    bus.call(get_id, QDBus::Block, 5000);
}

}  // namespace snaplark::platform
