#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QVariantMap>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace snaplark::update {
class UpdateWorker;
}

namespace snaplark::app {

class OutsideWorld;

// The update banner above the pages and the road from a check to the restart:
// the periodic checks, the offer, the download and the hand-over.
class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    // `settings` is the window's settings map (channel, automatic updates),
    // read at each step; `account` names the service of the release notes.
    UpdateFlow(OutsideWorld &outside, const QVariantMap &settings, const std::optional<QVariantMap> &account,
               QWidget *window);
    ~UpdateFlow() override;

    // The banner, hidden until there is something to offer; the window places it.
    QFrame *banner() const { return _banner; }
    // The first check a few seconds after start, then one at each interval.
    void start_timers();

    // `manual`: the user asked, so "up to date" and failures are told too.
    void check_for_updates(bool manual = false);
    void start_update();
    void show_release_notes();
    // A new channel: what was found or is being fetched for the old one is void.
    void channel_changed();
    // Cancels every worker and waits for them a bounded time.
    void stop();

    // For tests: the running check or download, and whether workers of an
    // old channel are still ending; what was found and not installed yet.
    update::UpdateWorker *worker() const { return _worker; }
    bool ending_old_workers() const { return !_stale_workers.isEmpty(); }
    bool has_release() const { return _pending_release.has_value(); }

signals:
    // The banner's height changed.
    void resized();
    // A manual check found a release: the window shows it.
    void offered_to_user();
    // The new version took over: the program ends.
    void quit_wanted();

private:
    void _build_banner(QWidget *window);
    void _hide_banner();
    void _found(const QVariantMap &release, bool manual);
    void _check_failed(const QString &message, bool manual);
    void _progress(qint64 done, qint64 total);
    void _downloaded(const QString &path);
    void _download_failed(const QString &message);
    void _worker_finished(update::UpdateWorker *worker);

    OutsideWorld &_outside;
    const QVariantMap &_settings;
    const std::optional<QVariantMap> &_account;
    QWidget *_window;
    update::UpdateWorker *_worker = nullptr;
    // Whether the running check was asked for by the user (also when a manual
    // request came while an automatic check ran).
    bool _check_manual = false;
    // Workers of an old channel, cancelled and left to end; their results are void.
    QList<update::UpdateWorker *> _stale_workers;
    std::optional<QVariantMap> _pending_release;
    QFrame *_banner = nullptr;
    QLabel *_label = nullptr;
    QPushButton *_notes_button = nullptr;
    QPushButton *_later_button = nullptr;
    QPushButton *_update_button = nullptr;
};

}  // namespace snaplark::app
