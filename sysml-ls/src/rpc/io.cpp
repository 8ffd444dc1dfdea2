/*
 * Moves bytes between the process and its standard streams and controls how the process ends. A
 * detached thread runs a FrameReader and passes its messages to the queue, while log lines and
 * last words share one mutex so that they do not mix on standard error. The fatal paths end in
 * _exit, which runs no destructors.
 */
#include "rpc/io.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <thread>
#include <mutex>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <fmt/format.h>

namespace sysmlls::rpc {

namespace {
// Built on first use, so a log call made during static initialisation finds it ready.
std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would repeat forever, so it counts as a failure, with errno set
    // for the caller.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void enlargePipe(int fd) {
  for (int size : {1 << 20, 256 << 10}) {
    if (::fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
    // EPERM means the size is above what an unprivileged process may ask for, so 1 MiB is followed
    // by a try with 256 KiB.
    if (errno != EPERM) return;  // not a pipe, or no such descriptor
  }
}

void keepFreedMemory() {
  constexpr int kKept = 32 << 20;
  (void)::mallopt(M_TRIM_THRESHOLD, kKept);
  (void)::mallopt(M_MMAP_THRESHOLD, kKept);
}

void logLine(std::string_view line) {
  std::string text(line);
  // The line end is added before the lock is taken, so text and line end go out under one lock.
  text.push_back('\n');
  std::lock_guard lock(logMutex());
  (void)writeAll(2, text);
}

void fatal(std::string_view reason) { exitWithLastLine(fmt::format("sysml-ls: fatal: {}", reason), 1); }

void exitWithLastLine(std::string_view line, int status) {
  std::string text(line);
  text.push_back('\n');
  // Hold the log lock to the end so that this stays the last line; a thread
  // that dies while holding it must not keep the line from being written.
  for (int i = 0; i < 100 && !logMutex().try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (void)writeAll(2, text);
  _exit(status);
}

namespace {

void onTerminate() {
  std::string what = "an internal error ended the server";
  // There is no current exception when terminate was called directly; the general text is then
  // kept, as it is for exceptions not derived from std::exception.
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = fmt::format("an internal error ended the server: {}", ex.what());
    } catch (...) {
    }
  }
  fatal(what);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Only async-signal-safe calls: write(2), signal(2), raise(3).
void onCrash(int sig) {
  char line[64] = "sysml-ls: fatal: crashed with signal ";
  size_t n = std::strlen(line);
  char digits[8];
  int k = 0;
  // Digits come out lowest first and are copied back in reverse. The text, at most 8 digits and
  // the line end stay within the 64 bytes.
  for (int v = sig; v > 0 && k < 8; v /= 10) digits[k++] = static_cast<char>('0' + v % 10);
  while (k > 0) line[n++] = digits[--k];
  line[n++] = '\n';
  (void)!::write(2, line, n);
  // With the default action restored, raising the signal again ends the process by that signal, so
  // its parent sees a crash and not a normal exit.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
#endif

}  // namespace

void installLastWords() {
  std::set_terminate(onTerminate);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer builds keep their own crash reports.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, onCrash);
#endif
}

void quit(int status) { _exit(status); }

void startReader(ByteSource& source, MessageQueue& queue, uint64_t maxContentLength) {
  // The thread keeps references to `source` and `queue` and is never joined, so both must outlive
  // it.
  std::thread([&source, &queue, maxContentLength] {
    FrameReader reader(source, maxContentLength);
    // Messages that arrived in one read are queued together, so that the
    // main loop takes them as one batch.
    std::vector<Incoming> pending;
    // Without this hand-over, a message already parsed would wait until the next bytes arrive.
    reader.onBeforeRead([&] { queue.pushAll(std::exchange(pending, {})); });
    for (;;) {
      Frame frame = reader.next();
      switch (frame.kind) {
        case Frame::Kind::Message:
          pending.push_back({Incoming::Kind::Message, std::move(frame.message), {}});
          break;
        case Frame::Kind::Skipped:
          logLine(fmt::format("sysml-ls: {}", frame.reason));
          break;
        case Frame::Kind::End:
          // Queued behind the messages still pending, so the end marker comes last.
          pending.push_back({Incoming::Kind::End, {}, {}});
          queue.pushAll(std::move(pending));
          return;
        case Frame::Kind::Failed:
          pending.push_back({Incoming::Kind::End, {}, frame.reason});
          queue.pushAll(std::move(pending));
          return;
      }
    }
  }).detach();
}

}  // namespace sysmlls::rpc
