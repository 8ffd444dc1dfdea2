/*
 * Checks which definitions count as having internals, judged by the usages directly inside them,
 * and how an endpoint chain splits into head and port. Both tests walk a table under SCOPED_TRACE,
 * so a failure names its case.
 */
#include "graph/internals.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using testing::el;
using Names = std::set<std::string>;

TEST(DefinitionsWithInternals, DefinitionsOwningUsages) {
  struct Case {
    std::string name;
    std::vector<lsp::ModelElement> elements;
    Names want;
  };
  const std::vector<Case> cases = {
      {"ref child counts", {el("part def", "A", {}, {el("ref", "r")})}, {"A"}},
      {"only attributes do not", {el("part def", "A", {}, {el("attribute", "x"), el("port", "p")})}, {}},
      {"item and occurrence definitions at any depth",
       {el("package", "P", {},
           {el("package", "Q", {}, {el("item def", "I", {}, {el("item", "i")})}),
            el("occurrence def", "O", {}, {el("occurrence", "o")})})},
       {"I", "O"}},
      {"grandchildren do not count", {el("part def", "A", {}, {el("attribute", "x", {}, {el("part", "p")})})}, {}},
      {"other definitions do not count", {el("port def", "A", {}, {el("part", "p")}), el("part def ", "B", {}, {el("part", "p")})},
       {}},
      {"empty model", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lsp::ModelResult model = testing::model(c.elements);
    EXPECT_EQ(definitionsWithInternals(&model), c.want);
  }
  EXPECT_TRUE(definitionsWithInternals(nullptr).empty());
  EXPECT_TRUE(isDefinitionWithInternals("occurrence def"));
  // The keyword is compared as given: the leading space defeats the match, as the trailing one in
  // "part def " does in the table above.
  EXPECT_FALSE(isDefinitionWithInternals(" part def"));
}

TEST(Endpoints, PortAndHead) {
  struct Case {
    std::string chain, port, head;
  };
  // The split is at the first dot, and quotes are dropped from the steps. "a..b" gives head "a"
  // and port ".b", since the second dot belongs to the rest; without a dot the whole chain is the
  // head.
  const std::vector<Case> cases = {
      {"engine.'fuel port'.flow", "fuel port.flow", "engine"},
      {"a", "", "a"},
      {"", "", ""},
      {"'my engine'.drive", "drive", "my engine"},
      {"a..b", ".b", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    EXPECT_EQ(endpointPort(c.chain), c.port);
    EXPECT_EQ(endpointHead(c.chain), c.head);
  }
}

}  // namespace
}  // namespace kavor::graph
