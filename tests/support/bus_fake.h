#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace snaplark::testing {

// A fake desktop service program of tests/support (fake_notifications,
// fake_klipper) on the private test bus: started by the constructor, ready
// once it owns its bus name, killed by the destructor, which also waits until
// the name is free again for the next test.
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

private:
    QProcess _process;
    QString _bus_name;
    bool _ready = false;
};

}  // namespace snaplark::testing
