#pragma once
// Named crash points for tests of crash recovery. A test starts the code
// under test in a child process with KAVOR_CRASH_AT=<name>; when execution
// reaches that point the child ends at once (no destructor, no flush), and
// the parent inspects what is left on disk.
//
// The facility exists only in builds configured with KAVOR_TEST_HOOKS=ON;
// otherwise KAVOR_CRASH_POINT expands to nothing, so release binaries carry
// no trace of it. One name per point, across the whole program.
#ifdef KAVOR_TEST_HOOKS
namespace kavor::platform {
// Ends the process with status kCrashPointExit when KAVOR_CRASH_AT names
// `point`: "name" ends it the first time the point is reached, "name#N" the
// N-th time (for points inside loops).
void crashPointReached(const char* point);
inline constexpr int kCrashPointExit = 86;
}  // namespace kavor::platform
#define KAVOR_CRASH_POINT(name) ::kavor::platform::crashPointReached(name)
#else
#define KAVOR_CRASH_POINT(name) ((void)0)
#endif
