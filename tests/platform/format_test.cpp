#include "platform/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kavor::platform {
namespace {

using namespace std::chrono_literals;

TEST(Format, Verbs) {
  const Error boom("boom");
  const std::vector<std::string> ab = {"a", "b"};
  const std::vector<int> numbers = {1, 22};
  const std::vector<Error> errors = {Error("x"), Error("y z")};
  struct Case {
    const char* call;
    std::function<std::string()> run;
    std::string want;
  };
  const Case cases[] = {
      {"%q and %w", [&] { return format("resolve path %q: %w", "C:\\a b", boom); }, "resolve path \"C:\\\\a b\": boom"},
      {"%d of %d", [] { return format("%d of %d", 1, 4); }, "1 of 4"},
      {"%v true", [] { return format("%v", true); }, "true"},
      {"%v false", [] { return format("%v", false); }, "false"},
      {"%v 65s", [] { return format("%v", 65s); }, "1m5s"},
      {"%s 1500ns", [] { return format("%s", 1500ns); }, "1.5\u00b5s"},
      {"%02x 10", [] { return format("%02x", 10); }, "0a"},
      {"%02x byte", [] { return format("%02x", std::uint8_t{0xff}); }, "ff"},
      {"%02x of a char is its byte", [] { return format("0x%02x", '\xff'); }, "0xff"},
      {"%x 255", [] { return format("%x", 255); }, "ff"},
      {"%X 255", [] { return format("%X", 255u); }, "FF"},
      {"%x text", [] { return format("%x", std::string("\x0a\xff")); }, "0aff"},
      {"%.1f 0.25", [] { return format("%.1f", 0.25); }, "0.2"},
      {"%.1f 0.35", [] { return format("%.1f", 0.35); }, "0.3"},
      {"%.1f 48", [] { return format("%.1f", 48.0); }, "48.0"},
      {"%.1f int 48", [] { return format("%.1f", 48); }, "48.0"},
      {"%f", [] { return format("%f", 1.5); }, "1.500000"},
      {"%.0f ties to even", [] { return format("%.0f %.0f", 2.5, 1.5); }, "2 2"},
      {"%.1f coordinates", [] { return format("M %.1f %.1f", 12.25, -3.0); }, "M 12.2 -3.0"},
      {"%g 1e6", [] { return format("%g", 1e6); }, "1e+06"},
      {"%g 0.1", [] { return format("%g", 0.1); }, "0.1"},
      {"%v double", [] { return format("%v", 1234567.0); }, "1.234567e+06"},
      {"%.3g", [] { return format("%.3g", 1234567.0); }, "1.23e+06"},
      {"%e", [] { return format("%e", 1e6); }, "1.000000e+06"},
      {"100%%", [] { return format("100%%"); }, "100%"},
      {"%v list", [&] { return format("%v", ab); }, "[a b]"},
      {"%q list", [&] { return format("%q", ab); }, "[\"a\" \"b\"]"},
      {"%d list", [&] { return format("%d", numbers); }, "[1 22]"},
      {"%v errors", [&] { return format("%v", errors); }, "[x y z]"},
      {"%v empty list", [] { return format("%v", std::vector<std::string>{}); }, "[]"},
      {"%s error", [&] { return format("%s", boom); }, "boom"},
      {"%v error", [&] { return format("%v", boom); }, "boom"},
      {"%q error", [&] { return format("%q", boom); }, "\"boom\""},
      {"%s char", [] { return format("%s", 'x'); }, "x"},
      {"%d char", [] { return format("%d", 'A'); }, "65"},
      {"%c", [] { return format("%c", 0x1F600); }, "😀"},
      {"%t", [] { return format("%t", true); }, "true"},
      {"%5d", [] { return format("%5d|", 42); }, "   42|"},
      {"%-5d", [] { return format("%-5d|", 42); }, "42   |"},
      {"%05d negative", [] { return format("%05d", -42); }, "-0042"},
      {"%+d", [] { return format("%+d", 3); }, "+3"},
      {"%#x", [] { return format("%#x", 255); }, "0xff"},
      {"%-4s counts code points", [] { return format("%-4s|", "é"); }, "é   |"},
      {"%4s", [] { return format("%4s|", "ab"); }, "  ab|"},
      {"%.2s cuts code points", [] { return format("%.2s", "éèx"); }, "éè"},
      {"int64 extremes",
       [] {
         return format("%d %d", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max());
       },
       "-9223372036854775808 18446744073709551615"},
      {"%v NaN", [] { return format("%v", std::numeric_limits<double>::quiet_NaN()); }, "NaN"},
      {"%.1f -Inf", [] { return format("%.1f", -std::numeric_limits<double>::infinity()); }, "-Inf"},
      {"%s path", [] { return format("%s", std::filesystem::path("/a/b.sysml")); }, "/a/b.sysml"},
      {"no verbs", [] { return format("plain text"); }, "plain text"},
      {"%d duration", [] { return format("%d", 2ms); }, "2000000"},
      {"%v uint8 is a number", [] { return format("%v", std::uint8_t{7}); }, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), c.want);
  }
}

TEST(Format, QuoteEscapesWhatIsNotPrintable) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"na\"me", R"("na\"me")"},
      {"a\\b", R"("a\\b")"},
      {"\t", R"("\t")"},
      {"\x1b", R"("\x1b")"},
      {"\x7f", R"("\x7f")"},
      {"é", "\"é\""},
      {"—", "\"—\""},
      {"\u00a0", R"("\u00a0")"},
      {"\u2028", R"("\u2028")"},
      {"\u00ad", R"("\u00ad")"},
      {"\ufffd", "\"\ufffd\""},  // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"😀", "\"😀\""},
      {"\U000e0001", R"("\U000e0001")"},
      {"\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"\xe2\x82" "x", R"("\xe2\x82x")"},  // each invalid byte on its own
      {std::string("\0", 1), R"("\x00")"},
      {"\u200b", R"("\u200b")"},  // format character
      {"\u3000", R"("\u3000")"},  // a space other than the ASCII one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(quote(c.input), c.want);
    EXPECT_EQ(format("%q", c.input), c.want);
  }
}

TEST(Format, ErrorfKeepsTheWrappedErrorsAsCauses) {
  const Error e("not there");
  const Error a("a");
  const Error b("b");
  const Error s("stale");
  const Error c("conflict");

  const Error read = errorf("read source file: %w", e);
  EXPECT_EQ(read.message(), "read source file: not there");
  EXPECT_TRUE(is(read, e));

  const Error again = errorf("load model: %w", read);
  EXPECT_EQ(again.message(), "load model: read source file: not there");
  EXPECT_TRUE(is(again, e));
  EXPECT_TRUE(is(again, read));

  const Error both = errorf("%w: %w", a, b);
  EXPECT_EQ(both.message(), "a: b");
  EXPECT_TRUE(is(both, a));
  EXPECT_TRUE(is(both, b));
  ASSERT_EQ(both.causes().size(), 2u);
  EXPECT_TRUE(both.causes()[0].sameAs(a));
  EXPECT_TRUE(both.causes()[1].sameAs(b));

  // Only %w attaches a cause: a message passed as text does not.
  const Error textOnly = errorf("%w (%s)", s, c.message());
  EXPECT_EQ(textOnly.message(), "stale (conflict)");
  EXPECT_TRUE(is(textOnly, s));
  EXPECT_FALSE(is(textOnly, c));
  const Error viaV = errorf("%v", c);
  EXPECT_FALSE(is(viaV, c));

  // Without %w the result is a new leaf error.
  const Error leaf = errorf("port %d is busy", 8080);
  EXPECT_EQ(leaf.message(), "port 8080 is busy");
  EXPECT_TRUE(leaf.causes().empty());
  EXPECT_FALSE(errorf("x").sameAs(errorf("x")));
}

TEST(FormatDeathTest, WrongVerbOrMissingArgumentAsserts) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"missing argument", [] { (void)format("%d of %d", 1); }},
      {"extra argument", [] { (void)format("%d", 1, 2); }},
      {"%d of a text", [] { (void)format("%d", "x"); }},
      {"%s of an integer", [] { (void)format("%s", 1); }},
      {"%w of a text in errorf", [] { (void)errorf("%w", "x"); }},
      {"unknown verb", [] { (void)format("%y", 1); }},
      {"trailing percent", [] { (void)format("100%"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.run(), "");
  }
#endif
}

}  // namespace
}  // namespace kavor::platform
