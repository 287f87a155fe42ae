#pragma once

#include <functional>
#include <map>
#include <memory>
#include <variant>

#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "service/gallery.h"
#include "utils_env.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace snaplark::gallery {

using PageResult = std::variant<QJsonObject, GalleryError>;
using DeleteResult = std::variant<QList<qint64>, GalleryError>;

inline const QSize THUMB_SIZE(168, 120);
inline constexpr int ID_ROLE = Qt::UserRole;

// The status line under the grid for `total` matches of which `shown` are loaded.
QString count_text(int total, int shown, bool searching);
// The question before deleting `count` images.
QString delete_question(int count);

class WorkerPool;
struct Session;

// The account's images as a grid of thumbnails: browse, search, copy links,
// open and delete. Network work and decoding run on two pools of worker
// threads; only this window's thread touches its widgets and state.
class GalleryWindow : public QWidget
{
    Q_OBJECT

public:
    using CopyText = std::function<bool(const QString &text)>;
    // Hands a link to the browser (`utils_env::open_url`, which refuses all
    // but http(s)); its error goes to the status line.
    using OpenUrl = std::function<utils_env::OpenResult(const QString &url)>;
    // Asks the user; true for Yes. Tests answer without a dialog.
    using Confirm = std::function<bool(QWidget *parent, const QString &title, const QString &text)>;

    GalleryWindow(const QVariantMap &record, CopyText copy_text, OpenUrl open_url, QWidget *parent = nullptr);
    ~GalleryWindow() override;

    // The account record this window was built for.
    const QVariantMap &record() const { return _data; }

    void reload();
    void copy_selected(bool direct = false);
    void open_selected();
    void delete_selected();
    QList<QJsonObject> selected_entries() const;

    void set_confirm(Confirm confirm) { _confirm = std::move(confirm); }

    // State for tests and the benchmarks.
    int page() const { return _page; }
    int pages() const { return _pages; }
    int total() const { return _total; }
    bool loading() const { return _loading; }
    int entry_count() const { return int(_entries.size()); }
    QJsonObject entry(qint64 id) const
    {
        const auto it = _entries.find(id);
        return it == _entries.end() ? QJsonObject() : it->second;
    }
    QListWidget *grid() const { return _grid; }
    QLabel *status_label() const { return _status; }
    QLineEdit *search_field() const { return _search; }
    QPushButton *button(const QString &text) const;
    const QIcon &placeholder() const { return _placeholder; }
    // Thumbnails shown so far (not the placeholder).
    int thumbs_shown() const { return _thumbs_shown; }

signals:
    void page_loaded(quint64 generation, const snaplark::gallery::PageResult &result);
    // The thumbnail already decoded and fitted; null when there is none.
    void thumb_loaded(const QString &image, const QImage &thumb);
    void deleted(const snaplark::gallery::DeleteResult &result);
    // The sign-in is gone.
    void revoked();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Opens one link; a refusal or failure shows in the status line.
    bool _open(const QString &url);
    void _build();
    void _start_pools();
    void _stop_pools();
    void _load_next();
    void _page_loaded(quint64 generation, const PageResult &result);
    void _thumb_loaded(const QString &image, const QImage &thumb);
    void _deleted(const DeleteResult &result);
    void _add_entry(const QJsonObject &entry);
    static void _queue_thumb(const std::shared_ptr<Session> &session, const std::shared_ptr<WorkerPool> &pool,
                             const QVariantMap &record, const QString &image, quint64 generation);
    void _maybe_load_more();
    void _update_buttons();
    void _show_context_menu(const QPoint &pos);
    void _show_count();
    void _set_status(const QString &text, const QString &state = {});
    void _signal_revoked();

    QVariantMap _data;
    CopyText _copy_text;
    OpenUrl _open_url;
    Confirm _confirm;

    std::map<qint64, QJsonObject> _entries;
    std::map<QString, QListWidgetItem *> _items;
    int _page = 0;
    int _pages = 1;
    int _total = 0;
    bool _loading = false;
    // Images were deleted since the last page was asked for: the service's
    // later pages have moved up by as many places.
    bool _deleted_since_page = false;
    int _asked_page = 0;     // the page the running request asks for
    int _pages_followed = 0;  // pages asked for since the last reload
    bool _deleting = false;
    quint64 _generation = 0;
    bool _closed = false;
    bool _revoked_sent = false;
    int _thumbs_shown = 0;

    std::shared_ptr<Session> _session;
    std::shared_ptr<WorkerPool> _pool;
    std::shared_ptr<WorkerPool> _thumb_pool;
    QIcon _placeholder;
    QTimer *_search_timer = nullptr;

    QLineEdit *_search = nullptr;
    QListWidget *_grid = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_copy_button = nullptr;
    QPushButton *_direct_button = nullptr;
    QPushButton *_open_button = nullptr;
    QPushButton *_delete_button = nullptr;
};

}  // namespace snaplark::gallery

Q_DECLARE_METATYPE(snaplark::gallery::PageResult)
Q_DECLARE_METATYPE(snaplark::gallery::DeleteResult)
