#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <QWidget>

#include "prepared_capture.h"
#include "config.h"
#include "outside_world.h"
#include "region_news.h"

class QBoxLayout;
class QButtonGroup;
class QFrame;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QThread;
class QToolButton;

namespace snaplark::login {
class LoginWorker;
}
namespace snaplark::kglobalaccel {
class KeySetter;
}

namespace snaplark::gallery {
class GalleryWindow;
}

namespace snaplark::app {

struct PendingWrite;
class KeptCapturesPanel;
class PreferenceSync;
class UpdateFlow;
class CaptureTurn;

// The one small main window: the sign-in page while no account is connected,
// else the main page with the capture button, the status line and the last
// link. Pages and sign-in live in main_window.cpp, the road of a capture in
// capture_pipeline.cpp.
class SnaplarkWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PAGE_LOGIN = 0;
    static constexpr int PAGE_MAIN = 1;
    static const QStringList MODE_LABELS;

    // When the tray icon is set up. A signed-out start shows the window
    // whatever the tray does, so its icon (and the hidden signed-in page)
    // can wait for the window's first paint; a signed-in start needs the
    // tray to choose between tray and window.
    enum class TraySetup { Now, AfterFirstPaint };

    // `outside` is the world the window reaches (the real one unless a test
    // hands in its own).
    explicit SnaplarkWindow(std::shared_ptr<OutsideWorld> outside = std::make_shared<OutsideWorld>(),
                            TraySetup tray_setup = TraySetup::Now, QWidget *parent = nullptr);
    ~SnaplarkWindow() override;

    // Pages and sign-in.
    void show_page();
    void start_login(bool device_code);
    void cancel_login();
    void logout();
    void open_gallery();
    void show_info();
    void _fit();
    void _show_code(const QString &code, const QString &uri);
    void _login_succeeded(const QVariantMap &result);
    void _login_failed(const QString &message);
    void _login_worker_finished(login::LoginWorker *worker);
    void _login_message(const QString &text, Qt::TextFormat format = Qt::PlainText);
    void _close_gallery();

    // Window life and settings.
    void setup_tray();
    void tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    bool _tray_shown() const;
    void show_advanced_settings();
    std::optional<QVariantMap> _load_upload_settings();
    void _save_upload_settings(const QVariantMap &wanted);
    void _set_autostart(bool enabled);
    void _refresh_desktop_integration();
    void show_on_start();
    void show_window();
    void quit_application();
    void _stop_workers();
    void load_settings();
    // False when the store took not all of them (logged).
    bool save_settings();
    // Saves after a change the user made, and tells them when it did not stick.
    void save_settings_for_user();
    QString current_mode() const;

    // The capture road.
    void take_screenshot();
    // A capture in `mode` (one of the window's modes), after `delay_ms` or
    // the set delay; a German refusal when none can start now.
    QString capture_as(const QString &mode, std::optional<int> delay_ms);
    // Files handed over from outside, up one after the other as the
    // program's own; `done` gets the last error, empty when all went up.
    QString upload_files(const QStringList &files, std::function<void(const QString &error)> done);
    // An image file handed over from outside, opened in the editor.
    QString edit_file(const QString &file);
    void open_image_in_editor();
    void copy_last_url();
    void sync_prefs(bool push = false);
    void _set_upload_status(const QString &text, const QString &state = QString());
    void _notify(const QString &title, const QString &message,
                 QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void _update_last_url();
    void _handle_captured(const QString &path, const QString &action, const std::shared_ptr<CaptureTurn> &turn);
    void _handle_upload_success(const QString &link);
    void _handle_handed_links(const QStringList &links, int failed);
    void _notify_handed(const QString &title, const QString &message);
    void _handle_upload_error(const QString &message);
    // A kept capture (one whose upload failed) up again, saved or thrown away.
    void retry_upload(const QString &kept);
    void save_kept(const QString &kept);
    void discard_kept(const QString &kept);
    void _notification_clicked();
    void _ocr_done(const QString &text, const QString &error);

    // Hotkeys (hotkey_wiring.cpp).
    void record_hotkey();
    void clear_hotkey();
    void auto_start_listener();
    void _on_listener_switch(bool on);
    void _start_listener();
    void _start_kde_listener();
    void _start_portal_listener();
    // A desktop listener (KDE's service or the portal) for the set slots,
    // wired to the window; `fallback` runs when the desktop has none.
    template <class Listener, class Map>
    void _start_desktop_listener(const std::function<void()> &fallback);
    // Starts a desktop listener once the key changes handed to KDE are in.
    void _launch_listener(QThread *worker);
    void _stop_listener();
    void _restart_listener();
    void _update_hotkey_ui();
    void _update_tray_tooltip();
    // The tray's tool tip: APP_NAME, with the listening hotkeys in parentheses.
    QString tray_tooltip() const;
    void _push_hotkeys_to_system(const QStringList &before);
    void _on_system_hotkeys(const QMap<QString, QString> &current);
    void handle_hotkey_error(const QString &message);

    // Updates: the banner and its road live in the update flow.
    void check_for_updates(bool manual = false);
    void start_update();

    // State.
    config::Config config;
    std::optional<QVariantMap> account;
    QVariantMap settings;
    QStringList hotkeys;
    QString last_url;
    bool capturing = false;
    // An image opened from a file is in the editor.
    bool editing = false;
    // Files handed over from outside and not yet up; bounded.
    int handed_uploads = 0;
    bool settings_open = false;  // the settings dialog is up
    // An overlay, editor or the settings dialog holds the values it loaded.
    bool _prefs_in_use() const { return capturing || editing || settings_open; }
    login::LoginWorker *login_worker = nullptr;
    QList<login::LoginWorker *> stale_login_workers;
    // The running hotkey listener: empty or one worker (keyboard hook or
    // portal session).
    QList<QThread *> hotkey_workers;
    // The listener's last error, while its box is open.
    QPointer<QMessageBox> hotkey_error_box;
    // Hands changed hotkeys to KDE's shortcut service off this thread.
    kglobalaccel::KeySetter *key_setter = nullptr;

    QSystemTrayIcon *tray_icon = nullptr;
    QMenu *tray_menu = nullptr;
    bool tray_after_paint = false;
    static constexpr int TRAY_AT_THE_LATEST_MS = 2000;

    // Widgets (hooks of the style sheet by object name).
    QLabel *brand_mark = nullptr;
    bool brand_read = false;
    QToolButton *menu_button = nullptr;
    QMenu *menu = nullptr;
    QAction *info_action = nullptr;
    QAction *logout_action = nullptr;
    QAction *gallery_action = nullptr;
    QPointer<gallery::GalleryWindow> gallery_window;
    QAction *quit_action = nullptr;
    QStackedWidget *pages = nullptr;
    QWidget *login_page = nullptr;
    QWidget *main_page = nullptr;
    // A start into the tray leaves the pages out of the stack until the window
    // is first shown: stacking shows a page, which lays out and polishes it
    // (fonts, text shaping, style sheet images) for a window that may never show.
    // The shipped fonts and the text fields (a field lays out its text, and
    // so loads a font, when it is made) wait for that too.
    bool pages_deferred = false;
    // Sign-in page.
    QPushButton *login_button = nullptr;
    QPushButton *code_button = nullptr;
    QLabel *login_message = nullptr;
    QLabel *code_label = nullptr;
    QPushButton *cancel_button = nullptr;
    QLabel *server_hint = nullptr;
    QPushButton *server_change = nullptr;
    QLineEdit *server_field = nullptr;
    // Main page.
    QLabel *status_dot = nullptr;
    QLabel *account_label = nullptr;
    QButtonGroup *mode_group = nullptr;
    QPushButton *capture_button = nullptr;
    QLabel *status = nullptr;
    // Offered beside the status line after an upload failed.
    QPushButton *retry_button = nullptr;
    KeptCapturesPanel *kept_panel = nullptr;
    // The capture the last failed upload kept, while the status offers it.
    QString offered_retry;
    // The last notification offered it (a click on it uploads again).
    bool retry_notified = false;
    // Kept captures on their way up, each once.
    QStringList retrying;
    QLineEdit *hotkey_display = nullptr;
    QPushButton *hotkey_change = nullptr;
    QPushButton *hotkey_clear = nullptr;
    QCheckBox *hotkey_switch = nullptr;
    QLabel *last_url_label = nullptr;
    QPushButton *copy_link_button = nullptr;
    QPushButton *open_link_button = nullptr;


signals:
    void upload_success_signal(const QString &link);
    void upload_error_signal(const QString &message);
    void ocr_done(const QString &text, const QString &error);
    // The tray's tool tip changed (the listener started or stopped, hotkeys changed).
    void tray_tooltip_changed(const QString &text);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void setVisible(bool visible) override;

private:
    const std::shared_ptr<OutsideWorld> _outside;
    UpdateFlow *_updates = nullptr;
    PreferenceSync *_prefs = nullptr;
    // The region overlay's pictures, told while a capture of this window runs.
    capture::RegionNews _region_news;
    // Region pictures written ahead of their confirm, with the world's writer.
    PreparedCapture prepared_capture;

    QWidget *_build_login_page();
    QWidget *_build_main_page();
    // The two text fields, into the pages built before.
    void _build_fields();
    QBoxLayout *login_layout = nullptr;
    QBoxLayout *hotkey_row = nullptr;
    // The signed-in page into the page stack (once).
    void _join_main_page();
    // What a signed-out start leaves until its window is on the screen:
    // the signed-in page and the tray.
    void _finish_start();
    void _build_menu();
    void _reset_login_page();
    void _refresh_server_hint();
    QString _login_server() const;
    void _set_property(QWidget *widget, const char *name, const QVariant &value);

    void _run_capture(bool was_visible, const QString &mode, const std::shared_ptr<CaptureTurn> &turn);
    void _edit_image_file(const QString &chosen, const QImage &image);
    void _edit_capture(const QString &path, const QImage &image, const std::shared_ptr<PendingWrite> &write,
                       const std::shared_ptr<CaptureTurn> &turn);
    void _end_capture();
    void _dispatch(const QString &path, const QString &action);
    void _start_upload(const QString &path);
    // `taken` names the file at the service; a kept capture is not saved
    // locally again.
    void _upload(const QString &path, const QDateTime &taken, bool first_try);
    std::optional<QString> _save_capture(const QString &path, bool save_as);
    void _finish_copy(const QString &path);
    void _finish_ocr(const QString &path);
    void _finish_save(const QString &path, bool save_as);
    QString _ask_save_path(const QString &path);

    void _setup_hotkeys();

};

}  // namespace snaplark::app
