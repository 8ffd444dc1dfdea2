/*
 * Runs the harness against graphs that do and do not fit its expectations. The misfits are wrapped
 * in EXPECT_NONFATAL_FAILURE, which passes when the wrapped call raises exactly one non-fatal
 * failure containing the given text, so a check that stays silent fails here. The fitting cases
 * run unwrapped, where a mismatch would fail the test directly.
 */
#include "recovery_harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "graph/mapper.h"
#include "model_builder.h"

namespace kavor::graph::testing {
namespace {

// A harness that lets a wrong graph pass hides every fault of the passes it
// runs, so each of its checks must fail on a graph that breaks it.
TEST(RecoveryHarness, EachCheckFailsOnAGraphThatBreaksIt) {
  const std::string source = "package P {\n    import Q::*;\n}\n";
  EXPECT_NONFATAL_FAILURE(runRecoveryCase({.name = "missing record",
                                           .source = source,
                                           .expected = json(R"({"imports": [{"targetFqn": "R"}]})")}),
                          "no record of \"imports\" matches");
  EXPECT_NONFATAL_FAILURE(runRecoveryCase({.name = "forbidden record",
                                           .source = source,
                                           .forbidden = json(R"({"imports": [{"ownerFqn": "P"}]})")}),
                          "a forbidden record of \"imports\" matches");
  EXPECT_NONFATAL_FAILURE(runRecoveryCase({.name = "unexpected warning list",
                                           .source = source,
                                           .warnings = json(R"([{"code": "x"}])")}),
                          "the warnings differ");
  // This case has no model, so the package is not walked into a node, and a fragment asking for
  // the node "P" has nothing to match.
  EXPECT_NONFATAL_FAILURE(
      runRecoveryCase({.name = "node by identifier", .source = source, .expected = json(R"({"nodes": [{"id": "P"}]})")}),
      "no record of \"nodes\" matches");
  EXPECT_NONFATAL_FAILURE(runRecoveryCase({.name = "unknown pass", .source = source, .passes = {"noSuchPass"}}),
                          "no recovery pass is named noSuchPass");
}

TEST(RecoveryHarness, FragmentsMatchOnTheirKeysOnly) {
  runRecoveryCase({.name = "partial fragments, a directory marker and a model",
                   .source = "package P {\n    import Q::*;\n    part def A;\n}\n",
                   .model = model({el("package", "P", {}, {el("part def", "A", {}, {}, 2)})}),
                   .expected = json(R"({"imports": [{"file": "${dir}/main.sysml", "line": 2}],
                                        "nodes": [{"id": "P::A", "kind": "block"}]})"),
                   .warnings = json("[]")});
}

TEST(RecoveryHarness, RecordsThatDisagreeAreReported) {
  Mapper m;
  // The reference points at the node list element, so the write below leaves the indexed record
  // behind until syncNode copies it over.
  Node& created = m.ensureNamedNode("A", "block", {"A"});
  created.DeclaredValue = "changed on the node list only";
  EXPECT_NONFATAL_FAILURE(checkRecordsAgree(m), "the two records of node A disagree");
  m.syncNode(created);
  checkRecordsAgree(m);
}

}  // namespace
}  // namespace kavor::graph::testing
