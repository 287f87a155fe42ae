#pragma once

#include <QString>
#include <QVariantList>

namespace snaplark::app::bus_client {

// The side of a command or a second start: it hands its work to the running
// program on the session bus. Each wants an application object.

// Whether the session bus is there at all.
bool bus_available();
// Waits until the program running as `pid` owns its bus name, at most
// `timeout_ms`.
bool wait_for_program(qint64 pid, int timeout_ms);
// Starts the program, detached, and waits for its bus name.
bool start_program(const QString &executable, int timeout_ms);
// Calls `method` of the running program; a refusal or failure is logged (the
// log goes to stderr as well) in German. The exit status: 0 when it was done.
int call(const QString &method, const QVariantList &arguments, int timeout_ms);

}  // namespace snaplark::app::bus_client
