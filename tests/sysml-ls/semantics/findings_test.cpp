// The warnings that need the workspace, on small fixtures: one case per
// code, the roles that never warn, opaque scopes, and duplicates between
// open documents only. Every finding is a warning with an object `data`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"

namespace sysmlls::testing {
namespace {

// One input document. The position in a list matters as well as the fields: findingsOf asks for
// the diagnostics of the first entry only, and the rest are there for it to resolve against or
// clash with.
struct Doc {
  std::string uri;
  // Handed to the workspace as the second member of its Doc. False marks a retained copy: its 'A'
  // must not count as a duplicate of the 'A' in an open document.
  bool open;
  std::string text;
};

// "line:code:message" for every diagnostic of the first document.
std::vector<std::string> findingsOf(const std::vector<Doc>& docs, bool library) {
  std::vector<analysis::Workspace::Doc> parsed;
  for (const Doc& d : docs)
    parsed.push_back({analysis::parseDocument(d.uri, analysis::languageForUri(d.uri), d.text), d.open});
  // The library is null both when the case does not ask for it and when sharedLibrary() has none,
  // so a caller that needs it has to check first, as the table test does.
  analysis::Workspace ws(parsed, library ? sharedLibrary() : nullptr);
  analysis::Json diags = ws.semanticDiagnostics(*parsed.front().parsed);
  std::vector<std::string> out;
  // The order of the diagnostics is kept, so expected lists depend on it.
  for (const auto& d : diags) {
    // Severity 2 is a warning in the Language Server Protocol. EXPECT rather than ASSERT lets the
    // remaining findings still be collected and compared.
    EXPECT_EQ(d.at("severity"), 2) << d.dump();
    if (d.contains("data")) {
      EXPECT_TRUE(d.at("data").is_object()) << d.dump();
    }
    out.push_back(std::to_string(d.at("range").at("start").at("line").get<int64_t>()) + ":" +
                  d.at("code").get<std::string>() + ":" + d.at("message").get<std::string>());
  }
  return out;
}

// One row of the table. An empty `expected` is a real assertion: the first document must produce
// no finding at all.
struct Case {
  const char* name;
  std::vector<Doc> docs;
  std::vector<std::string> expected;
  bool library = false;
};

// Package Q over `files` files, each importing its own package and typing a
// part by the next file's; the first also holds an unresolved typing.
std::vector<Doc> splitGroup(int files) {
  std::vector<Doc> out;
  for (int k = 0; k < files; ++k) {
    // The modulo closes the ring: with 24 files, k = 23 imports L23 but types its part by T23's
    // successor T0, which only file 0 imports. Each typing therefore resolves only through another
    // file's import into the same package Q.
    const std::string n = std::to_string(k), next = std::to_string((k + 1) % files);
    // Adding 100 keeps the numbers three digits wide, so for 24 files the URIs q100 to q123 sort
    // in the order of k. Only file 0 gets the bad typing, since it is the document findingsOf
    // examines; its `part y` is the fourth text line, hence "3:" in the expected entry.
    out.push_back({"file:///m/q" + std::to_string(100 + k) + ".sysml", true,
                   "package Q {\n private import L" + n + "::*;\n part x" + n + " : T" + next + ";\n" +
                       (k == 0 ? " part y : Nope;\n" : "") + "}"});
    out.push_back({"file:///m/l" + std::to_string(100 + k) + ".sysml", true, "package L" + n + " { part def T" + n + "; }"});
  }
  return out;
}

TEST(Findings, Table) {
  auto m = [](const std::string& text) { return Doc{"file:///m/m.sysml", true, text}; };
  auto b = [](const std::string& text) { return Doc{"file:///m/b.sysml", true, text}; };
  // Declares the same package Q as the importing document built by `b`, so that their imports meet
  // in one merged package.
  auto isq = [](const std::string& uri) { return Doc{uri, true, "package Q { private import ISQ::*; }"}; };
  // Starts with "0:" because the documents using it are written on a single line. None of those
  // cases declares a package P.
  const std::string kUnresolvedP = "0:semantic.unresolved-import:cannot resolve import 'P::*'";
  // Several rows pin what decides a finding. In the two rows on duplicates across open documents,
  // the URI order counts and not the list order: b.sysml warns though listed first, and a.sysml
  // listed first stays silent. An unresolved import silences names that might have come through
  // it, so 'Nope' behind 'Nowhere::*' adds no second entry.
  const std::vector<Case> cases = {
      {"unresolved typing", {m("package P {\n part x : Nope;\n}")}, {"1:semantic.unresolved:cannot resolve 'Nope' (type of 'x')"}},
      {"unresolved specialisation", {m("package P {\n part def A :> Nope;\n}")}, {"1:semantic.unresolved:cannot resolve 'Nope'"}},
      {"unresolved conjugated port type", {m("package P {\n port p : ~Nope;\n}")},
       {"1:semantic.unresolved:cannot resolve 'Nope' (type of 'p')"}},
      {"unresolved later segment", {m("package P {\n package Q;\n part x : Q::Nope;\n}")},
       {"2:semantic.unresolved:cannot resolve 'Q::Nope' (type of 'x')"}},
      {"unresolved alias target", {m("package P {\n alias A for Nope;\n}")}, {"1:semantic.unresolved:cannot resolve 'Nope'"}},
      {"unresolved metadata type", {m("package P {\n part x { @Nope; }\n}")}, {"1:semantic.unresolved:cannot resolve 'Nope'"}},
      {"unresolved import", {m("package P {\n private import Nowhere::*;\n}")},
       {"1:semantic.unresolved-import:cannot resolve import 'Nowhere::*'"}},
      {"nothing behind an unresolved import", {m("package P {\n private import Nowhere::*;\n part x : Nope;\n}")},
       {"1:semantic.unresolved-import:cannot resolve import 'Nowhere::*'"}},
      {"nothing behind an unresolved type", {m("package P {\n part def A :> Nope;\n part def B :> A { part y : Q; }\n}")},
       {"1:semantic.unresolved:cannot resolve 'Nope'"}},
      {"without the library, no finding for redefinitions, subsettings, references, chains and expressions in a definition",
       {m("package P {\n part def A {\n  attribute a :>> nope1;\n  part b :> nope2;\n  ref c ::> nope3;\n"
          "  attribute v = nope4 + 1;\n  connect nope5.x to nope6.y;\n  perform nope7.z;\n }\n}")},
       {}},
      {"duplicate in one document", {m("package P {\n part def A;\n part def A;\n}")},
       {"2:semantic.duplicate:'A' is declared twice in 'P' (also line 2)"}},
      {"duplicate across open documents, on the later one",
       {Doc{"file:///m/b.sysml", true, "package P {\n part def A;\n}"}, Doc{"file:///m/a.sysml", true, "package P { part def A; }"}},
       {"1:semantic.duplicate:'A' is declared twice in 'P' (also line 1 of file:///m/a.sysml)"}},
      {"no duplicate on the earlier declaration",
       {Doc{"file:///m/a.sysml", true, "package P {\n part def A;\n}"}, Doc{"file:///m/b.sysml", true, "package P { part def A; }"}},
       {}},
      {"no duplicate with a retained copy (a staged candidate)",
       {Doc{"file:///stage/a.sysml", true, "package P {\n part def A;\n}"},
        Doc{"file:///m/a.sysml", false, "package P { part def A; }"}},
       {}},
      {"no duplicate for packages or effective names",
       {m("package P {\n package Q;\n package Q;\n part def A { attribute m; }\n part def B :> A { :>> m; :>> m; }\n}")}, {}},
      {"typed definition still reported", {m("package P {\n part def B;\n part def A : B;\n}")},
       {"2:semantic.typed-definition:a definition is not typed; ': B' is read as ':> B'"}},
      {"library names resolve", {m("package P {\n private import ScalarValues::*;\n attribute m : Real;\n attribute q : ISQ::MassValue;\n}")},
       {}, true},
      // Packages of one merge group that import a large library package
      // (ISQ re-exports a dozen others): searching it once per importer, or
      // the other importers' targets once per path, must not exhaust the
      // lookup and leave an unresolved import unreported.
      {"an unresolved import beside one importer of a large library package",
       {b("package Q { private import P::*; }"), isq("file:///m/a.sysml")}, {kUnresolvedP}, true},
      {"an unresolved import beside two importers of a large library package",
       {b("package Q { private import P::*; }"), isq("file:///m/a.sysml"), isq("file:///m/c.sysml")}, {kUnresolvedP}, true},
      {"an unresolved import beside importers and a workspace package reopening the large one",
       {b("package Q { private import P::*; }"), isq("file:///m/a.sysml"), isq("file:///m/c.sysml"),
        Doc{"file:///m/d.sysml", true, "package ISQ { attribute def Extra; }"}},
       {kUnresolvedP}, true},
      {"an unresolved import beside importers and a workspace package reopening one it re-exports",
       {b("package Q { private import P::*; }"), isq("file:///m/a.sysml"), isq("file:///m/c.sysml"),
        Doc{"file:///m/d.sysml", true, "package ScalarValues { attribute def Extra; }"}},
       {kUnresolvedP}, true},
      {"an unresolved import beside importers and a workspace short name equal to the library's",
       {b("package Q { private import P::*; }"), isq("file:///m/a.sysml"), isq("file:///m/c.sysml"),
        Doc{"file:///m/d.sysml", true, "package <ISQBase> Mine { attribute def Extra; }"}},
       {kUnresolvedP}, true},
      {"a package split over many files, each importing what another uses", splitGroup(24),
       {"3:semantic.unresolved:cannot resolve 'Nope' (type of 'y')"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Running such a case without the library would test something else, so it is skipped. Under
    // CI that counts as a failure, and ADD_FAILURE does not return, so the remaining cases still
    // run.
    if (c.library && !sharedLibrary()) {
      if (std::getenv("CI")) ADD_FAILURE() << "the corpus's sysml.library is missing under CI";
      continue;
    }
    // Compares whole lists, so a missing, extra or reordered finding fails the case.
    EXPECT_EQ(findingsOf(c.docs, c.library), c.expected);
  }
}

TEST(Findings, DataNamesTheReferenceAndItsRole) {
  std::vector<analysis::Workspace::Doc> parsed{
      {analysis::parseDocument("file:///m/m.sysml", analysis::Language::SysML, "package P { part x : Q::Nope; }"), true}};
  analysis::Workspace ws(parsed, nullptr);
  analysis::Json diags = ws.semanticDiagnostics(*parsed.front().parsed);
  // ASSERT ends the test here if the count is wrong, before diags[0] is read.
  ASSERT_EQ(diags.size(), 1u);
  // Compares the whole object, so an added key fails too. The reference is the full written name
  // 'Q::Nope', although its first segment Q is already undeclared.
  EXPECT_EQ(diags[0].at("data"), (analysis::Json{{"reference", "Q::Nope"}, {"role", "typing"}}));
}

}  // namespace
}  // namespace sysmlls::testing
