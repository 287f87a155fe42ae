/*
 * Runs one image edit in a modal dialog and hands back the annotated picture with a word for what
 * to do with it. _build() makes the tool panel, canvas, bottom row and shortcuts for an image, and
 * clear() takes them away again, so one window can serve several edits. Buttons and shortcuts end
 * in accept(), reject() or a save method; those that close with a picture first store it through
 * _finish_result() and leave the choice in _action, which run() returns. EditorKeeper holds a
 * cleared window between edits until its timer lets it go.
 */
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
#include <QPointer>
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
#include "paths.h"
#include "plain_text.h"
#include "privacy_guard.h"
#include "theme.h"
#include "tool_panel.h"

namespace snaplark::editor {

namespace {

// In a dialog, push buttons are auto-default, so Enter could press one of them. Both properties
// are switched off to keep Enter from closing the editor.
QPushButton *plain_button(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

// The image plus room for the bars, at least 760 x 520, but the 85 % cap wins over both. On 2000 x
// 1000 available, an image of 1000 x 600 gives 1060 x 740, one of 200 x 100 gives 760 x 520, and
// one of 4000 x 3000 gives 1700 x 850.
QSize editor_window_size(const QSize &image, const QSize &available)
{
    const int w = std::min(int(0.85 * available.width()), std::max(760, image.width() + 60));
    const int h = std::min(int(0.85 * available.height()), std::max(520, image.height() + 140));
    return QSize(w, h);
}

// Only what outlasts a reload is set here: the window flags and the config, which may be null.
// Everything that belongs to the image is left to _build().
ImageEditor::ImageEditor(const QImage &image, config::Config *config, QWidget *parent, const QString &file_path)
    : QDialog(parent), _config(config)
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    _build(image, file_path);
}

void ImageEditor::reload(const QImage &image, const QString &file_path_)
{
    // Has to come first: a widget takes no second layout while it has one, and _build() appends to
    // the part lists. Clearing an already cleared window does no harm.
    clear();
    _build(image, file_path_);
}

void ImageEditor::clear()
{
    // Everything an edit built or changed goes; the window itself (its native
    // window and drawing surface) stays.
    delete layout();  // with its rows; the widgets are the window's own children
    // Deleting one child can take others in the list with it. The QPointers turn null then, so
    // nothing is deleted twice.
    QList<QPointer<QObject>> owned;
    for (QObject *child : children())
        owned << child;
    for (const QPointer<QObject> &child : owned)
        if (child && (child->isWidgetType() || qobject_cast<QShortcut *>(child)))
            delete child.data();
    _panel = nullptr;
    _canvas = nullptr;
    _guard = nullptr;
    _scroll = nullptr;
    _zoom_label = nullptr;
    _hint = nullptr;
    _layout = nullptr;
    _bottom_row = nullptr;
    _action_row = nullptr;
    _zoom_parts.clear();
    _action_parts.clear();
    _bottom_split = false;
    _labelled_tools = _icon_tools = _widest_page = _bar_rest = 0;
    _pan_start.reset();
    // The next showEvent() fits the new image once more.
    _fit_on_show = true;
    _action = QStringLiteral("upload");
    _result_image = QImage();
    // The minimum was measured for the last edit's bars; _build() sets a new one.
    setMinimumSize(0, 0);
    _file_path.clear();
    setWindowTitle(QStringLiteral("Snaplark bearbeiten"));  // the last file's name stays with nobody
}

void ImageEditor::_build(const QImage &image, const QString &file_path_)
{
    _file_path = file_path_;
    _ocr_available = services::ocr_available();
    // These four hooks are set on each build, so a replacement put in from outside lasts until the
    // next reload. hand_back_saves is not touched here.
    ask_save_path = [](QWidget *p, const QString &title, const QString &initial, const QString &filters) {
        return QFileDialog::getSaveFileName(p, title, initial, filters);
    };
    confirm = [](QWidget *p, const QString &title, const QString &text) {
        return plain_text::question(p, title, text);
    };
    // The warnings name the file's path.
    warn = [](QWidget *p, const QString &title, const QString &text) { plain_text::warning(p, title, text); };
    copy_image = &services::copy_image;
    setWindowTitle(_file_path.isEmpty()
                       ? QStringLiteral("Snaplark bearbeiten")
                       : QStringLiteral("Snaplark bearbeiten – %1").arg(QFileInfo(_file_path).fileName()));

    // The panel comes before the canvas, which is given a pointer to it, and before the bottom
    // row, which asks it for its hint and key labels.
    _panel = new ToolPanel(_config, this);
    _canvas = new Canvas(image, _panel, nullptr,
                        [this](const QString &phase, const QPoint &global) { _pan(phase, global); });

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(10, 10, 10, 10);
    _layout->setSpacing(8);
    _layout->addWidget(_panel);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("editorScroll"));
    _scroll->setAlignment(Qt::AlignCenter);
    // The scroll area takes ownership of the canvas, so clear() removes both by deleting the
    // scroll area.
    _scroll->setWidget(_canvas);
    for (QWidget *w : {static_cast<QWidget *>(_scroll), _scroll->viewport()}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, QColor(theme::FIELD));
        palette.setColor(QPalette::Base, QColor(theme::FIELD));
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    _layout->addWidget(_scroll, 1);

    // Makes the widgets and fills the two part lists; _arrange_bottom() then places them in the
    // rows created below.
    _build_bottom_row();
    _bottom_row = new QHBoxLayout();
    _action_row = new QHBoxLayout();
    _layout->addLayout(_bottom_row);
    _layout->addLayout(_action_row);
    _arrange_bottom(false);
    _install_shortcuts();

    // Widths of the bar's parts, taken once: the widest page counts, so
    // that choosing a tool never needs another arrangement (showing a page
    // activates the window's layout at once and would widen the window).
    QWidget *tools = _panel->tool_buttons.first()->parentWidget();
    _labelled_tools = tools->minimumSizeHint().width();
    _icon_tools = 32 * _panel->tool_buttons.size();
    // What is left of the bar's width without its tools and its current page: 900 - 500 - 320
    // leaves 80. It has to be measured while the bar is still in one row with labels.
    _bar_rest = _panel->minimumSizeHint().width() - _labelled_tools
                - _panel->options->currentWidget()->minimumSizeHint().width();
    for (int i = 0; i < _panel->options->count(); ++i)
        _widest_page = std::max(_widest_page, _panel->options->widget(i)->minimumSizeHint().width());
    // A hidden control adds nothing to its page's size hint, so the strength label and control are
    // added by hand. Otherwise the bar could turn out too narrow once they appear.
    if (_panel->redact_strength->isHidden()) {
        const int strength = _panel->strength_label->minimumSizeHint().width()
                             + _panel->redact_strength->minimumSizeHint().width() + 2 * 8;
        _widest_page = std::max(
            _widest_page, _panel->options->widget(tool_index(REDACT))->minimumSizeHint().width() + strength);
    }

    // The window may shrink to what the most compact arrangement needs; the
    // layout alone would hold it at the minimum of the current one.
    _panel->set_two_rows(true);
    _panel->set_icon_only(true);
    _arrange_bottom(true);
    _layout->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(_layout->totalMinimumSize());

    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, 1280 x 800 stands in as the available area.
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1280, 800);
    resize(editor_window_size(_canvas->base.size(), available));
    set_zoom(1.0);
    // Called directly because a hidden window gets its resize event only when shown, and a reused
    // one may keep its size and get none.
    _fit_bars();
}

// The window keeps the size it was given; its bars rearrange to fit. The
// bar above the image prefers one row with labelled tools, then one row of
// icons, then two rows (the tools above their options).
void ImageEditor::_fit_bars()
{
    if (!_panel)
        return;  // cleared, waiting for the next edit
    const QMargins margins = _layout->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    bool icon_only = false;
    bool two_rows = false;
    // With labelled tools at 500, icons at 320, the widest page at 350 and the rest at 80, one
    // labelled row needs 930 and one icon row 750. A room of 800 gives icons. A room of 700 gives
    // two rows, where the tools have a row to themselves and get their labels back, since 500
    // fits.
    if (_labelled_tools + _widest_page + _bar_rest > room) {
        icon_only = true;
        if (_icon_tools + _widest_page + _bar_rest > room) {
            two_rows = true;
            icon_only = _labelled_tools > room;
        }
    }
    _panel->set_two_rows(two_rows);
    // The first button's text tells the present state: empty means icons. The panel is switched
    // only when that differs from what is wanted.
    if (icon_only != _panel->tool_buttons.first()->text().isEmpty())
        _panel->set_icon_only(icon_only);

    // Below the image: the zoom controls, the hint and the action buttons
    // in one row while the hint fits there in three lines; otherwise the
    // action buttons go to a row of their own beneath.
    const int spacing = std::max(0, _bottom_row->spacing());
    auto width_of = [spacing](const QList<QWidget *> &parts) {
        int sum = 0;
        for (QWidget *w : parts) {
            // isHidden() is true only for parts hidden on purpose. isVisible() would be false for
            // all of them before the window is first shown, and the sum would be 0.
            if (!w->isHidden())
                sum += w->minimumSizeHint().width() + spacing;
        }
        return sum;
    };
    const int free = room - width_of(_zoom_parts) - width_of(_action_parts);
    // Applies the style sheet's font first, so that the lines are measured with the font they are
    // drawn in.
    _hint->ensurePolished();
    // `free` can be negative in a narrow window; the test against 160 catches that before the
    // label is asked for a height. At a line spacing of 16, a hint taller than 48 sends the
    // actions to their own row.
    _arrange_bottom(free < 160 || _hint->heightForWidth(free) > 3 * _hint->fontMetrics().lineSpacing());
}

void ImageEditor::_arrange_bottom(bool split)
{
    // Runs on each resize, so an unchanged arrangement is left alone. The count lets the first
    // call through, when _bottom_split is already false but the row is still empty.
    if (_bottom_split == split && _bottom_row->count() > 0)
        return;
    _bottom_split = split;
    for (QHBoxLayout *row : {_bottom_row, _action_row}) {
        while (QLayoutItem *item = row->takeAt(0))
            delete item;  // the widgets stay; only their layout entries go
    }
    for (QWidget *w : _zoom_parts)
        _bottom_row->addWidget(w);
    // The hint takes all spare width, which pushes the actions to the far end of a shared row; in
    // their own row the stretch does that.
    _bottom_row->addWidget(_hint, 1);
    QHBoxLayout *actions = split ? _action_row : _bottom_row;
    if (split)
        actions->addStretch();
    for (QWidget *w : _action_parts)
        actions->addWidget(w);
}

void ImageEditor::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    _fit_bars();
}

// The order in which parts are appended is their order on screen. Nothing is put into a layout
// here.
void ImageEditor::_build_bottom_row()
{
    _zoom_label = new QLabel(this);
    _zoom_label->setObjectName(QStringLiteral("hint"));
    _zoom_parts << _zoom_label;
    QPushButton *fit_button = plain_button(QStringLiteral("Einpassen"), this);
    connect(fit_button, &QPushButton::clicked, this, &ImageEditor::fit);
    _zoom_parts << fit_button;
    QPushButton *full = plain_button(QStringLiteral("100 %"), this);
    connect(full, &QPushButton::clicked, this, [this] { set_zoom(1.0); });
    _zoom_parts << full;

    _hint = new QLabel(_panel->hint_text(), this);
    _hint->setObjectName(QStringLiteral("hint"));
    _hint->setTextFormat(Qt::PlainText);  // names keys that may come with the account
    // Wrapped, it asks for the width of its longest word only and takes as
    // many lines as the room left to it needs (see _fit_bars).
    _hint->setWordWrap(true);
    _hint->setToolTip(_hint->text());
    // The hint label is the connection's context, so the connection ends when clear() deletes the
    // label. A new text may need more lines, hence the new fit.
    connect(_panel, &ToolPanel::hintChanged, _hint, [this](const QString &text) {
        _hint->setText(text);
        _hint->setToolTip(text);
        _fit_bars();
    });

    QPushButton *discard = plain_button(QStringLiteral("Verwerfen"), this);
    discard->setToolTip(_panel->key_label(QStringLiteral("cancel")));
    connect(discard, &QPushButton::clicked, this, &ImageEditor::reject);
    _action_parts << discard;

    QPushButton *copy_button = plain_button(QStringLiteral("Kopieren"), this);
    copy_button->setToolTip(
        QStringLiteral("In die Zwischenablage, ohne Hochladen (%1)").arg(_panel->key_label(QStringLiteral("copy"))));
    connect(copy_button, &QPushButton::clicked, this, &ImageEditor::copy);
    _action_parts << copy_button;

    if (_ocr_available) {
        QPushButton *ocr = plain_button(QStringLiteral("Text"), this);
        ocr->setToolTip(QStringLiteral("Text erkennen und kopieren, ohne Hochladen (%1)")
                            .arg(_panel->key_label(QStringLiteral("ocr"))));
        connect(ocr, &QPushButton::clicked, this, &ImageEditor::recognize_text);
        _action_parts << ocr;
    }

    auto *save = new QToolButton(this);
    save->setObjectName(QStringLiteral("saveButton"));  // dressed like the push buttons beside it
    save->setText(QStringLiteral("Speichern"));
    save->setPopupMode(QToolButton::MenuButtonPopup);
    save->setToolTip(QString::fromUtf8("Lokal speichern (Strg+S) / Speichern unter … (Strg+Umschalt+S)"));
    auto *menu = new QMenu(save);
    menu->addAction(QStringLiteral("Lokal speichern"), this, &ImageEditor::save_locally);
    menu->addAction(QString::fromUtf8("Speichern unter …"), this, &ImageEditor::save_as);
    save->setMenu(menu);
    connect(save, &QToolButton::clicked, this, &ImageEditor::save_locally);
    _action_parts << save;

    // Otherwise _guard stays null, and accept() then uploads without asking. The canvas must exist
    // by now, as the guard is built on it.
    if (PrivacyGuard::wanted(_config)) {
        _guard = new PrivacyGuard(_canvas, this);
        connect(_guard, &PrivacyGuard::uncovered_changed, this, [this] { _fit_bars(); });
        _action_parts << _guard->button();
        _guard->rescan();
    }

    QPushButton *upload = plain_button(QStringLiteral("Hochladen"), this);
    upload->setObjectName(QStringLiteral("primaryButton"));
    upload->setToolTip(_panel->key_label(QStringLiteral("upload")));
    connect(upload, &QPushButton::clicked, this, &ImageEditor::accept);
    _action_parts << upload;
}

void ImageEditor::_install_shortcuts()
{
    // Actions of the window that the panel binds along with its own. The two zoom factors undo
    // each other: 1.0 becomes 1.25, and 1.25 * 0.8 is 1.0 again.
    Handlers extra = {
        {QStringLiteral("upload"), [this] { accept(); }},
        {QStringLiteral("copy"), [this] { copy(); }},
        {QStringLiteral("cancel"), [this] { reject(); }},
        {QStringLiteral("zoom_in"), [this] { zoom(1.25); }},
        {QStringLiteral("zoom_out"), [this] { zoom(0.8); }},
        {QStringLiteral("zoom_fit"), [this] { fit(); }},
    };
    if (_ocr_available)
        extra.insert(QStringLiteral("ocr"), [this] { recognize_text(); });
    _panel->install_shortcuts(this, extra);
    // The two save shortcuts have fixed keys and are made here. As children of the window that are
    // not widgets, they are why clear() looks for QShortcut as well.
    auto *save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this);
    connect(save, &QShortcut::activated, this, &ImageEditor::save_locally);
    auto *save_as_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")), this);
    connect(save_as_shortcut, &QShortcut::activated, this, &ImageEditor::save_as);
}

// The window lives on the stack for this one edit; the returned result holds its own copies of
// image and action.
EditResult ImageEditor::edit(const QImage &image, config::Config *config, QWidget *parent, const QString &file_path)
{
    ImageEditor window(image, config, parent, file_path);
    return window.run();
}

EditResult ImageEditor::run()
{
    // Modal before the first show: exec() on a window already shown leaves it modeless.
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // exec() blocks until accept() or reject() closes the dialog. After a reject the image is
    // null, so callers tell a discard by the image and not by the action.
    if (exec() != QDialog::Accepted)
        return {QImage(), _action};
    return {_result_image, _action};
}

EditorKeeper::EditorKeeper(QObject *parent) : QObject(parent)
{
    _release_timer.setSingleShot(true);
    connect(&_release_timer, &QTimer::timeout, this, &EditorKeeper::release);
}

EditorKeeper::~EditorKeeper() = default;

EditResult EditorKeeper::edit(const QImage &image, config::Config *config, const QString &file_path)
{
    // Stopped so that the release cannot fall due while this edit is running.
    _release_timer.stop();
    // Taken out while it runs: an edit started meanwhile gets a window of its own.
    std::unique_ptr<ImageEditor> window = std::move(_kept);
    // A window's config is set only in its constructor, so one made for another config cannot be
    // reloaded and is replaced.
    if (window && window->config() == config)
        window->reload(image, file_path);
    else
        window = std::make_unique<ImageEditor>(image, config, nullptr, file_path);
    window->hand_back_saves = hand_back_saves;
    // The result is copied out before clear(), which resets both the picture and the action in the
    // window.
    const EditResult result = window->run();
    // The pictures go now; the window waits for the next capture.
    window->clear();
    // If an edit started meanwhile has left its own window here, this assignment deletes it: at
    // most one is kept.
    _kept = std::move(window);
    _release_timer.start(_keep_ms);
    return result;
}

// Called by the timer or from outside. It does nothing when no window is held, and does not reach
// one in use, since edit() has moved that out of _kept.
void EditorKeeper::release() { _kept.reset(); }

void ImageEditor::fit()
{
    const QSize view = _scroll->viewport()->size();
    const QSize image = _canvas->base.size();
    if (image.width() <= 0 || image.height() <= 0)
        return;
    // Leaves 4 pixels spare each way and never enlarges. A 1920 x 1080 image in a 964 x 544 view
    // gets min(1, 960 / 1920, 540 / 1080) = 0.5.
    set_zoom(std::min({1.0, (view.width() - 4.0) / image.width(), (view.height() - 4.0) / image.height()}));
}

void ImageEditor::zoom(double factor) { set_zoom(_canvas->scale * factor); }

void ImageEditor::set_zoom(double scale)
{
    _canvas->set_scale(scale);
    // Reads the scale back from the canvas instead of using the argument, so the label shows the
    // scale the canvas really holds.
    _zoom_label->setText(QStringLiteral("%1 %").arg(std::lround(_canvas->scale * 100)));
}

void ImageEditor::_pan(const QString &phase, const QPoint &global)
{
    // The start phase stores the pointer and both scroll positions. Later phases without a stored
    // start are ignored.
    if (phase == QLatin1String("start")) {
        _pan_start = std::make_tuple(global, _scroll->horizontalScrollBar()->value(),
                                     _scroll->verticalScrollBar()->value());
        return;
    }
    if (!_pan_start)
        return;
    const auto &[origin, h, v] = *_pan_start;
    // Measured from the start point and not from the last move, so rounding and stops at the edges
    // do not add up. With a stored value of 200, a pointer going from 500 to 450 scrolls to 250.
    // The end phase still applies its own move before the start is dropped.
    _scroll->horizontalScrollBar()->setValue(h - (global.x() - origin.x()));
    _scroll->verticalScrollBar()->setValue(v - (global.y() - origin.y()));
    if (phase == QLatin1String("end"))
        _pan_start.reset();
}

void ImageEditor::_finish_result()
{
    // Text still being typed becomes part of the picture only once committed, so this has to come
    // before result().
    _canvas->commit_text();
    _panel->save_settings();
    _result_image = _canvas->result();
}

void ImageEditor::accept()
{
    // Committed before the guard is asked, so that its answer comes after the last text is in. The
    // second commit in _finish_result() then follows with no typing in between.
    _canvas->commit_text();
    // Only an upload asks the guard; copying and text recognition pass. If it refuses, the window
    // stays open with its marks.
    if (_action == QLatin1String("upload") && _guard && !_guard->clear_for_upload())
        return;
    _finish_result();
    if (_action == QLatin1String("copy") && !copy_image(_result_image)) {
        // Closing now would lose the annotated image.
        _action = QStringLiteral("upload");
        warn(this, QStringLiteral("Kopieren"), COPY_FAILED);
        return;
    }
    QDialog::accept();
}

void ImageEditor::copy()
{
    // Set first, because accept() chooses its path by the action.
    _action = QStringLiteral("copy");
    accept();
}

void ImageEditor::recognize_text()
{
    _action = QStringLiteral("ocr");
    accept();
}

QString ImageEditor::suggested_name() const
{
    QString pattern = _config ? _config->get(QStringLiteral("filename_pattern"), QString()).toString() : QString();
    if (pattern.isEmpty())
        pattern = constants::DEFAULT_FILENAME_PATTERN;
    QString name = services::format_file_name(pattern);
    // A name without a suffix gets .png: "shot" becomes "shot.png", while "shot.jpg" stays as it
    // is.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".png");
    return name;
}

// An image with its own file is written back to it. Any other goes into the configured folder
// under a suggested name, or to the save dialog when that folder cannot be used or the write
// fails.
void ImageEditor::save_locally()
{
    _finish_result();
    if (!_file_path.isEmpty()) {
        if (write_image_file(_result_image, _file_path)) {
            _action = QStringLiteral("saved");
            QDialog::accept();
        } else {
            // The window stays open after a failed overwrite, so the edit is not lost and can be
            // saved elsewhere.
            warn(this, QStringLiteral("Fehler beim Speichern"),
                 QStringLiteral("Datei konnte nicht überschrieben werden:\n%1").arg(_file_path));
        }
        return;
    }
    const QString folder =
        _config ? _config->get(QStringLiteral("local_save_path"), QString()).toString() : QString();
    if (paths::ensure_save_folder(folder)) {
        const QString name = suggested_name();
        // Nothing is written here: the caller gets the picture with the action "save". Only PNG
        // names are handed back; any other suffix is written below.
        if (hand_back_saves && name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
            _action = QStringLiteral("save");
            QDialog::accept();
            return;
        }
        const QString target = QDir(folder).filePath(name);
        // The name may hold subfolders, as in "shots/a.png", so the target's own folder is created
        // first.
        if (QDir().mkpath(QFileInfo(target).absolutePath()) && write_image_file(_result_image, target)) {
            _action = QStringLiteral("saved");
            QDialog::accept();
            return;
        }
    }
    save_as();
}

void ImageEditor::save_as()
{
    _finish_result();
    QString initial = _file_path;
    if (initial.isEmpty()) {
        const QString folder =
            _config ? _config->get(QStringLiteral("local_save_path"), QString()).toString() : QString();
        const QString pictures = paths::pictures_dir();
        // The dialog starts in the configured folder if it exists, else in the pictures folder,
        // else in the home folder.
        const QString dir = !folder.isEmpty() && QFileInfo(folder).isDir() ? folder
                            : QFileInfo(pictures).isDir()                   ? pictures
                                                                            : QDir::homePath();
        initial = QDir(dir).filePath(suggested_name());
    }
    QString path = ask_save_path(this, QStringLiteral("Screenshot speichern unter"), initial,
                                 QStringLiteral("Bilder (*.png *.jpg *.jpeg *.webp *.bmp);;Alle Dateien (*)"));
    // An empty path means the dialog was cancelled; editing goes on.
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    if (write_image_file(_result_image, path)) {
        _action = QStringLiteral("saved");
        QDialog::accept();
    } else {
        warn(this, QStringLiteral("Fehler beim Speichern"),
             QStringLiteral("Datei konnte nicht gespeichert werden:\n%1").arg(path));
    }
}

// Backs out one level at a time: an open text is dropped first and the window stays. The next call
// asks for confirmation if there are marks, and closes without a question if there are none.
void ImageEditor::reject()
{
    if (_canvas->text_input()) {
        _canvas->cancel_text();
        return;
    }
    if (!_canvas->marks.isEmpty()) {
        if (!confirm(this, QStringLiteral("Verwerfen"),
                     QString::fromUtf8("Aufnahme mit allen Änderungen verwerfen? Es wird nichts hochgeladen.")))
            return;
    }
    // The tool settings are kept even when the picture is discarded.
    _panel->save_settings();
    QDialog::reject();
}

void ImageEditor::keyPressEvent(QKeyEvent *event)
{
    // Closing goes through the key map's cancel binding and the discard button only.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own handler would call reject() for Escape. Accepting the event also keeps it
        // from going on to a parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ImageEditor::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Done at the first show, when the layout has given the viewport its real size. Later shows of
    // the same edit keep the zoom the user has set.
    if (_fit_on_show) {
        _fit_on_show = false;
        fit();
    }
}

}  // namespace snaplark::editor
