#include "screen_reader.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>

namespace snaplark::testing {

namespace {

const QString ACCESSIBLE = QStringLiteral("org.a11y.atspi.Accessible");
const int CALL_MS = 3000;
// AtspiStateType
const uint STATE_FOCUSED = 12;
const uint STATE_SHOWING = 25;


QString launcher_program()
{
    for (const char *path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return {};
}

QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                  const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, CALL_MS);
}

QVariant property(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                  const QString &name)
{
    const QDBusMessage reply = call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<uint> states(const QDBusConnection &bus, const QString &service, const QString &path)
{
    QList<uint> bits;
    const QDBusMessage reply = call(bus, service, path, ACCESSIBLE, QStringLiteral("GetState"));
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        reply.arguments().first().value<QDBusArgument>() >> bits;
    return bits;
}

QString first_text(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().first().toString()
               : QString();
}

}  // namespace

ScreenReader::ScreenReader()
{
    const QString launcher = launcher_program();
    if (launcher.isEmpty() || !_runtime.isValid())
        return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
    _launcher.setProcessEnvironment(env);
    // Nothing of the bus or the daemons it starts holds the test's output
    // open: ctest waits for that to close.
    _launcher.setStandardOutputFile(QProcess::nullDevice());
    _launcher.setStandardErrorFile(QProcess::nullDevice());
    _launcher.start(launcher, {QStringLiteral("--launch-immediately")});
    if (!_launcher.waitForStarted(5000))
        return;
    const QString name = QStringLiteral("org.a11y.Bus");
    QDBusConnectionInterface *session = QDBusConnection::sessionBus().interface();
    if (!session || !QTest::qWaitFor([&] { return session->isServiceRegistered(name).value(); }, 10000))
        return;
    const QString address = first_text(call(QDBusConnection::sessionBus(), name, QStringLiteral("/org/a11y/bus"),
                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (!address.isEmpty())
        _bus = QDBusConnection::connectToBus(address, QStringLiteral("screen_reader"));
}

ScreenReader::~ScreenReader()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("screen_reader"));
    if (_launcher.state() != QProcess::NotRunning) {
        _launcher.terminate();
        if (!_launcher.waitForFinished(5000)) {
            _launcher.kill();
            _launcher.waitForFinished(2000);
        }
    }
    // Programs started later on this display would look for the bus the
    // launcher announced on the root window.
    QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"),
                                                QStringLiteral("AT_SPI_BUS")});
}

QVector<Element> ScreenReader::showing(qint64 pid) const
{
    QVector<Element> found;
    if (!ready())
        return found;
    const QDBusReply<QStringList> names = _bus.interface()->registeredServiceNames();
    for (const QString &service : names.value()) {
        if (!service.startsWith(QLatin1Char(':')) || _bus.interface()->servicePid(service).value() != pid)
            continue;
        walk(service, QStringLiteral("/org/a11y/atspi/accessible/root"), found, 0);
    }
    return found;
}

QVector<Element> ScreenReader::inside(const Element &element) const
{
    QVector<Element> found;
    if (ready())
        walk(element.service, element.path, found, 0);
    return found;
}

void ScreenReader::walk(const QString &service, const QString &path, QVector<Element> &into, int depth) const
{
    // Bounds against a tree that points back at itself.
    if (depth > 40 || into.size() > 5000)
        return;
    const QDBusMessage children = call(_bus, service, path, ACCESSIBLE, QStringLiteral("GetChildren"));
    if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
        return;
    const QDBusArgument list = children.arguments().first().value<QDBusArgument>();
    QVector<std::pair<QString, QString>> refs;
    list.beginArray();
    while (!list.atEnd()) {
        QString child_service;
        QDBusObjectPath child_path;
        list.beginStructure();
        list >> child_service >> child_path;
        list.endStructure();
        refs.append({child_service, child_path.path()});
    }
    list.endArray();

    for (const auto &[child_service, child_path] : refs) {
        const QList<uint> bits = states(_bus, child_service, child_path);
        if (bits.isEmpty() || !(bits.first() & (1u << STATE_SHOWING)))
            continue;
        Element element;
        element.service = child_service;
        element.path = child_path;
        element.role = first_text(call(_bus, child_service, child_path, ACCESSIBLE, QStringLiteral("GetRoleName")));
        element.name = property(_bus, child_service, child_path, ACCESSIBLE, QStringLiteral("Name")).toString();
        element.rect = rect(element);
        into.append(element);
        walk(child_service, child_path, into, depth + 1);
    }
}

double ScreenReader::maximum(const Element &element) const
{
    return property(_bus, element.service, element.path, QStringLiteral("org.a11y.atspi.Value"),
                    QStringLiteral("MaximumValue"))
        .toDouble();
}

QRect ScreenReader::rect(const Element &element) const
{
    const QDBusMessage extents = call(_bus, element.service, element.path, QStringLiteral("org.a11y.atspi.Component"),
                                      QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});  // screen
    if (extents.type() != QDBusMessage::ReplyMessage || extents.arguments().isEmpty())
        return {};
    int x = 0, y = 0, width = 0, height = 0;
    const QDBusArgument box = extents.arguments().first().value<QDBusArgument>();
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

Element ScreenReader::find(qint64 pid, const QString &role, const QString &name) const
{
    return find_if(pid, [&](const Element &element) {
        return element.role == role && (name.isNull() || element.name == name);
    });
}

Element ScreenReader::find_if(qint64 pid, const std::function<bool(const Element &)> &wanted) const
{
    for (const Element &element : showing(pid))
        if (wanted(element))
            return element;
    return {};
}

bool ScreenReader::focused(const Element &element) const
{
    const QList<uint> bits = states(_bus, element.service, element.path);
    return !bits.isEmpty() && (bits.first() & (1u << STATE_FOCUSED));
}

QString ScreenReader::value(const Element &element) const
{
    const QVariant number = property(_bus, element.service, element.path, QStringLiteral("org.a11y.atspi.Value"),
                                     QStringLiteral("CurrentValue"));
    if (number.isValid())
        return QString::number(number.toDouble());
    const QString text = first_text(call(_bus, element.service, element.path, QStringLiteral("org.a11y.atspi.Text"),
                                         QStringLiteral("GetText"), {0, -1}));
    if (!text.isEmpty())
        return text;
    // A closed combo box reads out its current entry as its name.
    return property(_bus, element.service, element.path, ACCESSIBLE, QStringLiteral("Name")).toString();
}

}  // namespace snaplark::testing
