/*
 * Offers the program's operations on the session bus and passes accepted calls to the handlers
 * given at construction. Each slot first has the caller's user id checked, then checks any
 * arguments, then runs its handler; a refusal at any stage goes back as an error reply with its
 * text. Throughout, an empty string means that nothing was refused. Upload answers later than the
 * other slots, when its handler reports the end. Slots called from inside the process skip the
 * user check and send no replies.
 */
#include "bus_service.h"

#include <utility>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include "logger.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("bus"));
    return instance;
}

// A relative path would be taken from the program's own working folder,
// not the caller's.
QString path_refusal(const QString &file)
{
    if (QDir::isAbsolutePath(file))
        return {};
    return QStringLiteral("Kein absoluter Pfad: %1").arg(file.left(200));
}

}  // namespace

// An unknown caller is refused before any comparison. With own_uid 1000, caller 1000 gives an
// empty string, while 1001 or no id gives a refusal text.
QString caller_refusal(std::optional<uint> caller_uid, uint own_uid)
{
    if (!caller_uid)
        return QStringLiteral("Aufrufer unbekannt, Aufruf abgelehnt.");
    if (*caller_uid != own_uid)
        return QStringLiteral("Aufruf eines anderen Benutzers abgelehnt.");
    return {};
}

// The slots call their handlers without testing them, so every one must be set; an empty
// std::function would throw.
BusService::BusService(Handlers handlers, QObject *parent) : QObject(parent), _handlers(std::move(handlers)) {}

bool BusService::publish()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log().warning(QStringLiteral("Kein Sitzungsbus, Befehle erreichen dieses Programm nicht."));
        return false;
    }
    // The object comes before the name: clients take the name's appearance as the sign that calls
    // can be answered.
    if (!bus.registerObject(BUS_PATH, this, QDBusConnection::ExportScriptableSlots)) {
        log().error(QStringLiteral("Objekt %1 nicht auf dem Sitzungsbus anmeldbar").arg(BUS_PATH));
        return false;
    }
    if (!bus.registerService(BUS_NAME)) {
        // Another instance on this bus, under another home or runtime folder.
        log().warning(QStringLiteral("Busname %1 nicht erhalten: %2").arg(BUS_NAME, bus.lastError().message()));
        // Undoes the registration above, so a failed publish leaves no object behind on the
        // connection.
        bus.unregisterObject(BUS_PATH);
        return false;
    }
    log().info(QStringLiteral("Auf dem Sitzungsbus als %1").arg(BUS_NAME));
    return true;
}

bool BusService::admitted(const char *method)
{
    if (!calledFromDBus())
        return true;
    std::optional<uint> caller;
    // The bus itself is asked for the user id behind the sender's connection name, so nothing the
    // caller puts in the message decides it. A failed lookup leaves the caller unknown, which is
    // refused.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid())
        caller = uid.value();
#ifdef Q_OS_WIN
    // No user ids to compare: nobody is admitted.
    const QString refusal = caller_refusal(std::nullopt, 0);
#else
    const QString refusal = caller_refusal(caller, ::getuid());
#endif
    if (refusal.isEmpty()) {
        log().info(QStringLiteral("Busaufruf %1 von %2").arg(QLatin1String(method), message().service()));
        return true;
    }
    log().warning(QStringLiteral("Busaufruf %1 von %2 (Benutzer %3): %4")
                      .arg(QLatin1String(method), message().service(),
                           caller ? QString::number(*caller) : QStringLiteral("?"), refusal));
    // The error reply goes out here, so a slot that gets false just returns.
    refuse(refusal);
    return false;
}

void BusService::refuse(const QString &text)
{
    if (calledFromDBus())
        sendErrorReply(BUS_ERROR, text);
}

void BusService::Capture(const QString &mode, int delay_ms)
{
    if (!admitted("Capture"))
        return;
    // An empty mode means the first entry. The handler receives only the position, which the
    // program looks up in its own list of modes, so both lists must keep the same order.
    const int index = BUS_CAPTURE_MODES.indexOf(mode.isEmpty() ? BUS_CAPTURE_MODES.first() : mode);
    if (index < 0)
        return refuse(QStringLiteral("Unbekannte Aufnahmeart: %1 (area, fullscreen oder window)").arg(mode.left(40)));
    if (delay_ms < 0 || delay_ms > MAX_CAPTURE_DELAY_MS)
        return refuse(QStringLiteral("Verzögerung außerhalb von 0 bis %1 Sekunden.").arg(MAX_CAPTURE_DELAY_MS / 1000));
    if (const QString refusal = _handlers.capture(index, delay_ms); !refusal.isEmpty())
        refuse(refusal);
}

void BusService::Upload(const QStringList &files)
{
    if (!admitted("Upload"))
        return;
    if (files.isEmpty())
        return refuse(QStringLiteral("upload: keine Datei angegeben"));
    // One relative path refuses the whole call before any upload starts.
    for (const QString &file : files)
        if (const QString refusal = path_refusal(file); !refusal.isEmpty())
            return refuse(refusal);
    // The answer waits for the uploads, so the caller learns how they went.
    std::function<void(const QString &)> done;
    if (calledFromDBus()) {
        // Without this, Qt would send an empty reply as soon as the slot returns, and the caller
        // would take that as success.
        setDelayedReply(true);
        // Connection and message are copied because the context they come from is valid only
        // during the slot, while this may run long after it.
        done = [bus = connection(), call = message()](const QString &error) {
            bus.send(error.isEmpty() ? call.createReply() : call.createErrorReply(BUS_ERROR, error));
        };
    } else {
        done = [](const QString &) {};
    }
    // The automatic reply is off by now, so a refusal needs its own message. A handler that
    // returns a refusal must not call done as well, or the call would be answered twice.
    if (const QString refusal = _handlers.upload(files, done); !refusal.isEmpty()) {
        if (calledFromDBus())
            connection().send(message().createErrorReply(BUS_ERROR, refusal));
    }
}

void BusService::Edit(const QString &file)
{
    if (!admitted("Edit"))
        return;
    if (const QString refusal = path_refusal(file); !refusal.isEmpty())
        return refuse(refusal);
    if (const QString refusal = _handlers.edit(file); !refusal.isEmpty())
        refuse(refusal);
}

void BusService::ShowWindow()
{
    // When the slot returns normally, Qt sends an empty reply, which the calling command turns
    // into exit status 0.
    if (admitted("ShowWindow"))
        _handlers.show_window();
}

void BusService::OpenGallery()
{
    if (admitted("OpenGallery"))
        _handlers.open_gallery();
}

}  // namespace snaplark::app
