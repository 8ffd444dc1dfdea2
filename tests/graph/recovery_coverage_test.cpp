#include <gtest/gtest.h>

#include <map>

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
      {"recovery/usage.sysml", "recovery/usage.model.json", {"common definition"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    const lsp::ModelResult m = modelFromJSON(test::readFixture(row.model));
    const CoverageReport r = recoveryCoverage(test::fixturePath(row.source), m);
    EXPECT_TRUE(r.clean()) << describe(r);
    for (const std::string& cls : row.drawnClasses) EXPECT_GT(r.classes.at(cls).drawn, 0) << cls << "\n" << describe(r);
  }
}

// Declarations no reader accepts are counted per detector row, so a run
// over real models shows which shapes go unread and how often.
TEST(RecoveryCoverage, CountsUnreadDeclarationsPerRow) {
  test::TempDir dir;
  const std::string path = dir.write("main.sysml",
                                     "package P {\n"
                                     "    part def 9Bad;\n"
                                     "    part def 8Worse;\n"
                                     "    part def Good;\n"
                                     "}\n");
  const lsp::ModelResult m = model({el("package", "P", {}, {el("part def", "Good", {}, {}, 3)})});
  const CoverageReport r = recoveryCoverage(path, m);
  EXPECT_EQ(r.unreadDeclarations, (std::map<std::string, std::int64_t>{{"part definition", 2}})) << describe(r);
  EXPECT_NE(describe(r).find("  unread declaration \"part definition\": 2\n"), std::string::npos) << describe(r);
  EXPECT_EQ(toJSON(r)["unreadDeclarations"], json(R"({"part definition": 2})"));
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

// The usage-level classes judge each construct by what recovery left for
// it: an edge or record, a warning on its line, or a form drawn elsewhere.
TEST(RecoveryCoverage, UsageConstructs) {
  test::TempDir dir;
  const std::string path = dir.write("main.sysml",
                                     "package P {\n"
                                     "    part e; part w;\n"
                                     "    connect e.a to w.b;\n"
                                     "    connect e.a to ghost.b;\n"
                                     "    bind e.t = w.t;\n"
                                     "    allocate e to nowhere;\n"
                                     "    flow of T from e.o to w.i;\n"
                                     "    flow from e.o to ghost.i;\n"
                                     "    part def D {\n"
                                     "        part x; part y;\n"
                                     "        bind x.p = y.p;\n"
                                     "        flow f from x.o to y.i { }\n"
                                     "    }\n"
                                     "    satisfy R by e;\n"
                                     "}\n");
  lsp::ModelElement d = el("part def", "D", {}, {el("part", "x", {}, {}, 9), el("part", "y", {}, {}, 9),
                                                el("binding", "", {}, {}, 10), el("flow", "", {}, {}, 11)}, 8);
  d.Range.End.Line = 12;
  const lsp::ModelResult m = model({el("package", "P", {}, {el("part", "e", {}, {}, 1), el("part", "w", {}, {}, 1),
                                                            el("connection", "", {}, {}, 2),
                                                            el("connection", "", {}, {}, 3), el("binding", "", {}, {}, 4),
                                                            el("allocation", "", {}, {}, 5), el("flow", "", {}, {}, 6),
                                                            el("flow", "", {}, {}, 7), d,
                                                            el("satisfy requirement", "", {}, {}, 13)})});
  const CoverageReport r = recoveryCoverage(path, m);
  EXPECT_TRUE(r.clean()) << describe(r);
  struct Row {
    std::string cls;
    std::int64_t drawn, warned, elsewhere;
  };
  for (const Row& row : std::vector<Row>{{"connect, short flow", 1, 1, 0},
                                         {"binding", 1, 0, 1},
                                         {"allocation", 0, 1, 0},
                                         {"typed item flow", 1, 2, 0},
                                         {"satisfy", 0, 0, 1}}) {
    SCOPED_TRACE(row.cls);
    const CoverageCount& c = r.classes.at(row.cls);
    EXPECT_EQ(c.drawn, row.drawn) << describe(r);
    EXPECT_EQ(c.warned, row.warned) << describe(r);
    EXPECT_EQ(c.elsewhere, row.elsewhere) << describe(r);
  }
}

TEST(RecoveryCoverage, AnUnreadableFileIsAViolation) {
  test::TempDir dir;
  const CoverageReport r = recoveryCoverage(dir.join("missing.sysml"), model({}));
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_TRUE(r.violations[0].starts_with("read source file: ")) << r.violations[0];
}

}  // namespace
}  // namespace kavor::graph::testing
