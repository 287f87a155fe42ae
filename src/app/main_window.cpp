/*
 * Assembles the main window and connects the helpers behind it: tray, sign-in, hotkeys, capture,
 * results, updates, settings and preference sync. Requests from buttons, tray and hotkeys arrive
 * here and are passed on, with captures, uploads and the gallery held back until there is an
 * account. `_account` is the shared state: it decides which page shows, so each change to it is
 * followed by `show_page`. Parts of a start can be put off, the tray until the first paint or the
 * pages until the first show, as `_tray_after_paint` and `_pages_deferred` record. Quitting and a
 * real close both stop the listener and the workers, save, and only then exit.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "capture_pipeline.h"
#include "constants.h"
#include "hotkey_wiring.h"
#include "app_log.h"
#include "outside_world.h"
#include "paths.h"
#include "platform.h"
#include "preference_sync.h"
#include "service/account.h"
#include "service/gallery_window.h"
#include "result_actions.h"
#include "service/uploader.h"
#include "sign_in.h"
#include "style_property.h"
#include "theme.h"
#include "tray.h"
#include "update/update.h"
#include "update_flow.h"
#include "utils.h"
#include "utils_env.h"
#include "window_rules.h"
#include "window_settings.h"

namespace snaplark::app {

namespace {

// How long after a capture its preference changes go to the account.
constexpr int PREFERENCE_PUSH_DELAY_MS = 1000;

QLabel *section(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("section"));
    return label;
}

// Drawn at build time for the usual pixel ratios: the SVG renderer's
// library is then not loaded before the window's first paint. Other ratios
// (and trees without the drawn files) read the SVG through Qt's plugin.
QPixmap brand_pixmap()
{
    const qreal ratio = qApp->devicePixelRatio();
    // The side is in device pixels: at a ratio of 1.5 it is 33, so snaplark-33.png is looked for,
    // and at 1.25 it is 27.5, rounded to 28.
    const int side = qRound(22 * ratio);
    const QDir icons(QDir(paths::resource_dir()).filePath(QStringLiteral("icons")));
    QImageReader png(icons.filePath(QStringLiteral("snaplark-%1.png").arg(side)), "png");
    png.setAutoDetectImageFormat(false);  // else every image plugin is loaded and asked first
    QImage image = png.read();
    if (image.isNull()) {
        QImageReader reader(icons.filePath(QStringLiteral("snaplark.svg")), "svg");
        reader.setScaledSize(QSize(side, side));
        image = reader.read();
    }
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    // Without the ratio a 33 pixel image would be laid out 33 wide and cut off by the label's
    // fixed 22.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// Where the screen is read, for the info box.
QString capture_text(const QString &source)
{
    QString text = QStringLiteral("Eigene Aufnahme");
    if (!platform::is_wayland() && !platform::in_flatpak())
        return text;
    QString reader;
    // The first source that applies is named, so the order of these questions is the order of
    // precedence shown to the user.
    if (capture::use_kwin(source))
        reader = QStringLiteral("KWin (direkt)");
    else if (capture::use_portal(source))
        reader = QStringLiteral("das Screenshot-Portal");
    else if (const auto tool = capture::wayland_source(source))
        reader = tool->first();
    else
        reader = QStringLiteral("nichts (Portal, spectacle, grim oder gnome-screenshot fehlt)");
    return text + QStringLiteral(", Bildschirm über ") + reader;
}

}  // namespace

// The position of a label is its button's id and also the index into SCREENSHOT_MODES_UI, so both
// lists must keep the same order. The `positions` array in `_build_main_page` needs an entry for
// each label too.
const QStringList SnaplarkWindow::MODE_LABELS = {QStringLiteral("Bereich"), QStringLiteral("Vollbild"),
                                                 QStringLiteral("Fenster")};

SnaplarkWindow::SnaplarkWindow(std::shared_ptr<OutsideWorld> outside, TraySetup tray_setup, QWidget *parent)
    : QWidget(parent), _outside(std::move(outside))
{
    // Read before the helpers are made: several are handed the account, and the choice below of
    // what to put off depends on it.
    _account = account::current();
    // The mode comes through a callback because its buttons do not exist yet. It must not be
    // called before `_build_main_page` has made `_mode_group`.
    _settings = new WindowSettings(*_outside, _account, [this] { return current_mode(); }, this);
    // `_prefs_in_use` looks at `_capture`, which is made further down, so this callback too is
    // only good once the constructor is past that point.
    _prefs = new PreferenceSync(
        _settings->store(), _settings->values(), _account, [this] { return _prefs_in_use(); }, this);
    _tray = new Tray(this);
    connect(_tray, &Tray::capture_wanted, this, &SnaplarkWindow::take_screenshot);
    connect(_tray, &Tray::open_image_wanted, this, &SnaplarkWindow::open_image_in_editor);
    connect(_tray, &Tray::gallery_wanted, this, &SnaplarkWindow::open_gallery);
    connect(_tray, &Tray::settings_wanted, this, &SnaplarkWindow::show_advanced_settings);
    connect(_tray, &Tray::updates_wanted, this, [this] { check_for_updates(true); });
    connect(_tray, &Tray::window_wanted, this, &SnaplarkWindow::show_window);
    connect(_tray, &Tray::quit_wanted, this, &SnaplarkWindow::quit_application);
    connect(_tray, &Tray::activated, this, &SnaplarkWindow::tray_icon_activated);
    connect(this, &SnaplarkWindow::tray_tooltip_changed, _tray, &Tray::set_tooltip);
    _results = new ResultActions(
        *_outside, _settings->store(), _settings->values(), _account, [this] { return _tray->icon(); }, this);
    connect(_tray, &Tray::message_clicked, _results, &ResultActions::notification_clicked);
    // The results' widgets sit on the main page; while the sign-in page is up, their size does not
    // change the window's height.
    connect(_results, &ResultActions::resized, this, [this] {
        if (_pages->currentIndex() == PAGE_MAIN)
            _fit();
    });
    // A hidden gallery window is left alone; only one the user can see is loaded again after an
    // upload.
    connect(_results, &ResultActions::uploaded, this, [this] {
        if (_gallery_window && _gallery_window->isVisible())
            _gallery_window->reload();
    });
    connect(_results, &ResultActions::revoked, this, &SnaplarkWindow::_signed_out_by_service);
    _capture = new CapturePipeline(*_outside, _settings->store(), _settings->values(), *_results, this);
    connect(_capture, &CapturePipeline::window_wanted, this, &SnaplarkWindow::show_window);
    connect(_capture, &CapturePipeline::captured, this, [this] {
        QTimer::singleShot(PREFERENCE_PUSH_DELAY_MS, this, [this] { sync_prefs(true); });
    });
    // A pull of preferences held back during a capture is let through here; closing the settings
    // dialog does the same below.
    connect(_capture, &CapturePipeline::ended, _prefs, &PreferenceSync::release_held_pull);
    _sign_in = new SignIn(this);
    connect(_sign_in, &SignIn::signed_in, this, &SnaplarkWindow::_signed_in);
    connect(_sign_in, &SignIn::resized, this, &SnaplarkWindow::_fit);
    _hotkeys = new HotkeyWiring(*_outside, this);
    connect(_hotkeys, &HotkeyWiring::triggered, this, &SnaplarkWindow::take_screenshot);
    connect(_hotkeys, &HotkeyWiring::changed_by_user, this, &SnaplarkWindow::save_settings_for_user);
    // Keys changed in the desktop's settings are saved by the plain `save_settings`, not by the
    // variant for changes the user made here.
    connect(_hotkeys, &HotkeyWiring::changed_by_desktop, this, [this] { save_settings(); });
    connect(_hotkeys, &HotkeyWiring::tray_tooltip_changed, this, &SnaplarkWindow::tray_tooltip_changed);
    // The settings object was made before these two, since both are given its store and values; so
    // it gets to know them only now. This has to come before `load_settings`.
    _settings->attach(*_hotkeys, *_results);
    connect(_settings, &WindowSettings::dialog_closed, _prefs, &PreferenceSync::release_held_pull);
    // Saved settings are normally pushed to the account. When the save has just switched syncing
    // on, the argument turns into false and nothing is pushed first.
    connect(_settings, &WindowSettings::saved, this, [this](bool sync_switched_on) { sync_prefs(!sync_switched_on); });
    setWindowTitle(constants::APP_NAME);
    // The icon first: in the tray it is all a user sees of a start, and
    // nothing reacts to its menu before the event loop runs.
    _tray_after_paint = tray_setup == TraySetup::AfterFirstPaint && !_account;
    if (!_tray_after_paint)
        setup_tray();
    else  // also where the window is never painted (a display that shows nothing)
        QTimer::singleShot(TRAY_AT_THE_LATEST_MS, this, &SnaplarkWindow::_finish_start);
    // The two delays exclude each other. With AfterFirstPaint a signed-out start puts off the
    // tray, while a signed-in one sets up the tray at once and puts off fonts, fields and pages
    // until `setVisible`. Otherwise neither is put off.
    _pages_deferred = tray_setup == TraySetup::AfterFirstPaint && _account;
    if (!_pages_deferred)
        theme::use_fonts(*qApp);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The window takes its layout's size hint and cannot be resized by hand, so `_fit` only has to
    // set the height of the page stack to change the whole window.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto *prism = new QFrame(this);
    prism->setObjectName(QStringLiteral("prism"));
    prism->setFixedHeight(2);
    outer->addWidget(prism);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(18, 14, 18, 16);
    body->setSpacing(14);
    outer->addLayout(body);

    auto *brand = new QHBoxLayout;
    brand->setSpacing(6);
    // Its image is read when the window first shows (`setVisible`): a start
    // into the tray then maps no PNG decoder.
    _brand_mark = new QLabel(this);
    _brand_mark->setObjectName(QStringLiteral("brandMark"));
    _brand_mark->setFixedSize(22, 22);
    brand->addWidget(_brand_mark);
    brand->addSpacing(2);
    auto *wordmark = new QLabel(QStringLiteral("Snaplark"), this);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    brand->addWidget(wordmark);
    auto *subtitle = new QLabel(QStringLiteral("Desktop %1").arg(constants::APP_VERSION), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    brand->addWidget(subtitle, 0, Qt::AlignBottom);
    brand->addStretch(1);
    _menu_button = new QToolButton(this);
    _menu_button->setObjectName(QStringLiteral("menuButton"));
    _menu_button->setText(QStringLiteral("⋯"));
    _menu_button->setToolTip(QStringLiteral("Menü"));
    _menu_button->setPopupMode(QToolButton::InstantPopup);
    brand->addWidget(_menu_button);
    body->addLayout(brand);
    // Needs `_menu_button`, and has to run before `show_page`, which shows or hides two of the
    // actions made here.
    _build_menu();

    _updates = new UpdateFlow(*_outside, _settings->values(), _account, this);
    connect(_updates, &UpdateFlow::resized, this, &SnaplarkWindow::_fit);
    connect(_updates, &UpdateFlow::offered_to_user, this, &SnaplarkWindow::show_window);
    connect(_updates, &UpdateFlow::quit_wanted, this, &SnaplarkWindow::quit_application);
    connect(_settings, &WindowSettings::channel_changed_by_user, _updates, &UpdateFlow::channel_changed);
    body->addWidget(_updates->banner());

    _pages = new QStackedWidget(this);
    _pages->setFixedWidth(324);
    _login_page = _sign_in->build_page(this);
    // The page takes in rows built by `_results` and `_hotkeys`, so both must exist by now.
    _main_page = _build_main_page();
    if (!_pages_deferred)
        _build_fields();
    // A signed-out start paints without the signed-in page in the stack:
    // sizing its widgets loads the style sheet's SVG images, about a tenth
    // of the start. The stack takes the current page's height (`_fit`), so
    // the window keeps its size when the page joins.
    if (!_pages_deferred) {
        // The sign-in page goes in first and gets index 0; the main page is then inserted at 1.
        // `show_page` selects by these indexes.
        _pages->addWidget(_login_page);
        // Outside the stack the page is still a child of the window and would appear on top of the
        // other contents when the window shows; hence the explicit hide.
        if (_tray_after_paint)
            _main_page->hide();
        else
            _join_main_page();
    }
    body->addWidget(_pages);

    // Checks one of the mode buttons, so the main page has to be built.
    load_settings();
    show_page();

    _hotkeys->start();
    QTimer::singleShot(2000, this, [this] { sync_prefs(); });
    _updates->start_timers();
}

SnaplarkWindow::~SnaplarkWindow()
{
    // The helpers are child objects and are deleted by the base class, after this class's own
    // members are gone. Their listeners and workers are stopped here, while those members still
    // exist.
    _hotkeys->stop_listener();
    _stop_workers();
}

void SnaplarkWindow::_build_menu()
{
    _menu = new QMenu(this);
    _menu->addAction(QStringLiteral("Einstellungen …"), this, &SnaplarkWindow::show_advanced_settings);
    _gallery_action = _menu->addAction(QStringLiteral("Galerie öffnen"), this, &SnaplarkWindow::open_gallery);
    if (!update::managed_externally())
        _menu->addAction(QStringLiteral("Nach Updates suchen"), this, [this] { check_for_updates(true); });
    _menu->addAction(QStringLiteral("Info"), this, &SnaplarkWindow::show_info);
    _menu->addSeparator();
    _logout_action = _menu->addAction(QStringLiteral("Abmelden"), this, &SnaplarkWindow::logout);
    _menu->addAction(QStringLiteral("Beenden"), this, &SnaplarkWindow::quit_application);
    _menu_button->setMenu(_menu);
}

QWidget *SnaplarkWindow::_build_main_page()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *account_row = new QHBoxLayout;
    account_row->setSpacing(8);
    _status_dot = new QLabel(page);
    _status_dot->setObjectName(QStringLiteral("statusDot"));
    _status_dot->setFixedSize(8, 8);
    set_style_property(_status_dot, "active", true);
    account_row->addWidget(_status_dot);
    _account_label = new QLabel(page);
    _account_label->setObjectName(QStringLiteral("accountLabel"));
    _account_label->setTextFormat(Qt::RichText);
    account_row->addWidget(_account_label, 1);
    layout->addLayout(account_row);

    layout->addSpacing(4);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    _mode_group = new QButtonGroup(page);
    _mode_group->setExclusive(true);
    const char *positions[] = {"first", "middle", "last"};
    for (int i = 0; i < MODE_LABELS.size(); ++i) {
        auto *button = new QPushButton(MODE_LABELS[i], page);
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        button->setProperty("position", QString::fromLatin1(positions[i]));
        // The id ties the button to its mode: with "Vollbild" checked it is 1, and `current_mode`
        // returns entry 1 of SCREENSHOT_MODES_UI.
        _mode_group->addButton(button, i);
        segments->addWidget(button);
    }
    // idClicked comes from clicks, not from setChecked, so putting the stored mode on the buttons
    // in `load_settings` does not save it again.
    connect(_mode_group, &QButtonGroup::idClicked, this, [this] { save_settings_for_user(); });
    layout->addLayout(segments);

    _capture_button = new QPushButton(QStringLiteral("Screenshot aufnehmen"), page);
    _capture_button->setObjectName(QStringLiteral("primaryButton"));
    _capture_button->setMinimumHeight(40);
    connect(_capture_button, &QPushButton::clicked, this, &SnaplarkWindow::take_screenshot);
    layout->addWidget(_capture_button);

    _results->build_status(page, layout);

    layout->addWidget(section(QStringLiteral("Tastenkürzel"), page));
    // Only the buttons and the switch so far; the key field is put in front of them by
    // `_build_fields`.
    _hotkeys->build_row(page, layout);

    layout->addWidget(section(QStringLiteral("Zuletzt hochgeladen"), page));
    _results->build_last_upload(page, layout);
    return page;
}

// Runs once, either from the constructor or from the first `setVisible`. The main page must be
// there before it: the key field joins the row that `build_row` made and follows the capture
// button in the tab order.
void SnaplarkWindow::_build_fields()
{
    _sign_in->build_field();
    _hotkeys->build_display(_main_page, _capture_button);
}

// Called from several places, so a page already in the stack is left where it is. While the pages
// are deferred it does nothing: the sign-in page has to take index 0 first.
void SnaplarkWindow::_join_main_page()
{
    if (!_pages_deferred && _pages->indexOf(_main_page) < 0)
        _pages->insertWidget(1, _main_page);
}

// Qt's show functions all end up here, which makes it the place for work put off until the window
// is wanted. It is done before the base call, so that the first paint already has it.
void SnaplarkWindow::setVisible(bool visible)
{
    if (visible && !_brand_read) {
        // Set before reading, so an image that could not be read is not tried again at each show.
        _brand_read = true;
        const QPixmap mark = brand_pixmap();
        if (mark.isNull())
            _brand_mark->hide();
        else
            _brand_mark->setPixmap(mark);
    }
    if (visible && _pages_deferred) {
        // Cleared first: `show_page` and `_join_main_page` both return early while it is set.
        _pages_deferred = false;
        theme::use_fonts(*qApp);
        _build_fields();
        _pages->addWidget(_login_page);
        show_page();
    }
    QWidget::setVisible(visible);
}

// Reached from the first paint and also from the timer set in the constructor; whichever comes
// second finds the main page already in the stack.
void SnaplarkWindow::_finish_start()
{
    _join_main_page();
    setup_tray();
}

// Brings menu, page and texts in line with `_account`. The menu actions are set ahead of the early
// return because the menu exists in a deferred start too.
void SnaplarkWindow::show_page()
{
    const bool signed_in = _account.has_value();
    _logout_action->setVisible(signed_in);
    _gallery_action->setVisible(signed_in);
    // Filled when the window first shows: a rich text is laid out, and its
    // font loaded, as soon as it is set.
    if (_pages_deferred)
        return;
    // Has to come before the index is set: QStackedWidget ignores an index it has no page for, and
    // the sign-in page would stay.
    if (signed_in)
        _join_main_page();
    _pages->setCurrentIndex(rules::page_for(signed_in));
    if (signed_in)
        _account_label->setText(rules::account_label(_account->value(QStringLiteral("account")).toString(),
                                                    account::host(*_account)));
    else
        _sign_in->reset();
    _results->show_last_url();
    _sign_in->refresh_server_hint();
    _fit();
}

// A stacked widget asks for the room of its largest page. Fixing the height to the current page
// keeps the shorter one from leaving a gap: with pages of 200 and 420, the stack is 200 high while
// the first shows.
void SnaplarkWindow::_fit()
{
    QWidget *page = _pages->currentWidget();
    if (!page)
        return;
    // Takes in changes still pending in the layout, such as a label just shown; the size hint read
    // below could otherwise be the old one.
    if (page->layout())
        page->layout()->activate();
    const int width = _pages->width();
    // Wrapped text is higher the narrower it is, so where the page supports it the height is
    // worked out for the stack's fixed width.
    const int height = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    _pages->setFixedHeight(height);
    // Gives the page its new size now, without waiting for the stack's own layout pass.
    page->setGeometry(0, 0, width, height);
}

void SnaplarkWindow::start_login(bool device_code) { _sign_in->start_login(device_code); }

void SnaplarkWindow::cancel_login() { _sign_in->cancel_login(); }

void SnaplarkWindow::_signed_in(const QVariantMap &record)
{
    // Stored first, since `show_page` and `show_window` then act for the new account.
    _account = record;
    show_page();
    show_window();
    sync_prefs();
}

void SnaplarkWindow::logout()
{
    if (!_outside->ask_question(this, QStringLiteral("Abmelden"),
                                QStringLiteral("Abmelden? Das Gerät wird auf Fotarra getrennt.")))
        return;
    // The gallery shows the account's images, so it goes before the account does.
    _close_gallery();
    account::sign_out(true, true);
    _account.reset();
    show_page();
}

void SnaplarkWindow::open_gallery()
{
    if (!_account) {
        show_window();
        return;
    }
    // A window built for an earlier sign-in must not show this account's images.
    if (_gallery_window && _gallery_window->record() != *_account)
        _close_gallery();
    if (!_gallery_window) {
        // Made without a parent, as a window of its own; nothing deletes it along with this one,
        // which is why `_close_gallery` is called on signing out and quitting.
        _gallery_window = new gallery::GalleryWindow(
            *_account, [](const QString &text) { return utils::ClipboardManager::set_clipboard(text, true); },
            [](const QString &url) { return utils_env::open_url(url); });
        // Closing by the user then only hides it: the pointer stays valid and the next call shows
        // the same window again.
        _gallery_window->setAttribute(Qt::WA_DeleteOnClose, false);
        _gallery_window->setWindowIcon(windowIcon());
        connect(_gallery_window, &gallery::GalleryWindow::revoked, this,
                [this] { _results->report_error(uploader::REVOKED); });
    }
    _gallery_window->show();
    _gallery_window->raise();
    _gallery_window->activateWindow();
}

void SnaplarkWindow::_close_gallery()
{
    if (!_gallery_window)
        return;
    _gallery_window->close();
    // Left to the event loop, so that code of the gallery window still running can return. The
    // pointer is cleared at once, and the next `open_gallery` builds a new window.
    _gallery_window->deleteLater();
    _gallery_window = nullptr;
}

void SnaplarkWindow::show_info()
{
    const QString account_text =
        _account ? QStringLiteral("%1 auf %2").arg(_account->value(QStringLiteral("account")).toString(),
                                                    account::host(*_account))
                 : QStringLiteral("nicht angemeldet");
    const QString reader = capture_text(_settings->values().value(QStringLiteral("tool")).toString());
    _outside->inform(this, QStringLiteral("Info"), rules::info_text(account_text, reader, platform::NAME));
}

// Takes the mode from the buttons and names no delay; `capture_as` is the way in for callers that
// choose both.
void SnaplarkWindow::take_screenshot() { capture_as(current_mode(), std::nullopt); }

// Without an account nothing is captured: the window comes up for the sign-in and the caller gets
// the reason as text.
QString SnaplarkWindow::capture_as(const QString &mode, std::optional<int> delay_ms)
{
    if (!_account) {
        show_window();
        return QStringLiteral("Nicht angemeldet: bitte zuerst im Fenster anmelden.");
    }
    return _capture->capture_as(mode, delay_ms);
}

// Unlike `capture_as` and `upload_files` this does not ask for an account before handing the image
// on.
QString SnaplarkWindow::edit_file(const QString &file) { return _capture->edit_file(file); }

void SnaplarkWindow::open_image_in_editor() { _capture->open_image_in_editor(); }

bool SnaplarkWindow::capturing() const { return _capture->capturing(); }

// Tells the preference sync that the values are being used by a capture, the editor or the
// settings dialog. A further condition here also needs a signal connected to `release_held_pull`
// for when it ends.
bool SnaplarkWindow::_prefs_in_use() const
{
    return _capture->capturing() || _capture->editing() || _settings->dialog_open();
}

void SnaplarkWindow::sync_prefs(bool push) { _prefs->sync_prefs(push); }

void SnaplarkWindow::handle_hotkey_error(const QString &message) { _hotkeys->handle_hotkey_error(message); }

QString SnaplarkWindow::tray_tooltip() const { return _hotkeys->tray_tooltip(); }

// Without an account the returned text is the whole answer and `done` is not called.
QString SnaplarkWindow::upload_files(const QStringList &files, std::function<void(const QString &error)> done)
{
    if (!_account) {
        show_window();
        return uploader::NOT_SIGNED_IN;
    }
    return _results->upload_files(files, std::move(done));
}

void SnaplarkWindow::copy_last_url() { _results->copy_last_url(); }

void SnaplarkWindow::_signed_out_by_service(const QString &message)
{
    _close_gallery();
    account::sign_out(false);
    _account.reset();
    show_page();
    // After `show_page`, because that resets the sign-in page; the message explains to the user
    // why it is showing.
    _sign_in->show_message(message);
    show_window();
}

void SnaplarkWindow::check_for_updates(bool manual) { _updates->check_for_updates(manual); }

void SnaplarkWindow::start_update() { _updates->start_update(); }

void SnaplarkWindow::show_window()
{
    // Takes away only the minimised bit and leaves other states, such as maximised, as they are.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // A window that comes up gets the focus from the compositor anyway.
    const bool was_up = isVisible();
    show();
    raise();
    activateWindow();
    if (was_up)
        platform::request_activation(windowHandle());
}

void SnaplarkWindow::_stop_workers()
{
    _sign_in->stop();
    _updates->stop();
}

// Does not go through close(), which `closeEvent` may turn into hiding in the tray. The exit comes
// last, after the settings are saved.
void SnaplarkWindow::quit_application()
{
    _close_gallery();
    _hotkeys->stop_listener();
    _stop_workers();
    save_settings();
    _outside->exit_program();
}

bool SnaplarkWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The window's first paint is on the screen once this returns.
    if (_tray_after_paint && event->type() == QEvent::Paint) {
        // Cleared at the first paint, so later ones do not finish the start again. The zero timer
        // lets this event return before the main page and the tray are set up.
        _tray_after_paint = false;
        QTimer::singleShot(0, this, &SnaplarkWindow::_finish_start);
    }
    return handled;
}

void SnaplarkWindow::setup_tray() { _tray->setup(tray_tooltip()); }

void SnaplarkWindow::tray_icon_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (rules::activation_shows_window(reason))
        show_window();
}

void SnaplarkWindow::show_on_start()
{
    _refresh_desktop_integration();
    switch (rules::start_view(_account.has_value(), _tray->shown())) {
    case rules::StartView::Window:
        show_window();
        break;
    case rules::StartView::Tray:
        log().info(QStringLiteral("Minimiert im Tray gestartet"));
        // Without a window nothing else tells a new user the program runs.
        if (_tray->supports_messages() && !_settings->store().flag(QStringLiteral("tray_start_hint_shown"))) {
            _tray->show_message(constants::APP_NAME,
                                QStringLiteral("Läuft im Tray. Ein Klick auf das Symbol öffnet das Fenster."));
            // Noted only where the message was shown: on a tray without messages the hint stays
            // open for a later start.
            _settings->store().set(QStringLiteral("tray_start_hint_shown"), true);
        }
        break;
    case rules::StartView::Minimised:
        // Without a window manager the window simply shows: nothing there
        // honours the iconic start, so the user is never left without a way in.
        showMinimized();
        break;
    }
}

// An updated AppImage has a new path: the entries follow it at every start.
void SnaplarkWindow::_refresh_desktop_integration()
{
    // A failure here costs the menu or autostart entries, not the start: it is logged and the
    // window or tray still comes up.
    try {
        if (platform::FileManagerIntegration::is_available() && platform::FileManagerIntegration::needs_refresh())
            platform::FileManagerIntegration::refresh();
        platform::AutostartManager::refresh();
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Kontextmenü/Autostart nicht aktualisiert: %1").arg(error_text(e)));
    }
}

void SnaplarkWindow::closeEvent(QCloseEvent *event)
{
    // The rule gets both the setting and whether the icon is up, since a window hidden with no
    // icon would leave the user no visible way back to it.
    if (rules::close_to_tray(_settings->values().value(QStringLiteral("tray")).toBool(), _tray->shown())) {
        hide();
        // An accepted close would go on as a real one; ignoring it leaves the window hidden but
        // alive, with listener and workers running.
        event->ignore();
        if (_tray->supports_messages() && !_settings->store().flag(QStringLiteral("tray_hint_shown"))) {
            _tray->show_message(constants::APP_NAME, QStringLiteral("Läuft im Tray weiter. Beenden über das Menü."));
            _settings->store().set(QStringLiteral("tray_hint_shown"), true);
        }
        return;
    }
    event->accept();
    _hotkeys->stop_listener();
    _stop_workers();
    save_settings();
    _outside->exit_program();
}

void SnaplarkWindow::load_settings()
{
    // A stored mode that is not in the list gives -1 and falls back to button 0, "Bereich".
    const int mode = constants::SCREENSHOT_MODES_UI.indexOf(_settings->load());
    _mode_group->button(mode < 0 ? 0 : mode)->setChecked(true);
}

bool SnaplarkWindow::save_settings() { return _settings->save(); }

void SnaplarkWindow::save_settings_for_user() { _settings->save_for_user(); }

QString SnaplarkWindow::current_mode() const
{
    // The id is -1 while no button is checked; that counts as 0, and an index past the list's end
    // gives the first mode as well.
    const int id = _mode_group->checkedId();
    return constants::SCREENSHOT_MODES_UI.value(id < 0 ? 0 : id, constants::SCREENSHOT_MODES_UI.first());
}

void SnaplarkWindow::show_advanced_settings() { _settings->show_dialog(); }

}  // namespace snaplark::app
