/*
 * Binds global shortcuts through the desktop portal and listens for them on a thread of its own.
 * The order is fixed: register the application, create a session, bind the shortcuts, report what
 * was bound, then wait for signals. Session calls and portal answers are awaited in the one event
 * loop of Events, whose slots store what arrived and end the loop, so that the waiting code checks
 * the stored state. A stop turns such a wait into a thrown Stopped; other trouble becomes a
 * `failed` signal in run, which closes the session last.
 */
#include "portal_shortcuts.h"

#include <exception>


#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <QVector>

#include "constants.h"
#include "kglobalaccel.h"
#include "keynames.h"
#include "logger.h"
#include "session_bus.h"

namespace {

// One entry of the portal's shortcut lists: (id, options).
struct ShortcutEntry {
    QString id;
    // Carries the description and the preferred trigger on the way out, and the portal's trigger
    // description on the way back.
    QVariantMap options;
};

// Gives the D-Bus type (sa{sv}), the element type of the list that BindShortcuts takes.
QDBusArgument &operator<<(QDBusArgument &arg, const ShortcutEntry &entry)
{
    arg.beginStructure();
    arg << entry.id << entry.options;
    arg.endStructure();
    return arg;
}

// Must read the two fields in the order operator<< writes them.
const QDBusArgument &operator>>(const QDBusArgument &arg, ShortcutEntry &entry)
{
    arg.beginStructure();
    arg >> entry.id >> entry.options;
    arg.endStructure();
    return arg;
}

}  // namespace

// Has to stand at global scope, hence the unnamed namespace outside snaplark for the type.
Q_DECLARE_METATYPE(ShortcutEntry)

namespace snaplark::portal_shortcuts {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("portal_shortcuts"));
    return instance;
}

// Thrown on the thread once stop() was called: it ends the session quietly.
struct Stopped {
};

// Calls itself until no D-Bus variant is left, so a value wrapped twice is opened as well.
QVariant unwrapped(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return unwrapped(value.value<QDBusVariant>().variant());
    return value;
}

// Accepts a handle sent as an object path or as a plain string; a missing value gives "", which
// _session takes as "no session".
QString path_of(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    if (plain.userType() == qMetaTypeId<QDBusObjectPath>())
        return plain.value<QDBusObjectPath>().path();
    return plain.toString();
}

// A list from the bus is still encoded and gets decoded here; a missing value gives an empty list,
// the same as a portal that bound nothing.
QList<ShortcutEntry> entries(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    if (plain.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<ShortcutEntry>>(plain.value<QDBusArgument>());
    return plain.value<QList<ShortcutEntry>>();
}

// Same two cases as entries(), for a dictionary; a value that is no map gives an empty one.
QVariantMap map_of(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    if (plain.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(plain.value<QDBusArgument>());
    return plain.toMap();
}

// The entry types are needed to send the list of shortcuts, the string map to queue `changed` to
// receivers on other threads. The static limits the work to one run per process.
void register_types()
{
    static const bool done = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        qRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace

// What reaches the thread from the bus while it waits. Lives on the thread;
// its one loop serves every wait there, one after the other.
class Events : public QObject
{
    Q_OBJECT
public:
    // Can be ended for several reasons, so those who waited look at the fields below instead of
    // assuming why it returned.
    QEventLoop loop;
    // Emptied by _request before each subscription, so an answer to an earlier request is not
    // taken for the new one.
    std::optional<QDBusMessage> response;
    // Not reset once set: the session cannot go on with a portal that left the bus.
    bool vanished = false;
    // Empty until the shortcuts are bound; shortcuts_signal does nothing without it.
    std::function<void(const QDBusMessage &)> on_signal;
    std::exception_ptr error;

public slots:
    void response_arrived(const QDBusMessage &msg)
    {
        response = msg;
        loop.quit();
    }
    void shortcuts_signal(const QDBusMessage &msg)
    {
        // Nothing may be thrown through the event loop.
        try {
            if (on_signal)
                on_signal(msg);
        } catch (...) {
            // Kept until the loop has returned; _session then throws it again on its own stack.
            error = std::current_exception();
            loop.quit();
        }
    }
    void service_gone()
    {
        vanished = true;
        loop.quit();
    }
};

bool available()
{
    hotkeys::SessionBus bus(QStringLiteral("portal-shortcuts"), AVAILABLE_TIMEOUT_MS);
    if (!bus.connected())
        return false;
    // Reading a property of the shortcuts interface tests for the interface itself: a portal
    // without it answers with an error. The version number is not looked at.
    QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    msg << SHORTCUTS << QStringLiteral("version");
    return bus->call(msg, QDBus::Block, bus.timeout(AVAILABLE_TIMEOUT_MS)).type() == QDBusMessage::ReplyMessage;
}

// Names without a trigger give nullopt, and _session then sends no preferred trigger for them.
std::optional<QString> trigger(const QString &key_name) { return keynames::to_trigger(key_name); }

QString _token(int bytes)
{
    // The generator fills whole 32-bit words, so the count is rounded up: 6 bytes need (6 + 3) / 4
    // = 2 words, of which the first 6 bytes are used and give 12 hex digits.
    QVector<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray random = QByteArray(reinterpret_cast<const char *>(words.constData()), bytes);
    // Prefix and hex digits contain only characters that are allowed in an object path, where the
    // token becomes the last element.
    return QStringLiteral("snaplark_") + QString::fromLatin1(random.toHex());
}

// Serves two cases in _session: as the error when nothing was bound, and as the text of `failed`
// when some keys are missing but the rest go on working.
QString _unbound_text(const QStringList &keys)
{
    return QStringLiteral("Das System hat die Tastenkürzel nicht gebunden (%1). Lege in den Systemeinstellungen "
                          "unter „Kurzbefehle“ selbst eine Taste für „Bildschirmfoto aufnehmen“ von „%2“ fest "
                          "oder einen eigenen Kurzbefehl, der „%3“ ausführt; "
                          "bis dahin startet die Aufnahme über das Tray-Symbol.")
        .arg(keys.join(QStringLiteral(", ")), constants::APP_NAME, constants::CAPTURE_COMMAND);
}

// Builds the path the portal will use for its answer, so that it can be subscribed to before the
// call. The name ":1.42" and the token "snaplark_ab" give a path ending in
// "/request/1_42/snaplark_ab".
QString request_path(const QString &unique_name, const QString &token)
{
    QString sender = unique_name;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

PortalShortcuts::PortalShortcuts(const ShortcutMap &shortcuts_, QObject *parent)
    : QThread(parent), shortcuts(shortcuts_)
{
    register_types();
}

// Waits without a limit after asking for the end, because run uses members of this object until it
// returns.
PortalShortcuts::~PortalShortcuts()
{
    stop(0);
    wait();
}

void PortalShortcuts::stop(int wait_ms)
{
    // Cleared before quit(), so that a wait ended by it finds the flag already false and throws
    // Stopped.
    running = false;
    // Ends the loop the thread waits in, and makes every later one return at
    // once: no portal wait outlasts a stop.
    quit();
    // Skipped when called on the thread itself, which cannot wait for its own end.
    if (wait_ms > 0 && QThread::currentThread() != this)
        wait(wait_ms);
}

void PortalShortcuts::run()
{
    logger::guarded([this] {
        // Covers a stop() that came before the thread got this far.
        if (!running)
            return;
        if (check_available && !available()) {
            emit unavailable();
            return;
        }
        hotkeys::SessionBus bus(QStringLiteral("portal-shortcuts"), REGISTER_TIMEOUT_MS);
        if (!bus.connected()) {
            emit failed(QStringLiteral("Keine Verbindung zum Session-Bus: %1").arg(bus.error()));
            return;
        }
        {
            // Created on this thread so that its slots run here. The block ends its life, and the
            // watcher's, before the session is closed.
            Events events;
            // Without it a portal that disappears would go unnoticed in the final wait, which has
            // no time-out.
            QDBusServiceWatcher watcher(SERVICE, *bus, QDBusServiceWatcher::WatchForUnregistration);
            connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &events, &Events::service_gone);
            try {
                // Does not return normally: its last loop is left only by an exception, so a stop,
                // too, arrives at the handlers below.
                _session(*bus, events);
            } catch (const Stopped &) {
            } catch (const ShortcutsError &e) {
                log().warning(QStringLiteral("Tastenkuerzel ueber das Portal: %1").arg(e.message()));
                emit failed(e.message());
            } catch (const std::exception &e) {
                const QString reason = error_text(e);
                log().error(QStringLiteral("Tastenkuerzel ueber das Portal: %1").arg(reason));
                emit failed(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: %1").arg(reason));
            }
        }
        // Runs after a stop as well as after an error. It may not use _wait, which would throw at
        // once when stopped, and makes a plain blocking call instead.
        _close_session(*bus);
    });
}

void PortalShortcuts::_session(QDBusConnection &bus, Events &events)
{
    // KDE refuses the later calls when this is not the first one.
    _register(bus, events);

    const QVariantMap created = _request(bus, events, QStringLiteral("CreateSession"), [](const QString &token) {
        return QVariantList{QVariantMap{{QStringLiteral("handle_token"), token},
                                        {QStringLiteral("session_handle_token"), _token(6)}}};
    });
    // Stored in the member at once, so that run can close the session even if a later step throws.
    session = path_of(created.value(QStringLiteral("session_handle")));
    if (session.isEmpty())
        throw ShortcutsError(QStringLiteral("Das Portal hat keine Sitzung angelegt."));

    QList<ShortcutEntry> list;
    for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it) {
        QVariantMap options{{QStringLiteral("description"), it->description}};
        // The trigger is only a wish; without one the entry is still sent, with its description
        // alone.
        if (const auto preferred = trigger(it->key))
            options.insert(QStringLiteral("preferred_trigger"), *preferred);
        list << ShortcutEntry{it.key(), options};
    }
    // The handle goes out as an object path, not as a string. The empty string is the parent
    // window: a dialog of the desktop belongs to no window of the program.
    const QVariantMap bound = _request(bus, events, QStringLiteral("BindShortcuts"), [&](const QString &token) {
        return QVariantList{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list), QString(),
                            QVariantMap{{QStringLiteral("handle_token"), token}}};
    });
    // The desktop may answer with success and bind nothing (KDE 5.27 does).
    QStringList bound_ids;
    // Ids that were not asked for are ignored, so that they cannot make an empty result look like
    // a success.
    for (const ShortcutEntry &entry : entries(bound.value(QStringLiteral("shortcuts"))))
        if (shortcuts.contains(entry.id))
            bound_ids << entry.id;
    // With a and b asked for and only a bound, this holds the key of b.
    QStringList unbound_keys;
    for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it)
        if (!bound_ids.contains(it.key()))
            unbound_keys << it->key;
    // Nothing bound ends the session with an error; a partial result is reported below and
    // listening goes on.
    if (bound_ids.isEmpty())
        throw ShortcutsError(_unbound_text(unbound_keys));
    log().info(QStringLiteral("Tastenkuerzel ueber das Portal gebunden: %1").arg(bound_ids.join(QStringLiteral(", "))));
    _report(bound.value(QStringLiteral("shortcuts")));
    if (!unbound_keys.isEmpty()) {
        log().warning(QStringLiteral("Tastenkuerzel ueber das Portal: %1").arg(_unbound_text(unbound_keys)));
        emit failed(_unbound_text(unbound_keys));
    }

    // Set before the subscription, so that the first signal already finds its handler.
    events.on_signal = [this](const QDBusMessage &msg) { _on_signal(msg); };
    // The empty member name subscribes to all signals of the interface; _on_signal sorts them out.
    if (!bus.connect(QString(), PATH, SHORTCUTS, QString(), &events, SLOT(shortcuts_signal(QDBusMessage))))
        throw ShortcutsError(QStringLiteral("Tastenkürzel über das Portal fehlgeschlagen: %1").arg(bus.lastError().message()));
    for (;;) {
        // Waits without a time-out. Signals are handled inside the loop and do not end it; an
        // error, a lost portal or a stop does.
        _wait(events, -1);
        if (events.error)
            std::rethrow_exception(events.error);
        if (events.vanished)
            throw ShortcutsError(QStringLiteral("Das Portal ist nicht mehr erreichbar."));
    }
}

void PortalShortcuts::_register(QDBusConnection &bus, Events &events)
{
    // Inside the sandbox the portal knows the caller already.
    if (!qEnvironmentVariableIsEmpty("FLATPAK_ID"))
        return;
    // A refusal is only logged, since the session may still work on a portal without this
    // registry.
    QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, PATH, REGISTRY, QStringLiteral("Register"));
    msg << constants::APP_ID << QVariantMap();
    const QDBusMessage reply = _call(bus, events, msg, REGISTER_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        log().info(QStringLiteral("Portal-Registry nicht verfuegbar: %1").arg(hotkeys::reply_error(reply)));
}

// Sends one portal request and waits for its outcome, which comes in two steps: the reply to the
// call and later a Response signal on the request's own path. The body gets the token because the
// portal derives that path from it.
QVariantMap PortalShortcuts::_request(QDBusConnection &bus, Events &events, const QString &method,
                                      const std::function<QVariantList(const QString &token)> &body)
{
    // Fresh for each request, so that two requests never share a path.
    const QString token = _token(8);
    const QString path = request_path(bus.baseService(), token);
    // Subscribed before the call, so that a fast response is not missed.
    events.response.reset();
    if (!bus.connect(QString(), path, REQUEST, QStringLiteral("Response"), &events,
                     SLOT(response_arrived(QDBusMessage))))
        throw ShortcutsError(QStringLiteral("%1 abgelehnt: %2").arg(method, bus.lastError().message()));
    // Drops the subscription on each way out of the method, including the exceptions thrown by the
    // waits below.
    struct Unsubscribe {
        QDBusConnection &bus;
        const QString &path;
        Events &events;
        ~Unsubscribe()
        {
            bus.disconnect(QString(), path, REQUEST, QStringLiteral("Response"), &events,
                           SLOT(response_arrived(QDBusMessage)));
        }
    } unsubscribe{bus, path, events};

    QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, PATH, SHORTCUTS, method);
    msg.setArguments(body(token));
    // A good reply says only that the request was accepted; the result follows with the signal.
    const QDBusMessage reply = _call(bus, events, msg, CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw ShortcutsError(QStringLiteral("%1 abgelehnt: %2").arg(method, hotkeys::reply_error(reply)));

    // A portal that left the bus will not answer any more.
    const QDeadlineTimer deadline(response_timeout_ms);
    // The signal may already have come while _call was waiting, in which case the loop is skipped.
    // It repeats because other events can end a single wait early.
    while (!events.response && !events.vanished && !deadline.hasExpired())
        _wait(events, int(deadline.remainingTime()));
    if (!events.response)
        throw ShortcutsError(QStringLiteral("Das Portal hat auf %1 nicht geantwortet.").arg(method));

    const QVariantList args = events.response->arguments();
    // A response without arguments is treated as code 2, which leads to the general error below.
    const uint code = args.isEmpty() ? 2u : args.at(0).toUInt();
    // Code 1 means that the user declined, which gets a text saying what can be done about it.
    if (code == 1)
        throw ShortcutsError(QStringLiteral("Tastenkürzel abgelehnt. Erlaube sie in den Systemeinstellungen "
                                            "oder lege dort einen eigenen Kurzbefehl an, der „%1“ ausführt.")
                                 .arg(constants::CAPTURE_COMMAND));
    if (code != 0)
        throw ShortcutsError(QStringLiteral("%1 fehlgeschlagen (Antwort %2).").arg(method).arg(code));
    // A success without a result map gives an empty one; the callers then find no session handle
    // or no bound shortcuts.
    return args.size() > 1 ? map_of(args.at(1)) : QVariantMap();
}

// Sends asynchronously and waits in the shared loop instead of blocking, so that a stop ends the
// wait and a Response arriving early is stored.
QDBusMessage PortalShortcuts::_call(QDBusConnection &bus, Events &events, const QDBusMessage &msg, int timeout_ms)
{
    QDBusPendingCallWatcher call(bus.asyncCall(msg, timeout_ms));
    connect(&call, &QDBusPendingCallWatcher::finished, &events.loop, &QEventLoop::quit);
    // The bus ends an unanswered call itself after timeout_ms; the margin
    // only guards against a reply that never comes through.
    const QDeadlineTimer deadline(timeout_ms + 1000);
    // Checked again after each wait, since an early Response also ends the loop. With a timeout_ms
    // of 3000 the method gives up after 4000 ms.
    while (!call.isFinished() && !deadline.hasExpired())
        _wait(events, int(deadline.remainingTime()));
    // Callers get an error reply like any other and need no separate case for silence.
    if (!call.isFinished())
        return msg.createErrorReply(QDBusError::NoReply, QStringLiteral("keine Antwort"));
    return call.reply();
}

void PortalShortcuts::_wait(Events &events, int timeout_ms)
{
    // Checked on both sides of the loop: here so that no new wait starts after a stop, below
    // because the stop may be what ended it. Why the loop ended is otherwise left to the caller to
    // find out.
    if (!running)
        throw Stopped{};
    // Local to this wait, so a time-out left over from it cannot end a later one.
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &events.loop, &QEventLoop::quit);
    // A negative time leaves the timer off, and the wait has no limit.
    if (timeout_ms >= 0)
        timer.start(timeout_ms);
    events.loop.exec();
    if (!running)
        throw Stopped{};
}

void PortalShortcuts::_report(const QVariant &list)
{
    QMap<QString, QString> found;
    for (const ShortcutEntry &entry : entries(list)) {
        if (!shortcuts.contains(entry.id))
            continue;
        // Asked before each entry because read_key blocks; a stop in between drops the whole
        // report.
        if (!running)
            return;
        // On KDE the service knows the exact key; elsewhere the portal's
        // description of it has to do.
        std::optional<QString> name = kglobalaccel::read_key(entry.id, shortcuts.value(entry.id).description);
        // Only nullopt leads to the portal's text; an empty name is the service's answer that
        // there is no key and is kept. A description that cannot be read as a key name is passed
        // on word for word.
        if (!name) {
            const QString text = entry.options.value(QStringLiteral("trigger_description")).toString();
            name = keynames::from_description(text).value_or(text);
        }
        found.insert(entry.id, *name);
    }
    // Nothing is emitted when the list names none of the shortcuts asked for.
    if (found.isEmpty())
        return;
    QStringList shown;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        shown << it.key() + QLatin1Char('=') + it.value();
    log().info(QStringLiteral("Tastenkuerzel im System: %1").arg(shown.join(QStringLiteral(", "))));
    emit changed(found);
}

void PortalShortcuts::_on_signal(const QDBusMessage &msg)
{
    const QVariantList args = msg.arguments();
    // The first argument is the session's handle; signals of other sessions on the same object are
    // dropped here.
    if (args.size() < 2 || path_of(args.at(0)) != session)
        return;
    if (msg.member() == QLatin1String("Activated")) {
        const QString id = args.at(1).toString();
        if (shortcuts.contains(id))
            emit activated(id);
    } else if (msg.member() == QLatin1String("ShortcutsChanged")) {
        // The new list is read like the one from binding, so the key names come from the same
        // sources. An exception from here is caught in Events and thrown again by _session.
        _report(args.at(1));
    }
}

void PortalShortcuts::_close_session(QDBusConnection &bus)
{
    // Still empty when the thread ended before the portal created a session.
    if (session.isEmpty())
        return;
    const QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, session, SESSION, QStringLiteral("Close"));
    // Holds up the end of the thread for at most CLOSE_TIMEOUT_MS; a failure is only logged, as
    // nothing depends on it any more.
    const QDBusMessage reply = bus.call(msg, QDBus::Block, CLOSE_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        log().debug(QStringLiteral("Sitzung nicht geschlossen: %1").arg(hotkeys::reply_error(reply)));
    session.clear();
}

}  // namespace snaplark::portal_shortcuts

#include "portal_shortcuts.moc"
