// A stand-in for KDE's clipboard service on the private test bus. Control on
// /control, de.snaplark.Test: SetMode(mode, 0, 0) with mode ok or error;
// Calls() gives the texts handed to setClipboardContents, in order.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QStringList>

#include "fake_control.h"
#include "fake_service.h"

class Klipper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.klipper.klipper")
public:
    explicit Klipper(Control *control) : _control(control) {}

public slots:
    void setClipboardContents(const QString &text)
    {
        _control->calls << text;
        if (_control->mode == QLatin1String("error"))
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Klipper abgelehnt"));
    }
    QString getClipboardContents() { return _control->calls.value(_control->calls.size() - 1); }

private:
    Control *_control;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Control control;
    Klipper klipper(&control);
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/klipper"), &klipper, QDBusConnection::ExportAllSlots);
    return serve_on_bus(app, QStringLiteral("org.kde.klipper"));
}

#include "fake_klipper.moc"
