// Sessions of opens, changes, closes, deletions and requests in an order
// drawn from fixed seeds, over a few files that use, re-export, alias and
// duplicate each other's names, some of them written several messages at
// once, one of them failing its analysis. Two things must hold whatever the
// server's batching:
// - the publication guarantees over the whole transcript;
// - at every answered request, the last list published for each open
//   document is the one a fresh server gives for the same documents, so no
//   verdict that changed was left unpublished.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "semantics/library_support.h"
#include "support/guarantees.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

const std::vector<std::string> kUris = {"file:///s/a.sysml", "file:///s/b.sysml", "file:///s/c.sysml",
                                        "file:///s/d.sysml"};

const std::vector<std::string> kTexts = {
    "package P { part def Engine; }",
    "package P { part def Motor; }",
    "package Q { private import P::*; part e : Engine; }",
    "package Q { public import P::*; part def Car { part m : Motor; } }",
    "package R { private import Q::*; part c : Car; part e : Engine; }",
    "package P { part def Engine; part def Wheel; }",
    "package P {\n  part p : ;\n}\n",
    "package Q { part def Car; alias Engine for Car; }",
    "",
    "package P { part def Engine; }\npackage Q { part def Car :> P::Engine; }",
    "package R { part x : P::Engine; part y : Q::Car; part z : S::Nope; }",
    "package P { private part def Engine; part def Motor; }",
    "package P { package Inner { part def Engine; } public import Inner::*; }",
    "package Q { part def Car :> P::Engine; part c : Car; part m : P::Inner::Engine; }",
    "package P { part def Engine; part def Engine; }",
    // The analysis of this one fails on purpose: it still gets its verdict.
    "package P { part def Engine; part e : ; } // @@session-fault@@",
};

// Texts that use the standard library, and packages that the library also
// declares (one of them re-exported by ISQ), some importing ISQ, which
// re-exports a dozen packages, from several files of one merge group: what
// the library resolves is remembered across workspace states, and how much
// of it a lookup finds remembered must never change a verdict.
const std::vector<std::string> kLibraryTexts = {
    "package P { private import ScalarValues::*; attribute def Mass { attribute v : Real; } }",
    "package Q { private import ScalarValues::*; part def Car { attribute m : Real; } }",
    "package Q { private import P::*; part c { attribute m : Mass; } }",
    "package P { attribute def Mass; part x : ScalarValues::Nope; }",
    "package Parts { part def Engine; }",
    "package R { private import Parts::*; part e : Engine; part p : Part; }",
    "package P {\n  attribute a : ;\n}\n",
    "package Q { private import ISQ::*; }",
    "package Q { private import P::*; }",
    "package Q { private import ISQ::*; attribute m : MassValue; attribute n : Nope; }",
    "package ISQBase { attribute def Extra; }",
    "package R { private import ISQ::*; private import Q::*; attribute l : LengthValue; part c : Car; }",
};

const std::string kFaultEnv = "SYSML_LS_TEST_FAULT=@@session-fault@@";

struct Sessions {
  std::vector<std::string> env;
  const std::vector<std::string>* texts;
  int freshEvery;  // steps between the comparisons with a fresh server
};

Json forgetMsg(const std::vector<std::string>& uris) {
  Json changes = Json::array();
  for (const std::string& uri : uris) changes.push_back(Json{{"uri", uri}, {"type", 3}});
  return Transcript::notificationMessage("workspace/didChangeWatchedFiles", Json{{"changes", changes}});
}

// What the server holds: open and retained texts.
struct Store {
  std::map<std::string, std::string> open, retained;
};

std::vector<std::string> sortedList(const Json& diagnostics) {
  std::vector<std::string> out;
  for (const Json& d : diagnostics) {
    Json p = Json::object();
    for (const char* key : {"range", "severity", "code", "message", "data"}) {
      if (d.contains(key)) p[key] = d[key];
    }
    out.push_back(p.dump());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The verdicts a server that never saw the session gives for the store:
// retained texts opened and closed, open texts opened, all at once.
std::map<std::string, std::vector<std::string>> freshVerdicts(const Store& store,
                                                             const std::vector<std::string>& env) {
  Transcript fresh(env);
  fresh.initialize();
  std::vector<Json> batch;
  for (const auto& [uri, text] : store.retained) {
    batch.push_back(openMsg(uri, 1, text));
    batch.push_back(closeMsg(uri));
  }
  for (const auto& [uri, text] : store.open) batch.push_back(openMsg(uri, 1, text));
  std::string bytes;
  for (const Json& m : batch) bytes += Transcript::frame(m);
  fresh.sendRaw(bytes, batch);
  fresh.call("sysml-ls/state");
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [uri, text] : store.open) {
    const auto pubs = fresh.publishes(0, SIZE_MAX, uri);
    if (!pubs.empty()) out[uri] = sortedList(pubs.back()["diagnostics"]);
  }
  return out;
}

void expectFreshVerdicts(const Transcript& t, const Store& store, int step, const std::vector<std::string>& env) {
  SCOPED_TRACE("after step " + std::to_string(step));
  const auto want = freshVerdicts(store, env);
  for (const auto& [uri, text] : store.open) {
    const auto pubs = t.publishes(0, SIZE_MAX, uri);
    ASSERT_FALSE(pubs.empty()) << uri;
    ASSERT_TRUE(want.count(uri)) << uri;
    EXPECT_EQ(sortedList(pubs.back()["diagnostics"]), want.at(uri)) << uri << " holding: " << text;
  }
}

// SYSML_LS_SESSIONS (how many, default 8; a quarter of them with the
// library) and SYSML_LS_SESSION_FIRST (the first seed, default 1) for longer
// runs and replays.
uint32_t fromEnv(const char* name, uint32_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

// What was written and read, one line a message, for replaying a failure.
std::string sessionText(const Transcript& t) {
  std::string out;
  for (const Json& m : t.sent()) {
    const Json params = m.value("params", Json::object());
    const Json doc = params.is_object() ? params.value("textDocument", Json::object()) : Json::object();
    out += "> " + m.value("method", "") + " " + (doc.is_object() ? doc.value("uri", "") : "") + " " +
           (doc.is_object() && doc.contains("text") ? doc["text"].dump() : "") +
           (params.contains("contentChanges") ? params["contentChanges"][0].value("text", Json("")).dump() : "") +
           (params.contains("changes") ? params["changes"].dump() : "") + (m.contains("id") ? " #" + m["id"].dump() : "") +
           "\n";
  }
  for (const Json& m : t.frames()) {
    out += "< " + (m.contains("method") ? m["params"].dump() : "response #" + m.value("id", Json()).dump()) + "\n";
  }
  return out;
}

void runSession(uint32_t seed, const Sessions& kind) {
  constexpr int kSteps = 40;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<std::string>& texts = *kind.texts;
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  {
    Transcript t(kind.env);
    t.initialize();
    Store store;
    std::map<std::string, int64_t> versions;
    for (int step = 0; step < kSteps; ++step) {
      std::vector<Json> write;
      const size_t messages = 1 + (pick(3) == 0 ? pick(4) : 0);
      for (size_t m = 0; m < messages; ++m) {
        const std::string uri = kUris[pick(kUris.size())];
        const std::string text = texts[pick(texts.size())];
        const bool isOpen = store.open.count(uri) > 0;
        const size_t op = pick(10);
        if (!isOpen) {
          write.push_back(openMsg(uri, ++versions[uri], text));
          store.retained.erase(uri);
          store.open[uri] = text;
        } else if (op < 5) {
          write.push_back(changeMsg(uri, ++versions[uri], text));
          store.open[uri] = text;
        } else if (op < 8) {
          write.push_back(closeMsg(uri));
          store.retained[uri] = store.open[uri];
          store.open.erase(uri);
        } else {
          // The engine's forget: every closed document of the session.
          std::vector<std::string> gone;
          for (const auto& [r, rtext] : store.retained) gone.push_back(r);
          if (gone.empty()) continue;
          write.push_back(forgetMsg(gone));
          store.retained.clear();
        }
      }
      const bool ask = pick(3) == 0 || step + 1 == kSteps;
      Json request;
      if (ask) {
        const Json document = Json{{"uri", store.open.empty() ? kUris[0] : store.open.begin()->first}};
        request = pick(2) == 0 || store.open.empty()
                      ? t.requestMessage("sysml-ls/state")
                      : t.requestMessage("sysml/model", Json{{"textDocument", document}});
        write.push_back(request);
      }
      std::string bytes;
      for (const Json& m : write) bytes += Transcript::frame(m);
      t.sendRaw(bytes, write);
      if (!ask) continue;
      ASSERT_FALSE(t.awaitResponse(request["id"]).is_null());
      if (step % kind.freshEvery == kind.freshEvery - 1 || step + 1 == kSteps) {
        expectFreshVerdicts(t, store, step, kind.env);
      }
    }
    expectGuarantees(t);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "the session:\n" << sessionText(t);
  }
}

TEST(ShuffledSessions, EveryVerdictIsOwedPublishedAndFresh) {
  const uint32_t first = fromEnv("SYSML_LS_SESSION_FIRST", 1), count = fromEnv("SYSML_LS_SESSIONS", 8);
  for (uint32_t seed = first; seed < first + count; ++seed) runSession(seed, Sessions{{kFaultEnv}, &kTexts, 8});
}

// With the standard library loaded: never a publish for one of its
// documents, and a package it also declares merges without duplicates.
TEST(ShuffledSessions, WithTheLibraryLoaded) {
  SYSML_LS_REQUIRE_LIBRARY();
  const Sessions kind{{std::string(analysis::kLibraryEnv) + "=" + libraryFolder(), kFaultEnv}, &kLibraryTexts, 10};
  const uint32_t first = fromEnv("SYSML_LS_SESSION_FIRST", 1), count = fromEnv("SYSML_LS_SESSIONS", 8) / 4;
  for (uint32_t seed = first; seed < first + count; ++seed) runSession(seed, kind);
}

// Fixed paths to one state, with the library: whatever states came before
// (other importers, a state that shadowed the library, texts whose lookups
// searched it), the last list published for each open document is the one a
// fresh server gives, and b.sysml, whose import names a package declared
// nowhere, is told so.
TEST(ScriptedSessions, VerdictsDoNotDependOnThePathToAState) {
  SYSML_LS_REQUIRE_LIBRARY();
  const std::vector<std::string> env = {std::string(analysis::kLibraryEnv) + "=" + libraryFolder()};
  const std::string a = "file:///s/a.sysml", b = "file:///s/b.sysml", c = "file:///s/c.sysml", d = "file:///s/d.sysml";
  const std::string bText = "package Q { private import P::*; }";
  const std::string isq = "package Q { private import ISQ::*; }";
  // One step: (uri, text) opens or changes, (uri, "<close>") closes, ("<forget>", "") forgets the closed ones.
  using Step = std::vector<std::pair<std::string, std::string>>;
  struct PathCase {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<PathCase> cases = {
      {"one importer, in one batch", {{{a, isq}, {b, bText}}}},
      {"two importers, in one batch", {{{a, isq}, {c, isq}, {b, bText}}}},
      {"two importers, one at a time", {{{b, bText}}, {{a, isq}}, {{c, isq}}}},
      {"two importers, after one", {{{a, isq}, {b, bText}}, {{c, isq}}}},
      {"two importers, after they searched the library for other names",
       {{{a, "package Q { private import ISQ::*; attribute m : MassValue; }"},
         {c, "package Q { private import ISQ::*; attribute l : LengthValue; attribute n : Nope; }"}},
        {{b, bText}},
        {{a, isq}, {c, isq}}}},
      {"two importers, after a state that shadowed the library",
       {{{d, "package ISQ { attribute def Extra; }"}, {a, isq}, {c, isq}, {b, bText}},
        {{d, "<close>"}},
        {{"<forget>", ""}}}},
      {"two importers and a workspace package reopening the large one",
       {{{b, bText}}, {{a, isq}, {c, isq}}, {{d, "package ISQ { attribute def Extra; }"}}}},
      {"two importers and a workspace package reopening one it re-exports",
       {{{a, isq}, {c, isq}}, {{b, bText}}, {{d, "package ISQBase { attribute def Extra; }"}}}},
      {"two importers and a workspace short name equal to the library's",
       {{{a, isq}, {b, bText}}, {{c, isq}, {d, "package <ISQBase> Mine;"}}}},
  };
  for (const PathCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    Transcript t(env);
    t.initialize();
    Store store;
    std::map<std::string, int64_t> versions;
    for (const Step& step : pc.steps) {
      std::vector<Json> write;
      for (const auto& [uri, text] : step) {
        if (uri == "<forget>") {
          std::vector<std::string> gone;
          for (const auto& [r, rtext] : store.retained) gone.push_back(r);
          write.push_back(forgetMsg(gone));
          store.retained.clear();
        } else if (text == "<close>") {
          write.push_back(closeMsg(uri));
          store.retained[uri] = store.open[uri];
          store.open.erase(uri);
        } else {
          write.push_back(store.open.count(uri) ? changeMsg(uri, ++versions[uri], text)
                                                : openMsg(uri, ++versions[uri], text));
          store.retained.erase(uri);
          store.open[uri] = text;
        }
      }
      const Json request = t.requestMessage("sysml-ls/state");
      write.push_back(request);
      std::string bytes;
      for (const Json& m : write) bytes += Transcript::frame(m);
      t.sendRaw(bytes, write);
      ASSERT_FALSE(t.awaitResponse(request["id"]).is_null());
    }
    expectFreshVerdicts(t, store, static_cast<int>(pc.steps.size()), env);
    const auto pubs = t.publishes(0, SIZE_MAX, b);
    ASSERT_FALSE(pubs.empty());
    const Json& last = pubs.back()["diagnostics"];
    ASSERT_EQ(last.size(), 1u) << last.dump();
    EXPECT_EQ(last[0].value("code", ""), "semantic.unresolved-import");
    EXPECT_EQ(last[0].value("message", ""), "cannot resolve import 'P::*'");
  }
}

}  // namespace
}  // namespace sysmlls::testing
