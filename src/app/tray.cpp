// The window's life around the tray: the icon and its menu, where the window
// is at start, close-to-tray, and what the settings dialog hands back.
#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include "constants.h"
#include "editor/keymap.h"
#include "errors.h"
#include "logger.h"
#include "hotkey_wiring.h"
#include "main_window.h"
#include "outside_world.h"
#include "paths.h"
#include "platform.h"
#include "preference_sync.h"
#include "result_actions.h"
#include "settings_dialog.h"
#include "update_flow.h"
#include "service/uploader.h"
#include "theme.h"
#include "update/update.h"
#include "window_rules.h"

namespace snaplark::app {

namespace {

const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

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

void SnaplarkWindow::setup_tray()
{
    if (_tray_icon)
        return;
    const QIcon icon = app_icon();
    setWindowIcon(icon);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log().info(QStringLiteral("System Tray aktuell nicht verfügbar, Icon wird registriert sobald verfügbar"));
    _tray_icon = new QSystemTrayIcon(icon, this);

    connect(_tray_icon, &QSystemTrayIcon::activated, this, &SnaplarkWindow::tray_icon_activated);
    connect(_tray_icon, &QSystemTrayIcon::messageClicked, _results, &ResultActions::notification_clicked);
    _tray_icon->setToolTip(tray_tooltip());
    connect(this, &SnaplarkWindow::tray_tooltip_changed, _tray_icon, &QSystemTrayIcon::setToolTip);
    _tray_icon->show();

    // Attached after the icon is out: building a menu costs the first style
    // sheet pass, and nothing opens it before the event loop runs.
    _tray_menu = new QMenu(this);
    // A tray that draws the menu itself (XEmbed) may show it before anything
    // else in a start into the tray; its items are measured after this.
    connect(_tray_menu, &QMenu::aboutToShow, this, [] { theme::use_fonts(*qApp); });
    _tray_menu->addAction(QStringLiteral("Screenshot aufnehmen"), this, &SnaplarkWindow::take_screenshot);
    _tray_menu->addAction(QStringLiteral("Bild im Editor öffnen …"), this, &SnaplarkWindow::open_image_in_editor);
    _tray_menu->addAction(QStringLiteral("Galerie …"), this, &SnaplarkWindow::open_gallery);
    _tray_menu->addSeparator();
    _tray_menu->addAction(QStringLiteral("Einstellungen …"), this, &SnaplarkWindow::show_advanced_settings);
    if (!update::managed_externally())
        _tray_menu->addAction(QStringLiteral("Nach Updates suchen …"), this, [this] { check_for_updates(true); });
    _tray_menu->addSeparator();
    _tray_menu->addAction(QStringLiteral("Fenster anzeigen"), this, &SnaplarkWindow::show_window);
    _tray_menu->addAction(QStringLiteral("Beenden"), this, &SnaplarkWindow::quit_application);
    _tray_icon->setContextMenu(_tray_menu);
}

bool SnaplarkWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The window's first paint is on the screen once this returns.
    if (_tray_after_paint && event->type() == QEvent::Paint) {
        _tray_after_paint = false;
        QTimer::singleShot(0, this, &SnaplarkWindow::_finish_start);
    }
    return handled;
}

void SnaplarkWindow::tray_icon_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (rules::activation_shows_window(reason))
        show_window();
}

bool SnaplarkWindow::_tray_shown() const
{
    return _tray_icon && _tray_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void SnaplarkWindow::show_on_start()
{
    _refresh_desktop_integration();
    switch (rules::start_view(account.has_value(), _tray_shown())) {
    case rules::StartView::Window:
        show_window();
        break;
    case rules::StartView::Tray:
        log().info(QStringLiteral("Minimiert im Tray gestartet"));
        // Without a window nothing else tells a new user the program runs.
        if (_tray_icon->supportsMessages() && !config.flag(QStringLiteral("tray_start_hint_shown"))) {
            _tray_icon->showMessage(constants::APP_NAME,
                                   QStringLiteral("Läuft im Tray. Ein Klick auf das Symbol öffnet das Fenster."),
                                   QSystemTrayIcon::Information, constants::NOTIFICATION_TIMEOUT_MS);
            config.set(QStringLiteral("tray_start_hint_shown"), true);
        }
        break;
    case rules::StartView::Minimised:
        // Without a window manager the window simply shows: nothing there
        // honours the iconic start, so the user is never left without a way in.
        showMinimized();
        break;
    }
}

// An updated AppImage has a new path: the entries follow it at every start.
void SnaplarkWindow::_refresh_desktop_integration()
{
    try {
        if (platform::FileManagerIntegration::is_available() && platform::FileManagerIntegration::needs_refresh())
            platform::FileManagerIntegration::refresh();
        platform::AutostartManager::refresh();
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("Kontextmenü/Autostart nicht aktualisiert: %1").arg(error_text(e)));
    }
}

void SnaplarkWindow::closeEvent(QCloseEvent *event)
{
    if (rules::close_to_tray(settings.value(QStringLiteral("tray")).toBool(), _tray_shown())) {
        hide();
        event->ignore();
        if (_tray_icon->supportsMessages() && !config.flag(QStringLiteral("tray_hint_shown"))) {
            _tray_icon->showMessage(constants::APP_NAME, QStringLiteral("Läuft im Tray weiter. Beenden über das Menü."),
                                   QSystemTrayIcon::Information, constants::NOTIFICATION_TIMEOUT_MS);
            config.set(QStringLiteral("tray_hint_shown"), true);
        }
        return;
    }
    event->accept();
    _hotkeys->stop_listener();
    _stop_workers();
    save_settings();
    _outside->exit_program();
}

void SnaplarkWindow::show_advanced_settings()
{
    // The tray's menu still answers while the dialog is open (its host talks
    // over D-Bus); a second dialog's result would be overwritten by the first's.
    if (_settings_open) {
        if (auto *open = findChild<AdvancedSettingsDialog *>()) {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    const std::optional<QVariantMap> upload = _load_upload_settings();
    QVariantMap input = settings;
    input[QStringLiteral("hotkeys")] = _hotkeys->keys();
    QVariantMap editor_keys;
    const keymap::KeyMap stored_keys = keymap::load(&config);
    for (auto it = stored_keys.begin(); it != stored_keys.end(); ++it)
        editor_keys.insert(it.key(), it.value());
    input[QStringLiteral("editor_keys")] = editor_keys;

    AdvancedSettingsDialog dialog(this, input, upload);
    dialog.hook_loader = _outside->hook_loader;
    // The listener's hook would start a capture for the very key being recorded.
    bool listening = false;
    connect(&dialog, &AdvancedSettingsDialog::recording, this, [this, &listening](bool active) {
        if (active) {
            listening = _hotkeys->listening();
            _hotkeys->stop_listener();
        } else if (listening) {
            _hotkeys->start_listener();
        }
    });
    // A pull answered meanwhile waits: it is taken over first, and only what
    // the user changed here is written over it.
    _settings_open = true;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    _settings_open = false;
    _prefs->release_held_pull();
    if (!accepted)
        return;
    QVariantMap result = dialog.get_settings();

    if (result.contains(QStringLiteral("upload"))) {
        const QVariantMap wanted = result.take(QStringLiteral("upload")).toMap();
        const QVariantMap loaded = upload.value_or(QVariantMap());
        if (wanted.value(QStringLiteral("domain")).toString() != loaded.value(QStringLiteral("domain")).toString()
            || wanted.value(QStringLiteral("retention_days")).toInt() != loaded.value(QStringLiteral("retention_days")).toInt())
            _save_upload_settings(wanted);
    }
    const bool autostart = result.take(QStringLiteral("autostart")).toBool();
    if (autostart != platform::AutostartManager::is_autostart_enabled())
        _set_autostart(autostart);

    const QVariantMap keys = result.take(QStringLiteral("editor_keys")).toMap();
    keymap::KeyMap key_values;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it.value() != editor_keys.value(it.key()))
            key_values.insert(it.key(), it.value().toString());
    keymap::save(&config, key_values);

    const QStringList before = _hotkeys->keys();
    // Slot 0 is the main page's own.
    const QStringList wanted_hotkeys = result.take(QStringLiteral("hotkeys")).toStringList();
    QStringList slot_keys{before.value(0)};
    for (int slot = 1; slot < HotkeyWiring::SLOTS; ++slot)
        slot_keys << wanted_hotkeys.value(slot);
    _hotkeys->set_keys(slot_keys);

    const bool channel_changed =
        result.value(QStringLiteral("update_channel")) != settings.value(QStringLiteral("update_channel"));
    const bool sync_switched_on =
        !settings.value(QStringLiteral("sync_prefs")).toBool() && result.value(QStringLiteral("sync_prefs")).toBool();
    for (auto it = result.begin(); it != result.end(); ++it)
        settings.insert(it.key(), it.value());
    save_settings_for_user();

    _hotkeys->push_to_system(before);
    if (channel_changed)
        _updates->channel_changed();
    _hotkeys->restart_listener();
    _hotkeys->update_row();
    log().info(QStringLiteral("Erweiterte Einstellungen aktualisiert"));
    if (sync_switched_on)
        sync_prefs();
    else
        sync_prefs(true);
}

std::optional<QVariantMap> SnaplarkWindow::_load_upload_settings()
{
    if (!account)
        return std::nullopt;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QVariantMap record;
    try {
        record = uploader::upload_settings(*account);
    } catch (const uploader::SettingsError &e) {
        record = {{QStringLiteral("error"), e.message()}};
    }
    QApplication::restoreOverrideCursor();
    return record;
}

void SnaplarkWindow::_save_upload_settings(const QVariantMap &wanted)
{
    if (!account)
        return;
    QVariantMap answer;
    try {
        answer = uploader::upload_settings(*account, wanted.value(QStringLiteral("domain")).toString(),
                                           wanted.value(QStringLiteral("retention_days")).toInt());
    } catch (const uploader::SettingsError &e) {
        _outside->warn(this, QStringLiteral("Uploads"), QStringLiteral("Nicht gespeichert: %1").arg(e.message()));
        return;
    }
    _results->set_status(QStringLiteral("Neue Uploads: %1, %2 Tage.")
                             .arg(answer.value(QStringLiteral("domain")).toString())
                             .arg(answer.value(QStringLiteral("retention_days")).toInt()),
                         QStringLiteral("ok"));
}

void SnaplarkWindow::_set_autostart(bool enabled)
{
    const bool ok = _outside->toggle_autostart && _outside->toggle_autostart(enabled);
    if (ok) {
        log().info(enabled ? QStringLiteral("System-Autostart aktiviert") : QStringLiteral("System-Autostart deaktiviert"));
        return;
    }
    _outside->warn(this, QStringLiteral("Autostart"), enabled ? QStringLiteral("Autostart konnte nicht eingeschaltet werden.")
                   : QStringLiteral("Autostart konnte nicht ausgeschaltet werden."));
}

}  // namespace snaplark::app
