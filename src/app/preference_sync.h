#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace snaplark::config {
class Config;
}

namespace snaplark::app {

// Keeps the editor keys and tool values in step with the account: a pull at
// start and sign-in, a push after changes here. An answer to a pull that
// comes while an overlay, editor or the settings dialog holds the values it
// loaded waits until they are closed: they write those values back then.
class PreferenceSync : public QObject
{
    Q_OBJECT

public:
    // `settings` is the window's settings map (whether sync is on), `account`
    // the signed-in record; `in_use` tells whether values are held open now.
    PreferenceSync(config::Config &config, const QVariantMap &settings, const std::optional<QVariantMap> &account,
                   std::function<bool()> in_use, QObject *parent = nullptr);

    void sync_prefs(bool push = false);
    // What held the values closed: an answer that waited is taken now.
    void release_held_pull();

signals:
    void prefs_synced(const QString &kind, const QVariantMap &answer);

private:
    // kind "pull" or "push"; `force` pushes even without local changes.
    void _run_sync(const QString &kind, bool force);
    void _prefs_synced(const QString &kind, const QVariantMap &answer);

    config::Config &_config;
    const QVariantMap &_settings;
    const std::optional<QVariantMap> &_account;
    std::function<bool()> _in_use;
    // A pull's answer that came while values were held open.
    std::optional<QVariantMap> _held_pull;
};

}  // namespace snaplark::app
