#include <gtest/gtest.h>

#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

const std::vector<std::string> kBlocks = {"normalizeRelationshipBlocksFromSource"};
const std::vector<std::string> kDependencies = {"normalizeDependenciesFromSource"};

lsp::ModelResult packageOf(std::vector<std::string> parts) {
  std::vector<lsp::ModelElement> children;
  for (std::string& p : parts) children.push_back(at(el("part def", std::move(p)), 1));
  return model({el("package", "P", {}, std::move(children))});
}

TEST(RelationshipBlocksPass, Blocks) {
  runRecoveryCases({
      {.name = "two ends draw one edge with its backing",
       .source = "package P {\n    connection def C {\n        end a : A;\n        end b : B;\n    }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .expected = json(R"({"edges": [{"id": "P::A:association:P::B:C", "label": "C",
                            "backing": {"type": "relationship_block", "name": "C", "fqn": "P::C",
                                        "sourceEndName": "a", "targetEndName": "b"}}]})"),
       .warnings = json("[]")},
      {.name = "multiplicities join the identity",
       .source = "package P {\n    connection def C {\n        end a : A[1];\n        end b : B [0..*];\n    }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .expected = json(R"({"edges": [{"id": "P::A:association:P::B:C [1] [0..*]", "sourceMultiplicity": "1",
                            "targetMultiplicity": "0..*"}]})")},
      {.name = "a block on one line",
       .source = "package P {\n    connection c { end a : A; end b : B; }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .expected = json(R"({"edges": [{"id": "P::A:association:P::B:c"}]})")},
      {.name = "three ends: an n-ary node inside the package",
       .source = "package P {\n    connection def C {\n        end a : A; end b : B; end c : A;\n    }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .expected = json(R"({"nodes": [{"id": "P::C", "kind": "connection", "isNary": true, "parentId": "P"}],
                            "edges": [{"id": "P::B:association:P::C:", "backing": {"fqn": "P::C", "sourceEndName": "b"}},
                                      {"id": "P::A:association:P::C:"}]})"),
       .forbidden = json(R"({"edges": [{"id": "P::A:association:P::C: [1]"}]})")},
      {.name = "three ends at top level: no parent",
       .source = "dependency d {\n    end a : A; end b : B; end c : D;\n}\n",
       .passes = kBlocks,
       .expected = json(R"({"nodes": [{"id": "d", "kind": "connection", "isNary": true}],
                            "edges": [{"id": "A:dependency:d:"}, {"id": "D:dependency:d:"}]})"),
       .forbidden = json(R"({"nodes": [{"id": "d", "parentId": "P"}]})")},
      {.name = "one end: too few endpoints, nothing drawn",
       .source = "package P {\n    connection def C {\n        end a : A;\n        end part b : B;\n    }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .forbidden = json(R"({"edges": [{"label": "C"}]})"),
       .warnings = json(R"([{"code": "relationship.too_few_endpoints", "construct": "connection", "name": "C",
                             "line": 2,
                             "message": "relationship \"C\" has 1 endpoint(s); at least 2 are needed to draw an edge"}])")},
      {.name = "a body without ends counts none",
       .source = "package P {\n    dependency c : C {\n        doc /* x */\n    }\n}\n",
       .passes = kBlocks,
       .warnings = json(R"([{"code": "relationship.too_few_endpoints", "construct": "dependency",
                             "message": "relationship \"c\" has 0 endpoint(s); at least 2 are needed to draw an edge"}])")},
      {.name = "the brace on the next line: warned, not read",
       .source = "package P {\n    connection c\n    {\n        end a : A;\n        end b : B;\n    }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .forbidden = json(R"({"edges": [{"label": "c"}]})"),
       .warnings = json(R"([{"code": "relationship.brace_next_line", "construct": "connection", "name": "c",
                             "line": 2}])")},
      {.name = "an end type that matches nothing makes a block outside the package",
       .source = "package P {\n    connection def C {\n        end a : A;\n        end x : Missing;\n    }\n}\n",
       .model = packageOf({"A"}),
       .passes = kBlocks,
       .expected = json(R"({"nodes": [{"id": "Missing", "name": "Missing", "kind": "block"}],
                            "edges": [{"id": "P::A:association:Missing:C"}]})")},
      {.name = "a commented-out block draws nothing",
       .source = "package P {\n    /*\n    connection def Ghost {\n        end a : A;\n        end b : B;\n"
                 "    }\n    */\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .forbidden = json(R"({"edges": [{"label": "Ghost"}], "nodes": [{"id": "A"}, {"id": "B"}]})"),
       .warnings = json("[]")},
      {.name = "an end behind // is not counted",
       .source = "package P {\n    connection def C {\n        end a : A;\n        // end b : B;\n    }\n}\n",
       .model = packageOf({"A", "B"}),
       .passes = kBlocks,
       .warnings = json(R"([{"code": "relationship.too_few_endpoints", "name": "C"}])")},
  });
}

TEST(DependenciesPass, Statements) {
  const lsp::ModelResult ab = model({el("package", "P", {},
                                        {at(el("part", "a"), 1), at(el("part", "b"), 1), at(el("part", "c"), 1)})});
  runRecoveryCases({
      {.name = "unnamed: an empty backing name",
       .source = "package P {\n    part a; part b; part c;\n    dependency a to b;\n}\n",
       .model = ab,
       .passes = kDependencies,
       .expected = json(R"({"edges": [{"id": "P::a:dependency:P::b:", "backing": {"name": ""}}]})"),
       .forbidden = json(R"({"edges": [{"id": "P::a:dependency:P::b:", "backing": {"fqn": "P::"}}]})")},
      {.name = "named",
       .source = "package P {\n    part a; part b; part c;\n    dependency d from a to b;\n}\n",
       .model = ab,
       .passes = kDependencies,
       .expected = json(R"({"edges": [{"id": "P::a:dependency:P::b:d", "backing": {"fqn": "P::d"}}]})")},
      {.name = "n-ary: the model's unlabelled pair edges give way",
       .source = "package P {\n    part a; part b; part c;\n    dependency from a, b to c;\n}\n",
       .model = model(ab.Elements.value(),
                      {rel("dependency", "P::a", "P::c"), rel("dependency", "P::b", "P::c"),
                       rel("dependency", "P::a", "P::c", "kept")}),
       .passes = kDependencies,
       .expected = json(R"({"nodes": [{"id": "P::dependency@3", "kind": "connection", "isNary": true,
                                       "parentId": "P"}],
                            "edges": [{"id": "P::a:dependency:P::dependency@3:"},
                                      {"id": "P::b:dependency:P::dependency@3:"},
                                      {"id": "P::dependency@3:dependency:P::c:"},
                                      {"id": "P::a:dependency:P::c:kept"}]})"),
       .forbidden = json(R"({"edges": [{"id": "P::a:dependency:P::c:"}, {"id": "P::b:dependency:P::c:"}]})")},
      {.name = "not on one line, or without ';': not read",
       .source = "package P {\n    part a; part b; part c;\n    dependency a to b\n    dependency a\n        to c;\n}\n",
       .model = ab,
       .passes = kDependencies,
       .forbidden = json(R"({"edges": [{"kind": "dependency"}]})")},
      {.name = "quoted names in a list",
       .source = "package P {\n    dependency from 'x y', z to c;\n}\n",
       .passes = kDependencies,
       .expected = json(R"({"edges": [{"id": "x y:dependency:P::dependency@2:"},
                                      {"id": "z:dependency:P::dependency@2:"}]})")},
      {.name = "commented out",
       .source = "package P {\n    part a; part b; part c;\n    // dependency a to b;\n}\n",
       .model = ab,
       .passes = kDependencies,
       .forbidden = json(R"({"edges": [{"kind": "dependency"}]})")},
  });
}

TEST(DefinitionFeaturesPass, Bodies) {
  runRecoveryCases({
      {.name = "directed features of a port definition",
       .source = "package P {\n    port def FuelPort { in item fuel : Fuel; out temp :> baseTemp; in x; }\n}\n",
       .model = model({el("package", "P", {}, {at(el("port def", "FuelPort"), 1)})}),
       .passes = {"normalizeDefinitionFeaturesFromSource"},
       .expected = json(R"({"nodes": [{"id": "P::FuelPort", "attributes": [
                              {"name": "fuel", "type": "Fuel", "direction": "in", "relation": "typing"},
                              {"name": "temp", "type": "baseTemp", "direction": "out", "relation": "subsetting"},
                              {"name": "x", "direction": "in"}]}],
                            "featureRelationships": [{"sourceFqn": "P::FuelPort::fuel", "line": 2},
                                                     {"sourceFqn": "P::FuelPort::temp", "line": 2}]})"),
       .forbidden = json(R"({"featureRelationships": [{"sourceFqn": "P::FuelPort::x"}],
                             "nodes": [{"id": "P::FuelPort", "attributes": [{"name": "x", "relation": "typing"}]}]})")},
      {.name = "interface ends and their connect and flow lines",
       .source = "package P {\n    interface def I {\n        end a : A;\n        end port z : Z;\n"
                 "        connect a.p to b.q;\n        flow a.p to b.q;\n        connect a.p to b.q;\n    }\n}\n",
       .model = model({el("package", "P", {}, {at(el("interface def", "I"), 1)})}),
       .passes = {"normalizeDefinitionFeaturesFromSource"},
       .expected = json(R"({"nodes": [{"id": "P::I", "ports": [{"name": "a", "type": "A", "reference": true,
                                                               "relation": "typing"}]}],
                            "featureFlows": [{"sourceFqn": "P::I::a", "sourceFeature": "a.p", "kind": "association",
                                              "line": 5},
                                             {"targetFqn": "P::I::b", "line": 6}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::I", "ports": [{"name": "z"}]}],
                             "featureFlows": [{"line": 6, "kind": "association"}]})")},
      {.name = "a brace on the next line, or a connect outside an interface, is not read",
       .source = "package P {\n    port def Q\n    {\n        in x : X;\n    }\n    part def R {\n"
                 "        connect a.p to b.q;\n    }\n}\n",
       .model = model({el("package", "P", {}, {at(el("port def", "Q"), 1), at(el("part def", "R"), 5)})}),
       .passes = {"normalizeDefinitionFeaturesFromSource"},
       .forbidden = json(R"({"nodes": [{"id": "P::Q", "attributes": [{"name": "x"}]}],
                             "featureFlows": [{"ownerFqn": "P::R"}]})")},
  });
}

TEST(UsageValuesPass, EnumStatements) {
  auto enumModel = [](std::string value) {
    return model({el("package", "P", {},
                     {at(el("enum", "level", value.empty() ? Json::object() : Json{{"value", value}}), 1)})});
  };
  const std::vector<std::string> values = {"normalizeUsageValuesFromSource"};
  runRecoveryCases({
      {.name = "typed",
       .source = "package P {\n    enum level : Level = Level::high;\n}\n",
       .model = enumModel(""),
       .passes = values,
       .expected = json(R"({"nodes": [{"id": "P::level", "declaredValue": "Level::high"}]})")},
      {.name = "untyped with a blank before ';'",
       .source = "package P {\n    enum level = Level::high ;\n}\n",
       .model = enumModel(""),
       .passes = values,
       .expected = json(R"({"nodes": [{"id": "P::level", "declaredValue": "Level::high"}]})")},
      {.name = "no blank before '=': not read",
       .source = "package P {\n    enum level= high;\n}\n",
       .model = enumModel(""),
       .passes = values,
       .forbidden = json(R"({"nodes": [{"id": "P::level", "declaredValue": "high"}]})")},
      {.name = "a value already there stays",
       .source = "package P {\n    enum level = low;\n}\n",
       .model = enumModel("high"),
       .passes = values,
       .forbidden = json(R"({"nodes": [{"id": "P::level", "declaredValue": "low"}]})")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing
