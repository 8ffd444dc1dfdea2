/*
 * Checks the form of log lines and that lines written by several threads stay whole. The tests
 * write through logLine or logf while a test::LogCapture is alive, then read back what it caught,
 * either as raw text or as messages without their prefix. A capture must therefore be constructed
 * before the writes it is meant to see. The prefix is also tested apart from the clock, by giving
 * logPrefix a fixed instant and offset.
 */
#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace kavor::platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(Log, LinesCarryTheDateAndTimeAndEndInOneNewline) {
  struct Case {
    std::string message;
    std::string wantText;  // after the prefix
  };
  const Case cases[] = {
      {"[lsp] started", "[lsp] started\n"},
      {"[audit] wrote a.sysml\n", "[audit] wrote a.sysml\n"},  // no second newline
      {"", "\n"},
      {"two\nlines", "two\nlines\n"},
  };
  static const RE2 prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    test::LogCapture log;
    logLine(c.message);
    const std::string text = log.text();
    EXPECT_TRUE(RE2::PartialMatch(text, prefix)) << text;
    // The prefix is 20 characters long: ten of date, a space, eight of time and a space. A shorter
    // text would make substr throw.
    ASSERT_GE(text.size(), 20u);
    EXPECT_EQ(text.substr(20), c.wantText);
  }
}

TEST(Log, LogfUsesTheFormatVerbs) {
  test::LogCapture log;
  logf("[graph] %s took %v (%q)", "map", 1500ms, "a b");
  logf("100%%");
  EXPECT_THAT(log.messages(), testing::ElementsAre("[graph] map took 1.5s (\"a b\")", "100%"));
}

TEST(Log, PrefixIsLocalDateAndTime) {
  struct Case {
    seconds offset;
    std::string want;
  };
  // The 999 ms must be cut off, not rounded: the first case expects 09 seconds, not 10. With -8h
  // the time falls back past midnight, to 23:08 the day before.
  const Instant t = sys_days(2024y / March / 5) + 7h + 8min + 9s + 999ms;
  const Case cases[] = {
      {0s, "2024/03/05 07:08:09 "},
      {5h + 30min, "2024/03/05 12:38:09 "},
      {-8h, "2024/03/04 23:08:09 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(logPrefix(t, c.offset), c.want);
  }
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  test::LogCapture log;
  {
    // Leaving this block joins the threads, so all lines are written before they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) logf("worker %d line %d of a message long enough to matter", t, i);
      });
    }
  }
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  static const RE2 whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} worker (\d) line (\d+) of a message long enough to matter)");
  std::map<int, int> nextOf;  // each worker's lines arrive whole and in order
  for (const std::string& line : lines) {
    int worker = -1, index = -1;
    ASSERT_TRUE(RE2::FullMatch(line, whole, &worker, &index)) << line;
    // A worker's entry starts at 0 and advances with each of its lines, so a lost, repeated or
    // reordered line fails here.
    EXPECT_EQ(index, nextOf[worker]++);
  }
  EXPECT_EQ(nextOf.size(), static_cast<std::size_t>(kThreads));
}

TEST(Log, CaptureRestoresThePreviousSink) {
  test::LogCapture outer;
  {
    test::LogCapture inner;
    logLine("inner");
    EXPECT_THAT(inner.messages(), testing::ElementsAre("inner"));
  }
  logLine("outer");
  EXPECT_THAT(outer.messages(), testing::ElementsAre("outer"));
}

}  // namespace
}  // namespace kavor::platform
