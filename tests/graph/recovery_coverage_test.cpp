#include <gtest/gtest.h>

#include "graph/recovery_coverage.h"
#include "model_builder.h"
#include "recovery_harness.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::graph::testing {
namespace {

std::string describe(const CoverageReport& r) { return coverageTable(r); }

// The two recovery fixtures are accounted for in full (their models are
// small: the classes that find constructs in them count them as drawn).
TEST(RecoveryCoverage, TheFixturesAreAccountedFor) {
  struct Row {
    std::string source;
    std::string model;
    std::vector<std::string> drawnClasses;
  };
  const std::vector<Row> rows = {
      {"recovery/structure/main.sysml", "recovery/structure/main.model.json",
       {"relationship block"}},
      {"recovery/behaviour.sysml", "recovery/behaviour.model.json", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    const lsp::ModelResult m = modelFromJSON(test::readFixture(row.model));
    const CoverageReport r = recoveryCoverage(test::fixturePath(row.source), m);
    EXPECT_TRUE(r.clean()) << describe(r);
    for (const std::string& cls : row.drawnClasses) EXPECT_GT(r.classes.at(cls).drawn, 0) << cls << "\n" << describe(r);
  }
}

// A construct of the model that recovery does not draw is reported with
// its class, line, type and name; one it leaves out on purpose counts
// under its gap.
TEST(RecoveryCoverage, UndrawnConstructsAreUnaccountedOrGaps) {
  test::TempDir dir;
  const std::string path = dir.write("main.sysml",
                                     "package P {\n"
                                     "    part def T;\n"
                                     "    part x;\n"
                                     "    part :>> w;\n"
                                     "    state def S {\n"
                                     "        state a : T;\n"
                                     "        state b;\n"
                                     "    }\n"
                                     "}\n");
  lsp::ModelElement x = el("part", "x", {}, {}, 2);
  x.Relationships = std::vector<lsp::ModelRelationship>{rel("typing", "P::x", "P::T")};
  lsp::ModelElement w = el("part", "w", {}, {}, 3);
  w.Relationships = std::vector<lsp::ModelRelationship>{rel("redefinition", "P::w", "P::T")};
  lsp::ModelElement s = el("state def", "S", {}, {el("state", "a", {}, {}, 5), el("state", "b", {}, {}, 6)}, 4);
  s.Range.End.Line = 7;
  const lsp::ModelResult m = model({el("package", "P", {}, {el("part def", "T", {}, {}, 1), x, w, s})});

  const CoverageReport r = recoveryCoverage(path, m);
  ASSERT_EQ(r.unaccounted.size(), 2u) << describe(r);
  EXPECT_EQ(r.unaccounted[0].constructClass, "feature relation");
  EXPECT_EQ(r.unaccounted[0].line, 3);
  EXPECT_EQ(r.unaccounted[0].name, "x");
  EXPECT_EQ(r.unaccounted[1].constructClass, "state");
  EXPECT_EQ(r.unaccounted[1].line, 6);
  EXPECT_EQ(r.unaccounted[1].type, "state");
  EXPECT_EQ(r.gaps.at("implied name"), 1);
  EXPECT_EQ(r.classes.at("state").drawn, 1);
  EXPECT_TRUE(r.violations.empty()) << describe(r);
  EXPECT_FALSE(r.clean());

  const platform::Json out = toJSON(r);
  EXPECT_EQ(out["unaccounted"][0], json(R"({"class": "feature relation", "line": 3, "type": "part", "name": "x"})"));
  EXPECT_EQ(out["gaps"]["implied name"], 1);
}

TEST(RecoveryCoverage, AnUnreadableFileIsAViolation) {
  test::TempDir dir;
  const CoverageReport r = recoveryCoverage(dir.join("missing.sysml"), model({}));
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_TRUE(r.violations[0].starts_with("read source file: ")) << r.violations[0];
}

}  // namespace
}  // namespace kavor::graph::testing
