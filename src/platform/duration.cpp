#include "platform/duration.h"

#include <cstdint>
#include <limits>

namespace kavor::platform {

namespace {

// Appends `v` / 10^prec with its fraction, trailing zeros dropped, and no
// point when the fraction is zero.
void appendScaled(std::string& out, std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  out += std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string digits(static_cast<std::size_t>(prec), '0');
  for (int i = prec - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

}  // namespace

std::string durationText(Duration d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // Unsigned negation keeps the minimum value exact.
  const std::uint64_t u = n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  if (n < 0) out += '-';
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000'000, kSecond = 1000'000'000;
  if (u < kMicro) {
    out += std::to_string(u);
    out += "ns";
  } else if (u < kMilli) {
    appendScaled(out, u, 3);
    out += "\u00b5s";
  } else if (u < kSecond) {
    appendScaled(out, u, 6);
    out += "ms";
  } else {
    const std::uint64_t totalSeconds = u / kSecond;
    const std::uint64_t minutes = totalSeconds / 60;
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) {
      out += std::to_string(hours);
      out += 'h';
    }
    if (minutes > 0) {
      out += std::to_string(minutes % 60);
      out += 'm';
    }
    appendScaled(out, (totalSeconds % 60) * kSecond + u % kSecond, 9);
    out += 's';
  }
  return out;
}

Duration round(Duration d, Duration unit) {
  using Rep = Duration::rep;
  const Rep m = unit.count();
  const Rep v = d.count();
  if (m <= 0) return d;
  Rep r = v % m;
  if (v < 0) {
    r = -r;
    if (r < m - r) return Duration(v + r);
    // Away from zero: v - (m - r), unless that underflows.
    if (v >= std::numeric_limits<Rep>::min() + (m - r)) return Duration(v - (m - r));
    return Duration(std::numeric_limits<Rep>::min());
  }
  if (r < m - r) return Duration(v - r);
  if (v <= std::numeric_limits<Rep>::max() - (m - r)) return Duration(v + (m - r));
  return Duration(std::numeric_limits<Rep>::max());
}

}  // namespace kavor::platform
