#include "rpc/io.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include <fmt/format.h>

namespace sysmlls::rpc {

namespace {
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
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void logLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(logMutex());
  (void)writeAll(2, text);
}

void fatal(std::string_view reason) { exitWithLastLine(fmt::format("sysml-ls: fatal: {}", reason), 1); }

void exitWithLastLine(std::string_view line, int status) {
  std::string text(line);
  text.push_back('\n');
  // Hold the log lock to the end so that this stays the last line.
  logMutex().lock();
  (void)writeAll(2, text);
  _exit(status);
}

void quit(int status) { _exit(status); }

void startReader(ByteSource& source, MessageQueue& queue, uint64_t maxContentLength) {
  std::thread([&source, &queue, maxContentLength] {
    FrameReader reader(source, maxContentLength);
    for (;;) {
      Frame frame = reader.next();
      switch (frame.kind) {
        case Frame::Kind::Message:
          queue.push({Incoming::Kind::Message, std::move(frame.message), {}});
          break;
        case Frame::Kind::Skipped:
          logLine(fmt::format("sysml-ls: {}", frame.reason));
          break;
        case Frame::Kind::End:
          queue.push({Incoming::Kind::End, {}, {}});
          return;
        case Frame::Kind::Failed:
          queue.push({Incoming::Kind::End, {}, frame.reason});
          return;
      }
    }
  }).detach();
}

}  // namespace sysmlls::rpc
