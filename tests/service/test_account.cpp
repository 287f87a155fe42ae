/*
 * Runs the sign-in store, token refresh, upload and sign-out code against a local service started
 * once for the whole run. Tests sign in through the shared helpers, bend the files on disk or the
 * service's behaviour, and then check three things: what was returned, what the files hold, and
 * how many requests the service counted. Those exact counts depend on the reset that runs ahead of
 * each test. Two tests also start a second process, which works on the same stored account. The
 * file replaces the C library's umask so that one test can count calls to it.
 */
#include <atomic>
#include <condition_variable>
#include <thread>

#include <csignal>

#include <dlfcn.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "logger.h"
#include "service/account.h"
#include "service/login.h"
#include "service/uploader.h"
#include "signin.h"
#include "storage.h"
#include "support/testenv.h"

using namespace snaplark;
using testing::DevServer;

namespace {

// Every change of the process's umask while `watch_umask` is set. The umask is
// shared by all threads, so even a moment of 0 lets files that other threads
// create then come out writable for everyone.
std::atomic_bool watch_umask{false};
// Never set back to zero; it stays at 0 until a call comes in while the flag is on.
std::atomic_int umask_changes{0};

}  // namespace

// A definition in the executable comes ahead of the C library's in dynamic symbol lookup, so calls
// from the code under test land here. C linkage keeps the name unmangled, without which it would
// replace nothing.
extern "C" mode_t umask(mode_t mask)
{
    // RTLD_NEXT looks for the symbol after this object, which yields the library's function; a
    // plain call by name would recurse for ever. The static is initialised once, even with several
    // threads.
    static const auto real = reinterpret_cast<mode_t (*)(mode_t)>(dlsym(RTLD_NEXT, "umask"));
    // Counted calls still take effect. The tests change the mask themselves too, so the flag has
    // to be off around their own calls.
    if (watch_umask)
        ++umask_changes;
    return real(mask);
}

namespace {

// Returns just the nine rwx bits: the mask drops the file type, so results compare directly with
// values such as 0600.
int mode_of(const QString &path)
{
    // Zeroed first, so a path that cannot be examined gives mode 0 and fails the comparisons
    // instead of passing on stack garbage.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return static_cast<int>(info.st_mode & 0777);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the callers.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Overwrites in place, without the temporary file of the code under test, and so can plant broken
// content. An existing file keeps its mode.
void write_all(const QString &path, const QByteArray &data)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
}

// The log keeps growing across tests. A message that may have been logged before has to be counted
// before and after, not just searched for.
QString log_text() { return QString::fromUtf8(read_all(storage::log_path())); }

// Asks the service itself whether a token is valid: 200 means accepted, 401 refused. From the
// record it needs just the server address, so a copy kept from before a sign-out still works.
int settings_status(const QVariantMap &record, const QString &token)
{
    return login::_post(record.value(QStringLiteral("server")).toString() + QStringLiteral("/api/client/settings"),
                        {}, token)
        .status;
}

// Serves both as the key in a token result and as the grant name when requests are counted.
const QString REFRESH = QStringLiteral("refresh_token");

}  // namespace

// Qt Test calls the private slots in the order of their declaration. A slot ending in _data
// supplies rows for the slot of the same name without the suffix, which then runs once per row.
class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. Logging comes first because later checks read the log
    // file. The service approves sign-ins by itself, and the account name has non-ASCII letters so
    // that encoding is tested along the way.
    void initTestCase()
    {
        logger::setup_logging();
        QVERIFY(server.start({QStringLiteral("--auto-approve"), QStringLiteral("--account"),
                              QStringLiteral("Jörg Ü")}));
    }

    // Runs before each test and each data row. The local sign-out sends no revocation, and the
    // request list is cleared last, so that counts in the test start from zero.
    void init()
    {
        account::sign_out(false);
        QFile::remove(account::tokens_path());
        QVERIFY(server.admin(QStringLiteral("clear")));
        QVERIFY(server.admin(QStringLiteral("requests/clear")));
    }

    void file_store()
    {
        // With a keyring chosen, the tokens would not go to the file that the rest of this test
        // examines.
        QVERIFY(!account::keyring_chosen());
        // A mask of 0 removes no permission bits, so the 0600 below must come from the saving code
        // and not from the user's environment.
        const mode_t old_mask = ::umask(0);
        account::save_token(QStringLiteral("a"), QStringLiteral("eins"));
        ::umask(old_mask);
        const QString path = account::tokens_path();
        QCOMPARE(mode_of(path), 0600);
        // Loosens the existing file on purpose: the next save must bring 0644 back to 0600, not
        // merely create new files with tight rights.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QCOMPARE(mode_of(path), 0644);
        account::save_token(QStringLiteral("b"), QStringLiteral("zwei"));
        QCOMPARE(mode_of(path), 0600);
        // The second save keeps the first entry: the whole file is compared, including its compact
        // form without a trailing newline.
        QCOMPARE(read_all(path), QByteArray(R"({"a":"eins","b":"zwei"})"));
        QCOMPARE(account::load_token(QStringLiteral("b")).value_or(QString()), QStringLiteral("zwei"));
        account::delete_token(QStringLiteral("a"));
        QVERIFY(!account::load_token(QStringLiteral("a")));
        QCOMPARE(read_all(path), QByteArray(R"({"b":"zwei"})"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(storage::data_dir()).entryList({QStringLiteral("tokens.json*")}, QDir::Files),
                 QStringList{QStringLiteral("tokens.json")});

        // Unparsable content counts as no token and leaves a log message; it must neither throw
        // nor crash.
        write_all(path, "{kaputt");
        QVERIFY(!account::load_token(QStringLiteral("b")));
        QVERIFY(log_text().contains(QLatin1String("Token-Datei nicht lesbar: ")));
        // Valid JSON, but an array instead of an object: this too has to come out as no token.
        write_all(path, "[1,2]");
        QVERIFY(!account::load_token(QStringLiteral("b")));
    }

    // A write that fails half-way (here: the file size limit, as a full disk
    // would) leaves the old file whole and no temporary file behind.
    void writes_are_atomic()
    {
        const QString dir = testing::test_home() + QStringLiteral("/atomic");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/account.json");
        // Watched just around the write. The test's own umask calls further down come after the
        // flag is off, otherwise they would be counted.
        watch_umask = true;
        // The result is the error text, empty on success. With false as the last argument the file
        // gets ordinary rights, as the mode check below shows.
        QVERIFY(account::write_atomically(path, "alt", false).isEmpty());
        watch_umask = false;
        QCOMPARE(umask_changes.load(), 0);
        // The mask can be read only by setting it, hence the change to 0 and straight back. With a
        // mask of 022, for example, the expected mode is 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(mode_of(path), int(0666 & ~mask));

        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the code can report.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_limit;
        // Lowers the soft limit alone; a lowered hard limit could not be raised again without
        // privileges. Eight bytes hold the old content, but not the 4096 new ones.
        small.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Kept in a variable and checked later: the limit holds for the whole process, and a
        // failing QVERIFY returns at once, which would leave it in place for the following tests.
        const QString problem = account::write_atomically(path, QByteArray(4096, 'n'), false);
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(!problem.isEmpty());
        QCOMPARE(read_all(path), QByteArray("alt"));
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("account.json")});
    }

    // A sign-in that cannot be stored is no sign-in for this run only: it
    // fails with the reason and leaves no tokens behind.
    void sign_in_that_cannot_be_stored_fails()
    {
        const QVariantMap result = testing::browser_token_result(server);
        // A folder where the record goes: no write gets through, not even root's.
        QVERIFY(QDir().mkdir(account::account_path()));
        // Stays empty if nothing is thrown, so a sign-in that wrongly succeeds fails the
        // comparison with the message below.
        QString refused;
        try {
            account::sign_in(result);
        } catch (const login::LoginError &e) {
            refused = e.message();
        }
        // Removed before the other checks, since a failing one leaves the function and the folder
        // would then block the record in later tests.
        QVERIFY(QDir().rmdir(account::account_path()));
        QCOMPARE(refused, QStringLiteral("Die Anmeldung konnte nicht gespeichert werden: der Datenordner %1 ist "
                                         "nicht beschreibbar.")
                              .arg(QDir::toNativeSeparators(storage::data_dir())));
        QVERIFY(!account::current());
        // The token file was deleted before the test, so an empty object here means that it was
        // created during the attempt and holds no entry now.
        QCOMPARE(read_all(account::tokens_path()), QByteArray("{}"));
    }

    void sign_in_stores_record_and_tokens()
    {
        const QVariantMap result = testing::browser_token_result(server);
        // Another local user must not rewrite the record's server, whatever the umask.
        const mode_t old_mask = ::umask(0);
        const QVariantMap record = account::sign_in(result);
        ::umask(old_mask);
        QCOMPARE(mode_of(account::account_path()), 0600);
        const QString ref = record.value(QStringLiteral("token_ref")).toString();
        // The reference is 32 lowercase hex digits; it names the access token in the store, and
        // with "-refresh" appended, the refresh token.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(ref).hasMatch());
        const QString text = QString::fromUtf8(read_all(account::account_path()));
        // Fixes the exact text and key order of the record. This works only straight after the
        // sign-in: set_time_left rewrites the file through QJsonDocument, which sorts the keys.
        const QString expected = QStringLiteral(
            "{\n"
            "  \"server\": \"%1\",\n"
            "  \"account\": \"Jörg Ü\",\n"
            "  \"device\": \"Testgerät\",\n"
            "  \"upload_url\": \"%1/api/upload\",\n"
            "  \"token_ref\": \"%2\",\n"
            "  \"refresh_ref\": \"%2-refresh\",\n"
            "  \"expires_at\": ").arg(server.origin(), ref);
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        const double expires = text.mid(expected.size()).section(QLatin1Char('\n'), 0, 0).toDouble();
        // Tokens live for 3600 s here; the 60 s of tolerance cover the time the sign-in takes.
        QVERIFY(qAbs(expires - (QDateTime::currentMSecsSinceEpoch() / 1000.0 + 3600)) < 60);
        QVERIFY(text.endsWith(QLatin1String("\n}\n")));

        QCOMPARE(account::current().value_or(QVariantMap()).value(QStringLiteral("token_ref")).toString(), ref);
        QCOMPARE(account::load_token(ref).value_or(QString()), result.value(QStringLiteral("access_token")).toString());
        QCOMPARE(account::load_token(ref + QStringLiteral("-refresh")).value_or(QString()),
                 result.value(REFRESH).toString());
        QCOMPARE(account::host(record), QStringLiteral("127.0.0.1"));
        // The record file holds references only; the token itself belongs in the token store.
        QVERIFY(!text.contains(result.value(QStringLiteral("access_token")).toString()));
    }

    void current_needs_a_usable_record_data()
    {
        // The first two rows are JSON objects that lack a needed value and are passed over
        // silently. The last two are no JSON object at all, which has to be logged.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("logged");
        QTest::newRow("no upload_url") << QByteArray(R"({"server":"s","token_ref":"r"})") << false;
        QTest::newRow("empty token_ref") << QByteArray(R"({"token_ref":"","upload_url":"u"})") << false;
        QTest::newRow("not json") << QByteArray("{") << true;
        QTest::newRow("array") << QByteArray("[]") << true;
    }

    void current_needs_a_usable_record()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, logged);
        write_all(account::account_path(), content);
        // Earlier rows may have logged the same message, so what matters is whether the count
        // rises during this call.
        const int before = log_text().count(QLatin1String("Kontodatei nicht lesbar"));
        QVERIFY(!account::current());
        QCOMPARE(log_text().count(QLatin1String("Kontodatei nicht lesbar")) > before, logged);
        QVERIFY(QFile::exists(account::account_path()));  // nothing repaired or deleted
    }

    void refresh_margin_data()
    {
        // The two rows enclose the margin: somewhere between 100 and 200 s before the expiry,
        // access_token begins to refresh.
        QTest::addColumn<double>("left");
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("100 s left") << 100.0 << true;
        QTest::newRow("200 s left") << 200.0 << false;
    }

    void refresh_margin()
    {
        QFETCH(double, left);
        QFETCH(bool, refreshed);
        const QVariantMap result = testing::browser_token_result(server);
        const QVariantMap record = account::sign_in(result);
        // Changes the file alone, while the record was taken before. The refresh in the 100 s row
        // thus shows that access_token goes by the stored expiry.
        testing::set_time_left(left);
        const QString token = account::access_token(record).value_or(QString());
        QCOMPARE(token != result.value(QStringLiteral("access_token")).toString(), refreshed);
        QCOMPARE(testing::grants(server, REFRESH), refreshed ? 1 : 0);
        QCOMPARE(settings_status(record, token), 200);
        if (refreshed) {  // rotated: the new refresh token is stored and the expiry moved on
            QVERIFY(account::load_token(record.value(QStringLiteral("refresh_ref")).toString()) != result.value(REFRESH).toString());
            // The stored expiry was at most 100 s away, so more than 3000 s can only come from the
            // newly issued token.
            QVERIFY(account::current()->value(QStringLiteral("expires_at")).toDouble()
                    > QDateTime::currentMSecsSinceEpoch() / 1000.0 + 3000);
        }
    }

    void one_retry_after_401_data()
    {
        // With one refusal the first send gets 401, a refresh follows and the second send gets
        // 200. With two, the second 401 is handed to the caller and there is no third send.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("sends");
        QTest::newRow("fresh token accepted") << 1 << 200 << 2;
        QTest::newRow("fresh token refused") << 2 << 401 << 2;
    }

    void one_retry_after_401()
    {
        QFETCH(int, refusals);
        QFETCH(int, status);
        QFETCH(int, sends);
        const QVariantMap record = account::sign_in(testing::browser_token_result(server));
        QVERIFY(server.admin(QStringLiteral("refuse-tokens"), {{QStringLiteral("times"), QString::number(refusals)}}));
        QStringList used;
        // The callback is called once per send and notes the token it was given, which makes the
        // number of tries and the change of token visible.
        const auto response = account::authorized(record, [&](const QString &token) {
            used << token;
            return login::_post(server.origin() + QStringLiteral("/api/client/settings"), {}, token);
        });
        QVERIFY(response);
        QCOMPARE(response->status, status);
        QCOMPARE(used.size(), sends);
        // Resending the refused token would be pointless, so the second send must carry another.
        // The size check above makes both indexes valid.
        QVERIFY(used[0] != used[1]);
        QCOMPARE(testing::grants(server, REFRESH), 1);
    }

    // The token has expired and the token service is briefly away: the
    // upload fails as a network failure, and the sign-in stays.
    void unreachable_token_service_is_no_revocation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        // Compared as the beginning of the reason in the message. It is empty for the dropped
        // connection, where just the fixed part before it is checked.
        QTest::addColumn<QString>("reason");
        QTest::newRow("503") << 503 << QStringLiteral("json") << QStringLiteral("HTTP 503");
        QTest::newRow("502 page") << 502 << QStringLiteral("html") << QStringLiteral("keine JSON-Antwort (HTTP 502)");
        QTest::newRow("429") << 429 << QStringLiteral("json") << QStringLiteral("HTTP 429");
        QTest::newRow("dropped") << 0 << QStringLiteral("drop") << QString();
    }
    void unreachable_token_service_is_no_revocation()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, reason);
        const QVariantMap record = account::sign_in(testing::browser_token_result(server));
        // Both sides must see the token as expired: the service's clock moves 3700 s, past the
        // 3600 s lifetime, and the local record is set to 100 s ago.
        QVERIFY(server.advance_clock(3700));  // the service's token has expired
        testing::set_time_left(-100);
        QVERIFY(server.fault(QStringLiteral("/api/client/token"), status, 2, body));
        const QString file = testing::test_home() + QStringLiteral("/klein.png");
        write_all(file, QByteArray(2000, 'k'));
        const auto [ok, text] = uploader::FileUploader().upload_file(file, record);
        QVERIFY(!ok);
        QVERIFY2(text.startsWith(QStringLiteral("Upload fehlgeschlagen: Anmeldung nicht erneuert: ") + reason),
                 qPrintable(text));
        // Once the service is back, the same sign-in goes on.
        QVERIFY(account::current());
        // Reads the record again from disk, which proves that the failed refresh left a sign-in
        // there that can still be used and refreshed.
        const auto later = uploader::FileUploader().upload_file(file, *account::current());
        QVERIFY2(later.first, qPrintable(later.second));
    }

    void upgrade_once_per_run()
    {
        // The attempt is remembered in the process, so one made by an earlier test would otherwise
        // suppress the one expected here.
        account::_forget_upgrade_attempt();
        const QVariantMap legacy = testing::legacy_token_result(server);
        QVERIFY(!legacy.contains(REFRESH));
        const QString old_token = legacy.value(QStringLiteral("access_token")).toString();
        QVariantMap record = account::sign_in(legacy);
        QVERIFY(!record.contains(QStringLiteral("refresh_ref")));
        const QString upgrade = account::UPGRADE_GRANT;

        QVERIFY(server.fault(QStringLiteral("/api/client/token"), 400));
        // The first call tries the upgrade and is refused, yet still returns the old token, which
        // remains usable. The second returns it without asking the service again.
        QCOMPARE(account::access_token(record).value_or(QString()), old_token);
        QCOMPARE(account::access_token(record).value_or(QString()), old_token);
        // Asked with true, access_token does not fall back on the old token; without a refresh
        // token and with the one attempt spent, it returns nothing. The grant count stays at 1.
        QVERIFY(!account::access_token(record, true));
        QCOMPARE(testing::grants(server, upgrade), 1);

        account::_forget_upgrade_attempt();  // as in the next run of the program
        const QString upgraded = account::access_token(record).value_or(QString());
        QVERIFY(!upgraded.isEmpty() && upgraded != old_token);
        QCOMPARE(testing::grants(server, upgrade), 2);
        // The upgrade adds refresh_ref to the stored record, not to the copy held here, so it has
        // to be loaded again.
        record = *account::current();
        QCOMPARE(record.value(QStringLiteral("refresh_ref")).toString(),
                 record.value(QStringLiteral("token_ref")).toString() + QStringLiteral("-refresh"));
        QCOMPARE(settings_status(record, upgraded), 200);
    }

    // The other process rotates while this one's refresh is still on its way;
    // this one is refused and takes the other's tokens from the files.
    void other_process_rotates_first()
    {
        const QVariantMap record = account::sign_in(testing::browser_token_result(server));
        // With 10 s left the token is due for a refresh in both processes.
        testing::set_time_left(10);
        // The service keeps this request waiting until it is released and then answers 400, as it
        // would for a refresh token already used up.
        QVERIFY(server.admin(QStringLiteral("fault"), {{QStringLiteral("path"), QStringLiteral("/api/client/token")},
                                                       {QStringLiteral("status"), QStringLiteral("400")},
                                                       {QStringLiteral("hold"), QStringLiteral("1")}}));
        std::optional<QString> mine;
        // The call blocks while its request is held, so it needs a thread of its own; the result
        // is read only after the join.
        std::thread first([&] { mine = account::access_token(record); });
        // The helper may start only once this request is held, otherwise the helper's own refresh
        // could run into the fault.
        QTRY_VERIFY(testing::web_get(server.origin() + QStringLiteral("/_admin/held")).body.contains("\"held\":1"));

        QProcess other;
        other.start(testing::binary_dir() + QStringLiteral("/tests/service/account_helper"), QStringList());
        // That the helper can finish now also shows that this process holds no lock against other
        // processes while its request is under way.
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);
        const QString theirs = QString::fromUtf8(other.readAllStandardOutput()).trimmed();
        QVERIFY(server.admin(QStringLiteral("release")));
        first.join();

        QCOMPARE(mine.value_or(QString()), theirs);
        QCOMPARE(account::load_token(record.value(QStringLiteral("token_ref")).toString()).value_or(QString()), theirs);
        QCOMPARE(settings_status(record, theirs), 200);
        // One refused request from here and one successful one from the helper. After the refusal
        // this process takes the stored token and sends no third.
        QCOMPARE(testing::grants(server, REFRESH), 2);
    }

    void eight_threads_one_refresh()
    {
        const QVariantMap record = account::sign_in(testing::browser_token_result(server));
        testing::set_time_left(0);
        std::mutex lock;
        std::condition_variable go;
        // Guarded by the mutex. A thread that reaches the wait after the signal finds it true and
        // goes on, so no wake-up is lost.
        bool started = false;
        QStringList tokens;
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    go.wait(guard, [&] { return started; });
                }
                // Called without holding the mutex, so that the eight calls can overlap; the mutex
                // protects just the list of results.
                const QString token = account::access_token(record).value_or(QString());
                std::lock_guard<std::mutex> guard(lock);
                tokens << token;
            });
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            started = true;
        }
        go.notify_all();
        for (std::thread &thread : threads)
            thread.join();
        // One thread refreshes and the other seven must end up with its result. Further refreshes
        // would show in this count, differing tokens in the checks below.
        QCOMPARE(testing::grants(server, REFRESH), 1);
        QCOMPARE(tokens.size(), 8);
        QCOMPARE(tokens.count(tokens.first()), 8);
        QCOMPARE(settings_status(record, tokens.first()), 200);
    }

    void sign_out_data()
    {
        QTest::addColumn<bool>("revoke");
        QTest::addColumn<bool>("background");
        QTest::newRow("revoke") << true << false;
        QTest::newRow("revoke in background") << true << true;
        QTest::newRow("local only") << false << false;
    }

    void sign_out()
    {
        QFETCH(bool, revoke);
        QFETCH(bool, background);
        const QVariantMap record = account::sign_in(testing::browser_token_result(server));
        // Fetched beforehand, because after the sign-out the store no longer has it, and the
        // service still has to be asked about it.
        const QString token = account::access_token(record).value_or(QString());
        account::sign_out(revoke, background);
        QVERIFY(!account::current());
        QVERIFY(!QFile::exists(account::account_path()));
        QVERIFY(!account::load_token(record.value(QStringLiteral("token_ref")).toString()));
        QVERIFY(!account::load_token(record.value(QStringLiteral("refresh_ref")).toString()));
        // In the background row sign_out may return before its request is through; counting
        // without this wait would depend on timing.
        account::wait_for_revocations();
        QCOMPARE(server.count(QStringLiteral("/api/client/revoke")), revoke ? 1 : 0);
        // After a purely local sign-out the service has not been told, so the token still works
        // there although this machine has forgotten it.
        QCOMPARE(settings_status(record, token), revoke ? 401 : 200);

        account::sign_out();  // nobody signed in: nothing happens
        QCOMPARE(server.count(QStringLiteral("/api/client/revoke")), revoke ? 1 : 0);
    }

    // The program ends right after a background sign-out; the revocation,
    // slowed down by the service, still arrives.
    void background_revocation_outlives_main()
    {
        const QVariantMap record = account::sign_in(testing::browser_token_result(server));
        const QString token = account::access_token(record).value_or(QString());
        // The slowed answer makes sure the helper reaches the end of its main while the revocation
        // is still running.
        QVERIFY(server.fault(QStringLiteral("/api/client/revoke"), 0, 1, QStringLiteral("json"), 1500));
        QProcess other;
        other.start(testing::binary_dir() + QStringLiteral("/tests/service/account_helper"),
                    {QStringLiteral("--sign-out-in-background")});
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);
        // The helper did the signing out; that the account is gone here too shows both processes
        // share the same files.
        QVERIFY(!account::current());
        // Checked without any waiting, so the request must have reached the service before the
        // helper process ended.
        QCOMPARE(server.count(QStringLiteral("/api/client/revoke")), 1);
        QCOMPARE(settings_status(record, token), 401);
    }

    void sign_in_replaces_previous_account()
    {
        const QVariantMap first = account::sign_in(testing::browser_token_result(server));
        const QString first_token = account::access_token(first).value_or(QString());
        // There is no sign-out in between: sign_in itself has to revoke the previous account's
        // token and remove it from the store.
        const QVariantMap second = account::sign_in(testing::browser_token_result(server, QStringLiteral("Zweiter")));
        QCOMPARE(server.count(QStringLiteral("/api/client/revoke")), 1);
        QCOMPARE(settings_status(first, first_token), 401);
        QVERIFY(!account::load_token(first.value(QStringLiteral("token_ref")).toString()));
        QCOMPARE(account::current()->value(QStringLiteral("device")).toString(), QStringLiteral("Zweiter"));
        QCOMPARE(settings_status(second, account::access_token(second).value_or(QString())), 200);
    }

private:
    // Shared by all tests, since starting it for each would be slow; what one test leaves behind
    // is cleared in init.
    DevServer server;
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestAccount)
#include "test_account.moc"
