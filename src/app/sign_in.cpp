// The sign-in page and its flows.
#include "sign_in.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app_log.h"
#include "errors.h"
#include "service/account.h"
#include "service/login.h"
#include "service/login_worker.h"
#include "utils_env.h"
#include "window_rules.h"

namespace snaplark::app {

namespace {

// The longest the calling thread blocks for one worker. stop() waits for them one after another,
// so two that don't react take up to 6000 ms.
constexpr int WORKER_WAIT_MS = 3000;

}  // namespace

SignIn::SignIn(QObject *parent) : QObject(parent) {}

SignIn::~SignIn()
{
    // Their finished handlers die with this object; a worker still running
    // after the wait is left to end with the process rather than destroyed.
    QList<login::LoginWorker *> workers = _stale_workers;
    if (_worker)
        workers << _worker;
    // Destroying a QThread that still runs aborts the program. A worker whose finished handler has
    // run is in neither list any more, so nothing deleted here has a deleteLater() pending as
    // well.
    for (login::LoginWorker *worker : workers)
        if (!worker->isRunning())
            delete worker;
}

// Has to run before any method that touches the page, since the widget pointers are null until
// then. The server field stays null even after it: build_field() adds that one, using the _layout
// saved here.
QWidget *SignIn::build_page(QWidget *parent)
{
    auto *page = new QWidget(parent);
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

    _login_button = new QPushButton(QStringLiteral("Mit Fotarra anmelden"), page);
    _login_button->setObjectName(QStringLiteral("primaryButton"));
    _login_button->setMinimumHeight(38);
    connect(_login_button, &QPushButton::clicked, this, [this] { start_login(false); });
    layout->addWidget(_login_button);

    _code_button = new QPushButton(QStringLiteral("Kein Browser hier? Mit Code anmelden"), page);
    _code_button->setObjectName(QStringLiteral("linkButton"));
    connect(_code_button, &QPushButton::clicked, this, [this] { start_login(true); });
    layout->addWidget(_code_button);

    _message = new QLabel(page);
    _message->setObjectName(QStringLiteral("loginMessage"));
    _message->setWordWrap(true);
    _message->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With this off, QLabel reports a clicked link through linkActivated instead of opening it
    // itself, so the link goes through utils_env::open_url().
    _message->setOpenExternalLinks(false);
    connect(_message, &QLabel::linkActivated, this, [](const QString &link) { utils_env::open_url(link); });
    _message->hide();
    layout->addWidget(_message);

    _code_label = new QLabel(page);
    _code_label->setObjectName(QStringLiteral("code"));
    // By default a QLabel guesses the format, and a code with something like a tag in it would
    // lose those characters on screen.
    _code_label->setTextFormat(Qt::PlainText);  // the service's code
    _code_label->setAlignment(Qt::AlignCenter);
    _code_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _code_label->hide();
    layout->addWidget(_code_label);

    _cancel_button = new QPushButton(QStringLiteral("Abbrechen"), page);
    connect(_cancel_button, &QPushButton::clicked, this, &SignIn::cancel_login);
    _cancel_button->hide();
    layout->addWidget(_cancel_button);

    layout->addSpacing(6);
    auto *server_row = new QHBoxLayout;
    server_row->setSpacing(6);
    _server_hint = new QLabel(page);
    _server_hint->setObjectName(QStringLiteral("hint"));
    _server_hint->setTextFormat(Qt::PlainText);
    server_row->addWidget(_server_hint);
    server_row->addStretch(1);
    _server_change = new QPushButton(QStringLiteral("Ändern"), page);
    _server_change->setObjectName(QStringLiteral("linkButton"));
    server_row->addWidget(_server_change);
    layout->addLayout(server_row);

    _layout = layout;
    // The lambda reads _server_field at the time of the click, so it can be connected before
    // build_field() has made the field; the field must exist by the time the button can be
    // clicked.
    connect(_server_change, &QPushButton::clicked, this, [this] {
        _server_field->setVisible(!_server_field->isVisible());
        if (_server_field->isVisible())
            _server_field->setFocus();
        // Sent for opening and closing alike, since both change the page's height.
        emit resized();
    });
    // The button is what opens the server field, so hiding it keeps the field closed too.
    if (!login::server_choice_allowed()) {
        _server_hint->hide();
        _server_change->hide();
    }
    return page;
}

// Can be called before build_field(): a missing field, an empty one and one with just spaces all
// pass an empty string on.
QString SignIn::_login_server() const
{
    return login::login_server(_server_field ? _server_field->text().trimmed() : QString());
}

// Shows the host alone; scheme, port and path of the address are left out.
void SignIn::refresh_server_hint()
{
    _server_hint->setText(QStringLiteral("Server: %1").arg(QUrl(_login_server()).host()));
}

// Clears the message as well, so a caller with something to report calls show_message() after
// this, as _login_failed() does. It leaves _worker alone and doesn't emit resized().
void SignIn::reset()
{
    const rules::SignInPage state = rules::sign_in_page(false);
    _login_button->setEnabled(state.sign_in_enabled);
    _code_button->setVisible(state.code_button_visible);
    _cancel_button->setVisible(state.cancel_visible);
    _code_label->hide();
    _code_label->clear();
    _message->hide();
    _message->clear();
}

void SignIn::start_login(bool device_code)
{
    const QString server = _login_server();
    // Checked before a running attempt is given up, so an unusable address doesn't end that
    // attempt.
    if (!rules::server_usable(server)) {
        show_message(QStringLiteral("Die Server-Adresse muss mit https:// beginnen."));
        return;
    }
    // Must come before the running state is set below: cancel_login() ends in reset(), which would
    // undo it. It can block for up to WORKER_WAIT_MS.
    if (_worker)
        cancel_login();
    const rules::SignInPage state = rules::sign_in_page(true);
    _login_button->setEnabled(state.sign_in_enabled);
    _code_button->setVisible(state.code_button_visible);
    _cancel_button->setVisible(state.cancel_visible);
    _code_label->hide();
    // Shown before the worker has reported anything; if the browser page then fails to open, the
    // open_url handler replaces this text with the error.
    show_message(device_code ? QStringLiteral("Code wird angefordert …")
                             : QStringLiteral("Bestätige die Anmeldung im Browser, er hat sich gerade geöffnet."));

    // Created without a parent: a parent would delete the thread along with itself, even while it
    // runs. _worker_finished() or the destructor frees it.
    auto *worker = new login::LoginWorker(server, device_code);
    _worker = worker;
    // A worker given up (cancelled, or replaced by a new attempt) may still
    // report late: what it says belongs to an attempt the page no longer shows.
    connect(worker, &login::LoginWorker::open_url, this, [this, worker](const QString &url) {
        if (worker != _worker)
            return;
        const utils_env::OpenResult opened = utils_env::open_url(url);
        // Compared a second time because the attempt may have been given up while open_url() ran;
        // cancel_login() would then hit a newer one.
        if (opened || worker != _worker)
            return;
        // Nobody would ever confirm a page that did not open.
        cancel_login();
        show_message(opened.error);
    });
    connect(worker, &login::LoginWorker::show_code, this, [this, worker](const QString &code, const QString &uri) {
        if (worker == _worker)
            _show_code(code, uri);
    });
    connect(worker, &login::LoginWorker::succeeded, this, [this, worker](const QVariantMap &result) {
        if (worker == _worker)
            _login_succeeded(result);
    });
    connect(worker, &login::LoginWorker::failed, this, [this, worker](const QString &message) {
        if (worker != _worker)
            return;
        // Logged here and not in _login_failed(), because _login_succeeded() also ends there after
        // logging its exception, and that failure would be logged twice.
        log().warning(QStringLiteral("Anmeldung nicht abgeschlossen: %1").arg(message));
        _login_failed(message);
    });
    // The one handler without a check against _worker: workers given up have to be freed as well.
    connect(worker, &QThread::finished, this, [this, worker] { _worker_finished(worker); });
    // Started last, so that no signal is emitted before its handler is connected.
    worker->start();
}

void SignIn::_show_code(const QString &code, const QString &uri)
{
    _code_label->setText(code);
    _code_label->show();
    show_message(rules::code_message(uri), Qt::RichText);
}

// The service's answer counts as a sign-in only once account::sign_in() has accepted it; an
// exception there takes the same way as a failed attempt. On success the page is not reset here
// and keeps its running state until reset() is called.
void SignIn::_login_succeeded(const QVariantMap &result)
{
    QVariantMap record;
    // Covers this one call, so an exception from a receiver of signed_in isn't reported as a
    // failed sign-in.
    try {
        record = account::sign_in(result);
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error_text(e));
        log().exception(logger::Level::Error, text, e);
        _login_failed(text);
        return;
    }
    // Both values go into a single arg() call: with two chained calls, a "%2" inside the account
    // name would be replaced too.
    log().info(QStringLiteral("Angemeldet als %1 auf %2")
                   .arg(record.value(QStringLiteral("account")).toString(), account::host(record)));
    emit signed_in(record);
}

void SignIn::_login_failed(const QString &message)
{
    reset();
    show_message(message);
}

// Runs for the current worker, for stale ones, and for those that ended within the wait in
// cancel_login() and are in neither place; for these just the deletion is left to do.
void SignIn::_worker_finished(login::LoginWorker *worker)
{
    if (worker == _worker)
        _worker = nullptr;
    _stale_workers.removeAll(worker);
    worker->deleteLater();
}

void SignIn::show_message(const QString &text, Qt::TextFormat format)
{
    // Messages carry the server's own error texts: as rich text they could
    // put a link of the server's choosing into this window.
    _message->setTextFormat(format);
    _message->setText(text);
    // An empty text hides the label, so it takes no room on the page.
    _message->setVisible(!text.isEmpty());
    emit resized();
}

void SignIn::cancel_login()
{
    if (login::LoginWorker *worker = _worker) {
        // Cleared before the wait: reports the worker queued in the meantime are delivered later,
        // and the handlers drop them because it is no longer _worker.
        _worker = nullptr;
        if (worker->isRunning()) {
            worker->cancelled = true;
            // The flag asks the thread to end, nothing forces it. One that outlasts the wait is
            // remembered, so stop() and the destructor can still find it.
            if (!worker->wait(WORKER_WAIT_MS))
                _stale_workers << worker;
        }
        // A worker that ended already is deleted by its finished handler.
    }
    reset();
    emit resized();
}

// Needs build_page() first for _layout, and is meant to run once: a second call would add another
// field and leave the first in the layout.
void SignIn::build_field()
{
    _server_field = new QLineEdit(_layout->parentWidget());
    _server_field->setPlaceholderText(login::DEFAULT_SERVER);
    _server_field->hide();
    _layout->addWidget(_server_field);
    connect(_server_field, &QLineEdit::textChanged, this, [this] { refresh_server_hint(); });

}

void SignIn::stop()
{
    QList<login::LoginWorker *> workers = _stale_workers;
    // Placed first, so it gets its cancelled flag before any waiting starts; the stale ones
    // already got theirs in cancel_login().
    if (_worker)
        workers.prepend(_worker);
    for (login::LoginWorker *worker : workers) {
        if (!worker->isRunning())
            continue;
        worker->cancelled = true;
        // The result is not needed: a worker still running keeps its place in the lists, and the
        // destructor checks again.
        worker->wait(WORKER_WAIT_MS);
    }
}

}  // namespace snaplark::app
