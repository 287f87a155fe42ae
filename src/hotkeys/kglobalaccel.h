#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

// Client of KDE's global shortcut service: registers the capture shortcuts
// as KDE programs register their actions, so that their keys are stored by
// the service, survive a restart and can be changed in the desktop's
// settings; reads and sets those keys and listens for their presses. The
// service's methods differ between KDE Frameworks 5 and 6; each operation
// asks it first which ones it offers. Every operation has its own bus
// connection, blocks its thread for at most CALL_TIMEOUT_MS per call and
// never throws.
namespace snaplark::kglobalaccel {

inline const QString SERVICE = QStringLiteral("org.kde.kglobalaccel");
inline const QString PATH = QStringLiteral("/kglobalaccel");
inline const QString INTERFACE = QStringLiteral("org.kde.KGlobalAccel");
inline const QString COMPONENT_INTERFACE = QStringLiteral("org.kde.kglobalaccel.Component");
inline constexpr int CALL_TIMEOUT_MS = 3000;
// The service's set flags: the action belongs to a running program; the key
// given replaces a stored one instead of giving way to it.
inline constexpr uint SET_PRESENT = 2;
inline constexpr uint NO_AUTOLOADING = 4;

// Method name -> the D-Bus types of its input arguments, joined.
using MethodTable = QMap<QString, QString>;

// The methods an introspection document offers.
MethodTable _parse_methods(const QString &xml);
// Component id, shortcut id, component name, description.
QStringList _action_id(const QString &shortcut_id, const QString &description);

// True when the service lets programs register actions and set their keys.
bool available();
// The key name of the action's first shortcut; "" when it has none or one
// without a name here; nullopt when the service cannot be asked.
std::optional<QString> read_key(const QString &shortcut_id, const QString &description = {});
// Registers the action and stores exactly this key (an empty name removes
// it). True only when the service's answer holds the key: it drops a key
// that another action has.
bool set_key(const QString &shortcut_id, const QString &description, const QString &name);
struct Action {
    QString description;
    QString key;  // key name
};
// Shortcut id -> what the desktop's settings show and the key wanted.
using ActionMap = QMap<QString, Action>;

// The capture shortcuts registered with the service, on a thread of their
// own: reports the keys the service has for them, says so when it has none
// for a key the user chose, and signals each press until stopped.
class Shortcuts : public QThread
{
    Q_OBJECT
public:
    explicit Shortcuts(const ActionMap &actions, QObject *parent = nullptr);
    // Stops and waits until the thread has ended.
    ~Shortcuts() override;

    static constexpr int STOP_WAIT_MS = 2000;
    static constexpr int STOP_POLL_MS = 100;
    const ActionMap actions;
    // Set before start: end with `unavailable` when the service lets no
    // program register actions (not KDE).
    bool check_available = false;

    // Ends the thread's loop and waits up to wait_ms for it.
    void stop(int wait_ms = STOP_WAIT_MS);

signals:
    void activated(const QString &shortcut_id);
    void failed(const QString &text);
    // Shortcut id -> the key name the service has.
    void changed(const QMap<QString, QString> &keys);
    // The service's subscriptions are in place: presses reach `activated`.
    void listening();
    void unavailable();

protected:
    void run() override;
};

// The text the user gets when the desktop keeps none of these keys.
QString _unbound_text(const QStringList &keys);

struct Change {
    QString shortcut_id;
    QString description;
    QString name;  // empty removes the key
};

// Hands key changes to the service on a thread of its own, one batch after
// the other in the order given, so that a slow service never holds up the
// caller's thread.
class KeySetter : public QObject
{
    Q_OBJECT
public:
    explicit KeySetter(QObject *parent = nullptr);
    // Waits at most STOP_WAIT_MS for the call under way; the rest of its
    // batch and later ones are dropped, and nothing more is reported.
    ~KeySetter() override;
    static constexpr int STOP_WAIT_MS = 1000;

    void push(const QVector<Change> &changes);
    // Batches pushed whose outcome has not been reported yet.
    int pending() const { return _pending; }

signals:
    // available: the service offers to set keys (nothing was sent otherwise);
    // refused: shortcut id -> the key name the service did not take.
    void pushed(bool available, const QMap<QString, QString> &refused);

private:
    struct Shared {
        std::mutex lock;
        bool stopping = false;
    };
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
    QThread *_thread;
    QObject *_worker;
    int _pending = 0;
};

}  // namespace snaplark::kglobalaccel
