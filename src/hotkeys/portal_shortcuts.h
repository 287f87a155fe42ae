#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include "errors.h"

class QDBusConnection;
class QDBusMessage;

// Capture hotkeys bound through the desktop portal's GlobalShortcuts
// interface, where the program may only suggest keys and the desktop decides.
namespace snaplark::portal_shortcuts {

SNAPLARK_ERROR(ShortcutsError);

class Events;

inline const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString REQUEST = QStringLiteral("org.freedesktop.portal.Request");
inline const QString SESSION = QStringLiteral("org.freedesktop.portal.Session");
inline const QString REGISTRY = QStringLiteral("org.freedesktop.host.portal.Registry");
// The desktop may ask the user before it answers.
inline constexpr int RESPONSE_TIMEOUT_S = 120;
inline constexpr int AVAILABLE_TIMEOUT_MS = 3000;
inline constexpr int CALL_TIMEOUT_MS = 10000;
inline constexpr int REGISTER_TIMEOUT_MS = 5000;
inline constexpr int CLOSE_TIMEOUT_MS = 3000;

struct Shortcut {
    QString description;
    QString key;  // key name; may be one the portal has no trigger for
};
// Shortcut id -> what the desktop shows and the suggested key.
using ShortcutMap = QMap<QString, Shortcut>;

// True when the portal answers for its GlobalShortcuts interface.
bool available();
// The suggested trigger of a key name, if it has one.
std::optional<QString> trigger(const QString &key_name);
// "snaplark_" and 2 * bytes lower-case hex digits of secure random bytes.
QString _token(int bytes);
QString request_path(const QString &unique_name, const QString &token);
// What the user is told when the desktop binds none or only some of the keys.
QString _unbound_text(const QStringList &keys);

// The portal session on its own thread and bus connection: binds the
// shortcuts, reports the keys the desktop gave them and signals each press
// until stopped. Every failure ends the thread with one `failed` text.
class PortalShortcuts : public QThread
{
    Q_OBJECT
public:
    explicit PortalShortcuts(const ShortcutMap &shortcuts, QObject *parent = nullptr);
    // Stops and waits until the thread has ended.
    ~PortalShortcuts() override;

    static constexpr int STOP_WAIT_MS = 2000;

    const ShortcutMap shortcuts;
    std::atomic_bool running{true};
    // Set before start: ask available() on the thread first and end with
    // `unavailable` when the portal does not answer.
    bool check_available = false;
    // How long a portal call's response is awaited.
    int response_timeout_ms = RESPONSE_TIMEOUT_S * 1000;
    // The portal session's object path while one is open. Written by the
    // thread; read it only once the thread has ended.
    QString session;

    // Ends every wait of the thread at once (a session still open is closed)
    // and waits up to wait_ms for it.
    void stop(int wait_ms = STOP_WAIT_MS);

signals:
    void activated(const QString &shortcut_id);
    void failed(const QString &text);
    void changed(const QMap<QString, QString> &keys);
    void unavailable();

protected:
    void run() override;

private:
    void _session(QDBusConnection &bus, Events &events);
    void _register(QDBusConnection &bus, Events &events);
    QVariantMap _request(QDBusConnection &bus, Events &events, const QString &method,
                         const std::function<QVariantList(const QString &token)> &body);
    QDBusMessage _call(QDBusConnection &bus, Events &events, const QDBusMessage &msg, int timeout_ms);
    void _wait(Events &events, int timeout_ms);
    void _report(const QVariant &list);
    void _on_signal(const QDBusMessage &msg);
    void _close_session(QDBusConnection &bus);
};

}  // namespace snaplark::portal_shortcuts
