// The preferences of the account: pulled, pushed, and held while in use.
#include "preference_sync.h"

#include <utility>

#include "app_log.h"
#include "config.h"
#include "errors.h"
#include "service/prefsync.h"
#include "worker_run.h"

namespace snaplark::app {

PreferenceSync::PreferenceSync(config::Config &config, const QVariantMap &settings,
                               const std::optional<QVariantMap> &account, std::function<bool()> in_use,
                               QObject *parent)
    : QObject(parent), _config(config), _settings(settings), _account(account), _in_use(std::move(in_use))
{
    connect(this, &PreferenceSync::prefs_synced, this, &PreferenceSync::_prefs_synced);
}

void PreferenceSync::sync_prefs(bool push) { _run_sync(push ? prefsync::PUSH : QStringLiteral("pull"), false); }

// One call to the service on a worker with the record as it is now; the
// answer comes back here only while that same account is signed in.
void PreferenceSync::_run_sync(const QString &kind, bool force)
{
    if (!_account || !_settings.value(QStringLiteral("sync_prefs")).toBool())
        return;
    const bool push = kind == prefsync::PUSH;
    std::optional<QVariantMap> values;
    if (push) {
        if (!force && !prefsync::changed_since_sync(_config))
            return;
        values = prefsync::collect(_config);
    }
    const QVariantMap record = *_account;
    auto answer = std::make_shared<std::optional<QVariantMap>>();
    run_worker(
        this,
        [record, values, answer] {
            try {
                *answer = prefsync::request(record, values);
            } catch (const std::exception &e) {
                log().warning(QStringLiteral("Abgleich der Einstellungen fehlgeschlagen: %1").arg(error_text(e)));
            }
        },
        [this, kind, record, answer] {
            if (*answer && _account == record)
                emit prefs_synced(kind, **answer);
        });
}

void PreferenceSync::_prefs_synced(const QString &kind, const QVariantMap &answer)
{
    if (kind == prefsync::PUSH) {
        prefsync::remember(_config, answer);
        return;
    }
    // An editor, overlay or the settings open now hold the values they loaded
    // and write them back when they close: the service's values wait for that.
    if (_in_use()) {
        _held_pull = answer;
        return;
    }
    const QString outcome = prefsync::decide(_config, answer);
    if (outcome == prefsync::PUSH) {
        _run_sync(prefsync::PUSH, true);
    } else if (outcome == prefsync::APPLY) {
        log().info(QStringLiteral("Tasten und Werkzeug-Werte vom Konto übernommen"));
    } else if (!answer.value(prefsync::UNSUPPORTED).toBool() && prefsync::_stamp(answer)
               && prefsync::changed_since_sync(_config)) {
        // Changes whose upload failed earlier go up now that the service is
        // known to hold nothing newer than what this device saw last.
        _run_sync(prefsync::PUSH, false);
    }
}

void PreferenceSync::release_held_pull()
{
    if (!_held_pull || _in_use())
        return;
    const QVariantMap answer = *std::exchange(_held_pull, std::nullopt);
    _prefs_synced(QStringLiteral("pull"), answer);
}

}  // namespace snaplark::app
