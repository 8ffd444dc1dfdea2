/*
 * Checks the model lock in two contests: between threads of this process, and against another
 * process that has the file locked. A successful Lock hands back a callable that gives the lock
 * up. A waiter stopped by a holder in the same process gets its context's own error, while one
 * stopped by another process gets the same cause behind a message about the model being written.
 * Holder plays that other process, and the tests end it with release or killHard before they
 * expect Lock to succeed.
 */
#include "atomicfile/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/context.h"
#include "support/temp_dir.h"

namespace kavor::atomicfile {
namespace {

using namespace std::chrono_literals;
using platform::background;
using platform::errCanceled;
using platform::errDeadlineExceeded;
using platform::is;
using platform::withCancel;
using platform::withTimeout;

// Another process holding the lock file, made with raw system calls only so
// the fork is safe whatever threads the test process has.
class Holder {
 public:
  // Returns once the child has reported on its lock attempt, so a test can call Lock straight away
  // and meet a held file. The folder of lockPath must exist already: O_CREAT makes the file but
  // not its parents.
  explicit Holder(const std::string& lockPath) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The child opens the file itself, after the fork: this kind of lock belongs to the open
      // file description, so the parent has no share in it and it ends when the child's descriptor
      // closes.
      int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
      // F_OFD_SETLK demands l_pid 0, which the empty braces give. It fails at once on a conflict
      // instead of waiting.
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      char ok = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    // A child that dies before answering gives end of file, so the count is 0 and the check fails
    // instead of hanging.
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    ::close(ready[0]);
  }
  // Lets the holder exit normally (its descriptor closes).
  void release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    reap();
  }
  void killHard() {
    ::kill(pid_, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the lock is already gone when the
    // caller goes on.
    reap();
  }
  ~Holder() {
    if (pid_ > 0) killHard();
    if (release_ >= 0) ::close(release_);
  }

 private:
  void reap() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int release_ = -1;
};

TEST(Lock, CreatesFolderAndKeepsLockFile) {
  test::TempDir tmp;
  std::string path = modelLockPath(tmp.join("model"));
  auto unlock = Lock(background(), path);
  ASSERT_TRUE(unlock) << unlock.error().message();
  EXPECT_TRUE(std::filesystem::exists(path));
  (*unlock)();
  (*unlock)();  // a second call does nothing
  EXPECT_TRUE(std::filesystem::exists(path));
  auto again = Lock(background(), path);
  ASSERT_TRUE(again);
  (*again)();
}

// A model folder from anyone may hold links where the lock goes: the lock
// file is never made where they lead, and the lock is refused.
TEST(Lock, NeverMadeThroughALink) {
  struct Case {
    const char* name;
    bool linkedFolder;  // .kavor itself a link, else model.lock a link
  };
  for (const Case& c : {Case{"a linked engine folder", true}, Case{"a linked lock file", false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string model = tmp.mkdir("model");
    const std::string outside = tmp.mkdir("outside");
    if (c.linkedFolder) {
      std::filesystem::create_directory_symlink(outside, model + "/.kavor");
    } else {
      tmp.mkdir("model/.kavor");
      // The link dangles, so an open that followed it with O_CREAT would create
      // outside/model.lock; the emptiness check below would see that.
      std::filesystem::create_symlink(outside + "/model.lock", model + "/.kavor/model.lock");
    }
    auto unlock = Lock(background(), modelLockPath(model));
    EXPECT_FALSE(unlock);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
  }
}

TEST(Lock, SecondTaskWaitsForFirstAndSpellingsShareOneGate) {
  test::TempDir tmp;
  tmp.mkdir("m/sub");
  std::string a = tmp.join("m/.kavor/model.lock");
  std::string b = tmp.join("m/sub/../.kavor/./model.lock");
  auto first = Lock(background(), a);
  ASSERT_TRUE(first);
  std::atomic<bool> secondHolds{false};
  std::thread t([&] {
    auto second = Lock(background(), b);
    ASSERT_TRUE(second);
    secondHolds = true;
    (*second)();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(secondHolds.load());
  (*first)();
  t.join();
  EXPECT_TRUE(secondHolds.load());
}

TEST(Lock, ContextEndingAtTheGateGivesItsOwnError) {
  test::TempDir tmp;
  std::string path = modelLockPath(tmp.path());
  auto held = Lock(background(), path);
  ASSERT_TRUE(held);
  {
    auto [ctx, cancel] = withTimeout(background(), 30ms);
    auto r = Lock(ctx, path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().sameAs(*ctx.err())) << r.error().message();
    EXPECT_TRUE(is(r.error(), errDeadlineExceeded()));
  }
  {
    auto [ctx, cancel] = withCancel(background());
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(20ms);
      c();
    });
    auto r = Lock(ctx, path);
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread ends the process.
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().sameAs(errCanceled())) << r.error().message();
  }
  (*held)();
  // The abandoned waiters left the gate usable.
  auto after = Lock(background(), path);
  ASSERT_TRUE(after);
  (*after)();
}

TEST(Lock, AnotherProcessHoldingTheFile) {
  test::TempDir tmp;
  std::string path = modelLockPath(tmp.path());
  std::filesystem::create_directories(tmp.join(".kavor"));
  Holder holder(path);
  {
    auto [ctx, cancel] = withTimeout(background(), 200ms);
    auto r = Lock(ctx, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "another action is writing this model: context deadline exceeded");
    EXPECT_TRUE(is(r.error(), errDeadlineExceeded()));
    EXPECT_FALSE(is(r.error(), errCanceled()));
  }
  {
    auto [ctx, cancel] = withCancel(background());
    // Canceled before the call, yet the error still names the other writer, not just the
    // cancellation.
    cancel();
    auto r = Lock(ctx, path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "another action is writing this model: context canceled");
    EXPECT_TRUE(is(r.error(), errCanceled()));
  }
  holder.release();
  // The limit turns a lock that was not given up into a failed assertion instead of an endless
  // wait.
  auto [ctx, cancel] = withTimeout(background(), 10s);
  auto r = Lock(ctx, path);
  ASSERT_TRUE(r) << r.error().message();
  (*r)();
}

TEST(Lock, HolderKilledLeavesNothingLocked) {
  test::TempDir tmp;
  std::string path = modelLockPath(tmp.path());
  std::filesystem::create_directories(tmp.join(".kavor"));
  Holder holder(path);
  holder.killHard();
  auto [ctx, cancel] = withTimeout(background(), 10s);
  auto r = Lock(ctx, path);
  ASSERT_TRUE(r) << r.error().message();
  (*r)();
}

}  // namespace
}  // namespace kavor::atomicfile
