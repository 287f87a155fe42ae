// Start-up's warning about missing programs, driven from outside under Xvfb:
// the real executable with a search path that lacks the clipboard tools.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include "config.h"
#include "process.h"
#include "storage.h"
#include "support/testenv.h"

using namespace snaplark;

namespace {

QString program() { return testing::binary_dir() + QStringLiteral("/src/snaplark"); }

QString log_text()
{
    QFile f(storage::log_path());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString dialog_window()
{
    const auto r = process::run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Fehlende Programme$")},
                                5000);
    return QString::fromUtf8(r.output).trimmed().section(QLatin1Char('\n'), 0, 0);
}

// The tray application with nothing but an empty directory on its PATH.
void start_without_tools(QProcess &app)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString empty = testing::test_home() + QStringLiteral("/empty-path");
    QDir().mkpath(empty);
    env.insert(QStringLiteral("PATH"), empty);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program(), QStringList());
    QVERIFY(app.waitForStarted(5000));
}

void stop(QProcess &app)
{
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
}

const QString MISSING = QStringLiteral("Zwischenablage-Tool (xclip oder xsel) - empfohlen");

}  // namespace

class TestStartupDeps : public QObject
{
    Q_OBJECT

private slots:
    void warns_once_for_the_same_missing_programs()
    {
        QProcess first;
        start_without_tools(first);
        QString window;
        QTRY_VERIFY2_WITH_TIMEOUT(!(window = dialog_window()).isEmpty(), qPrintable(log_text()), 15000);
        // Start-up waits for the answer: the tool list comes after the dialog.
        QVERIFY(log_text().contains(QStringLiteral(" - WARNING - Fehlende Programme: ") + MISSING));
        QVERIFY(!log_text().contains(QStringLiteral("Werkzeuge")));
        process::run(QStringLiteral("import"), {QStringLiteral("-window"), window,
                                                testing::test_home() + QStringLiteral("/startup_warning.png")},
                     10000);
        // Through the focus, not sent to the window: the dialog closes on the
        // press, and a release addressed to the gone window never reaches the
        // server, which then holds Return down for every later test on this display.
        process::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, 5000);
        process::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
        QVERIFY(log_text().contains(
            QStringLiteral("Snaplark Desktop 1.2.0, Werkzeuge: Eigene Aufnahme, Desktop-Benachrichtigungen")));
        stop(first);
        QCOMPARE(config::Config().text(QStringLiteral("missing_deps_warned")), MISSING);

        // Same set on the next start: logged, not shown again.
        QFile::remove(storage::log_path());
        QProcess second;
        start_without_tools(second);
        QTRY_VERIFY_WITH_TIMEOUT(log_text().contains(QStringLiteral("Werkzeuge")), 15000);
        QVERIFY(log_text().contains(QStringLiteral(" - WARNING - Fehlende Programme: ") + MISSING));
        QVERIFY(dialog_window().isEmpty());
        stop(second);
    }
};

QTEST_GUILESS_MAIN(TestStartupDeps)
#include "test_startup_deps.moc"
