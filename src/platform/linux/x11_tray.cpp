// Clicks on an XEmbed tray icon while a dialog of the program is modal. Qt
// blocks input to every other window of the program then, and the icon's
// window docked in the panel is one; a status-notifier tray talks over the
// bus and is not affected. The clicks are taken from the X connection
// before Qt drops them and given to the icon as Qt would have.
#include <cstdlib>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QX11Info>
#include <xcb/xcb.h>

#include "logger.h"
#include "platform.h"

namespace snaplark::platform {

namespace {

// Qt's own window class for an icon docked through XEmbed.
constexpr char DOCKED_ICON_CLASS[] = "QSystemTrayIconSys";

QSystemTrayIcon *tray_icon()
{
    QList<QSystemTrayIcon *> icons = qApp->findChildren<QSystemTrayIcon *>();
    for (QWidget *widget : QApplication::topLevelWidgets())
        icons += widget->findChildren<QSystemTrayIcon *>();
    for (QSystemTrayIcon *icon : icons)
        if (icon->isVisible())
            return icon;
    return nullptr;
}

bool is_docked_icon(xcb_window_t window)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), DOCKED_ICON_CLASS) == 0
            && widget->testAttribute(Qt::WA_WState_Created) && xcb_window_t(widget->winId()) == window)
            return true;
    return false;
}

struct Press {
    xcb_window_t window;
    uint32_t button;
};

// XInput 2's device event as it comes over the wire: all fields read here
// lie in the first 32 bytes, where xcb leaves them.
struct XIDeviceEventHead {
    uint8_t response_type;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t event_type;
    uint16_t deviceid;
    uint32_t time;
    uint32_t detail;
    uint32_t root;
    uint32_t event;
    uint32_t child;
};
constexpr uint16_t XI_BUTTON_PRESS = 4;

uint8_t xinput_opcode()
{
    static const uint8_t opcode = [] {
        xcb_connection_t *c = QX11Info::connection();
        if (!c)
            return uint8_t(0);
        static const char NAME[] = "XInputExtension";
        xcb_query_extension_reply_t *reply =
            xcb_query_extension_reply(c, xcb_query_extension(c, sizeof NAME - 1, NAME), nullptr);
        const uint8_t found = reply && reply->present ? reply->major_opcode : 0;
        std::free(reply);
        return found;
    }();
    return opcode;
}

// A button pressed, as the core protocol or XInput 2 (which Qt uses where
// the server has it) reports it.
std::optional<Press> pressed_button(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & ~0x80;
    if (type == XCB_BUTTON_PRESS) {
        const auto *press = reinterpret_cast<const xcb_button_press_event_t *>(event);
        return Press{press->event, press->detail};
    }
    if (type == XCB_GE_GENERIC) {
        const auto *head = reinterpret_cast<const XIDeviceEventHead *>(event);
        if (head->event_type == XI_BUTTON_PRESS && head->extension == xinput_opcode() && head->extension != 0)
            return Press{head->event, head->detail};
    }
    return std::nullopt;
}

class TrayThroughModals : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit TrayThroughModals(QObject *owner) : QObject(owner) { qApp->installNativeEventFilter(this); }
    ~TrayThroughModals() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &type, void *message, long *) override
    {
        if (type != "xcb_generic_event_t" || !QApplication::activeModalWidget())
            return false;
        const auto click = pressed_button(static_cast<const xcb_generic_event_t *>(message));
        if (!click || !is_docked_icon(click->window))
            return false;
        QSystemTrayIcon *icon = tray_icon();
        if (!icon)
            return false;
        // Handled after the event: the icon's slots may open dialogs of
        // their own, which must not run inside the X event handler.
        const uint32_t button = click->button;
        QMetaObject::invokeMethod(
            this,
            [icon = QPointer<QSystemTrayIcon>(icon), button] {
                if (!icon)
                    return;
                if (button == XCB_BUTTON_INDEX_1) {
                    emit icon->activated(QSystemTrayIcon::Trigger);
                } else if (button == XCB_BUTTON_INDEX_3) {
                    if (QMenu *menu = icon->contextMenu())
                        menu->popup(QCursor::pos());
                    emit icon->activated(QSystemTrayIcon::Context);
                } else if (button == XCB_BUTTON_INDEX_2) {
                    emit icon->activated(QSystemTrayIcon::MiddleClick);
                }
            },
            Qt::QueuedConnection);
        return true;
    }
};

}  // namespace

void let_tray_through_modal_dialogs(QObject *owner)
{
    if (qApp && qApp->platformName() == QLatin1String("xcb"))
        new TrayThroughModals(owner);
}

}  // namespace snaplark::platform
