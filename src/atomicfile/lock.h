#pragma once
// The model write lock: writes that change one model folder never
// interleave, neither between requests of this engine nor between engines.
//
// Two stages: an in-process gate per lock file (tasks of this process wait
// on it without polling) and an exclusive open-file-description lock on
// byte 0 of the lock file (other processes; polled every 5 ms). The lock
// file is `<model folder>/.kavor/model.lock`; callers choose the path.
// A process that dies holding the lock loses it with its descriptor.
#include <functional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"

namespace kavor::atomicfile {

// Releases the lock; only its first call has an effect.
using UnlockFunc = std::function<void()>;

// Takes the lock at `path`, waiting until `ctx` ends. When the context ends
// while another task of this process holds the gate, the context's own error
// is returned; when it ends while another process holds the file lock, the
// error is "another action is writing this model: <context's error>".
platform::Result<UnlockFunc> Lock(const platform::Context& ctx, const std::string& path);

// The lock file of a model folder: <dir>/.kavor/model.lock.
std::string modelLockPath(const std::string& modelDir);

// Creates `dir` and its missing parents with `mode`.
platform::Status mkdirAll(const std::string& dir, unsigned mode);

}  // namespace kavor::atomicfile
