// A stand-in for the desktop portal's Screenshot interface on the private
// test bus. Control: de.snaplark.Test.SetMode(mode, width, height) on
// /control, where mode is ok, cancel, none, http, noargs, refuse or stuck
// (the call itself is never answered);
// Calls() gives, per call, "parent|handle_token|interactive".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QStringList>
#include <QVariantMap>

#include "fake_control.h"
#include "fake_service.h"
#include "fake_pattern.h"

// Answers a screenshot request in two steps: the call returns the path of a request object, and
// the result follows as a Response signal on that path. Screenshot() notes the call in the shared
// Control, follows the mode set there and leaves the signal to respond(), which runs from the
// event loop. main() registers both objects before serve_on_bus() claims the name, so a test that
// reads "ready" can call them at once.
class PortalScreenshot : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit PortalScreenshot(Control *control) : _control(control) {}

public slots:
    QDBusObjectPath Screenshot(const QString &parent, const QVariantMap &options, const QDBusMessage &msg)
    {
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        // Noted before the mode is looked at, so refused and unanswered calls count too. A missing
        // option leaves its field empty, as in "|t1|".
        _control->calls << parent + QLatin1Char('|') + token + QLatin1Char('|')
            + options.value(QStringLiteral("interactive")).toString();
        const QString mode = _control->mode;
        if (mode == QLatin1String("stuck")) {
            // Without this, QtDBus would reply with the empty path as soon as the slot returns.
            msg.setDelayedReply(true);
            return {};
        }
        if (mode == QLatin1String("refuse")) {
            // The error sent below is the reply; the flag keeps the return value from going out as
            // a second one.
            msg.setDelayedReply(true);
            QDBusConnection::sessionBus().send(msg.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("Nicht erlaubt")));
            return {};
        }
        // Sender ":1.42" with token "t1" gives ".../request/1_42/t1", so a caller can work out the
        // path and listen there before it calls.
        QString sender = msg.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
        if (mode != QLatin1String("none")) {
            const int w = _control->width, h = _control->height;
            // Even at 0 ms this waits for the event loop, so the reply with the path goes out
            // first. The copied values keep a later SetMode() from altering this response.
            QTimer::singleShot(0, this, [path, mode, w, h] { respond(path, mode, w, h); });
        }
        return QDBusObjectPath(path);
    }

private:
    static void respond(const QString &path, const QString &mode, int w, int h)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        if (mode == QLatin1String("ok")) {
            const QString file = QDir::temp().filePath(QStringLiteral("portal shot.png"));
            // Saved before the signal names it. The space in the file name becomes "%20" in the
            // URI, so the receiver has to decode it.
            snaplark::testing::fake_pattern(w, h).save(file);
            signal << 0u << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)}};
        } else if (mode == QLatin1String("cancel")) {
            signal << 1u << QVariantMap();
        } else if (mode == QLatin1String("http")) {
            signal << 0u << QVariantMap{{QStringLiteral("uri"), QStringLiteral("https://example.org/shot.png")}};
        }
        // noargs: a signal without arguments
        QDBusConnection::sessionBus().send(signal);
    }

    Control *_control;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Control control;
    PortalScreenshot shot(&control);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &shot,
                       QDBusConnection::ExportAllSlots);
    return serve_on_bus(app, QStringLiteral("org.freedesktop.portal.Desktop"));
}

#include "fake_portal.moc"
