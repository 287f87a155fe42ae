// A stand-in for KDE's global shortcut service on the private test bus, in the
// method shape of KDE Frameworks 6 (doRegister, shortcutKeys, setShortcutKeys)
// or 5 (doRegister, shortcut, setShortcut), or offering neither. ServiceControl on
// /control (de.snaplark.Test): SetMode(shape, delay_ms, refuse) with shape
// kf6, kf5 or none; every answer comes delay_ms late; refuse != 0 makes the
// set methods answer with an error. Store(shortcut_id, code) gives an action
// a key (code 0: none); Press(shortcut_id) announces its press. Calls() gives, per call,
// "method|component,shortcut,name,description|keys", keys as the codes of
// each sequence joined by " " and the sequences by ";", and "|flags" after
// the set methods. A set answers with the key stored; a key given with the
// set flag alone gives way to one stored already, as the service does.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "fake_service.h"

// One shortcut as a list of key codes. It is a type of its own because the newer methods wrap each
// list in a D-Bus structure, giving a(ai), where the older ones pass a bare ai.
struct KeySequence {
    QList<int> keys;
};
Q_DECLARE_METATYPE(KeySequence)

QDBusArgument &operator<<(QDBusArgument &arg, const KeySequence &sequence)
{
    // The structure brackets produce the signature (ai). Left out, the value would go out as ai
    // and no longer match what interfaces() announces.
    arg.beginStructure();
    arg << sequence.keys;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, KeySequence &sequence)
{
    // Has to read in the same nesting as the writing operator, or the codes can't be extracted.
    arg.beginStructure();
    arg >> sequence.keys;
    arg.endStructure();
    return arg;
}

// Holds the state that both sides share: the test changes it through the slots, and KGlobalAccel
// reads it anew for each message, so a change takes effect without a restart.
class ServiceControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.snaplark.Test")
public:
    // Any text other than kf6 and kf5 acts like none, since offered() then returns an empty list.
    QString shape = QStringLiteral("kf6");
    int delay_ms = 0;
    bool refuse = false;
    QStringList calls;
    // Shortcut id -> its key code.
    QMap<QString, int> keys;

public slots:
    // Leaves keys and calls untouched, so a test can store a key first and change the shape
    // afterwards.
    void SetMode(const QString &s, int delay, int refuse_set)
    {
        shape = s;
        delay_ms = delay;
        refuse = refuse_set != 0;
    }
    void Store(const QString &shortcut_id, int code)
    {
        // A code of 0 is removed rather than stored, so an id being in the map means that it has a
        // key. handleMessage relies on this when it decides whether a stored key stays.
        if (code)
            keys.insert(shortcut_id, code);
        else
            keys.remove(shortcut_id);
    }
    QStringList Calls() { return calls; }
    // What the desktop sends when the action's key is pressed.
    void Press(const QString &shortcut_id)
    {
        // The path must equal the one getComponent returns for de.fotarra.Snaplark, because a
        // client subscribes to the signal there.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/component/de_fotarra_Snaplark"),
                                                         QStringLiteral("org.kde.kglobalaccel.Component"),
                                                         QStringLiteral("globalShortcutPressed"));
        signal << QStringLiteral("de.fotarra.Snaplark") << shortcut_id << qlonglong(0);
        QDBusConnection::sessionBus().send(signal);
    }
};

// A virtual object, because its set of methods follows the shape at run time; the slots of an
// ordinary exported object are fixed when it is compiled.
class KGlobalAccel : public QDBusVirtualObject
{
public:
    explicit KGlobalAccel(ServiceControl *control) : _control(control) {}

    QString introspect(const QString &) const override { return interfaces(); }

    bool handleMessage(const QDBusMessage &msg, const QDBusConnection &connection) override
    {
        const QString member = msg.member();
        // Comes before the interface check because Introspect belongs to another interface. It is
        // answered in each shape, including none.
        if (member == QLatin1String("Introspect")) {
            answer(connection, msg.createReply(QStringLiteral("<node>%1</node>").arg(interfaces())));
            return true;
        }
        // Returning false makes QtDBus send the caller an error. In shape kf5 a call of
        // shortcutKeys thus fails like a missing method, and it leaves no entry in calls.
        if (msg.interface() != QLatin1String("org.kde.KGlobalAccel") || !offered().contains(member))
            return false;
        const QVariantList args = msg.arguments();
        // getComponent passes a plain string, which becomes a list of one. Its id is then empty,
        // and its entry reads "getComponent|de.fotarra.Snaplark|".
        const QStringList action = args.value(0).toStringList();
        const QString id = action.value(1);
        QString keys;
        // Only the bit of value 4 matters here. With a key stored, flags 2 give 2 & 4 = 0 and the
        // key stays; flags 6 give 6 & 4 = 4 and it is replaced. With no key stored, both store the
        // new one.
        const uint flags = args.value(2).toUInt();
        // Without "no autoloading" a key stored already stays.
        const bool keep = !(flags & 4) && _control->keys.contains(id);
        if (member == QLatin1String("setShortcutKeys")) {
            QStringList sequences;
            // QtDBus delivers this argument still marshalled, so it has to be cast to the
            // registered list type.
            const auto list = qdbus_cast<QList<KeySequence>>(args.value(1).value<QDBusArgument>());
            for (const KeySequence &sequence : list) {
                QStringList codes;
                for (int code : sequence.keys)
                    codes << QString::number(code);
                sequences << codes.join(QLatin1Char(' '));
            }
            // Two sequences of 65 and 66, each padded to four codes, with flags 2 are recorded as
            // "65 0 0 0;66 0 0 0|2".
            keys = sequences.join(QLatin1Char(';')) + QStringLiteral("|%1").arg(flags);
            // Only the first code of the first sequence is kept. An empty list or an empty first
            // sequence gives 0, which clears the key.
            if (!_control->refuse && !keep)
                _control->Store(id, list.isEmpty() ? 0 : list.first().keys.value(0));
        } else if (member == QLatin1String("setShortcut")) {
            // Here each number is a whole shortcut, so 65 and 66 with flags 2 are recorded as
            // "65;66|2". An empty list yields 0 and clears the key.
            const auto list = qdbus_cast<QList<int>>(args.value(1).value<QDBusArgument>());
            QStringList codes;
            for (int code : list)
                codes << QString::number(code);
            keys = codes.join(QLatin1Char(';')) + QStringLiteral("|%1").arg(flags);
            if (!_control->refuse && !keep)
                _control->Store(id, list.value(0));
        }
        // Recorded before any answer goes out, so refused calls and those whose reply is still
        // delayed show up too.
        _control->calls << member + QLatin1Char('|') + action.join(QLatin1Char(',')) + QLatin1Char('|') + keys;

        if (member == QLatin1String("getComponent")) {
            // Dots aren't allowed in an object path, so de.fotarra.Snaplark becomes
            // /component/de_fotarra_Snaplark. Whether the component was registered isn't checked.
            answer(connection, msg.createReply(QVariant::fromValue(
                QDBusObjectPath(QStringLiteral("/component/") + args.value(0).toString().replace(QLatin1Char('.'), QLatin1Char('_'))))));
            return true;
        }
        if (member == QLatin1String("doRegister")) {
            answer(connection, msg.createReply());
            return true;
        }
        // The prefix covers setShortcut and setShortcutKeys alike. Reading methods keep answering
        // while sets are refused.
        if (member.startsWith(QLatin1String("set")) && _control->refuse) {
            answer(connection, msg.createErrorReply(QStringLiteral("org.kde.kglobalaccel.NoSuchComponent"),
                                                    QStringLiteral("Komponente unbekannt")));
            return true;
        }
        // Looked up after the set has been applied, so the reply shows the key in force. With 65
        // stored, setting 66 with flags 2 answers 65, with flags 6 it answers 66.
        const int code = _control->keys.value(id);
        if (member == QLatin1String("shortcutKeys") || member == QLatin1String("setShortcutKeys")) {
            QList<KeySequence> list;
            // The code is padded with zeros to four places; an action without a key gets an empty
            // list, not a sequence of zeros.
            if (code)
                list << KeySequence{{code, 0, 0, 0}};
            answer(connection, msg.createReply(QVariant::fromValue(list)));
        } else {
            QList<int> list;
            if (code)
                list << code;
            answer(connection, msg.createReply(QVariant::fromValue(list)));
        }
        return true;
    }

private:
    // Decides which calls handleMessage accepts. The names per shape must agree with the XML in
    // interfaces(), since a client may choose its methods from that.
    QStringList offered() const
    {
        if (_control->shape == QLatin1String("kf6"))
            return {QStringLiteral("doRegister"), QStringLiteral("getComponent"), QStringLiteral("shortcutKeys"),
                    QStringLiteral("setShortcutKeys")};
        if (_control->shape == QLatin1String("kf5"))
            return {QStringLiteral("doRegister"), QStringLiteral("getComponent"), QStringLiteral("shortcut"),
                    QStringLiteral("setShortcut")};
        return {};
    }

    QString interfaces() const
    {
        // These two entries are announced in each shape, so with none the interface is still there
        // but lacks the methods for registering and setting keys.
        QString methods = QStringLiteral(
            "<method name=\"allComponents\"><arg type=\"ao\" direction=\"out\"/></method>"
            "<signal name=\"yourShortcutGotChanged\"><arg type=\"as\"/><arg type=\"ai\"/></signal>");
        const QString do_register = QStringLiteral(
            "<method name=\"doRegister\"><arg name=\"actionId\" type=\"as\" direction=\"in\"/></method>"
            "<method name=\"getComponent\"><arg type=\"s\" direction=\"in\"/><arg type=\"o\" direction=\"out\"/>"
            "</method>");
        if (_control->shape == QLatin1String("kf6"))
            methods += do_register + QStringLiteral(
                "<method name=\"shortcutKeys\"><arg name=\"actionId\" type=\"as\" direction=\"in\"/>"
                "<arg type=\"a(ai)\" direction=\"out\"/></method>"
                "<method name=\"setShortcutKeys\"><arg name=\"actionId\" type=\"as\" direction=\"in\"/>"
                "<arg name=\"keys\" type=\"a(ai)\" direction=\"in\"/><arg name=\"flags\" type=\"u\"/>"
                "<arg type=\"a(ai)\" direction=\"out\"/></method>");
        else if (_control->shape == QLatin1String("kf5"))
            methods += do_register + QStringLiteral(
                "<method name=\"shortcut\"><arg name=\"actionId\" type=\"as\" direction=\"in\"/>"
                "<arg type=\"ai\" direction=\"out\"/></method>"
                "<method name=\"setShortcut\"><arg name=\"actionId\" type=\"as\"/>"
                "<arg name=\"keys\" type=\"ai\"/><arg name=\"flags\" type=\"u\"/>"
                "<arg type=\"ai\" direction=\"out\"/></method>");
        return QStringLiteral("<interface name=\"org.kde.KGlobalAccel\">%1</interface>"
                              "<interface name=\"org.freedesktop.DBus.Introspectable\">"
                              "<method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/></method>"
                              "</interface>")
            .arg(methods);
    }

    void answer(const QDBusConnection &connection, const QDBusMessage &reply)
    {
        // Connection and reply are copied because the timer fires after handleMessage has
        // returned. Waiting this way doesn't block the event loop, so further calls are taken
        // meanwhile. The delay is read now; a later SetMode doesn't move replies already pending.
        // Even a delay of 0 goes through the event loop.
        QTimer::singleShot(_control->delay_ms, [connection, reply] { QDBusConnection(connection).send(reply); });
    }

    // Not owned; it must outlive this object, which main() ensures by declaring the control first.
    ServiceControl *_control;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Both the structure and its list need registering before a message carries them, or QtDBus
    // can't marshal them inside a QVariant.
    qDBusRegisterMetaType<KeySequence>();
    qDBusRegisterMetaType<QList<KeySequence>>();
    ServiceControl control;
    KGlobalAccel service(&control);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Both objects are in place before serve_on_bus is given the name, so a client that waits for
    // the name finds them.
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    bus.registerVirtualObject(QStringLiteral("/kglobalaccel"), &service);
    return serve_on_bus(app, QStringLiteral("org.kde.kglobalaccel"));
}

#include "fake_kglobalaccel.moc"
