#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace snaplark::login {
class LoginWorker;
}

namespace snaplark::app {

// The sign-in page: the browser and the device-code flow on their workers,
// the server choice, and the messages of an attempt.
class SignIn : public QObject
{
    Q_OBJECT

public:
    explicit SignIn(QObject *parent = nullptr);
    ~SignIn() override;

    QWidget *build_page(QWidget *parent);
    // The server field, made once the page first shows.
    void build_field();

    void start_login(bool device_code);
    void cancel_login();
    // The page as before an attempt.
    void reset();
    void refresh_server_hint();
    void show_message(const QString &text, Qt::TextFormat format = Qt::PlainText);
    // Cancels every attempt and waits for them a bounded time.
    void stop();

    // For tests: the running attempt's worker, and whether given-up ones still end.
    login::LoginWorker *worker() const { return _worker; }
    bool ending_old_workers() const { return !_stale_workers.isEmpty(); }

signals:
    // The account record the service's answer signed in.
    void signed_in(const QVariantMap &account);
    // The page's height changed.
    void resized();

private:
    void _show_code(const QString &code, const QString &uri);
    void _login_succeeded(const QVariantMap &result);
    void _login_failed(const QString &message);
    void _worker_finished(login::LoginWorker *worker);
    QString _login_server() const;

    login::LoginWorker *_worker = nullptr;
    QList<login::LoginWorker *> _stale_workers;
    QBoxLayout *_layout = nullptr;
    QPushButton *_login_button = nullptr;
    QPushButton *_code_button = nullptr;
    QLabel *_message = nullptr;
    QLabel *_code_label = nullptr;
    QPushButton *_cancel_button = nullptr;
    QLabel *_server_hint = nullptr;
    QPushButton *_server_change = nullptr;
    QLineEdit *_server_field = nullptr;
};

}  // namespace snaplark::app
