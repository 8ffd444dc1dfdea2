/*
 * Checks how formatFloat turns a double into text under its three forms: Fixed, JSON and G. Each
 * of the first three tests passes one form and a table of values with their expected text to a
 * shared loop that compares the strings exactly. The last two tests take the opposite route and
 * run each value through all three forms, first for NaN, the infinities and negative zero, then to
 * see that strtod reads the text back as the same double.
 */
#include "platform/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kavor::platform {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

void runTable(FloatForm form, std::initializer_list<FloatCase> cases) {
  for (const FloatCase& c : cases) {
    // The expected text doubles as the trace label, so a failing row is named by what it should
    // have printed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatFloat(c.value, form), c.text);
  }
}

TEST(FormatFloat, FixedNeverUsesExponent) {
  runTable(FloatForm::Fixed, {
                                 {3, "3"},
                                 {2.5, "2.5"},
                                 {1e21, "1000000000000000000000"},
                                 {0.1, "0.1"},
                                 {1e-7, "0.0000001"},
                                 {-2, "-2"},
                                 {0, "0"},
                                 {123.456, "123.456"},
                                 {0.7 * 1.4, "0.9799999999999999"},
                             });
}

TEST(FormatFloat, GSwitchesAtExponentsBelowMinusFourAndFromSix) {
  // The decimal exponent decides, not the digit count: 123456 has exponent 5 and stays plain, 1e6
  // has exponent 6 and switches. No digits are dropped, so 1234567 keeps all seven where printf's
  // %g would round to six.
  runTable(FloatForm::G, {
                             {100, "100"},
                             {123456, "123456"},
                             {1e6, "1e+06"},
                             {1234567, "1.234567e+06"},
                             {0.0001, "0.0001"},
                             {0.00001, "1e-05"},
                             {1.5e-5, "1.5e-05"},
                             {-1e6, "-1e+06"},
                             {1e100, "1e+100"},
                             {0, "0"},
                             {0.5, "0.5"},
                         });
}

TEST(FormatFloat, JsonIsPlainBetweenOneMillionthAndOneE21) {
  runTable(FloatForm::JSON, {
                                {1000.0, "1000"},
                                {0.1, "0.1"},
                                {1e20, "100000000000000000000"},
                                {1e21, "1e+21"},
                                {1e-6, "0.000001"},
                                {1e-7, "1e-7"},
                                {0.7 * 1.4, "0.9799999999999999"},
                                {-1.5e-10, "-1.5e-10"},
                                {1.7976931348623157e308, "1.7976931348623157e+308"},
                                {5e-324, "5e-324"},
                                {0, "0"},
                            });
}

TEST(FormatFloat, SpecialValues) {
  for (FloatForm form : {FloatForm::Fixed, FloatForm::JSON, FloatForm::G}) {
    EXPECT_EQ(formatFloat(std::numeric_limits<double>::quiet_NaN(), form), "NaN");
    EXPECT_EQ(formatFloat(std::numeric_limits<double>::infinity(), form), "+Inf");
    EXPECT_EQ(formatFloat(-std::numeric_limits<double>::infinity(), form), "-Inf");
    // Negative zero compares equal to zero, so the sign has to come from the sign bit. The 0 in
    // the tables above is positive zero.
    EXPECT_EQ(formatFloat(-0.0, form), "-0");
  }
}

// The shortest digits always read back to the same double.
TEST(FormatFloat, RoundTrips) {
  // The set includes the smallest subnormal and the smallest normal double. 9007199254740993 is
  // 2^53 + 1, which no double can hold, so the literal itself already rounds to 9007199254740992.
  const double values[] = {0.1 + 0.2, 1.0 / 3, 2.0 / 3e10, 123456789.123456789, 4.9406564584124654e-324,
                           2.2250738585072014e-308, 9007199254740993.0};
  for (double v : values) {
    for (FloatForm form : {FloatForm::Fixed, FloatForm::JSON, FloatForm::G}) {
      std::string text = formatFloat(v, form);
      SCOPED_TRACE(text);
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
    }
  }
}

}  // namespace
}  // namespace kavor::platform
