// The update banner above the pages and the road from a check to the restart.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "constants.h"
#include "logger.h"
#include "main_window.h"
#include "service/login.h"
#include "theme.h"
#include "update/update.h"
#include "update_texts.h"
#include "utils_env.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

constexpr int UPDATE_WORKER_WAIT_MS = 3000;
constexpr int QUIT_AFTER_INSTALL_MS = 300;

}  // namespace

namespace update_texts {

QString offer(const QString &version, const QString &channel, const QString &running)
{
    const QString label = channel == QLatin1String("ptb") ? QStringLiteral("PTB-Version") : QStringLiteral("Version");
    return QStringLiteral("<span style=\"color:%1\">%2 %3 ist da.</span> Du nutzt %4.")
        .arg(theme::PAPER, label, version.toHtmlEscaped(), running.toHtmlEscaped());
}

QString progress(qint64 done, qint64 total)
{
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
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    return origin + QStringLiteral("/changelog?app=snaplark");
}

}  // namespace update_texts

QFrame *SnaplarkWindow::_build_update_banner()
{
    update_banner = new QFrame(this);
    update_banner->setObjectName(QStringLiteral("updateBanner"));
    auto *layout = new QVBoxLayout(update_banner);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    update_label = new QLabel(update_banner);
    update_label->setWordWrap(true);
    update_label->setTextFormat(Qt::RichText);
    layout->addWidget(update_label);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    update_notes_button = new QPushButton(QStringLiteral("Was ist neu?"), update_banner);
    update_notes_button->setObjectName(QStringLiteral("linkButton"));
    connect(update_notes_button, &QPushButton::clicked, this, &SnaplarkWindow::show_release_notes);
    row->addWidget(update_notes_button);
    row->addStretch(1);
    update_later_button = new QPushButton(QStringLiteral("Später"), update_banner);
    update_later_button->setObjectName(QStringLiteral("linkButton"));
    connect(update_later_button, &QPushButton::clicked, this, &SnaplarkWindow::_hide_update_banner);
    row->addWidget(update_later_button);
    update_button = new QPushButton(QStringLiteral("Aktualisieren"), update_banner);
    update_button->setObjectName(QStringLiteral("primaryButton"));
    connect(update_button, &QPushButton::clicked, this, &SnaplarkWindow::start_update);
    row->addWidget(update_button);
    layout->addLayout(row);
    update_banner->hide();

    can_install_update = [] { return update::can_install(); };
    install_update = [](const QString &path) { update::install(path); };
    quit_for_update = [this] { quit_application(); };
    return update_banner;
}

void SnaplarkWindow::_start_update_timers()
{
    if (constants::system_package())
        log().info(QStringLiteral("Updates kommen über die Paketverwaltung"));
    if (update::managed_externally())
        return;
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

void SnaplarkWindow::check_for_updates(bool manual)
{
    if (update::managed_externally())
        return;
    if (update_worker) {
        // A check under way answers the user too; a download shows itself.
        if (manual && !update_worker->release)
            update_check_manual = true;
        return;
    }
    const QString channel = settings.value(QStringLiteral("update_channel"), update::DEFAULT_CHANNEL).toString();
    auto *worker = new update::UpdateWorker(std::nullopt, channel);
    update_worker = worker;
    update_check_manual = manual;
    connect(worker, &update::UpdateWorker::found, this, [this, worker](const QVariantMap &release) {
        if (worker == update_worker)
            _update_found(release, update_check_manual);
    });
    connect(worker, &update::UpdateWorker::failed, this, [this, worker](const QString &message) {
        if (worker == update_worker)
            _update_check_failed(message, update_check_manual);
    });
    connect(worker, &QThread::finished, this, [this, worker] { _update_worker_finished(worker); });
    worker->start();
}

void SnaplarkWindow::_update_channel_changed()
{
    _hide_update_banner();
    pending_release.reset();
    if (update_worker) {
        update_worker->cancelled = true;
        stale_update_workers << update_worker;
        update_worker = nullptr;
    }
    check_for_updates(true);
}

void SnaplarkWindow::_update_found(const QVariantMap &release, bool manual)
{
    if (release.isEmpty()) {
        if (manual)
            inform(QStringLiteral("Updates"),
                   update_texts::up_to_date(settings.value(QStringLiteral("update_channel")).toString(),
                                            constants::APP_VERSION));
        return;
    }
    pending_release = release;
    const QString version = release.value(QStringLiteral("version")).toString();
    log().info(QStringLiteral("Update verfügbar: %1").arg(version));
    const bool installable = can_install_update();
    if (settings.value(QStringLiteral("auto_update")).toBool() && installable && !manual) {
        start_update();
        return;
    }
    const QString channel = release.value(QStringLiteral("channel"), update::DEFAULT_CHANNEL).toString();
    update_label->setText(update_texts::offer(version, channel, constants::APP_VERSION));
    update_button->setText(installable ? QStringLiteral("Aktualisieren") : QStringLiteral("Herunterladen"));
    update_button->setEnabled(true);
    update_later_button->show();
    update_notes_button->setVisible(channel != QLatin1String("ptb"));
    update_banner->show();
    _fit();
    if (manual)
        show_window();
}

void SnaplarkWindow::_update_check_failed(const QString &message, bool manual)
{
    log().warning(QStringLiteral("Update-Prüfung: %1").arg(message));
    if (manual)
        warn(this, QStringLiteral("Updates"), message);
}

void SnaplarkWindow::_update_worker_finished(update::UpdateWorker *worker)
{
    if (worker == update_worker)
        update_worker = nullptr;
    stale_update_workers.removeAll(worker);
    worker->deleteLater();
}

void SnaplarkWindow::show_release_notes()
{
    if (const utils_env::OpenResult opened = utils_env::open_url(update_texts::release_notes_url(account)); !opened)
        warn(this, QStringLiteral("Updates"), opened.error);
}

void SnaplarkWindow::start_update()
{
    if (!pending_release)
        return;
    if (!can_install_update()) {
        const QString link = pending_release->value(QStringLiteral("file")).toMap().value(QStringLiteral("url")).toString();
        if (const utils_env::OpenResult opened = utils_env::open_url(link); !opened)
            warn(this, QStringLiteral("Updates"), opened.error);
        return;
    }
    update_button->setEnabled(false);
    update_later_button->hide();
    update_label->setText(QStringLiteral("Lade Update …"));
    update_banner->show();
    _fit();

    auto *worker = new update::UpdateWorker(pending_release);
    update_worker = worker;
    // Queued results of a worker given up (another channel) are dropped.
    connect(worker, &update::UpdateWorker::progress, this, [this, worker](qint64 done, qint64 total) {
        if (worker == update_worker)
            _update_progress(done, total);
    });
    connect(worker, &update::UpdateWorker::downloaded, this, [this, worker](const QString &path) {
        if (worker == update_worker)
            _update_downloaded(path);
    });
    connect(worker, &update::UpdateWorker::failed, this, [this, worker](const QString &message) {
        if (worker == update_worker)
            _update_download_failed(message);
    });
    connect(worker, &QThread::finished, this, [this, worker] { _update_worker_finished(worker); });
    worker->start();
}

void SnaplarkWindow::_update_progress(qint64 done, qint64 total)
{
    update_label->setText(update_texts::progress(done, total));
}

void SnaplarkWindow::_update_downloaded(const QString &path)
{
    log().info(QStringLiteral("Update geladen: %1").arg(path));
    update_label->setText(QStringLiteral("Installiere Update, das Programm startet gleich neu …"));
    try {
        install_update(path);
    } catch (const std::exception &e) {
        const QString message = QStringLiteral("Update konnte nicht gestartet werden: %1").arg(error_text(e));
        log().exception(logger::Level::Error, message, e);
        _update_download_failed(message);
        return;
    }
    QTimer::singleShot(QUIT_AFTER_INSTALL_MS, this, [this] { quit_for_update(); });
}

void SnaplarkWindow::_update_download_failed(const QString &message)
{
    update_label->setText(message.toHtmlEscaped());
    update_button->setText(QStringLiteral("Erneut versuchen"));
    update_button->setEnabled(true);
    update_later_button->show();
    update_banner->show();
    _fit();
}

void SnaplarkWindow::_hide_update_banner()
{
    update_banner->hide();
    _fit();
}

void SnaplarkWindow::_stop_update_worker()
{
    QList<update::UpdateWorker *> workers = stale_update_workers;
    if (update_worker)
        workers.prepend(update_worker);
    for (update::UpdateWorker *worker : workers)
        worker->cancelled = true;
    for (update::UpdateWorker *worker : workers)
        if (worker->isRunning())
            worker->wait(UPDATE_WORKER_WAIT_MS);
}

}  // namespace snaplark::app
