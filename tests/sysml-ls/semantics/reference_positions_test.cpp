// Every position where the language names a feature resolves, and one that
// names nothing is a `semantic.unresolved` warning saying which position it
// is: one resolving and one unresolved row per position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

// "line:message" of every `semantic.unresolved` finding of one open document.
std::vector<std::string> unresolvedOf(const std::string& text, bool library) {
  std::vector<analysis::Workspace::Doc> parsed{
      {analysis::parseDocument("file:///m/m.sysml", analysis::Language::SysML, text), true}};
  analysis::Workspace ws(parsed, library ? sharedLibrary() : nullptr);
  std::vector<std::string> out;
  for (const Json& d : analysis::syntaxDiagnostics(*parsed.front().parsed)) ADD_FAILURE() << d.dump();
  for (const Json& d : ws.semanticDiagnostics(*parsed.front().parsed)) {
    if (d.at("code") != "semantic.unresolved") continue;
    EXPECT_EQ(d.at("severity"), 2) << d.dump();
    out.push_back(std::to_string(d.at("range").at("start").at("line").get<int64_t>()) + ":" +
                  d.at("message").get<std::string>());
  }
  return out;
}

struct Row {
  const char* position;
  std::string text;
  std::vector<std::string> expected;
};

const std::string kParts = "package T {\n part def A { port p; attribute m; }\n part a : A;\n part b : A;\n";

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
    EXPECT_EQ(unresolvedOf(r.text, true), r.expected);
  }
}

// Seven broken names, seven findings, each at its own position.
TEST(ReferencePositions, SevenBrokenNamesGiveSevenFindings) {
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
  const std::vector<Row> rows = {
      {"package-level end", "package T {\n part a;\n connect nope to a;\n}", {"2:cannot resolve 'nope' (end of connection)"}},
      {"segment in a package", "package T {\n package Q;\n part a;\n connect Q::nope to a;\n}",
       {"3:cannot resolve 'Q::nope' (end of connection)"}},
      {"segment in a usage", "package T {\n part a;\n connect a.nope to a;\n}", {}},
      {"inside a definition", "package T {\n action def X { first start; then ghost; }\n}", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.position) + "\n" + r.text);
    EXPECT_EQ(unresolvedOf(r.text, false), r.expected);
  }
}

}  // namespace
}  // namespace sysmlls::testing
