/*
 * Runs one blocking sign-in, by device code or by browser, on the thread that `run` occupies and
 * turns its outcome into signals. The lambdas given to the flow forward its address or code while
 * it is still waiting. Both flows hold a pointer to `cancelled`, so the worker has to outlive the
 * run.
 */
#include "login_worker.h"

#include <chrono>
#include <thread>

#include "logger.h"
#include "service/login.h"

namespace snaplark::login {

LoginWorker::LoginWorker(QString server_, bool use_device_code_, QObject *parent)
    : QThread(parent), server(std::move(server_)), use_device_code(use_device_code_)
{
}

// The pause between device-code polls, cut short by a cancel: whoever cancels
// waits only briefly for the thread, and polls are seconds apart.
void LoginWorker::pause(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The flag is read again every 200 ms, so a cancel early in a 5-second pause ends it after
    // about 200 ms. The steady clock keeps changes of the system time from stretching the wait.
    while (!cancelled && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void LoginWorker::run()
{
    logger::guarded([this] {
        try {
            QVariantMap result;
            if (use_device_code) {
                result = device_login(
                    server, [this](const QString &code, const QString &uri) { emit show_code(code, uri); },
                    {}, &cancelled, [this](double seconds) { pause(seconds); });
            } else {
                result = browser_login(
                    server, [this](const QString &url) { emit open_url(url); }, {},
                    std::chrono::seconds(LOGIN_TIMEOUT_S), &cancelled);
            }
            emit succeeded(result);
        } catch (const LoginError &e) {
            // The text of a LoginError goes to the user as it is; other standard exceptions get a
            // prefix and a log entry first.
            emit failed(e.message());
        } catch (const std::exception &e) {
            const QString text = QStringLiteral("Anmeldung fehlgeschlagen: %1").arg(error_text(e));
            logger::get_logger(QStringLiteral("login")).exception(logger::Level::Error, text, e);
            emit failed(text);
        }
    });
}

}  // namespace snaplark::login
