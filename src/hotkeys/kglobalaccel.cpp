/*
 * Reads and changes the program's shortcuts in the kglobalaccel service over the session bus.
 * read_key(), set_key() and available() each open a connection, ask the service by introspection
 * which methods it has, and go by that table; the methods taking key sequences are preferred to
 * those taking plain integers. All calls block, with a time limit. KeySetter therefore moves the
 * writing to a worker thread and reports through its pushed signal.
 */
#include "kglobalaccel.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QXmlStreamReader>

#include "constants.h"
#include "keynames.h"
#include "logger.h"
#include "session_bus.h"

namespace {

// One key sequence as the service marshals it: up to four key codes.
struct KeySequence {
    QList<int> keys;
};

QDBusArgument &operator<<(QDBusArgument &arg, const KeySequence &sequence)
{
    // A structure holding one array of integers. Writing and reading must use the same nesting, or
    // the D-Bus signature no longer fits.
    arg.beginStructure();
    arg << sequence.keys;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, KeySequence &sequence)
{
    arg.beginStructure();
    arg >> sequence.keys;
    arg.endStructure();
    return arg;
}

}  // namespace

// This macro has to stand in the global namespace and before the first use of the type in a
// QVariant, so KeySequence is declared outside snaplark::kglobalaccel.
Q_DECLARE_METATYPE(KeySequence)

namespace snaplark::kglobalaccel {

namespace {

// A static local is initialised once even if threads race for it, which matters because KeySetter
// gets here from its worker thread.
const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("kglobalaccel"));
    return instance;
}

void register_types()
{
    // Runs once per process. The list needs a registration of its own besides the one for its
    // element.
    static const bool done = [] {
        qDBusRegisterMetaType<KeySequence>();
        qDBusRegisterMetaType<QList<KeySequence>>();
        return true;
    }();
    Q_UNUSED(done);
}

// Failure does not throw: an error or a timeout comes back as a message of another type, so
// callers must check type() before they use the arguments.
QDBusMessage call(QDBusConnection &bus, const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
    msg.setArguments(args);
    return bus.call(msg, QDBus::Block, CALL_TIMEOUT_MS);
}

// Any failure gives an empty table, which callers treat like a service without the methods they
// look for.
MethodTable methods(QDBusConnection &bus)
{
    const QDBusMessage msg = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(msg, QDBus::Block, CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return _parse_methods(reply.arguments().constFirst().toString());
}

// The first key code of every non-empty sequence in a list of sequences.
QList<int> first_keys(const QVariant &value)
{
    // Structured data arrives as a QDBusArgument still to be unpacked; any other value gives an
    // empty list. Example: [[5, 0, 0, 0], []] gives [5].
    QList<int> out;
    if (!value.canConvert<QDBusArgument>())
        return out;
    for (const KeySequence &sequence : qdbus_cast<QList<KeySequence>>(value.value<QDBusArgument>()))
        if (!sequence.keys.isEmpty())
            out << sequence.keys.constFirst();
    return out;
}

QList<int> int_list(const QVariant &value)
{
    // Takes both forms, a QDBusArgument still to be unpacked and a list already converted. Any
    // other value ends as an empty list.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<int>>(value.value<QDBusArgument>());
    return value.value<QList<int>>();
}

// Carries a reason to the catch at the end of read_key() or set_key(). It is not a std::exception
// and must not leave these functions.
class Failure
{
public:
    explicit Failure(QString reason) : reason(std::move(reason)) {}
    QString reason;
};

}  // namespace

// Maps each method name to its input types joined together: arguments "as" and "a(ai)" give
// "asa(ai)". Broken XML ends the loop, and methods completed before that point stay in the table.
MethodTable _parse_methods(const QString &xml)
{
    MethodTable table;
    QXmlStreamReader reader(xml);
    QString method;
    QStringList types;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto attrs = reader.attributes();
            if (reader.name() == QLatin1String("method")) {
                method = attrs.value(QLatin1String("name")).toString();
                types.clear();
            } else if (reader.name() == QLatin1String("arg") && !method.isEmpty()) {
                const QStringRef direction = attrs.value(QLatin1String("direction"));
                // In an introspection a method argument without a direction is an input.
                if (direction.isEmpty() || direction == QLatin1String("in"))
                    types << attrs.value(QLatin1String("type")).toString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            table.insert(method, types.join(QString()));
            // The empty name marks being outside a method, so the arguments of signals are not
            // collected.
            method.clear();
        }
    }
    return table;
}

// The order is fixed by the service: unique names of program and action, then the same for
// display. read_key() and set_key() both build the id here and so address the same action.
QStringList _action_id(const QString &shortcut_id, const QString &description)
{
    return {constants::APP_ID, shortcut_id, constants::APP_NAME, description};
}

// Asks for the writing methods only; read_key() looks for its own.
bool available()
{
    hotkeys::SessionBus bus(QStringLiteral("kglobalaccel"));
    if (!bus.connected())
        return false;
    const MethodTable table = methods(*bus);
    return table.contains(QStringLiteral("setForeignShortcutKeys"))
        || table.contains(QStringLiteral("setForeignShortcut"));
}

// Three results: nullopt when the service could not be asked, an empty string when there is no key
// or one that from_qt() cannot name, otherwise the name.
std::optional<QString> read_key(const QString &shortcut_id, const QString &description)
{
    register_types();
    try {
        hotkeys::SessionBus bus(QStringLiteral("kglobalaccel"));
        if (!bus.connected())
            throw Failure(bus.error());
        const MethodTable table = methods(*bus);
        const QVariantList args{_action_id(shortcut_id, description)};
        QList<int> keys;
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
        // Only the first key counts; further ones assigned to the same action are ignored.
        return keynames::from_qt(keys.constFirst()).value_or(QString());
    } catch (const Failure &failure) {
        log().debug(QStringLiteral("kglobalaccel lesen: %1").arg(failure.reason));
        return std::nullopt;
    }
}

// An empty name removes the key by sending an empty list. True means the service answered without
// an error.
bool set_key(const QString &shortcut_id, const QString &description, const QString &name)
{
    register_types();
    std::optional<int> code;
    if (!name.isEmpty()) {
        code = keynames::to_qt(name);
        // A name without a Qt code is refused before the bus is touched.
        if (!code)
            return false;
    }
    try {
        hotkeys::SessionBus bus(QStringLiteral("kglobalaccel"));
        if (!bus.connected())
            throw Failure(bus.error());
        const MethodTable table = methods(*bus);
        const QStringList action = _action_id(shortcut_id, description);
        QDBusMessage reply;
        if (table.contains(QStringLiteral("setForeignShortcutKeys"))) {
            QList<KeySequence> sequences;
            if (code)
                sequences << KeySequence{{*code, 0, 0, 0}};
            // Wrapped with its own type, so even an empty list is sent as an array of sequences.
            reply = call(*bus, QStringLiteral("setForeignShortcutKeys"), {action, QVariant::fromValue(sequences)});
        } else if (table.contains(QStringLiteral("setForeignShortcut"))) {
            QList<int> keys;
            if (code)
                keys << *code;
            reply = call(*bus, QStringLiteral("setForeignShortcut"), {action, QVariant::fromValue(keys)});
        } else {
            return false;
        }
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        log().warning(QStringLiteral("kglobalaccel lehnt ab: %1").arg(hotkeys::reply_error(reply)));
        return false;
    } catch (const Failure &failure) {
        log().warning(QStringLiteral("kglobalaccel setzen: %1").arg(failure.reason));
        return false;
    }
}

// The worker has no parent, since an object with a parent cannot move to another thread; the
// destructor deletes it by hand.
KeySetter::KeySetter(QObject *parent) : QObject(parent), _worker(new QObject)
{
    // Needed for pushed, whose map travels through the event queue when the signal crosses
    // threads.
    qRegisterMetaType<QMap<QString, QString>>();
    _worker->moveToThread(&_thread);
    // Connected first: receivers of `pushed` already see the count without it.
    connect(this, &KeySetter::pushed, this, [this] { --_pending; });
    _thread.start();
}

KeySetter::~KeySetter()
{
    _thread.quit();
    // Waits for a running push, which uses this object and may sit in a blocking bus call. Only
    // then can the worker be deleted.
    _thread.wait();
    delete _worker;
}

void KeySetter::push(const QVector<Change> &changes)
{
    // Raised before the work is queued; the slot connected in the constructor lowers it again for
    // each pushed signal.
    ++_pending;
    // The worker as context object makes the lambda run on its thread, one push after the other.
    // The changes are captured by copy, so the caller's list need not live on.
    QMetaObject::invokeMethod(
        _worker,
        [this, changes] {
            logger::guarded([&] {
                if (!available()) {
                    // False means the service is not available and nothing was tried, unlike true
                    // with a filled map of refusals.
                    emit pushed(false, {});
                    return;
                }
                // One refusal does not stop the rest. The map holds the shortcut id and the name
                // that could not be set.
                QMap<QString, QString> refused;
                for (const Change &change : changes)
                    if (!set_key(change.shortcut_id, change.description, change.name))
                        refused.insert(change.shortcut_id, change.name);
                emit pushed(true, refused);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace snaplark::kglobalaccel
