#pragma once

// The main window against the real local service: sign-in, the editor run by
// its own buttons, the clipboard read back by xclip, and the test's
// temporary directory watched for capture files.

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "config.h"
#include "editor/editor_window.h"
#include "main_window.h"
#include "service/account.h"
#include "service/signin.h"
#include "storage.h"
#include "support/devserver.h"
#include "support/testenv.h"
#include "window_parts.h"

namespace window_fixture {

using namespace snaplark;

inline QString shots_dir() { return testing::screenshot_dir(); }

inline void shot(QWidget *widget, const QString &name)
{
    // The window takes its new size from its layout on the next layout request.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget->grab().save(shots_dir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Capture files left in the test's temporary directory.
inline QStringList capture_files()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("snaplark-*.png")}, QDir::Files);
}

// The clipboard as another program reads it; this process may be the one
// serving it, so the event loop runs while xclip waits.
inline QString clipboard_text()
{
    QProcess xclip;
    QSignalSpy done(&xclip, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!done.wait(10000))
        xclip.kill();
    return QString::fromUtf8(xclip.readAllStandardOutput());
}


// The editor window on the image, answered by pressing one of its buttons
// ("Hochladen", "Kopieren", "Text", "Verwerfen").
inline editor::EditResult press_in_editor(config::Config *config, const QImage &image, const QString &file_path,
                                          const QString &button, const std::function<void(editor::ImageEditor &)> &before = {})
{
    editor::ImageEditor editor(image, config, nullptr, file_path);
    editor.show();
    if (!QTest::qWaitForWindowExposed(&editor))
        return {};
    if (before)
        before(editor);
    QAbstractButton *b = button_in(&editor, button);
    if (!b)
        return {};
    b->click();
    if (editor.result() != QDialog::Accepted)
        return {QImage(), editor.action};
    return {editor.result_image, editor.action};
}

// The bytes the service keeps for an uploaded link ("…/i/<id>").
inline QByteArray uploaded_bytes(testing::DevServer &server, const QString &link)
{
    const QString id = link.section(QLatin1Char('/'), -1);
    return testing::web_get(server.origin() + QStringLiteral("/f/") + id + QStringLiteral(".png")).body;
}

inline QByteArray png_bytes(const QImage &image)
{
    const QString path = testing::test_home() + QStringLiteral("/expected.png");
    QFile::remove(path);
    QFile(path).open(QIODevice::WriteOnly);
    if (!capture_file::write_capture_png(image, path).isEmpty())
        return {};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

inline QString log_text()
{
    QFile file(storage::log_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace window_fixture
