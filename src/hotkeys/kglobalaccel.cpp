/*
 * Registers, reads and sets shortcut keys through blocking D-Bus calls and listens for their
 * presses. Each operation opens its own bus connection, introspects the service and then picks
 * between the calls that carry lists of key sequences and those that carry plain integers. Inner
 * helpers throw Failure, which the entry points turn into a log line and a return value or signal.
 * Shortcuts registers its actions first, then subscribes and runs an event loop on its own thread.
 * KeySetter queues batches to a worker thread and guards its own destruction with a locked flag
 * that both sides hold.
 */
#include "kglobalaccel.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QTimer>
#include <QXmlStreamReader>

#include <functional>

#include "constants.h"
#include "keynames.h"
#include "logger.h"
#include "session_bus.h"

namespace {

// One key sequence as the service marshals it: up to four key codes.
struct KeySequence {
    // register_and_set fills all four places, the key first and 0 for the unused ones.
    QList<int> keys;
};

// The structure around the list gives the D-Bus type (ai), so a list of sequences goes out as
// a(ai), unlike the bare ai that setShortcut gets.
QDBusArgument &operator<<(QDBusArgument &arg, const KeySequence &sequence)
{
    arg.beginStructure();
    arg << sequence.keys;
    arg.endStructure();
    return arg;
}

// Must read in the order operator<< writes; qdbus_cast calls it once for each element of a list of
// sequences.
const QDBusArgument &operator>>(const QDBusArgument &arg, KeySequence &sequence)
{
    arg.beginStructure();
    arg >> sequence.keys;
    arg.endStructure();
    return arg;
}

}  // namespace

// The macro has to stand at global scope, which is why KeySequence lives in an unnamed namespace
// outside snaplark.
Q_DECLARE_METATYPE(KeySequence)

namespace snaplark::kglobalaccel {

namespace {

// Created at the first call; the language makes that initialisation thread-safe, which matters
// because the listening and setting threads both log.
const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("kglobalaccel"));
    return instance;
}

// QtDBus can marshal a variant holding sequences only after their types are registered, so this
// runs before the calls that send them. The static makes the lambda run once per process, even
// when two threads arrive together.
void register_types()
{
    static const bool done = [] {
        qDBusRegisterMetaType<KeySequence>();
        // The list is a meta type of its own and is not covered by registering its element.
        qDBusRegisterMetaType<QList<KeySequence>>();
        return true;
    }();
    Q_UNUSED(done);
}

// Blocks the calling thread. A refusal or a time-out comes back as an error message, not as an
// exception, so callers check the reply's type.
QDBusMessage call(QDBusConnection &bus, const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
    msg.setArguments(args);
    return bus.call(msg, QDBus::Block, CALL_TIMEOUT_MS);
}

// The first call on a new connection.
MethodTable methods(hotkeys::SessionBus &bus)
{
    const QDBusMessage msg = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus->call(msg, QDBus::Block, bus.timeout(CALL_TIMEOUT_MS));
    // An empty table stands for a failed call: offers_registration then says no, and read_key
    // finds neither query method.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return _parse_methods(reply.arguments().constFirst().toString());
}

// The first key code of every non-empty sequence in a list of sequences.
QList<int> first_keys(const QVariant &value)
{
    // Codes after the first in a sequence are dropped: the sequences (5, 0, 0, 0) and () give the
    // list 5.
    QList<int> out;
    if (!value.canConvert<QDBusArgument>())
        return out;
    for (const KeySequence &sequence : qdbus_cast<QList<KeySequence>>(value.value<QDBusArgument>()))
        if (!sequence.keys.isEmpty())
            out << sequence.keys.constFirst();
    return out;
}

// An integer array from the bus arrives as a still encoded QDBusArgument; a variant that already
// holds the list is used directly, and one of an unrelated type gives an empty list.
QList<int> int_list(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<int>>(value.value<QDBusArgument>());
    return value.value<QList<int>>();
}

// Not derived from std::exception, so a handler for that type does not catch it; code that calls
// register_and_set must catch Failure by name.
class Failure
{
public:
    explicit Failure(QString reason) : reason(std::move(reason)) {}
    QString reason;
};

}  // namespace

// Collects the input types between a method's opening and closing tags and stores them at the
// closing one. A method doRegister with a single input of type "as" becomes the entry doRegister
// -> as.
MethodTable _parse_methods(const QString &xml)
{
    MethodTable table;
    QXmlStreamReader reader(xml);
    QString method;
    QStringList types;
    // The reader also counts as at its end after a syntax error, so a broken document ends the
    // loop and the methods completed before the error are kept.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto attrs = reader.attributes();
            if (reader.name() == QLatin1String("method")) {
                method = attrs.value(QLatin1String("name")).toString();
                types.clear();
            } else if (reader.name() == QLatin1String("arg") && !method.isEmpty()) {
                // In introspection data a method argument without a direction is an input; output
                // arguments are left out.
                const QStringRef direction = attrs.value(QLatin1String("direction"));
                if (direction.isEmpty() || direction == QLatin1String("in"))
                    types << attrs.value(QLatin1String("type")).toString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            // A name that occurs again, for example on another interface of the object, replaces
            // the earlier entry.
            table.insert(method, types.join(QString()));
            // With no method open, arg elements elsewhere, such as those of a signal, are skipped.
            method.clear();
        }
    }
    return table;
}

// The order is part of the protocol: the service reads the fields by position, and the listener
// below takes index 0 as the component and index 1 as the shortcut id.
QStringList _action_id(const QString &shortcut_id, const QString &description)
{
    return {constants::APP_ID, shortcut_id, constants::APP_NAME, description};
}

namespace {

// The service answers a key it did not take with the code 0.
QList<int> without_none(QList<int> keys)
{
    // An answer of just 0 becomes an empty list, which the callers read as "no key".
    keys.removeAll(0);
    return keys;
}

// Either setter is enough, since register_and_set can use both; an empty table gives false.
bool offers_registration(const MethodTable &table)
{
    return table.contains(QStringLiteral("doRegister"))
        && (table.contains(QStringLiteral("setShortcutKeys")) || table.contains(QStringLiteral("setShortcut")));
}

// Registers the action and sets its key with the flags given; the keys the
// service gives the action, first code of each sequence. Throws Failure.
QList<int> register_and_set(QDBusConnection &bus, const MethodTable &table, const QStringList &action,
                            std::optional<int> code, uint flags)
{
    // Also catches the empty table of a failed introspection, before anything is sent.
    if (!offers_registration(table))
        throw Failure(QStringLiteral("Dienst bietet keine Anmeldung von Aktionen an"));
    // Comes before the key is set, so that the service knows the action the key is for.
    const QDBusMessage registered = call(bus, QStringLiteral("doRegister"), {action});
    if (registered.type() != QDBusMessage::ReplyMessage)
        throw Failure(hotkeys::reply_error(registered));
    // Declared outside the branches because the throw at the end reports the error of whichever
    // setter was called.
    QDBusMessage reply;
    if (table.contains(QStringLiteral("setShortcutKeys"))) {
        // Stays empty without a code, which hands the service an action with no key.
        QList<KeySequence> sequences;
        if (code)
            sequences << KeySequence{{*code, 0, 0, 0}};
        reply = call(bus, QStringLiteral("setShortcutKeys"), {action, QVariant::fromValue(sequences), flags});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return without_none(first_keys(reply.arguments().constFirst()));
    } else {
        // This setter takes the bare codes without a structure around them; an empty list again
        // means no key.
        QList<int> keys;
        if (code)
            keys << *code;
        reply = call(bus, QStringLiteral("setShortcut"), {action, QVariant::fromValue(keys), flags});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return without_none(int_list(reply.arguments().constFirst()));
    }
    // Reached from both branches when the call failed or its reply held no arguments.
    throw Failure(hotkeys::reply_error(reply));
}

// Gives nullopt both for an empty name and for one without a Qt code; set_key has to look at the
// name itself to tell removal from an unknown key.
std::optional<int> code_of(const QString &name)
{
    return name.isEmpty() ? std::nullopt : keynames::to_qt(name);
}

// Looks at the first key alone. The result is empty when there is no key and also when its code
// has no name here.
QString name_of(const QList<int> &keys)
{
    return keys.isEmpty() ? QString() : keynames::from_qt(keys.constFirst()).value_or(QString());
}

}  // namespace

// A missing connection, a failed introspection and a service without the needed methods all give
// false.
bool available()
{
    hotkeys::SessionBus bus(QStringLiteral("kglobalaccel"), CALL_TIMEOUT_MS);
    if (!bus.connected())
        return false;
    return offers_registration(methods(bus));
}

// Callers depend on the difference between the two empty results: the portal code falls back to
// the portal's own description for nullopt, but accepts "" as the answer.
std::optional<QString> read_key(const QString &shortcut_id, const QString &description)
{
    register_types();
    try {
        hotkeys::SessionBus bus(QStringLiteral("kglobalaccel"), CALL_TIMEOUT_MS);
        if (!bus.connected())
            throw Failure(bus.error());
        const MethodTable table = methods(bus);
        const QVariantList args{_action_id(shortcut_id, description)};
        QList<int> keys;
        // The sequence form is preferred when both queries are offered. The choice also fixes the
        // decoder: first_keys for sequences, int_list for plain codes.
        if (table.contains(QStringLiteral("shortcutKeys"))) {
            const QDBusMessage reply = call(*bus, QStringLiteral("shortcutKeys"), args);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                throw Failure(hotkeys::reply_error(reply));
            keys = first_keys(reply.arguments().constFirst());
        } else if (table.contains(QStringLiteral("shortcut"))) {
            const QDBusMessage reply = call(*bus, QStringLiteral("shortcut"), args);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                throw Failure(hotkeys::reply_error(reply));
            keys = int_list(reply.arguments().constFirst());
        } else {
            throw Failure(QStringLiteral("Dienst bietet keine Abfrage an"));
        }
        if (keys.isEmpty())
            return QString();
        return keynames::from_qt(keys.constFirst()).value_or(QString());
    } catch (const Failure &failure) {
        log().debug(QStringLiteral("kglobalaccel lesen: %1").arg(failure.reason));
        return std::nullopt;
    }
}

bool set_key(const QString &shortcut_id, const QString &description, const QString &name)
{
    register_types();
    const std::optional<int> code = code_of(name);
    // A name that is not empty but has no code would otherwise look like a request to remove the
    // key; it is refused before the bus is touched.
    if (!name.isEmpty() && !code)
        return false;
    hotkeys::SessionBus bus(QStringLiteral("kglobalaccel"), CALL_TIMEOUT_MS);
    if (!bus.connected()) {
        log().warning(QStringLiteral("kglobalaccel setzen: %1").arg(bus.error()));
        return false;
    }
    try {
        const MethodTable table = methods(bus);
        if (!offers_registration(table))
            return false;
        // Without "no autoloading" the service keeps a stored key and
        // ignores the one given.
        const QList<int> keys = register_and_set(*bus, table, _action_id(shortcut_id, description), code,
                                                 SET_PRESENT | NO_AUTOLOADING);
        // The call itself can succeed without the key being taken, so the answer is compared with
        // the wish. Wanting code 5, an answer of 5 is a success and an empty one a refusal;
        // wanting no key, only an empty answer will do.
        if (code ? (!keys.isEmpty() && keys.constFirst() == *code) : keys.isEmpty())
            return true;
        log().warning(QStringLiteral("kglobalaccel lehnt ab: %1 ist schon vergeben").arg(name));
        return false;
    } catch (const Failure &failure) {
        log().warning(QStringLiteral("kglobalaccel lehnt ab: %1").arg(failure.reason));
        return false;
    }
}

// The arg() overload with several strings replaces all places in one pass, so a percent sign
// inside a key name is not taken for another place.
QString _unbound_text(const QStringList &keys)
{
    return QStringLiteral("Das System hat %1 nicht für Snaplark gebunden; die Taste ist wohl schon vergeben. "
                          "Lege in den Systemeinstellungen unter „Kurzbefehle“ bei „%2“ eine freie Taste für "
                          "„Bildschirmfoto aufnehmen“ fest oder einen eigenen Kurzbefehl, der „%3“ ausführt.")
        .arg(keys.join(QStringLiteral(", ")), constants::APP_NAME, constants::CAPTURE_COMMAND);
}

namespace {

// Receives the service's signals on the listening thread.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Both functions must be set before the signals are connected, because the slots call them
    // without checking for an empty one.
    std::function<void(const QString &)> pressed;
    std::function<void(const QStringList &, const QList<int> &)> key_changed;

public slots:
    // The parameter types must match the SLOT text used in run, including the unnamed last one.
    void on_pressed(const QString &component, const QString &shortcut, qlonglong)
    {
        if (component == constants::APP_ID)
            pressed(shortcut);
    }
    // Takes the whole message because one slot serves two signals whose second arguments have
    // different types; the member name decides how it is decoded.
    void on_changed_keys(const QDBusMessage &msg)
    {
        const QVariantList args = msg.arguments();
        if (args.size() < 2)
            return;
        const QStringList action = args.at(0).toStringList();
        key_changed(action, msg.member() == QLatin1String("yourShortcutsChanged") ? first_keys(args.at(1))
                                                                                    : int_list(args.at(1)));
    }
};

}  // namespace

// The map type is registered because `changed` is emitted on the new thread and reaches receivers
// on other threads through a queue, which has to copy its argument by type.
Shortcuts::Shortcuts(const ActionMap &actions_, QObject *parent) : QThread(parent), actions(actions_)
{
    register_types();
    qRegisterMetaType<QMap<QString, QString>>();
}

// Asks for the end and then waits without a limit: run uses `actions` and emits through this
// object, and Qt does not allow a running QThread to be destroyed.
Shortcuts::~Shortcuts()
{
    stop(0);
    wait();
}

// Two means are needed: the interruption request is seen by the registration loop and the poll
// timer, while quit() ends an event loop that is already running.
void Shortcuts::stop(int wait_ms)
{
    requestInterruption();
    quit();
    // A thread cannot wait for itself, so a call from the listening thread only makes the request.
    if (wait_ms > 0 && QThread::currentThread() != this)
        wait(wait_ms);
}

void Shortcuts::run()
{
    logger::guarded([this] {
        // Kept for the whole listening time, as the subscriptions belong to this connection; the
        // receiver and the timer declared later are destroyed before it.
        hotkeys::SessionBus bus(QStringLiteral("kglobalaccel-listen"), CALL_TIMEOUT_MS);
        if (!bus.connected()) {
            emit failed(QStringLiteral("Keine Verbindung zum Session-Bus: %1").arg(bus.error()));
            return;
        }
        QMap<QString, QString> found;
        QStringList unbound;
        try {
            const MethodTable table = methods(bus);
            // Without check_available a service lacking the methods ends in `failed` instead,
            // through the Failure that register_and_set throws for the first action.
            if (check_available && !offers_registration(table)) {
                emit unavailable();
                return;
            }
            for (auto it = actions.cbegin(); it != actions.cend(); ++it) {
                // Looked at before each action, since registering one can take two blocking calls.
                if (isInterruptionRequested())
                    return;
                // NO_AUTOLOADING is left out on purpose here: a key stored by the service wins
                // over the one given, so a change made in the desktop's settings survives the
                // start of the program.
                const QList<int> keys = register_and_set(*bus, table, _action_id(it.key(), it->description),
                                                         code_of(it->key), SET_PRESENT);
                // A named key is reported as found; a missing one counts as unbound only if a key
                // was wanted; an action with neither is passed over in silence.
                const QString name = name_of(keys);
                if (!name.isEmpty())
                    found.insert(it.key(), name);
                else if (!it->key.isEmpty())
                    unbound << it->key;
            }
        } catch (const Failure &failure) {
            log().warning(QStringLiteral("kglobalaccel anmelden: %1").arg(failure.reason));
            emit failed(QStringLiteral("KDE-Kurzbefehle nicht erreichbar: %1").arg(failure.reason));
            return;
        }

        // Created on this thread, so its slots run inside exec() below.
        Receiver receiver;
        receiver.pressed = [this](const QString &id) {
            if (actions.contains(id))
                emit activated(id);
        };
        // value() gives an empty string for a list that is too short, which fails the comparison.
        // A removed key is passed on as an empty name.
        receiver.key_changed = [this](const QStringList &action, const QList<int> &keys) {
            if (action.value(0) == constants::APP_ID && actions.contains(action.value(1)))
                emit changed({{action.value(1), name_of(keys)}});
        };
        // Presses are signalled by an object of the component's own, whose path has to be asked
        // for.
        const QDBusMessage component = call(*bus, QStringLiteral("getComponent"), {constants::APP_ID});
        const QString path = component.type() == QDBusMessage::ReplyMessage && !component.arguments().isEmpty()
            ? qdbus_cast<QDBusObjectPath>(component.arguments().constFirst()).path()
            : QString();
        if (path.isEmpty()
            || !bus->connect(SERVICE, path, COMPONENT_INTERFACE, QStringLiteral("globalShortcutPressed"), &receiver,
                             SLOT(on_pressed(QString, QString, qlonglong)))) {
            emit failed(QStringLiteral("KDE-Kurzbefehle nicht erreichbar: %1").arg(hotkeys::reply_error(component)));
            return;
        }
        // Both names are subscribed whichever the service uses. The results are not checked:
        // presses arrive without these signals too.
        for (const QString &member : {QStringLiteral("yourShortcutGotChanged"), QStringLiteral("yourShortcutsChanged")})
            bus->connect(SERVICE, PATH, INTERFACE, member, &receiver, SLOT(on_changed_keys(QDBusMessage)));
        log().info(QStringLiteral("Tastenkuerzel bei KDE angemeldet: %1")
                       .arg(QStringList(actions.keys()).join(QStringLiteral(", "))));
        if (!found.isEmpty()) {
            QStringList shown;
            for (auto it = found.cbegin(); it != found.cend(); ++it)
                shown << it.key() + QLatin1Char('=') + it.value();
            log().info(QStringLiteral("Tastenkuerzel im System: %1").arg(shown.join(QStringLiteral(", "))));
            emit changed(found);
        }
        // Not the end of the thread, unlike the earlier failures: the actions that have a key are
        // still served.
        if (!unbound.isEmpty()) {
            log().warning(QStringLiteral("Tastenkuerzel nicht gebunden: %1").arg(unbound.join(QStringLiteral(", "))));
            emit failed(_unbound_text(unbound));
        }
        emit listening();
        // A quit() that came before the loop ran would be lost: the loop
        // looks at the request itself.
        QTimer watch;
        // The timer is also the context object, so the lambda runs on this thread; the Shortcuts
        // object itself belongs to the thread that created it.
        connect(&watch, &QTimer::timeout, &watch, [this] {
            if (isInterruptionRequested())
                quit();
        });
        watch.start(STOP_POLL_MS);
        exec();
    });
}

// The worker has no parent because Qt refuses to move an object with one to another thread. The
// thread has none either, so the destructor is free to leave it behind.
KeySetter::KeySetter(QObject *parent) : QObject(parent), _thread(new QThread), _worker(new QObject)
{
    qRegisterMetaType<QMap<QString, QString>>();
    _worker->moveToThread(_thread);
    // Connected first: receivers of `pushed` already see the count without it.
    connect(this, &KeySetter::pushed, this, [this] { --_pending; });
    _thread->start();
}

KeySetter::~KeySetter()
{
    {
        // Taking the lock waits for a report being emitted at this moment; reports that come later
        // see the flag and stay silent.
        std::lock_guard<std::mutex> guard(_shared->lock);
        _shared->stopping = true;
    }
    _thread->quit();
    // The worker is deleted only after its thread has ended; if the wait runs out, both objects
    // are left alive because the thread still uses them.
    if (_thread->wait(STOP_WAIT_MS)) {
        delete _worker;
        delete _thread;
        return;
    }
    // A stuck service holds the call under way for up to its time-out; the
    // thread ends after it on its own and is left to the process's end.
    log().warning(QStringLiteral("kglobalaccel antwortet nicht, Tastenkuerzel werden nicht mehr uebergeben"));
}

void KeySetter::push(const QVector<Change> &changes)
{
    // Needs no lock: `pushed` is emitted on the worker's thread, so the decrement connected in the
    // constructor is queued to the setter's own thread.
    ++_pending;
    // The worker does nothing itself; as the target it makes the lambda run on its thread, and
    // queued calls keep their order. The lambda holds its own reference to the shared state, so
    // the lock and the flag exist even after the setter is gone.
    QMetaObject::invokeMethod(
        _worker,
        [this, shared = _shared, changes] {
            // Holds the lock just long enough to read the flag; held across a service call, it
            // would block the destructor beyond its limit.
            const auto stopping = [&shared] {
                std::lock_guard<std::mutex> guard(shared->lock);
                return shared->stopping;
            };
            // Under the lock: once the setter is being destroyed, nothing
            // reaches it any more.
            const auto report = [&](bool offered, const QMap<QString, QString> &refused) {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (!shared->stopping)
                    emit pushed(offered, refused);
            };
            logger::guarded([&] {
                if (stopping())
                    return;
                if (!available()) {
                    report(false, {});
                    return;
                }
                QMap<QString, QString> refused;
                for (const Change &change : changes) {
                    // Each change can block on several calls, so the flag is checked between them;
                    // a batch cut short is not reported.
                    if (stopping())
                        return;
                    if (!set_key(change.shortcut_id, change.description, change.name))
                        refused.insert(change.shortcut_id, change.name);
                }
                report(true, refused);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace snaplark::kglobalaccel

#include "kglobalaccel.moc"
