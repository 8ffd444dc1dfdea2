#include "atomicfile/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "platform/engine_path.h"
#include "platform/format.h"
#include "platform/path.h"

namespace kavor::atomicfile {

using platform::Context;
using platform::fail;
using platform::Flag;
using platform::Result;
using platform::Status;

namespace {

// Room for one holder; waiters queue in arrival order and the holder hands
// the gate straight to the next one, so nobody polls.
class Gate {
 public:
  Status acquire(const Context& ctx) {
    std::list<Flag>::iterator mine;
    {
      std::lock_guard lock(mu_);
      if (!held_) {
        held_ = true;
        return {};
      }
      mine = waiters_.insert(waiters_.end(), Flag());
    }
    Flag handed = *mine;
    if (platform::waitAny(ctx, handed) == 1) return {};
    std::lock_guard lock(mu_);
    if (handed.isSet()) {
      // Handed over just as the context ended: pass it on.
      releaseLocked();
    } else {
      waiters_.erase(mine);
    }
    return fail(*ctx.err());
  }

  void release() {
    std::lock_guard lock(mu_);
    releaseLocked();
  }

 private:
  void releaseLocked() {
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    Flag next = waiters_.front();
    waiters_.pop_front();
    next.set();
  }

  std::mutex mu_;
  bool held_ = false;
  std::list<Flag> waiters_;
};

// Gates live for the life of the process, one per clean absolute lock path.
Gate& processGate(const std::string& key) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<Gate>> gates;
  std::lock_guard lock(mu);
  auto& g = gates[key];
  if (!g) g = std::make_unique<Gate>();
  return *g;
}

// One non-blocking attempt at the exclusive lock on byte 0. Open-file-
// description locks belong to the descriptor, not the process, so another
// descriptor of this process closing the file does not drop them.
Result<bool> lockHandle(int fd, const std::string& path) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  return fail(platform::pathError("lock", path, errno));
}

void unlockHandle(int fd) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  (void)::fcntl(fd, F_OFD_SETLK, &fl);
}

Status pollLock(const Context& ctx, int fd, const std::string& path) {
  for (;;) {
    auto taken = lockHandle(fd, path);
    if (!taken) return fail(taken.error());
    if (*taken) return {};
    if (platform::waitAny(ctx, std::chrono::milliseconds(5)) == 0) {
      return fail(platform::errorf("another action is writing this model: %w", *ctx.err()));
    }
  }
}

}  // namespace

Status mkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(platform::pathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = platform::posix::dir(dir);
  if (parent != dir) {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(platform::pathError("mkdir", dir, errno));
  }
  return {};
}

std::string modelLockPath(const std::string& modelDir) {
  return platform::posix::join(modelDir, platform::kModelLockFile);
}

Result<UnlockFunc> Lock(const Context& ctx, const std::string& path) {
  auto absolute = platform::hostAbs(path);
  if (!absolute) return fail(absolute.error());
  const std::string key = platform::posix::clean(*absolute);
  Gate& gate = processGate(key);
  if (auto s = gate.acquire(ctx); !s) return fail(s.error());

  // The lock file and its folder come with the model folder: a link at
  // either would have the lock file made wherever it leads. A lock file
  // elsewhere is the caller's own (tests, tools) and is only never a link.
  const std::string folder = platform::posix::dir(key);
  const bool inModel = platform::posix::base(folder) == platform::kEngineDir;
  const std::string anchor = inModel ? platform::posix::dir(folder) : folder;
  const std::string rel = inModel ? std::string(platform::kModelLockFile) : platform::posix::base(key);
  if (auto s = mkdirAll(anchor, 0755); !s) {
    gate.release();
    return fail(s.error());
  }
  auto opened = platform::openEngineFile(anchor, rel, O_RDWR | O_CREAT, 0600);
  if (!opened) {
    gate.release();
    return fail(opened.error());
  }
  int fd = *opened;
  if (auto s = pollLock(ctx, fd, key); !s) {
    ::close(fd);
    gate.release();
    return fail(s.error());
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  return UnlockFunc([once, fd, &gate] {
    if (once->exchange(true)) return;
    unlockHandle(fd);
    ::close(fd);
    gate.release();
  });
}

}  // namespace kavor::atomicfile
