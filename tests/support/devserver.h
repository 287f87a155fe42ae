#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace snaplark::testing {

// A plain HTTP answer as a browser or test script sees it (no redirects followed).
struct WebAnswer {
    int status = 0;  // 0: no answer (connection failed)
    QByteArray body;
    QMap<QString, QString> headers;  // lower-case names
};
WebAnswer web_get(const QString &url);
WebAnswer web_post(const QString &url, const QMap<QString, QString> &form, const QString &bearer = {});
// A multipart POST with the part "file" and plain fields.
WebAnswer web_upload(const QString &url, const QString &file_name, const QByteArray &data,
                     const QMap<QString, QString> &fields, const QString &bearer);

// The local development service in its own process, on a free port, with its
// data under the test's home. Stopped when destroyed.
class DevServer
{
public:
    DevServer();
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // Starts (or restarts on the same port and data) with extra options.
    bool start(const QStringList &options = {});
    void stop();

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    int port() const { return _port; }
    QString data_dir() const { return _data; }

    // POST /_admin/<path>; true on 200.
    bool admin(const QString &path, const QMap<QString, QString> &fields = {});
    bool fault(const QString &path, int status, int times = 1, const QString &body = QStringLiteral("json"),
               int delay_ms = 0);
    // The next calls of `path` answer with one byte every `every_ms`.
    bool trickle(const QString &path, int every_ms, int times = 1);
    bool advance_clock(double seconds);
    QJsonArray requests();
    // Calls seen of `path` (and grant type, when given).
    int count(const QString &path, const QString &grant_type = {});
    QJsonArray devices();

    // Acts as the user's browser on a consent address: loads the page, presses
    // "Zulassen" or "Ablehnen" and returns where the service redirects to.
    QString consent(const QString &connect_url, bool allow);
    // The user confirms or refuses a user code on the verification page.
    bool confirm_code(const QString &user_code, bool allow);

private:
    QProcess _process;
    QString _data;
    int _port = 0;
};

}  // namespace snaplark::testing
