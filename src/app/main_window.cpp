#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "constants.h"
#include "kept_panel.h"
#include "logger.h"
#include "outside_world.h"
#include "paths.h"
#include "platform.h"
#include "preference_sync.h"
#include "service/account.h"
#include "service/gallery_window.h"
#include "service/login.h"
#include "service/login_worker.h"
#include "service/uploader.h"
#include "theme.h"
#include "update_flow.h"
#include "update/update.h"
#include "utils.h"
#include "utils_env.h"
#include "window_rules.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

constexpr int WORKER_WAIT_MS = 3000;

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

const QStringList SnaplarkWindow::MODE_LABELS = {QStringLiteral("Bereich"), QStringLiteral("Vollbild"),
                                                 QStringLiteral("Fenster")};

SnaplarkWindow::SnaplarkWindow(std::shared_ptr<OutsideWorld> outside, TraySetup tray_setup, QWidget *parent)
    : QWidget(parent), _outside(std::move(outside)), prepared_capture(&_outside->write_png)
{
    account = account::current();
    _prefs = new PreferenceSync(config, settings, account, [this] { return _prefs_in_use(); }, this);
    hotkeys = QStringList{QString(), QString(), QString(), QString()};
    setWindowTitle(constants::APP_NAME);
    // The icon first: in the tray it is all a user sees of a start, and
    // nothing reacts to its menu before the event loop runs.
    tray_after_paint = tray_setup == TraySetup::AfterFirstPaint && !account;
    if (!tray_after_paint)
        setup_tray();
    else  // also where the window is never painted (a display that shows nothing)
        QTimer::singleShot(TRAY_AT_THE_LATEST_MS, this, &SnaplarkWindow::_finish_start);
    pages_deferred = tray_setup == TraySetup::AfterFirstPaint && account;
    if (!pages_deferred)
        theme::use_fonts(*qApp);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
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
    brand_mark = new QLabel(this);
    brand_mark->setObjectName(QStringLiteral("brandMark"));
    brand_mark->setFixedSize(22, 22);
    brand->addWidget(brand_mark);
    brand->addSpacing(2);
    auto *wordmark = new QLabel(QStringLiteral("Snaplark"), this);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    brand->addWidget(wordmark);
    auto *subtitle = new QLabel(QStringLiteral("Desktop %1").arg(constants::APP_VERSION), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    brand->addWidget(subtitle, 0, Qt::AlignBottom);
    brand->addStretch(1);
    menu_button = new QToolButton(this);
    menu_button->setObjectName(QStringLiteral("menuButton"));
    menu_button->setText(QStringLiteral("⋯"));
    menu_button->setToolTip(QStringLiteral("Menü"));
    menu_button->setPopupMode(QToolButton::InstantPopup);
    brand->addWidget(menu_button);
    body->addLayout(brand);
    _build_menu();

    _updates = new UpdateFlow(*_outside, settings, account, this);
    connect(_updates, &UpdateFlow::resized, this, &SnaplarkWindow::_fit);
    connect(_updates, &UpdateFlow::offered_to_user, this, &SnaplarkWindow::show_window);
    connect(_updates, &UpdateFlow::quit_wanted, this, &SnaplarkWindow::quit_application);
    body->addWidget(_updates->banner());

    pages = new QStackedWidget(this);
    pages->setFixedWidth(324);
    login_page = _build_login_page();
    main_page = _build_main_page();
    if (!pages_deferred)
        _build_fields();
    // A signed-out start paints without the signed-in page in the stack:
    // sizing its widgets loads the style sheet's SVG images, about a tenth
    // of the start. The stack takes the current page's height (`_fit`), so
    // the window keeps its size when the page joins.
    if (!pages_deferred) {
        pages->addWidget(login_page);
        if (tray_after_paint)
            main_page->hide();
        else
            _join_main_page();
    }
    body->addWidget(pages);

    load_settings();
    show_page();

    connect(this, &SnaplarkWindow::upload_success_signal, this, &SnaplarkWindow::_handle_upload_success);
    connect(this, &SnaplarkWindow::upload_error_signal, this, &SnaplarkWindow::_handle_upload_error);
    connect(this, &SnaplarkWindow::ocr_done, this, &SnaplarkWindow::_ocr_done);

    _setup_hotkeys();
    QTimer::singleShot(2000, this, [this] { sync_prefs(); });
    _updates->start_timers();
}

SnaplarkWindow::~SnaplarkWindow()
{
    _stop_listener();
    _stop_workers();
    // Their finished handlers die with the window; a worker still running
    // after the wait is left to end with the process rather than destroyed.
    QList<login::LoginWorker *> workers = stale_login_workers;
    if (login_worker)
        workers << login_worker;
    for (login::LoginWorker *worker : workers)
        if (!worker->isRunning())
            delete worker;
}

void SnaplarkWindow::_build_menu()
{
    menu = new QMenu(this);
    menu->addAction(QStringLiteral("Einstellungen …"), this, &SnaplarkWindow::show_advanced_settings);
    gallery_action = menu->addAction(QStringLiteral("Galerie öffnen"), this, &SnaplarkWindow::open_gallery);
    if (!update::managed_externally())
        menu->addAction(QStringLiteral("Nach Updates suchen"), this, [this] { check_for_updates(true); });
    info_action = menu->addAction(QStringLiteral("Info"), this, &SnaplarkWindow::show_info);
    menu->addSeparator();
    logout_action = menu->addAction(QStringLiteral("Abmelden"), this, &SnaplarkWindow::logout);
    quit_action = menu->addAction(QStringLiteral("Beenden"), this, &SnaplarkWindow::quit_application);
    menu_button->setMenu(menu);
}

QWidget *SnaplarkWindow::_build_login_page()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *heading = new QLabel(QStringLiteral("Screenshots direkt in deine Galerie"), page);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *text = new QLabel(
        QStringLiteral("Einmal anmelden, danach landet jeder Link direkt in der Zwischenablage."), page);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(4);

    login_button = new QPushButton(QStringLiteral("Mit Fotarra anmelden"), page);
    login_button->setObjectName(QStringLiteral("primaryButton"));
    login_button->setMinimumHeight(38);
    connect(login_button, &QPushButton::clicked, this, [this] { start_login(false); });
    layout->addWidget(login_button);

    code_button = new QPushButton(QStringLiteral("Kein Browser hier? Mit Code anmelden"), page);
    code_button->setObjectName(QStringLiteral("linkButton"));
    connect(code_button, &QPushButton::clicked, this, [this] { start_login(true); });
    layout->addWidget(code_button);

    login_message = new QLabel(page);
    login_message->setWordWrap(true);
    login_message->setTextInteractionFlags(Qt::TextBrowserInteraction);
    login_message->setOpenExternalLinks(false);
    connect(login_message, &QLabel::linkActivated, this, [](const QString &link) { utils_env::open_url(link); });
    login_message->hide();
    layout->addWidget(login_message);

    code_label = new QLabel(page);
    code_label->setObjectName(QStringLiteral("code"));
    code_label->setTextFormat(Qt::PlainText);  // the service's code
    code_label->setAlignment(Qt::AlignCenter);
    code_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_label->hide();
    layout->addWidget(code_label);

    cancel_button = new QPushButton(QStringLiteral("Abbrechen"), page);
    connect(cancel_button, &QPushButton::clicked, this, &SnaplarkWindow::cancel_login);
    cancel_button->hide();
    layout->addWidget(cancel_button);

    layout->addSpacing(6);
    auto *server_row = new QHBoxLayout;
    server_row->setSpacing(6);
    server_hint = new QLabel(page);
    server_hint->setObjectName(QStringLiteral("hint"));
    server_hint->setTextFormat(Qt::PlainText);
    server_row->addWidget(server_hint);
    server_row->addStretch(1);
    server_change = new QPushButton(QStringLiteral("Ändern"), page);
    server_change->setObjectName(QStringLiteral("linkButton"));
    server_row->addWidget(server_change);
    layout->addLayout(server_row);

    login_layout = layout;
    connect(server_change, &QPushButton::clicked, this, [this] {
        server_field->setVisible(!server_field->isVisible());
        if (server_field->isVisible())
            server_field->setFocus();
        _fit();
    });
    if (!login::server_choice_allowed()) {
        server_hint->hide();
        server_change->hide();
    }
    return page;
}

QWidget *SnaplarkWindow::_build_main_page()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *account_row = new QHBoxLayout;
    account_row->setSpacing(8);
    status_dot = new QLabel(page);
    status_dot->setObjectName(QStringLiteral("statusDot"));
    status_dot->setFixedSize(8, 8);
    _set_property(status_dot, "active", true);
    account_row->addWidget(status_dot);
    account_label = new QLabel(page);
    account_label->setTextFormat(Qt::RichText);
    account_row->addWidget(account_label, 1);
    layout->addLayout(account_row);

    layout->addSpacing(4);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    mode_group = new QButtonGroup(page);
    mode_group->setExclusive(true);
    const char *positions[] = {"first", "middle", "last"};
    for (int i = 0; i < MODE_LABELS.size(); ++i) {
        auto *button = new QPushButton(MODE_LABELS[i], page);
        button->setObjectName(QStringLiteral("segment"));
        button->setCheckable(true);
        button->setProperty("position", QString::fromLatin1(positions[i]));
        mode_group->addButton(button, i);
        segments->addWidget(button);
    }
    connect(mode_group, &QButtonGroup::idClicked, this, [this] { save_settings_for_user(); });
    layout->addLayout(segments);

    capture_button = new QPushButton(QStringLiteral("Screenshot aufnehmen"), page);
    capture_button->setObjectName(QStringLiteral("primaryButton"));
    capture_button->setMinimumHeight(40);
    connect(capture_button, &QPushButton::clicked, this, &SnaplarkWindow::take_screenshot);
    layout->addWidget(capture_button);

    // Carries error details: a proxy's error page, a service's message.
    status = new QLabel(page);
    status->setObjectName(QStringLiteral("status"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    status->hide();
    layout->addWidget(status);
    retry_button = new QPushButton(QStringLiteral("Erneut hochladen"), page);
    retry_button->setObjectName(QStringLiteral("retryButton"));
    retry_button->setToolTip(QStringLiteral("Die aufbewahrte Aufnahme noch einmal hochladen"));
    retry_button->hide();
    connect(retry_button, &QPushButton::clicked, this, [this] { retry_upload(offered_retry); });
    layout->addWidget(retry_button, 0, Qt::AlignLeft);
    kept_panel = new KeptCapturesPanel(page);
    connect(kept_panel, &KeptCapturesPanel::retry, this, &SnaplarkWindow::retry_upload);
    connect(kept_panel, &KeptCapturesPanel::save, this, &SnaplarkWindow::save_kept);
    connect(kept_panel, &KeptCapturesPanel::discard, this, &SnaplarkWindow::discard_kept);
    connect(kept_panel, &KeptCapturesPanel::resized, this, [this] {
        if (pages->currentIndex() == PAGE_MAIN)
            _fit();
    });
    kept_panel->refresh();
    layout->addWidget(kept_panel);

    // Recording, clearing and switching are wired in hotkey_wiring.cpp.
    layout->addWidget(section(QStringLiteral("Tastenkürzel"), page));
    hotkey_row = new QHBoxLayout;  // the display goes first (`_build_fields`)
    hotkey_row->setSpacing(6);
    hotkey_change = new QPushButton(QStringLiteral("Ändern"), page);
    hotkey_change->setToolTip(QStringLiteral("Taste drücken, die den Screenshot auslöst"));
    hotkey_change->setEnabled(false);
    hotkey_row->addWidget(hotkey_change);
    hotkey_clear = new QPushButton(QStringLiteral("×"), page);
    hotkey_clear->setObjectName(QStringLiteral("clearButton"));
    hotkey_clear->setFixedSize(30, 30);
    hotkey_clear->setToolTip(QStringLiteral("Tastenkürzel entfernen"));
    hotkey_clear->setEnabled(false);
    hotkey_row->addWidget(hotkey_clear);
    layout->addLayout(hotkey_row);
    hotkey_switch = new QCheckBox(QStringLiteral("Tastenkürzel aktiv"), page);
    hotkey_switch->setObjectName(QStringLiteral("switch"));
    hotkey_switch->setEnabled(false);
    layout->addWidget(hotkey_switch);

    layout->addWidget(section(QStringLiteral("Zuletzt hochgeladen"), page));
    last_url_label = new QLabel(page);
    last_url_label->setObjectName(QStringLiteral("lastUrl"));
    last_url_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    last_url_label->setTextFormat(Qt::PlainText);
    last_url_label->setWordWrap(true);
    layout->addWidget(last_url_label);

    auto *link_row = new QHBoxLayout;
    link_row->setSpacing(6);
    copy_link_button = new QPushButton(QStringLiteral("Link kopieren"), page);
    connect(copy_link_button, &QPushButton::clicked, this, &SnaplarkWindow::copy_last_url);
    link_row->addWidget(copy_link_button, 1);
    open_link_button = new QPushButton(QStringLiteral("Im Browser öffnen"), page);
    connect(open_link_button, &QPushButton::clicked, this, [this] {
        if (last_url.isEmpty())
            return;
        if (const utils_env::OpenResult opened = utils_env::open_url(last_url); !opened)
            _set_upload_status(opened.error, QStringLiteral("error"));
    });
    link_row->addWidget(open_link_button, 1);
    layout->addLayout(link_row);
    return page;
}

void SnaplarkWindow::_build_fields()
{
    server_field = new QLineEdit(login_page);
    server_field->setPlaceholderText(login::DEFAULT_SERVER);
    server_field->hide();
    login_layout->addWidget(server_field);
    connect(server_field, &QLineEdit::textChanged, this, [this] { _refresh_server_hint(); });

    hotkey_display = new QLineEdit(main_page);
    hotkey_display->setObjectName(QStringLiteral("hotkeyDisplay"));
    hotkey_display->setReadOnly(true);
    hotkey_display->setPlaceholderText(QStringLiteral("Keins festgelegt"));
    hotkey_row->insertWidget(0, hotkey_display, 1);
    setTabOrder(capture_button, hotkey_display);
    _update_hotkey_ui();
}

void SnaplarkWindow::_set_property(QWidget *widget, const char *name, const QVariant &value)
{
    widget->setProperty(name, value);
    // A widget not polished yet reads the property when it first shows.
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void SnaplarkWindow::_join_main_page()
{
    if (!pages_deferred && pages->indexOf(main_page) < 0)
        pages->insertWidget(1, main_page);
}

void SnaplarkWindow::setVisible(bool visible)
{
    if (visible && !brand_read) {
        brand_read = true;
        const QPixmap mark = brand_pixmap();
        if (mark.isNull())
            brand_mark->hide();
        else
            brand_mark->setPixmap(mark);
    }
    if (visible && pages_deferred) {
        pages_deferred = false;
        theme::use_fonts(*qApp);
        _build_fields();
        pages->addWidget(login_page);
        show_page();
    }
    QWidget::setVisible(visible);
}

void SnaplarkWindow::_finish_start()
{
    _join_main_page();
    setup_tray();
}

void SnaplarkWindow::show_page()
{
    const bool signed_in = account.has_value();
    logout_action->setVisible(signed_in);
    gallery_action->setVisible(signed_in);
    // Filled when the window first shows: a rich text is laid out, and its
    // font loaded, as soon as it is set.
    if (pages_deferred)
        return;
    if (signed_in)
        _join_main_page();
    pages->setCurrentIndex(rules::page_for(signed_in));
    if (signed_in)
        account_label->setText(rules::account_label(account->value(QStringLiteral("account")).toString(),
                                                    account::host(*account)));
    else
        _reset_login_page();
    _update_last_url();
    _refresh_server_hint();
    _fit();
}

void SnaplarkWindow::_fit()
{
    QWidget *page = pages->currentWidget();
    if (!page)
        return;
    if (page->layout())
        page->layout()->activate();
    const int width = pages->width();
    const int height = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    pages->setFixedHeight(height);
    page->setGeometry(0, 0, width, height);
}

QString SnaplarkWindow::_login_server() const
{
    return login::login_server(server_field ? server_field->text().trimmed() : QString());
}

void SnaplarkWindow::_refresh_server_hint()
{
    server_hint->setText(QStringLiteral("Server: %1").arg(QUrl(_login_server()).host()));
}

void SnaplarkWindow::_reset_login_page()
{
    const rules::SignInPage state = rules::sign_in_page(false);
    login_button->setEnabled(state.sign_in_enabled);
    code_button->setVisible(state.code_button_visible);
    cancel_button->setVisible(state.cancel_visible);
    code_label->hide();
    code_label->clear();
    login_message->hide();
    login_message->clear();
}

void SnaplarkWindow::start_login(bool device_code)
{
    const QString server = _login_server();
    if (!rules::server_usable(server)) {
        _login_message(QStringLiteral("Die Server-Adresse muss mit https:// beginnen."));
        return;
    }
    if (login_worker)
        cancel_login();
    const rules::SignInPage state = rules::sign_in_page(true);
    login_button->setEnabled(state.sign_in_enabled);
    code_button->setVisible(state.code_button_visible);
    cancel_button->setVisible(state.cancel_visible);
    code_label->hide();
    _login_message(device_code ? QStringLiteral("Code wird angefordert …")
                               : QStringLiteral("Bestätige die Anmeldung im Browser, er hat sich gerade geöffnet."));

    auto *worker = new login::LoginWorker(server, device_code);
    login_worker = worker;
    // A worker given up (cancelled, or replaced by a new attempt) may still
    // report late: what it says belongs to an attempt the page no longer shows.
    connect(worker, &login::LoginWorker::open_url, this, [this, worker](const QString &url) {
        if (worker != login_worker)
            return;
        const utils_env::OpenResult opened = utils_env::open_url(url);
        if (opened || worker != login_worker)
            return;
        // Nobody would ever confirm a page that did not open.
        cancel_login();
        _login_message(opened.error);
    });
    connect(worker, &login::LoginWorker::show_code, this, [this, worker](const QString &code, const QString &uri) {
        if (worker == login_worker)
            _show_code(code, uri);
    });
    connect(worker, &login::LoginWorker::succeeded, this, [this, worker](const QVariantMap &result) {
        if (worker == login_worker)
            _login_succeeded(result);
    });
    connect(worker, &login::LoginWorker::failed, this, [this, worker](const QString &message) {
        if (worker != login_worker)
            return;
        log().warning(QStringLiteral("Anmeldung nicht abgeschlossen: %1").arg(message));
        _login_failed(message);
    });
    connect(worker, &QThread::finished, this, [this, worker] { _login_worker_finished(worker); });
    worker->start();
}

void SnaplarkWindow::_show_code(const QString &code, const QString &uri)
{
    code_label->setText(code);
    code_label->show();
    _login_message(rules::code_message(uri), Qt::RichText);
}

void SnaplarkWindow::_login_succeeded(const QVariantMap &result)
{
    try {
        account = account::sign_in(result);
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error_text(e));
        log().exception(logger::Level::Error, text, e);
        _login_failed(text);
        return;
    }
    log().info(QStringLiteral("Angemeldet als %1 auf %2")
                   .arg(account->value(QStringLiteral("account")).toString(), account::host(*account)));
    show_page();
    show_window();
    sync_prefs();
}

void SnaplarkWindow::_login_failed(const QString &message)
{
    _reset_login_page();
    _login_message(message);
}

void SnaplarkWindow::_login_worker_finished(login::LoginWorker *worker)
{
    if (worker == login_worker)
        login_worker = nullptr;
    stale_login_workers.removeAll(worker);
    worker->deleteLater();
}

void SnaplarkWindow::_login_message(const QString &text, Qt::TextFormat format)
{
    // Messages carry the server's own error texts: as rich text they could
    // put a link of the server's choosing into this window.
    login_message->setTextFormat(format);
    login_message->setText(text);
    login_message->setVisible(!text.isEmpty());
    _fit();
}

void SnaplarkWindow::cancel_login()
{
    if (login::LoginWorker *worker = login_worker) {
        login_worker = nullptr;
        if (worker->isRunning()) {
            worker->cancelled = true;
            if (!worker->wait(WORKER_WAIT_MS))
                stale_login_workers << worker;
        }
        // A worker that ended already is deleted by its finished handler.
    }
    _reset_login_page();
    _fit();
}

void SnaplarkWindow::logout()
{
    if (!_outside->ask_question(this, QStringLiteral("Abmelden"), QStringLiteral("Abmelden? Das Gerät wird auf Fotarra getrennt.")))
        return;
    _close_gallery();
    account::sign_out(true, true);
    account.reset();
    show_page();
}

void SnaplarkWindow::open_gallery()
{
    if (!account) {
        show_window();
        return;
    }
    // A window built for an earlier sign-in must not show this account's images.
    if (gallery_window && gallery_window->record() != *account)
        _close_gallery();
    if (!gallery_window) {
        gallery_window = new gallery::GalleryWindow(
            *account, [](const QString &text) { return utils::ClipboardManager::set_clipboard(text, true); },
            [](const QString &url) { return utils_env::open_url(url); });
        gallery_window->setAttribute(Qt::WA_DeleteOnClose, false);
        gallery_window->setWindowIcon(windowIcon());
        connect(gallery_window, &gallery::GalleryWindow::revoked, this,
                [this] { _handle_upload_error(uploader::REVOKED); });
    }
    gallery_window->show();
    gallery_window->raise();
    gallery_window->activateWindow();
}

void SnaplarkWindow::_close_gallery()
{
    if (!gallery_window)
        return;
    gallery_window->close();
    gallery_window->deleteLater();
    gallery_window = nullptr;
}

void SnaplarkWindow::show_info()
{
    const QString account_text =
        account ? QStringLiteral("%1 auf %2").arg(account->value(QStringLiteral("account")).toString(),
                                                   account::host(*account))
                : QStringLiteral("nicht angemeldet");
    _outside->inform(this, QStringLiteral("Info"), rules::info_text(account_text, capture_text(settings.value(QStringLiteral("tool")).toString()),
                                                    platform::NAME));
}

void SnaplarkWindow::sync_prefs(bool push) { _prefs->sync_prefs(push); }

void SnaplarkWindow::check_for_updates(bool manual) { _updates->check_for_updates(manual); }

void SnaplarkWindow::start_update() { _updates->start_update(); }

void SnaplarkWindow::show_window()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void SnaplarkWindow::_stop_workers()
{
    QList<login::LoginWorker *> workers = stale_login_workers;
    if (login_worker)
        workers.prepend(login_worker);
    for (login::LoginWorker *worker : workers) {
        if (!worker->isRunning())
            continue;
        worker->cancelled = true;
        worker->wait(WORKER_WAIT_MS);
    }
    _updates->stop();
}

void SnaplarkWindow::quit_application()
{
    _close_gallery();
    _stop_listener();
    _stop_workers();
    save_settings();
    _outside->exit_program();
}

void SnaplarkWindow::load_settings()
{
    for (int slot = 0; slot < 4; ++slot)
        hotkeys[slot] = config.text(QStringLiteral("hotkey_%1").arg(slot));
    _update_hotkey_ui();

    const int mode = constants::SCREENSHOT_MODES_UI.indexOf(config.text(QStringLiteral("mode")));
    mode_group->button(mode < 0 ? 0 : mode)->setChecked(true);

    settings.clear();
    settings[QStringLiteral("delay")] = config.number(QStringLiteral("delay"));
    settings[QStringLiteral("tool")] = config.choice(QStringLiteral("screenshot_tool"), platform::SCREENSHOT_TOOLS_UI);
    settings[QStringLiteral("region_live")] = config.text(QStringLiteral("region_capture")) == QLatin1String("live");
    settings[QStringLiteral("show_magnifier")] = config.flag(QStringLiteral("show_magnifier"));
    settings[QStringLiteral("magnifier_pixel_count")] = config.number(QStringLiteral("magnifier_pixel_count"));
    settings[QStringLiteral("magnifier_zoom")] = config.number(QStringLiteral("magnifier_zoom"));
    settings[QStringLiteral("notify")] = config.flag(QStringLiteral("notifications"));
    settings[QStringLiteral("direct_link")] = config.flag(QStringLiteral("direct_link"));
    settings[QStringLiteral("tray")] = config.flag(QStringLiteral("tray_minimize"));
    settings[QStringLiteral("save_locally")] = config.flag(QStringLiteral("save_locally"));
    settings[QStringLiteral("local_save_path")] = config.text(QStringLiteral("local_save_path"));
    settings[QStringLiteral("filename_pattern")] = config.text(QStringLiteral("filename_pattern"));
    settings[QStringLiteral("auto_update")] = config.flag(QStringLiteral("auto_update"));
    settings[QStringLiteral("update_channel")] =
        config.choice(QStringLiteral("update_channel"), {QStringLiteral("stable"), QStringLiteral("ptb")});
    settings[QStringLiteral("sync_prefs")] = config.flag(QStringLiteral("sync/enabled"));

    last_url = config.text(QStringLiteral("last_url"));
}

bool SnaplarkWindow::save_settings()
{
    config::Config::Values values;
    for (int slot = 0; slot < 4; ++slot)
        values.append({QStringLiteral("hotkey_%1").arg(slot), hotkeys.value(slot)});
    auto from_map = [&](const char *key, const char *name) {
        values.append({QString::fromLatin1(key), settings.value(QString::fromLatin1(name))});
    };
    values.append({QStringLiteral("mode"), current_mode()});
    from_map("delay", "delay");
    from_map("notifications", "notify");
    from_map("direct_link", "direct_link");
    from_map("tray_minimize", "tray");
    from_map("screenshot_tool", "tool");
    values.append({QStringLiteral("region_capture"), settings.value(QStringLiteral("region_live")).toBool()
                                                         ? QStringLiteral("live")
                                                         : QStringLiteral("frozen")});
    from_map("show_magnifier", "show_magnifier");
    from_map("magnifier_pixel_count", "magnifier_pixel_count");
    from_map("magnifier_zoom", "magnifier_zoom");
    from_map("save_locally", "save_locally");
    from_map("local_save_path", "local_save_path");
    from_map("filename_pattern", "filename_pattern");
    from_map("auto_update", "auto_update");
    from_map("update_channel", "update_channel");
    from_map("sync/enabled", "sync_prefs");
    values.append({QStringLiteral("last_url"), last_url});
    return config.set_many(values);
}

void SnaplarkWindow::save_settings_for_user()
{
    if (!save_settings())
        _outside->warn(this, QStringLiteral("Einstellungen"), config.unsaved_message());
}

QString SnaplarkWindow::current_mode() const
{
    const int id = mode_group->checkedId();
    return constants::SCREENSHOT_MODES_UI.value(id < 0 ? 0 : id, constants::SCREENSHOT_MODES_UI.first());
}

}  // namespace snaplark::app
