#pragma once
// Named crash and fail points for tests of crash recovery and of failures
// that cannot be provoked otherwise (tests run as root, so permission tricks
// do not work).
//
//   KAVOR_TEST_CRASH_AT=<point>[#n]  the n-th arrival (default 1) at the
//                                    point kills the process with SIGKILL:
//                                    no destructor, flush or handler runs.
//   KAVOR_TEST_FAIL_AT=<point>[#n]   the n-th arrival makes that step fail
//                                    with an injected I/O error; "#*"
//                                    fails every arrival. Several entries,
//                                    separated by commas, arm several
//                                    points at once.
//
// The facility exists only in builds configured with KAVOR_TEST_HOOKS=ON;
// otherwise KAVOR_CRASH_POINT expands to nothing and KAVOR_FAIL_POINT to
// false, so release binaries carry no trace of it (the name is still named,
// so a point passed in as a variable leaves no unused parameter behind). One name per point,
// across the whole program; a point may be both.
#ifdef KAVOR_TEST_HOOKS
namespace kavor::platform {
void crashPointReached(const char* point);
// True when this arrival at `point` is armed to fail.
bool failPointReached(const char* point);
}  // namespace kavor::platform
#define KAVOR_CRASH_POINT(name) ::kavor::platform::crashPointReached(name)
#define KAVOR_FAIL_POINT(name) ::kavor::platform::failPointReached(name)
#else
#define KAVOR_CRASH_POINT(name) ((void)(name))
#define KAVOR_FAIL_POINT(name) ((void)(name), false)
#endif
