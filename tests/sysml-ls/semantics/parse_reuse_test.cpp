// A text the server has parsed before for the same URI is not lexed, parsed
// and built again: re-sent unchanged, re-opened while retained, re-opened
// after it was forgotten (the engine's warm-up followed by a whole-model
// check), or restored after a candidate replaced it. A different text, or
// the same text under another URI, is parsed. The `parses` counter of
// "sysml-ls/state" shows it; the verdicts show that a reused parse is the
// one of the text now held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/parse_cache.h"
#include "analysis/parsed.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

// One unresolved name: one warning.
const std::string kWithWarning = "package P {\n  part def A;\n  part a : A;\n  part x : Missing;\n}\n";
const std::string kClean = "package P {\n  part def B;\n  part b : B;\n}\n";
const std::string kU = "file:///m/u.sysml";
const std::string kV = "file:///m/v.sysml";

struct Step {
  enum class Kind { Open, Change, Close, Forget } kind;
  std::string uri;
  std::string text;
};

Step open(const std::string& uri, const std::string& text) { return {Step::Kind::Open, uri, text}; }
Step change(const std::string& uri, const std::string& text) { return {Step::Kind::Change, uri, text}; }
Step close(const std::string& uri) { return {Step::Kind::Close, uri, ""}; }
Step forget(const std::string& uri) { return {Step::Kind::Forget, uri, ""}; }

// Each step is followed by a request, so that the server has analysed it
// (and parsed what it needed) before the next one arrives.
void play(Transcript& t, const std::vector<Step>& steps, int64_t& version) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Kind::Open:
        t.send(openMsg(s.uri, ++version, s.text));
        break;
      case Step::Kind::Change:
        t.send(changeMsg(s.uri, ++version, s.text));
        break;
      case Step::Kind::Close:
        t.send(closeMsg(s.uri));
        break;
      case Step::Kind::Forget:
        t.send(Transcript::notificationMessage(
            "workspace/didChangeWatchedFiles", Json{{"changes", Json::array({Json{{"uri", s.uri}, {"type", 3}}})}}));
        break;
    }
    t.call("sysml-ls/state");
  }
}

int64_t parses(Transcript& t) { return t.call("sysml-ls/state").at("result").at("parses").get<int64_t>(); }

TEST(ParseReuse, OnlyANewTextForAUriIsParsed) {
  struct Case {
    const char* name;
    std::vector<Step> before;  // not counted
    std::vector<Step> steps;   // counted
    int64_t newParses;
    // The warnings of each URI's last publish after the steps.
    std::vector<std::pair<std::string, size_t>> warnings;
  };
  const std::vector<Case> cases = {
      {"a new document", {}, {open(kU, kWithWarning)}, 1, {{kU, 1}}},
      {"didChange with the same text", {open(kU, kWithWarning)}, {change(kU, kWithWarning)}, 0, {{kU, 1}}},
      {"didOpen again with the same text", {open(kU, kWithWarning)}, {open(kU, kWithWarning)}, 0, {{kU, 1}}},
      {"a retained document re-opened", {open(kU, kWithWarning), close(kU)}, {open(kU, kWithWarning)}, 0, {{kU, 1}}},
      {"a forgotten document re-opened with its text",
       {open(kU, kWithWarning), close(kU), forget(kU)},
       {open(kU, kWithWarning)},
       0,
       {{kU, 1}}},
      {"warm-up, forget all, then the whole model again",
       {open(kU, kWithWarning), open(kV, kClean), close(kU), close(kV), forget(kU), forget(kV)},
       {open(kU, kWithWarning), open(kV, kClean)},
       0,
       {{kU, 1}, {kV, 0}}},
      {"a candidate text replaced and then restored",
       {open(kU, kWithWarning), change(kU, kClean)},
       {change(kU, kWithWarning)},
       0,
       {{kU, 1}}},
      {"a different text", {open(kU, kWithWarning)}, {change(kU, kClean)}, 1, {{kU, 0}}},
      {"a forgotten document re-opened with another text",
       {open(kU, kWithWarning), close(kU), forget(kU)},
       {open(kU, kClean)},
       1,
       {{kU, 0}}},
      {"the same text under another URI",
       {open(kU, kWithWarning), close(kU), forget(kU)},
       {open(kV, kWithWarning)},
       1,
       {{kV, 1}}},
      {"a retained document changed", {open(kU, kWithWarning), close(kU)}, {change(kU, kClean)}, 1, {{kU, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.initialize();
    int64_t version = 0;
    play(t, c.before, version);
    const int64_t start = parses(t);
    const size_t from = t.mark();
    play(t, c.steps, version);
    EXPECT_EQ(parses(t) - start, c.newParses);
    for (const auto& [uri, count] : c.warnings) {
      const auto pubs = t.publishes(from, SIZE_MAX, uri);
      ASSERT_FALSE(pubs.empty()) << uri;
      EXPECT_EQ(pubs.back().at("diagnostics").size(), count) << uri;
    }
  }
}

// The spare parses stay within their byte bound, the oldest leaving first,
// and each is handed out once, only for its own URI, language and text.
TEST(ParseReuse, TheCacheIsBoundedAndExact) {
  using analysis::Language;
  auto parse = [](const std::string& uri, const std::string& text, Language language = Language::SysML) {
    return analysis::parseDocument(uri, language, text);
  };
  const std::string text60(60, ' ');  // blanks parse to an empty document
  analysis::ParseCache cache(100);
  cache.put(parse(kU, text60));
  cache.put(parse(kV, text60));  // 120 bytes: the first one goes
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.textBytes(), 60u);
  EXPECT_EQ(cache.take(kU, Language::SysML, text60), nullptr);
  EXPECT_EQ(cache.take(kV, Language::KerML, text60), nullptr);
  EXPECT_EQ(cache.take(kV, Language::SysML, text60 + " "), nullptr);
  auto got = cache.take(kV, Language::SysML, text60);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->uri, kV);
  EXPECT_EQ(cache.take(kV, Language::SysML, text60), nullptr);  // taken out
  EXPECT_EQ(cache.textBytes(), 0u);
  cache.put(parse(kU, std::string(101, ' ')));  // larger than the whole bound: not kept
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace sysmlls::testing
