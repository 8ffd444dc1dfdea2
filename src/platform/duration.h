#pragma once
// Durations as text ("1.5µs", "1m5s", "1h0m0s") and rounding to a unit.
#include <chrono>
#include <string>

namespace kavor::platform {

using Duration = std::chrono::nanoseconds;

// The shortest readable form: "0s", "1ns", "1.5µs" (with U+00B5), "12ms",
// "1.204s", "1m5s", "2m3.5s", "1h0m0s"; a leading "-" when negative.
// Below one second the largest unit that keeps an integer part is used;
// from one second on, hours and minutes appear once they are non-zero and
// the seconds carry the fraction. Trailing zeros of a fraction are dropped.
std::string durationText(Duration d);

// `d` rounded to a multiple of `unit`, halfway values away from zero.
// A unit of zero or less returns `d` unchanged; a result beyond the range of
// Duration saturates at its minimum or maximum.
Duration round(Duration d, Duration unit);

}  // namespace kavor::platform
