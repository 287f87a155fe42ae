#pragma once

#include <optional>

#include <QImage>
#include <QProcessEnvironment>
#include <QStringList>
#include <QString>

namespace snaplark::testing {

// The test's own home (fresh for each run), created by snaplark_add_test.
QString test_home();
QString source_dir();
QString binary_dir();

// Where tests put the screenshots people look at: build/screenshots, created.
QString screenshot_dir();

// Removes everything below the test home and recreates it (HOME, config, tmp).
void reset_test_home();

// A directory on PATH first, for fake programs; returns its path.
QString fake_bin_dir();
// Writes an executable script named `name` into fake_bin_dir().
QString write_fake_program(const QString &name, const QByteArray &script);
// Puts fake_bin_dir() in front of PATH for this process and its children.
void prepend_fake_bin_to_path();

// Sets and unsets environment variables for one scope; the previous values
// come back at its end. A value without "=" (just the name) unsets it.
class ScopedEnv
{
public:
    explicit ScopedEnv(const QStringList &assignments);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QList<std::pair<QByteArray, std::optional<QByteArray>>> _saved;
};

// Maximum channel difference between two images of equal size; -1 on size mismatch.
int max_pixel_difference(const QImage &a, const QImage &b);

}  // namespace snaplark::testing
