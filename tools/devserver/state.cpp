/*
 * Keeps sign-ins, uploads and settings in one JSON object, _data, which save() writes to disk, and
 * short-lived sign-in steps in three in-memory maps. A browser sign-in passes its ConsentRequest
 * from add_consent through take_consent and add_code to grant_authorization_code; a device sign-in
 * goes from start_device to grant_device_code, with decide_device settling it if needed. Both end
 * in create_device and issue, whose access tokens device_of later maps back to a device. _lock
 * guards the shared state and is not recursive, so methods that need the time call now() before
 * locking, while create_device, issue and the _locked helpers expect the lock held. Nested JSON
 * objects are copies: an edit counts only once it is inserted back into _data.
 */
#include "state.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <openssl/rand.h>

namespace snaplark::devserver {

namespace {

const QStringList DOMAINS = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
// Limits in days, both ends allowed; settings_locked() picks the upper one by the premium flag and
// change_settings() enforces it.
constexpr int RETENTION_MIN = 1;
constexpr int RETENTION_MAX = 365;
constexpr int RETENTION_MAX_PREMIUM = 3650;
// Twenty upper-case consonants: without vowels or digits, a code hardly spells a word and has no
// 0/O or 1/I mix-ups when typed by hand.
const QString USER_CODE_LETTERS = QStringLiteral("BCDFGHJKLMNPQRSTVWXZ");

// Brings typed and stored codes to one form, so that "bcdf-ghjk" and "BCDF GHJK" both compare as
// "BCDFGHJK".
QString normal_user_code(QString code)
{
    return code.remove(QLatin1Char('-')).remove(QLatin1Char(' ')).toUpper();
}

// Returns a copy, and an empty object when the key is missing or holds something else, so nested
// lookups can be chained without checks.
QJsonObject object_at(const QJsonObject &parent, const QString &key)
{
    return parent.value(key).toObject();
}

}  // namespace

// The length of the text follows from the byte count, as the padding is left off: 9 bytes give 12
// characters, 18 give 24 and 32 give 43. The alphabet includes '-' and '_', so the result fits
// into URLs and file names.
QString random_token(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The same text gives the same digest, so it doubles as the key in the token tables: a presented
// token is hashed and looked up directly.
QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The S256 transform of PKCE: the raw 32-byte hash, not its hex form, is encoded as base64url
// without padding. grant_authorization_code() compares the result as text with the stored
// challenge, so a padded or hex form would not match.
QString pkce_s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

State::State(QString data_dir, Options options) : _data_dir(std::move(data_dir)), _options(std::move(options))
{
    // mkpath also creates the missing parents, including the data directory itself, which load()
    // needs because it ends by writing state.json there.
    QDir().mkpath(uploads_dir());
    load();
}

// Takes _lock to read the offset, so calling it with the lock already held would deadlock. Times
// are seconds since the epoch with a fractional part.
double State::now() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return QDateTime::currentMSecsSinceEpoch() / 1000.0 + _clock_offset;
}

// Moves the time that expiry checks see without waiting: with an offset of 3600, an access token
// issued for 3600 seconds counts as expired at once. The offset is not part of _data, so it starts
// at zero again after a restart.
void State::advance_clock(double seconds)
{
    std::lock_guard<std::mutex> guard(_lock);
    _clock_offset += seconds;
}

QString State::uploads_dir() const { return QDir(_data_dir).filePath(QStringLiteral("uploads")); }

QString State::account()
{
    std::lock_guard<std::mutex> guard(_lock);
    return _data.value(QStringLiteral("account")).toString();
}

// Reads state.json and fills in what it lacks. A missing or unparsable file leaves _data empty, so
// defaults apply. Runs from the constructor, before other threads can reach the object, and
// therefore takes no lock.
void State::load()
{
    QFile file(QDir(_data_dir).filePath(QStringLiteral("state.json")));
    if (file.open(QIODevice::ReadOnly))
        _data = QJsonDocument::fromJson(file.readAll()).object();
    // A stored account wins over the option, which only names the account of a fresh data
    // directory.
    if (!_data.contains(QStringLiteral("account")))
        _data.insert(QStringLiteral("account"), _options.account);
    QJsonObject settings = object_at(_data, QStringLiteral("settings"));
    if (!settings.contains(QStringLiteral("domain")))
        settings.insert(QStringLiteral("domain"), DOMAINS.first());
    if (!settings.contains(QStringLiteral("retention_days")))
        settings.insert(QStringLiteral("retention_days"), 30);
    // The option can switch premium on but not off: a stored true stays when the option is false,
    // while a true option overrides a stored false at each start.
    if (_options.premium || !settings.contains(QStringLiteral("premium")))
        settings.insert(QStringLiteral("premium"), _options.premium);
    _data.insert(QStringLiteral("settings"), settings);
    save();
}

// Writes the whole of _data each time. QSaveFile writes to a temporary file and replaces the old
// one on commit(), so an interrupted write leaves the previous state.json intact. Apart from the
// call during construction, the caller holds _lock.
void State::save()
{
    QSaveFile file(QDir(_data_dir).filePath(QStringLiteral("state.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(_data).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

// Runs whenever a new entry is added, which keeps the maps from growing without a timer. Takes the
// time as an argument because now() would lock again.
void State::forget_stale_locked(double t)
{
    constexpr double GRACE = 600;  // a used code is kept a while to catch its reuse
    for (auto it = _consents.begin(); it != _consents.end();)
        it = t > it->second.second ? _consents.erase(it) : std::next(it);
    // With a code lifetime of 60 seconds, an entry goes 660 seconds after it was made. Until then
    // a late or repeated code is still recognised and gets its specific error instead of counting
    // as unknown.
    for (auto it = _codes.begin(); it != _codes.end();)
        it = t > it->second.expires_at + GRACE ? _codes.erase(it) : std::next(it);
    for (auto it = _pending.begin(); it != _pending.end();)
        it = t > it->second.expires_at + GRACE ? _pending.erase(it) : std::next(it);
}

// Parks the request under a random id, so the page only has to carry the id and the request itself
// stays on the server.
QString State::add_consent(const ConsentRequest &request)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    forget_stale_locked(t);
    const QString id = random_token(18);
    _consents[id] = {request, t + 600};  // the consent page may stay open ten minutes
    return id;
}

// Hands the request out once. The entry is removed even if it has expired, so a second call with
// the same id finds nothing.
std::optional<ConsentRequest> State::take_consent(const QString &id)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    const auto it = _consents.find(id);
    if (it == _consents.end())
        return std::nullopt;
    // Copies the pair out first, since erasing the entry destroys what the iterator refers to.
    const auto [request, expires_at] = it->second;
    _consents.erase(it);
    if (t > expires_at)
        return std::nullopt;
    return request;
}

QString State::add_code(const ConsentRequest &request)
{
    const double expires = now() + _options.code_lifetime;
    std::lock_guard<std::mutex> guard(_lock);
    const QString code = random_token(32);
    // Recovers the current time from the expiry, as now() cannot be called while the lock is held.
    forget_stale_locked(expires - _options.code_lifetime);
    _codes[code] = Code{request, expires, false, {}};
    return code;
}

// Creates a pair of codes for one sign-in: the program polls with the long device code, while a
// person types the short user code. With `approved` set, no decision is needed and the first poll
// that keeps the interval succeeds.
DeviceStart State::start_device(const QString &device_name, bool approved)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    PendingDevice pending;
    pending.device_name = device_name;
    pending.expires_at = t + _options.device_expires;
    // Counts the start as a poll, so the first real one must also wait a full interval.
    pending.last_poll = t;
    pending.interval = _options.device_interval;
    pending.status = approved ? PendingDevice::Approved : PendingDevice::Waiting;
    QByteArray random(8, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), random.size());
    QString code;
    // Each random byte picks a letter by its remainder, for example 43 % 20 = 3, which is 'F'. The
    // dash after four letters is only for reading; comparisons drop it.
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += QLatin1Char('-');
        code += USER_CODE_LETTERS.at(static_cast<unsigned char>(random.at(i)) % USER_CODE_LETTERS.size());
    }
    pending.user_code = code;
    forget_stale_locked(t);
    const QString device_code = random_token(32);
    _pending[device_code] = pending;
    return {device_code, code, pending.interval, _options.device_expires};
}

// Walks all pending entries because the map is keyed by device code, not by user code. Only a
// waiting entry can be decided, so a second answer to the same code returns false and leaves the
// first decision in place.
bool State::decide_device(const QString &user_code, bool allow)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    const QString wanted = normal_user_code(user_code);
    for (auto &[device_code, pending] : _pending) {
        if (normal_user_code(pending.user_code) != wanted || pending.status != PendingDevice::Waiting)
            continue;
        if (t >= pending.expires_at)
            return false;
        pending.status = allow ? PendingDevice::Approved : PendingDevice::Denied;
        return true;
    }
    return false;
}

Reply State::error(int status, const QString &code, const QString &description)
{
    // The body uses the OAuth error fields; the description is left out when empty rather than
    // sent as an empty string.
    QJsonObject body{{QStringLiteral("error"), code}};
    if (!description.isEmpty())
        body.insert(QStringLiteral("error_description"), description);
    return {status, body};
}

// Adds the device to _data in memory only; the issue() call that follows in the grant methods
// writes it to disk. Needs _lock held.
QString State::create_device(const QString &name, const QString &user_agent, bool rotation)
{
    QJsonObject devices = object_at(_data, QStringLiteral("devices"));
    const QString id = random_token(9);
    devices.insert(id, QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("user_agent"), user_agent},
                                   {QStringLiteral("rotation"), rotation},
                                   {QStringLiteral("revoked"), false},
                                   {QStringLiteral("created"), QDateTime::currentSecsSinceEpoch()}});
    _data.insert(QStringLiteral("devices"), devices);
    return id;
}

// Creates the tokens for a device and builds the success answer. This reply is the only place
// where the plain tokens appear, as the tables get their digests. Needs _lock held, and its save()
// also writes the changes the grant methods made to _data beforehand.
Reply State::issue(const QString &device_id, bool rotation, const QString &origin)
{
    // Repeats the sum from now() because the lock is already held here.
    const double t = QDateTime::currentMSecsSinceEpoch() / 1000.0 + _clock_offset;
    const QJsonObject device = object_at(object_at(_data, QStringLiteral("devices")), device_id);
    QJsonObject body;
    const QString access = random_token(32);
    QJsonObject access_tokens = object_at(_data, QStringLiteral("access_tokens"));
    // Tokens of older sign-ins never expire; rotating ones live `token_lifetime`.
    access_tokens.insert(digest(access),
                         QJsonObject{{QStringLiteral("device"), device_id},
                                     {QStringLiteral("expires_at"), rotation ? t + _options.token_lifetime : 0.0}});
    _data.insert(QStringLiteral("access_tokens"), access_tokens);
    body.insert(QStringLiteral("access_token"), access);
    body.insert(QStringLiteral("token_type"), QStringLiteral("Bearer"));
    // Only rotating devices get a refresh token and an expires_in. The refresh token has no expiry
    // of its own: it ends by being used or by the device being revoked.
    if (rotation) {
        const QString refresh = random_token(32);
        QJsonObject refresh_tokens = object_at(_data, QStringLiteral("refresh_tokens"));
        refresh_tokens.insert(digest(refresh), QJsonObject{{QStringLiteral("device"), device_id},
                                                           {QStringLiteral("used"), false}});
        _data.insert(QStringLiteral("refresh_tokens"), refresh_tokens);
        body.insert(QStringLiteral("refresh_token"), refresh);
        body.insert(QStringLiteral("expires_in"), _options.token_lifetime);
    }
    body.insert(QStringLiteral("account"), _data.value(QStringLiteral("account")).toString());
    body.insert(QStringLiteral("device"), device.value(QStringLiteral("name")).toString());
    body.insert(QStringLiteral("upload_url"), origin + QStringLiteral("/api/upload"));
    save();
    return {200, body};
}

// Redeems a code from add_code() for a new device and its tokens. The code must be unused,
// unexpired, and match the redirect address and PKCE challenge that were stored with it.
Reply State::grant_authorization_code(const QString &code, const QString &verifier, const QString &redirect_uri,
                                      bool rotation, const QString &user_agent, const QString &origin)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    const auto it = _codes.find(code);
    if (code.isEmpty() || it == _codes.end())
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Unbekannter Code."));
    Code &entry = it->second;
    if (entry.used) {
        // A code presented twice: whoever holds it may not keep what it bought.
        if (!entry.device_id.isEmpty())
            revoke_locked(entry.device_id);
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Code bereits verwendet."));
    }
    // Set before the remaining checks, so a failed attempt also uses up the code and a wrong
    // verifier cannot be followed by another guess.
    entry.used = true;
    if (t >= entry.expires_at)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Code abgelaufen."));
    if (redirect_uri != entry.request.redirect_uri)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Rücksprungadresse passt nicht."));
    if (verifier.isEmpty() || pkce_s256(verifier) != entry.request.code_challenge)
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("PKCE-Prüfung fehlgeschlagen."));
    // Remembered in the code's entry so that a second use can find and revoke this device. It
    // stays empty when the first attempt failed, and then there is nothing to revoke.
    entry.device_id = create_device(entry.request.device_name, user_agent, rotation);
    return issue(entry.device_id, rotation, origin);
}

// Answers one poll. The checks run in order: unknown, expired, too fast, then the decision, so
// even an approved sign-in gets slow_down when the poll comes early.
Reply State::grant_device_code(const QString &device_code, bool rotation, const QString &user_agent,
                               const QString &origin)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    const auto it = _pending.find(device_code);
    if (device_code.isEmpty() || it == _pending.end())
        return error(400, QStringLiteral("invalid_grant"));
    PendingDevice &pending = it->second;
    if (t >= pending.expires_at)
        return error(400, QStringLiteral("expired_token"));
    const double since = t - pending.last_poll;
    // Updated for early polls too, so each one restarts the wait. With an interval of 5, a poll 3
    // seconds after the start raises the interval to 10, and the next one is accepted from second
    // 13 on.
    pending.last_poll = t;
    if (since < pending.interval) {
        pending.interval += 5;
        return error(400, QStringLiteral("slow_down"));
    }
    if (pending.status == PendingDevice::Waiting)
        return error(400, QStringLiteral("authorization_pending"));
    if (pending.status == PendingDevice::Denied) {
        // A refusal is reported once; later polls find no entry and get invalid_grant.
        _pending.erase(it);
        return error(400, QStringLiteral("access_denied"));
    }
    // The device must be created before the erase, because `pending` refers into the map entry
    // that the erase destroys.
    const QString device_id = create_device(pending.device_name, user_agent, rotation);
    _pending.erase(it);
    return issue(device_id, rotation, origin);
}

// Exchanges a refresh token for a new pair. The old entry stays in the table marked as used, which
// is how a second presentation is told apart from an unknown token.
Reply State::grant_refresh(const QString &refresh_token, const QString &origin)
{
    std::lock_guard<std::mutex> guard(_lock);
    QJsonObject refresh_tokens = object_at(_data, QStringLiteral("refresh_tokens"));
    const QString key = digest(refresh_token);
    if (refresh_token.isEmpty() || !refresh_tokens.contains(key))
        return error(400, QStringLiteral("invalid_grant"));
    QJsonObject entry = refresh_tokens.value(key).toObject();
    const QString device_id = entry.value(QStringLiteral("device")).toString();
    if (entry.value(QStringLiteral("used")).toBool()) {
        // Reuse of a rotated refresh token: the device is disconnected.
        revoke_locked(device_id);
        // Revoking deletes the device's tokens along with this one, so a third attempt is answered
        // as unknown.
        save();
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Refresh-Token wurde bereits verwendet."));
    }
    entry.insert(QStringLiteral("used"), true);
    refresh_tokens.insert(key, entry);
    // Must come before issue(), which reads the table from _data and adds the new token; inserting
    // this copy afterwards would drop that token.
    _data.insert(QStringLiteral("refresh_tokens"), refresh_tokens);
    return issue(device_id, true, origin);
}

// Moves a device without rotation to rotating tokens, keeping its id and name. An unknown token
// leads to an empty device id and thus an empty device object, so the check below covers it.
Reply State::grant_upgrade(const QString &access_token, const QString &origin)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    QJsonObject access_tokens = object_at(_data, QStringLiteral("access_tokens"));
    const QString key = digest(access_token);
    const QJsonObject entry = access_tokens.value(key).toObject();
    const QString device_id = entry.value(QStringLiteral("device")).toString();
    QJsonObject devices = object_at(_data, QStringLiteral("devices"));
    QJsonObject device = devices.value(device_id).toObject();
    // Zero, or a missing value, means the token does not expire, hence the `expires > 0` in the
    // check.
    const double expires = entry.value(QStringLiteral("expires_at")).toDouble();
    if (access_token.isEmpty() || device.isEmpty() || device.value(QStringLiteral("revoked")).toBool()
        || (expires > 0 && t >= expires))
        return error(401, QStringLiteral("invalid_token"));
    if (device.value(QStringLiteral("rotation")).toBool())
        return error(400, QStringLiteral("invalid_grant"), QStringLiteral("Gerät nutzt bereits Token-Rotation."));
    device.insert(QStringLiteral("rotation"), true);
    devices.insert(device_id, device);
    _data.insert(QStringLiteral("devices"), devices);
    // The old token stops working with the upgrade. As in grant_refresh(), the table goes back
    // into _data before issue() adds to it.
    access_tokens.remove(key);
    _data.insert(QStringLiteral("access_tokens"), access_tokens);
    return issue(device_id, true, origin);
}

// Checks the token and its device, and returns nothing if either is missing, expired or revoked.
// An expired token is only refused here, not removed.
std::optional<QString> State::device_of(const QString &access_token)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    const QJsonObject entry = object_at(object_at(_data, QStringLiteral("access_tokens")), digest(access_token));
    if (access_token.isEmpty() || entry.isEmpty())
        return std::nullopt;
    const double expires = entry.value(QStringLiteral("expires_at")).toDouble();
    if (expires > 0 && t >= expires)
        return std::nullopt;
    const QString device_id = entry.value(QStringLiteral("device")).toString();
    const QJsonObject device = object_at(object_at(_data, QStringLiteral("devices")), device_id);
    if (device.isEmpty() || device.value(QStringLiteral("revoked")).toBool())
        return std::nullopt;
    return device_id;
}

void State::revoke_device(const QString &device_id)
{
    std::lock_guard<std::mutex> guard(_lock);
    revoke_locked(device_id);
    save();
}

// Marks the device as revoked and deletes its tokens from both tables. The device record stays, so
// devices() still lists it with its flag. Changes _data only and does not write it to disk.
void State::revoke_locked(const QString &device_id)
{
    QJsonObject devices = object_at(_data, QStringLiteral("devices"));
    QJsonObject device = devices.value(device_id).toObject();
    // Without this check, an unknown id would gain a record consisting of nothing but the flag.
    if (!device.isEmpty()) {
        device.insert(QStringLiteral("revoked"), true);
        devices.insert(device_id, device);
        _data.insert(QStringLiteral("devices"), devices);
    }
    for (const QString &table : {QStringLiteral("access_tokens"), QStringLiteral("refresh_tokens")}) {
        QJsonObject tokens = object_at(_data, table);
        for (auto it = tokens.begin(); it != tokens.end();) {
            // erase() returns the following entry, so the iterator advances only when nothing was
            // removed.
            if (it.value().toObject().value(QStringLiteral("device")).toString() == device_id)
                it = tokens.erase(it);
            else
                ++it;
        }
        _data.insert(table, tokens);
    }
}

// Stores the bytes as a file and the details in _data. The file is written before the lock is
// taken, so a large upload does not hold up other threads, and before the entry exists, so a
// lookup cannot find an upload that is still being written.
Upload State::add_upload(const QString &file_name, const QString &content_type, const QByteArray &data)
{
    const double t = now();
    Upload upload;
    upload.id = random_token(9);
    upload.file_name = file_name;
    // Position 0 does not count: "Shot.PNG" gives ".png" and "a.tar.gz" gives ".gz", but ".png"
    // alone has no extension.
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? file_name.mid(dot).toLower() : QString();
    // Only a plain extension goes into the stored name.
    const bool plain = extension.size() <= 6
                       && std::all_of(extension.begin() + (extension.isEmpty() ? 0 : 1), extension.end(),
                                      [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
    // The limit of six includes the dot, so ".jpeg" is kept and ".torrent" is dropped. The
    // original name stays in file_name either way.
    upload.extension = plain ? extension : QString();
    upload.content_type = content_type.isEmpty() ? QStringLiteral("application/octet-stream") : content_type;
    upload.size = data.size();
    upload.created = t;
    QFile file(upload_path(upload));
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
    std::lock_guard<std::mutex> guard(_lock);
    // The expiry is fixed at upload time, 30 days being 2,592,000 seconds; a later change of the
    // retention setting does not move it.
    upload.expires_at =
        t + 86400.0 * object_at(_data, QStringLiteral("settings")).value(QStringLiteral("retention_days")).toInt(30);
    QJsonObject uploads = object_at(_data, QStringLiteral("uploads"));
    uploads.insert(upload.id, QJsonObject{{QStringLiteral("file_name"), upload.file_name},
                                          {QStringLiteral("extension"), upload.extension},
                                          {QStringLiteral("content_type"), upload.content_type},
                                          {QStringLiteral("size"), upload.size},
                                          {QStringLiteral("created"), upload.created},
                                          {QStringLiteral("expires_at"), upload.expires_at}});
    _data.insert(QStringLiteral("uploads"), uploads);
    save();
    return upload;
}

// Treats an expired upload like an unknown one; its entry and file are left where they are.
std::optional<Upload> State::find_upload(const QString &id)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    const QJsonObject entry = object_at(object_at(_data, QStringLiteral("uploads")), id);
    if (entry.isEmpty() || t >= entry.value(QStringLiteral("expires_at")).toDouble())
        return std::nullopt;
    Upload upload;
    upload.id = id;
    upload.file_name = entry.value(QStringLiteral("file_name")).toString();
    upload.extension = entry.value(QStringLiteral("extension")).toString();
    upload.content_type = entry.value(QStringLiteral("content_type")).toString();
    // Goes through QVariant to get 64 bits, as toInt() on a JSON value is limited to the range of
    // int.
    upload.size = entry.value(QStringLiteral("size")).toVariant().toLongLong();
    upload.created = entry.value(QStringLiteral("created")).toDouble();
    upload.expires_at = entry.value(QStringLiteral("expires_at")).toDouble();
    return upload;
}

// Built from the random id and the filtered extension, never from the uploaded name, so two
// uploads with equal names get separate files.
QString State::upload_path(const Upload &upload) const
{
    return QDir(uploads_dir()).filePath(upload.id + upload.extension);
}

// Builds the answer clients see: the stored values plus the domain choices and limits, which are
// computed on each call and not written to state.json. Needs _lock held.
QJsonObject State::settings_locked() const
{
    const QJsonObject stored = object_at(_data, QStringLiteral("settings"));
    const bool premium = stored.value(QStringLiteral("premium")).toBool();
    return QJsonObject{{QStringLiteral("domain"), stored.value(QStringLiteral("domain"))},
                       {QStringLiteral("domains"), QJsonArray::fromStringList(DOMAINS)},
                       {QStringLiteral("retention_days"), stored.value(QStringLiteral("retention_days"))},
                       {QStringLiteral("retention_min"), RETENTION_MIN},
                       {QStringLiteral("retention_max"), premium ? RETENTION_MAX_PREMIUM : RETENTION_MAX},
                       {QStringLiteral("premium"), premium}};
}

QJsonObject State::settings()
{
    std::lock_guard<std::mutex> guard(_lock);
    return settings_locked();
}

// Changes only the values that are given. Both are checked on a copy before it goes into _data, so
// a valid domain combined with a bad retention changes nothing.
Reply State::change_settings(const std::optional<QString> &domain, const std::optional<QString> &retention_days)
{
    std::lock_guard<std::mutex> guard(_lock);
    const QJsonObject current = settings_locked();
    QJsonObject stored = object_at(_data, QStringLiteral("settings"));
    if (domain) {
        if (!DOMAINS.contains(*domain))
            return error(400, QStringLiteral("invalid_domain"), QStringLiteral("Diese Domain steht nicht zur Auswahl."));
        stored.insert(QStringLiteral("domain"), *domain);
    }
    if (retention_days) {
        bool ok = false;
        const int days = retention_days->toInt(&ok);
        // The limits come from settings_locked() and so follow the premium flag: "400" is refused
        // at a maximum of 365 but accepted at 3650. Text that is not a whole number leaves `ok`
        // false and gets the same error.
        const int low = current.value(QStringLiteral("retention_min")).toInt();
        const int high = current.value(QStringLiteral("retention_max")).toInt();
        if (!ok || days < low || days > high)
            return error(400, QStringLiteral("invalid_retention"),
                         QStringLiteral("Die Aufbewahrung muss zwischen %1 und %2 Tagen liegen.").arg(low).arg(high));
        stored.insert(QStringLiteral("retention_days"), days);
    }
    _data.insert(QStringLiteral("settings"), stored);
    save();
    return {200, settings_locked()};
}

void State::set_premium(bool premium)
{
    std::lock_guard<std::mutex> guard(_lock);
    QJsonObject stored = object_at(_data, QStringLiteral("settings"));
    stored.insert(QStringLiteral("premium"), premium);
    _data.insert(QStringLiteral("settings"), stored);
    save();
}

// Adds each device's id to a copy, because in _data the id is only the key. Revoked devices are
// included, and the order is that of the ids, not of the sign-ins.
QJsonArray State::devices()
{
    std::lock_guard<std::mutex> guard(_lock);
    QJsonArray list;
    const QJsonObject devices = object_at(_data, QStringLiteral("devices"));
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        QJsonObject device = it.value().toObject();
        device.insert(QStringLiteral("id"), it.key());
        list.append(device);
    }
    return list;
}

}  // namespace snaplark::devserver
