// Every position where the language names a feature resolves, and one that
// names nothing is a `semantic.unresolved` warning saying which position it
// is: one resolving and one unresolved row per position.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "sema/reference_positions.h"
#include "semantics/library_support.h"
#include "support/corpus.h"
#include "support/grammar.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

// "line:message" of every `semantic.unresolved` finding of one open document.
std::vector<std::string> unresolvedOf(const std::string& text, bool library) {
  // The vector holds a single entry marked open, so the text is checked as the one document of its
  // workspace and nothing can resolve through a second file.
  std::vector<analysis::Workspace::Doc> parsed{
      {analysis::parseDocument("file:///m/m.sysml", analysis::Language::SysML, text), true}};
  // A null library makes the workspace work from the document alone. Tests that pass true ask for
  // the library first, because the answers differ: `a.nope` on a usage reports with it and stays
  // silent without it.
  analysis::Workspace ws(parsed, library ? sharedLibrary() : nullptr);
  std::vector<std::string> out;
  // A snippet that does not parse might give no unresolved names and so look correct, therefore a
  // syntax finding fails the test. ADD_FAILURE does not return, so the semantic findings are still
  // collected and shown beside it.
  for (const Json& d : analysis::syntaxDiagnostics(*parsed.front().parsed)) ADD_FAILURE() << d.dump();
  for (const Json& d : ws.semanticDiagnostics(*parsed.front().parsed)) {
    // Findings with other codes are dropped, so a row pins just what cannot be resolved and does
    // not break when the snippet also earns some unrelated finding.
    if (d.at("code") != "semantic.unresolved") continue;
    // Severity 2 is Warning in the Language Server Protocol. The check sits here, so each test
    // that collects its findings through this helper also confirms that an unresolved name is not
    // raised as an error.
    EXPECT_EQ(d.at("severity"), 2) << d.dump();
    out.push_back(std::to_string(d.at("range").at("start").at("line").get<int64_t>()) + ":" +
                  d.at("message").get<std::string>());
  }
  return out;
}

// "line:role:message" of every `semantic.unresolved` finding of one open
// document.
std::vector<std::string> findingsOf(const std::string& uri, const std::string& text) {
  // The language follows from the URI here, where `unresolvedOf` fixes it to SysML. The connector
  // case depends on this, since its text is meant to be read as KerML.
  std::vector<analysis::Workspace::Doc> parsed{
      {analysis::parseDocument(uri, analysis::languageForUri(uri), text), true}};
  // There is no switch for the library as in `unresolvedOf`, so a test using this helper has to
  // require the library before the first call.
  analysis::Workspace ws(parsed, sharedLibrary());
  std::vector<std::string> out;
  // The same guard against misparsed snippets as above. It matters most for the controls, whose
  // expected result is an empty list and which a failed parse could satisfy by accident.
  for (const Json& d : analysis::syntaxDiagnostics(*parsed.front().parsed)) ADD_FAILURE() << d.dump();
  for (const Json& d : ws.semanticDiagnostics(*parsed.front().parsed)) {
    if (d.at("code") != "semantic.unresolved") continue;
    // The role is read from the finding's `data` with `at`, which throws when the key is missing.
    // A finding without a role therefore fails the test instead of being compared as an empty
    // role.
    out.push_back(std::to_string(d.at("range").at("start").at("line").get<int64_t>()) + ":" +
                  d.at("data").at("role").get<std::string>() + ":" + d.at("message").get<std::string>());
  }
  return out;
}

// One small broken file per position of the reference table, reported at
// its line with the position's role, and the same file with the name
// resolving, which gives nothing. Every position the table checks has one.
struct PositionCase {
  // Links the case to its row of the reference table. The row supplies the expected role, so the
  // role is not written out in the case, and the coverage check matches cases to rows by this
  // value.
  sema::Position position;
  // Must contain exactly one unresolvable name, because the test compares against a list with a
  // single finding.
  std::string broken;
  // The role is inserted between the two parts when the test runs, so the text up to the first
  // colon has to be the line number and nothing else.
  std::string finding;  // "line:message"
  // Has to be free of unresolved names altogether. It shows that the finding in the broken text
  // comes from the name and not from the surrounding construct.
  std::string control;
  // Comes last so that most cases can leave it out of their initialiser. A case for a KerML
  // construct overrides it, since the URI selects the language the text is parsed as.
  std::string uri = "file:///m/m.sysml";
};

std::string pkg(const std::string& body) { return "package T {\n" + body + "}\n"; }

// Returns a reference to one static vector, built on the first call. The coverage check takes
// `begin()` and `end()` from two separate calls, which form a valid range only because both calls
// give the same container.
const std::vector<PositionCase>& positionCases() {
  using enum sema::Position;
  const std::string parts = " part def A { port p; attribute m; }\n part a : A;\n part b : A;\n";
  const std::string states = " attribute def Sig;\n action def Reset;\n part z;\n state def S {\n  entry; then s1;\n  state s1;\n";
  // Fields are given in declaration order: position, broken text, finding, control and, where
  // needed, the URI. A position has several cases when different syntax leads to it, such as
  // `#Nope` and `@Nope` for metadata, or `require` and `assume` for a requirement's constraint.
  // Some messages, such as those for an alias or a satisfied requirement, carry no description in
  // parentheses, so for them the role is what tells the positions apart.
  static const std::vector<PositionCase> cases = {
      {Alias, pkg(" part def A;\n alias X for Nope;\n"), "2:cannot resolve 'Nope'", pkg(" part def A;\n alias X for A;\n")},
      {Metadata, pkg(" metadata def M;\n #Nope part x;\n"), "2:cannot resolve 'Nope'", pkg(" metadata def M;\n #M part x;\n")},
      {Metadata, pkg(" metadata def M;\n @Nope;\n"), "2:cannot resolve 'Nope'", pkg(" metadata def M;\n @M;\n")},
      {DependencyClient, pkg(" part a;\n dependency from noA to a;\n"), "2:cannot resolve 'noA' (client of dependency)",
       pkg(" part a;\n dependency from a to a;\n")},
      {DependencySupplier, pkg(" part a;\n dependency from a to noB;\n"),
       "2:cannot resolve 'noB' (supplier of dependency)", pkg(" part a;\n part b;\n dependency from a to b;\n")},
      {Typing, pkg(" part def A;\n part c : NoSuchType;\n"), "2:cannot resolve 'NoSuchType' (type of 'c')",
       pkg(" part def A;\n part c : A;\n")},
      {Specialization, pkg(" part def A;\n part def B :> Nope;\n"), "2:cannot resolve 'Nope'",
       pkg(" part def A;\n part def B :> A;\n")},
      {Subsetting, pkg(parts + " part c :> ax;\n"), "4:cannot resolve 'ax' (subsetting)", pkg(parts + " part c :> a;\n")},
      {Redefinition, pkg(parts + " part def B :> A { attribute :>> n; }\n"), "4:cannot resolve 'n' (redefinition)",
       pkg(parts + " part def B :> A { attribute :>> m; }\n")},
      {ReferenceSubsetting, pkg(parts + " ref r ::> ay;\n"), "4:cannot resolve 'ay' (reference subsetting)",
       pkg(parts + " ref r ::> a;\n")},
      {ConnectionEnd, pkg(parts + " connect a.q to b.p;\n"), "4:cannot resolve 'a.q' (end of connection)",
       pkg(parts + " connect a.p to b.p;\n")},
      {InterfaceEnd, pkg(parts + " interface a.p to b.r;\n"), "4:cannot resolve 'b.r' (end of interface)",
       pkg(parts + " interface a.p to b.p;\n")},
      {AllocationEnd, pkg(parts + " allocate a to zz;\n"), "4:cannot resolve 'zz' (end of allocation)",
       pkg(parts + " allocate a to b;\n")},
      {BindingEnd, pkg(parts + " bind a.m = b.n;\n"), "4:cannot resolve 'b.n' (end of binding)",
       pkg(parts + " bind a.m = b.m;\n")},
      {FlowEnd, pkg(parts + " flow from a.p to b.w;\n"), "4:cannot resolve 'b.w' (end of flow)",
       pkg(parts + " flow from a.p to b.p;\n")},
      {MessageEnd, pkg(parts + " occurrence def Seq { message m from a to c; }\n"),
       "4:cannot resolve 'c' (end of message)", pkg(parts + " occurrence def Seq { message m from a to b; }\n")},
      {ConnectorEnd, "package T {\n feature a;\n connector from a to nope;\n}\n",
       "2:cannot resolve 'nope' (end of connector)", "package T {\n feature a;\n connector from a to a;\n}\n",
       "file:///m/m.kerml"},
      {SuccessionSource, pkg(" action def X {\n action a1; action a2;\n first a0 then a2;\n }\n"),
       "3:cannot resolve 'a0' (source of succession)", pkg(" action def X {\n action a1; action a2;\n first a1 then a2;\n }\n")},
      {SuccessionTarget, pkg(" action def X {\n first start;\n then ghost;\n action a1;\n }\n"),
       "3:cannot resolve 'ghost' (target of succession)", pkg(" action def X {\n first start;\n then a1;\n action a1;\n }\n")},
      {TransitionSource, pkg(states + "  transition first s0 then s1;\n }\n"),
       "7:cannot resolve 's0' (source of transition)", pkg(states + "  transition first s1 then s1;\n }\n")},
      {TransitionTarget, pkg(states + "  transition first s1 then s2;\n }\n"),
       "7:cannot resolve 's2' (target of transition)", pkg(states + "  transition first s1 then s1;\n }\n")},
      {TransitionTrigger, pkg(states + "  transition first s1 accept NoSig then s1;\n }\n"),
       "7:cannot resolve 'NoSig' (trigger of transition)", pkg(states + "  transition first s1 accept Sig then s1;\n }\n")},
      {TransitionEffect, pkg(states + "  transition first s1 do nothing2 then s1;\n }\n"),
       "7:cannot resolve 'nothing2' (effect of transition)", pkg(states + "  transition first s1 do Reset then s1;\n }\n")},
      {TransitionEffect, pkg(states + "  transition t first s1 accept Sig do Reset2 then s1;\n }\n"),
       "7:cannot resolve 'Reset2' (effect of transition)", pkg(states + "  transition t first s1 accept Sig do Reset then s1;\n }\n")},
      {FlowPayload, pkg(parts + " flow of Nope from a.p to b.p;\n"), "4:cannot resolve 'Nope' (payload of flow)",
       pkg(parts + " flow of A from a.p to b.p;\n")},
      {MessagePayload, pkg(parts + " occurrence def Seq { message m of Nope from a to b; }\n"),
       "4:cannot resolve 'Nope' (payload of message)", pkg(parts + " occurrence def Seq { message m of A from a to b; }\n")},
      {AcceptPayload, pkg(" attribute def Sig;\n action def X { accept NoSig; }\n"),
       "2:cannot resolve 'NoSig' (payload of accept)", pkg(" attribute def Sig;\n action def X { accept Sig; }\n")},
      {PerformedAction, pkg(" action act;\n part p { perform acx; }\n"), "2:cannot resolve 'acx' (performed action)",
       pkg(" action act;\n part p { perform act; }\n")},
      {ExhibitedState, pkg(" state st;\n part p { exhibit sx; }\n"), "2:cannot resolve 'sx' (exhibited state)",
       pkg(" state st;\n part p { exhibit st; }\n")},
      {IncludedUseCase, pkg(" use case uc;\n use case main { include ux; }\n"), "2:cannot resolve 'ux' (included use case)",
       pkg(" use case uc;\n use case main { include uc; }\n")},
      {EntryAction, pkg(" action a;\n state def S {\n entry nothing1;\n }\n"), "3:cannot resolve 'nothing1' (entry action)",
       pkg(" action a;\n state def S {\n entry a;\n }\n")},
      {DoAction, pkg(" action a;\n state def S {\n do nothing1;\n }\n"), "3:cannot resolve 'nothing1' (do action)",
       pkg(" action a;\n state def S {\n do a;\n }\n")},
      {ExitAction, pkg(" action a;\n state def S {\n exit nothing1;\n }\n"), "3:cannot resolve 'nothing1' (exit action)",
       pkg(" action a;\n state def S {\n exit a;\n }\n")},
      {SatisfiedRequirement, pkg(" requirement r;\n part a;\n satisfy noReq by a;\n"), "3:cannot resolve 'noReq'",
       pkg(" requirement r;\n part a;\n satisfy r by a;\n")},
      {VerifiedRequirement, pkg(" requirement r;\n verification def V {\n objective { verify noRequirement; }\n }\n"),
       "3:cannot resolve 'noRequirement'", pkg(" requirement r;\n verification def V {\n objective { verify r; }\n }\n")},
      {VerifiedRequirement, pkg(" requirement r;\n verification def V {\n verify noRequirement;\n }\n"),
       "3:cannot resolve 'noRequirement'", pkg(" requirement r;\n verification def V {\n verify r;\n }\n")},
      {SatisfyingElement, pkg(" requirement r;\n part x;\n satisfy r by y;\n"), "3:cannot resolve 'y' (satisfying element)",
       pkg(" requirement r;\n part x;\n satisfy r by x;\n")},
      {AssertedConstraint, pkg(" constraint c;\n part def P { assert noC; }\n"),
       "2:cannot resolve 'noC' (asserted constraint)", pkg(" constraint c;\n part def P { assert c; }\n")},
      {RequirementConstraint, pkg(" constraint c;\n requirement def R { require noC; }\n"),
       "2:cannot resolve 'noC' (constraint of requirement)", pkg(" constraint c;\n requirement def R { require c; }\n")},
      {RequirementConstraint, pkg(" constraint c;\n requirement def R { assume noC; }\n"),
       "2:cannot resolve 'noC' (constraint of requirement)", pkg(" constraint c;\n requirement def R { assume c; }\n")},
      {FramedConcern, pkg(" concern cc;\n requirement def R { frame noConcern; }\n"),
       "2:cannot resolve 'noConcern' (framed concern)", pkg(" concern cc;\n requirement def R { frame cc; }\n")},
      {EventOccurrence, pkg(" occurrence def O {\n event occurrence e1;\n event noEvent;\n }\n"),
       "3:cannot resolve 'noEvent' (event occurrence)", pkg(" occurrence def O {\n event occurrence e1;\n event e1;\n }\n")},
      {VariantReference, pkg(" part v1;\n part def V { variation part x { variant noPart; } }\n"),
       "2:cannot resolve 'noPart' (variant)", pkg(" part v1;\n part def V { variation part x { variant v1; } }\n")},
      {Expression, pkg(parts + " attribute v = a.mm;\n"), "4:cannot resolve 'a.mm' (expression)",
       pkg(parts + " attribute v = a.m;\n")},
      {AssignmentTarget, pkg(" action def X {\n attribute v;\n assign w := v;\n }\n"),
       "3:cannot resolve 'w' (target of assignment)", pkg(" action def X {\n attribute v;\n assign v := v;\n }\n")},
      {SendExpression, pkg(" action def X {\n part a;\n send 1 to nob;\n }\n"),
       "3:cannot resolve 'nob' (expression of send)", pkg(" action def X {\n part a;\n send 1 to a;\n }\n")},
      {SendExpression, pkg(states + "  transition first s1 do send new Sig() to nobody then s1;\n }\n"),
       "7:cannot resolve 'nobody' (expression of send)", pkg(states + "  transition first s1 do send new Sig() to z then s1;\n }\n")},
      {InstantiatedType, pkg(" attribute def Sig;\n attribute v = new NoSig();\n"),
       "2:cannot resolve 'NoSig' (instantiated type)", pkg(" attribute def Sig;\n attribute v = new Sig();\n")},
      {InstantiatedType, pkg(states + "  transition first s1 do send new NoSig() to z then s1;\n }\n"),
       "7:cannot resolve 'NoSig' (instantiated type)", pkg(states + "  transition first s1 do send new Sig() to z then s1;\n }\n")},
      {InstantiatedType, pkg(" attribute def Sig;\n part z;\n state def S {\n do send new NoSig() to z;\n }\n"),
       "4:cannot resolve 'NoSig' (instantiated type)", pkg(" attribute def Sig;\n part z;\n state def S {\n do send new Sig() to z;\n }\n")},
  };
  return cases;
}

// Works in two directions. First each case is run and compared with its table row, then the table
// is walked to find checked rows that no case mentions. The first part catches a wrong finding,
// the second a position added to the table without a test.
TEST(ReferencePositions, EveryCheckedPositionCatchesABrokenNameAtItsLine) {
  // Needed because lookups inside a definition or a usage stay silent without the library. A
  // broken case such as `a.q` would then give no finding and fail for a reason unrelated to its
  // position.
  SYSML_LS_REQUIRE_LIBRARY();
  for (const PositionCase& c : positionCases()) {
    // The role is taken from the table, so renaming a role there needs no change in the cases. The
    // comparison still proves that the finding carries the role of this position and not that of a
    // neighbouring one.
    const sema::ReferencePosition& row = sema::positionOf(c.position);
    // All cases fail at the same two source lines below, so the trace is what identifies the case.
    // The text is included because one role can have several cases.
    SCOPED_TRACE(std::string(row.role) + "\n" + c.broken);
    // For "4:cannot resolve 'a.q' (end of connection)" this is "4". The search stops at the first
    // colon, so colons later in the message do no harm.
    const std::string line = c.finding.substr(0, c.finding.find(':'));
    // The rest of the finding still begins with its colon, so no second separator is added: "4" +
    // ":" + role + ":cannot resolve 'a.q' (end of connection)". Comparing with a whole vector of
    // one element also rejects a second finding, for instance the same name reported again under
    // another position.
    EXPECT_EQ(findingsOf(c.uri, c.broken),
              std::vector<std::string>{line + ":" + std::string(row.role) + c.finding.substr(line.size())});
    // An empty list is demanded, so a checker that reports a position unconditionally fails here
    // even though its broken text gave the right answer.
    EXPECT_EQ(findingsOf(c.uri, c.control), std::vector<std::string>{}) << c.control;
  }
  // The reverse direction: it starts from the table, so a new row is noticed even though no case
  // refers to it yet.
  for (const sema::ReferencePosition& row : sema::referencePositions()) {
    // These three kinds of lookup oblige a row to have a case. A row with another kind may go
    // without one and is passed over.
    if (row.lookup != sema::Lookup::Type && row.lookup != sema::Lookup::Feature && row.lookup != sema::Lookup::OwnFeature)
      continue;
    // Compares the position alone, so one case is enough for a row. Whether each further syntax
    // for that position is tried is not something this check can tell.
    const bool covered = std::any_of(positionCases().begin(), positionCases().end(),
                                     [&](const PositionCase& c) { return c.position == row.position; });
    EXPECT_TRUE(covered) << "no broken file for the position '" << row.role << "'";
  }
}

// A lighter form of `PositionCase` for tests that do not compare roles. A resolving and a broken
// model are two separate rows here, not two fields of one.
struct Row {
  // A label for the failure trace and nothing more. It is not looked up in the reference table, so
  // free wording such as "end of connection, named and typed" is fine.
  const char* position;
  std::string text;
  // Compared as a whole vector, so number, order and wording of the findings all count. An empty
  // list states that each name in the text resolves or is not one to report.
  std::vector<std::string> expected;
};

// Every production of both grammars that takes a qualified name or a
// feature chain is the reference of a row of the table, and every
// production a row names is one of the grammars'.
TEST(ReferencePositions, EveryGrammarProductionThatTakesAReferenceHasARow) {
  // Yields an empty optional when the folder is absent. The test then skips, and this has to
  // happen before `dir` is dereferenced to build the file paths.
  const auto dir = grammarDir();
  if (!dir) GTEST_SKIP() << "shared folder not found (the grammar files lie beside the corpus); test skipped";
  // The productions of all rows flattened into one set, so a production that more than one row
  // names is held once and membership is a plain lookup.
  std::set<std::string> named;
  for (const sema::ReferencePosition& row : sema::referencePositions())
    for (std::string_view p : row.productions) named.insert(std::string(p));
  // A cross-reference to a qualified name, or one of the chain productions.
  const std::regex takesReference(
      R"(\[QualifiedName\]|\b(FeatureChainMember|OwnedFeatureChainMember|OwnedFeatureChain|FeatureChainPrefix|FeatureChain)\b)");
  // Filled from both grammars before it is compared with `named`. A row may name a production that
  // exists in just one of the two languages, so checking after each file would reject rows that
  // are right.
  std::set<std::string> defined;
  // Counts matches, not distinct names: a production that takes a reference in both grammar files
  // adds two. It exists for the sanity check after the loop.
  std::size_t taking = 0;
  for (const char* file : {"SysML-textual-bnf.kebnf", "KerML-textual-bnf.kebnf"}) {
    SCOPED_TRACE(file);
    // Both files are read whole and split by `grammarProductions` into pairs of name and body. The
    // body is searched as plain text, so the check depends on how the grammar spells its
    // references.
    const std::string text = readWhole(*dir / file);
    if (text.empty()) GTEST_SKIP() << "grammar file " << file << " not found; test skipped";
    const auto productions = grammarProductions(text);
    // Without a lower bound the test would pass on nothing: if splitting gave no productions, the
    // loop below would have nothing to complain about. ASSERT leaves the test at once, since the
    // later checks would mean little on a misread file.
    ASSERT_GT(productions.size(), 200u) << "the grammar file was not read as expected";
    for (const auto& [name, body] : productions) {
      // Recorded before the filter below. A row may name a production whose own body does not
      // match the pattern, and the last check asks merely that the name exists.
      defined.insert(name);
      // The search accepts a match anywhere in the body. The word boundaries keep a listed name
      // from matching inside a longer one: `FeatureChain` is not found within `FeatureChaining`,
      // while `FeatureChainMember` matches through its own alternative.
      if (!std::regex_search(body, takesReference)) continue;
      ++taking;
      EXPECT_TRUE(named.count(name)) << "no reference position for the production " << name;
    }
  }
  // Guards the pattern as the count of 200 guards the splitting. If the grammar's notation changed
  // so that the pattern no longer matched, the loop would demand nothing, and this is the line
  // that would fail.
  EXPECT_GT(taking, 40u) << "the grammar files were not read as expected";
  // Catches a misspelt production name in the table, or one that neither grammar defines any
  // longer. The loop above cannot see this, because it asks only about names it met in the
  // grammars.
  for (const std::string& n : named) EXPECT_TRUE(defined.count(n)) << n << " is not a production of either grammar";
}

// Correct models raise nothing: a name after an end named in a
// connection's head resolves through what that end references (and one
// that names nothing there still reports), a usage
// made with a semantic metadata keyword inherits the keyword's base type,
// and an element that subsets itself is treated as a subsetting cycle is
// (neither is "cannot resolve"). Each broken variant still reports.
TEST(ReferencePositions, CorrectModelsRaiseNothing) {
  // The models below import from the library or inherit through it, so their expected answers hold
  // just when it is loaded.
  SYSML_LS_REQUIRE_LIBRARY();
  const std::string lugs =
      " part def Wheel { port lugs : LugPort; }\n part def Hub { port lugs : LugPort; }\n port def LugPort { port pin1; }\n"
      " part assembly {\n  part wheel : Wheel;\n  part hub : Hub;\n";
  const std::string causes =
      " private import ScalarValues::Real;\n private import Metaobjects::SemanticMetadata;\n"
      " occurrence def Cause { attribute occurs : Real; }\n abstract occurrence causes : Cause[*];\n"
      " metadata def cause :> SemanticMetadata { :>> baseType = causes meta SysML::Usage; }\n";
  // The broken rows keep the tolerance narrow. `h.pin2` fails although `h` is a named end, and
  // `x.pin1` fails because `x` is no end at all; in both the message quotes the whole chain. The
  // two self-referring models also require that the walk along subsettings comes to an end, since
  // the test could not finish otherwise.
  const std::vector<Row> rows = {
      {"ends through named ends of an interface",
       pkg(lugs + "  interface connect [1] w ::> wheel.lugs to [1] h ::> hub.lugs {\n   connect w.pin1 to h.pin1;\n  }\n }\n"),
       {}},
      {"an end through a named end that has no such feature",
       pkg(lugs + "  interface connect [1] w ::> wheel.lugs to [1] h ::> hub.lugs {\n   connect w.pin1 to h.pin2;\n  }\n }\n"),
       {"8:cannot resolve 'h.pin2' (end of connection)"}},
      {"an end through a name that is no end",
       pkg(lugs + "  interface connect [1] w ::> wheel.lugs to [1] h ::> hub.lugs {\n   connect x.pin1 to h.pin1;\n  }\n }\n"),
       {"8:cannot resolve 'x.pin1' (end of connection)"}},
      {"ends through named ends of a connection",
       pkg(lugs + "  connection connect w references wheel.lugs to h references hub.lugs {\n"
                  "   interface w.pin1 to h.pin1;\n  }\n }\n"),
       {}},
      {"a redefinition through a semantic metadata keyword",
       pkg(causes + " #cause occurrence batteryDepleted { :>> occurs = 0.005; }\n"), {}},
      {"a redefinition through a keyword that specialises a semantic metadata keyword",
       pkg(causes + " metadata def rootCause :> cause;\n #rootCause occurrence batteryDepleted { :>> occurs = 0.005; }\n"),
       {}},
      {"a redefinition of nothing through a semantic metadata keyword",
       pkg(causes + " #cause occurrence batteryDepleted { :>> nothere = 0.005; }\n"),
       {"6:cannot resolve 'nothere' (redefinition)"}},
      {"a usage that subsets itself", pkg(" part p4 :> p4;\n"), {}},
      {"a subsetting cycle", pkg(" part p1 :> p2;\n part p2 :> p3;\n part p3 :> p1;\n"), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.position) + "\n" + r.text);
    // Other codes are filtered out by the helper, so a finding that reports the subsetting cycle
    // under its own code does not disturb the empty lists expected here.
    EXPECT_EQ(unresolvedOf(r.text, true), r.expected);
  }
}


const std::string kParts = "package T {\n part def A { port p; attribute m; }\n part a : A;\n part b : A;\n";

// Covers variants the table of cases does not, such as named and typed connections, guards,
// `start` and `done`, and loop variables. It compares messages without roles.
TEST(ReferencePositions, EachPositionResolvesOrSaysWhichItIs) {
  SYSML_LS_REQUIRE_LIBRARY();
  const std::vector<Row> rows = {
      {"end of connection", kParts + " connect a.p to b.p;\n}", {}},
      {"end of connection", kParts + " connect a.q to b.p;\n}", {"4:cannot resolve 'a.q' (end of connection)"}},
      {"end of connection, named and typed", kParts + " connection c : Connections::Connection connect a to nope;\n}",
       {"4:cannot resolve 'nope' (end of connection)"}},
      {"end of interface", kParts + " interface a.p to b.p;\n}", {}},
      {"end of interface", kParts + " interface i connect a.p to b.r;\n}", {"4:cannot resolve 'b.r' (end of interface)"}},
      {"end of binding", kParts + " bind a.m = b.m;\n}", {}},
      {"end of binding", kParts + " bind a.m = b.n;\n}", {"4:cannot resolve 'b.n' (end of binding)"}},
      {"end of flow", kParts + " flow from a.p to b.p;\n}", {}},
      {"end of flow", kParts + " flow from a.p to b.w;\n}", {"4:cannot resolve 'b.w' (end of flow)"}},
      {"payload of flow", kParts + " flow of Nope from a.p to b.p;\n}", {"4:cannot resolve 'Nope' (payload of flow)"}},
      {"end of allocation", kParts + " allocate a to b;\n}", {}},
      {"end of allocation", kParts + " allocate a to zz;\n}", {"4:cannot resolve 'zz' (end of allocation)"}},
      {"end of message", kParts + " occurrence def Seq { message m from a to b; }\n}", {}},
      {"end of message", kParts + " occurrence def Seq {\n message m from a to c;\n }\n}",
       {"5:cannot resolve 'c' (end of message)"}},
      {"ends of succession", "package T {\n action def X {\n action a1; action a2;\n first a1 then a2;\n }\n}", {}},
      {"source of succession", "package T {\n action def X {\n action a1; action a2;\n first a0 then a2;\n }\n}",
       {"3:cannot resolve 'a0' (source of succession)"}},
      {"target of succession", "package T {\n action def X {\n action a1; action a2;\n first a1 then a3;\n }\n}",
       {"3:cannot resolve 'a3' (target of succession)"}},
      {"start and done", "package T {\n action def X {\n first start;\n then a1;\n action a1;\n then done;\n }\n}", {}},
      {"then", "package T {\n action def X {\n first start;\n then ghost;\n action a1;\n }\n}",
       {"3:cannot resolve 'ghost' (target of succession)"}},
      {"transition", "package T {\n attribute def Sig;\n state def S {\n entry; then s1;\n state s1;\n"
                     " transition t1 first s1 accept Sig then s1;\n }\n}",
       {}},
      {"source of transition", "package T {\n state def S {\n state s1;\n transition first s0 then s1;\n }\n}",
       {"3:cannot resolve 's0' (source of transition)"}},
      {"target of transition", "package T {\n state def S {\n state s1;\n transition first s1 then s2;\n }\n}",
       {"3:cannot resolve 's2' (target of transition)"}},
      {"trigger of transition", "package T {\n state def S {\n state s1;\n transition first s1 accept NoSig then s1;\n }\n}",
       {"3:cannot resolve 'NoSig' (trigger of transition)"}},
      {"guard of transition", "package T {\n state def S {\n attribute ok : ScalarValues::Boolean;\n state s1;\n"
                              " transition first s1 if ok then s1;\n transition first s1 if nok then s1;\n }\n}",
       {"5:cannot resolve 'nok' (expression)"}},
      {"performed action", "package T {\n action act;\n part p { perform act; }\n}", {}},
      {"performed action", "package T {\n action act;\n part p { perform acx; }\n}",
       {"2:cannot resolve 'acx' (performed action)"}},
      {"exhibited state", "package T {\n state st;\n part p { exhibit st; }\n}", {}},
      {"exhibited state", "package T {\n state st;\n part p { exhibit sx; }\n}", {"2:cannot resolve 'sx' (exhibited state)"}},
      {"included use case", "package T {\n use case uc;\n use case main { include uc; }\n}", {}},
      {"included use case", "package T {\n use case uc;\n use case main { include ux; }\n}",
       {"2:cannot resolve 'ux' (included use case)"}},
      {"satisfying element", "package T {\n requirement r;\n part x;\n satisfy r by x;\n}", {}},
      {"satisfying element", "package T {\n requirement r;\n part x;\n satisfy r by y;\n}",
       {"3:cannot resolve 'y' (satisfying element)"}},
      {"send to", "package T {\n action def X {\n part a;\n send 1 to a;\n }\n}", {}},
      {"send to", "package T {\n action def X {\n part a;\n send 1 to nob;\n }\n}",
       {"3:cannot resolve 'nob' (expression of send)"}},
      {"assign", "package T {\n action def X {\n attribute v;\n assign v := 1;\n }\n}", {}},
      {"assign", "package T {\n action def X {\n attribute v;\n assign w := v;\n }\n}",
       {"3:cannot resolve 'w' (target of assignment)"}},
      {"redefinition", kParts + " part def B :> A { attribute :>> m; }\n}", {}},
      {"redefinition", kParts + " part def B :> A { attribute :>> n; }\n}", {"4:cannot resolve 'n' (redefinition)"}},
      {"subsetting", kParts + " part c :> a;\n}", {}},
      {"subsetting", kParts + " part c :> ax;\n}", {"4:cannot resolve 'ax' (subsetting)"}},
      {"reference subsetting", kParts + " ref r ::> a;\n}", {}},
      {"reference subsetting", kParts + " ref r ::> ay;\n}", {"4:cannot resolve 'ay' (reference subsetting)"}},
      {"expression", kParts + " attribute v = a.m;\n}", {}},
      {"expression", kParts + " attribute v = a.mm;\n}", {"4:cannot resolve 'a.mm' (expression)"}},
      {"loop variables and functions are not features to check",
       "package T {\n action def X {\n attribute v;\n for i in (1, 2) { assign v := i; }\n"
       " attribute w = SequenceFunctions::size((1, 2));\n }\n}",
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.position) + "\n" + r.text);
    // Resolving rows pass an empty list through the same comparison, so a false report fails just
    // as a missing one does.
    EXPECT_EQ(unresolvedOf(r.text, true), r.expected);
  }
}

// Seven broken names, seven findings, each at its own position.
TEST(ReferencePositions, SevenBrokenNamesGiveSevenFindings) {
  // Three of the seven names are looked up within a state or action definition and one as a step
  // into a usage, places where nothing is reported while the library is absent.
  SYSML_LS_REQUIRE_LIBRARY();
  const std::string text =
      "package T {\n"
      "    part def A { port p; }\n"
      "    part a : A;\n"
      "    part b : A;\n"
      "    connect nonexistent to a.p;\n"
      "    connect a.q to b.p;\n"
      "    state def S {\n"
      "        entry; then s1;\n"
      "        state s1;\n"
      "        transition t1 first s1 accept NoSuchSignal then nowhere;\n"
      "        transition t2 first missing then s1;\n"
      "    }\n"
      "    part c : NoSuchType;\n"
      "    action def Act { first start; then ghost; }\n"
      "}\n";
  EXPECT_EQ(unresolvedOf(text, true), (std::vector<std::string>{
                                          "4:cannot resolve 'nonexistent' (end of connection)",
                                          "5:cannot resolve 'a.q' (end of connection)",
                                          "9:cannot resolve 'NoSuchSignal' (trigger of transition)",
                                          "9:cannot resolve 'nowhere' (target of transition)",
                                          "10:cannot resolve 'missing' (source of transition)",
                                          "12:cannot resolve 'NoSuchType' (type of 'c')",
                                          "13:cannot resolve 'ghost' (target of succession)",
                                      }));
}

// Without the library a name looked for in a definition or a usage may be
// one it inherits from the library: only lookups through packages alone
// report.
TEST(ReferencePositions, WithoutTheLibraryOnlyCertainLookupsReport) {
  // The pairs differ in where the missing name is sought. `Q::nope` is a step into a package and
  // reports, `a.nope` is a step into a usage and does not. The `ghost` model is reported in the
  // tests above, where the library is loaded, and here expects silence.
  const std::vector<Row> rows = {
      {"package-level end", "package T {\n part a;\n connect nope to a;\n}", {"2:cannot resolve 'nope' (end of connection)"}},
      {"segment in a package", "package T {\n package Q;\n part a;\n connect Q::nope to a;\n}",
       {"3:cannot resolve 'Q::nope' (end of connection)"}},
      {"segment in a usage", "package T {\n part a;\n connect a.nope to a;\n}", {}},
      {"inside a definition", "package T {\n action def X { first start; then ghost; }\n}", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.position) + "\n" + r.text);
    // False leaves the library out even when it is available, so this test does not have to
    // require it and gives the same answer on a machine without one.
    EXPECT_EQ(unresolvedOf(r.text, false), r.expected);
  }
}

}  // namespace
}  // namespace sysmlls::testing
