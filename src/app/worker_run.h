#pragma once

#include <functional>

#include <QObject>
#include <QThread>

#include "logger.h"

namespace snaplark::app {

// Runs `work` on a thread of its own; `done` follows on the thread of
// `context` unless it is gone. Not waited for at quit.
inline void run_worker(QObject *context, std::function<void()> work, std::function<void()> done)
{
    QThread *thread = QThread::create([work] { logger::guarded(work); });
    QObject::connect(thread, &QThread::finished, context, [done] { done(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace snaplark::app
