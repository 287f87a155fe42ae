// The program's own windows made invisible on Wayland compositors that let
// a client of theirs ask for it. A Wayland client can neither move its
// windows nor unmap one without the toolkit's knowledge (a dialog waiting for
// its answer would end), so the compositor is asked to draw them fully
// transparent: position, size, stacking and focus stay exactly as they are.
// Both compositors' screen reads (screencopy, KWin's screenshot interface and
// the portals on them) draw a new frame for the read, so one asked for once
// the compositor has answered shows the windows gone.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>

#include "linux_platform.h"
#include "logger.h"
#include "private_bus.h"

namespace snaplark::platform::linux_desktop {

namespace {

auto log() { return logger::get_logger(QStringLiteral("platform")); }

// What the compositor may take to answer; a capture never waits longer for
// its windows to go or come back.
constexpr int COMPOSITOR_WAIT_MS = 2000;

// ---- sway ----------------------------------------------------------------

constexpr quint32 SWAY_RUN_COMMAND = 0;
constexpr quint32 SWAY_GET_TREE = 4;
// Far more than the tree of any desktop.
constexpr quint32 SWAY_MAX_REPLY = 32u << 20;

// One request over sway's IPC socket (i3's framing: magic, length, type,
// native byte order); nothing when the socket fails or the time is up.
std::optional<QByteArray> sway_request(quint32 type, const QByteArray &payload, const QDeadlineTimer &deadline)
{
    static const QByteArray MAGIC("i3-ipc");
    const QByteArray path = qgetenv("SWAYSOCK");
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { close(fd); });
    // The socket is local: connecting either works at once or fails.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        return std::nullopt;
    const auto ready = [&](short events) {
        pollfd p{fd, events, 0};
        return poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime()))) == 1 && (p.revents & events);
    };
    QByteArray message = MAGIC;
    const quint32 header[2] = {quint32(payload.size()), type};
    message.append(reinterpret_cast<const char *>(header), sizeof header);
    message.append(payload);
    for (qsizetype sent = 0; sent < message.size();) {
        if (!ready(POLLOUT))
            return std::nullopt;
        const ssize_t n = send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        sent += std::max<ssize_t>(0, n);
    }
    const auto read = [&](qsizetype size) -> std::optional<QByteArray> {
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype got = 0; got < size;) {
            if (!ready(POLLIN))
                return std::nullopt;
            const ssize_t n = recv(fd, data.data() + got, size_t(size - got), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return std::nullopt;
            got += std::max<ssize_t>(0, n);
        }
        return data;
    };
    const auto head = read(MAGIC.size() + 8);
    if (!head || !head->startsWith(MAGIC))
        return std::nullopt;
    quint32 fields[2];
    std::memcpy(fields, head->constData() + MAGIC.size(), sizeof fields);
    if (fields[0] > SWAY_MAX_REPLY || fields[1] != type)
        return std::nullopt;
    return read(qsizetype(fields[0]));
}

void collect_sway_windows(const QJsonObject &node, qint64 pid, QList<qint64> &found)
{
    if (node.value(QLatin1String("pid")).toDouble(-1) == double(pid) && node.value(QLatin1String("visible")).toBool())
        found << qint64(node.value(QLatin1String("id")).toDouble());
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            collect_sway_windows(child.toObject(), pid, found);
}

// Whether each command of a list succeeded, in order; empty when sway did
// not answer.
QList<bool> sway_commands(const QStringList &commands, const QDeadlineTimer &deadline)
{
    const auto reply = sway_request(SWAY_RUN_COMMAND, commands.join(QLatin1Char(';')).toUtf8(), deadline);
    QList<bool> results;
    if (reply)
        for (const QJsonValue result : QJsonDocument::fromJson(*reply).array())
            results << result.toObject().value(QLatin1String("success")).toBool();
    return results;
}

QString opacity_command(qint64 con, const QString &change)
{
    return QStringLiteral("[con_id=%1] opacity %2").arg(con).arg(change);
}

// sway tells no window's opacity, but refuses a change beyond 0 or 1: taking
// 1 away works exactly when the window is opaque, as nearly every window is.
// For one the user made translucent, halves, quarters and so on are taken
// away while they fit, which tells the opacity to within 1/65536.
class SwayAside : public CompositorAside
{
public:
    explicit SwayAside(const QDeadlineTimer &deadline)
    {
        const auto tree = sway_request(SWAY_GET_TREE, {}, deadline);
        if (!tree) {
            log().warning(QStringLiteral("sway nennt seine Fenster nicht, eigene Fenster bleiben in der Aufnahme"));
            return;
        }
        QList<qint64> windows;
        collect_sway_windows(QJsonDocument::fromJson(*tree).object(), QCoreApplication::applicationPid(), windows);
        if (windows.isEmpty())
            return;
        QStringList commands;
        for (qint64 con : windows)
            commands << opacity_command(con, QStringLiteral("minus 1"));
        const QList<bool> opaque = sway_commands(commands, deadline);
        for (int i = 0; i < windows.size(); ++i) {
            if (i < opaque.size() && opaque[i]) {
                _hidden.push_back({windows[i], 1.0});
                continue;
            }
            QStringList steps;
            for (int bit = 1; bit <= FRACTION_BITS; ++bit)
                steps << opacity_command(windows[i], QStringLiteral("minus %1").arg(std::ldexp(1.0, -bit), 0, 'g', 17));
            steps << opacity_command(windows[i], QStringLiteral("set 0"));
            const QList<bool> taken = sway_commands(steps, deadline);
            if (taken.size() != steps.size() || !taken.last()) {
                log().warning(QStringLiteral("sway blendet ein eigenes Fenster nicht aus (Fenster %1)").arg(windows[i]));
                continue;
            }
            double opacity = 0;
            for (int bit = 1; bit <= FRACTION_BITS; ++bit)
                if (taken[bit - 1])
                    opacity += std::ldexp(1.0, -bit);
            _hidden.push_back({windows[i], opacity});
        }
    }

    ~SwayAside() override
    {
        if (_hidden.empty())
            return;
        QStringList commands;
        for (const Hidden &window : _hidden)
            commands << opacity_command(window.con, QStringLiteral("set %1").arg(window.opacity, 0, 'g', 17));
        const QList<bool> done = sway_commands(commands, QDeadlineTimer(COMPOSITOR_WAIT_MS));
        if (done.count(true) != int(_hidden.size()))
            log().warning(QStringLiteral("sway zeigt nicht alle eigenen Fenster wieder (%1 von %2)")
                              .arg(done.count(true))
                              .arg(_hidden.size()));
    }

private:
    static constexpr int FRACTION_BITS = 16;
    struct Hidden {
        qint64 con;
        double opacity;
    };
    std::vector<Hidden> _hidden;
};

// ---- KWin ----------------------------------------------------------------

const QString KWIN = QStringLiteral("org.kde.KWin");
const QString REPORT_PATH = QStringLiteral("/de/fotarra/Snaplark/WindowsAside");
const QString REPORT_INTERFACE = QStringLiteral("de.fotarra.Snaplark.WindowsAside");

// Takes the one call a KWin script makes back when it is done. KWin runs a
// script some time after it is asked to, so its answer is the only sign that
// it did.
class ScriptReport : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != REPORT_INTERFACE || message.member() != QLatin1String("done")
            || message.arguments().size() != 1)
            return false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _text = message.arguments().first().toString();
            _done = true;
        }
        _changed.notify_all();
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    std::optional<QString> wait(const QDeadlineTimer &deadline)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (!_changed.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), [this] { return _done; }))
            return std::nullopt;
        return _text;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _done = false;
    QString _text;
};

QString js_string(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Runs `body` as a KWin script that ends by reporting a text back; the text,
// or nothing when KWin refused or did not answer in time.
std::optional<QString> run_kwin_script(const QString &body, const QDeadlineTimer &deadline)
{
    PrivateBus bus(QStringLiteral("kwin-aside"), int(deadline.remainingTime()));
    if (!bus.connected())
        return std::nullopt;
    // The report arrives on a thread of its own: the window's thread is held
    // by the capture, and a call for an object is handled on its thread.
    QThread thread;
    ScriptReport report;
    report.moveToThread(&thread);
    thread.start();
    const auto stop = qScopeGuard([&] {
        bus->unregisterObject(REPORT_PATH);
        thread.quit();
        thread.wait();
    });
    if (!bus->registerVirtualObject(REPORT_PATH, &report))
        return std::nullopt;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/snaplark-aside-XXXXXX.js"));
    if (!file.open())
        return std::nullopt;
    file.write(QStringLiteral("(function () {\nvar report = '';\n%1\ncallDBus(%2, %3, %4, 'done', report);\n})();\n")
                   .arg(body, js_string(bus->baseService()), js_string(REPORT_PATH), js_string(REPORT_INTERFACE))
                   .toUtf8());
    file.close();
    const QString plugin = QFileInfo(file.fileName()).completeBaseName();
    const auto call = [&](const QString &path, const QString &interface, const QString &method,
                          const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(KWIN, path, interface, method);
        message.setArguments(arguments);
        return bus->call(message, QDBus::Block, bus.timeout(std::max<int>(1, int(deadline.remainingTime()))));
    };
    const QString scripting = QStringLiteral("org.kde.kwin.Scripting");
    const QDBusMessage loaded = call(QStringLiteral("/Scripting"), scripting, QStringLiteral("loadScript"),
                                     {file.fileName(), plugin});
    std::optional<QString> text;
    if (loaded.type() == QDBusMessage::ReplyMessage && !loaded.arguments().isEmpty()
        && loaded.arguments().first().toInt() >= 0) {
        const QString path = QLatin1Char('/') + QString::number(loaded.arguments().first().toInt());
        if (call(path, QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run"), {}).type()
            == QDBusMessage::ReplyMessage)
            text = report.wait(deadline);
    } else {
        log().warning(QStringLiteral("KWin lädt kein Skript: %1").arg(loaded.errorMessage()));
    }
    call(QStringLiteral("/Scripting"), scripting, QStringLiteral("unloadScript"), {plugin});
    return text;
}

// KWin knows each window's opacity: the script that hides the windows tells
// what they had, and the one that shows them again gives it back.
class KWinAside : public CompositorAside
{
public:
    explicit KWinAside(const QDeadlineTimer &deadline)
    {
        const auto report = run_kwin_script(
            QStringLiteral("var list = workspace.clientList();\n"
                           "for (var i = 0; i < list.length; ++i) {\n"
                           "  var w = list[i];\n"
                           "  if (w.pid !== %1 || w.minimized || !(w.opacity > 0)) continue;\n"
                           "  report += String(w.internalId) + ' ' + w.opacity + '\\n';\n"
                           "  w.opacity = 0;\n"
                           "}")
                .arg(QCoreApplication::applicationPid()),
            deadline);
        if (!report) {
            // A script that still runs later leaves windows unseen: the end
            // shows every transparent window of the program again.
            _unknown = true;
            log().warning(QStringLiteral("KWin blendet eigene Fenster nicht aus, die Aufnahme zeigt sie womöglich"));
            return;
        }
        static const QRegularExpression LINE(QStringLiteral("^(\\{[0-9a-fA-F-]{36}\\}) ([0-9.eE+-]+)$"));
        for (const QString &line : report->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = LINE.match(line);
            bool number = false;
            const double opacity = match.captured(2).toDouble(&number);
            if (match.hasMatch() && number && opacity > 0 && opacity <= 1)
                _hidden.push_back({match.captured(1), opacity});
        }
    }

    ~KWinAside() override
    {
        if (_hidden.empty() && !_unknown)
            return;
        // Only the program's own windows, whatever the report said.
        QString body = QStringLiteral("  if (w.pid !== %1) continue;\n").arg(QCoreApplication::applicationPid());
        for (const Hidden &window : _hidden)
            body += QStringLiteral("  if (String(w.internalId) === %1) { w.opacity = %2; report += 'x'; }\n")
                        .arg(js_string(window.id))
                        .arg(window.opacity, 0, 'g', 17);
        if (_unknown)
            body += QStringLiteral("  if (w.opacity === 0) { w.opacity = 1; report += 'x'; }\n");
        const auto report = run_kwin_script(QStringLiteral("var list = workspace.clientList();\n"
                                                           "for (var i = 0; i < list.length; ++i) {\n"
                                                           "  var w = list[i];\n%1}")
                                                .arg(body),
                                            QDeadlineTimer(COMPOSITOR_WAIT_MS));
        if (!report)
            log().warning(QStringLiteral("KWin zeigt eigene Fenster womöglich nicht wieder"));
    }

private:
    struct Hidden {
        QString id;
        double opacity;
    };
    std::vector<Hidden> _hidden;
    bool _unknown = false;
};

}  // namespace

std::unique_ptr<CompositorAside> set_aside_on_compositor()
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(COMPOSITOR_WAIT_MS);
    std::unique_ptr<CompositorAside> aside;
    if (qEnvironmentVariableIsSet("SWAYSOCK"))
        aside = std::make_unique<SwayAside>(deadline);
    else if (on_kde())
        aside = std::make_unique<KWinAside>(deadline);
    else {
        log().info(QStringLiteral("Eigene Fenster lassen sich auf diesem Desktop nicht ausblenden"));
        return nullptr;
    }
    log().debug(QStringLiteral("Eigene Fenster ausgeblendet in %1 ms").arg(clock.elapsed()));
    return aside;
}

}  // namespace snaplark::platform::linux_desktop
