// The token store against a real Secret Service (gnome-keyring on a private
// bus), a bus without one, and the file-only choice. Each case runs the store
// in a child process of its own, since a process keeps its first bus.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "logger.h"
#include "service/token_store.h"
#include "storage.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

// A private session bus without service activation, optionally with an
// unlocked gnome-keyring serving the Secret Service on it.
class PrivateBus
{
public:
    // Stops the keyring before the bus it is connected to. Each process gets five seconds to end
    // after terminate(), then is killed, and the last wait collects it, so no child outlives the
    // test case.
    ~PrivateBus()
    {
        for (QProcess *process : {&_keyring, &_daemon}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Returns true once the bus has printed its address. With a keyring, true only means that its
    // process started and the password was handed over, so callers must poll ready() before they
    // use the Secret Service.
    bool start(bool with_keyring)
    {
        const QString dir = testing::test_home() + QStringLiteral("/bus");
        // Every PrivateBus uses this same directory, so two of them must not be alive at once:
        // starting the second would delete the socket and runtime directory of the first.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + QStringLiteral("/run"));
        // A runtime directory has to be accessible to its owner alone, hence mode 0700.
        QFile::setPermissions(dir + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString config = dir + QStringLiteral("/bus.conf");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        // The configuration names no service directories, so the bus cannot launch a Secret
        // Service by itself. That is what makes start(false) a bus without one.
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=%1/socket</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(dir)
                       .toUtf8());
        file.close();
        // With --nofork the daemon stays the direct child of this QProcess, so the destructor can
        // stop it. The address goes to standard output, where the loop below reads it.
        _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(10000))
            return false;
        // One read may bring only part of a line, so this waits until a whole one is there. A
        // timeout or an early exit of the daemon ends the start with false.
        while (!_daemon.canReadLine()) {
            if (!_daemon.waitForReadyRead(10000))
                return false;
        }
        // Taken from the daemon and not built from the socket path, because the printed address
        // also carries the bus's guid.
        address = QString::fromUtf8(_daemon.readLine()).trimmed();
        // The private address goes only into this copy for child processes; the environment of the
        // test process stays as it was.
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/run"));
        if (!with_keyring)
            return true;
        _keyring.setProcessEnvironment(env);
        _keyring.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                        QStringLiteral("--unlock")});
        if (!_keyring.waitForStarted(10000))
            return false;
        _keyring.write("test-passwort");  // creates and unlocks the login keyring
        // The daemon reads the password up to the end of input. The channel closes only after the
        // buffered bytes are written, so nothing is cut off.
        _keyring.closeWriteChannel();
        return true;
    }

    // Once the Secret Service answers on the bus.
    bool ready() const { return lookup(QStringLiteral("nichts")) == QStringLiteral("<keiner>"); }

    // The secret stored for `ref` by the program, "<keiner>" when none; empty when the service is unreachable.
    QString lookup(const QString &ref) const
    {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"), ref,
                                                   QStringLiteral("server"), account::SERVICE_NAME});
        // A tool that cannot start or does not finish in time counts as an unreachable service,
        // hence the empty string.
        if (!tool.waitForFinished(10000))
            return {};
        // Not trimmed, so that the tests compare the secret exactly as it is stored.
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        if (tool.exitCode() == 0)
            return out;
        // secret-tool exits with an error both when nothing matches and when the service fails;
        // only the error text tells them apart. A silent failure therefore means "<keiner>", while
        // a message gives an empty string, which keeps ready() false until the service answers.
        const QString problem = QString::fromUtf8(tool.readAllStandardError());
        if (!problem.isEmpty())
            qWarning("secret-tool: %s", qPrintable(problem));
        return problem.isEmpty() ? QStringLiteral("<keiner>") : QString();
    }

    QString address;
    QProcessEnvironment env;

private:
    QProcess _daemon;
    QProcess _keyring;
};

// Saves and reloads one token in a child process with `env`; what it loaded.
// What the account helper prints, run with `arguments` in its own process.
QString run_helper(const QProcessEnvironment &env, const QStringList &arguments, int timeout_ms = 60000)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(testing::binary_dir() + QStringLiteral("/tests/service/account_helper"), arguments);
    // Also returned when the helper could not be started. The exit code is not looked at, so
    // callers judge a run by its output alone.
    if (!child.waitForFinished(timeout_ms))
        return QStringLiteral("<hängt>");
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

QString store_in_child(const QProcessEnvironment &env, const QString &ref, const QString &token)
{
    return run_helper(env, {QStringLiteral("--store"), ref, token});
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // A missing file reads as an empty array, so checks that a text is absent also hold when the
    // file was never created.
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Ends at the colon because the tests search the log for this beginning only, whatever reason
// follows it.
const QString WARNING = QStringLiteral("Schlüsselbund nicht verfügbar, Token wird in einer Datei abgelegt: ");

}  // namespace

class TestTokenStore : public QObject
{
    Q_OBJECT

private slots:
    // Some cases compare the whole token file or require that it does not exist, so an entry left
    // by an earlier case would fail them.
    void init() { QFile::remove(account::tokens_path()); }

    void secret_service_holds_the_tokens()
    {
        PrivateBus bus;
        QVERIFY(bus.start(true));
        QTRY_VERIFY_WITH_TIMEOUT(bus.ready(), 20000);
        QProcessEnvironment env = bus.env;
        // Drops a choice inherited from the environment of the test run, so that the store picks
        // the keyring by itself.
        env.remove(QStringLiteral("SNAPLARK_TOKEN_STORE"));
        QCOMPARE(store_in_child(env, QStringLiteral("ref-k"), QStringLiteral("geheim-k")), QStringLiteral("geheim-k"));
        // Asks through secret-tool, a separate client, so a token that was only kept in the
        // helper's memory would not pass.
        QCOMPARE(bus.lookup(QStringLiteral("ref-k")), QStringLiteral("geheim-k"));
        QVERIFY(!read_all(account::tokens_path()).contains("geheim-k"));
        QVERIFY(!read_all(storage::log_path()).contains(WARNING.toUtf8()));
    }

    // A running program talks to the keyring many times, not once or twice.
    void secret_service_serves_many_calls_of_one_process()
    {
        PrivateBus bus;
        QVERIFY(bus.start(true));
        QTRY_VERIFY_WITH_TIMEOUT(bus.ready(), 20000);
        QProcessEnvironment env = bus.env;
        env.remove(QStringLiteral("SNAPLARK_TOKEN_STORE"));
        // Both the output and the keyring must show the token of the fourth round, "geheim-v4": a
        // store that stopped reaching the keyring after the first calls would leave an older value
        // there.
        QCOMPARE(run_helper(env,
                            {QStringLiteral("--store-times"), QStringLiteral("4"), QStringLiteral("ref-v"),
                             QStringLiteral("geheim-v")},
                            90000),
                 QStringLiteral("geheim-v4"));
        QCOMPARE(bus.lookup(QStringLiteral("ref-v")), QStringLiteral("geheim-v4"));
        QVERIFY(!QFile::exists(account::tokens_path()));
        QVERIFY(!read_all(storage::log_path()).contains(WARNING.toUtf8()));
    }

    void file_choice_never_asks_the_keyring()
    {
        PrivateBus bus;
        QVERIFY(bus.start(true));
        QTRY_VERIFY_WITH_TIMEOUT(bus.ready(), 20000);
        QProcessEnvironment env = bus.env;
        env.insert(QStringLiteral("SNAPLARK_TOKEN_STORE"), QStringLiteral("file"));
        QCOMPARE(store_in_child(env, QStringLiteral("ref-f"), QStringLiteral("geheim-f")), QStringLiteral("geheim-f"));
        // "<keiner>" and not an empty string: the service did answer and holds nothing for this
        // reference.
        QCOMPARE(bus.lookup(QStringLiteral("ref-f")), QStringLiteral("<keiner>"));
        QCOMPARE(read_all(account::tokens_path()), QByteArray(R"({"ref-f":"geheim-f"})"));
        // Not even an attempt: with no bus at all, nothing is logged either.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        QCOMPARE(store_in_child(env, QStringLiteral("ref-g"), QStringLiteral("geheim-g")), QStringLiteral("geheim-g"));
        QVERIFY(!read_all(storage::log_path()).contains(WARNING.toUtf8()));
    }

    void without_secret_service_falls_back_to_the_file()
    {
        PrivateBus bus;
        // No wait for ready() here, since nobody on this bus would ever answer it; the bus itself
        // accepts connections once start() has returned.
        QVERIFY(bus.start(false));
        QProcessEnvironment env = bus.env;
        env.remove(QStringLiteral("SNAPLARK_TOKEN_STORE"));
        QCOMPARE(store_in_child(env, QStringLiteral("ref-n"), QStringLiteral("geheim-n")), QStringLiteral("geheim-n"));
        QCOMPARE(read_all(account::tokens_path()), QByteArray(R"({"ref-n":"geheim-n"})"));
        QVERIFY(read_all(storage::log_path()).contains(WARNING.toUtf8()));
    }

    // A token the secret store takes leaves no older copy in the file from a
    // time the store failed: after its next failure there is no token at all
    // rather than a spent refresh token, which would get the device disconnected.
    void secret_service_leaves_no_older_copy_in_the_file()
    {
        {
            PrivateBus without;
            QVERIFY(without.start(false));
            QProcessEnvironment env = without.env;
            env.remove(QStringLiteral("SNAPLARK_TOKEN_STORE"));
            QCOMPARE(store_in_child(env, QStringLiteral("ref-r"), QStringLiteral("alt-r")), QStringLiteral("alt-r"));
            QCOMPARE(store_in_child(env, QStringLiteral("ref-s"), QStringLiteral("bleibt-s")), QStringLiteral("bleibt-s"));
        }
        PrivateBus bus;
        QVERIFY(bus.start(true));
        QTRY_VERIFY_WITH_TIMEOUT(bus.ready(), 20000);
        QProcessEnvironment env = bus.env;
        env.remove(QStringLiteral("SNAPLARK_TOKEN_STORE"));
        QCOMPARE(store_in_child(env, QStringLiteral("ref-r"), QStringLiteral("neu-r")), QStringLiteral("neu-r"));
        QCOMPARE(bus.lookup(QStringLiteral("ref-r")), QStringLiteral("neu-r"));
        QCOMPARE(read_all(account::tokens_path()), QByteArray(R"({"ref-s":"bleibt-s"})"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        QCOMPARE(run_helper(env, {QStringLiteral("--load"), QStringLiteral("ref-r")}), QStringLiteral("<keiner>"));
    }
};

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestTokenStore)
#include "test_token_store.moc"
