#include "platform/crashpoint.h"

#ifdef KAVOR_TEST_HOOKS
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace kavor::platform {

void crashPointReached(const char* point) {
  const char* want = std::getenv("KAVOR_CRASH_AT");
  if (want == nullptr) return;
  std::string spec = want;
  long nth = 1;
  if (auto hash = spec.find('#'); hash != std::string::npos) {
    nth = std::strtol(spec.c_str() + hash + 1, nullptr, 10);
    spec.resize(hash);
  }
  if (spec != point) return;
  static std::mutex mu;
  static std::map<std::string, long> hits;
  std::lock_guard lock(mu);
  if (++hits[spec] == nth) ::_exit(kCrashPointExit);
}

}  // namespace kavor::platform
#endif
