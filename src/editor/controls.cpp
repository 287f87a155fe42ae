/*
 * Implements the small widgets from which tool options are set: sizes, fonts, colours and the
 * pages that hold such controls. Each value control sends its changes through a single place that
 * emits its signal, so a change made by code is announced like one made by the user. The page
 * container shows at most one page and passes layout changes up to its parents, so that the
 * surrounding bar follows the size of the visible page.
 */
#include "controls.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QWidgetAction>

#include "marks.h"
#include "theme.h"

namespace snaplark::editor {

// The spin box holds the value and the slider mirrors it; value(), setValue() and step() go
// through the spin box alone.
SizeControl::SizeControl(int minimum, int maximum, int value, const QString &suffix, const QString &tooltip,
                         QWidget *parent)
    : QWidget(parent), _slider(new QSlider(Qt::Horizontal, this)), _spin(new QSpinBox(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _slider->setFixedWidth(120);
    _spin->setFixedWidth(72);
    // A horizontal slider asks to expand, which would make the whole control
    // take a share of any spare room and pull slider and spin box apart.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    _slider->setRange(minimum, maximum);
    _spin->setRange(minimum, maximum);
    _spin->setSuffix(suffix);
    _slider->setToolTip(tooltip);
    _spin->setToolTip(tooltip);
    // Set before the connections exist, so building the control emits nothing. The spin box limits
    // the value to its range and the slider takes over the result.
    _spin->setValue(value);
    _slider->setValue(_spin->value());
    layout->addWidget(_slider);
    layout->addWidget(_spin);
    // The two widgets update each other without looping, because neither emits when its value
    // stays the same. Dragging to 20 sets the spin box, whose handler sets the slider to the 20 it
    // already has, and valueChanged goes out once.
    connect(_slider, &QSlider::valueChanged, _spin, &QSpinBox::setValue);
    connect(_spin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        _slider->setValue(v);
        emit valueChanged(v);
    });
}

int SizeControl::value() const { return _spin->value(); }

void SizeControl::setValue(int value) { _spin->setValue(value); }

void SizeControl::step(int steps)
{
    // One step is 12 percent of the current value but at least 1: two steps up from 50 give 62,
    // and one from 4 gives 5. The spin box stops the result at its limits.
    const int size = std::max(1, int(std::lround(value() * 0.12)));
    _spin->setValue(value() + steps * size);
}

namespace {

// Shows each family name in its own typeface while keeping the row height independent of it.
class FamilyDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Rows are sized in the list's own font: measuring each family would open
    // every installed font file as soon as the list is laid out.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain = option;
        // Named with its class on purpose: a plain call would reach the override below and load
        // the family's font.
        QStyledItemDelegate::initStyleOption(&plain, index);
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &plain, QSize(), widget);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString family = index.data().toString();
        // Symbol fonts would show their name as symbols.
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase().writingSystems(family);
        // Families without Latin letters, and symbol fonts, keep the list's own font so that their
        // names stay readable.
        if (!systems.contains(QFontDatabase::Latin) || systems.contains(QFontDatabase::Symbol))
            return;
        QFont face(family);
        // Keeps the list's text size; only the typeface changes.
        face.setPointSizeF(option->font.pointSizeF());
        option->font = face;
    }
};

}  // namespace

FontFamilyBox::FontFamilyBox(QWidget *parent) : QComboBox(parent)
{
    const QFontDatabase fonts;
    QStringList families;
    // Private families are system fonts that are not meant to be chosen by users.
    for (const QString &family : fonts.families())
        if (!fonts.isPrivateFamily(family))
            families << family;
    addItems(families);
    setItemDelegate(new FamilyDelegate(this));
    // Connected after the list is filled, since adding the first items selects one and would
    // otherwise emit currentFontChanged during construction.
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { emit currentFontChanged(currentFont()); });
}

void FontFamilyBox::setCurrentFont(const QFont &font)
{
    // Looks for the requested name first, ignoring case, then for the family the system really
    // uses in its place, which differs for aliases and fonts that are not installed. If neither is
    // listed, the selection stays.
    int index = findText(font.family(), Qt::MatchFixedString);
    if (index < 0)
        index = findText(QFontInfo(font).family(), Qt::MatchFixedString);
    if (index >= 0)
        setCurrentIndex(index);
}

// An invalid colour is replaced by red, so the button starts with one it can show and return.
ColorButton::ColorButton(const QColor &color, const QString &title, QWidget *parent)
    : QToolButton(parent), _color(color.isValid() ? color : QColor(Qt::red)), _title(title)
{
    setObjectName(QStringLiteral("colorButton"));
    setFixedSize(34, 28);
    setToolTip(QStringLiteral("Farbe"));
    setPopupMode(QToolButton::InstantPopup);
    setIconSize(QSize(18, 18));
    // Filled when first opened: a toolbar holds several of these, and styling
    // their swatches was over a third of what building a capture's toolbar
    // allocated.
    auto *menu = new QMenu(this);
    connect(menu, &QMenu::aboutToShow, this, &ColorButton::_fill_menu);
    setMenu(menu);
    _update_icon();
}

void ColorButton::_fill_menu()
{
    QMenu *menu = this->menu();
    // Called each time the menu is about to open, but the entries are built only the first time.
    if (!menu->isEmpty())
        return;
    auto *grid_host = new QWidget(menu);
    auto *grid = new QGridLayout(grid_host);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(4);
    for (int i = 0; i < SWATCHES.size(); ++i) {
        const QString hex = SWATCHES[i];
        auto *swatch = new QPushButton(grid_host);
        swatch->setObjectName(QStringLiteral("swatch"));
        swatch->setFixedSize(22, 22);
        swatch->setToolTip(hex);
        swatch->setFocusPolicy(Qt::NoFocus);
        swatch->setStyleSheet(QStringLiteral("QPushButton#swatch { background: %1; border: 1px solid %2; "
                                             "padding: 0; border-radius: 0; }"
                                             "QPushButton#swatch:hover { border: 2px solid %3; }")
                                  .arg(hex, theme::LINE, theme::SAFELIGHT));
        // `hex` is captured by value because the click comes long after the loop. The menu is
        // closed by hand, as a click on a button inside it does not trigger a menu action.
        connect(swatch, &QPushButton::clicked, this, [this, menu, hex] {
            set_color(QColor(hex));
            menu->close();
        });
        // Six swatches to a row: index 8 lands in row 1, column 2.
        grid->addWidget(swatch, i / 6, i % 6);
    }
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(grid_host);
    menu->addAction(action);
    menu->addSeparator();
    menu->addAction(QString::fromUtf8("Weitere Farben …"), this, &ColorButton::pick);
}

// Swatches and the dialog both end here. An invalid colour is ignored, while setting the present
// colour again still emits colorChanged.
void ColorButton::set_color(const QColor &color)
{
    if (!color.isValid())
        return;
    _color = color;
    _update_icon();
    emit colorChanged(_color);
}

void ColorButton::pick()
{
    QColorDialog dialog(_color, this);
    dialog.setWindowTitle(_title);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec() blocks until the dialog closes; cancelling leaves the colour alone and emits nothing.
    if (dialog.exec() == QDialog::Accepted)
        set_color(dialog.selectedColor());
}

void ColorButton::_update_icon()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(_color);
    QPainter painter(&pixmap);
    painter.setPen(QColor(theme::LINE));
    // The outline adds a pixel to the right and bottom, so 17 reaches the last row and column of
    // the 18 pixel square.
    painter.drawRect(0, 0, 17, 17);
    painter.end();
    setIcon(QIcon(pixmap));
}

// All pages sit in one row, but hidden widgets take no room in a layout, so the visible page has
// it to itself.
OptionPages::OptionPages(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void OptionPages::addWidget(QWidget *page)
{
    page->setParent(this);
    // Must come after setParent(), which hides the widget, and before the append, while the list
    // size is still the index this page will get.
    page->setVisible(_pages.size() == _current);
    page->installEventFilter(this);
    layout()->addWidget(page);
    _pages.append(page);
}

void OptionPages::setCurrentIndex(int index)
{
    // Kept even when no page has this index yet: all are hidden then, and a page added later at
    // that position shows at once.
    _current = index;
    // Hide first: two pages visible at once, even for a moment, would widen
    // the window for good.
    for (int i = 0; i < _pages.size(); ++i) {
        if (i != index)
            _pages[i]->setVisible(false);
    }
    if (QWidget *page = widget(index))
        page->setVisible(true);
}

QWidget *OptionPages::currentWidget() const { return widget(_current); }

QWidget *OptionPages::widget(int index) const
{
    // Gives null outside the list, which setCurrentIndex() and currentWidget() rely on.
    return index >= 0 && index < _pages.size() ? _pages[index] : nullptr;
}

// Receives the events of every page added, and only watches them: the layout request still reaches
// the page. From this widget up to, but not including, the window, cached layout sizes are dropped
// and each parent is told that the size hint may have changed.
bool OptionPages::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // Let the bar grow and shrink with the visible page.
        for (QWidget *w = this; w && !w->isWindow(); w = w->parentWidget()) {
            if (w->layout())
                w->layout()->invalidate();
            w->updateGeometry();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace snaplark::editor
