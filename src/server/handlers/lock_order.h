#pragma once
// The order of the write locks, checked in debug and test builds: the
// admission, then the source editor's mutex, then the model write lock. A
// thread that takes a level not above one it already holds asserts, so a
// deadlock by inversion shows up as a failed assertion in the first test
// that walks the path.
namespace kavor::handlers {

enum class LockLevel { admission = 1, editor = 2, modelWrite = 3 };

// Records that this thread takes / released `level`.
void lockTaken(LockLevel level);
void lockReleased(LockLevel level);
// Whether this thread holds `level` (always false in release builds).
bool lockHeld(LockLevel level);

}  // namespace kavor::handlers
