#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace snaplark::utils_env {

// Variables whose path lists are freed of the package's own entries, in order.
extern const QStringList _PATH_VARS;
// Set by the package's runtime; meaningless to system programs.
extern const QStringList _PACKAGE_MARKERS;

// Where the running package lives: APPDIR, and the unpacked root of an
// extracted package (the directory holding AppRun above usr/bin/snaplark).
QStringList package_roots();

// The cleaning itself, for a given environment and package roots.
QProcessEnvironment clean_environment(const QProcessEnvironment &environment,
                                      const QStringList &roots);

// A copy of this process's environment fit for starting system programs:
// inside a package, library and data search paths no longer point into it.
// Safe on any thread.
QProcessEnvironment clean_subprocess_env();

// The link as it goes to the browser: an absolute http or https address
// with a host, normalised (scheme and host in lower case, percent-encoded);
// empty for anything else, so nothing from outside reaches an opener as a
// file, a script, a local path or an option.
QString browser_link(const QString &url);

inline const QString LINK_REFUSED =
    QStringLiteral("Link nicht geöffnet: nur http- und https-Adressen werden im Browser geöffnet.");
inline const QString NO_BROWSER = QStringLiteral("Kein Browser gefunden, der den Link öffnet.");

// What became of a link handed to the browser; `error` is the text for the
// user when it was not opened.
struct OpenResult {
    bool opened = false;
    QString error;
    explicit operator bool() const { return opened; }
};

// Opens a link in the user's browser when `browser_link` takes it; opened
// when an opener accepted it. The one way out to the browser.
OpenResult open_url(const QString &url);

struct SystemInfo {
    QString system;
    QString description;
    QString architecture;
};
SystemInfo system_info();

// Pure parts of system_info, shared with the tests.
QString pretty_name_from_os_release(const QString &text);
QString windows_release(const QString &kernel_version, const QString &reported_release);

}  // namespace snaplark::utils_env
