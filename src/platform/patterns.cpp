/*
 * Keeps regular expressions as text, compiles them together once, and runs searches that report
 * byte offsets and group views. add() stores a pattern in the registry's deque; compile() builds
 * them in registration order, stops at the first failure and publishes the outcome through an
 * atomic flag. Searches get the compiled object from re(), which triggers that compilation if it
 * is still due, and matchAt turns RE2's pieces into a PatternMatch for both find and findAll.
 */
#include "platform/patterns.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace kavor::platform {

namespace {

// The byte length of the UTF-8 sequence a lead byte announces; 1 for a
// byte that cannot start one, so that a search always moves forward.
std::size_t sequenceLength(unsigned char lead) {
  // ASCII, continuation bytes and 0xC0/0xC1, which valid UTF-8 never contains, step by one; 0xE2
  // falls through to 3.
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

// Offsets count from the start of `text`, not from `start`: `\d+` in "ab12" searched from 1 gives
// begin 2 and end 4. Slot 0 of `sub` is the whole match, hence the extra element.
std::optional<PatternMatch> matchAt(const re2::RE2& re, int groups, std::string_view text, std::size_t start) {
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), start, text.size(), re2::RE2::UNANCHORED, sub.data(),
                static_cast<int>(sub.size()))) {
    return std::nullopt;
  }
  PatternMatch m;
  m.begin = static_cast<std::size_t>(sub[0].data() - text.data());
  m.end = m.begin + sub[0].size();
  m.groups.reserve(sub.size());
  for (const re2::StringPiece& piece : sub) {
    if (piece.data() == nullptr) {
      m.groups.emplace_back();
    } else {
      m.groups.emplace_back(piece.data(), piece.size());
    }
  }
  return m;
}

}  // namespace

Pattern::Pattern(PatternRegistry* owner, std::string role, std::string text, int groups)
    : owner_(owner), role_(std::move(role)), text_(std::move(text)), groups_(groups) {}
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

// A null re_ after compilation means the run stopped at a faulty pattern before storing this one;
// compileOrExit then finds the stored failure and ends the program, so the dereference is not
// reached.
const re2::RE2& Pattern::re() const {
  // The acquire load pairs with the store after compilation, so re_ is
  // seen fully built from any thread.
  if (!owner_->compiled() || !re_) owner_->compileOrExit();
  return *re_;
}

bool Pattern::matches(std::string_view text) const {
  return re().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::optional<PatternMatch> Pattern::find(std::string_view text) const { return matchAt(re(), groups_, text, 0); }

PatternRegistry::PatternRegistry() = default;
PatternRegistry::~PatternRegistry() = default;

PatternRegistry& PatternRegistry::global() {
  // Never destroyed: patterns are matched until the very end of the program.
  static PatternRegistry* r = new PatternRegistry();
  return *r;
}

const Pattern& PatternRegistry::add(std::string role, std::string text, int groups) {
  std::lock_guard<std::mutex> lock(mu_);
  // A deque never moves its elements when it grows at the end, so references handed out earlier
  // stay valid.
  Pattern& p = patterns_.emplace_back(Pattern(this, std::move(role), std::move(text), groups));
  // compile() sets the flag while holding mu_, so a new pattern is either seen by its loop or sees
  // the flag here. Calling compile() from here would lock mu_ twice.
  if (compiled_.load(std::memory_order_acquire)) {
    // Registered after start-up (which the program does not do): compiled
    // at once under the same rules, so it never stays uncompiled.
    Status st = compileOne(p);
    if (!st) exitWith(st.error());
  }
  return p;
}

Status PatternRegistry::compileOne(Pattern& p) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(p.text_, options);
  if (!re->ok()) return fail("compile pattern " + p.role_ + ": " + re->error());
  // Text "(a)(b)" registered with 1 fails here; otherwise matchAt would size its slots for one
  // group and the second would read as empty.
  if (re->NumberOfCapturingGroups() != p.groups_) {
    return fail("pattern " + p.role_ + ": " + std::to_string(re->NumberOfCapturingGroups()) +
                " capture groups, registered with " + std::to_string(p.groups_));
  }
  p.re_ = std::move(re);
  return {};
}

Status PatternRegistry::compile() {
  std::call_once(once_, [this] {
    std::lock_guard<std::mutex> lock(mu_);
    Status result;
    for (Pattern& p : patterns_) {
      result = compileOne(p);
      // Patterns after the faulty one keep a null re_.
      if (!result) break;
    }
    outcome_ = result;
    // Stored last, so a thread that sees true also sees each re_ and outcome_ written above.
    compiled_.store(true, std::memory_order_release);
  });
  return *outcome_;
}

void PatternRegistry::exitWith(const Error& err) {
  std::fprintf(stderr, "kavor: fatal: %s\n", err.message().c_str());
  // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
  // flushed by hand.
  std::fflush(stderr);
  std::_Exit(70);
}

void PatternRegistry::compileOrExit() {
  Status st = compile();
  if (!st) exitWith(st.error());
}

bool PatternRegistry::compiled() const { return compiled_.load(std::memory_order_acquire); }

std::vector<const Pattern*> PatternRegistry::patterns() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const Pattern*> out;
  out.reserve(patterns_.size());
  for (const Pattern& p : patterns_) out.push_back(&p);
  return out;
}

std::size_t PatternRegistry::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return patterns_.size();
}

const Pattern& registerPattern(std::string role, std::string text, int groups) {
  return PatternRegistry::global().add(std::move(role), std::move(text), groups);
}

void compilePatterns() { PatternRegistry::global().compileOrExit(); }

std::vector<PatternMatch> findAll(const Pattern& pattern, std::string_view text, std::size_t start) {
  std::vector<PatternMatch> out;
  const re2::RE2& re = pattern.re();
  std::size_t pos = start;
  // The end itself is a valid position, since a pattern may match empty there: `a*` in "baaac"
  // gives 0-0, 1-4, 4-4 and 5-5.
  while (pos <= text.size()) {
    std::optional<PatternMatch> m = matchAt(re, pattern.groups(), text, pos);
    if (!m) break;
    if (m->end > m->begin) {
      pos = m->end;
    } else if (m->end < text.size()) {
      pos = m->end + sequenceLength(static_cast<unsigned char>(text[m->end]));
      // A sequence cut off at the end of the text would step past it and skip the last empty
      // match.
      if (pos > text.size()) pos = text.size();
    } else {
      pos = text.size() + 1;
    }
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace kavor::platform
