/*
 * Turns text and durations into readable strings and writes log lines, either to standard error
 * with a local time stamp or to a sink set beforehand. The sink and the writing share one mutex,
 * so one line is finished before another starts or the sink changes. The two formatting functions
 * keep no state.
 */
#include "server/interim.h"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace kavor::server::interim {

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string durationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Adding half a millisecond before the truncating cast rounds non-negative values: 1.2036s gives
  // 1204, 400 microseconds give 0.
  long long ms = duration_cast<milliseconds>(d + microseconds(500)).count();
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  };
  long long minutes = ms / 60000;
  long long rest = ms % 60000;
  // 3723500ms splits into 62 minutes and 3500ms, which ends as "1h2m3.5s". Trimming stops at the
  // point, so "10.000" becomes "10".
  std::string secs = trim(fmt::format("{}.{:03}", rest / 1000, rest % 1000));
  if (minutes == 0) return secs + "s";
  long long hours = minutes / 60;
  minutes %= 60;
  if (hours == 0) return fmt::format("{}m{}s", minutes, secs);
  return fmt::format("{}h{}m{}s", hours, minutes, secs);
}

namespace {
std::mutex logMu;
std::function<void(const std::string&)> logSink;
}  // namespace

void setLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

void logLine(const std::string& line) {
  std::lock_guard lock(logMu);
  if (logSink) {
    // The sink runs with logMu held, so it must not call logLine or setLogSink.
    logSink(line);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string text = stamp + line;
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace kavor::server::interim
