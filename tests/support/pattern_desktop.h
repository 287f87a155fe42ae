#pragma once

// What the tests on real Wayland desktops share: running their tools, and a
// known picture covering the screen where the desktop has no background of
// its own to set (KWin, GNOME Shell): the test binary started again shows it.
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "support/fake_pattern.h"

namespace snaplark::testing {

// Runs a tool to its end; true when it exited with 0 (its output in `out`).
inline bool run_tool(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << args << process.readAllStandardError();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// The pattern at the size of the screen, as the screen reads give it.
inline QImage screen_pattern()
{
    const QSize size = QGuiApplication::primaryScreen()->size();
    return fake_pattern(size.width(), size.height()).convertToFormat(QImage::Format_RGB32);
}

class PatternWindow : public QWidget
{
public:
    PatternWindow() : _picture(screen_pattern())
    {
        setWindowFlag(Qt::FramelessWindowHint);
        resize(_picture.size());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, _picture); }

private:
    QImage _picture;
};

constexpr char SHOW_PATTERN_VARIABLE[] = "SNAPLARK_SHOW_PATTERN";

// Starts this test binary again, showing the pattern full screen until it is ended.
inline bool start_pattern_process(QProcess &process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(SHOW_PATTERN_VARIABLE), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), QStringList());
    return process.waitForStarted(5000);
}

}  // namespace snaplark::testing

// The main of such a test: the pattern when started for it, else the tests.
#define SNAPLARK_PATTERN_TEST_MAIN(TestObject)                                    \
    int main(int argc, char **argv)                                                \
    {                                                                              \
        QApplication app(argc, argv);                                              \
        if (qEnvironmentVariableIsSet(snaplark::testing::SHOW_PATTERN_VARIABLE)) { \
            snaplark::testing::PatternWindow window;                               \
            window.showFullScreen();                                               \
            return app.exec();                                                     \
        }                                                                          \
        TestObject test;                                                           \
        return QTest::qExec(&test, argc, argv);                                    \
    }
