// The least a Qt program does for what the benchmark times in the real one.
//   overlay: at start, grab the screen and paint it in one frameless
//            full-screen window, with a box at the top centre where the
//            overlay has its instruction; stays until its input ends.
//   window:  a running program that, for every line "show X Y W H" on its
//            input, grabs the screen and shows it in one plain window with a
//            bar on top (made once, then reused, as the editor is); "hide"
//            hides it again. Ends with its input.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

#include <unistd.h>

namespace {

class Shown : public QWidget
{
public:
    Shown(Qt::WindowFlags flags, bool full) : QWidget(nullptr, flags), _full(full)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void grab() { _picture = QGuiApplication::primaryScreen()->grabWindow(0); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (_full) {
            painter.drawPixmap(0, 0, _picture);
            painter.fillRect(QRect(width() / 2 - 200, 24, 400, 36), QColor(30, 30, 30));
            return;
        }
        const QRect bar(0, 0, width(), 48);
        painter.fillRect(bar, palette().button());
        const QRect room = rect().adjusted(0, bar.height(), 0, 0);
        painter.fillRect(room, palette().dark());
        const QSize fit = _picture.size().scaled(room.size(), Qt::KeepAspectRatio);
        QRect target(QPoint(), fit);
        target.moveCenter(room.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, _picture);
    }

private:
    QPixmap _picture;
    bool _full;
};

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool overlay = argc > 1 && qstrcmp(argv[1], "overlay") == 0;
    std::unique_ptr<Shown> window;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[128];
        const ssize_t n = read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        line[n] = 0;
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(line, "show %d %d %d %d", &x, &y, &w, &h) == 4) {
            if (!window)
                window = std::make_unique<Shown>(Qt::Window, false);
            window->grab();
            window->setGeometry(x, y, w, h);
            window->show();
        } else if (window && qstrncmp(line, "hide", 4) == 0) {
            window->hide();
        } else if (qstrncmp(line, "drop", 4) == 0) {
            window.reset();
        }
    });
    if (overlay) {
        window = std::make_unique<Shown>(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool, true);
        window->grab();
        window->setGeometry(QGuiApplication::primaryScreen()->geometry());
        window->showFullScreen();
    }
    return app.exec();
}
