// The program's icon in the system tray and its menu.
#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include "app_log.h"
#include "constants.h"
#include "paths.h"
#include "theme.h"
#include "tray.h"
#include "update/update.h"

namespace snaplark::app {

namespace {

// The icon file's entries are PNG images, decoded when a size is first asked
// for: the tray wants the small ones at start, the large ones only matter once
// a window shows. Qt's icon-file reader would also have every installed image
// plugin loaded and probed for them (a dozen libraries, about 2 MB resident,
// at every start); read as PNG only, start-up keeps to the built-in decoder.
class PngEntriesEngine : public QIconEngine
{
public:
    struct Entry {
        QSize size;
        QByteArray png;
        QPixmap pixmap;  // empty until first asked for
    };

    explicit PngEntriesEngine(QVector<Entry> entries) : _entries(std::move(entries)) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        Entry &entry = _best(size);
        if (entry.pixmap.isNull()) {
            QBuffer buffer(&entry.png);
            QImageReader reader(&buffer, "png");
            // Without this, a named format that no plugin claims still has every plugin loaded and asked.
            reader.setAutoDetectImageFormat(false);
            entry.pixmap = QPixmap::fromImage(reader.read());
        }
        QPixmap result = entry.pixmap;
        if (!result.isNull() && (result.width() > size.width() || result.height() > size.height()))
            result = result.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode != QIcon::Normal && !result.isNull()) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            result = QApplication::style()->generatedIconPixmap(mode, result, &option);
        }
        return result;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap image = pixmap(rect.size() * painter->device()->devicePixelRatioF(), mode, state);
        painter->drawPixmap(rect, image);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return _best(size).size.scaled(size.boundedTo(_best(size).size), Qt::KeepAspectRatio);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) const override
    {
        QList<QSize> sizes;
        for (const Entry &entry : _entries)
            sizes << entry.size;
        return sizes;
    }

    QIconEngine *clone() const override { return new PngEntriesEngine(*this); }

private:
    // The smallest entry at least as large as asked for, else the largest.
    Entry &_best(const QSize &size)
    {
        Entry *best = &_entries.last();
        for (Entry &entry : _entries) {
            if (entry.size.width() >= size.width() && entry.size.height() >= size.height()
                && entry.size.width() < best->size.width())
                best = &entry;
        }
        return *best;
    }

    QVector<Entry> _entries;  // sorted by size
};

QIcon png_entries_icon(const QByteArray &data)
{
    const auto u16 = [&](int at) { return quint16(uchar(data[at]) | uchar(data[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    if (data.size() < 6 || u16(0) != 0 || u16(2) != 1)
        return {};
    const int count = u16(4);
    if (count == 0 || data.size() < 6 + 16 * count)
        return {};
    QVector<PngEntriesEngine::Entry> entries;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + 16 * i;
        // A stored 0 means 256 pixels.
        const QSize size(uchar(data[at]) ? uchar(data[at]) : 256, uchar(data[at + 1]) ? uchar(data[at + 1]) : 256);
        const quint32 length = u32(at + 8);
        const quint32 offset = u32(at + 12);
        if (offset > quint32(data.size()) || length > quint32(data.size()) - offset)
            return {};
        const QByteArray entry = data.mid(int(offset), int(length));
        if (!entry.startsWith("\x89PNG\r\n\x1a\n"))
            return {};
        entries.append({size, entry, QPixmap()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.size.width() < b.size.width(); });
    return QIcon(new PngEntriesEngine(std::move(entries)));
}

QIcon app_icon()
{
    const QString path = paths::icon_path();
    if (QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QIcon icon = png_entries_icon(file.readAll());
            if (!icon.isNull())
                return icon;
        }
        return QIcon(path);
    }
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor(theme::SAFELIGHT));
    return QIcon(pixmap);
}

}  // namespace

Tray::Tray(QWidget *window) : QObject(window), _window(window) {}

void Tray::setup(const QString &tooltip)
{
    if (_icon)
        return;
    const QIcon icon = app_icon();
    _window->setWindowIcon(icon);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log().info(QStringLiteral("System Tray aktuell nicht verfügbar, Icon wird registriert sobald verfügbar"));
    _icon = new QSystemTrayIcon(icon, _window);

    connect(_icon, &QSystemTrayIcon::activated, this, &Tray::activated);
    connect(_icon, &QSystemTrayIcon::messageClicked, this, &Tray::message_clicked);
    _icon->setToolTip(tooltip);
    _icon->show();

    // Attached after the icon is out: building a menu costs the first style
    // sheet pass, and nothing opens it before the event loop runs.
    _menu = new QMenu(_window);
    // A tray that draws the menu itself (XEmbed) may show it before anything
    // else in a start into the tray; its items are measured after this.
    connect(_menu, &QMenu::aboutToShow, this, [] { theme::use_fonts(*qApp); });
    _menu->addAction(QStringLiteral("Screenshot aufnehmen"), this, &Tray::capture_wanted);
    _menu->addAction(QStringLiteral("Bild im Editor öffnen …"), this, &Tray::open_image_wanted);
    _menu->addAction(QStringLiteral("Galerie …"), this, &Tray::gallery_wanted);
    _menu->addSeparator();
    _menu->addAction(QStringLiteral("Einstellungen …"), this, &Tray::settings_wanted);
    if (!update::managed_externally())
        _menu->addAction(QStringLiteral("Nach Updates suchen …"), this, &Tray::updates_wanted);
    _menu->addSeparator();
    _menu->addAction(QStringLiteral("Fenster anzeigen"), this, &Tray::window_wanted);
    _menu->addAction(QStringLiteral("Beenden"), this, &Tray::quit_wanted);
    _icon->setContextMenu(_menu);
}

bool Tray::shown() const { return _icon && _icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

void Tray::set_tooltip(const QString &text)
{
    if (_icon)
        _icon->setToolTip(text);
}

bool Tray::supports_messages() const { return _icon && _icon->supportsMessages(); }

void Tray::show_message(const QString &title, const QString &text)
{
    if (_icon)
        _icon->showMessage(title, text, QSystemTrayIcon::Information, constants::NOTIFICATION_TIMEOUT_MS);
}

}  // namespace snaplark::app
