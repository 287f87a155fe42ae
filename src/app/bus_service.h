#pragma once

#include <functional>
#include <optional>

#include <QDBusContext>
#include <QObject>
#include <QStringList>

namespace snaplark::app {

// The running program as the desktop reaches it: a name and an object on the
// user's session bus, through which commands and a second start hand their
// work over. Only callers running as the same user are served.
inline const QString BUS_NAME = QStringLiteral("de.fotarra.Snaplark");
inline const QString BUS_PATH = QStringLiteral("/de/fotarra/Snaplark");
inline const QString BUS_INTERFACE = QStringLiteral("de.fotarra.Snaplark");
// The error every refusal is sent as; its message is the German text.
inline const QString BUS_ERROR = QStringLiteral("de.fotarra.Snaplark.Error");

// The capture modes a caller names, in the order of the window's modes.
inline const QStringList BUS_CAPTURE_MODES = {QStringLiteral("area"), QStringLiteral("fullscreen"),
                                              QStringLiteral("window")};
// The longest delay a caller may ask for before a capture.
inline constexpr int MAX_CAPTURE_DELAY_MS = 60000;

// Why a caller is not served: empty when it runs as `own_uid`. An unknown
// user is refused as well.
QString caller_refusal(std::optional<uint> caller_uid, uint own_uid);

class BusService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.fotarra.Snaplark")

public:
    // Each returns a refusal in German, empty when the work was taken on.
    struct Handlers {
        std::function<QString(int mode, int delay_ms)> capture;
        // `done` is called once with the error of the uploads, empty when all went up.
        std::function<QString(const QStringList &files, std::function<void(const QString &error)> done)> upload;
        std::function<QString(const QString &file)> edit;
        std::function<void()> show_window;
        std::function<void()> open_gallery;
    };

    explicit BusService(Handlers handlers, QObject *parent = nullptr);

    // Puts the object and the name on the session bus; false when the bus is
    // not there or another process holds the name.
    bool publish();

public slots:
    Q_SCRIPTABLE void Capture(const QString &mode, int delay_ms);
    Q_SCRIPTABLE void Upload(const QStringList &files);
    Q_SCRIPTABLE void Edit(const QString &file);
    Q_SCRIPTABLE void ShowWindow();
    Q_SCRIPTABLE void OpenGallery();

private:
    // Whether the call may go on; a refused call has its error reply sent.
    bool admitted(const char *method);
    void refuse(const QString &text);

    Handlers _handlers;
};

}  // namespace snaplark::app
