#pragma once
// Interim stand-ins until the platform's quoting, duration text and logger
// are available; every use goes through these names so the switch is local.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kavor::server::interim {

// A double-quoted text with special characters escaped.
std::string quote(std::string_view s);
// A duration as "0s", "12ms", "1.204s", "2m3.5s" (rounded to the ms).
std::string durationText(std::chrono::nanoseconds d);
// One line to the process log.
void logLine(const std::string& line);
// Tests redirect the log; nullptr restores standard error.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace kavor::server::interim
