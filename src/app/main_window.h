#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <QWidget>

#include "outside_world.h"

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace snaplark::gallery {
class GalleryWindow;
}

namespace snaplark::app {

class CapturePipeline;
class HotkeyWiring;
class PreferenceSync;
class ResultActions;
class SignIn;
class Tray;
class UpdateFlow;
class WindowSettings;

// The one small main window: the sign-in page while no account is connected,
// else the main page with the capture button, the status line and the last
// link. It holds its pages, its life (start, close to the tray, quit) and the
// signed-in account, and owns the collaborators that do the rest: settings,
// sign-in, tray, capture pipeline, result actions, hotkey wiring, update
// flow and preference sync, wired to each other here. The operations
// below are the ones the tray, the session bus and the start-up call.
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

    // Window life and settings.
    void setup_tray();
    void tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    void show_advanced_settings();
    void show_on_start();
    void show_window();
    void quit_application();
    void load_settings();
    // False when the store took not all of them (logged).
    bool save_settings();
    // Saves after a change the user made, and tells them when it did not stick.
    void save_settings_for_user();
    QString current_mode() const;
    // A start into the tray has not built the pages' text fields yet.
    bool pages_deferred() const { return _pages_deferred; }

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
    // From the trigger until the capture's action is under way.
    bool capturing() const;

    // Hotkeys: the listener, the slots and the hotkey row live in the wiring.
    void handle_hotkey_error(const QString &message);
    QString tray_tooltip() const;

    // Updates: the banner and its road live in the update flow.
    void check_for_updates(bool manual = false);
    void start_update();

signals:
    // The tray's tool tip changed (the listener started or stopped, hotkeys changed).
    void tray_tooltip_changed(const QString &text);

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void setVisible(bool visible) override;

private:
    static constexpr int TRAY_AT_THE_LATEST_MS = 2000;

    QWidget *_build_main_page();
    // The two text fields, into the pages built before.
    void _build_fields();
    // The signed-in page into the page stack (once).
    void _join_main_page();
    // What a signed-out start leaves until its window is on the screen:
    // the signed-in page and the tray.
    void _finish_start();
    void _build_menu();
    void _fit();
    void _close_gallery();
    void _signed_in(const QVariantMap &record);
    // The service no longer knows the account: the sign-in page, with `message`.
    void _signed_out_by_service(const QString &message);
    void _stop_workers();
    void _refresh_desktop_integration();
    // An overlay, editor or the settings dialog holds the values it loaded.
    bool _prefs_in_use() const;

    const std::shared_ptr<OutsideWorld> _outside;
    // Read by the collaborators made with it.
    std::optional<QVariantMap> _account;
    WindowSettings *_settings = nullptr;
    Tray *_tray = nullptr;
    SignIn *_sign_in = nullptr;
    ResultActions *_results = nullptr;
    CapturePipeline *_capture = nullptr;
    HotkeyWiring *_hotkeys = nullptr;
    UpdateFlow *_updates = nullptr;
    PreferenceSync *_prefs = nullptr;
    bool _tray_after_paint = false;

    // Widgets (hooks of the style sheet by object name).
    QLabel *_brand_mark = nullptr;
    bool _brand_read = false;
    QToolButton *_menu_button = nullptr;
    QMenu *_menu = nullptr;
    QAction *_logout_action = nullptr;
    QAction *_gallery_action = nullptr;
    QPointer<gallery::GalleryWindow> _gallery_window;
    QStackedWidget *_pages = nullptr;
    QWidget *_login_page = nullptr;
    QWidget *_main_page = nullptr;
    // A start into the tray leaves the pages out of the stack until the window
    // is first shown: stacking shows a page, which lays out and polishes it
    // (fonts, text shaping, style sheet images) for a window that may never show.
    // The shipped fonts and the text fields (a field lays out its text, and
    // so loads a font, when it is made) wait for that too.
    bool _pages_deferred = false;
    // Main page.
    QLabel *_status_dot = nullptr;
    QLabel *_account_label = nullptr;
    QButtonGroup *_mode_group = nullptr;
    QPushButton *_capture_button = nullptr;
};

}  // namespace snaplark::app
