#pragma once
// Time stamps as RFC 3339 text.
#include <chrono>
#include <cstdint>
#include <string>

namespace kavor::platform {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class TimePrecision {
  seconds,      // "2024-03-05T07:08:09Z"
  nanoseconds,  // "2024-03-05T07:08:09.12Z": trailing zeros trimmed, no
                // fraction at all when it is zero
};

// `instant` as RFC 3339 text in the zone `offset` east of UTC: the offset is
// written "Z" when zero, else "+hh:mm" or "-hh:mm". A pure function of its
// arguments.
std::string rfc3339(Instant instant, std::chrono::seconds offset, TimePrecision precision);

// The local zone's offset from UTC at `instant`, as the system's time zone
// rules give it.
std::chrono::seconds localOffset(Instant instant);

// rfc3339() in the local zone.
std::string rfc3339Local(Instant instant, TimePrecision precision);

// The wall-clock fields of `instant` shifted by `offset`.
struct CivilTime {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};
CivilTime civilTime(Instant instant, std::chrono::seconds offset);

}  // namespace kavor::platform
