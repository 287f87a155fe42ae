#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include <QDialog>
#include <QImage>
#include <QSize>
#include <QTimer>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace snaplark::config {
class Config;
}

namespace snaplark::editor {

class Canvas;
class PrivacyGuard;
class ToolPanel;

// What the editor hands back: a null image after a discard; otherwise the
// annotated image and "upload", "copy", "ocr" or "saved".
struct EditResult {
    QImage image;
    QString action;
};

// Told when "Kopieren" found no way to the clipboard; the image stays in the editor.
inline const QString COPY_FAILED = QStringLiteral(
    "Das Bild konnte nicht in die Zwischenablage kopiert werden. Es bleibt im Editor, damit nichts verloren geht.");

// Window size for an image on a screen's available area.
QSize editor_window_size(const QSize &image, const QSize &available);

class ImageEditor : public QDialog
{
    Q_OBJECT

public:
    ImageEditor(const QImage &image, config::Config *config = nullptr, QWidget *parent = nullptr,
                const QString &file_path = QString());

    // Runs the window modally. Callers that need only the image use `.image`.
    static EditResult edit(const QImage &image, config::Config *config = nullptr, QWidget *parent = nullptr,
                           const QString &file_path = QString());
    // Shows this window modally until it is closed.
    EditResult run();
    // Drops the edit's widgets, pictures and state; the window stays.
    void clear();
    // A fresh edit of `image` in this window.
    void reload(const QImage &image, const QString &file_path = QString());

    void fit();
    void zoom(double factor);
    void set_zoom(double scale);
    void copy();
    void recognize_text();
    void save_locally();
    void save_as();
    QString suggested_name() const;

    config::Config *config() const { return _config; }
    bool ocr_available() const { return _ocr_available; }
    // The zoom shown under the image, and the current tool's hint beside it.
    const QLabel *zoom_label() const { return _zoom_label; }
    const QLabel *hint() const { return _hint; }
    // Watches the picture for secrets; null when the setting is off.
    PrivacyGuard *privacy_guard() const { return _guard; }

private:
    // Declared before the read-only views below that refer to them.
    ToolPanel *_panel = nullptr;
    Canvas *_canvas = nullptr;
    QString _action = QStringLiteral("upload");
    QImage _result_image;

public:
    // Read-only views: the edit's widgets (new for each image), and after it
    // closed the action chosen and the annotated image.
    ToolPanel *const &panel = _panel;
    Canvas *const &canvas = _canvas;
    const QString &action = _action;
    const QImage &result_image = _result_image;

    // A local save of a capture (an image with no file of its own) into the
    // save folder closes with the action "save" instead of writing: the
    // caller then copies the PNG it already writes of the capture, or writes
    // the edited picture once, off this thread.
    bool hand_back_saves = false;
    // The save dialog, the yes/no question and the warning; replaceable so
    // the flows can run without a person.
    std::function<QString(QWidget *parent, const QString &title, const QString &initial, const QString &filters)>
        ask_save_path;
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
    // Puts the image on the clipboard; false when no way there worked.
    std::function<bool(const QImage &image)> copy_image;

public slots:
    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _file_path;
    config::Config *_config;
    QScrollArea *_scroll = nullptr;
    QLabel *_zoom_label = nullptr;
    QLabel *_hint = nullptr;
    PrivacyGuard *_guard = nullptr;  // lives with the canvas
    bool _ocr_available = false;

    void _build(const QImage &image, const QString &file_path);
    void _pan(const QString &phase, const QPoint &global);
    void _finish_result();
    void _build_bottom_row();
    void _arrange_bottom(bool split);
    void _install_shortcuts();
    void _fit_bars();

    std::optional<std::tuple<QPoint, int, int>> _pan_start;
    bool _fit_on_show = true;
    QVBoxLayout *_layout = nullptr;
    QHBoxLayout *_bottom_row = nullptr;  // zoom, hint (and the actions when they fit)
    QHBoxLayout *_action_row = nullptr;  // the actions where the hint needs the room
    QList<QWidget *> _zoom_parts;
    QList<QWidget *> _action_parts;
    bool _bottom_split = false;
    int _labelled_tools = 0;  // width of the tool buttons with labels
    int _icon_tools = 0;      // width of the tool buttons as icons
    int _widest_page = 0;     // widest option page, every control shown
    int _bar_rest = 0;        // the bar's spacing, undo and redo
};

// Keeps the editor window between edits for a while: the next capture finds
// its native window and drawing surface ready instead of making and first
// touching new ones (on a 4K screen that is most of the time to show it).
class EditorKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int KEEP_MS = 60000;

    explicit EditorKeeper(QObject *parent = nullptr);
    ~EditorKeeper() override;

    EditResult edit(const QImage &image, config::Config *config, const QString &file_path = QString());
    // Lets go of the kept window now.
    void release();
    // Given to every edit's window (see ImageEditor::hand_back_saves).
    bool hand_back_saves = false;
    bool holding() const { return _kept != nullptr; }
    // For tests: how long a window is kept after an edit.
    void set_keep_ms(int ms) { _keep_ms = ms; }

private:
    std::unique_ptr<ImageEditor> _kept;
    QTimer _release_timer;
    int _keep_ms = KEEP_MS;
};

}  // namespace snaplark::editor
