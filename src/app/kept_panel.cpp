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
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace

KeptCapturesPanel::KeptCapturesPanel(QWidget *parent) : QWidget(parent) { hide(); }

// Made when the first capture is kept: most starts have none, and a start
// pays for no list it never shows.
void KeptCapturesPanel::_build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    title = new QLabel(this);
    title->setObjectName(QStringLiteral("section"));
    layout->addWidget(title);

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("keptList"));
    list->setIconSize(ICON_SIZE);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setToolTip(QStringLiteral("Diese Aufnahmen kamen nicht beim Dienst an."));
    layout->addWidget(list);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    retry_button = new QPushButton(QStringLiteral("Hochladen"), this);
    retry_button->setToolTip(QStringLiteral("Die gewählte Aufnahme erneut hochladen"));
    save_button = new QPushButton(QStringLiteral("Speichern …"), this);
    discard_button = new QPushButton(QStringLiteral("Verwerfen"), this);
    discard_button->setObjectName(QStringLiteral("dangerButton"));
    buttons->addWidget(retry_button, 1);
    buttons->addWidget(save_button);
    buttons->addWidget(discard_button);
    layout->addLayout(buttons);

    connect(retry_button, &QPushButton::clicked, this, [this] { emit retry(selected()); });
    connect(save_button, &QPushButton::clicked, this, [this] { emit save(selected()); });
    connect(discard_button, &QPushButton::clicked, this, [this] { emit discard(selected()); });
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { emit retry(selected()); });
}

void KeptCapturesPanel::refresh()
{
    const QList<kept_captures::Kept> kept = kept_captures::list();
    if (!list && kept.isEmpty())
        return;
    if (!list)
        _build();
    const QString was = list->currentItem() ? list->currentItem()->data(PATH_ROLE).toString() : QString();
    const int before = list->count();
    list->clear();
    for (const kept_captures::Kept &one : kept) {
        auto *item = new QListWidgetItem(preview(one.thumb), when(one.taken), list);
        item->setData(PATH_ROLE, one.path);
        item->setToolTip(QFileInfo(one.path).fileName());
        if (one.path == was)
            list->setCurrentItem(item);
    }
    if (!list->currentItem() && list->count() > 0)
        list->setCurrentRow(0);
    title->setText(list->count() == 1 ? QStringLiteral("Nicht hochgeladen (1 Aufnahme)")
                                      : QStringLiteral("Nicht hochgeladen (%1 Aufnahmen)").arg(list->count()));
    _fit_list();
    setVisible(list->count() > 0);
    if (list->count() != before)
        emit resized();
}

QString KeptCapturesPanel::selected() const
{
    if (!list)
        return {};
    const QListWidgetItem *item = list->currentItem() ? list->currentItem() : list->item(0);
    return item ? item->data(PATH_ROLE).toString() : QString();
}

int KeptCapturesPanel::count() const { return list ? list->count() : 0; }

void KeptCapturesPanel::_fit_list()
{
    const int rows = qBound(1, list->count(), VISIBLE_ROWS);
    const int hinted = list->sizeHintForRow(0);
    const int row = hinted > 0 ? hinted : ICON_SIZE.height() + 6;
    list->setFixedHeight(rows * row + 2 * list->frameWidth() + 2);
}

}  // namespace snaplark::app
