/*
 * Shows the account's images as a scrolling grid of thumbnails, with search, link copying, opening
 * in the browser and deletion. Network calls and image decoding run on two worker pools, while
 * widgets, entries and items belong to the window's own thread. reload() or scrolling leads to
 * _load_next(), whose answer comes back as a queued signal to _page_loaded(); the page's
 * thumbnails follow through the second pool. Workers reach the window only through a shared
 * Session, so closing cuts them off without waiting. A generation number raised by reload() marks
 * older pages and thumbnails as stale. Session and pools must exist before reload() runs.
 */
#include "gallery_window.h"

#include <algorithm>
#include <utility>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

#include "logger.h"
#include "plain_text.h"
#include "theme.h"

namespace snaplark::gallery {

namespace {

// Created on first use. Workers log from several threads at once, and C++ guarantees that a local
// static is initialised only once even then.
const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("gallery"));
    return instance;
}

// Per pool: with one pool for pages and deletions and one for thumbnails, a window has up to eight
// threads.
constexpr int POOL_THREADS = 4;
// More links than this in one go would flood the browser with tabs; open_selected() cuts the
// selection to the first ten.
constexpr int OPEN_AT_MOST = 10;
constexpr int DELETE_AT_MOST = 100;
// Pixels above the end of the scroll range at which the next page is requested, see
// _maybe_load_more().
constexpr int LOAD_MORE_MARGIN = 120;
// Pages followed at most after a reload: 30,000 images at the service's 30.
constexpr int MAX_PAGES_FOLLOWED = 1000;

// Accepts the id as text or as a number: " 42 " and 42 both give 42. Anything unreadable gives -1,
// so all such entries share one key and _add_entry() keeps only the first of them.
qint64 entry_id(const QJsonObject &entry)
{
    const QJsonValue value = entry.value(QStringLiteral("id"));
    bool ok = false;
    const qint64 id = value.isString() ? value.toString().trimmed().toLongLong(&ok)
                                       : value.toVariant().toLongLong(&ok);
    return ok ? id : -1;
}

// A field that is missing or not a string comes back empty, so callers need only one isEmpty()
// test for all these cases.
QString text_of(const QJsonObject &entry, const char *name) { return entry.value(QLatin1String(name)).toString(); }

// The initial value of _confirm, through which delete_selected() asks before it deletes.
bool ask_user(QWidget *parent, const QString &title, const QString &text)
{
    return plain_text::question(parent, title, text);
}

}  // namespace

// Up to `size` detached threads working through a queue. shutdown() drops
// what is queued and returns at once; jobs already running end on their own,
// so closing the window never waits for the network.
class WorkerPool
{
public:
    WorkerPool(QByteArray name, int size) : _name(std::move(name)), _size(size) {}
    // Does not join the threads. They are detached and hold their own reference to the state, so
    // the pool object may go away while a job still runs.
    ~WorkerPool() { shutdown(); }

    // Callable from any thread, including a worker of another pool: page jobs queue thumbnails
    // this way. After shutdown() a job is dropped silently, so no caller may rely on its job being
    // run.
    void start(std::function<void()> job)
    {
        std::lock_guard<std::mutex> guard(_state->lock);
        if (_state->stopped)
            return;
        _state->jobs.push_back(std::move(job));
        // Threads are made on demand, when none is waiting and the limit is not reached. The count
        // goes up here under the lock, not in the new thread, so that two quick calls cannot
        // exceed `_size`.
        if (_state->idle == 0 && _state->threads < _size) {
            ++_state->threads;
            std::thread(&WorkerPool::_run, _state, _name).detach();
        }
        _state->wake.notify_one();
    }

    void shutdown()
    {
        {
            // The flag is set under the lock, so a worker cannot check it, miss the change and
            // then sleep through the wake-up below.
            std::lock_guard<std::mutex> guard(_state->lock);
            _state->stopped = true;
            _state->jobs.clear();
        }
        _state->wake.notify_all();
    }

private:
    // Kept apart from the pool and shared with its threads, because they may outlive it. Every
    // field is read and changed with `lock` held.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopped = false;
        int threads = 0;
        // Threads waiting for a job, as opposed to those running one.
        int idle = 0;
    };

    // Static and given the state by value: the thread must never touch the pool object, which may
    // already be destroyed.
    static void _run(std::shared_ptr<State> state, QByteArray name)
    {
#ifdef Q_OS_LINUX
        // Linux allows 15 bytes plus the closing zero and rejects longer names outright.
        // "galerie-vorschau" has 16 and becomes "galerie-vorscha".
        pthread_setname_np(pthread_self(), name.left(15).constData());
#else
        Q_UNUSED(name);
#endif
        std::unique_lock<std::mutex> guard(state->lock);
        for (;;) {
            ++state->idle;
            // The condition is tested before sleeping, so a job queued before this thread got here
            // is found at once. It also covers wake-ups without a cause.
            state->wake.wait(guard, [&] { return state->stopped || !state->jobs.empty(); });
            --state->idle;
            if (state->stopped)
                break;
            std::function<void()> job = std::move(state->jobs.front());
            state->jobs.pop_front();
            // Jobs run unlocked; otherwise the pool would do one at a time, and start() would
            // block the window's thread for the length of a network call.
            guard.unlock();
            logger::guarded(job);
            // Frees what the job captured while the lock is still open. A page job holds the
            // thumbnail pool, so this may run a whole WorkerPool destructor, which takes a lock
            // itself.
            job = nullptr;
            guard.lock();
        }
        --state->threads;
    }

    const QByteArray _name;
    const int _size;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// What the workers of one opening share with the window: whether it is
// closed, and the window itself while it exists.
struct Session {
    // Guards `window` and `closed`. `generation` is atomic instead, so that workers can compare it
    // without waiting for a delivery.
    std::mutex lock;
    GalleryWindow *window = nullptr;
    bool closed = false;
    // The window's current reload; thumbnails of an older one are not wanted.
    std::atomic<quint64> generation{0};

    // Only a hint that saves needless work: the window may close right after the answer. Whatever
    // touches the window has to go through deliver(), which checks again under the lock.
    bool is_closed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return closed || !window;
    }
    // Runs `emit_result` with the window unless it closed meanwhile; the
    // window cannot go away while it runs.
    template <typename F>
    void deliver(F &&emit_result)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!closed && window)
            emit_result(window);
    }
    // Final for this session: a window shown again gets a new Session, so workers left over from
    // the earlier opening stay cut off.
    void close()
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
};

// Fetches, decodes and fits one thumbnail on the thumbnail pool and hands it
// to the window, unless the window has reloaded since `generation`.
void GalleryWindow::_queue_thumb(const std::shared_ptr<Session> &session, const std::shared_ptr<WorkerPool> &pool,
                                 const QVariantMap &record, const QString &image, quint64 generation)
{
    pool->start([session, record, image, generation] {
        // Checked when the job starts, not when it is queued. Thumbnails still waiting when a
        // reload comes are skipped here without a fetch.
        if (session->is_closed() || generation != session->generation)
            return;
        QImage thumb;
        try {
            thumb = load_thumb(record, image, THUMB_SIZE, QColor(theme::RAISED));
        } catch (const GalleryError &e) {
            // Queued, as _signal_revoked() uses members that belong to the window's thread. The
            // null image delivered afterwards does no harm, since _thumb_loaded() ignores it.
            if (e.revoked())
                session->deliver([](GalleryWindow *window) {
                    QMetaObject::invokeMethod(window, &GalleryWindow::_signal_revoked, Qt::QueuedConnection);
                });
        } catch (const std::exception &e) {
            log().debug(QStringLiteral("Vorschau %1: %2").arg(image, error_text(e)));
        }
        session->deliver([&](GalleryWindow *window) { emit window->thumb_loaded(image, thumb); });
    });
}

// With 120 images of which 60 are loaded the text is "120 Bilder, 60 geladen"; the second part
// goes once all are shown. `searching` matters only for the empty result, to tell no match from an
// empty gallery.
QString count_text(int total, int shown, bool searching)
{
    if (total <= 0)
        return searching ? QStringLiteral("Keine Treffer.") : QStringLiteral("Noch keine Bilder in der Galerie.");
    QString text = total == 1 ? QStringLiteral("1 Bild") : QStringLiteral("%1 Bilder").arg(total);
    if (shown < total)
        text += QStringLiteral(", %1 geladen").arg(shown);
    return text;
}

// Singular and plural need different words: 1 gives "Dieses Bild", 3 gives "Diese 3 Bilder".
QString delete_question(int count)
{
    const QString what = count == 1 ? QStringLiteral("Dieses Bild") : QStringLiteral("Diese %1 Bilder").arg(count);
    return QStringLiteral("%1 endgültig auf Fotarra löschen? Links darauf funktionieren danach nicht mehr.").arg(what);
}

GalleryWindow::GalleryWindow(const QVariantMap &record, CopyText copy_text, OpenUrl open_url, QWidget *parent)
    : QWidget(parent, Qt::Window),
      _data(record),
      _copy_text(std::move(copy_text)),
      _open_url(std::move(open_url)),
      _confirm(ask_user)
{
    // A queued signal copies its arguments into an event, and Qt can do that only for types it has
    // registered.
    qRegisterMetaType<PageResult>();
    qRegisterMetaType<DeleteResult>();
    // Workers emit these signals on their own threads with the session lock held. Queued delivery
    // moves the slots to the window's thread and keeps them from running under that lock.
    connect(this, &GalleryWindow::page_loaded, this, &GalleryWindow::_page_loaded, Qt::QueuedConnection);
    connect(this, &GalleryWindow::thumb_loaded, this, &GalleryWindow::_thumb_loaded, Qt::QueuedConnection);
    connect(this, &GalleryWindow::deleted, this, &GalleryWindow::_deleted, Qt::QueuedConnection);

    // Drawn once and shared by all new items. _thumb_loaded() later recognises an item without a
    // picture by this icon's cache key.
    QPixmap placeholder(THUMB_SIZE);
    placeholder.fill(QColor(theme::RAISED));
    {
        QPainter painter(&placeholder);
        painter.setPen(QColor(theme::LINE));
        painter.drawRect(0, 0, THUMB_SIZE.width() - 1, THUMB_SIZE.height() - 1);
    }
    _placeholder = QIcon(placeholder);

    // The order matters: reload() clears the grid made by _build(), and writes to the session and
    // queues on the pool made by _start_pools().
    _build();
    _start_pools();
    // Tidying the cache means file work, so it runs on a worker rather than holding up the opening
    // of the window.
    _thumb_pool->start([] { prune_cache(); });
    reload();
}

GalleryWindow::~GalleryWindow()
{
    {
        // Waits for a delivery in progress, which may still be using the window. Once the pointer
        // is null no worker can reach it, so this must come before any member is destroyed.
        std::lock_guard<std::mutex> guard(_session->lock);
        _session->closed = true;
        _session->window = nullptr;
    }
    _stop_pools();
}

void GalleryWindow::_build()
{
    setWindowTitle(QStringLiteral("Galerie"));
    resize(820, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    _search = new QLineEdit(this);
    _search->setPlaceholderText(QStringLiteral("Suchen (ID, Link oder Dateiname) …"));
    _search->setClearButtonEnabled(true);
    top->addWidget(_search, 1);
    auto *refresh = new QPushButton(QStringLiteral("Aktualisieren"), this);
    auto *in_browser = new QPushButton(QStringLiteral("Im Browser"), this);
    in_browser->setObjectName(QStringLiteral("linkButton"));
    top->addWidget(refresh);
    top->addWidget(in_browser);
    layout->addLayout(top);

    _grid = new QListWidget(this);
    _grid->setViewMode(QListView::IconMode);
    _grid->setIconSize(THUMB_SIZE);
    // Each cell is 20 pixels wider and 40 taller than the picture, which leaves room for the two
    // lines of text that _add_entry() writes.
    _grid->setGridSize(THUMB_SIZE + QSize(20, 40));
    _grid->setResizeMode(QListView::Adjust);
    _grid->setMovement(QListView::Static);
    _grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _grid->setUniformItemSizes(true);
    _grid->setSpacing(4);
    _grid->setWordWrap(true);
    _grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _grid->setContextMenuPolicy(Qt::CustomContextMenu);
    _grid->setObjectName(QStringLiteral("galleryGrid"));
    layout->addWidget(_grid, 1);

    auto *bottom = new QHBoxLayout;
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("status"));
    _status->setTextFormat(Qt::PlainText);  // carries the service's error texts
    bottom->addWidget(_status, 1);
    _copy_button = new QPushButton(QStringLiteral("Link kopieren"), this);
    _direct_button = new QPushButton(QStringLiteral("Direktlink kopieren"), this);
    _open_button = new QPushButton(QStringLiteral("Öffnen"), this);
    _delete_button = new QPushButton(QStringLiteral("Löschen"), this);
    _delete_button->setObjectName(QStringLiteral("dangerButton"));
    for (QPushButton *b : {_copy_button, _direct_button, _open_button, _delete_button})
        bottom->addWidget(b);
    layout->addLayout(bottom);
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    _search_timer = new QTimer(this);
    // Every change of the text starts the 400 ms anew, so a search goes out only after a pause in
    // typing, not once per letter.
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(400);
    connect(_search_timer, &QTimer::timeout, this, &GalleryWindow::reload);
    connect(_search, &QLineEdit::textChanged, _search_timer, qOverload<>(&QTimer::start));
    connect(refresh, &QPushButton::clicked, this, &GalleryWindow::reload);
    connect(in_browser, &QPushButton::clicked, this, [this] {
        // Trailing slashes are removed, however many there are, so that the joined address has
        // exactly one before "gallery".
        QString server = _data.value(QStringLiteral("server")).toString();
        while (server.endsWith(QLatin1Char('/')))
            server.chop(1);
        _open(server + QStringLiteral("/gallery"));
    });
    connect(_copy_button, &QPushButton::clicked, this, [this] { copy_selected(false); });
    connect(_direct_button, &QPushButton::clicked, this, [this] { copy_selected(true); });
    connect(_open_button, &QPushButton::clicked, this, &GalleryWindow::open_selected);
    connect(_delete_button, &QPushButton::clicked, this, &GalleryWindow::delete_selected);
    connect(_grid, &QListWidget::itemDoubleClicked, this, [this] { open_selected(); });
    connect(_grid, &QListWidget::itemSelectionChanged, this, &GalleryWindow::_update_buttons);
    connect(_grid, &QListWidget::customContextMenuRequested, this, &GalleryWindow::_show_context_menu);
    connect(_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &GalleryWindow::_maybe_load_more);

    connect(new QShortcut(QKeySequence::Copy, _grid), &QShortcut::activated, this, [this] { copy_selected(false); });
    connect(new QShortcut(QKeySequence::Delete, _grid), &QShortcut::activated, this, &GalleryWindow::delete_selected);
    // Return typed into the search field must not open the selection in the browser.
    auto *open_key = new QShortcut(QKeySequence(Qt::Key_Return), _grid);
    open_key->setContext(Qt::WidgetShortcut);
    connect(open_key, &QShortcut::activated, this, &GalleryWindow::open_selected);
    connect(new QShortcut(QKeySequence::Refresh, this), &QShortcut::activated, this, &GalleryWindow::reload);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    _update_buttons();
}

// Makes a fresh session and fresh pools, since a closed session and a stopped pool cannot be used
// again. Called on construction and when a closed window is shown again.
void GalleryWindow::_start_pools()
{
    _session = std::make_shared<Session>();
    _session->window = this;
    // Pages and deletions have their own pool so that they never queue behind dozens of
    // thumbnails.
    _pool = std::make_shared<WorkerPool>("galerie", POOL_THREADS);
    _thumb_pool = std::make_shared<WorkerPool>("galerie-vorschau", POOL_THREADS);
}

void GalleryWindow::_stop_pools()
{
    if (_pool)
        _pool->shutdown();
    if (_thumb_pool)
        _thumb_pool->shutdown();
}

// Finds a button by its visible text, or gives null. Changing a label in _build() therefore also
// changes what callers must ask for.
QPushButton *GalleryWindow::button(const QString &text) const
{
    for (QPushButton *b : findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Closing only stops the workers, so the same window can be shown again. Being shown without a
// close before, for instance after minimising, changes nothing here.
void GalleryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_closed)
        return;
    // Has to be reset before reload(), as _load_next() does nothing while the window counts as
    // closed.
    _closed = false;
    _revoked_sent = false;
    _start_pools();
    reload();
}

void GalleryWindow::closeEvent(QCloseEvent *event)
{
    // Answers already waiting in the event queue still arrive after the session is closed; their
    // slots see this flag and ignore them.
    _closed = true;
    // A deletion under way is dropped with the session; its answer never comes.
    _deleting = false;
    // A search still pending would otherwise fire later and empty the grid of the closed window.
    _search_timer->stop();
    _session->close();
    _stop_pools();
    QWidget::closeEvent(event);
}

void GalleryWindow::reload()
{
    // Makes every page and thumbnail under way stale. The copy in the session is for the workers,
    // which must not read the window's own member.
    ++_generation;
    _session->generation = _generation;
    _grid->clear();
    _entries.clear();
    // The map holds bare pointers to items that clear() on the grid has just deleted, so the two
    // must always be emptied together.
    _items.clear();
    _thumbs_shown = 0;
    _page = 0;
    // Page 0 of 1 means that nothing is loaded but one page is expected; this lets the first
    // request pass the test in _load_next().
    _pages = 1;
    _total = 0;
    // The answer to an older request is thrown away in _page_loaded() before it could reset this
    // flag, so it is reset here; otherwise loading would stay blocked.
    _loading = false;
    _deleted_since_page = false;
    _pages_followed = 0;
    _update_buttons();
    _load_next();
}

void GalleryWindow::_load_next()
{
    // One page at a time: scrolling calls this many times, and each call would ask for the same
    // page again.
    if (_loading || _page >= _pages || _closed)
        return;
    _loading = true;
    if (_entries.empty())
        _set_status(QStringLiteral("Lade …"));
    else
        _set_status(count_text(_total, int(_entries.size()), !_search->text().trimmed().isEmpty())
                    + QStringLiteral(", lade weitere …"));
    int page = _page + 1;
    // Ask again from the first image not shown; the ones already shown are
    // skipped when the page comes in.
    if (std::exchange(_deleted_since_page, false))
        page = std::min(page, int(_entries.size()) / PER_PAGE + 1);
    _asked_page = page;
    ++_pages_followed;
    const quint64 generation = _generation;
    // The job gets copies of all it needs and no pointer to the window, which may be gone by the
    // time it runs.
    _pool->start([session = _session, thumb_pool = _thumb_pool, record = _data, page,
                  search = _search->text().trimmed(), generation] {
        if (session->is_closed())
            return;
        PageResult result;
        try {
            result = fetch_page(record, page, search);
        } catch (const GalleryError &e) {
            result = e;
        } catch (const std::exception &e) {
            log().exception(logger::Level::Error, QStringLiteral("Galerie laden"), e);
            result = GalleryError(QStringLiteral("Galerie nicht geladen: %1").arg(error_text(e)));
        }
        session->deliver([&](GalleryWindow *window) { emit window->page_loaded(generation, result); });
        // The thumbnails load while the window's thread is still busy with
        // the page; they arrive after it, so their items exist by then.
        if (const auto *answer = std::get_if<QJsonObject>(&result)) {
            for (const QJsonValue &value : answer->value(QStringLiteral("images")).toArray())
                _queue_thumb(session, thumb_pool, record, text_of(value.toObject(), "image"), generation);
        }
    });
}

void GalleryWindow::_page_loaded(quint64 generation, const PageResult &result)
{
    if (generation != _generation || _closed)
        return;
    _loading = false;
    if (const auto *error = std::get_if<GalleryError>(&result)) {
        // _page stays as it was, so a later scroll asks for the same page again. Nothing retries
        // by itself, because the return skips the timer at the end.
        if (error->revoked())
            _signal_revoked();
        _set_status(error->message(), QStringLiteral("error"));
        return;
    }
    const QJsonObject &answer = std::get<QJsonObject>(result);
    // Missing counters read as page 1 of 1, which ends the loading.
    _page = answer.value(QStringLiteral("page")).toInt(1);
    _pages = answer.value(QStringLiteral("pages")).toInt(1);
    _total = answer.value(QStringLiteral("total")).toInt(0);
    const QJsonArray images = answer.value(QStringLiteral("images")).toArray();
    // Compared with the size afterwards to see whether the page brought anything new; entries
    // already known are skipped by _add_entry().
    const size_t known = _entries.size();
    _grid->setUpdatesEnabled(false);
    for (const QJsonValue &value : images)
        _add_entry(value.toObject());
    _grid->setUpdatesEnabled(true);
    // The counters are the service's word; following them must end. A page
    // that is not the one asked for, or that brings nothing new, ends the
    // loading, as does the bound on pages.
    if (_page < _pages) {
        QString why;
        if (_page < _asked_page)
            why = QStringLiteral("Seite %1 statt %2").arg(_page).arg(_asked_page);
        else if (_entries.size() == known)
            why = QStringLiteral("Seite %1 ohne neue Bilder").arg(_page);
        else if (_pages_followed >= MAX_PAGES_FOLLOWED)
            why = QStringLiteral("%1 Seiten geladen").arg(_pages_followed);
        if (!why.isEmpty()) {
            log().warning(QStringLiteral("Galerie: keine weiteren Seiten (%1, laut Server %2 Seiten)")
                              .arg(why)
                              .arg(_pages));
            // Makes _load_next() see the last page. If page 3 was asked for and the server answers
            // with page 2 of 10, _pages becomes 2 and no further request goes out.
            _pages = _page;
        }
    }
    _show_count();
    _update_buttons();
    // Lays the items out now, so that the scroll range already includes them when
    // _maybe_load_more() reads it. That check brings further pages until the window is filled.
    _grid->doItemsLayout();
    QTimer::singleShot(0, this, &GalleryWindow::_maybe_load_more);
}

void GalleryWindow::_add_entry(const QJsonObject &entry)
{
    const qint64 id = entry_id(entry);
    // Pages overlap when one is asked for again after a deletion or when images move between
    // requests, so a known id is normal here and not an error.
    if (_entries.count(id))
        return;
    const QString image = text_of(entry, "image");
    _entries.emplace(id, entry);
    // The name first, as the user knows the file, shortened in its middle
    // to the cell; date and days left share the line below.
    QString text = describe(entry).replace(QLatin1Char('\n'), QStringLiteral(" · "));
    if (const QString name = text_of(entry, "name"); !name.isEmpty())
        text = _grid->fontMetrics().elidedText(name, Qt::ElideMiddle, THUMB_SIZE.width() + 12)
               + QLatin1Char('\n') + text;
    auto *item = new QListWidgetItem(_placeholder, text);
    item->setData(ID_ROLE, id);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QStringList tip;
    if (!text_of(entry, "name").isEmpty())
        tip << text_of(entry, "name");
    if (!text_of(entry, "url").isEmpty())
        tip << text_of(entry, "url");
    tip << QStringLiteral("Aufrufe: %1").arg(entry.value(QStringLiteral("views")).toVariant().toLongLong());
    item->setToolTip(plain_text::tooltip(tip.join(QLatin1Char('\n'))));
    _grid->addItem(item);
    // The grid owns the item; this map only finds it by image key when its thumbnail arrives.
    _items[image] = item;
}

void GalleryWindow::_thumb_loaded(const QString &image, const QImage &thumb)
{
    if (_closed || thumb.isNull())
        return;
    // No item is found when the image was deleted while its thumbnail was loading.
    const auto it = _items.find(image);
    if (it == _items.end())
        return;
    // An image listed on two pages may be loaded twice; it is counted once.
    if (it->second->icon().cacheKey() == _placeholder.cacheKey())
        ++_thumbs_shown;
    it->second->setIcon(QIcon(QPixmap::fromImage(thumb)));
}

void GalleryWindow::_maybe_load_more()
{
    const QScrollBar *bar = _grid->verticalScrollBar();
    // With a maximum of 1000, loading starts at 880. A maximum of 0 means that everything fits and
    // no scrolling can happen, so the next page has to be requested without it.
    if (bar->maximum() == 0 || bar->value() >= bar->maximum() - LOAD_MORE_MARGIN)
        _load_next();
}

// The grid knows only ids; the data comes from _entries, and an item without an entry there is
// left out.
QList<QJsonObject> GalleryWindow::selected_entries() const
{
    QList<QJsonObject> result;
    for (const QListWidgetItem *item : _grid->selectedItems()) {
        const auto it = _entries.find(item->data(ID_ROLE).toLongLong());
        if (it != _entries.end())
            result << it->second;
    }
    return result;
}

void GalleryWindow::copy_selected(bool direct)
{
    QStringList links;
    for (const QJsonObject &entry : selected_entries()) {
        // An entry without a direct link gives its page link instead, so a mixed selection still
        // yields a link for each image that has one.
        const QString link = direct && !text_of(entry, "direct").isEmpty() ? text_of(entry, "direct")
                                                                              : text_of(entry, "url");
        if (!link.isEmpty())
            links << link;
    }
    if (links.isEmpty())
        return;
    if (!_copy_text(links.join(QLatin1Char('\n')))) {
        _set_status(QStringLiteral("Zwischenablage nicht erreichbar."), QStringLiteral("error"));
        return;
    }
    _set_status(links.size() == 1 ? QStringLiteral("Link kopiert.")
                                  : QStringLiteral("%1 Links kopiert.").arg(links.size()),
                QStringLiteral("ok"));
}

void GalleryWindow::open_selected()
{
    const QList<QJsonObject> entries = selected_entries().mid(0, OPEN_AT_MOST);
    for (const QJsonObject &entry : entries) {
        // Entries without a link are passed over, but the first failure ends the loop and leaves
        // its message in the status line.
        if (!text_of(entry, "url").isEmpty() && !_open(text_of(entry, "url")))
            return;
    }
}

bool GalleryWindow::_open(const QString &url)
{
    const utils_env::OpenResult opened = _open_url(url);
    if (!opened)
        _set_status(opened.error, QStringLiteral("error"));
    return opened.opened;
}

void GalleryWindow::delete_selected()
{
    const QList<QJsonObject> entries = selected_entries();
    // One deletion at a time. The test is needed besides the disabled button, because the Delete
    // key and the context menu also lead here.
    if (entries.isEmpty() || _deleting)
        return;
    if (!_confirm(this, QStringLiteral("Löschen"), delete_question(entries.size())))
        return;
    QList<qint64> ids;
    QStringList images;
    for (const QJsonObject &entry : entries) {
        if (ids.size() < DELETE_AT_MOST)
            ids << entry_id(entry);
        images << text_of(entry, "image");
    }
    _deleting = true;
    _delete_button->setEnabled(false);
    _set_status(QStringLiteral("Lösche …"));
    _pool->start([session = _session, record = _data, ids, images] {
        if (session->is_closed())
            return;
        DeleteResult result;
        try {
            result = delete_images(record, ids, images);
        } catch (const GalleryError &e) {
            result = e;
        } catch (const std::exception &e) {
            log().exception(logger::Level::Error, QStringLiteral("Galerie löschen"), e);
            result = GalleryError(QStringLiteral("Nicht gelöscht: %1").arg(error_text(e)));
        }
        session->deliver([&](GalleryWindow *window) { emit window->deleted(result); });
    });
}

// Removes only the ids the service reports as deleted, so images it refused stay in the grid. Ids
// no longer loaded, for instance after a new search, are skipped.
void GalleryWindow::_deleted(const DeleteResult &result)
{
    if (_closed)
        return;
    // Reset before _update_buttons() on either path, or the delete button would stay disabled.
    _deleting = false;
    if (const auto *error = std::get_if<GalleryError>(&result)) {
        if (error->revoked())
            _signal_revoked();
        _set_status(error->message(), QStringLiteral("error"));
        _update_buttons();
        return;
    }
    const QList<qint64> &ids = std::get<QList<qint64>>(result);
    for (const qint64 id : ids) {
        const auto it = _entries.find(id);
        if (it == _entries.end())
            continue;
        // Looked up while the entry still exists, since the image key comes from it.
        const auto item = _items.find(text_of(it->second, "image"));
        if (item != _items.end()) {
            // Deleting a list item also takes it out of its widget. The map entry has to go as
            // well, or a late thumbnail would write to freed memory.
            delete item->second;
            _items.erase(item);
        }
        _entries.erase(it);
    }
    _total = std::max(0, _total - int(ids.size()));
    // Later images have moved up across the page borders, so _load_next() must step back once to
    // avoid a gap. An earlier deletion not yet accounted for is kept.
    _deleted_since_page = _deleted_since_page || !ids.isEmpty();
    _set_status(ids.size() == 1 ? QStringLiteral("1 Bild gelöscht.")
                                : QStringLiteral("%1 Bilder gelöscht.").arg(ids.size()),
                QStringLiteral("ok"));
    _update_buttons();
}

void GalleryWindow::_show_context_menu(const QPoint &pos)
{
    const QList<QJsonObject> entries = selected_entries();
    if (entries.isEmpty())
        return;
    const bool any_direct = std::any_of(entries.begin(), entries.end(),
                                        [](const QJsonObject &e) { return !text_of(e, "direct").isEmpty(); });
    QMenu menu(this);
    menu.addAction(QStringLiteral("Link kopieren"), this, [this] { copy_selected(false); });
    if (any_direct)
        menu.addAction(QStringLiteral("Direktlink kopieren"), this, [this] { copy_selected(true); });
    menu.addAction(QStringLiteral("Im Browser öffnen"), this, &GalleryWindow::open_selected);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Löschen"), this, &GalleryWindow::delete_selected);
    // Blocks until the menu closes. The position is relative to the grid's viewport, not to the
    // grid or the window.
    menu.exec(_grid->viewport()->mapToGlobal(pos));
}

void GalleryWindow::_update_buttons()
{
    const QList<QJsonObject> selected = selected_entries();
    const auto has_direct = [](const QJsonObject &e) { return !text_of(e, "direct").isEmpty(); };
    const bool any = !selected.isEmpty();
    _copy_button->setEnabled(any);
    _open_button->setEnabled(any);
    _delete_button->setEnabled(any && !_deleting);
    // The direct link button is shown as soon as one loaded image has such a link, but enabled
    // only when a selected one has. This way it does not come and go with every click.
    bool loaded_direct = false;
    for (const auto &[id, entry] : _entries) {
        if (has_direct(entry)) {
            loaded_direct = true;
            break;
        }
    }
    _direct_button->setVisible(loaded_direct);
    _direct_button->setEnabled(std::any_of(selected.begin(), selected.end(), has_direct));
}

void GalleryWindow::_show_count()
{
    _set_status(count_text(_total, int(_entries.size()), !_search->text().trimmed().isEmpty()));
}

void GalleryWindow::_set_status(const QString &text, const QString &state)
{
    _status->setText(text);
    _status->setProperty("state", state);
    // Qt does not apply property-based style rules again when a property changes; removing and
    // setting the style makes the new state visible.
    _status->style()->unpolish(_status);
    _status->style()->polish(_status);
}

void GalleryWindow::_signal_revoked()
{
    // Several workers can find the sign-in gone at the same moment; the signal still goes out once
    // per opening, until showEvent() resets the flag.
    if (_closed || _revoked_sent)
        return;
    _revoked_sent = true;
    emit revoked();
}

}  // namespace snaplark::gallery
