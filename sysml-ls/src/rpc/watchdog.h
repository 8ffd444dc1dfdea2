#pragma once
// Ends the server when the client process that started it is gone, so that
// a server whose client died without closing its input does not linger.
#include <chrono>
#include <cstdint>
#include <functional>

namespace sysmlls::rpc {

inline constexpr std::chrono::seconds kWatchdogPeriod{2};

// Whether process `pid` still exists: kill(pid, 0) failing with ESRCH means
// gone; EPERM means alive but not ours.
bool processAlive(int64_t pid);

// Checks `pid` every `period` on a detached thread and calls `onGone(pid)`
// once when it has ended.
void startParentWatchdog(int64_t pid, std::function<void(int64_t)> onGone,
                         std::chrono::milliseconds period = kWatchdogPeriod);

}  // namespace sysmlls::rpc
