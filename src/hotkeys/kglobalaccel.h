#pragma once

#include <optional>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

// Client of KDE's global shortcut service: reads which key the desktop gave a
// capture shortcut and sets the key the user chose. The service's methods
// differ between KDE Frameworks 5 and 6; each operation asks it first which
// ones it offers. Every operation has its own bus connection, blocks its
// thread for at most CALL_TIMEOUT_MS per call and never throws.
namespace snaplark::kglobalaccel {

inline const QString SERVICE = QStringLiteral("org.kde.kglobalaccel");
inline const QString PATH = QStringLiteral("/kglobalaccel");
inline const QString INTERFACE = QStringLiteral("org.kde.KGlobalAccel");
inline constexpr int CALL_TIMEOUT_MS = 3000;

// Method name -> the D-Bus types of its input arguments, joined.
using MethodTable = QMap<QString, QString>;

// The methods an introspection document offers.
MethodTable _parse_methods(const QString &xml);
// Component id, shortcut id, component name, description.
QStringList _action_id(const QString &shortcut_id, const QString &description);

bool available();
// The key name of the action's first shortcut; "" when it has none or one
// without a name here; nullopt when the service cannot be asked.
std::optional<QString> read_key(const QString &shortcut_id, const QString &description = {});
// An empty name removes the key. True when the service accepted it.
bool set_key(const QString &shortcut_id, const QString &description, const QString &name);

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
    // Lets the batch under way finish; later ones are dropped.
    ~KeySetter() override;

    void push(const QVector<Change> &changes);
    // Batches pushed whose outcome has not been reported yet.
    int pending() const { return _pending; }

signals:
    // available: the service offers to set keys (nothing was sent otherwise);
    // refused: shortcut id -> the key name the service did not take.
    void pushed(bool available, const QMap<QString, QString> &refused);

private:
    QThread _thread;
    QObject *_worker;
    int _pending = 0;
};

}  // namespace snaplark::kglobalaccel
