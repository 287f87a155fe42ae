/*
 * Gives tests a disposable home directory, fake programs placed first on PATH, environment changes
 * that undo themselves, and a pixel comparison for images. The three base directories are read
 * from environment variables at each call, so nothing is cached and the variables have to be set
 * before the helpers run. Wiping the home also takes the fake programs below it; their directory
 * comes back with the next call that asks for it.
 */
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace snaplark::testing {

QString test_home() { return QString::fromLocal8Bit(qgetenv("SNAPLARK_TEST_HOME")); }
QString source_dir() { return QString::fromLocal8Bit(qgetenv("SNAPLARK_SOURCE_DIR")); }
QString binary_dir() { return QString::fromLocal8Bit(qgetenv("SNAPLARK_BINARY_DIR")); }

QString screenshot_dir()
{
    const QString dir = QDir(binary_dir()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}

void reset_test_home()
{
    const QString home = test_home();
    // An unset variable gives an empty string here, and QDir reads an empty path as the current
    // directory, so the check has to come before the removal.
    if (home.isEmpty() || !home.contains(QLatin1String("testhome")))
        return;  // never wipe a real home
    QDir(home).removeRecursively();
    QDir().mkpath(home + QStringLiteral("/tmp"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    // The user's own runtime directory, as a login session has it.
    QDir().mkpath(home + QStringLiteral("/run"));
    // A runtime directory has to belong to its owner alone (mode 0700); mkpath by itself leaves
    // the mode to the umask.
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#ifdef Q_OS_WIN
    // Windows keeps the data folder where APPDATA says and the settings in
    // the user's registry: both start empty too.
    for (const char *name : {"APPDATA", "LOCALAPPDATA"}) {
        const QString dir = home + QStringLiteral("/") + QLatin1String(name);
        QDir().mkpath(dir);
        qputenv(name, QDir::toNativeSeparators(dir).toLocal8Bit());
    }
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Snaplark"), QSettings::NativeFormat).clear();
#endif
}

QString fake_bin_dir()
{
    const QString dir = test_home() + QStringLiteral("/fakebin");
    QDir().mkpath(dir);
    return dir;
}

QString write_fake_program(const QString &name, const QByteArray &script)
{
    const QString path = fake_bin_dir() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

void prepend_fake_bin_to_path()
{
    const QByteArray dir = fake_bin_dir().toLocal8Bit();
    const QByteArray path = qgetenv("PATH");
    // Repeated calls leave PATH unchanged as long as the directory is still in front.
    if (!path.startsWith(dir + ':'))
        qputenv("PATH", dir + ':' + path);
}

ScopedEnv::ScopedEnv(const QStringList &assignments)
{
    for (const QString &assignment : assignments) {
        // Only the first "=" splits: "A=b=c" sets A to "b=c", "A=" sets it empty, and "A" unsets
        // it.
        const int eq = assignment.indexOf(QLatin1Char('='));
        const QByteArray name = (eq < 0 ? assignment : assignment.left(eq)).toLocal8Bit();
        // nullopt keeps "was not set" apart from "was set but empty".
        _saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                 ? std::optional<QByteArray>(qgetenv(name.constData()))
                                 : std::nullopt});
        if (eq < 0)
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), assignment.mid(eq + 1).toLocal8Bit());
    }
}

ScopedEnv::~ScopedEnv()
{
    // Undone backwards, because a name may occur twice: for "A=1", "A=2" the second entry saved
    // "1" and the first the original, which must be written last.
    for (auto it = _saved.crbegin(); it != _saved.crend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

int max_pixel_difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    // One common format lets each scan line be read as QRgb, with alpha not premultiplied.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            worst = std::max({worst, std::abs(qRed(p[col]) - qRed(q[col])),
                              std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col])),
                              std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
        }
    }
    return worst;
}

}  // namespace snaplark::testing
