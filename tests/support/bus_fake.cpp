/*
 * Runs a helper program that owns a name on the session bus, and lets a test steer and question it
 * there. The constructor waits until the name is free, starts the program and reads one line from
 * it; the fake counts as ready only if the bus daemon confirms the owner named in that line. Later
 * calls go to the helper's /control object. The destructor kills the helper and waits for the name
 * to be released, so that the next fake can take it.
 */
#include "bus_fake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include "testenv.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace snaplark::testing {

namespace {

// Blocks for up to 5 seconds. Errors and timeouts come back as a message too, not as an exception.
QDBusMessage control_call(const QString &bus_name, const QString &method, const QVariantList &args = {})
{
    QDBusMessage msg = QDBusMessage::createMethodCall(bus_name, QStringLiteral("/control"),
                                                      QStringLiteral("de.snaplark.Test"), method);
    msg.setArguments(args);
    return QDBusConnection::sessionBus().call(msg, QDBus::Block, 5000);
}

// Gives the unique connection name, such as ":1.42", or an empty string when nobody owns the name.
QString owner_of(const QString &bus_name)
{
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(bus_name);
    return owner.isValid() ? owner.value() : QString();
}

}  // namespace

// Runs in the child between fork and exec. The kernel then kills the fake when the test dies, even
// in a crash where no destructor runs. _exit skips the exit handlers copied from the test.
void BusFake::Process::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != _test)  // the test was gone before the line above
        ::_exit(1);
}

BusFake::BusFake(const QString &program, const QString &bus_name) : _program(program), _bus_name(bus_name)
{
    // A fake started while the name is still taken could not own it, and
    // the test would talk to the old owner or to no one.
    if (!_wait_until_free()) {
        qWarning("BusFake: %s is still owned by %s after %d ms; %s not started", qPrintable(bus_name),
                 qPrintable(owner_of(bus_name)), RELEASE_TIMEOUT_MS, qPrintable(program));
        return;
    }
    // Errors show up in the test's own output; standard output stays with QProcess for the ready
    // line.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(binary_dir() + QStringLiteral("/tests/support/") + program, QStringList());
    if (!_process.waitForStarted(READY_TIMEOUT_MS)) {
        qWarning("BusFake: %s did not start: %s", qPrintable(program), qPrintable(_process.errorString()));
        return;
    }
    // Set before the fake is ready, so that the destructor also ends one that started but never
    // reported.
    _started = true;
    // One deadline covers all rounds, since a wait may end with only part of a line.
    const QDeadlineTimer deadline(READY_TIMEOUT_MS);
    while (!_process.canReadLine() && _process.state() == QProcess::Running && !deadline.hasExpired())
        _process.waitForReadyRead(int(deadline.remainingTime()));
    if (!_process.canReadLine()) {
        if (_process.state() == QProcess::Running)
            qWarning("BusFake: %s did not own %s within %d ms", qPrintable(program), qPrintable(bus_name),
                     READY_TIMEOUT_MS);
        else
            qWarning("BusFake: %s ended (exit code %d) without owning %s", qPrintable(program),
                     _process.exitCode(), qPrintable(bus_name));
        return;
    }
    // From "ready :1.42" this takes ":1.42". If the daemon names another owner, calls would reach
    // a different process.
    const QString line = QString::fromUtf8(_process.readLine()).trimmed();
    const QString unique = line.section(QLatin1Char(' '), 1);
    const QString owner = owner_of(bus_name);
    if (!line.startsWith(QLatin1String("ready ")) || owner != unique) {
        qWarning("BusFake: %s reported \"%s\", but %s is owned by \"%s\"", qPrintable(program), qPrintable(line),
                 qPrintable(bus_name), qPrintable(owner));
        return;
    }
    _ready = true;
}

BusFake::~BusFake()
{
    if (!_started)
        return;
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(RELEASE_TIMEOUT_MS);
    }
    // The daemon may drop the name a little after the process has ended.
    if (!_wait_until_free())
        qWarning("BusFake: %s still owned by %s after %s ended", qPrintable(_bus_name),
                 qPrintable(owner_of(_bus_name)), qPrintable(_program));
}

bool BusFake::_wait_until_free()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Watching starts before the first query, so a release between query and wait is not missed.
    QDBusServiceWatcher watcher(_bus_name, bus, QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    const QDeadlineTimer deadline(RELEASE_TIMEOUT_MS);
    // The daemon's word decides; the signal only ends the waits. One that
    // came in before a wait began is already counted.
    while (bus.interface()->isServiceRegistered(_bus_name).value()) {
        if (deadline.hasExpired())
            return false;
        if (gone.isEmpty())
            gone.wait(int(deadline.remainingTime()));
        // Otherwise an old signal would skip every later wait if the name is taken again.
        gone.clear();
    }
    return true;
}

void BusFake::set_mode(const QString &mode) { set_mode(mode, 0, 0); }

void BusFake::set_mode(const QString &mode, int width, int height)
{
    control_call(_bus_name, QStringLiteral("SetMode"), {mode, width, height});
}

QStringList BusFake::calls() const
{
    // value(0) turns a reply without arguments into an empty list.
    return control_call(_bus_name, QStringLiteral("Calls")).arguments().value(0).toStringList();
}

QVariantList BusFake::control(const QString &method, const QVariantList &args) const
{
    return control_call(_bus_name, method, args).arguments();
}

}  // namespace snaplark::testing
