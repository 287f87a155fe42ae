#pragma once

#include <map>
#include <mutex>
#include <optional>

#include <QJsonArray>
#include <QList>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace snaplark::devserver {

// A JSON answer of the service.
struct Reply {
    int status = 200;
    QJsonObject body;
};

struct Options {
    QString account = QStringLiteral("Entwicklung");
    int token_lifetime = 3600;  // seconds an access token lives
    int device_interval = 5;    // seconds between device-code polls
    int device_expires = 600;   // seconds a device code lives
    int code_lifetime = 60;     // seconds an authorization code lives
    bool premium = false;
    QString update_key;         // private key (PEM) that signs update manifests
};

// What the consent page was asked for.
struct ConsentRequest {
    QString device_name;
    QString redirect_uri;
    QString state;
    QString code_challenge;
};

struct DeviceStart {
    QString device_code;
    QString user_code;
    int interval = 0;
    int expires_in = 0;
};

struct Upload {
    QString id;
    QString file_name;
    QString extension;  // with the dot, from the uploaded name
    QString content_type;
    qint64 size = 0;
    double created = 0;
    double expires_at = 0;
};

// An upload as the account's gallery lists it.
struct GalleryImage {
    qint64 number = 0;  // the image's id in the gallery
    QString image;      // letters and digits; names its thumbnail
    double views = 0;
    Upload upload;
};

struct GalleryPage {
    int page = 1;
    int pages = 1;
    int total = 0;
    QList<GalleryImage> images;
};

// Everything the service knows. Accounts, devices, tokens (as hashes),
// uploads and settings live in state.json in the data directory and survive
// a restart; consent requests and codes are short-lived and kept in memory.
// All members are safe to call from the server's worker threads.
class State
{
public:
    State(QString data_dir, Options options);

    double now() const;
    void advance_clock(double seconds);
    const Options &options() const { return _options; }
    QString data_dir() const { return _data_dir; }
    QString uploads_dir() const;
    QString account();

    QString add_consent(const ConsentRequest &request);
    std::optional<ConsentRequest> take_consent(const QString &id);
    QString add_code(const ConsentRequest &request);

    DeviceStart start_device(const QString &device_name, bool approved);
    // Confirms or refuses a user code from the verification page; false when unknown or expired.
    bool decide_device(const QString &user_code, bool allow);

    // `user_agent` of the program signing in; the account's device list shows it.
    Reply grant_authorization_code(const QString &code, const QString &verifier, const QString &redirect_uri,
                                   bool rotation, const QString &user_agent, const QString &origin);
    Reply grant_device_code(const QString &device_code, bool rotation, const QString &user_agent,
                            const QString &origin);
    Reply grant_refresh(const QString &refresh_token, const QString &origin);
    Reply grant_upgrade(const QString &access_token, const QString &origin);

    // The device of a valid access token.
    std::optional<QString> device_of(const QString &access_token);
    void revoke_device(const QString &device_id);

    Upload add_upload(const QString &file_name, const QString &content_type, const QByteArray &data);
    std::optional<Upload> find_upload(const QString &id);
    QString upload_path(const Upload &upload) const;

    // The gallery (state_gallery.cpp): newest first; `search` matches the
    // id exactly or a part of the file name.
    GalleryPage gallery_page(const QString &search, int page, int per_page);
    std::optional<GalleryImage> find_gallery_image(const QString &image);
    // The ids of those that existed and are gone now.
    QList<qint64> delete_gallery_images(const QList<qint64> &numbers);
    // Adds `count` generated pictures as if uploaded one after the other.
    void seed_images(int count);

    QJsonObject settings();
    Reply change_settings(const std::optional<QString> &domain, const std::optional<QString> &retention_days);
    void set_premium(bool premium);

    QJsonArray devices();

    // The account's editor preferences (state_prefs.cpp): {prefs, updated_at},
    // the stamp null while nothing was ever stored.
    QJsonObject prefs();
    // Stores the map whole under a new stamp and answers like prefs().
    QJsonObject store_prefs(const QJsonObject &values);

private:
    struct Code {
        ConsentRequest request;
        double expires_at = 0;
        bool used = false;
        QString device_id;  // issued from this code
    };
    struct PendingDevice {
        QString device_name;
        QString user_code;
        double expires_at = 0;
        double last_poll = 0;
        int interval = 0;
        enum { Waiting, Approved, Denied } status = Waiting;
    };

    void load();
    void save();
    Reply issue(const QString &device_id, bool rotation, const QString &origin);
    QString create_device(const QString &name, const QString &user_agent, bool rotation);
    void revoke_locked(const QString &device_id);
    QJsonObject settings_locked() const;
    QJsonObject prefs_locked() const;
    QList<GalleryImage> gallery_locked(double now);
    static Reply error(int status, const QString &code, const QString &description = {});

    const QString _data_dir;
    const Options _options;
    mutable std::mutex _lock;
    double _clock_offset = 0;
    QJsonObject _data;  // the persistent part, as written to state.json
    // Drops consent requests, codes and device codes long past their use.
    void forget_stale_locked(double now);

    std::map<QString, std::pair<ConsentRequest, double>> _consents;  // with its expiry
    std::map<QString, Code> _codes;
    std::map<QString, PendingDevice> _pending;  // by device code
};

// base64url of `count` secure random bytes.
QString random_token(int count);
// Lower-case hex SHA-256; tokens are stored only in this form.
QString digest(const QString &text);
QString pkce_s256(const QString &verifier);

}  // namespace snaplark::devserver
