// What a user waits for, watched from outside the real program on a 4K
// screen: the program runs as a user starts it (signed in, in the tray, its
// fonts and style sheet), keys and the mouse come through XTEST, and this
// process's own X connection sees the overlay painted (a pixel of its
// instruction box no longer the picture's), the editor painted, the clipboard
// change owner (XFixes) and inotify the saved file closed. Roads:
// - overlay Save: hotkey, drag over the whole screen, Ctrl+S, file in the save folder;
// - editor Save: full-screen mode, hotkey, editor painted, Ctrl+S, file;
// - upload with a local copy: hotkey, drag, Ctrl+Return, the copy, and confirm to link.
// Baselines in the same run: the whole `scrot -o FILE` process writing the
// same screen, and `curl -F` uploading the same file to the same service.
// SNAPLARK_TEST_SCREEN=3840x2160x24 scripts/test-session build/bench/save/bench_save [rounds]
#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QScreen>

#include "support/outside.h"
#include "support/pictures.h"

using namespace snaplark;
using namespace snaplark::bench;

namespace {

constexpr double SAVE_TARGET = 0.35;
constexpr double SIZE_TARGET = 1.05;
constexpr double LINK_TARGET = 1.5;
constexpr double USER_PAUSE_MS = 400;

// What a quick user takes from the selection, or the editor shown, to the
// key: the program may use it, the figures leave it out.
void user_pause();

void user_pause()
{
    idle_for(USER_PAUSE_MS);
}

const Home *home = nullptr;

// The whole scrot process writing the screen; -1 on failure.
double scrot_ms(const QString &path)
{
    QFile::remove(path);
    const auto start = clock_type::now();
    QProcess scrot;
    scrot.start(QStringLiteral("scrot"), {QStringLiteral("-o"), path});
    const bool ok = scrot.waitForFinished(60000) && scrot.exitStatus() == QProcess::NormalExit && scrot.exitCode() == 0;
    return ok ? ms_since(start) : -1;
}

double curl_ms(const QString &file, const QVariantMap &record)
{
    const QString token = account::access_token(record).value_or(QString());
    const auto start = clock_type::now();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code}"), QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token,
                QStringLiteral("-F"), QStringLiteral("file=@") + file, record.value(QStringLiteral("upload_url")).toString()});
    const bool ok = curl.waitForFinished(60000) && curl.readAllStandardOutput() == "200";
    return ok ? ms_since(start) : -1;
}

struct Figures {
    std::vector<double> ours, scrot, painted, link, curl;
    double first = -1, first_painted = -1;
    qint64 size = 0, scrot_size = 0;
};

QImage decoded(const QString &path)
{
    QImage image(path, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

enum class Road { OverlaySave, EditorSave, UploadCopy };

// One capture along the road; false on failure. `painted_ms` is hotkey to
// the overlay's or the editor's first paint.
bool one_capture(Watcher &w, Road road, const QImage &picture, double *saved_ms, double *painted_ms,
                 double *link_ms, QString *saved, QPoint *covered)
{
    const int width = picture.width(), height = picture.height();
    // The loupe follows the pointer: away from the instruction box.
    w.move(width / 4, height / 2);
    XSync(w.dpy, False);
    bool clipboard_changed = false;
    Window editor = 0;
    w.drain(&clipboard_changed, &editor);
    clipboard_changed = false;
    editor = 0;
    while (!w.finished_file().isEmpty()) {
    }
    const auto start = clock_type::now();
    double confirmed_at = 0;
    w.tap(XK_Print);
    if (road == Road::EditorSave) {
        if (!wait_until([&] {
                w.drain(nullptr, &editor);
                return editor != 0;
            }))
            return false;
        XWindowAttributes a;
        XGetWindowAttributes(w.dpy, editor, &a);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(w.dpy, editor, w.root, 0, 0, &rx, &ry, &child);
        // Painted once most of a row of its toolbar is no longer the picture beneath.
        if (!wait_until([&] {
                int differ = 0;
                for (int i = 0; i < 5; ++i) {
                    const int x = 20 + i * (a.width - 40) / 4, y = 12;
                    const QRgb under = picture.pixel(std::clamp(rx + x, 0, width - 1), std::clamp(ry + y, 0, height - 1)) & 0xffffff;
                    differ += w.pixel(editor, x, y) != under;
                }
                return differ >= 4;
            }))
            return false;
        *painted_ms = ms_since(start);
        *covered = QPoint(rx + 20, ry + 12);
        w.move(rx + a.width / 2, ry + a.height / 2);
        user_pause();
        confirmed_at = ms_since(start);
        w.chord(XK_Control_L, XK_s);
    } else {
        const int bx = width / 2, by = 30;
        const QRgb under = picture.pixel(bx, by) & 0xffffff;
        if (!wait_until([&] { return w.pixel(w.root, bx, by) != under; }))
            return false;
        *painted_ms = ms_since(start);
        *covered = QPoint(bx, by);
        w.drag(0, 0, width - 1, height - 1);
        user_pause();
        confirmed_at = ms_since(start);
        if (road == Road::OverlaySave)
            w.chord(XK_Control_L, XK_s);
        else
            w.chord(XK_Control_L, XK_Return);
    }
    QString name;
    double link_at = -1;
    if (!wait_until([&] {
            if (name.isEmpty()) {
                name = w.finished_file();
                // The user's own time from the paint to the key is not the program's.
                if (!name.isEmpty())
                    *saved_ms = *painted_ms + ms_since(start) - confirmed_at;
            }
            if (road == Road::UploadCopy && link_at < 0) {
                w.drain(&clipboard_changed, nullptr);
                if (clipboard_changed)
                    link_at = ms_since(start);
            }
            return !name.isEmpty() && (road != Road::UploadCopy || link_at >= 0);
        }))
        return false;
    *link_ms = link_at < 0 ? -1 : link_at - confirmed_at;
    *saved = QDir(home->folder).filePath(name);
    return true;
}

// Rounds along one road on one picture, each next to a scrot run (and a curl
// upload of the saved file for the upload road); false when anything failed.
bool measure(Watcher &w, Road road, const char *road_name, const char *picture_name, const QImage &picture,
             int rounds, const QVariantMap &record, bool *met)
{
    Program program(*home);
    const QString mode = road == Road::EditorSave ? QStringLiteral("Vollbild") : QStringLiteral("Bereich auswählen");
    if (!program.start({{QStringLiteral("mode"), mode}, {QStringLiteral("save_locally"), road == Road::UploadCopy}})) {
        std::fprintf(stderr, "%s: program did not come up\n", road_name);
        return false;
    }
    const QString scrot_path = home->path + QStringLiteral("/tmp/scrot.png");
    const qint64 pid = program.pid();
    const double idle_rss = memory_mb(pid, "smaps_rollup", "Rss:");
    const double idle_dirty = memory_mb(pid, "smaps_rollup", "Private_Dirty:");
    Figures f;
    for (int round = 0; round <= rounds; ++round) {
        double saved_ms = -1, painted_ms = -1, link_ms = -1;
        QString saved;
        QPoint covered;
        if (!one_capture(w, road, picture, &saved_ms, &painted_ms, &link_ms, &saved, &covered)) {
            std::fprintf(stderr, "%s %s round %d: no file in time\n", road_name, picture_name, round);
            return false;
        }
        // The overlay or editor gone again before scrot reads the screen.
        if (!wait_until([&] {
                return w.pixel(w.root, covered.x(), covered.y()) == (picture.pixel(covered) & 0xffffff);
            })) {
            std::fprintf(stderr, "%s: the program's window stayed on the screen\n", road_name);
            return false;
        }
        const double s = scrot_ms(scrot_path);
        if (s < 0) {
            std::fprintf(stderr, "scrot failed\n");
            return false;
        }
        const QImage mine = decoded(saved);
        const QImage theirs = decoded(scrot_path);
        if (mine.isNull() || theirs != picture.convertToFormat(QImage::Format_RGB32)
            || mine != theirs.copy(QRect(QPoint(0, 0), mine.size())) || mine.width() < picture.width() - 1) {
            std::fprintf(stderr, "%s %s round %d: saved pixels (%dx%d) differ from the screen (scrot %s)\n",
                         road_name, picture_name, round, mine.width(), mine.height(),
                         theirs == picture.convertToFormat(QImage::Format_RGB32) ? "same" : "differs too");
            if (qEnvironmentVariableIsSet("BENCH_KEEP"))
                mine.save(QStringLiteral("/tmp/bench_mine.png")), theirs.save(QStringLiteral("/tmp/bench_theirs.png"));
            return false;
        }
        double curl = -1;
        if (road == Road::UploadCopy && (curl = curl_ms(saved, record)) < 0) {
            std::fprintf(stderr, "curl upload failed\n");
            return false;
        }
        f.size = QFileInfo(saved).size();
        f.scrot_size = QFileInfo(scrot_path).size();
        std::printf("  %-13s %-10s %s: painted %7.1f ms, file %7.1f ms%s | scrot %7.1f ms | %dx%d %lld B / %lld B\n",
                    road_name, picture_name, round == 0 ? "first" : "later", painted_ms, saved_ms,
                    link_ms >= 0 ? qPrintable(QStringLiteral(", link %1 ms, curl %2 ms")
                                                  .arg(link_ms, 0, 'f', 1)
                                                  .arg(curl, 0, 'f', 1))
                                 : "",
                    s, mine.width(), mine.height(), f.size, f.scrot_size);
        QFile::remove(saved);
        if (round == 0) {
            f.first = saved_ms;
            f.first_painted = painted_ms;
        } else {
            f.ours.push_back(saved_ms);
            f.painted.push_back(painted_ms);
        }
        f.scrot.push_back(s);
        if (link_ms >= 0) {
            f.link.push_back(link_ms);
            f.curl.push_back(curl);
        }
        QThread::msleep(300);
    }
    // For orientation only (the startup benchmark holds the memory targets):
    // the program just started into the tray, then right after the rounds.
    std::printf("  %-13s %-10s memory: started %.1f MB RSS (%.1f MB private dirty), after %d captures %.1f MB "
                "(%.1f MB)\n",
                road_name, picture_name, idle_rss, idle_dirty, rounds + 1, memory_mb(pid, "smaps_rollup", "Rss:"),
                memory_mb(pid, "smaps_rollup", "Private_Dirty:"));
    const double scrot = median(f.scrot);
    const double later = median(f.ours) / scrot, first = f.first / scrot;
    const double size = double(f.size) / double(f.scrot_size);
    std::printf("%-13s %-10s hotkey -> file: first %.0f ms = %.2f x scrot, later %.0f ms = %.2f x scrot "
                "(%.0f ms) (target %.2f) %s/%s; size %.3f x (target %.2f) %s; pixels identical; painted first "
                "%.0f ms, later %.0f ms\n",
                road_name, picture_name, f.first, first, median(f.ours), later, scrot, SAVE_TARGET,
                verdict(first, SAVE_TARGET), verdict(later, SAVE_TARGET), size, SIZE_TARGET,
                verdict(size, SIZE_TARGET), f.first_painted, median(f.painted));
    *met = *met && first <= SAVE_TARGET && later <= SAVE_TARGET && size <= SIZE_TARGET;
    if (!f.link.empty()) {
        const double ratio = median(f.link) / median(f.curl);
        std::printf("%-13s %-10s confirm -> link on the clipboard %.0f ms = %.2f x curl -F of that file (%.0f ms) "
                    "(target %.2f) %s\n",
                    road_name, picture_name, median(f.link), ratio, median(f.curl), LINK_TARGET,
                    verdict(ratio, LINK_TARGET));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Home bench_home;
    home = &bench_home;
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    TraySession session;
    if (!session.start("bench_save"))
        return 1;
    const QVariantMap &record = session.account.record;
    Watcher &w = session.w;
    w.watch_folder(home->folder);
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %d x %d, first capture + %d later per road and picture, %d cores\n", size.width(),
                size.height(), rounds, usable_cores());
    bool met = true;
    const bool ok = on_each_picture(w, [&](const char *picture_name, const QImage &picture) {
        for (const auto &[road, road_name] : {std::pair{Road::OverlaySave, "overlay Save"},
                                              std::pair{Road::EditorSave, "editor Save"},
                                              std::pair{Road::UploadCopy, "upload copy"}})
            if (!measure(w, road, road_name, picture_name, picture, rounds, record, &met))
                return false;
        return true;
    });
    return finish("bench_save", ok, met, "save");
}
