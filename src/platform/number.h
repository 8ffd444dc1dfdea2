#pragma once
// Numbers as text. Every form uses the shortest digits that read back to the
// same double (std::to_chars), so 0.7*1.4 prints as 0.9799999999999999 and
// 0.1 as 0.1; the forms differ only in when they switch to exponent form:
//
//   Fixed  never:                          1e21 -> "1000000000000000000000",
//                                          1e-7 -> "0.0000001"
//   JSON   outside 1e-6 <= |x| < 1e21,     1e21 -> "1e+21", 1e-7 -> "1e-7"
//          exponent without leading zeros  (0 is always "0")
//   G      decimal exponent < -4 or >= 6,  1e6 -> "1e+06", 123456 -> "123456",
//          exponent with at least 2 digits 0.00001 -> "1e-05"
//
// Non-finite values read "NaN", "+Inf" and "-Inf" in every form (JSON has no
// spelling for them; the JSON writer writes null instead).
#include <string>

namespace kavor::platform {

enum class FloatForm { Fixed, JSON, G };

std::string formatFloat(double value, FloatForm form);

// Appends formatFloat(value, form) to `out` (no temporary string).
void appendFloat(std::string& out, double value, FloatForm form);

}  // namespace kavor::platform
