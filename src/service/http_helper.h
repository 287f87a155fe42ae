#pragma once

// The network helper: on Linux, HTTP calls run in a small child process
// (`snaplark-net`) that is started for the first call and ends after a few
// seconds without calls. The HTTP and TLS libraries, about 7 MB once a call
// has set them up, then never stay in the long-running tray program, which
// cannot unload them (OpenSSL pins itself).
#include <optional>

#include "http_request.h"

namespace snaplark::http::helper {

// Milliseconds without calls after which the helper ends.
inline constexpr int IDLE_MS = 3000;

// The call's outcome through the helper (a TransportError is thrown as if the
// call had run here); none when there is no helper to use, and the call is
// to run in this process: on Windows, where the program's file has no helper
// beside it (test programs), or when it cannot be started.
// SNAPLARK_NET_HELPER names the helper's file instead; "off" runs every call
// in this process.
std::optional<Response> perform(const detail::Request &request, const ChunkHandler *on_chunk);

// Starts the helper ahead of calls that are likely soon (a capture that may
// end in an upload), so that they do not wait for its start; it stays for up
// to keep_ms, or until the idle time after its next call.
void warm_up(int keep_ms);

// At the program's end: ends the helper and waits for it (at most about a
// second); later calls run in this process.
void shut_down();

// The running helper's process id, 0 when none runs (for tests).
qint64 running_pid();

}  // namespace snaplark::http::helper
