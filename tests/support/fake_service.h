#pragma once

#include <memory>

#include <QProcess>
#include <QString>

namespace snaplark::testing {

// One fake desktop service (a program of tests/support) on the private test
// bus: started at construction, ready once its bus name is owned, ended at
// destruction.
class FakeService
{
public:
    FakeService(const QString &program, const QString &bus_name);
    ~FakeService();
    FakeService(const FakeService &) = delete;
    FakeService &operator=(const FakeService &) = delete;

    bool ready() const { return _ready; }
    void set_mode(const QString &mode, int width = 64, int height = 32);
    QString last_call();

private:
    QProcess _process;
    QString _bus_name;
    bool _ready = false;
};

}  // namespace snaplark::testing
