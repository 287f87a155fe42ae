// The update banner above the pages and the road from a check to the restart.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "constants.h"
#include "app_log.h"
#include "outside_world.h"
#include "service/login.h"
#include "theme.h"
#include "update_flow.h"
#include "update/update.h"
#include "update_texts.h"
#include "utils_env.h"

namespace snaplark::app {

namespace {

// Applies to each worker in turn, not to the whole shutdown: `stop` may wait this long for every
// thread that is still running.
constexpr int UPDATE_WORKER_WAIT_MS = 3000;
constexpr int QUIT_AFTER_INSTALL_MS = 300;

}  // namespace

namespace update_texts {

// The label shows this as rich text, so both version strings are escaped before they go between
// the tags. All four values go into one `arg` call, which fills the places in a single pass and
// leaves a percent sign inside a value alone.
QString offer(const QString &version, const QString &channel, const QString &running)
{
    const QString label = channel == QLatin1String("ptb") ? QStringLiteral("PTB-Version") : QStringLiteral("Version");
    return QStringLiteral("<span style=\"color:%1\">%2 %3 ist da.</span> Du nutzt %4.")
        .arg(theme::PAPER, label, version.toHtmlEscaped(), running.toHtmlEscaped());
}

QString progress(qint64 done, qint64 total)
{
    // An unknown size of zero gives 0 percent instead of a division by zero. With 5242880 of
    // 20971520 bytes the text reads 25 %, 5 von 20 MB; both divisions round down.
    const qint64 percent = total > 0 ? done * 100 / total : 0;
    return QStringLiteral("Lade Update … %1 % (%2 von %3 MB)")
        .arg(percent)
        .arg(done / 1048576)
        .arg(total / 1048576);
}

QString up_to_date(const QString &channel, const QString &running)
{
    return QStringLiteral("Keine neuere Version im Kanal %1. Du nutzt %2.")
        .arg(update::channel_label(channel), running);
}

QString release_notes_url(const std::optional<QVariantMap> &account)
{
    QString origin = account ? account->value(QStringLiteral("server")).toString() : QString();
    if (origin.isEmpty())
        origin = login::DEFAULT_SERVER;
    // Strips every trailing slash so that the appended path does not start with a double one.
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    return origin + QStringLiteral("/changelog?app=snaplark");
}

}  // namespace update_texts

UpdateFlow::UpdateFlow(OutsideWorld &outside, const QVariantMap &settings, const std::optional<QVariantMap> &account,
                       QWidget *window)
    : QObject(window), _outside(outside), _settings(settings), _account(account), _window(window)
{
    _build_banner(window);
}

UpdateFlow::~UpdateFlow()
{
    // Once this object is gone its `finished` handler no longer runs, so a worker that has ended
    // but was not yet collected is deleted here. A running one is left alone, because destroying a
    // running QThread aborts the program.
    if (_worker && !_worker->isRunning())
        delete _worker;
}

void UpdateFlow::_build_banner(QWidget *window)
{
    _banner = new QFrame(window);
    _banner->setObjectName(QStringLiteral("updateBanner"));
    auto *layout = new QVBoxLayout(_banner);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    _label = new QLabel(_banner);
    _label->setWordWrap(true);
    // Everything put into this label is read as markup, so text from outside has to be escaped
    // first, as `offer` and `_download_failed` do.
    _label->setTextFormat(Qt::RichText);
    layout->addWidget(_label);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    _notes_button = new QPushButton(QStringLiteral("Was ist neu?"), _banner);
    _notes_button->setObjectName(QStringLiteral("linkButton"));
    connect(_notes_button, &QPushButton::clicked, this, &UpdateFlow::show_release_notes);
    row->addWidget(_notes_button);
    row->addStretch(1);
    _later_button = new QPushButton(QStringLiteral("Später"), _banner);
    _later_button->setObjectName(QStringLiteral("linkButton"));
    connect(_later_button, &QPushButton::clicked, this, &UpdateFlow::_hide_banner);
    row->addWidget(_later_button);
    _update_button = new QPushButton(QStringLiteral("Aktualisieren"), _banner);
    _update_button->setObjectName(QStringLiteral("primaryButton"));
    connect(_update_button, &QPushButton::clicked, this, &UpdateFlow::start_update);
    row->addWidget(_update_button);
    layout->addLayout(row);
    _banner->hide();
}

void UpdateFlow::start_timers()
{
    if (constants::system_package())
        log().info(QStringLiteral("Updates kommen über die Paketverwaltung"));
    // Without timers no automatic check ever starts; `check_for_updates` repeats the test for
    // calls that come from elsewhere.
    if (update::managed_externally())
        return;
    // The repeating timer fires only after a full interval has passed, so a separate single shot
    // covers the time shortly after start.
    auto *first = new QTimer(this);
    first->setObjectName(QStringLiteral("updateCheckTimer"));
    first->setSingleShot(true);
    first->setInterval(5000);
    connect(first, &QTimer::timeout, this, [this] { check_for_updates(false); });
    first->start();
    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("updateCheckTimer"));
    timer->setInterval(update::CHECK_INTERVAL_MS);
    connect(timer, &QTimer::timeout, this, [this] { check_for_updates(false); });
    timer->start();
}

void UpdateFlow::check_for_updates(bool manual)
{
    if (update::managed_externally())
        return;
    // One current worker at a time, whether it checks or downloads. A worker that carries a
    // release is a download.
    if (_worker) {
        // A check under way answers the user too; a download shows itself.
        if (manual && !_worker->release)
            _check_manual = true;
        return;
    }
    const QString channel = _settings.value(QStringLiteral("update_channel"), update::DEFAULT_CHANNEL).toString();
    // Without a release the worker checks the given channel; `start_update` passes a release and
    // gets a download.
    auto *worker = new update::UpdateWorker(std::nullopt, channel);
    _worker = worker;
    _check_manual = manual;
    // `_check_manual` is read when the result arrives, not captured here, so a user who asks
    // during an automatic check still gets an answer. The comparison with `_worker` drops results
    // of a worker that has been replaced meanwhile.
    connect(worker, &update::UpdateWorker::found, this, [this, worker](const QVariantMap &release) {
        if (worker == _worker)
            _found(release, _check_manual);
    });
    connect(worker, &update::UpdateWorker::failed, this, [this, worker](const QString &message) {
        if (worker == _worker)
            _check_failed(message, _check_manual);
    });
    connect(worker, &QThread::finished, this, [this, worker] { _worker_finished(worker); });
    worker->start();
}

void UpdateFlow::channel_changed()
{
    // The old worker has to leave `_worker` before the new check, or `check_for_updates` would see
    // it as busy and return. It stays in `_stale_workers` until its thread ends, so that `stop`
    // can still wait for it.
    _hide_banner();
    _pending_release.reset();
    if (_worker) {
        _worker->cancelled = true;
        _stale_workers << _worker;
        _worker = nullptr;
    }
    check_for_updates(true);
}

void UpdateFlow::_found(const QVariantMap &release, bool manual)
{
    // An empty map means that nothing newer was found; only a user who asked is told.
    if (release.isEmpty()) {
        if (manual)
            _outside.inform(_window, QStringLiteral("Updates"),
                            update_texts::up_to_date(_settings.value(QStringLiteral("update_channel")).toString(),
                                                     constants::APP_VERSION));
        return;
    }
    // Stored before the branch below, since `start_update` takes the release from here and does
    // nothing without it.
    _pending_release = release;
    const QString version = release.value(QStringLiteral("version")).toString();
    log().info(QStringLiteral("Update verfügbar: %1").arg(version));
    const bool installable = _outside.can_install_update();
    // Installs unasked only after an automatic check; a manual check gets the banner even with
    // automatic updates on.
    if (_settings.value(QStringLiteral("auto_update")).toBool() && installable && !manual) {
        start_update();
        return;
    }
    const QString channel = release.value(QStringLiteral("channel"), update::DEFAULT_CHANNEL).toString();
    _label->setText(update_texts::offer(version, channel, constants::APP_VERSION));
    // Where the program cannot install by itself, the same button makes `start_update` open the
    // file's address in the browser.
    _update_button->setText(installable ? QStringLiteral("Aktualisieren") : QStringLiteral("Herunterladen"));
    // An earlier download may have left the button disabled and the other one hidden, so both are
    // reset.
    _update_button->setEnabled(true);
    _later_button->show();
    _notes_button->setVisible(channel != QLatin1String("ptb"));
    _banner->show();
    emit resized();
    if (manual)
        emit offered_to_user();
}

void UpdateFlow::_check_failed(const QString &message, bool manual)
{
    log().warning(QStringLiteral("Update-Prüfung: %1").arg(message));
    if (manual)
        _outside.warn(_window, QStringLiteral("Updates"), message);
}

void UpdateFlow::_worker_finished(update::UpdateWorker *worker)
{
    // After an automatic update `_worker` already points to the download when the check's thread
    // ends, so it is cleared only if it is still this worker. Deletion is deferred because this
    // runs in answer to the worker's own signal.
    if (worker == _worker)
        _worker = nullptr;
    _stale_workers.removeAll(worker);
    worker->deleteLater();
}

void UpdateFlow::show_release_notes()
{
    if (const utils_env::OpenResult opened = utils_env::open_url(update_texts::release_notes_url(_account)); !opened)
        _outside.warn(_window, QStringLiteral("Updates"), opened.error);
}

void UpdateFlow::start_update()
{
    if (!_pending_release)
        return;
    if (!_outside.can_install_update()) {
        const QString link = _pending_release->value(QStringLiteral("file")).toMap().value(QStringLiteral("url")).toString();
        if (const utils_env::OpenResult opened = utils_env::open_url(link); !opened)
            _outside.warn(_window, QStringLiteral("Updates"), opened.error);
        return;
    }
    // Disabled while the download runs, so a second click cannot start another one;
    // `_download_failed` enables it again.
    _update_button->setEnabled(false);
    _later_button->hide();
    _label->setText(QStringLiteral("Lade Update …"));
    _banner->show();
    emit resized();

    auto *worker = new update::UpdateWorker(_pending_release);
    // Replaces the finished check when called from `_found`; the check's own `finished` handler
    // still collects that worker.
    _worker = worker;
    // Queued results of a worker given up (another channel) are dropped.
    connect(worker, &update::UpdateWorker::progress, this, [this, worker](qint64 done, qint64 total) {
        if (worker == _worker)
            _progress(done, total);
    });
    connect(worker, &update::UpdateWorker::downloaded, this, [this, worker](const QString &path) {
        if (worker == _worker)
            _downloaded(path);
    });
    connect(worker, &update::UpdateWorker::failed, this, [this, worker](const QString &message) {
        if (worker == _worker)
            _download_failed(message);
    });
    connect(worker, &QThread::finished, this, [this, worker] { _worker_finished(worker); });
    worker->start();
}

void UpdateFlow::_progress(qint64 done, qint64 total)
{
    _label->setText(update_texts::progress(done, total));
}

void UpdateFlow::_downloaded(const QString &path)
{
    log().info(QStringLiteral("Update geladen: %1").arg(path));
    _label->setText(QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
    // A failed start of the installer ends in the same state as a failed download: the message and
    // a retry button. The pending release is kept, so the retry downloads it again.
    try {
        _outside.install_update(path);
    } catch (const std::exception &e) {
        const QString message = QStringLiteral("Update konnte nicht gestartet werden: %1").arg(error_text(e));
        log().exception(logger::Level::Error, message, e);
        _download_failed(message);
        return;
    }
    // The quit is delayed and goes through the event loop, so this handler returns first and the
    // label can still be painted.
    QTimer::singleShot(QUIT_AFTER_INSTALL_MS, this, [this] { emit quit_wanted(); });
}

void UpdateFlow::_download_failed(const QString &message)
{
    // The message is plain text going into a rich text label, so it is escaped.
    _label->setText(message.toHtmlEscaped());
    _update_button->setText(QStringLiteral("Erneut versuchen"));
    _update_button->setEnabled(true);
    _later_button->show();
    _banner->show();
    emit resized();
}

void UpdateFlow::_hide_banner()
{
    _banner->hide();
    emit resized();
}

void UpdateFlow::stop()
{
    QList<update::UpdateWorker *> workers = _stale_workers;
    if (_worker)
        workers.prepend(_worker);
    // All workers are cancelled before the first wait, so they wind down side by side. The waits
    // still add up: one current and two stale workers that do not react take up to 9 seconds.
    for (update::UpdateWorker *worker : workers)
        worker->cancelled = true;
    for (update::UpdateWorker *worker : workers)
        if (worker->isRunning())
            worker->wait(UPDATE_WORKER_WAIT_MS);
}

}  // namespace snaplark::app
