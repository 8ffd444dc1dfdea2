/*
 * Polls a process id on a detached thread and reports once when it is gone.
 */
#include "rpc/watchdog.h"

#include <cerrno>
#include <csignal>
#include <thread>

namespace sysmlls::rpc {

bool processAlive(int64_t pid) {
  // kill gives zero and negative ids a group meaning, so they count as not alive.
  if (pid <= 0 || pid > INT32_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

void startParentWatchdog(int64_t pid, std::function<void(int64_t)> onGone, std::chrono::milliseconds period) {
  std::thread([pid, onGone = std::move(onGone), period] {
    for (;;) {
      std::this_thread::sleep_for(period);
      if (!processAlive(pid)) {
        onGone(pid);
        return;
      }
    }
  }).detach();
}

}  // namespace sysmlls::rpc
