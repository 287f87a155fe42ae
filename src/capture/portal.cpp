/*
 * Takes a screenshot through the desktop portal on the session bus and returns it as an image. The
 * answer comes in two steps: the reply to the method call, then a Response signal on a request
 * object. screenshot() therefore works out the request's path from its bus name and a random
 * token, subscribes there, makes the call and runs a local event loop until the signal or a
 * timeout. The signal names a file, which is read and then deleted. Failures that screenshot()
 * detects itself are raised as PortalError, whereas available() just answers false.
 */
#include "portal.h"

#include <algorithm>
#include <optional>


#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtDBus/QDBusArgument>

#include "capture.h"
#include "crypto.h"
#include "image_read.h"
#include "logger.h"
#include "platform/private_bus.h"

namespace snaplark::portal {

namespace {

auto log() { return logger::get_logger(QStringLiteral("portal")); }

// The bus named by DBUS_SESSION_BUS_ADDRESS right now: a connection name per
// address, so a changed address is not answered by one opened earlier.
std::optional<QDBusConnection> connect(int timeout_ms)
{
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    // Qt hands back the existing connection when the name is already taken, so repeated calls with
    // one address share a connection.
    QDBusConnection bus = address.isEmpty()
        ? QDBusConnection::sessionBus()
        : QDBusConnection::connectToBus(address,
                                        QStringLiteral("snaplark-portal-%1").arg(qHash(address)));
    if (!bus.isConnected())
        return std::nullopt;
    platform::settle_new_connection(bus, timeout_ms);
    return bus;
}

QString random_token()
{
    unsigned char bytes[8];
    if (!crypto::random_bytes(bytes, sizeof bytes))
        throw PortalError(QStringLiteral("Konnte nicht auf die Antwort des Portals warten."));
    // Eight bytes become 16 hex digits. Together with the prefix these are only letters, digits
    // and underscores, which an object path element allows.
    return QStringLiteral("snaplark_")
        + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

// KDE's portal writes the picture into the user's pictures folder and, when
// that folder is missing, answers as if the user had refused. Outside the
// sandbox the portal shares this program's home, so the folder is made here.
// Gives the folder when it is still missing afterwards.
QString missing_pictures_folder()
{
    if (capture::in_flatpak())
        return {};
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || QDir(folder).exists())
        return {};
    if (QDir().mkpath(folder)) {
        log().info(QStringLiteral("Bilder-Ordner fuer das Portal angelegt: %1").arg(folder));
        return {};
    }
    log().warning(QStringLiteral("Bilder-Ordner fuer das Portal nicht angelegt: %1").arg(folder));
    return folder;
}

// Receives the request's Response signal and ends the wait.
class ResponseWaiter : public QObject
{
    Q_OBJECT
public:
    // Stays empty until the signal has arrived; this is how screenshot() tells a timeout from an
    // answer.
    std::optional<uint> code;
    QVariantMap results;
    QEventLoop loop;

public slots:
    void on_response(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // A signal without arguments counts as code 2, which screenshot() reports as an answer
        // without a picture.
        code = args.isEmpty() ? 2u : args.at(0).toUInt();
        results.clear();
        if (args.size() > 1) {
            const QVariant second = args.at(1);
            // The map may arrive still marshalled, in which case it has to be unpacked by the
            // cast; an already converted map is taken as it is.
            if (second.canConvert<QDBusArgument>())
                results = qdbus_cast<QVariantMap>(second.value<QDBusArgument>());
            else if (second.type() == QVariant::Map)
                results = second.toMap();
        }
        // Has no lasting effect if the loop is not running yet; the code set above then makes
        // screenshot() skip the loop.
        loop.quit();
    }
};

}  // namespace

bool available()
{
    QElapsedTimer clock;
    clock.start();
    auto bus = connect(AVAILABLE_TIMEOUT_MS);
    if (!bus)
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << SERVICE;
    // Connecting and asking share one budget: after 1200 ms of connecting, 1800 of the 3000 ms are
    // left. The floor of 1 matters because a negative timeout would mean the D-Bus default
    // instead.
    const int left = std::max<int>(1, AVAILABLE_TIMEOUT_MS - static_cast<int>(clock.elapsed()));
    const QDBusMessage reply = bus->call(ask, QDBus::Block, left);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// Has to give the same path the portal derives for the caller: ":1.42" with token "snaplark_ab"
// becomes "/org/freedesktop/portal/desktop/request/1_42/snaplark_ab".
QString request_path(const QString &unique_name, const QString &token)
{
    QString sender = unique_name;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QString file_from_uri(const QString &uri)
{
    const QUrl url(uri);
    if (url.scheme() != QLatin1String("file"))
        throw PortalError(QStringLiteral("Unerwartete Antwort des Portals: %1").arg(uri));
    return url.toLocalFile();
}

QImage screenshot(int timeout_ms)
{
    auto bus = connect(AVAILABLE_TIMEOUT_MS);
    if (!bus)
        throw PortalError(QStringLiteral("Kein Session-Bus erreichbar."));
    // Comes before the call so that the portal finds the folder; a name returned here later
    // explains a code 1.
    const QString missing_folder = missing_pictures_folder();
    const QString token = random_token();
    const QString path = request_path(bus->baseService(), token);

    ResponseWaiter waiter;
    // Subscribed before the call goes out, since a Response sent right after the reply could
    // otherwise be missed.
    if (!bus->connect(SERVICE, path, REQUEST, QStringLiteral("Response"), &waiter,
                      SLOT(on_response(QDBusMessage))))
        throw PortalError(QStringLiteral("Konnte nicht auf die Antwort des Portals warten."));
    // Declared after the waiter and so destroyed before it: on return or throw the signal is
    // disconnected while its receiver still exists.
    struct Unsubscribe {
        QDBusConnection &bus;
        const QString &path;
        ResponseWaiter &waiter;
        ~Unsubscribe()
        {
            bus.disconnect(SERVICE, path, REQUEST, QStringLiteral("Response"), &waiter,
                           SLOT(on_response(QDBusMessage)));
        }
    } unsubscribe{*bus, path, waiter};

    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SCREENSHOT,
                                                       QStringLiteral("Screenshot"));
    // The token must be the one the path was built from, or the Response would come on a path
    // nobody listens to.
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                     {QStringLiteral("interactive"), false}};
    // With the default of 60000 ms the call gets 10000 ms; with 4000 ms it gets 4000.
    const QDBusMessage reply = bus->call(call, QDBus::Block, std::min(CALL_TIMEOUT_MS, timeout_ms));
    // Tested before the general error case so that a timeout is not reported as a refusal.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        throw PortalError(QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        log().warning(QStringLiteral("Portal lehnt ab: %1").arg(text));
        throw PortalError(QStringLiteral("Das Portal hat die Aufnahme abgelehnt."));
    }
    if (!waiter.code) {
        // The time counts from here, after the call's reply. The loop is the timer's context, so
        // the timer cannot fire into a destroyed loop.
        QTimer::singleShot(timeout_ms, &waiter.loop, &QEventLoop::quit);
        waiter.loop.exec();
    }
    if (!waiter.code)
        throw PortalError(QStringLiteral("Das Portal hat nicht rechtzeitig geantwortet."));
    const uint code = *waiter.code;
    // Must precede the plain code 1 case, which would blame the permission settings for a missing
    // folder.
    if (code == 1 && !missing_folder.isEmpty())
        throw PortalError(
            QStringLiteral("Das Portal konnte das Bild nicht ablegen: Der Ordner %1 fehlt und lässt sich nicht anlegen.")
                .arg(missing_folder));
    if (code == 1)
        throw PortalError(
            QStringLiteral("Aufnahme abgelehnt. Bildschirmfotos in den Systemeinstellungen erlauben."));
    if (code != 0 || !waiter.results.contains(QStringLiteral("uri")))
        throw PortalError(QStringLiteral("Das Portal lieferte kein Bild (Antwort %1).").arg(code));
    const QString file = file_from_uri(waiter.results.value(QStringLiteral("uri")).toString());
    const QImage image = image_read::read_file(file).image;
    if (image.isNull())
        throw PortalError(QStringLiteral("Bild des Portals nicht lesbar: %1").arg(file));
    // Deleted only once the picture is decoded; a failed deletion is logged and the image is still
    // returned.
    QFile f(file);
    if (!f.remove())
        log().debug(QStringLiteral("Portal-Datei bleibt liegen: %1").arg(f.errorString()));
    return image;
}

}  // namespace snaplark::portal

#include "portal.moc"
