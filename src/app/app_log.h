#pragma once

#include "logger.h"

namespace snaplark::app {

// The log channel of the window and the parts it owns.
inline const logger::Logger &log()
{
    static const logger::Logger instance = logger::get_logger(QStringLiteral("app"));
    return instance;
}

}  // namespace snaplark::app
