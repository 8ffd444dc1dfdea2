/*
 * Checks that an instant, shifted by a UTC offset, is written as RFC 3339 text at the wanted
 * precision, with the offset given outright or taken from the local time zone.
 */
#include "platform/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavor::platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(TimeFormat, RFC3339) {
  const Instant base = sys_days(2024y / March / 5) + 7h + 8min + 9s;
  struct Case {
    Instant instant;
    seconds offset;
    TimePrecision precision;
    std::string want;
  };
  // With nanoseconds, trailing zeros of the fraction are dropped: 120ms gives `.12`, and a whole
  // second gives no fraction at all. The instant before 1970 is negative, and its half second must
  // still count forward from 23:59:59.
  const Case cases[] = {
      {base + 120ms, 0s, TimePrecision::nanoseconds, "2024-03-05T07:08:09.12Z"},
      {base, 0s, TimePrecision::nanoseconds, "2024-03-05T07:08:09Z"},
      {base + 1ns, 0s, TimePrecision::nanoseconds, "2024-03-05T07:08:09.000000001Z"},
      {base, 5h + 30min, TimePrecision::seconds, "2024-03-05T12:38:09+05:30"},
      {base, -7h, TimePrecision::seconds, "2024-03-05T00:08:09-07:00"},
      {base + 999ms, 0s, TimePrecision::seconds, "2024-03-05T07:08:09Z"},  // truncated, not rounded
      {base, -8h, TimePrecision::seconds, "2024-03-04T23:08:09-08:00"},      // the day before
      {sys_days(1969y / December / 31) + 23h + 59min + 59s + 500ms, 0s, TimePrecision::nanoseconds,
       "1969-12-31T23:59:59.5Z"},
      {sys_days(2024y / February / 29) + 23h, 1h, TimePrecision::seconds, "2024-03-01T00:00:00+01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(rfc3339(c.instant, c.offset, c.precision), c.want);
  }
}

TEST(TimeFormat, LocalUsesTheZoneOffset) {
  // A fixed zone without daylight saving makes the local offset known.
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may overwrite the text that getenv pointed to.
  const std::string saved = old ? old : "";
  // POSIX counts offsets west of Greenwich as positive, so `-05:30` means 5h 30min ahead of UTC.
  setenv("TZ", "<+0530>-05:30", 1);
  tzset();
  const Instant base = sys_days(2024y / March / 5) + 7h + 8min + 9s;
  EXPECT_EQ(localOffset(base), 5h + 30min);
  EXPECT_EQ(rfc3339Local(base, TimePrecision::seconds), "2024-03-05T12:38:09+05:30");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library keeps the test's zone until tzset reads the restored variable.
  tzset();
}

}  // namespace
}  // namespace kavor::platform
