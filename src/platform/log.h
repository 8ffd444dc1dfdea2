#pragma once
// The process logger. Every line goes to standard error as
//   "YYYY/MM/DD HH:MM:SS message\n"
// with the date and time in local time; a newline is added when the message
// lacks one. Each line is handed over in one write under one mutex, so lines
// from concurrent threads never interleave.
#include <functional>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "platform/timefmt.h"

namespace kavor::platform {

// Logs `message` as one line (or, if it holds newlines, as one block written
// at once; only the first line carries the prefix).
void logLine(std::string_view message);

// Logs format(fmt, args...); see format.h for the verbs.
template <class... Args>
void logf(std::string_view fmt, const Args&... args) {
  logLine(format(fmt, args...));
}

// Receives each complete line: prefix, message and final newline.
using LogSink = std::function<void(std::string_view line)>;

// Sends every further line to `sink` instead of standard error (an empty
// sink restores standard error) and returns the sink that was in place.
// The sink runs under the logger's mutex: it must not log itself.
LogSink setLogSink(LogSink sink);

// The line prefix for `instant` in the zone `offset`: "2024/03/05 07:08:09 ".
std::string logPrefix(Instant instant, std::chrono::seconds offset);

}  // namespace kavor::platform
