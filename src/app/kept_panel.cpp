/*
 * Shows the captures the kept_captures store holds and offers upload, save and discard for the
 * selected one. The panel itself acts on nothing: it emits the chosen path, and whoever is
 * connected does the work. `refresh` is the one method that reads the store; it makes the widgets
 * on the first non-empty result, refills the list, restores the selection and fits the height.
 * Until then the child pointers are null, which `selected` and `count` allow for.
 */
#include "kept_panel.h"

#include <QDate>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "kept_captures.h"

namespace snaplark::app {

namespace {

constexpr int PATH_ROLE = Qt::UserRole;
constexpr int VISIBLE_ROWS = 3;
const QSize ICON_SIZE(48, 32);

// Goes by calendar day, not by hours passed: a capture taken at 23:50:00 and listed at 00:10 reads
// "Gestern, 23:50:00".
QString when(const QDateTime &taken)
{
    const QDate today = QDate::currentDate();
    const QString time = taken.toString(QStringLiteral("HH:mm:ss"));
    if (taken.date() == today)
        return QStringLiteral("Heute, %1").arg(time);
    if (taken.date() == today.addDays(-1))
        return QStringLiteral("Gestern, %1").arg(time);
    return QStringLiteral("%1, %2").arg(taken.toString(QStringLiteral("dd.MM.yyyy")), time);
}

QIcon preview(const QString &thumb)
{
    QImageReader reader(thumb, "png");
    reader.setAutoDetectImageFormat(false);
    // A missing or damaged thumbnail reads as a null image; the row then has an empty icon and
    // keeps its text.
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace

// Hidden explicitly, so that showing the parent does not bring up an empty panel; `refresh`
// decides from then on.
KeptCapturesPanel::KeptCapturesPanel(QWidget *parent) : QWidget(parent) { hide(); }

// Made when the first capture is kept: most starts have none, and a start
// pays for no list it never shows.
void KeptCapturesPanel::_build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("section"));
    layout->addWidget(_title);

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("keptList"));
    _list->setIconSize(ICON_SIZE);
    _list->setUniformItemSizes(true);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setToolTip(QStringLiteral("Diese Aufnahmen kamen nicht beim Dienst an."));
    layout->addWidget(_list);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    _retry_button = new QPushButton(QStringLiteral("Hochladen"), this);
    _retry_button->setToolTip(QStringLiteral("Die gewählte Aufnahme erneut hochladen"));
    _save_button = new QPushButton(QStringLiteral("Speichern …"), this);
    _discard_button = new QPushButton(QStringLiteral("Verwerfen"), this);
    _discard_button->setObjectName(QStringLiteral("dangerButton"));
    buttons->addWidget(_retry_button, 1);
    buttons->addWidget(_save_button);
    buttons->addWidget(_discard_button);
    layout->addLayout(buttons);

    connect(_retry_button, &QPushButton::clicked, this, [this] { emit retry(selected()); });
    connect(_save_button, &QPushButton::clicked, this, [this] { emit save(selected()); });
    connect(_discard_button, &QPushButton::clicked, this, [this] { emit discard(selected()); });
    connect(_list, &QListWidget::itemDoubleClicked, this, [this] { emit retry(selected()); });
}

void KeptCapturesPanel::refresh()
{
    const QList<kept_captures::Kept> kept = kept_captures::list();
    // Only a panel that was never built stops here. A built one goes on with an empty result, to
    // clear its rows and hide itself.
    if (!_list && kept.isEmpty())
        return;
    if (!_list)
        _build();
    // Remembered by path, because clear() deletes the items and a row number may mean another
    // capture afterwards.
    const QString was = _list->currentItem() ? _list->currentItem()->data(PATH_ROLE).toString() : QString();
    const int before = _list->count();
    _list->clear();
    for (const kept_captures::Kept &one : kept) {
        // Passing the list as parent appends the item and hands over its ownership.
        auto *item = new QListWidgetItem(preview(one.thumb), when(one.taken), _list);
        item->setData(PATH_ROLE, one.path);
        item->setToolTip(QFileInfo(one.path).fileName());
        if (one.path == was)
            _list->setCurrentItem(item);
    }
    if (!_list->currentItem() && _list->count() > 0)
        _list->setCurrentRow(0);
    _title->setText(_list->count() == 1 ? QStringLiteral("Nicht hochgeladen (1 Aufnahme)")
                                      : QStringLiteral("Nicht hochgeladen (%1 Aufnahmen)").arg(_list->count()));
    _fit_list();
    setVisible(_list->count() > 0);
    // Only the number is compared: one capture replaced by another leaves the height as it was.
    if (_list->count() != before)
        emit resized();
}

QString KeptCapturesPanel::selected() const
{
    if (!_list)
        return {};
    // For an empty list item(0) is null, which ends in an empty path.
    const QListWidgetItem *item = _list->currentItem() ? _list->currentItem() : _list->item(0);
    return item ? item->data(PATH_ROLE).toString() : QString();
}

int KeptCapturesPanel::count() const { return _list ? _list->count() : 0; }

void KeptCapturesPanel::_fit_list()
{
    // One capture gives one row, two give two, five give three and a scroll bar. Zero counts as
    // one, but the panel is hidden then.
    const int rows = qBound(1, _list->count(), VISIBLE_ROWS);
    const int hinted = _list->sizeHintForRow(0);
    // The hint is -1 without a row; the icon's height then stands in, 32 + 6 = 38. Three such rows
    // with a frame of 1 make 3 * 38 + 2 + 2 = 118.
    const int row = hinted > 0 ? hinted : ICON_SIZE.height() + 6;
    _list->setFixedHeight(rows * row + 2 * _list->frameWidth() + 2);
}

}  // namespace snaplark::app
