/*
 * Gives callers one readable text for a D-Bus error reply.
 */
#include "session_bus.h"

#include <QDBusMessage>

namespace snaplark::hotkeys {

QString reply_error(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}  // namespace snaplark::hotkeys
