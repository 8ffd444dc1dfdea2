#include "graph/symbols_mapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery_harness.h"
#include "support/temp_dir.h"

namespace kavor::graph::testing {
namespace {

// A symbol whose range starts on `line`; what lies beyond the start is not
// read.
lsp::DocumentSymbol sym(std::string name, std::int64_t kind, std::int64_t line,
                        std::vector<lsp::DocumentSymbol> children = {}, std::string detail = "") {
  lsp::DocumentSymbol s;
  s.Name = std::move(name);
  s.Kind = kind;
  s.Detail = std::move(detail);
  s.Range.Start.Line = line;
  s.Range.End.Line = line;
  if (!children.empty()) s.Children = std::move(children);
  return s;
}

struct SymbolCase {
  std::string name;
  std::string source;
  std::vector<lsp::DocumentSymbol> symbols;
  platform::Json expected = platform::Json::object();
  platform::Json forbidden = platform::Json::object();
};

void runSymbolCases(const std::vector<SymbolCase>& cases) {
  for (const SymbolCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.write("main.sysml", c.source);
    platform::Result<Graph> g = SymbolsToGraph(path, c.symbols);
    ASSERT_TRUE(g) << g.error().message();
    checkGraph(*g, c.expected, c.forbidden);
  }
}

TEST(SymbolsToGraph, MapsDefinitionsAndMembers) {
  runSymbolCases({
      {.name = "a member typed by a definition declared further down",
       .source = "package P {\n    part def Car {\n        part e : Engine;\n    }\n    part def Engine;\n}\n",
       .symbols = {sym("P", 4, 0, {sym("Car", 5, 1, {sym("e", 8, 2)}), sym("Engine", 5, 4)})},
       .expected = json(R"j({"edges": [{"id": "P::Car:composition:P::Engine:e"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "Engine"}]})j")},
      {.name = "a port is held by reference inside a part definition, not inside a port definition",
       .source = "package P {\n    part def A {\n        port p : Q;\n    }\n    port def Q {\n"
                 "        port inner : R;\n    }\n    port def R;\n}\n",
       .symbols = {sym("P", 4, 0,
                       {sym("A", 5, 1, {sym("p", 7, 2)}), sym("Q", 5, 4, {sym("inner", 7, 5)}, "PortDefinition"),
                        sym("R", 5, 7, {}, "PortDefinition")})},
       .expected = json(R"j({"nodes": [{"id": "P::A", "ports": [{"name": "p", "reference": true}]},
                                       {"id": "P::Q", "kind": "port", "ports": [{"name": "inner"}]}],
                             "edges": [{"id": "P::A:association:P::Q:p"},
                                       {"id": "P::Q:association:P::R:inner"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::Q", "ports": [{"name": "inner", "reference": true}]}]})j")},
      {.name = "a type declared nowhere becomes a block that owns the member's children",
       .source = "package P {\n    part def A {\n        part x : Unknown {\n            attribute w;\n"
                 "        }\n    }\n}\n",
       .symbols = {sym("P", 4, 0, {sym("A", 5, 1, {sym("x", 8, 2, {sym("w", 7, 3)})})})},
       .expected = json(R"j({"nodes": [{"id": "Unknown", "kind": "block", "attributes": [{"name": "w"}]}],
                             "edges": [{"id": "P::A:composition:Unknown:x"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A", "attributes": [{"name": "w"}]}]})j")},
      {.name = "a specialisation with a type is a subsetting only",
       .source = "package P {\n    part def A {\n        part x :> y : T;\n    }\n}\n",
       .symbols = {sym("P", 4, 0, {sym("A", 5, 1, {sym("x", 8, 2)})})},
       .expected = json(R"j({"featureRelationships": [{"ownerFqn": "P::A", "sourceFqn": "P::A::x", "target": "y",
                                                      "kind": "subsetting", "line": 3}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "T"}], "edges": [{"target": "T"}]})j")},
      {.name = "a usage line on a definition symbol subsets",
       .source = "package P {\n    part y;\n    part x :> y;\n}\n",
       .symbols = {sym("P", 4, 0, {sym("x", 5, 2)})},
       .expected = json(R"j({"nodes": [{"id": "P::x", "kind": "block"}, {"id": "y", "kind": "block"}],
                             "edges": [{"id": "P::x:subsetting:y:"}],
                             "featureRelationships": [{"ownerFqn": "P", "sourceFqn": "P::x", "targetFqn": "y",
                                                      "target": "y", "kind": "subsetting", "line": 3}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::x", "specializes": ["y"]}]})j")},
      {.name = "a top-level connection is no node; its children map under its name",
       .source = "connection c : C connect a to b {\n    part d;\n}\n",
       .symbols = {sym("c", 8, 0, {sym("d", 8, 1, {}, "PartUsage")})},
       .expected = json(R"j({"nodes": [{"id": "c::d", "kind": "usage"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "c"}]})j")},
      {.name = "a nested class is a node of its own, a nested field is not",
       .source = "package P {\n    part def A {\n        part def B;\n        ref f;\n    }\n}\n",
       .symbols = {sym("P", 4, 0, {sym("A", 5, 1, {sym("B", 5, 2), sym("f", 8, 3)})})},
       .expected = json(R"j({"nodes": [{"id": "P::A::B"}], "edges": [{"id": "P::A:composition:P::A::B:"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A::f"}]})j")},
      {.name = "enumerations and interfaces are nodes at top level only",
       .source = "package P {\n    enum def Colour;\n    interface def Plug;\n    part def A {\n"
                 "        enum def Inner;\n        interface def Jack;\n    }\n}\n",
       .symbols = {sym("P", 4, 0,
                       {sym("Colour", 10, 1), sym("Plug", 11, 2), sym("A", 5, 3, {sym("Inner", 10, 4), sym("Jack", 11, 5)})})},
       .expected = json(R"j({"nodes": [{"id": "P::Colour", "kind": "enumeration"},
                                       {"id": "P::Plug", "kind": "interface"}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A::Inner"}, {"id": "P::A::Jack"}]})j")},
      {.name = "a primitive type gets no node and no edge",
       .source = "package P {\n    part def A {\n        attribute m : Real;\n        ref r : Integer;\n    }\n}\n",
       .symbols = {sym("P", 4, 0, {sym("A", 5, 1, {sym("m", 7, 2), sym("r", 8, 3)})})},
       .expected = json(R"j({"nodes": [{"id": "P::A", "attributes": [{"name": "m"}]}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "Real"}, {"id": "Integer"}, {"id": "P::A", "attributes": [{"name": "r"}]}],
                              "edges": [{"source": "P::A"}]})j")},
      {.name = "an untyped property whose name holds \"port\" is a port row",
       .source = "package P {\n    part def A {\n        attribute transport;\n    }\n}\n",
       .symbols = {sym("P", 4, 0, {sym("A", 5, 1, {sym("transport", 7, 2)})})},
       .expected = json(R"j({"nodes": [{"id": "P::A", "ports": [{"name": "transport", "reference": true}]}]})j"),
       .forbidden = json(R"j({"nodes": [{"id": "P::A", "attributes": [{"name": "transport"}]}]})j")},
      {.name = "performed actions and exhibited states",
       .source = "package P {\n    part def A {\n        perform action drive;\n        exhibit state s;\n"
                 "        perform action drive;\n    }\n}\n",
       .symbols = {sym("P", 4, 0, {sym("A", 5, 1, {sym("drive", 8, 2), sym("s", 8, 3), sym("drive", 8, 4)})})},
       .expected = json(R"j({"nodes": [{"id": "P::A", "performActions": ["drive"], "exhibitStates": ["s"]}]})j")},
      {.name = "a symbol whose start line lies beyond the file",
       .source = "package P {\n}\n",
       .symbols = {sym("P", 4, 0, {sym("Ghost", 5, 99, {sym("m", 7, 100)})})},
       .expected = json(R"j({"nodes": [{"id": "P::Ghost", "kind": "block", "attributes": [{"name": "m"}]}]})j")},
  });
}

TEST(SymbolsToGraph, ListsStayPresentAndAnUnreadableFileFails) {
  test::TempDir dir;
  platform::Result<Graph> empty = SymbolsToGraph(dir.write("empty.sysml", ""), {});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(writeGraphJSON(*empty), R"({"nodes":[],"edges":[]})");

  platform::Result<Graph> missing = SymbolsToGraph(dir.join("gone.sysml"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("read source file: ", 0), 0u) << missing.error().message();
}

TEST(SymbolsToGraph, ClassifiesNodeKinds) {
  struct Case {
    std::string line;
    std::int64_t kind;
    std::string detail;
    std::string want;
  };
  const Case cases[] = {
      {"part def X;", 5, "StateDefinition", "state"},  // the metaclass wins over the line
      {"part def X;", 5, " PortDefinition ", "port"},
      {"part def X;", 5, "Unknown", "block"},
      {"abstract part def Engine {", 5, "", "block"},
      {"part engine :> parts;", 8, "", "block"},
      {"individual item def X;", 5, "", "item_definition"},
      {"private abstract occurrence def O;", 5, "", "occurrence_definition"},
      {"ITEM DEF X;", 5, "", "item_definition"},
      {"port def P;", 8, "", "port"},
      {"attribute def A;", 8, "", "attribute_definition"},
      {"attribute a;", 8, "", "attribute"},
      {"connection c;", 8, "", "connection"},
      {"part p;", 8, "", "usage"},
      {"requirement r;", 19, "", "requirement"},
      {"enum def E;", 10, "", "enumeration"},
      {"", 23, "", "block"},
  };
  for (const Case& c : cases) {
    lsp::DocumentSymbol s = sym("X", c.kind, 0, {}, c.detail);
    EXPECT_EQ(classifyNodeKind(c.line, s), c.want) << c.line << " / " << c.kind << " / " << c.detail;
  }
}

TEST(SymbolsToGraph, ReadsTypedTargets) {
  const std::pair<std::string, std::string> cases[] = {
      {"part w : Wheel[4];", "Wheel"},
      {"part x :> y : T;", "T"},
      {"port p : 'my port'::Q;", "my port::Q"},
      {"import A::B;", "B"},  // the second colon of a qualified name qualifies when no earlier one does
      {"part def Car :> Vehicle {", ""},
      {"part x;", ""},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parseTypedTarget(line), want) << line;
}

}  // namespace
}  // namespace kavor::graph::testing
