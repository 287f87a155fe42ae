// The least a Qt program does to be seen: a tray icon ("tray") or a window
// painted once ("window"), with the same toolkit set-up as the program (no
// GL). The baseline of bench_startup.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (what == QLatin1String("tray")) {
        QSystemTrayIcon icon(QIcon(QStringLiteral(SNAPLARK_BENCH_ICON)));
        icon.show();
        return app.exec();
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(440, 560);
    window.setStyleSheet(QStringLiteral("background: #15181c;"));
    window.show();
    return app.exec();
}
