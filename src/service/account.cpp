/*
 * Keeps one signed-in account: its record in account.json, its tokens in the token store under
 * names the record refers to. sign_in and sign_out change this state, access_token hands out a
 * token and refreshes it when due, and authorized wraps an HTTP call with one retry after a 401.
 * Changes to record and tokens happen under _token_lock, which is not recursive, so the helpers
 * that expect it to be held do not take it themselves. Revoking a device needs only copies of the
 * old record and tokens, so it runs after the lock is released, in the calling thread or on one
 * that is joined at exit.
 */
#include "account.h"

#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QUrl>
#include <QUuid>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

#include "logger.h"
#include "service/login.h"
#include "storage.h"

namespace snaplark::account {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("account"));
    return instance;
}

// Guards every token refresh, and the local part of sign-in and sign-out, so
// that a rotated refresh token is spent once and a finished refresh never
// writes back an account that was signed out meanwhile.
std::mutex _token_lock;
// Read and written under _token_lock. It is set before the upgrade request goes out, so a refusal
// or an outage is not retried in this process.
bool _upgrade_tried = false;

// Seconds since the epoch with a millisecond fraction, the unit in which expires_at is stored.
double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

QString text_of(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toString(); }

// A missing field gives 0, which access_token treats as long overdue and answers with a refresh.
double expires_at(const QVariantMap &record) { return record.value(QStringLiteral("expires_at")).toDouble(); }

QString strip_slashes(QString server)
{
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server;
}

// A JSON string literal, non-ASCII characters as they are.
QByteArray quoted(const QString &text)
{
    // QJsonDocument takes an array or an object, not a bare string. The text is therefore wrapped
    // in an array and the brackets are cut off again: ["a"] has 5 bytes, and the 3 from index 1
    // are kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// account.json: fields in their fixed order, indentation 2.
QByteArray record_json(const QVariantMap &record)
{
    QList<QByteArray> lines;
    for (const char *key : {"server", "account", "device", "upload_url", "token_ref", "refresh_ref"}) {
        // The field is left out rather than written empty, because access_token decides by its
        // mere presence whether the account can be refreshed.
        if (key == QByteArrayLiteral("refresh_ref") && !record.contains(QStringLiteral("refresh_ref")))
            continue;
        lines << "  \"" + QByteArray(key) + "\": " + quoted(text_of(record, key));
    }
    if (record.contains(QStringLiteral("expires_at")))
        lines << "  \"expires_at\": " + QByteArray::number(expires_at(record), 'f', 3);
    QByteArray out = "{\n";
    for (int i = 0; i < lines.size(); ++i)
        out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    return out + "}\n";
}

bool write_record(const QVariantMap &record)
{
    // write_atomically returns the problem as text, empty on success.
    const QString problem = write_atomically(account_path(), record_json(record), true);
    if (!problem.isEmpty())
        log().error(QStringLiteral("Kontodatei nicht schreibbar: %1").arg(problem));
    return problem.isEmpty();
}

// False when a token or the record did not reach the disk (logged).
bool store_tokens(QVariantMap &record, const QVariantMap &result)
{
    // Fills in refresh_ref and expires_at on the caller's record, but just when the result brings
    // a refresh token. A failed save does not stop the later steps; it only turns the return value
    // to false.
    const QString ref = text_of(record, "token_ref");
    bool stored = save_token(ref, text_of(result, "access_token"));
    const QString refresh = text_of(result, "refresh_token");
    if (!refresh.isEmpty()) {
        const QString refresh_ref = ref + QStringLiteral("-refresh");
        record.insert(QStringLiteral("refresh_ref"), refresh_ref);
        // The save stands before the && so that it also runs when the access token could not be
        // stored.
        stored = save_token(refresh_ref, refresh) && stored;
        bool ok = false;
        // Going through text accepts both 3600 and "3600". A missing, unreadable or zero lifetime
        // counts as one hour.
        long long lifetime = static_cast<long long>(result.value(QStringLiteral("expires_in")).toString().toDouble(&ok));
        if (!ok || lifetime == 0)
            lifetime = 3600;
        record.insert(QStringLiteral("expires_at"), now() + static_cast<double>(lifetime));
    }
    return write_record(record) && stored;
}

// The token endpoint's answer when it granted new tokens; none otherwise.
// `unreachable`, when given, receives why the service gave no answer on the
// tokens at all (no connection, no JSON, a server error, too many requests);
// a refusal leaves it.
std::optional<QVariantMap> token_request(const QVariantMap &record, const http::Fields &fields,
                                         const QString &bearer = {}, QString *unreachable = nullptr)
{
    http::Response response;
    try {
        response = login::_post(text_of(record, "server") + QStringLiteral("/api/client/token"), fields, bearer,
                                std::chrono::seconds(15));
    } catch (const http::TransportError &e) {
        log().warning(QStringLiteral("Token erneuern nicht moeglich: %1").arg(e.logged()));
        if (unreachable)
            *unreachable = e.message();
        return std::nullopt;
    }
    const auto body = response.json();
    if (!body) {
        log().warning(QStringLiteral("Token erneuern nicht moeglich: keine JSON-Antwort (HTTP %1)").arg(response.status));
        if (unreachable)
            *unreachable = QStringLiteral("keine JSON-Antwort (HTTP %1)").arg(response.status);
        return std::nullopt;
    }
    // Both conditions are needed: a 200 without an access token is handled as a refusal.
    if (response.status == 200 && !body->value(QStringLiteral("access_token")).toString().isEmpty())
        return body->toVariantMap();
    // A 503 or 429 says nothing about the token itself, while a 400 is a real refusal and leaves
    // the text empty. access_token relies on this difference to tell an outage from a lost
    // sign-in.
    if (unreachable && (response.status >= 500 || response.status == 429))
        *unreachable = QStringLiteral("HTTP %1").arg(response.status);
    log().info(QStringLiteral("Token erneuern abgelehnt: HTTP %1 %2")
                   .arg(response.status)
                   .arg(body->value(QStringLiteral("error")).toVariant().toString()));
    return std::nullopt;
}

std::optional<QVariantMap> refresh_request(const QVariantMap &record, const QString &refresh,
                                           QString *unreachable = nullptr)
{
    return token_request(record,
                         {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                          {QStringLiteral("refresh_token"), refresh}},
                         {}, unreachable);
}

// Works on the values passed in and touches neither account.json nor the token store, so it needs
// no lock. A failed connection is logged and otherwise ignored, since the local sign-out has
// already happened.
void revoke_device(const QVariantMap &record, QString token, const std::optional<QString> &refresh)
{
    // The revoke call must carry an access token that is still accepted. With expires_at 10000 and
    // the margin of 120 seconds, it is refreshed first from 9880 on; if that fails, the old token
    // is tried anyway.
    if (refresh && now() >= expires_at(record) - REFRESH_MARGIN_S) {
        if (const auto fresh = refresh_request(record, *refresh))
            token = text_of(*fresh, "access_token");  // its new refresh token is dropped
    }
    try {
        login::_post(text_of(record, "server") + QStringLiteral("/api/client/revoke"), {}, token,
                     std::chrono::seconds(10));
    } catch (const http::TransportError &e) {
        log().warning(QStringLiteral("Abmelden beim Server nicht möglich: %1").arg(e.logged()));
    }
}

// What is left to do at the service after a local sign-out.
struct Revocation {
    QVariantMap record;
    QString token;
    std::optional<QString> refresh;
};

// The caller must hold _token_lock. Returns a job for revoke_device only if revocation is wanted
// and the access token could be loaded; the local account is removed in either case.
std::optional<Revocation> sign_out_locally(bool revoke)
{
    const auto record = current();
    if (!record)
        return std::nullopt;
    std::optional<QString> token, refresh;
    // The tokens have to be read before the deletions below, since the revocation needs them
    // afterwards.
    if (revoke) {
        token = load_token(text_of(*record, "token_ref"));
        if (record->contains(QStringLiteral("refresh_ref")))
            refresh = load_token(text_of(*record, "refresh_ref"));
    }
    delete_token(text_of(*record, "token_ref"));
    delete_token(text_of(*record, "refresh_ref"));
    QFile::remove(account_path());
    if (!token)
        return std::nullopt;
    return Revocation{*record, *token, refresh};
}

// Background sign-outs; joined at exit so none is cut off half-done.
struct RevokeThreads {
    std::mutex lock;
    std::list<std::thread> threads;

    void join_all()
    {
        std::list<std::thread> running;
        {
            // The list is taken out under the lock and joined outside it, so start_revocation is
            // not held up by a slow server. Threads added meanwhile land in the emptied list and
            // are left to the next join_all().
            std::lock_guard<std::mutex> guard(lock);
            running.swap(threads);
        }
        for (std::thread &thread : running)
            thread.join();
    }
};

RevokeThreads &revoke_threads()
{
    // Destroying a std::thread that was not joined ends the process, so the object is never
    // deleted. The exit handler is registered once, along with the first use, and by the time it
    // runs the static pointer is set.
    static RevokeThreads *threads = [] {
        auto *created = new RevokeThreads;  // lives to the very end of the process
        std::atexit([] { revoke_threads().join_all(); });
        return created;
    }();
    return *threads;
}

void start_revocation(Revocation job)
{
    RevokeThreads &threads = revoke_threads();
    std::lock_guard<std::mutex> guard(threads.lock);
    // The job is moved into the thread's own closure, so the thread refers to nothing on the
    // caller's stack. Finished threads stay in the list until join_all() collects them.
    threads.threads.emplace_back([job = std::move(job)] {
#ifdef Q_OS_LINUX
        pthread_setname_np(pthread_self(), "revoke");
#endif
        logger::guarded([&] { revoke_device(job.record, job.token, job.refresh); });
    });
}

}  // namespace

QString account_path() { return QDir(storage::data_dir()).filePath(QStringLiteral("account.json")); }

// Reads the file anew on each call, which is how a change made by another process is noticed. A
// missing file means signed out and is not logged; an unreadable or malformed one is logged and
// gives the same answer.
std::optional<QVariantMap> current()
{
    QFile file(account_path());
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("Kontodatei nicht lesbar: %1").arg(file.errorString()));
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        log().error(QStringLiteral("Kontodatei nicht lesbar: %1")
                        .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                     : QStringLiteral("kein JSON-Objekt")));
        return std::nullopt;
    }
    const QVariantMap record = doc.object().toVariantMap();
    // Without a token name or an upload address the record is of no use, so it counts as signed
    // out.
    if (text_of(record, "token_ref").isEmpty() || text_of(record, "upload_url").isEmpty())
        return std::nullopt;
    return record;
}

// Takes the lock twice and lets go of it in between, because revoking the previous device can wait
// on the network for many seconds. Throws LoginError when the new account could not be stored
// completely.
QVariantMap sign_in(const QVariantMap &token_result)
{
    std::optional<Revocation> previous;
    QVariantMap record;
    {
        std::lock_guard<std::mutex> guard(_token_lock);
        previous = sign_out_locally(true);
    }
    // The old device is revoked before the new record is written.
    if (previous)
        revoke_device(previous->record, previous->token, previous->refresh);
    {
        std::lock_guard<std::mutex> guard(_token_lock);
        const QString server = strip_slashes(text_of(token_result, "server"));
        QString upload_url = text_of(token_result, "upload_url");
        if (upload_url.isEmpty())
            upload_url = server + QStringLiteral("/api/upload");
        // A fresh UUID names the tokens, so they do not share a store entry with those of the
        // previous account.
        record = {{QStringLiteral("server"), server},
                  {QStringLiteral("account"), text_of(token_result, "account")},
                  {QStringLiteral("device"), text_of(token_result, "device")},
                  {QStringLiteral("upload_url"), upload_url},
                  {QStringLiteral("token_ref"), QUuid::createUuid().toString(QUuid::Id128)}};
        if (!store_tokens(record, token_result)) {
            // Signed in for this run only, the next start would find no
            // account: nothing of it is kept.
            delete_token(text_of(record, "token_ref"));
            delete_token(text_of(record, "refresh_ref"));
            QFile::remove(account_path());
            throw login::LoginError(QStringLiteral(
                "Die Anmeldung konnte nicht gespeichert werden: der Datenordner %1 ist nicht beschreibbar.")
                                        .arg(QDir::toNativeSeparators(storage::data_dir())));
        }
    }
    return record;
}

// Holds the lock across the network request, so a second caller waits and then finds the refreshed
// record instead of spending the same refresh token again.
std::optional<QString> access_token(const QVariantMap &caller_record, bool force_refresh)
{
    std::lock_guard<std::mutex> guard(_token_lock);
    // The caller's copy may predate a refresh by another thread or process, so the stored record
    // wins; the copy serves when there is none.
    QVariantMap record = current().value_or(caller_record);
    const std::optional<QString> token = load_token(text_of(record, "token_ref"));
    if (!token)
        return std::nullopt;

    // An account without a refresh token gets one attempt to trade its token for a renewable set.
    // Otherwise the old token stays in use, except on a forced refresh, where nothing is left to
    // try and the answer is none.
    if (!record.contains(QStringLiteral("refresh_ref"))) {
        if (!_upgrade_tried) {
            _upgrade_tried = true;
            if (const auto result = token_request(record, {{QStringLiteral("grant_type"), UPGRADE_GRANT}}, *token)) {
                store_tokens(record, *result);
                return text_of(*result, "access_token");
            }
        }
        return force_refresh ? std::nullopt : token;
    }
    if (!force_refresh && now() < expires_at(record) - REFRESH_MARGIN_S)
        return token;

    const std::optional<QString> refresh = load_token(text_of(record, "refresh_ref"));
    QString unreachable;
    if (const auto result = refresh_request(record, refresh.value_or(QString()), &unreachable)) {
        store_tokens(record, *result);
        return text_of(*result, "access_token");
    }
    // Another process may have rotated first and spent the refresh token.
    if (const auto other = current(); other && expires_at(*other) > expires_at(record))
        return load_token(text_of(*other, "token_ref"));
    // The service was not there to say yes or no: the sign-in may be intact,
    // and reporting it lost would make the caller sign out.
    if (force_refresh && refresh && !unreachable.isEmpty())
        throw http::TransportError(http::TransportError::Kind::Connect,
                                   QStringLiteral("Anmeldung nicht erneuert: %1").arg(unreachable));
    // Reached after a refusal, or after an outage when no refresh was forced. A forced refresh
    // means the current token was already turned down, so returning it would not help.
    if (force_refresh || !refresh)
        return std::nullopt;
    return token;  // the service may still take it until it really expires
}

// None means there is no usable sign-in; a response with status 401 means the service still
// refused. `send` may run twice and must be repeatable, and it runs without _token_lock held.
std::optional<http::Response> authorized(const QVariantMap &record, const Send &send)
{
    const std::optional<QString> token = access_token(record);
    if (!token)
        return std::nullopt;
    http::Response response = send(*token);
    if (response.status == 401) {
        const std::optional<QString> fresh = access_token(record, true);
        // Sending the same token again would bring the same 401, so in that case the first
        // response is returned.
        if (fresh && !fresh->isEmpty() && *fresh != *token)
            response = send(*fresh);
    }
    return response;
}

// The local account is gone once the locked block ends; the request to the service follows outside
// the lock. There is no job when nobody was signed in, `revoke` is false or the token could not be
// loaded.
void sign_out(bool revoke, bool background)
{
    std::optional<Revocation> job;
    {
        std::lock_guard<std::mutex> guard(_token_lock);
        job = sign_out_locally(revoke);
    }
    if (!job)
        return;
    if (background)
        start_revocation(std::move(*job));
    else
        revoke_device(job->record, job->token, job->refresh);
}

void wait_for_revocations() { revoke_threads().join_all(); }

QString host(const QVariantMap &record)
{
    const QString server = text_of(record, "server");
    const QString name = QUrl(server).host().toLower();
    // A server text without a scheme parses to an empty host and is then shown as it stands.
    return name.isEmpty() ? server : name;
}

void _forget_upgrade_attempt()
{
    std::lock_guard<std::mutex> guard(_token_lock);
    _upgrade_tried = false;
}

}  // namespace snaplark::account
