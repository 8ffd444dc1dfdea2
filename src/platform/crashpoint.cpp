#include "platform/crashpoint.h"

#ifdef KAVOR_TEST_HOOKS
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kavor::platform {

void crashPointReached(const char* point) {
  const char* want = std::getenv("KAVOR_CRASH_AT");
  if (want != nullptr && std::strcmp(want, point) == 0) ::_exit(kCrashPointExit);
}

}  // namespace kavor::platform
#endif
