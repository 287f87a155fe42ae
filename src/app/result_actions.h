#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace snaplark::config {
class Config;
}

namespace snaplark::app {

class KeptCapturesPanel;
class OutsideWorld;

// What becomes of a capture file: upload, copy, save, save as or text
// recognition, with their workers; captures whose upload failed, kept and
// offered again; files handed over from outside; and the main page's status
// line and section of the last upload, which tell the outcome.
class ResultActions : public QObject
{
    Q_OBJECT

public:
    // `settings` is the window's settings map and `account` its signed-in
    // record, both read at each action; `tray` gives the program's icon
    // (null while it has none) for notifications.
    ResultActions(OutsideWorld &outside, config::Config &config, const QVariantMap &settings,
                  const std::optional<QVariantMap> &account, std::function<QSystemTrayIcon *()> tray, QWidget *window);

    // The status line, its retry button and the kept captures, at the end of `layout`.
    void build_status(QWidget *page, QBoxLayout *layout);
    // The last link and its two buttons, at the end of `layout`.
    void build_last_upload(QWidget *page, QBoxLayout *layout);

    // The action chosen for a capture file (capture::UPLOAD, COPY, …).
    void dispatch(const QString &path, const QString &action);
    void upload(const QString &path);
    void recognize_text(const QString &path);
    // A failure on the way to the action, told as an upload's.
    void report_error(const QString &message);
    // Files handed over from outside, up one after the other as the
    // program's own; `done` gets the last error, empty when all went up.
    QString upload_files(const QStringList &files, std::function<void(const QString &error)> done);
    // A kept capture (one whose upload failed) up again, saved or thrown away.
    void retry_upload(const QString &kept);
    void save_kept(const QString &kept);
    void discard_kept(const QString &kept);
    // A click on the last notification: a capture it offered goes up again.
    void notification_clicked();
    void copy_last_url();

    void set_status(const QString &text, const QString &state = QString());
    // A notification, where the settings ask for them.
    void notify(const QString &title, const QString &message,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    QString last_url() const { return _last_url; }
    // Kept until the section is shown again (`show_last_url`).
    void set_last_url(const QString &url) { _last_url = url; }
    void show_last_url();

signals:
    void upload_success_signal(const QString &link);
    void upload_error_signal(const QString &message);
    void ocr_done(const QString &text, const QString &error);
    // The status line or the kept captures changed their height.
    void resized();
    // A link is up: a gallery open shows it.
    void uploaded();
    // The service no longer knows the account (`message` says so).
    void revoked(const QString &message);

private:
    // `taken` names the file at the service; a kept capture is not saved
    // locally again.
    void _upload(const QString &path, const QDateTime &taken, bool first_try);
    void _handle_upload_success(const QString &link);
    void _handle_upload_error(const QString &message);
    void _handle_handed_links(const QStringList &links, int failed);
    void _notify_handed(const QString &title, const QString &message);
    void _ocr_done(const QString &text, const QString &error);
    void _finish_copy(const QString &path);
    void _finish_save(const QString &path, bool save_as);
    std::optional<QString> _save_capture(const QString &path, bool save_as);
    QString _ask_save_path(const QString &path);

    OutsideWorld &_outside;
    config::Config &_config;
    const QVariantMap &_settings;
    const std::optional<QVariantMap> &_account;
    std::function<QSystemTrayIcon *()> _tray;
    QWidget *_window;
    QString _last_url;
    // Files handed over from outside and not yet up; bounded.
    int _handed_uploads = 0;
    // The capture the last failed upload kept, while the status offers it.
    QString _offered_retry;
    // The last notification offered it (a click on it uploads again).
    bool _retry_notified = false;
    // Kept captures on their way up, each once.
    QStringList _retrying;
    QLabel *_status = nullptr;
    // Offered beside the status line after an upload failed.
    QPushButton *_retry_button = nullptr;
    KeptCapturesPanel *_kept_panel = nullptr;
    QLabel *_last_url_label = nullptr;
    QPushButton *_copy_link_button = nullptr;
    QPushButton *_open_link_button = nullptr;
};

}  // namespace snaplark::app
