/*
 * Checks a registry of named RE2 patterns and the searches made through them. Patterns are added
 * with the number of capture groups they should have and are compiled together by compile, or on
 * first use if nobody called it; the references that add returned serve for searching afterwards.
 * A faulty pattern is an error value from compile, but ends the process with code 70 in
 * compileOrExit, on first use, or when added after compiling, and death tests cover those cases.
 * The search tests pin down groups, byte offsets, empty matches and first use from several
 * threads, while static assertions check at compile time which kinds of text may be searched.
 */
#include "platform/patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

namespace kavor::platform {
namespace {

using ::testing::ElementsAre;

// A match's groups are views into the searched text: searching a string that
// dies with the statement (a function's returned string) must not compile,
// while named strings, views and literals still may be searched.
template <class Text>
concept Searchable = requires(const Pattern& p, Text&& t) { p.find(std::forward<Text>(t)); };
// The same question for findAll, whose matches hold views in the same way.
template <class Text>
concept SearchableAll = requires(const Pattern& p, Text&& t) { findAll(p, std::forward<Text>(t)); };
// With Text = std::string the forwarded argument is an rvalue, while std::string& collapses to an
// lvalue. That is how one concept tells a temporary from a named string.
static_assert(!Searchable<std::string>, "a temporary string would leave the match dangling");
static_assert(!SearchableAll<std::string>, "a temporary string would leave the matches dangling");
static_assert(Searchable<std::string&> && Searchable<const std::string&> && Searchable<std::string_view>);
// An array of four const char is the type of a three-letter literal with its terminator. Literals
// live as long as the program, so views into them stay valid.
static_assert(Searchable<const char (&)[4]> && SearchableAll<std::string&>);
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies each whole match into a string of its own, so the result no longer depends on the
// searched text.
std::vector<std::string> wholeMatches(const std::vector<PatternMatch>& ms) {
  std::vector<std::string> out;
  for (const PatternMatch& m : ms) out.emplace_back(m.group(0));
  return out;
}

TEST(PatternRegistry, CompilesEveryPatternOnce) {
  PatternRegistry reg;
  // This reference is taken before the second add and used after it, so the registry has to keep
  // its patterns in place as it grows.
  const Pattern& a = reg.add("word", R"(\b(\w+)\b)", 1);
  const Pattern& b = reg.add("pair", R"((\d+)-(\d+))", 2);
  EXPECT_FALSE(reg.compiled());
  ASSERT_TRUE(reg.compile());
  EXPECT_TRUE(reg.compiled());
  EXPECT_EQ(reg.size(), 2u);
  EXPECT_EQ(&a.re(), &a.re());
  EXPECT_EQ(b.re().NumberOfCapturingGroups(), 2);
  // A second call keeps the compiled objects.
  const re2::RE2* before = &a.re();
  ASSERT_TRUE(reg.compile());
  EXPECT_EQ(&a.re(), before);
}

TEST(PatternRegistry, ReportsTheFirstFaultyPattern) {
  struct Case {
    std::string name;
    std::string text;
    int groups;
    std::string wantPrefix;
    std::string wantPart;
  };
  // A syntax error is matched only in part because the rest is RE2's wording. The group count is
  // checked even when the pattern itself compiles: (a)(b) captures twice, and (?:a) groups without
  // capturing, so it counts as 0.
  const std::vector<Case> cases = {
      {"syntax error", "(unclosed", 0, "compile pattern broken one: ", "missing )"},
      {"more groups than registered", "(a)(b)", 1, "pattern broken one: 2 capture groups, registered with 1", ""},
      {"fewer groups than registered", "(?:a)", 1, "pattern broken one: 0 capture groups, registered with 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatternRegistry reg;
    // The faulty pattern sits between two good ones, so the message must pick out the right name
    // and not just the first or last registered.
    reg.add("fine", "a+", 0);
    reg.add("broken one", c.text, c.groups);
    reg.add("after", "b+", 0);
    Status st = reg.compile();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith(c.wantPrefix));
    EXPECT_THAT(st.error().message(), HasSubstr(c.wantPart));
    // The outcome is remembered; nothing is compiled again.
    EXPECT_EQ(reg.compile().error().message(), st.error().message());
  }
}

TEST(PatternRegistryDeathTest, StartupStopsOnAFaultyPattern) {
  // The statement runs in a child process, so the exit ends only the child. The last argument is a
  // regular expression searched for in what the child wrote to stderr.
  EXPECT_EXIT(
      {
        PatternRegistry reg;
        reg.add("package header", "(?P<", 0);
        reg.compileOrExit();
      },
      ::testing::ExitedWithCode(70), "fatal: compile pattern package header: ");
}

TEST(PatternRegistryDeathTest, FirstUseStopsOnAFaultyPattern) {
  // Nothing calls compile here; matches has to trigger it. The range z-a runs backwards, which RE2
  // rejects.
  EXPECT_EXIT(
      {
        PatternRegistry reg;
        const Pattern& p = reg.add("bad", "[z-a]", 0);
        (void)p.matches("x");
      },
      ::testing::ExitedWithCode(70), "compile pattern bad: ");
}

TEST(PatternRegistry, ALateRegistrationIsCompiledAtOnce) {
  PatternRegistry reg;
  reg.add("early", "a", 0);
  ASSERT_TRUE(reg.compile());
  const Pattern& late = reg.add("late", "(b)", 1);
  EXPECT_TRUE(late.matches("abc"));
  EXPECT_EQ(reg.size(), 2u);
  // The failing add happens in the child process of the death test, so the registry in this
  // process keeps its two patterns.
  EXPECT_EXIT(reg.add("late and broken", "(", 0), ::testing::ExitedWithCode(70),
              "compile pattern late and broken: ");
}

TEST(Pattern, FindGivesGroupsAndEmptyTextForGroupsOutsideTheMatch) {
  PatternRegistry reg;
  // In xxbc the match starts at b, offset 2, and ends before offset 4. The optional a takes no
  // part, so group 1 is empty, and asking for group 9 of a pattern with three also gives empty
  // text instead of reading out of range.
  const Pattern& p = reg.add("opt", R"((a)?(b)(c)?)", 3);
  std::optional<PatternMatch> m = p.find("xxbc");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 2u);
  EXPECT_EQ(m->end, 4u);
  EXPECT_EQ(m->group(0), "bc");
  EXPECT_EQ(m->group(1), "");
  EXPECT_EQ(m->group(2), "b");
  EXPECT_EQ(m->group(3), "c");
  EXPECT_EQ(m->group(9), "");
  EXPECT_FALSE(p.find("xyz"));
  EXPECT_TRUE(p.matches("ab"));
  EXPECT_FALSE(p.matches("a"));
}

TEST(FindAll, MatchesLeftToRightWithoutOverlap) {
  PatternRegistry reg;
  const Pattern& word = reg.add("word", R"(\b[a-z]+\b)", 0);
  const Pattern& anchored = reg.add("anchored", R"(^[a-z]+)", 0);
  const Pattern& multiline = reg.add("multiline", R"((?m)^[a-z]+)", 0);
  const Pattern& empty = reg.add("empty", R"(x*)", 0);
  const Pattern& aa = reg.add("aa", R"(aa)", 0);

  struct Case {
    std::string name;
    const Pattern* pattern;
    std::string text;
    std::size_t start;
    std::vector<std::string> want;
  };
  // In aaaaa the matches start at 0 and 2, and the single a left at 4 is too short. x* on ab
  // matches emptily at 0, 1 and also 2, the end of the text. In the two-byte character followed by
  // x, the search goes from 0 straight to 2, finds x, then matches emptily at the end. A start
  // offset does not move the beginning of the text, so a plain ^ can't match at 3.
  const std::vector<Case> cases = {
      {"every word", &word, "ab cd ef", 0, {"ab", "cd", "ef"}},
      {"from an offset", &word, "ab cd ef", 3, {"cd", "ef"}},
      // \b sees the byte before the offset: "bc" inside "abc" is no word.
      {"word boundary sees the text before the offset", &word, "abc de", 1, {"de"}},
      {"anchored at 0", &anchored, "ab cd", 0, {"ab"}},
      {"anchored never above 0", &anchored, "ab cd", 3, {}},
      {"multi-line anchors at line starts", &multiline, "ab\ncd", 1, {"cd"}},
      {"no overlap", &aa, "aaaaa", 0, {"aa", "aa"}},
      {"empty matches step one character", &empty, "ab", 0, {"", "", ""}},
      // After an empty match the search steps over a whole UTF-8 character.
      {"empty matches step over multi-byte characters", &empty, "\xC3\xA9x", 0, {"", "x", ""}},
      {"start beyond the text", &word, "ab", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wholeMatches(findAll(*c.pattern, c.text, c.start)), c.want);
  }
}

TEST(Pattern, FirstUseFromManyThreadsCompilesOnceAndMatchesAlike) {
  PatternRegistry reg;
  // The pattern is deliberately left uncompiled, so the threads below compete for its first use.
  const Pattern& num = reg.add("num", R"((\d+))", 1);
  const std::string text = "a1 b22 c333 d4444";
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // The index t is captured by value because the loop goes on changing it. Each thread writes
    // only its own element of seen, which was sized beforehand and never reallocates, so no lock
    // is needed. The joins must come before seen is read.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) seen[t] = wholeMatches(findAll(num, text));
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::vector<std::string>& s : seen) EXPECT_THAT(s, ElementsAre("1", "22", "333", "4444"));
  EXPECT_TRUE(reg.compiled());
}

TEST(FindAll, ReportsOffsetsIntoTheWholeText) {
  PatternRegistry reg;
  const Pattern& num = reg.add("num", R"((\d+))", 1);
  // Searching from offset 2 passes over the 1 at offset 1. Offsets still count from the beginning
  // of the text, so 22 begins at 4 and not at 2, and the end, 11, is one past the last digit.
  std::vector<PatternMatch> ms = findAll(num, "a1 b22 c333", 2);
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].begin, 4u);
  EXPECT_EQ(ms[0].group(1), "22");
  EXPECT_EQ(ms[1].begin, 8u);
  EXPECT_EQ(ms[1].end, 11u);
}

}  // namespace
}  // namespace kavor::platform
