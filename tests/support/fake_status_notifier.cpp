// A stand-in for the desktop's status notifier watcher on the private test
// bus, with a host registered, so programs put their tray icon on the bus.
// Control on /control, de.snaplark.Test: Calls() gives one line per call:
// RegisterStatusNotifierItem|<service as sent>|<sender>.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>

#include "fake_control.h"
#include "fake_service.h"

class Watcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
public:
    explicit Watcher(Control *control) : _control(control) {}

    QStringList items() const { return _items; }
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        const QString sender = message().service();
        _control->calls << QStringList{QStringLiteral("RegisterStatusNotifierItem"), service, sender}.join(
            QLatin1Char('|'));
        // A bare object path means the item lives on the sender's connection.
        const QString item = service.startsWith(QLatin1Char('/')) ? sender + service : service;
        if (!_items.contains(item))
            _items << item;
        emit StatusNotifierItemRegistered(item);
    }

    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    Control *_control;
    QStringList _items;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Control control;
    Watcher watcher(&control);
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                           | QDBusConnection::ExportAllProperties);
    return serve_on_bus(app, QStringLiteral("org.kde.StatusNotifierWatcher"));
}

#include "fake_status_notifier.moc"
