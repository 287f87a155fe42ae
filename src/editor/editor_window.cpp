#include "editor_window.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "canvas.h"
#include "config.h"
#include "controls.h"
#include "constants.h"
#include "editor_services.h"
#include "image_file.h"
#include "theme.h"
#include "tool_panel.h"

namespace snaplark::editor {

namespace {

QPushButton *plain_button(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

QSize editor_window_size(const QSize &image, const QSize &available)
{
    const int w = std::min(int(0.85 * available.width()), std::max(760, image.width() + 60));
    const int h = std::min(int(0.85 * available.height()), std::max(520, image.height() + 140));
    return QSize(w, h);
}

ImageEditor::ImageEditor(const QImage &image, config::Config *config, QWidget *parent, const QString &file_path)
    : QDialog(parent), file_path(file_path), config(config), ocr_available(services::ocr_available())
{
    ask_save_path = [](QWidget *p, const QString &title, const QString &initial, const QString &filters) {
        return QFileDialog::getSaveFileName(p, title, initial, filters);
    };
    setWindowTitle(file_path.isEmpty()
                       ? QStringLiteral("Snaplark bearbeiten")
                       : QStringLiteral("Snaplark bearbeiten – %1").arg(QFileInfo(file_path).fileName()));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    panel = new ToolPanel(config, this);
    canvas = new Canvas(image, panel, nullptr,
                        [this](const QString &phase, const QPoint &global) { _pan(phase, global); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addWidget(panel);

    scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("editorScroll"));
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setWidget(canvas);
    for (QWidget *w : {static_cast<QWidget *>(scroll), scroll->viewport()}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, QColor(theme::FIELD));
        palette.setColor(QPalette::Base, QColor(theme::FIELD));
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    layout->addWidget(scroll, 1);

    _bottom_row = new QHBoxLayout();
    _build_bottom_row(_bottom_row);
    layout->addLayout(_bottom_row);
    _install_shortcuts();

    QWidget *tools = panel->tool_buttons.first()->parentWidget();
    _labelled_tools = tools->minimumSizeHint().width();
    _bar_rest = panel->minimumSizeHint().width() - _labelled_tools
                - panel->options->currentWidget()->minimumSizeHint().width();

    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1280, 800);
    resize(editor_window_size(canvas->base.size(), available));
    _fit_bars();
    set_zoom(1.0);
}

// Labelled tool buttons alone take over 800 pixels; where the window is
// narrower the bar shows icons, and the hint gives way to the buttons below
// the image, so the window keeps its size. Labels are shown only where they
// fit beside the widest option page: showing a page widens the window at
// once, before any signal could switch the labels off.
void ImageEditor::_fit_bars()
{
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    const bool icon_only = panel->tool_buttons.first()->text().isEmpty();
    int page = 0;
    for (int i = 0; i < panel->options->count(); ++i)
        page = std::max(page, panel->options->widget(i)->minimumSizeHint().width());
    const bool fits = _labelled_tools + page + _bar_rest <= room;
    if (fits == icon_only)
        panel->set_icon_only(!fits);

    int taken = 0;
    int items = 0;
    for (int i = 0; i < _bottom_row->count(); ++i) {
        QWidget *w = _bottom_row->itemAt(i)->widget();
        if (w && w != hint && !w->isHidden()) {
            taken += w->minimumSizeHint().width();
            ++items;
        }
    }
    const int spacing = std::max(0, _bottom_row->spacing());
    hint->setVisible(room - taken - items * spacing >= 160);
}

void ImageEditor::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    _fit_bars();
}

void ImageEditor::_build_bottom_row(QHBoxLayout *row)
{
    zoom_label = new QLabel(this);
    zoom_label->setObjectName(QStringLiteral("hint"));
    row->addWidget(zoom_label);
    QPushButton *fit_button = plain_button(QStringLiteral("Einpassen"), this);
    connect(fit_button, &QPushButton::clicked, this, &ImageEditor::fit);
    row->addWidget(fit_button);
    QPushButton *full = plain_button(QStringLiteral("100 %"), this);
    connect(full, &QPushButton::clicked, this, [this] { set_zoom(1.0); });
    row->addWidget(full);

    hint = new QLabel(panel->hint_text(), this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    // A wrapped label asks for its full one-line width; let it wrap instead of
    // widening the window. Below 160 pixels it is hidden (see _fit_bars).
    hint->setMinimumWidth(160);
    // The row is as high as its buttons; give the longest hints room for three
    // lines, and the whole text as tool tip where even that is too short.
    hint->ensurePolished();
    hint->setMinimumHeight(3 * hint->fontMetrics().lineSpacing());
    hint->setToolTip(hint->text());
    connect(panel, &ToolPanel::hintChanged, hint, [this](const QString &text) {
        hint->setText(text);
        hint->setToolTip(text);
    });
    row->addWidget(hint, 1);

    QPushButton *discard = plain_button(QStringLiteral("Verwerfen"), this);
    discard->setToolTip(panel->key_label(QStringLiteral("cancel")));
    connect(discard, &QPushButton::clicked, this, &ImageEditor::reject);
    row->addWidget(discard);

    QPushButton *copy_button = plain_button(QStringLiteral("Kopieren"), this);
    copy_button->setToolTip(
        QStringLiteral("In die Zwischenablage, ohne Hochladen (%1)").arg(panel->key_label(QStringLiteral("copy"))));
    connect(copy_button, &QPushButton::clicked, this, &ImageEditor::copy);
    row->addWidget(copy_button);

    if (ocr_available) {
        QPushButton *ocr = plain_button(QStringLiteral("Text"), this);
        ocr->setToolTip(QStringLiteral("Text erkennen und kopieren, ohne Hochladen (%1)")
                            .arg(panel->key_label(QStringLiteral("ocr"))));
        connect(ocr, &QPushButton::clicked, this, &ImageEditor::recognize_text);
        row->addWidget(ocr);
    }

    auto *save = new QToolButton(this);
    save->setText(QStringLiteral("Speichern"));
    save->setPopupMode(QToolButton::MenuButtonPopup);
    save->setToolTip(QString::fromUtf8("Lokal speichern (Strg+S) / Speichern unter … (Strg+Umschalt+S)"));
    auto *menu = new QMenu(save);
    menu->addAction(QStringLiteral("Lokal speichern"), this, &ImageEditor::save_locally);
    menu->addAction(QString::fromUtf8("Speichern unter …"), this, &ImageEditor::save_as);
    save->setMenu(menu);
    // Dressed like the push buttons beside it.
    save->setStyleSheet(QStringLiteral(
        "QToolButton { background: transparent; color: %1; border: 1px solid %2; border-radius: %3;"
        " padding: 5px 12px; padding-right: 24px; font-weight: 600; }"
        "QToolButton:hover { border-color: %4; }"
        "QToolButton::menu-button { border-left: 1px solid %2; width: 18px; }")
                            .arg(theme::PAPER, theme::LINE, theme::RADIUS, theme::SAFELIGHT));
    connect(save, &QToolButton::clicked, this, &ImageEditor::save_locally);
    row->addWidget(save);

    QPushButton *upload = plain_button(QStringLiteral("Hochladen"), this);
    upload->setObjectName(QStringLiteral("primaryButton"));
    upload->setToolTip(panel->key_label(QStringLiteral("upload")));
    connect(upload, &QPushButton::clicked, this, &ImageEditor::accept);
    row->addWidget(upload);
}

void ImageEditor::_install_shortcuts()
{
    Handlers extra = {
        {QStringLiteral("upload"), [this] { accept(); }},
        {QStringLiteral("copy"), [this] { copy(); }},
        {QStringLiteral("cancel"), [this] { reject(); }},
        {QStringLiteral("zoom_in"), [this] { zoom(1.25); }},
        {QStringLiteral("zoom_out"), [this] { zoom(0.8); }},
        {QStringLiteral("zoom_fit"), [this] { fit(); }},
    };
    if (ocr_available)
        extra.insert(QStringLiteral("ocr"), [this] { recognize_text(); });
    panel->install_shortcuts(this, extra);
    auto *save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    connect(save, &QShortcut::activated, this, &ImageEditor::save_locally);
    auto *save_as_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), this);
    connect(save_as_shortcut, &QShortcut::activated, this, &ImageEditor::save_as);
}

EditResult ImageEditor::edit(const QImage &image, config::Config *config, QWidget *parent, const QString &file_path)
{
    ImageEditor window(image, config, parent, file_path);
    // Modal before the first show: exec() on a window already shown leaves it modeless.
    window.setWindowModality(Qt::ApplicationModal);
    window.show();
    window.raise();
    window.activateWindow();
    if (window.exec() != QDialog::Accepted)
        return {QImage(), window.action};
    return {window.result_image, window.action};
}

void ImageEditor::fit()
{
    const QSize view = scroll->viewport()->size();
    const QSize image = canvas->base.size();
    if (image.width() <= 0 || image.height() <= 0)
        return;
    set_zoom(std::min({1.0, (view.width() - 4.0) / image.width(), (view.height() - 4.0) / image.height()}));
}

void ImageEditor::zoom(double factor) { set_zoom(canvas->scale * factor); }

void ImageEditor::set_zoom(double scale)
{
    canvas->set_scale(scale);
    zoom_label->setText(QStringLiteral("%1 %").arg(std::lround(canvas->scale * 100)));
}

void ImageEditor::_pan(const QString &phase, const QPoint &global)
{
    if (phase == QLatin1String("start")) {
        _pan_start = std::make_tuple(global, scroll->horizontalScrollBar()->value(),
                                     scroll->verticalScrollBar()->value());
        return;
    }
    if (!_pan_start)
        return;
    const auto &[origin, h, v] = *_pan_start;
    scroll->horizontalScrollBar()->setValue(h - (global.x() - origin.x()));
    scroll->verticalScrollBar()->setValue(v - (global.y() - origin.y()));
    if (phase == QLatin1String("end"))
        _pan_start.reset();
}

void ImageEditor::_finish_result()
{
    canvas->commit_text();
    panel->save_settings();
    result_image = canvas->result();
}

void ImageEditor::accept()
{
    _finish_result();
    if (action == QLatin1String("copy"))
        services::copy_image(result_image);
    QDialog::accept();
}

void ImageEditor::copy()
{
    action = QStringLiteral("copy");
    accept();
}

void ImageEditor::recognize_text()
{
    action = QStringLiteral("ocr");
    accept();
}

QString ImageEditor::suggested_name() const
{
    QString pattern = config ? config->get(QStringLiteral("filename_pattern"), QString()).toString() : QString();
    if (pattern.isEmpty())
        pattern = constants::DEFAULT_FILENAME_PATTERN;
    QString name = services::format_file_name(pattern);
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".png");
    return name;
}

void ImageEditor::_warn(const QString &text)
{
    QMessageBox::warning(this, QStringLiteral("Fehler beim Speichern"), text);
}

void ImageEditor::save_locally()
{
    _finish_result();
    if (!file_path.isEmpty()) {
        if (write_image_file(result_image, file_path)) {
            action = QStringLiteral("saved");
            QDialog::accept();
        } else {
            _warn(QStringLiteral("Datei konnte nicht überschrieben werden:\n%1").arg(file_path));
        }
        return;
    }
    const QString folder =
        config ? config->get(QStringLiteral("local_save_path"), QString()).toString() : QString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        const QString target = QDir(folder).filePath(suggested_name());
        if (QDir().mkpath(QFileInfo(target).absolutePath()) && write_image_file(result_image, target)) {
            action = QStringLiteral("saved");
            QDialog::accept();
            return;
        }
    }
    save_as();
}

void ImageEditor::save_as()
{
    _finish_result();
    QString initial = file_path;
    if (initial.isEmpty()) {
        const QString folder =
            config ? config->get(QStringLiteral("local_save_path"), QString()).toString() : QString();
        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        const QString dir = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder
                            : QFileInfo(pictures).isDir()                   ? pictures
                                                                            : QDir::homePath();
        initial = QDir(dir).filePath(suggested_name());
    }
    QString path = ask_save_path(this, QStringLiteral("Screenshot speichern unter"), initial,
                                 QStringLiteral("Bilder (*.png *.jpg *.jpeg *.webp *.bmp);;Alle Dateien (*)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    if (write_image_file(result_image, path)) {
        action = QStringLiteral("saved");
        QDialog::accept();
    } else {
        _warn(QStringLiteral("Datei konnte nicht gespeichert werden:\n%1").arg(path));
    }
}

void ImageEditor::reject()
{
    if (canvas->text_input()) {
        canvas->cancel_text();
        return;
    }
    if (!canvas->marks.isEmpty()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Verwerfen"),
            QString::fromUtf8("Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    panel->save_settings();
    QDialog::reject();
}

void ImageEditor::keyPressEvent(QKeyEvent *event)
{
    // Closing goes through the key map's cancel binding and the discard button only.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ImageEditor::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (_fit_on_show) {
        _fit_on_show = false;
        fit();
    }
}

}  // namespace snaplark::editor
