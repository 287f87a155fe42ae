#pragma once

#include <atomic>

#include <QString>
#include <QThread>
#include <QVariantMap>

namespace snaplark::login {

// Runs one sign-in attempt off the user-interface thread. Every signal is
// queued to the thread that owns the worker.
class LoginWorker : public QThread
{
    Q_OBJECT
public:
    LoginWorker(QString server, bool use_device_code, QObject *parent = nullptr);

    const QString server;
    const bool use_device_code;
    // Set by the user-interface thread; the flow looks at it while it waits.
    std::atomic_bool cancelled{false};

signals:
    void open_url(const QString &url);
    void show_code(const QString &code, const QString &uri);
    void succeeded(const QVariantMap &token_result);
    void failed(const QString &message);

protected:
    void run() override;

private:
    void pause(double seconds);
};

}  // namespace snaplark::login
