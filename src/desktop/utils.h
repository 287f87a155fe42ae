#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include "errors.h"
#include "platform.h"

namespace snaplark::config {
class Config;
}

class QMessageBox;

// Small shared services of the shell: file names, local saving, clipboard and
// the check for outside programs.
namespace snaplark::utils {

// The save folder does not exist.
SNAPLARK_ERROR(InvalidValueError);
// Copying the file or creating its folders failed.
SNAPLARK_ERROR(InputOutputError);

// Expands <yyyy> <yy> <MM> <dd> <hh> <mm> <ss> and, last, <title> (empty
// title: "Screenshot"). Nothing is added, removed or escaped; "/" in the
// pattern makes sub-folders.
QString format_screenshot_filename(const QString &pattern, const QString &title = QStringLiteral("Screenshot"));
QString format_screenshot_filename(const QString &pattern, const QString &title, const QDateTime &now);

// Copies content and times into a file the user keeps: a new one gets the
// mode of the user's umask. Throws InputOutputError with a German text.
void copy_as_user_file(const QString &source, const QString &destination);

class ScreenshotFileManager
{
public:
    // Copies the file (content, times; see copy_as_user_file) into save_dir under the
    // expanded pattern, replacing a file of that name; returns the destination.
    // Throws InvalidValueError or InputOutputError. Any thread.
    static QString save_screenshot(const QString &source, const QString &save_dir, const QString &pattern,
                                   const QString &title = QStringLiteral("Screenshot"));
};

// User-interface thread only (the Qt clipboard).
class ClipboardManager
{
public:
    // Qt's clipboard first (when use_qt and an application exists), then the
    // platform's own means, whose content outlives this process.
    static bool set_clipboard(const QString &text, bool use_qt = true);
    static bool set_image(const QImage &image);
};

class DependencyChecker
{
public:
    static platform::Dependencies check_dependencies(const platform::ScreenServices &services = {});
    // The modal warning; nothing for an empty list.
    static void show_dependency_warning(const QStringList &missing);
    // The dialog show_dependency_warning runs, not yet shown.
    static QMessageBox *build_dependency_warning(const QStringList &missing);
};

// Start-up's once-only warning: logs the missing programs and shows the
// dialog when their set differs from the one last warned about (settings key
// missing_deps_warned). Returns whether the dialog was shown.
bool warn_about_missing_programs(const QStringList &missing, config::Config &config);

}  // namespace snaplark::utils
