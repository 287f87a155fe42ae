// The least a fresh Qt program can do for a frozen overlay: grab the screen,
// show one frameless full-screen window and paint the picture once. Prints
// the milliseconds from the trigger (the application is up) to the end of
// that paint.
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace {

using clock_type = std::chrono::steady_clock;

class PictureWindow : public QWidget
{
public:
    PictureWindow(const QPixmap &picture, clock_type::time_point start)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), _picture(picture),
          _start(start)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, _picture);
        painter.end();
        std::printf("%.3f\n", std::chrono::duration<double, std::milli>(clock_type::now() - _start).count());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

private:
    QPixmap _picture;
    clock_type::time_point _start;
};

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const auto start = clock_type::now();
    QScreen *screen = QGuiApplication::primaryScreen();
    PictureWindow window(screen->grabWindow(0), start);
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    return app.exec();
}
