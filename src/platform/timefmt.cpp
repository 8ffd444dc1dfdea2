/*
 * Turns instants into RFC 3339 text by first shifting them by the zone offset and then splitting
 * the shifted time as if it were UTC. Local text goes the same way, with the offset looked up for
 * that very instant.
 */
#include "platform/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace kavor::platform {

CivilTime civilTime(Instant instant, std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto local = instant + offset;
  // Floor, not truncation, keeps times before 1970 right: one second before the epoch gives day -1
  // and 23:59:59, not a negative time of day.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const auto sinceMidnight = local - day;  // in [0, 24h)
  const hh_mm_ss<nanoseconds> hms(sinceMidnight);
  CivilTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<unsigned>(hms.hours().count());
  t.minute = static_cast<unsigned>(hms.minutes().count());
  t.second = static_cast<unsigned>(hms.seconds().count());
  t.nanosecond = static_cast<std::uint32_t>(hms.subseconds().count());
  return t;
}

std::string rfc3339(Instant instant, std::chrono::seconds offset, TimePrecision precision) {
  const CivilTime t = civilTime(instant, offset);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                                t.second);
  if (precision == TimePrecision::nanoseconds && t.nanosecond != 0) {
    // Padding to nine digits keeps the place value: 5 ns is "000000005", and 120000000 trims to
    // "12". The nonzero check above guarantees the trimming loop a digit to stop at.
    std::string frac = fmt::format("{:09}", t.nanosecond);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  const long long off = offset.count();
  if (off == 0) {
    out += 'Z';
  } else {
    const long long mag = off < 0 ? -off : off;
    // The sign is written apart from the magnitude so that it appears once: -12600 gives 3 and 210
    // % 60 = 30, hence "-03:30".
    out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', mag / 3600, mag / 60 % 60);
  }
  return out;
}

std::chrono::seconds localOffset(Instant instant) {
  const std::time_t secs =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count());
  std::tm tm{};
  // On failure the offset falls back to zero, so rfc3339Local then writes UTC with "Z".
  if (localtime_r(&secs, &tm) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(tm.tm_gmtoff);
}

std::string rfc3339Local(Instant instant, TimePrecision precision) {
  return rfc3339(instant, localOffset(instant), precision);
}

}  // namespace kavor::platform
