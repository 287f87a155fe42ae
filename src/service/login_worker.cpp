#include "login_worker.h"

#include "logger.h"
#include "service/login.h"

namespace snaplark::login {

LoginWorker::LoginWorker(QString server_, bool use_device_code_, QObject *parent)
    : QThread(parent), server(std::move(server_)), use_device_code(use_device_code_)
{
}

void LoginWorker::run()
{
    logger::guarded([this] {
        try {
            QVariantMap result;
            if (use_device_code) {
                result = device_login(
                    server, [this](const QString &code, const QString &uri) { emit show_code(code, uri); },
                    {}, &cancelled);
            } else {
                result = browser_login(
                    server, [this](const QString &url) { emit open_url(url); }, {},
                    std::chrono::seconds(LOGIN_TIMEOUT_S), &cancelled);
            }
            emit succeeded(result);
        } catch (const LoginError &e) {
            emit failed(e.message());
        } catch (const std::exception &e) {
            const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error_text(e));
            logger::get_logger(QStringLiteral("login")).exception(logger::Level::Error, text, e);
            emit failed(text);
        }
    });
}

}  // namespace snaplark::login
