#pragma once

#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace snaplark::app {

// Sets a property the style sheet selects on, and has the widget drawn anew.
inline void set_style_property(QWidget *widget, const char *name, const QVariant &value)
{
    widget->setProperty(name, value);
    // A widget not polished yet reads the property when it first shows.
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace snaplark::app
