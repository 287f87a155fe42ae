// A stand-in for the desktop's notification server on the private test bus.
// Control on /control, de.snaplark.Test: SetMode(mode, 0, 0) with mode ok,
// markup (ok, and bodies are said to be read as markup), error (every
// Notify gets an error reply) or error-once (only the next one); Calls() gives one line per Notify:
// app|replaces_id|icon|summary|body|actions|hints|expire_timeout, the hints
// sorted as key=<dbus type>:value joined by ",".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "fake_control.h"
#include "fake_service.h"

namespace {

// Lets a test check the type a hint was sent with, not just its value: a byte and an int of 1 give
// "y" and "i". Types outside the list appear under their Qt name.
QString dbus_type(const QVariant &value)
{
    switch (static_cast<int>(value.userType())) {
    case QMetaType::UChar: return QStringLiteral("y");
    case QMetaType::Bool: return QStringLiteral("b");
    case QMetaType::Int: return QStringLiteral("i");
    case QMetaType::UInt: return QStringLiteral("u");
    case QMetaType::LongLong: return QStringLiteral("x");
    case QMetaType::ULongLong: return QStringLiteral("t");
    case QMetaType::QString: return QStringLiteral("s");
    default: return QString::fromLatin1(value.typeName());
    }
}

}  // namespace

// QDBusContext supplies sendErrorReply, which works only while a call from the bus is being
// handled.
class Notifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(Control *control) : _control(control) {}

public slots:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout)
    {
        QStringList hint_texts;
        // A byte is converted through toUInt so that it is written as a number, not as a
        // character: a byte 2 under "urgency" becomes "urgency=y:2".
        for (auto it = hints.begin(); it != hints.end(); ++it)
            hint_texts << it.key() + QLatin1Char('=') + dbus_type(it.value()) + QLatin1Char(':')
                              + (it.value().userType() == QMetaType::UChar ? QString::number(it.value().toUInt())
                                                                            : it.value().toString());
        hint_texts.sort();
        // Empty parts keep their place, so an entry such as "app|0||Title|Text||urgency=y:1|-1"
        // still has its eight parts. Nothing is escaped, so a test that splits entries should keep
        // "|" out of its texts.
        _control->calls << QStringList{app_name, QString::number(replaces_id), app_icon, summary, body,
                                       actions.join(QLatin1Char(',')), hint_texts.join(QLatin1Char(',')),
                                       QString::number(expire_timeout)}
                               .join(QLatin1Char('|'));
        // Copied before error-once is reset, because this call must still fail while the next one
        // succeeds.
        const QString mode = _control->mode;
        if (mode == QLatin1String("error-once"))
            _control->mode = QStringLiteral("ok");
        // The prefix matches both error and error-once. The call has been recorded by now, so
        // refused notifications appear in Calls() too.
        if (mode.startsWith(QLatin1String("error"))) {
            sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Refused"),
                           QStringLiteral("Benachrichtigungen abgelehnt"));
            // Ignored by QtDBus, as the error reply has already been sent.
            return 0;
        }
        // The id is the number of calls so far, so it is never 0. Refused calls count: after one
        // refusal the next notification gets 2. A replaced notification gets a new id as well.
        return static_cast<uint>(_control->calls.size());
    }

    // Mode "markup": a server that lays out markup in bodies.
    QStringList GetCapabilities()
    {
        if (_control->mode == QLatin1String("markup"))
            return {QStringLiteral("body"), QStringLiteral("body-markup")};
        return {QStringLiteral("body")};
    }

    QString GetServerInformation(QString &vendor, QString &version, QString &spec_version)
    {
        // On the bus the returned name comes first, followed by these reference parameters in
        // their declared order.
        vendor = QStringLiteral("snaplark-tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

    // Accepted without effect: it isn't recorded and no closing signal follows.
    void CloseNotification(uint) {}

private:
    Control *_control;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Declared before the notifications object, which keeps a plain pointer to it and so must be
    // destroyed first.
    Control control;
    Notifications notifications(&control);
    // Registration precedes serve_on_bus, so both paths answer by the time the name is requested.
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                       QDBusConnection::ExportAllSlots);
    return serve_on_bus(app, QStringLiteral("org.freedesktop.Notifications"));
}

#include "fake_notifications.moc"
