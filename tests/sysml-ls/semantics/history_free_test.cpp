// Every document's verdict and model answer are a function of the current
// documents only: the same when the document is analysed alone in a fresh
// workspace state, after every other document of the state was analysed
// first (in either order), whichever answer was asked first, and through
// the server whichever document changed last. The models import and alias
// each other's names in cycles, where what one lookup leaves behind could
// shape another's answer. A model answer continues from the lookups its
// document's warnings left; after an edit it reads only the new texts.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

struct Doc {
  std::string uri;
  std::string text;
};

std::vector<analysis::Workspace::Doc> parse(const std::vector<Doc>& docs) {
  std::vector<analysis::Workspace::Doc> out;
  for (const Doc& d : docs)
    out.push_back({analysis::parseDocument(d.uri, analysis::languageForUri(d.uri), d.text), true});
  return out;
}

struct Answers {
  std::string diagnostics;
  std::string model;
};

// The answers for document `target`, after the documents in `before` were
// analysed in that order (each diagnostics first, or model first).
Answers answersAfter(const std::vector<Doc>& docs, std::size_t target, const std::vector<std::size_t>& before,
                     bool modelFirst) {
  auto parsed = parse(docs);
  analysis::Workspace ws(parsed, nullptr);
  for (std::size_t i : before) {
    const auto& p = *parsed[i].parsed;
    if (modelFirst) (void)ws.modelAnswer(p);
    (void)ws.semanticDiagnostics(p);
    if (!modelFirst) (void)ws.modelAnswer(p);
  }
  const auto& p = *parsed[target].parsed;
  Answers a;
  if (modelFirst) a.model = ws.modelAnswer(p).dump();
  a.diagnostics = ws.semanticDiagnostics(p).dump();
  if (!modelFirst) a.model = ws.modelAnswer(p).dump();
  return a;
}

void expectHistoryFree(const std::vector<Doc>& docs) {
  for (std::size_t t = 0; t < docs.size(); ++t) {
    SCOPED_TRACE(docs[t].uri);
    const Answers alone = answersAfter(docs, t, {}, false);
    std::vector<std::size_t> forward, reverse;
    for (std::size_t i = 0; i < docs.size(); ++i)
      if (i != t) forward.push_back(i);
    reverse.assign(forward.rbegin(), forward.rend());
    for (const auto& [name, before, modelFirst] :
         {std::tuple{"alone, model first", std::vector<std::size_t>{}, true},
          std::tuple{"after the others", forward, false}, std::tuple{"after the others, model first", forward, true},
          std::tuple{"after the others in reverse", reverse, false},
          std::tuple{"after the others in reverse, model first", reverse, true}}) {
      SCOPED_TRACE(name);
      const Answers a = answersAfter(docs, t, before, modelFirst);
      EXPECT_EQ(a.diagnostics, alone.diagnostics);
      EXPECT_EQ(a.model, alone.model);
    }
  }
}

// A random model of `docs` documents over packages A..D that import, alias
// and specialise each other's names.
std::vector<Doc> randomModel(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int docs = 2 + pick(3);
  const std::vector<std::string> pkgs = {"A", "B", "C", "D"};
  const std::vector<std::string> names = {"p", "q", "r", "s"};
  std::vector<Doc> out;
  for (int d = 0; d < docs; ++d) {
    std::string text;
    const int packages = 1 + pick(2);
    for (int k = 0; k < packages; ++k) {
      const std::string& P = pkgs[static_cast<std::size_t>(pick(4))];
      text += "package " + P + " {\n";
      const int members = 1 + pick(5);
      for (int m = 0; m < members; ++m) {
        const std::string& O = pkgs[static_cast<std::size_t>(pick(4))];
        const std::string& n = names[static_cast<std::size_t>(pick(4))];
        const std::string& n2 = names[static_cast<std::size_t>(pick(4))];
        const std::string vis = pick(3) == 0 ? "private " : "public ";
        switch (pick(6)) {
          case 0: text += " " + vis + "import " + O + "::*;\n"; break;
          case 1: text += " " + vis + "import " + O + "::" + n + ";\n"; break;
          case 2: text += " alias " + n + " for " + (pick(2) ? O + "::" : "") + n2 + ";\n"; break;
          case 3: text += " part def " + n + (pick(2) ? " :> " + (pick(2) ? O + "::" : "") + n2 : "") + ";\n"; break;
          case 4: text += " part " + n + " : " + (pick(2) ? O + "::" : "") + n2 + ";\n"; break;
          default: text += " " + vis + "import " + O + "::**;\n"; break;
        }
      }
      text += "}\n";
    }
    out.push_back({"file:///h/" + std::string(1, static_cast<char>('a' + d)) + ".sysml", text});
  }
  return out;
}

// Small workspaces whose lookups cut cycles: packages split over documents
// that import themselves recursively, alias cycles through imports, and
// packages that import each other.
struct Case {
  const char* name;
  std::vector<Doc> docs;
};

const std::vector<Case>& cycleCases() {
  static const std::vector<Case> cases = {
      {"aliases of each other's names in packages that import each other",
       {{"file:///h/a.sysml", "package A { public import B::*; alias p for B::q; part x : p; }"},
        {"file:///h/b.sysml", "package B { public import A::*; alias q for A::p; part y : q; }"}}},
      {"an alias found through a membership import of an alias of it",
       {{"file:///h/a.sysml", "package D {\n public import C::s;\n part p : s;\n}"},
        {"file:///h/b.sysml", "package C {\n alias s for D::p;\n}"}}},
      {"a package split over two documents, one importing the package recursively",
       {{"file:///h/a.sysml", "package C {\n part s : C::p;\n}"},
        {"file:///h/b.sysml", "package C {\n public import C::**;\n}"}}},
      {"a package importing itself recursively beside a part of it typed by a missing member",
       {{"file:///h/a.sysml", "package A {\n public import A::**;\n}"},
        {"file:///h/b.sysml", "package B {\n}\npackage A {\n part p : A::q;\n}"}}},
      {"a specialisation of a missing member of a package importing itself, reopened with an import",
       {{"file:///h/a.sysml", "package B {\n private import A::*;\n}\npackage A {\n}"},
        {"file:///h/b.sysml", "package B {\n part def q :> B::p;\n public import B::**;\n}"}}},
      {"three packages importing each other, aliases around the cycle",
       {{"file:///h/a.sysml", "package A { public import B::*; alias a for C::c; part x : b; }"},
        {"file:///h/b.sysml", "package B { public import C::**; alias b for A::a; part y : c; }"},
        {"file:///h/c.sysml", "package C { public import A::*; alias c for B::b; part z : a; }"},
        {"file:///h/d.sysml", "package A { public import A::**; part w : A::Nope; }"}}},
  };
  return cases;
}

TEST(HistoryFree, CyclicImportsAndAliases) {
  for (const Case& c : cycleCases()) {
    SCOPED_TRACE(c.name);
    expectHistoryFree(c.docs);
  }
}

// Random models of the same shapes, from fixed seeds.
TEST(HistoryFree, RandomCycles) {
  for (std::uint32_t seed = 0; seed < 120; ++seed) {
    auto docs = randomModel(seed);
    std::string all;
    for (const auto& d : docs) all += "--- " + d.uri + "\n" + d.text;
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + all);
    expectHistoryFree(docs);
    if (::testing::Test::HasFailure()) break;
  }
}

// Through the server: the same texts reached by different histories of
// opens and changes (all at once; one at a time in either order; each
// document changed last), then every model asked for in either order. Each
// document's last published list and its model are the same in all.
struct Served {
  std::map<std::string, std::string> diagnostics;
  std::map<std::string, std::string> models;
};

Served serve(const std::vector<Doc>& docs, const std::vector<std::vector<std::size_t>>& steps,
             const std::vector<std::size_t>& modelOrder) {
  Transcript t;
  t.initialize();
  std::map<std::string, int64_t> versions;
  for (const auto& step : steps) {
    std::vector<Json> write;
    for (std::size_t i : step) {
      const Doc& d = docs[i];
      write.push_back(versions.count(d.uri) ? changeMsg(d.uri, ++versions[d.uri], d.text)
                                            : openMsg(d.uri, ++versions[d.uri], d.text));
    }
    write.push_back(t.requestMessage("sysml-ls/state"));
    std::string bytes;
    for (const Json& m : write) bytes += Transcript::frame(m);
    t.sendRaw(bytes, write);
    EXPECT_FALSE(t.awaitResponse(write.back()["id"]).is_null());
  }
  Served out;
  for (std::size_t i : modelOrder) {
    const Json answer = t.call("sysml/model", Json{{"textDocument", Json{{"uri", docs[i].uri}}}});
    out.models[docs[i].uri] = answer.contains("result") ? answer["result"].dump() : answer.dump();
  }
  for (const Doc& d : docs) {
    const auto pubs = t.publishes(0, SIZE_MAX, d.uri);
    out.diagnostics[d.uri] = pubs.empty() ? "<none>" : pubs.back()["diagnostics"].dump();
  }
  return out;
}

TEST(HistoryFree, ThroughTheServer) {
  for (const Case& c : cycleCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.docs.size();
    std::vector<std::size_t> forward, reverse;
    for (std::size_t i = 0; i < n; ++i) forward.push_back(i);
    reverse.assign(forward.rbegin(), forward.rend());
    const Served want = serve(c.docs, {forward}, forward);
    std::vector<std::tuple<std::string, std::vector<std::vector<std::size_t>>, std::vector<std::size_t>>> histories;
    histories.emplace_back("all at once, models in reverse", std::vector<std::vector<std::size_t>>{forward}, reverse);
    std::vector<std::vector<std::size_t>> oneByOne, oneByOneReverse;
    for (std::size_t i : forward) oneByOne.push_back({i});
    for (std::size_t i : reverse) oneByOneReverse.push_back({i});
    histories.emplace_back("one at a time", oneByOne, forward);
    histories.emplace_back("one at a time in reverse", oneByOneReverse, reverse);
    for (std::size_t last = 0; last < n; ++last) {
      auto steps = oneByOne;
      steps.push_back({last});  // the same text again: only this document is checked first
      histories.emplace_back("then " + c.docs[last].uri + " changed last", steps, reverse);
    }
    for (const auto& [name, steps, order] : histories) {
      SCOPED_TRACE(name);
      const Served got = serve(c.docs, steps, order);
      EXPECT_EQ(got.diagnostics, want.diagnostics);
      EXPECT_EQ(got.models, want.models);
    }
  }
}

// A model answer continues from what its document's warnings looked up, and
// those are kept between the publication and the request. An edit, of the
// document or of one it reads, must not leave them in use: the answer after
// the edit is the one a fresh server gives for the new texts, and differs
// from the one before it.
struct Edit {
  const char* name;
  std::vector<Doc> before;
  std::size_t edited;
  std::string editedText;
  std::size_t asked;
};

std::string modelOf(Transcript& t, const std::string& uri) {
  const Json answer = t.call("sysml/model", Json{{"textDocument", Json{{"uri", uri}}}});
  return answer.contains("result") ? answer["result"].dump() : answer.dump();
}

TEST(HistoryFree, AnEditLeavesNoKeptLookupInUse) {
  const std::vector<Edit> edits = {
      {"the imported definition is renamed",
       {{"file:///h/a.sysml", "package P { part def X; }"},
        {"file:///h/b.sysml", "package Q { private import P::*; part y : X; }"}},
       0, "package P { part def Z; }", 1},
      {"a nearer declaration appears in another document of the same package",
       {{"file:///h/a.sysml", "package P { part def X; }"},
        {"file:///h/b.sysml", "package Q { private import P::*; part y : X; }"}},
       0, "package P { part def X; }\npackage Q { part def X; }", 1},
      {"an alias is pointed elsewhere",
       {{"file:///h/a.sysml", "package P { part def X; part def W; alias A for X; }"},
        {"file:///h/b.sysml", "package Q { private import P::*; part y : A; }"}},
       0, "package P { part def X; part def W; alias A for W; }", 1},
      {"the asked document itself changes what it imports",
       {{"file:///h/a.sysml", "package P { part def X; }\npackage R { part def X; }"},
        {"file:///h/b.sysml", "package Q { private import P::*; part y : X; }"}},
       1, "package Q { private import R::*; part y : X; }", 1},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    std::vector<Doc> after = e.before;
    after[e.edited].text = e.editedText;
    const std::string& uri = e.before[e.asked].uri;

    Transcript edited;
    edited.initialize();
    for (const Doc& d : e.before) edited.send(openMsg(d.uri, 1, d.text));
    ASSERT_FALSE(edited.call("sysml-ls/state").is_null());  // published: the warnings' lookups are kept
    const std::string beforeEdit = modelOf(edited, uri);
    for (const Doc& d : e.before) edited.send(changeMsg(d.uri, 2, d.text));
    ASSERT_FALSE(edited.call("sysml-ls/state").is_null());  // published again, lookups kept again
    edited.send(changeMsg(after[e.edited].uri, 3, after[e.edited].text));
    const std::string afterEdit = modelOf(edited, uri);

    Transcript fresh;
    fresh.initialize();
    for (const Doc& d : after) fresh.send(openMsg(d.uri, 1, d.text));
    EXPECT_EQ(afterEdit, modelOf(fresh, uri));
    EXPECT_NE(afterEdit, beforeEdit);
  }
}

}  // namespace
}  // namespace sysmlls::testing
