#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QVector>

#include "errors.h"

// Release manifests, their signatures and the downloads they point to, and the
// hand-over to the installer or the new AppImage.
//
// A manifest's bytes are only ever read as JSON after `verify` accepted them:
// the one parser takes a `VerifiedManifest`, which only a successful check
// makes.
namespace snaplark::update {

SNAPLARK_ERROR(UpdateError);

// Channel key and display name, in the order shown.
extern const QList<QPair<QString, QString>> CHANNELS;
inline const QString DEFAULT_CHANNEL = QStringLiteral("stable");
inline constexpr int CHECK_INTERVAL_MS = 43200000;
inline const QString WINDOWS_MUTEX = QStringLiteral("SnaplarkDesktop.Running");
inline constexpr qint64 CHUNK_SIZE = 65536;
// A manifest is a few hundred bytes; anything near this is not one.
inline constexpr qint64 MANIFEST_LIMIT = 1024 * 1024;
inline constexpr qint64 SIGNATURE_LIMIT = 4096;
// The whole fetch of a manifest, and again of its signature: a server that
// trickles must not hold the check.
inline constexpr std::chrono::milliseconds FETCH_TIMEOUT{20000};

// SNAPLARK_UPDATE_URL when set, else the build's update origin + "/snaplark";
// no trailing "/".
QString update_base();
// The build's release keys (base64 of 32-byte Ed25519 public keys).
QStringList public_keys();
// The display name of a channel key; the key itself when unknown.
QString channel_label(const QString &channel);
bool is_channel(const QString &channel);

using Version = QVector<qint64>;
Version parse_version(const QString &text);
bool is_newer(const QString &remote, const QString &local);
bool is_newer(const QString &remote);

QString default_channel();
// Inside a Flatpak, or a build for a distribution's package manager: the
// program is updated from outside and never looks for updates itself.
bool managed_externally_in(bool flatpak, bool system_package);
bool managed_externally();
QString platform_key();

// What decides whether this build can replace itself.
struct InstallContext {
    bool release_build = false;
    bool windows = false;
    QString appimage;          // APPIMAGE
    QString executable;        // resolved path of the running executable
    QString local_app_data;    // LOCALAPPDATA
};
bool can_install_in(const InstallContext &context);
bool can_install();

bool verify(const QByteArray &body, const QString &signature,
            const QStringList &keys = public_keys());

QString manifest_url(const QString &channel);

// Manifest bytes whose signature has been checked.
class VerifiedManifest
{
public:
    const QByteArray &bytes() const { return _bytes; }

private:
    friend std::optional<VerifiedManifest> verified(const QByteArray &, const QString &, const QStringList &);
    explicit VerifiedManifest(QByteArray bytes) : _bytes(std::move(bytes)) {}
    QByteArray _bytes;
};
std::optional<VerifiedManifest> verified(const QByteArray &body, const QString &signature,
                                         const QStringList &keys);

// The release a verified manifest describes for `platform` (files entry as
// "file"); throws UpdateError when incomplete or of another channel.
QVariantMap parse_manifest(const VerifiedManifest &manifest, const QString &channel,
                           const QString &platform = platform_key());

// The newer release of the channel, or none. `url` replaces the manifest
// address. Setting `cancelled` ends the check within about a second.
std::optional<QVariantMap> fetch_latest(const QString &channel = DEFAULT_CHANNEL,
                                        const QString &url = QString(),
                                        const QStringList &keys = public_keys(),
                                        std::chrono::milliseconds timeout = FETCH_TIMEOUT,
                                        const std::atomic_bool *cancelled = nullptr);

using Progress = std::function<void(qint64 done, qint64 total)>;
// Downloads the release's file next to the AppImage (or into the temporary
// directory), checked against its size and digest; the path of the file.
// Setting `cancelled` ends it within about a second, also while the server
// sends nothing.
QString download(const QVariantMap &release, const Progress &progress = {},
                 const std::atomic_bool *cancelled = nullptr);

// The AppImage this process runs from, or empty.
QString appimage_path();
// The download's directory for a platform key and AppImage path.
QString target_directory(const QString &platform, const QString &appimage);

// The child-process environment without what the package's runtime set for
// this run, so that the started version sets itself up afresh.
QProcessEnvironment launch_environment(const QProcessEnvironment &clean);
QString installer_log();
QStringList installer_arguments(const QString &log);

// Starts the new version (installer or swapped AppImage); the caller quits.
// Throws std::system_error (file system or process start) on failure.
void install(const QString &path);

void hold_running_mutex();
void wait_for_previous(std::chrono::milliseconds timeout = std::chrono::seconds(15));
// Whether a process with that id still runs (a zombie has ended).
bool process_exists(qint64 pid);

// Check (no release) or download (with one) on a thread of its own.
class UpdateWorker : public QThread
{
    Q_OBJECT

public:
    explicit UpdateWorker(const std::optional<QVariantMap> &release = std::nullopt,
                          const QString &channel = QString(), QObject *parent = nullptr);

    const std::optional<QVariantMap> release;
    const QString channel;
    std::atomic_bool cancelled{false};

signals:
    // An empty map: no newer release.
    void found(const QVariantMap &release);
    void progress(qint64 done, qint64 total);
    void downloaded(const QString &path);
    void failed(const QString &message);

protected:
    void run() override;
};

}  // namespace snaplark::update
