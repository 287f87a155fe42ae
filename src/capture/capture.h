#pragma once

#include <functional>

#include <optional>

#include <QColor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include "errors.h"
#include "platform.h"

class QScreen;

namespace snaplark::config {
class Config;
}

namespace snaplark::capture {

SNAPLARK_ERROR(CaptureError);

inline const QString AREA = QStringLiteral("area");
inline const QString FULLSCREEN = QStringLiteral("fullscreen");
inline const QString WINDOW = QStringLiteral("window");

struct ModeLabel {
    QString mode;
    QString label;
};
inline const QVector<ModeLabel> UI_MODES = {
    {AREA, QStringLiteral("Bereich auswählen")},
    {FULLSCREEN, QStringLiteral("Vollbild")},
    {WINDOW, QStringLiteral("Aktuelles Fenster")},
};

inline const QString UPLOAD = QStringLiteral("upload");
inline const QString COPY = QStringLiteral("copy");
inline const QString SAVE = QStringLiteral("save");
inline const QString SAVE_AS = QStringLiteral("save_as");
inline const QString OCR = QStringLiteral("ocr");

inline const QColor ACCENT{0x35, 0xc8, 0xf0};

inline const QString AUTO = QStringLiteral("Auto");
inline const QString KWIN = QStringLiteral("KWin");
inline const QString PORTAL = QStringLiteral("Portal");

// External screenshot programs in the order they are tried; "{out}" is the
// output file. An empty list: the tool has no command for that kind.
struct ToolCommands {
    QString name;
    QStringList fullscreen;
    QStringList window;
};
inline const QVector<ToolCommands> WAYLAND_SOURCES = {
    {QStringLiteral("spectacle"),
     {QStringLiteral("spectacle"), QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-f"),
      QStringLiteral("-o"), QStringLiteral("{out}")},
     {QStringLiteral("spectacle"), QStringLiteral("-b"), QStringLiteral("-n"), QStringLiteral("-a"),
      QStringLiteral("-o"), QStringLiteral("{out}")}},
    {QStringLiteral("grim"), {QStringLiteral("grim"), QStringLiteral("{out}")}, {}},
    {QStringLiteral("gnome-screenshot"),
     {QStringLiteral("gnome-screenshot"), QStringLiteral("-f"), QStringLiteral("{out}")},
     {QStringLiteral("gnome-screenshot"), QStringLiteral("-w"), QStringLiteral("-f"),
      QStringLiteral("{out}")}},
};

inline constexpr int SOURCE_TIMEOUT_S = 15;

inline const QString MISSING_SOURCE_TEXT = QStringLiteral(
    "Unter Wayland fehlt das Screenshot-Portal oder spectacle, grim bzw. gnome-screenshot.");

using platform::in_flatpak;
using platform::is_wayland;

bool use_kwin(const QString &preferred = AUTO);
bool use_portal(const QString &preferred = AUTO);
// The command template of the first usable tool for kind ("fullscreen" or
// "window"), or nothing.
std::optional<QStringList> wayland_source(const QString &preferred = AUTO,
                                          const QString &kind = FULLSCREEN);

// Runs one external screenshot program into a fresh temporary PNG and loads it.
QImage _run_tool(const QStringList &command_template);

// What was read of the screens for one capture.
class Desktop
{
public:
    explicit Desktop(const QString &source = AUTO, bool per_screen = false);

    // One screen's picture; its device pixel ratio maps the screen's logical
    // size onto the picture's pixels.
    QPixmap pixmap(QScreen *screen);

    QList<QScreen *> screens;
    QRect virtual_geometry;
    QString source;
    QImage full;
    bool kwin_screens = false;

private:
    void _read_whole_desktop();
};

QImage grab_all_screens(const QString &source = AUTO);
// Composition helpers: an RGB32 picture (alpha always 0xff) can be copied
// into ARGB32 row by row.
bool _is_opaque_32bit(const QImage &image);
void _copy_rows(const QImage &from, QImage &to, const QPoint &at);
// One ARGB32 image of `size` with the picture `read(i)` in `targets[i]`.
// Every pixel is written: what no screen covers, and the part of a screen
// whose read failed (a null picture), is black, never old memory.
QImage _compose(const QSize &size, const QVector<QRect> &targets, const std::function<QImage(int)> &read);
QImage grab_screen_at_cursor(const QString &source = AUTO);
QImage grab_active_window(const QString &source = AUTO);

// The captured image (null when cancelled) and the result action; only the
// region overlay picks another action than "upload".
struct CaptureResult {
    QImage image;
    QString action = UPLOAD;
    // "copy" chosen in the overlay, but the image reached no clipboard.
    bool copy_failed = false;
};

// Maps a user-interface label to its mode; any other value is area.
QString mode_for(const QString &mode_or_label);

class RegionNews;

// `news` hears of each frozen region picture the overlay would hand back.
CaptureResult capture(const QString &mode, bool annotate = false, config::Config *config = nullptr,
                      const QString &source = AUTO, bool live = false, RegionNews *news = nullptr);

}  // namespace snaplark::capture
