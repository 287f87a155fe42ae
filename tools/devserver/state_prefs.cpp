// The account's editor preferences: one map, replaced whole on each upload,
// with a stamp that changes every time.
#include <QDateTime>

#include "state.h"

namespace snaplark::devserver {

QJsonObject State::prefs_locked() const
{
    const QJsonObject stored = _data.value(QStringLiteral("prefs")).toObject();
    const QJsonValue stamp = stored.value(QStringLiteral("updated_at"));
    return QJsonObject{{QStringLiteral("prefs"), stored.value(QStringLiteral("values")).toObject()},
                       {QStringLiteral("updated_at"), stamp.isString() ? stamp : QJsonValue()}};
}

QJsonObject State::prefs()
{
    std::lock_guard<std::mutex> guard(_lock);
    return prefs_locked();
}

QJsonObject State::store_prefs(const QJsonObject &values)
{
    const double t = now();
    std::lock_guard<std::mutex> guard(_lock);
    QJsonObject stored = _data.value(QStringLiteral("prefs")).toObject();
    const int revision = stored.value(QStringLiteral("revision")).toInt() + 1;
    // Opaque to clients; the revision keeps two uploads in one millisecond apart.
    const QString stamp = QStringLiteral("%1~%2")
                              .arg(QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), Qt::UTC)
                                       .toString(Qt::ISODateWithMs))
                              .arg(revision);
    stored.insert(QStringLiteral("values"), values);
    stored.insert(QStringLiteral("updated_at"), stamp);
    stored.insert(QStringLiteral("revision"), revision);
    _data.insert(QStringLiteral("prefs"), stored);
    save();
    return prefs_locked();
}

}  // namespace snaplark::devserver
