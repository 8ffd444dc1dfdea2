#pragma once
// Captures what the process logger writes while the object lives, and puts
// the previous sink back when it goes out of scope.
//
//   LogCapture log;
//   runSomething();
//   EXPECT_THAT(log.messages(), Contains("[lsp] started"));
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace kavor::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written, byte for byte, prefixes and newlines included.
  std::string text() const;
  // Each line as written, without its final newline (a message holding
  // newlines gives several lines, only the first with the prefix).
  std::vector<std::string> lines() const;
  // Each logged message without the date-and-time prefix and final newline.
  std::vector<std::string> messages() const;
  // Forgets what was captured so far.
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
  platform::LogSink previous_;
};

}  // namespace kavor::test
