/*
 * Turns a double into text in one of three forms. appendFloat settles NaN, infinities and zero
 * itself, writes the sign, then gets the shortest digits and decimal exponent from shortestDigits,
 * which sees only the magnitude. The form then picks plain or exponent notation, and appendFixed
 * or appendExponent lays out those same digits. Output is appended, so text already in the string
 * stays.
 */
#include "platform/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kavor::platform {
namespace {

// The shortest round-trip digits of |value| and its decimal exponent, so that
// |value| = d[0].d[1]d[2]... x 10^exponent.
struct Digits {
  char d[32];
  int n = 0;
  int exponent = 0;
};

Digits shortestDigits(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double in scientific form
  Digits r;
  const char* p = buf;
  // The point is dropped, so 1.25e+02 leaves the digits 125 and exponent 2.
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') r.d[r.n++] = *p;
  }
  // p points at 'e'; the exponent follows with its sign.
  ++p;
  bool negative = *p == '-';
  ++p;
  int e = 0;
  for (; p != end; ++p) e = e * 10 + (*p - '0');
  r.exponent = negative ? -e : e;
  return r;
}

void appendFixed(std::string& out, const Digits& g) {
  if (g.exponent >= 0) {
    int intDigits = g.exponent + 1;
    // 1e21 has one digit but 22 integer places, so 21 zeros follow it; 123.45 has exponent 2 and
    // splits after three digits.
    if (g.n <= intDigits) {
      out.append(g.d, g.n);
      out.append(intDigits - g.n, '0');
    } else {
      out.append(g.d, intDigits);
      out.push_back('.');
      out.append(g.d + intDigits, g.n - intDigits);
    }
    return;
  }
  out.append("0.");
  // 1e-7 gets six zeros between the point and its 1.
  out.append(-g.exponent - 1, '0');
  out.append(g.d, g.n);
}

void appendExponent(std::string& out, const Digits& g, int minExponentDigits) {
  out.push_back(g.d[0]);
  if (g.n > 1) {
    out.push_back('.');
    out.append(g.d + 1, g.n - 1);
  }
  out.push_back('e');
  out.push_back(g.exponent < 0 ? '-' : '+');
  int e = std::abs(g.exponent);
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, e);
  (void)ec;
  int len = static_cast<int>(end - buf);
  // Exponent 5 with a minimum of 2 gains one zero, while 100 is left whole.
  if (len < minExponentDigits) out.append(minExponentDigits - len, '0');
  out.append(buf, end);
}

}  // namespace

void appendFloat(std::string& out, double value, FloatForm form) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-Inf" : "+Inf");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  // Zero must leave before the switch, where the JSON test a < 1e-6 would choose exponent form.
  if (value == 0) {
    out.push_back('0');
    return;
  }
  Digits g = shortestDigits(value);
  bool exponentForm = false;
  switch (form) {
    case FloatForm::Fixed:
      break;
    case FloatForm::JSON: {
      double a = std::fabs(value);
      exponentForm = a < 1e-6 || a >= 1e21;
      break;
    }
    case FloatForm::G:
      exponentForm = g.exponent < -4 || g.exponent >= 6;
      break;
  }
  if (!exponentForm) {
    appendFixed(out, g);
  } else {
    appendExponent(out, g, form == FloatForm::G ? 2 : 1);
  }
}

std::string formatFloat(double value, FloatForm form) {
  std::string out;
  appendFloat(out, value, form);
  return out;
}

}  // namespace kavor::platform
