#include "server/handlers/lock_order.h"

#include <cassert>

namespace kavor::handlers {

#ifndef NDEBUG
namespace {
thread_local int held = 0;  // bit per level
}

void lockTaken(LockLevel level) {
  int bit = 1 << static_cast<int>(level);
  // No level at or above this one may be held already.
  assert((held & ~(bit - 1)) == 0 && "write locks taken out of order");
  held |= bit;
}

void lockReleased(LockLevel level) { held &= ~(1 << static_cast<int>(level)); }

bool lockHeld(LockLevel level) { return (held & (1 << static_cast<int>(level))) != 0; }
#else
void lockTaken(LockLevel) {}
void lockReleased(LockLevel) {}
bool lockHeld(LockLevel) { return false; }
#endif

}  // namespace kavor::handlers
