// Stands in for the new AppImage: waits for its predecessor as start-up does
// and reports what it saw.
#include <QCoreApplication>
#include <QFile>

#include "update/update.h"

using namespace snaplark;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile report(qEnvironmentVariable("SNAPLARK_PROBE_REPORT"));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return 1;
    const QByteArray previous = qgetenv("SNAPLARK_WAIT_PID");
    report.write("waiting " + previous + " appimage=" + qgetenv("APPIMAGE") + "\n");
    update::wait_for_previous();
    const bool gone = !update::process_exists(previous.toLongLong());
    report.write(QByteArray("done ") + (gone ? "gone" : "alive") + " variable="
                 + (qEnvironmentVariableIsSet("SNAPLARK_WAIT_PID") ? "kept" : "taken") + "\n");
    return 0;
}
