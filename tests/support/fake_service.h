#pragma once

// How a fake on the private test bus goes live: it owns its bus name before
// it tells the test so ("ready <unique connection name>" on standard
// output, read by BusFake), and when it cannot, it says why on standard
// error and exits with 1.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QString>

inline int serve_on_bus(QCoreApplication &app, const QString &bus_name)
{
    const QByteArray program = QCoreApplication::applicationName().toLocal8Bit();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "%s: no session bus: %s\n", program.constData(),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        bus_name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        const QString owner = bus.interface()->serviceOwner(bus_name).value();
        std::fprintf(stderr, "%s: cannot own %s: %s\n", program.constData(), qPrintable(bus_name),
                     qPrintable(!reply.isValid() ? reply.error().message()
                                                 : QStringLiteral("already owned by %1").arg(owner)));
        return 1;
    }
    std::printf("ready %s\n", qPrintable(bus.baseService()));
    std::fflush(stdout);
    return app.exec();
}
