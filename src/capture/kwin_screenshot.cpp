/*
 * Asks KWin over D-Bus for a picture of the workspace, of one screen or of the active window, and
 * turns the answer into a QImage. capture() makes a pipe, sends its write end along with the call
 * and waits for the reply; read_pipe() then collects the raw pixels and image_from_reply() lays
 * them out by the width, height, stride and format named in the reply. The pipe ends once the last
 * write end is closed, so this process gives up its own copies before it reads. Failures are
 * thrown as KWinError with a German text.
 */
#include "kwin_screenshot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QVariantMap>

#include "capture.h"
#include "constants.h"
#include "desktop_file.h"
#include "image_read.h"
#include "logger.h"
#include "paths.h"
#include "platform/private_bus.h"

namespace snaplark::kwin_screenshot {

namespace {

// KWin is a Linux compositor: on Windows there is nothing to ask.
#ifndef Q_OS_WIN
auto log() { return logger::get_logger(QStringLiteral("kwin")); }

constexpr int READ_CHUNK = 1048576;
// Four bytes for each pixel a picture may have, and its rows' padding.
constexpr qint64 MAX_PIPE_BYTES = image_read::MAX_PIXELS * 4 + (qint64(64) << 20);

// Sole owner of a file descriptor, with -1 for none. It cannot be copied, because two owners would
// close the same number twice.
class Fd
{
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return _fd; }
    void reset()
    {
        // Setting -1 makes a second reset() harmless: capture() closes the write end early, and
        // the destructor would otherwise close that number again after the system may have given
        // it to another file.
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
};

// Removes the D-Bus wrapping from a value: a variant is opened as deep as it is nested, a still
// packed argument is read as a string-keyed map, and other values pass unchanged.
QVariant plain(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value;
}

// Reads until the writers have closed the pipe. The time limit covers the whole transfer, not a
// single read, so a writer that trickles bytes cannot stretch it; the steady clock keeps changes
// of the system time out of it.
QByteArray read_pipe(int fd, int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    QByteArray data;
    std::vector<char> chunk(READ_CHUNK);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // The remainder is cut to whole milliseconds, so with 0.6 ms left it counts as 0 and the
        // wait is over.
        if (left <= 0)
            throw KWinError(QStringLiteral("KWin hat das Bild nicht rechtzeitig geliefert."));
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll that ran out of time returns 0; the check at the head of the loop then throws.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;  // a broken pipe ends the data like an end of file
        }
        if (n == 0)
            break;
        // Tested before appending, so the buffer stays within the limit. One read brings at most
        // READ_CHUNK bytes, which is why the cast to int below cannot overflow.
        if (data.size() + n > MAX_PIPE_BYTES)
            throw KWinError(QStringLiteral("KWin lieferte mehr Daten als ein Bild haben kann."));
        data.append(chunk.data(), static_cast<int>(n));
    }
    return data;
}

// Builds the picture from the reply's description and the bytes of the pipe. Missing keys get
// defaults: raw type, four bytes per pixel as stride (1920 wide gives 7680) and premultiplied
// ARGB32. A missing width or height becomes 0 and is refused as incomplete.
QImage image_from_reply(const QVariantMap &reply, const QByteArray &data)
{
    const QString type = reply.value(QStringLiteral("type"), QStringLiteral("raw")).toString();
    if (type != QLatin1String("raw"))
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: %1").arg(type));
    const qint64 width = reply.value(QStringLiteral("width"), 0).toLongLong();
    const qint64 height = reply.value(QStringLiteral("height"), 0).toLongLong();
    const qint64 stride = reply.value(QStringLiteral("stride"), width * 4).toLongLong();
    const int format =
        reply.value(QStringLiteral("format"), int(QImage::Format_ARGB32_Premultiplied)).toInt();
    const auto incomplete = [&] {
        return KWinError(QStringLiteral("KWin lieferte ein unvollständiges Bild (%1 Bytes für %2x%3).")
                             .arg(data.size())
                             .arg(width)
                             .arg(height));
    };
    // A 1920x1080 picture with stride 7680 needs 8294400 bytes; surplus bytes are accepted, a
    // single missing one is not. The INT_MAX limits belong to the int parameters of QImage below.
    if (width <= 0 || height <= 0 || stride <= 0 || data.size() < stride * height
        || width > INT_MAX || height > INT_MAX || stride > INT_MAX)
        throw incomplete();
    // Both sides fit into an int by now, so their product fits into 64 bits.
    if (width * height > image_read::MAX_PIXELS)
        throw KWinError(QStringLiteral("KWin lieferte ein zu großes Bild (%1x%2).").arg(width).arg(height));
    if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        throw KWinError(QStringLiteral("Unbekanntes Bildformat von KWin: %1").arg(format));
    // The view borrows the memory of data, which belongs to the caller and ends with capture();
    // the deep copy returned below has its own pixels.
    const QImage view(reinterpret_cast<const uchar *>(data.constData()), int(width), int(height),
                      int(stride), static_cast<QImage::Format>(format));
    // A stride too small for the width gives no image at all.
    if (view.isNull())
        throw incomplete();
    return view.copy();
}

#endif

}  // namespace

// Reads the interface's Version property as a cheap test that takes no picture. A normal reply is
// enough and the number is not looked at; capture() can still be refused for lack of permission.
bool available()
{
#ifdef Q_OS_WIN
    return false;
#else
    if (capture::in_flatpak())
        return false;
    platform::PrivateBus bus(QStringLiteral("kwin"), AVAILABLE_TIMEOUT_MS);
    if (!bus->isConnected())
        return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(
        SERVICE, PATH, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    msg << INTERFACE << QStringLiteral("Version");
    const QDBusMessage reply = bus->call(msg, QDBus::Block, bus.timeout(AVAILABLE_TIMEOUT_MS));
    return reply.type() == QDBusMessage::ReplyMessage;
#endif
}

// A kind other than "screen" or "window" captures the workspace, and screen_name is used for
// "screen" alone. The calling thread is blocked for the D-Bus call and then for the transfer, each
// with its own time limit.
QImage capture(const QString &kind, const QString &screen_name, int read_timeout_ms)
{
#ifdef Q_OS_WIN
    Q_UNUSED(kind);
    Q_UNUSED(screen_name);
    Q_UNUSED(read_timeout_ms);
    throw KWinError(QStringLiteral("KWin gibt es unter Windows nicht."));
#else
    QString method = QStringLiteral("CaptureWorkspace");
    QVariantMap options{{QStringLiteral("include-cursor"), false},
                        {QStringLiteral("native-resolution"), true}};
    if (kind == QLatin1String("screen")) {
        method = QStringLiteral("CaptureScreen");
    } else if (kind == QLatin1String("window")) {
        method = QStringLiteral("CaptureActiveWindow");
        options.insert(QStringLiteral("include-decoration"), true);
        // KWin adds the drop shadow unless told not to.
        options.insert(QStringLiteral("include-shadow"), false);
    }

    platform::PrivateBus bus(QStringLiteral("kwin"), CALL_TIMEOUT_MS);
    // The bus's own words go to the log; the user reads German.
    if (!bus->isConnected()) {
        log().warning(QStringLiteral("KWin: kein Session-Bus: %1").arg(bus->lastError().message()));
        throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus."));
    }
    // The write end travels as a descriptor inside the message, so a bus connection that cannot
    // pass descriptors is useless here.
    if (!(bus->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
        throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus: %1")
                            .arg(QStringLiteral("keine Übergabe von Dateideskriptoren möglich")));

    int fds[2];
    // Without O_CLOEXEC a program started in the meantime would inherit the write end and keep the
    // pipe open after KWin is done.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus: %1")
                            .arg(QString::fromLocal8Bit(strerror(errno))));
    // From here on both ends are closed on every way out, the exceptions included.
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);

    QVariantMap reply_map;
    {
        // The message holds a duplicate of the write end; it must be gone
        // before reading, or the pipe never reaches its end.
        QDBusMessage msg = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
        // The order of the arguments is fixed by the method: the screen name first where there is
        // one, then the options, then the descriptor.
        QVariantList args;
        if (kind == QLatin1String("screen"))
            args << screen_name;
        args << options << QVariant::fromValue(QDBusUnixFileDescriptor(write_end.get()));
        msg.setArguments(args);
        const QDBusMessage reply = bus->call(msg, QDBus::Block, bus.timeout(CALL_TIMEOUT_MS));
        msg = QDBusMessage();
        // With the message emptied and this end closed, the pipe stays open just as long as KWin
        // holds its copy, and read_pipe() sees the end when KWin closes it.
        write_end.reset();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            const QString name = reply.errorName();
            if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                || name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
                throw KWinError(QStringLiteral("KWin hat nicht rechtzeitig geantwortet."));
            QString text = reply.errorMessage();
            if (text.isEmpty())
                text = name;
            log().warning(QStringLiteral("KWin lehnt ab: %1 (%2)").arg(text, name));
            if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
                throw KWinError(QStringLiteral("Keine Verbindung zum Session-Bus."));
            // A refusal is recognised by either spelling in the error name or by the word in the
            // text, so that the user learns of the desktop entry instead of a general failure.
            if (name.contains(QLatin1String("NoAuthorized")) || name.contains(QLatin1String("NotAuthorized"))
                || text.contains(QLatin1String("authorized"), Qt::CaseInsensitive))
                throw KWinError(QStringLiteral(
                    "KWin erlaubt Snaplark die Aufnahme nicht (Desktop-Eintrag fehlt oder passt nicht)."));
            throw KWinError(QStringLiteral("KWin hat die Aufnahme abgelehnt."));
        }
        // A reply without arguments gives an empty map here, which image_from_reply() later
        // refuses. The values can be wrapped once more, so the loop unwraps them one by one.
        const QVariantMap raw = plain(reply.arguments().value(0)).toMap();
        for (auto it = raw.cbegin(); it != raw.cend(); ++it)
            reply_map.insert(it.key(), plain(it.value()));
    }
    const QByteArray data = read_pipe(read_end.get(), read_timeout_ms);
    const QImage image = image_from_reply(reply_map, data);
    return kind == QLatin1String("window") ? _without_shadow(image) : image;
#endif
}

// Cuts the picture to the smallest rectangle that holds its fully opaque pixels. In a 100x80
// picture with opaque pixels from x 10 to 89 and y 5 to 69 the result is 80x65.
QImage _without_shadow(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image;
    // The shadow is translucent throughout; the window itself, its frame
    // included, has opaque pixels on every row and column it covers.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Starts as an inside-out box, so the first opaque pixel sets all four sides; right stays -1
    // when there is none.
    int left = argb.width(), right = -1, top = argb.height(), bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) != 255)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // A window that is translucent throughout has no opaque pixel to measure by and is returned
    // uncut, shadow included.
    if (right < 0)
        return image;
    // Both corners belong to the rectangle, so its width is right - left + 1.
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

// Executable and icon pass through the escaping helpers, since a space or special character in a
// path would otherwise change how the entry is read. An empty icon falls back to the application
// id.
QString desktop_entry(const QString &executable, const QString &icon)
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=%1\n").arg(constants::APP_NAME);
    text += QStringLiteral("Exec=%1\n").arg(platform::desktop_file::quoted_argument(executable));
    text += QStringLiteral("Icon=%1\n").arg(icon.isEmpty() ? constants::APP_ID : platform::desktop_file::escape_value(icon));
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-KDE-DBUS-Restricted-Interfaces=%1\n").arg(INTERFACE);
    return text;
}

QString running_executable()
{
    return paths::running_executable();
}

}  // namespace snaplark::kwin_screenshot
