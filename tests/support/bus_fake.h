#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace snaplark::testing {

// A fake desktop service program of tests/support (fake_notifications,
// fake_klipper, fake_kwin, fake_portal) on the private test bus. The
// constructor first waits until no one owns the bus name any more (a fake
// of an earlier test may still be going away), then starts the program,
// which reports once it owns the name; ready() is true only when this very
// program owns it. Whatever keeps it from being ready is said on stderr.
// The destructor kills the program and waits until the name is free again.
class BusFake
{
public:
    BusFake(const QString &program, const QString &bus_name);
    ~BusFake();
    BusFake(const BusFake &) = delete;
    BusFake &operator=(const BusFake &) = delete;

    bool ready() const { return _ready; }
    void set_mode(const QString &mode);
    // For fakes that send a picture: its size.
    void set_mode(const QString &mode, int width, int height);
    // What the fake recorded, one entry per call, oldest first.
    QStringList calls() const;
    // Any other method of the fake's control; the reply's values.
    QVariantList control(const QString &method, const QVariantList &args = {}) const;

    // Upper bounds for a start and a release of the name; only a failure
    // waits that long.
    static constexpr int READY_TIMEOUT_MS = 30000;
    static constexpr int RELEASE_TIMEOUT_MS = 30000;

private:
    bool _wait_until_free();

    // Ends with the test: a test killed on its time-out would otherwise leave
    // its fake owning the name, and every later test needing it would fail.
    class Process : public QProcess
    {
    protected:
        void setupChildProcess() override;

    private:
        const qint64 _test = QCoreApplication::applicationPid();
    };

    Process _process;
    QString _program;
    QString _bus_name;
    bool _started = false;
    bool _ready = false;
};

}  // namespace snaplark::testing
