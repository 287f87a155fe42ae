#include "bus_fake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSignalSpy>

#include "testenv.h"

namespace snaplark::testing {

namespace {

QDBusMessage control_call(const QString &bus_name, const QString &method, const QVariantList &args = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall(bus_name, QStringLiteral("/control"),
                                                      QStringLiteral("de.snaplark.Test"), method);
    msg.setArguments(args);
    return QDBusConnection::sessionBus().call(msg, QDBus::Block, 5000);
}

}  // namespace

BusFake::BusFake(const QString &program, const QString &bus_name) : _bus_name(bus_name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(bus_name, bus, QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(binary_dir() + QStringLiteral("/tests/support/") + program, QStringList());
    if (!_process.waitForStarted(5000))
        return;
    _ready = bus.interface()->isServiceRegistered(bus_name).value() || registered.wait(5000);
}

BusFake::~BusFake()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(_bus_name, bus, QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    _process.kill();
    _process.waitForFinished(5000);
    if (bus.interface()->isServiceRegistered(_bus_name).value())
        gone.wait(5000);
}

void BusFake::set_mode(const QString &mode) { set_mode(mode, 0, 0); }

void BusFake::set_mode(const QString &mode, int width, int height)
{
    control_call(_bus_name, QStringLiteral("SetMode"), {mode, width, height});
}

QStringList BusFake::calls() const
{
    return control_call(_bus_name, QStringLiteral("Calls")).arguments().value(0).toStringList();
}

}  // namespace snaplark::testing
