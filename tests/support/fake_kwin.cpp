// A stand-in for KWin's screenshot interface on the private test bus.
// Control: de.snaplark.Test.SetMode(mode, width, height) on /control, where
// mode is ok, nostride, unauthorized, refuse, short, hang or png;
// Calls() gives, per call, "method|screen|key=value,...".
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "fake_control.h"
#include "fake_service.h"
#include "fake_pattern.h"

// Three capture slots differ only in the method name and the screen they log; all of them hand
// over to serve(), which records the call, then refuses it or sends the test pattern through the
// caller's pipe. The Control is borrowed and must outlive this object.
class ScreenShot2 : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWin.ScreenShot2")
    Q_PROPERTY(uint Version READ version)
public:
    explicit ScreenShot2(Control *control) : _control(control) {}
    uint version() const { return 4; }

public slots:
    // The trailing QDBusMessage is not part of the D-Bus signature: QtDBus fills it in, and
    // serve() needs it to answer with an error.
    QVariantMap CaptureWorkspace(const QVariantMap &options, const QDBusUnixFileDescriptor &pipe,
                                 const QDBusMessage &msg)
    {
        return serve(QStringLiteral("CaptureWorkspace"), QString(), options, pipe, msg);
    }
    QVariantMap CaptureScreen(const QString &name, const QVariantMap &options,
                              const QDBusUnixFileDescriptor &pipe, const QDBusMessage &msg)
    {
        return serve(QStringLiteral("CaptureScreen"), name, options, pipe, msg);
    }
    QVariantMap CaptureActiveWindow(const QVariantMap &options, const QDBusUnixFileDescriptor &pipe,
                                    const QDBusMessage &msg)
    {
        return serve(QStringLiteral("CaptureActiveWindow"), QString(), options, pipe, msg);
    }

private:
    QVariantMap serve(const QString &method, const QString &screen, const QVariantMap &options,
                      const QDBusUnixFileDescriptor &pipe, const QDBusMessage &msg)
    {
        // QVariantMap iterates in key order, so the logged options do not depend on the order the
        // caller added them. CaptureScreen on DP-1 with a=true and b=false gives
        // "CaptureScreen|DP-1|a=true,b=false".
        QStringList opts;
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            opts << it.key() + QLatin1Char('=') + it.value().toString();
        _control->calls << method + QLatin1Char('|') + screen + QLatin1Char('|') + opts.join(QLatin1Char(','));

        const QString mode = _control->mode;
        if (mode == QLatin1String("unauthorized") || mode == QLatin1String("refuse")) {
            // Without the delayed reply, QtDBus would also send the empty map returned below as a
            // normal answer to the same call.
            msg.setDelayedReply(true);
            const bool auth = mode == QLatin1String("unauthorized");
            QDBusConnection::sessionBus().send(msg.createErrorReply(
                auth ? QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized")
                     : QStringLiteral("org.kde.KWin.ScreenShot2.Error.Cancelled"),
                auth ? QStringLiteral("The process is not authorized to take a screenshot")
                     : QStringLiteral("Screenshot got cancelled")));
            return {};
        }
        const QImage image = snaplark::testing::fake_pattern(_control->width, _control->height);
        // A deep copy, because the image dies when this method returns while the writer thread
        // still needs the pixels.
        QByteArray bytes(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes()));
        // The reply still announces the full size. For a 10x4 picture that is 160 bytes at 4 per
        // pixel, of which only 80 arrive.
        if (mode == QLatin1String("short"))
            bytes.truncate(bytes.size() / 2);
        // The descriptor in the argument belongs to the QDBusUnixFileDescriptor and closes with
        // it. The duplicate outlives the call, and whoever takes it must close it, or the reader
        // sees no end of file.
        const int fd = ::dup(pipe.fileDescriptor());
        if (mode == QLatin1String("hang")) {
            _held << fd;  // never written, never closed
        } else {
            // Written after the reply, as KWin does: the reader only starts then.
            std::thread([fd, bytes] {
                qint64 done = 0;
                // One write may take only part of the data, so the loop goes on from where it
                // stopped. A blocking write to a full pipe stalls only this thread, not the event
                // loop that sends the reply.
                while (done < bytes.size()) {
                    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
                    if (n <= 0)
                        break;
                    done += n;
                }
                ::close(fd);
            }).detach();
        }
        // Mode png changes just this label; the bytes in the pipe stay raw pixels.
        QVariantMap reply{{QStringLiteral("type"), mode == QLatin1String("png") ? QStringLiteral("png")
                                                                                 : QStringLiteral("raw")},
                          {QStringLiteral("width"), uint(image.width())},
                          {QStringLiteral("height"), uint(image.height())}};
        // The stride is in bytes, so 40 for a width of 10.
        if (mode != QLatin1String("nostride")) {
            reply.insert(QStringLiteral("stride"), uint(image.bytesPerLine()));
            reply.insert(QStringLiteral("format"), uint(image.format()));
        }
        return reply;
    }

    Control *_control;
    // Write ends kept open by hang mode, so that a reader waits without data or end of file.
    QList<int> _held;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Control control;
    ScreenShot2 shot(&control);
    // Both objects go on the bus before serve_on_bus() claims the name, so a client that waits for
    // the name or the ready line finds them there.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots);
    bus.registerObject(QStringLiteral("/org/kde/KWin/ScreenShot2"), &shot,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    return serve_on_bus(app, QStringLiteral("org.kde.KWin"));
}

#include "fake_kwin.moc"
