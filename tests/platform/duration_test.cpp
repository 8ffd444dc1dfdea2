#include "platform/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace kavor::platform {
namespace {

using namespace std::chrono_literals;

TEST(Duration, Text) {
  struct Case {
    Duration d;
    std::string want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {12ms, "12ms"},
      {1204ms, "1.204s"},
      {65s, "1m5s"},
      {123500ms, "2m3.5s"},
      {3600s, "1h0m0s"},
      {-1s, "-1s"},
      {-1500ns, "-1.5\u00b5s"},
      {1min + 1ns, "1m0.000000001s"},
      {Duration(std::numeric_limits<Duration::rep>::min()), "-2562047h47m16.854775808s"},
      {Duration(std::numeric_limits<Duration::rep>::max()), "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.count());
    EXPECT_EQ(durationText(c.d), c.want);
  }
}

TEST(Duration, RoundHalfwayAwayFromZero) {
  struct Case {
    Duration d;
    Duration unit;
    std::string want;
  };
  const Case cases[] = {
      {64500ms, 1s, "1m5s"},
      {400ms, 1s, "0s"},
      {1204400us, 1ms, "1.204s"},
      {1500ms, 1s, "2s"},
      {-1500ms, 1s, "-2s"},
      {-1400ms, 1s, "-1s"},
      {1499ms, 1s, "1s"},
      {7ns, 0ns, "7ns"},  // no unit: unchanged
      {Duration(std::numeric_limits<Duration::rep>::max()), 1h, "2562047h47m16.854775807s"},  // saturates
      {Duration(std::numeric_limits<Duration::rep>::min()), 1h, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(durationText(c.d) + " to " + durationText(c.unit));
    EXPECT_EQ(durationText(round(c.d, c.unit)), c.want);
  }
}

}  // namespace
}  // namespace kavor::platform
