#pragma once

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QToolButton>
#include <QWidget>

class QSlider;
class QSpinBox;

namespace snaplark::editor {

// Slider and spin box on one value; the spin box owns it.
class SizeControl : public QWidget
{
    Q_OBJECT

public:
    SizeControl(int minimum, int maximum, int value, const QString &suffix = QStringLiteral(" px"),
                const QString &tooltip = QString::fromUtf8("Größe"), QWidget *parent = nullptr);

    int value() const;
    void setValue(int value);
    // One wheel notch or size shortcut: the step grows with the value.
    void step(int steps);

    QSlider *slider() const { return _slider; }
    QSpinBox *spin_box() const { return _spin; }

signals:
    void valueChanged(int value);

private:
    QSlider *_slider;
    QSpinBox *_spin;
};

class ColorButton : public QToolButton
{
    Q_OBJECT

public:
    explicit ColorButton(const QColor &color, const QString &title, QWidget *parent = nullptr);

    QColor color() const { return _color; }
    void set_color(const QColor &color);
    void pick();

signals:
    void colorChanged(const QColor &color);

private:
    void _fill_menu();
    void _update_icon();

    QColor _color;
    QString _title;
};

// The installed font families, each shown in its own face. Qt's font combo
// box reads its two font-type icons with the image format left open, which
// loads and keeps every installed image plugin (about 1.5 MB) for good.
class FontFamilyBox : public QComboBox
{
    Q_OBJECT

public:
    explicit FontFamilyBox(QWidget *parent = nullptr);

    QFont currentFont() const { return QFont(currentText()); }
    // The family itself, else the one the font resolves to.
    void setCurrentFont(const QFont &font);

signals:
    void currentFontChanged(const QFont &font);
};

// Pages side by side with only the current one visible, so the bar takes the
// size of the visible page (a stacked widget takes the largest page's size).
class OptionPages : public QWidget
{
    Q_OBJECT

public:
    explicit OptionPages(QWidget *parent = nullptr);

    void addWidget(QWidget *page);
    void setCurrentIndex(int index);
    int currentIndex() const { return _current; }
    QWidget *currentWidget() const;
    int count() const { return _pages.size(); }
    QWidget *widget(int index) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVector<QWidget *> _pages;
    int _current = 0;
};

QIcon tool_icon(const QString &tool);
QIcon history_icon(bool redo);

}  // namespace snaplark::editor
