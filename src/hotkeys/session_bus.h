#pragma once

#include <QString>

#include "platform/private_bus.h"

namespace snaplark::hotkeys {

using SessionBus = platform::PrivateBus;

// The text of an error reply: its message, else its name.
QString reply_error(const class QDBusMessage &reply);

}  // namespace snaplark::hotkeys
