/*
 * Puts text on the clipboard and shows tray balloons through Qt on Windows. Both calls first ask
 * application() for a QApplication, found or created on demand, and return false without one; a
 * std::exception is logged and also gives false.
 */
#include <algorithm>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include "constants.h"
#include "logger.h"
#include "paths.h"
#include "platform.h"

namespace snaplark::platform {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("platform"));
    return instance;
}

// Explorer commands run without the tray application: they get their own
// application object for the clipboard and the tray icon.
QApplication *application()
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return app;
    // A process can hold one application object, so beside a plain QCoreApplication no
    // QApplication can be created.
    if (QCoreApplication::instance())
        return nullptr;
    configure_qt();
    // QApplication keeps using argc and argv after its constructor, so both have to live as long
    // as it does.
    static int argc = 1;
    static QByteArray title = constants::APP_NAME.toUtf8();
    static char *argv[] = {title.data(), nullptr};
    static auto *own = new QApplication(argc, argv);
    return own;
}

}  // namespace

bool clipboard_fallback(const QString &text)
{
    try {
        if (!application())
            return false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(text);
        QCoreApplication::processEvents();
        // Success means the text reads back identical, not merely that it was set.
        return clipboard->text() == text;
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Zwischenablage fehlgeschlagen: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}

bool image_clipboard_fallback(const QByteArray &) { return false; }

QString tray_message(const QString &message) { return message; }

QString notification_body(const QString &text, bool markup) { return markup ? text.toHtmlEscaped() : text; }

bool notify_system(const QString &title, const QString &message, int timeout_ms)
{
    try {
        if (!application() || !QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        QSystemTrayIcon icon(QIcon(paths::icon_path()));
        icon.show();
        icon.showMessage(title, message, QSystemTrayIcon::Information, timeout_ms);
        // showMessage returns at once and the icon is a local object, so this loop keeps it alive
        // while the balloon shows. The caller blocks meanwhile: 2500 ms stays 2500, 10000 becomes
        // 4000.
        QEventLoop loop;
        // A coarse timer may end up to 5 % early, before the balloon's time is up.
        QTimer::singleShot(std::min(timeout_ms, 4000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        icon.hide();
        return true;
    } catch (const std::exception &e) {
        log().error(QStringLiteral("Benachrichtigung fehlgeschlagen: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}

}  // namespace snaplark::platform
