// A stand-in for the desktop portal's GlobalShortcuts interface with its
// requests, responses and sessions, and the host registry, on the private
// test bus.
//
// Control on /control (de.snaplark.Test):
// - SetMode(modes, reply_delay_ms, response_delay_ms): modes is a comma
//   separated set of ok, refuse (BindShortcuts answers with an error),
//   decline (its response has code 1), fail (code 2), silent (no response),
//   nosession (CreateSession's results lack the session), vanish (the service
//   leaves the bus after answering BindShortcuts), unbound (BindShortcuts
//   succeeds with an empty list, as KDE Plasma 5.27 answers), partial (with
//   the first shortcut only) and noregistry. Every
//   method answer comes reply_delay_ms late, every response
//   response_delay_ms after its answer.
// - Assign(id, text): the key the desktop gives a shortcut, as its trigger
//   description; unassigned shortcuts get their preferred trigger.
// - Activate(id, session): an Activated signal; an empty session means the
//   last one created.
// - ChangeKey(id, text): the user changes a key in the desktop's settings.
// - Vanish(): the service leaves the bus (the process stays).
// - Calls(): per call "Register|app id", "Get|interface|property",
//   "CreateSession|handle token|session token",
//   "BindShortcuts|session|parent|handle token|id=description[=trigger];…" or
//   "Close|session".
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include "fake_service.h"

namespace {

// Plays the portal with two objects: Portal takes the raw messages at and below PATH, and
// ServiceControl holds the state that tests set and read over /control. A handled call is noted in
// calls, then the modes decide its outcome; answer() and respond() send the reply and the later
// Response signal from timers, so handleMessage() returns at once. CreateSession fills session,
// BindShortcuts fills bound and assigned, and the signals of Activate() and ChangeKey() draw on
// these, so a client should have created its session and bound its shortcuts before a test fires
// them.
const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

}  // namespace

// One element of the shortcut list on the bus, a structure with the signature (sa{sv}). Its
// options carry description and preferred_trigger on the way in, description and
// trigger_description on the way out.
struct ShortcutEntry {
    QString id;
    QVariantMap options;
};
Q_DECLARE_METATYPE(ShortcutEntry)

QDBusArgument &operator<<(QDBusArgument &arg, const ShortcutEntry &entry)
{
    arg.beginStructure();
    arg << entry.id << entry.options;
    arg.endStructure();
    return arg;
}

// Reads the fields in the order operator<< writes them. Change both together, since D-Bus
// structures carry no field names.
const QDBusArgument &operator>>(const QDBusArgument &arg, ShortcutEntry &entry)
{
    arg.beginStructure();
    arg >> entry.id >> entry.options;
    arg.endStructure();
    return arg;
}

class Portal;

class ServiceControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.snaplark.Test")
public:
    QSet<QString> modes{QStringLiteral("ok")};
    int reply_delay_ms = 0;
    int response_delay_ms = 0;
    QStringList calls;
    // Trigger texts by shortcut id. They outlive a binding: BindShortcuts adds a preferred trigger
    // only for an id that has none, so a text from Assign() or ChangeKey() wins over it, and an
    // earlier preferred trigger over a later one.
    QMap<QString, QString> assigned;
    // The shortcuts of the last binding, with their descriptions.
    QMap<QString, QString> bound;
    // Path of the session created last. Close does not reset it, and CreateSession in nosession
    // mode leaves it as it was.
    QString session;

    bool mode(const char *name) const { return modes.contains(QLatin1String(name)); }

public slots:
    // Replaces the whole set: "partial,noregistry" followed by "silent" leaves just silent.
    // Nothing looks for "ok", so that word, an empty string or an unknown word gives the normal
    // course. Timers already started keep their old delays.
    void SetMode(const QString &m, int reply_delay, int response_delay)
    {
        const QStringList list = m.split(QLatin1Char(','), Qt::SkipEmptyParts);
        modes = QSet<QString>(list.begin(), list.end());
        reply_delay_ms = reply_delay;
        response_delay_ms = response_delay;
    }
    void Assign(const QString &id, const QString &text) { assigned.insert(id, text); }
    void Activate(const QString &id, const QString &on_session)
    {
        QDBusMessage signal = QDBusMessage::createSignal(PATH, SHORTCUTS, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(on_session.isEmpty() ? session : on_session)) << id
               << quint64(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
        QDBusConnection::sessionBus().send(signal);
    }
    void ChangeKey(const QString &id, const QString &text)
    {
        // Stored first, because current() reads the new text from assigned. An id that is not
        // bound is remembered for a later binding but is missing from the list sent here.
        assigned.insert(id, text);
        QDBusMessage signal = QDBusMessage::createSignal(PATH, SHORTCUTS, QStringLiteral("ShortcutsChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(current());
        QDBusConnection::sessionBus().send(signal);
    }
    // Leaves the bus once the answers sent so far are out: they go first on
    // the same connection.
    void Vanish()
    {
        // The same delay as in answer(), so a BindShortcuts reply queued just before is due no
        // later than this. Only the name is given up; the connection and its objects stay.
        QTimer::singleShot(reply_delay_ms, [] {
            QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        });
    }
    QStringList Calls() { return calls; }

public:
    // Joins bound and assigned into the list sent to clients. QMap iterates by key, so the order
    // is that of the ids, not of the BindShortcuts call: after binding "region" and then "full",
    // "full" comes first and is the one that partial mode returns. An id without a key gets an
    // empty trigger_description.
    QList<ShortcutEntry> current() const
    {
        QList<ShortcutEntry> list;
        for (auto it = bound.cbegin(); it != bound.cend(); ++it)
            list << ShortcutEntry{it.key(),
                                  {{QStringLiteral("description"), it.value()},
                                   {QStringLiteral("trigger_description"), assigned.value(it.key())}}};
        return list;
    }
};

class Portal : public QDBusVirtualObject
{
public:
    explicit Portal(ServiceControl *control) : _control(control) {}

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
                              "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    }

    // Returns true once it has taken charge of a call, although the reply leaves later from a
    // timer; false hands the message back to QtDBus. The methods need no entry in introspect(), as
    // interface and member are compared here.
    bool handleMessage(const QDBusMessage &msg, const QDBusConnection &connection) override
    {
        const QString member = msg.member();
        const QVariantList args = msg.arguments();
        QString sender = msg.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));

        if (msg.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            _control->calls << QStringLiteral("Get|%1|%2").arg(args.value(0).toString(), args.value(1).toString());
            if (args.value(0).toString() != SHORTCUTS || args.value(1).toString() != QLatin1String("version"))
                answer(connection, msg.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                        QStringLiteral("No such property")));
            else
                answer(connection, msg.createReply(QVariant::fromValue(QDBusVariant(1u))));
            return true;
        }
        if (msg.interface() == QLatin1String("org.freedesktop.host.portal.Registry")
            && member == QLatin1String("Register")) {
            _control->calls << QStringLiteral("Register|%1").arg(args.value(0).toString());
            if (_control->mode("noregistry"))
                answer(connection, msg.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                        QStringLiteral("Keine Registry")));
            else
                answer(connection, msg.createReply());
            return true;
        }
        if (msg.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            _control->calls << QStringLiteral("Close|%1").arg(msg.path());
            answer(connection, msg.createReply());
            return true;
        }
        if (msg.interface() != SHORTCUTS)
            return false;

        if (member == QLatin1String("CreateSession")) {
            // Maps and lists of structures arrive as undecoded QDBusArgument values, which
            // qdbus_cast unpacks.
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0).value<QDBusArgument>());
            const QString token = options.value(QStringLiteral("handle_token")).toString();
            const QString session_token = options.value(QStringLiteral("session_handle_token")).toString();
            _control->calls << QStringLiteral("CreateSession|%1|%2").arg(token, session_token);
            const QString request = request_path(sender, token);
            const QString session = PATH + QStringLiteral("/session/") + sender + QLatin1Char('/') + session_token;
            QVariantMap results;
            // In nosession mode the response still has code 0, so the client sees success with an
            // empty result map.
            if (!_control->mode("nosession")) {
                _control->session = session;
                results.insert(QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session)));
            }
            answer(connection, msg.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(connection, request, 0, results);
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            const QString session = args.value(0).value<QDBusObjectPath>().path();
            const auto list = qdbus_cast<QList<ShortcutEntry>>(args.value(1).value<QDBusArgument>());
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3).value<QDBusArgument>());
            const QString token = options.value(QStringLiteral("handle_token")).toString();
            QStringList shown;
            // Each call replaces the earlier binding. This and the loop run before the outcome is
            // chosen, so a refused or declined call changes bound and assigned as well.
            _control->bound.clear();
            for (const ShortcutEntry &entry : list) {
                // Id "full", description "Full screen" and trigger "CTRL+F" are noted as
                // "full=Full screen=CTRL+F", without a trigger as "full=Full screen". A missing
                // description stays as an empty field, so index 1 never holds the trigger.
                QStringList fields{entry.id, entry.options.value(QStringLiteral("description")).toString()};
                if (entry.options.contains(QStringLiteral("preferred_trigger"))) {
                    const QString preferred = entry.options.value(QStringLiteral("preferred_trigger")).toString();
                    fields << preferred;
                    if (!_control->assigned.contains(entry.id))
                        _control->assigned.insert(entry.id, preferred);
                }
                shown << fields.join(QLatin1Char('='));
                _control->bound.insert(entry.id, fields.value(1));
            }
            // This arg() overload fills all places in one pass, so a "%1" inside a description is
            // not taken for a placeholder.
            _control->calls << QStringLiteral("BindShortcuts|%1|%2|%3|%4")
                                   .arg(session, args.value(2).toString(), token, shown.join(QLatin1Char(';')));
            if (_control->mode("refuse")) {
                answer(connection, msg.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                                        QStringLiteral("Nicht erlaubt")));
                return true;
            }
            const QString request = request_path(sender, token);
            answer(connection, msg.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            // From here the first match wins: vanish, decline, fail, unbound or partial, then
            // silent. So "silent,decline" responds with code 1, and partial beats unbound, as
            // mid(0, 1) keeps one entry and mid(0, 0) none.
            if (_control->mode("vanish")) {
                _control->Vanish();
                return true;
            }
            if (_control->mode("decline"))
                respond(connection, request, 1, {});
            else if (_control->mode("fail"))
                respond(connection, request, 2, {});
            else if (_control->mode("unbound") || _control->mode("partial"))
                respond(connection, request, 0,
                        {{QStringLiteral("shortcuts"),
                          QVariant::fromValue(_control->current().mid(0, _control->mode("partial") ? 1 : 0))}});
            else if (!_control->mode("silent"))
                respond(connection, request, 0,
                        {{QStringLiteral("shortcuts"), QVariant::fromValue(_control->current())}});
            return true;
        }
        return false;
    }

private:
    // Expects the sender already rewritten, ":1.7" as "1_7"; with token "t1" the path ends in
    // "/request/1_7/t1".
    static QString request_path(const QString &sender, const QString &token)
    {
        return PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    }

    // Sends the only reply the call gets. The lambda holds copies, because the referenced message
    // and connection may be gone when the timer fires.
    void answer(const QDBusConnection &connection, const QDBusMessage &reply)
    {
        QTimer::singleShot(_control->reply_delay_ms, [connection, reply] { QDBusConnection(connection).send(reply); });
    }

    // Both delays count from the call: with 50 and 200 ms the reply is due at 50 and this signal
    // at 250.
    void respond(const QDBusConnection &connection, const QString &request, uint code, const QVariantMap &results)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << results;
        // After the method's own answer, as the portal does.
        QTimer::singleShot(_control->reply_delay_ms + _control->response_delay_ms,
                           [connection, signal] { QDBusConnection(connection).send(signal); });
    }

    ServiceControl *_control;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // QtDBus can put the structure and its list into a message only once both types are
    // registered, so this comes before any traffic.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
    ServiceControl control;
    Portal portal(&control);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    // SubPath passes calls on children such as ".../session/1_7/s1" to the same Portal; without
    // it, Close on a session would not reach handleMessage().
    bus.registerVirtualObject(PATH, &portal, QDBusConnection::SubPath);
    return serve_on_bus(app, QStringLiteral("org.freedesktop.portal.Desktop"));
}

#include "fake_shortcuts_portal.moc"
