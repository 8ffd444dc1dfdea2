#include "platform/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kavor::platform {

namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

// Guarded by logMutex(). Empty means standard error.
LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

void writeStderr(std::string_view line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string logPrefix(Instant instant, std::chrono::seconds offset) {
  const CivilTime t = civilTime(instant, offset);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void logLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 21);
  std::lock_guard<std::mutex> lock(logMutex());
  // The time is taken under the lock so that the stamps of successive lines
  // never go backwards.
  const Instant now = std::chrono::system_clock::now();
  line += logPrefix(now, localOffset(now));
  line += message;
  if (line.back() != '\n') line += '\n';
  if (const LogSink& sink = currentSink()) {
    sink(line);
  } else {
    writeStderr(line);
  }
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  LogSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

}  // namespace kavor::platform
