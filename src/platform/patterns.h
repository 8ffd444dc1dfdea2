#pragma once
// The program's regular expressions, registered by role and compiled once.
//
// Components register their patterns while the program loads (a namespace
// scope `const Pattern& x = registerPattern(...)` in the .cpp that uses it),
// and the program compiles all of them with one call at start-up,
// `compilePatterns()`, before any reader runs. A pattern that does not
// compile, or whose capture groups differ from the count registered with it,
// is a fault of the program: start-up stops with the pattern's role and
// RE2's message instead of failing later on some user's file.
//
// Matching uses RE2's defaults (UTF-8, leftmost-first, case-sensitive); a
// pattern sets its own inline flags ("(?i)", "(?s)", "(?m)"). A capture
// group that takes no part in a match yields empty text.
#include <atomic>
#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace re2 {
class RE2;
}

namespace kavor::platform {

class PatternRegistry;

// One match of a pattern in a text. Group 0 is the whole match; groups
// 1..n are the capture groups. Views point into the matched text.
struct PatternMatch {
  std::size_t begin = 0;  // byte offset of the match in the text
  std::size_t end = 0;    // byte offset just after it
  std::vector<std::string_view> groups;

  // The text of group `i` (0 = the whole match); empty when the group took
  // no part in the match or does not exist.
  std::string_view group(std::size_t i) const { return i < groups.size() ? groups[i] : std::string_view(); }
  std::string_view operator[](std::size_t i) const { return group(i); }
};

// A registered pattern. Its address stays the same for the life of the
// program, so components keep references to it.
class Pattern {
 public:
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;

  const std::string& role() const { return role_; }
  // The text that is compiled.
  const std::string& text() const { return text_; }
  // The number of capture groups the text shows.
  int groups() const { return groups_; }

  // The compiled expression. Compiles every registered pattern on first use
  // if start-up has not done so yet (tests, tools).
  const re2::RE2& re() const;

  // Whether the pattern matches anywhere in `text`.
  bool matches(std::string_view text) const;
  // The leftmost match in `text`, or none.
  std::optional<PatternMatch> find(std::string_view text) const;
  // A match holds views into the text it was found in: searching a
  // temporary string would leave every group dangling once the statement
  // ends, so that is refused at compile time.
  template <class T>
    requires std::same_as<T, std::string>
  std::optional<PatternMatch> find(T&& text) const = delete;

 private:
  friend class PatternRegistry;
  Pattern(PatternRegistry* owner, std::string role, std::string text, int groups);

  PatternRegistry* owner_;
  std::string role_;
  std::string text_;
  int groups_;
  std::unique_ptr<re2::RE2> re_;
};

// A set of patterns compiled together. The program uses the one global
// registry; tests may make their own.
class PatternRegistry {
 public:
  PatternRegistry();
  ~PatternRegistry();
  PatternRegistry(const PatternRegistry&) = delete;
  PatternRegistry& operator=(const PatternRegistry&) = delete;

  static PatternRegistry& global();

  // Records a pattern. Patterns are registered before compile(); one
  // registered later is compiled at once (and stops the program if faulty).
  const Pattern& add(std::string role, std::string text, int groups);

  // Compiles every pattern once. The first pattern that fails gives
  // "compile pattern <role>: <RE2's message>"; one whose capture groups
  // differ from its registered count gives "pattern <role>: <n> capture
  // groups, registered with <m>". Calling it again returns the first
  // outcome without compiling anything.
  Status compile();
  // compile(), and on failure the program stops: the error goes to standard
  // error and the process exits with status 70.
  void compileOrExit();

  bool compiled() const;
  // Every registered pattern, in registration order.
  std::vector<const Pattern*> patterns() const;
  std::size_t size() const;

 private:
  static Status compileOne(Pattern& p);
  [[noreturn]] static void exitWith(const Error& err);

  mutable std::mutex mu_;
  std::deque<Pattern> patterns_;
  std::once_flag once_;
  std::optional<Status> outcome_;
  std::atomic<bool> compiled_{false};
};

// Registers a pattern with the global registry.
const Pattern& registerPattern(std::string role, std::string text, int groups);

// The one start-up call: compiles every registered pattern, or stops the
// program naming the pattern that failed.
void compilePatterns();

// Every non-overlapping match of `pattern` in `text`, left to right,
// starting at byte `start`. The search always sees the whole text, so "^"
// and "\b" judge the text before `start` too (a pattern that begins with
// "^", without "(?m)", never matches at an offset above 0). After an empty
// match the search moves on by one character.
std::vector<PatternMatch> findAll(const Pattern& pattern, std::string_view text, std::size_t start = 0);
template <class T>
  requires std::same_as<T, std::string>
std::vector<PatternMatch> findAll(const Pattern& pattern, T&& text, std::size_t start = 0) = delete;

}  // namespace kavor::platform
