#include "platform/crashpoint.h"

#ifdef KAVOR_TEST_HOOKS
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kavor::platform {

namespace {

// Whether this arrival at `point` is the one the variable `var` arms. The
// variable holds one or more "<point>[#n|#*]" entries separated by commas.
bool armed(const char* var, const char* point) {
  const char* want = std::getenv(var);
  if (want == nullptr) return false;
  std::string_view list = want;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string spec(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    long nth = 1;
    bool every = false;  // "<point>#*": every arrival
    if (auto hash = spec.find('#'); hash != std::string::npos) {
      every = spec.compare(hash + 1, std::string::npos, "*") == 0;
      nth = std::strtol(spec.c_str() + hash + 1, nullptr, 10);
      spec.resize(hash);
    }
    if (spec != point) continue;
    if (every) return true;
    static std::mutex mu;
    static std::map<std::string, long> hits;
    std::lock_guard lock(mu);
    return ++hits[std::string(var) + "\n" + spec] == nth;
  }
  return false;
}

}  // namespace

void crashPointReached(const char* point) {
  if (armed("KAVOR_TEST_CRASH_AT", point)) ::kill(::getpid(), SIGKILL);
}

bool failPointReached(const char* point) { return armed("KAVOR_TEST_FAIL_AT", point); }

}  // namespace kavor::platform
#endif
