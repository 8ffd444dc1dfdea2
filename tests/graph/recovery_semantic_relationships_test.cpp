/*
 * Feeds short model source texts, with a small prebuilt model, to the pass that recovers verify
 * edges, message flows and requirement satisfactions, then compares the resulting graph with JSON
 * fragments. The model supplies the named owners and features, while the source supplies the
 * statements, so a case depends on both agreeing on names. Expected fragments must turn up in the
 * graph and forbidden ones must not. The last test skips the graph and calls the statement
 * collector directly, checking the joined text and the starting line.
 */
#include <gtest/gtest.h>

#include "graph/recovery.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

const std::vector<std::string> kSemantic = {"normalizeSemanticRelationshipsFromSource"};

// Counting lines from zero, 1 and 6 are where the two definitions stand in the first two Verify
// sources. Moving text in those sources means moving these numbers too.
lsp::ModelResult verificationModel() {
  return model({el("package", "P", {},
                   {at(el("verification def", "VerifyMass"), 1), at(el("requirement def", "MassRequirement"), 6)})});
}

// Package P with part def Vehicle (part engine, attribute mass, port p).
lsp::ModelResult vehicleModel() {
  // The cases lean on what is absent as well: there is no feature wheel and no definition Other,
  // so adding either would undercut the cases that expect nothing to be drawn.
  return model({el("package", "P", {},
                   {at(el("part def", "Vehicle", {},
                          {el("part", "engine", json(R"({"partType": "Engine"})")),
                           el("attribute", "mass", json(R"({"attributeType": "Real"})")), el("port", "p")}),
                       1),
                    at(el("requirement def", "SpeedRequirement"), 9)})});
}

TEST(SemanticRelationshipsPass, Verify) {
  // Closes the verification body, then declares the requirement, so a case's own text must stop
  // inside the open body.
  const std::string tail = "    }\n    requirement def MassRequirement;\n}\n";
  // An edge id reads source, kind, target, label, so an unlabelled verify edge ends in a bare
  // colon. The first case states the same requirement in two forms and both lead to that one id.
  // The negative cases forbid the whole kind, which catches an edge to an unexpected target as
  // well.
  runRecoveryCases({
      {.name = "a verify requirement statement and a verify line give one edge",
       .source = "package P {\n    verification def VerifyMass {\n        subject vehicle : Vehicle;\n"
                 "        verify requirement massReq : MassRequirement;\n        verify MassRequirement;\n" +
                 tail,
       .model = verificationModel(),
       .passes = kSemantic,
       .expected = json(R"({"edges": [{"id": "P::VerifyMass:verify:P::MassRequirement:"}]})"),
       .warnings = json("[]")},
      {.name = "case is ignored in the statement, the brace may open on the next line",
       .source = "package P {\n    verification def VerifyMass\n    {\n        VERIFY REQUIREMENT r :\n"
                 "            MassRequirement;\n" +
                 tail,
       .model = verificationModel(),
       .passes = kSemantic,
       .expected = json(R"({"edges": [{"id": "P::VerifyMass:verify:P::MassRequirement:"}]})")},
      {.name = "a verification definition that verifies itself draws nothing",
       .source = "package P {\n    verification def VerifyMass {\n        verify VerifyMass;\n" + tail,
       .model = verificationModel(),
       .passes = kSemantic,
       .forbidden = json(R"({"edges": [{"kind": "verify"}]})")},
      {.name = "a commented-out verify draws nothing",
       .source = "package P {\n    verification def VerifyMass {\n        // verify MassRequirement;\n" + tail,
       .model = verificationModel(),
       .passes = kSemantic,
       .forbidden = json(R"({"edges": [{"kind": "verify"}]})")},
  });
}

TEST(SemanticRelationshipsPass, Messages) {
  // Dots in an endpoint become "::" under the owner and quotes are dropped, so 'c d'.x is
  // P::Vehicle::c d::x. The run is kept because the flows are counted afterwards.
  const RecoveryRun run = runRecoveryCase(
      {.name = "two messages on one line, and the same line again",
       .source = "package P {\n    part def Vehicle {\n"
                 "        message m of Data from a.out to b.in; message from 'c d'.x to e;\n"
                 "        message m of Data from a.out to b.in; message from 'c d'.x to e;\n    }\n}\n",
       .model = vehicleModel(),
       .passes = kSemantic,
       .expected = json(R"({"featureFlows": [
           {"ownerFqn": "P::Vehicle", "sourceFqn": "P::Vehicle::a::out", "targetFqn": "P::Vehicle::b::in",
            "kind": "message", "label": "m", "line": 3},
           {"ownerFqn": "P::Vehicle", "sourceFqn": "P::Vehicle::c d::x", "targetFqn": "P::Vehicle::e",
            "kind": "message", "line": 3},
           {"line": 4}]})")});
  // Must stop the test here if there are no flows, since the next line dereferences them.
  ASSERT_TRUE(run.graph.FeatureFlows);
  EXPECT_EQ(run.graph.FeatureFlows->size(), 4u);

  runRecoveryCases({
      {.name = "a definition whose node does not exist is not read",
       .source = "package P {\n    part def Other {\n        message m from a to b;\n    }\n}\n",
       .model = vehicleModel(),
       .passes = kSemantic,
       .forbidden = json(R"({"featureFlows": [{"kind": "message"}]})")},
      {.name = "a definition without a body is not read; one with the brace on the next line is",
       .source = "package P {\n    part def Vehicle;\n    message x from a to b;\n    part def Vehicle\n    {\n"
                 "        message m from a to b;\n    }\n}\n",
       .model = vehicleModel(),
       .passes = kSemantic,
       .expected = json(R"({"featureFlows": [{"label": "m", "line": 6}]})"),
       .forbidden = json(R"({"featureFlows": [{"label": "x"}]})")},
  });
}

TEST(SemanticRelationshipsPass, Satisfactions) {
  const std::string head = "package P {\n    part def Vehicle {\n";
  const std::string tail = "    }\n    requirement def SpeedRequirement;\n}\n";
  runRecoveryCases({
      {.name = "a statement over three lines",
       .source = head + "        satisfy requirement speedReq\n            : SpeedRequirement\n"
                        "            by engine.controller;\n" + tail,
       .model = vehicleModel(),
       .passes = kSemantic,
       .expected = json(R"({"usageSatisfactions": [{"ownerFqn": "P::Vehicle", "name": "speedReq",
                            "requirementFqn": "P::Vehicle::speedReq", "requirementType": "SpeedRequirement",
                            "requirementTypeFqn": "P::SpeedRequirement",
                            "satisfyingFeatureFqn": "P::Vehicle::engine::controller", "line": 3}]})")},
      {.name = "a by chain starting with an attribute row",
       .source = head + "        satisfy requirement r : SpeedRequirement by mass;\n" + tail,
       .model = vehicleModel(),
       .passes = kSemantic,
       .expected = json(R"({"usageSatisfactions": [{"satisfyingFeatureFqn": "P::Vehicle::mass"}]})")},
      {.name = "a by chain starting with a port",
       .source = head + "        satisfy requirement r : SpeedRequirement by p.x;\n" + tail,
       .model = vehicleModel(),
       .passes = kSemantic,
       .expected = json(R"({"usageSatisfactions": [{"satisfyingFeatureFqn": "P::Vehicle::p::x"}]})")},
      {.name = "a by chain the owner has no feature for",
       .source = head + "        satisfy requirement r : SpeedRequirement by wheel.controller;\n" + tail,
       .model = vehicleModel(),
       .passes = kSemantic,
       .forbidden = json(R"({"usageSatisfactions": [{"name": "r"}]})")},
      {.name = "a requirement type nothing answers to is kept as written",
       .source = head + "        satisfy requirement r : Q::Missing by engine;\n" + tail,
       .model = vehicleModel(),
       .passes = kSemantic,
       .expected = json(R"({"usageSatisfactions": [{"requirementTypeFqn": "Q::Missing"}]})")},
  });
}

TEST(SemanticRelationshipsPass, StatementGathering) {
  struct Row {
    std::string name;
    std::vector<std::string> lines;
    // Expected text and one-based opening line, in source order; empty when nothing should be
    // gathered.
    std::vector<std::pair<std::string, std::int64_t>> statements;
  };
  // In the first row the pieces "flow a", "to" and "b;" join with single spaces once the comment
  // is gone, and the line stays 1. Keywords match in either case but the text keeps its spelling,
  // as "Satisfy" shows. Reaching the end of input without a semicolon discards what was collected.
  const std::vector<Row> rows = {
      {"a statement over three lines with a block comment in the middle",
       {"flow a", "  /* x */ to", "  b;"},
       {{"flow a to b;", 1}}},
      {"comments are stripped and statements open at their keyword",
       {"// flow a to b;", "part x;", "Satisfy Requirement r : R by a; // note"},
       {{"Satisfy Requirement r : R by a;", 3}}},
      {"a statement inside a block comment is not gathered", {"/*", "flow a to b;", "*/"}, {}},
      {"a statement after a block comment closes on its line is gathered",
       {"/* note", "still */ flow a to b;", "flow c to d;"},
       {{"flow a to b;", 2}, {"flow c to d;", 3}}},
      {"a statement without \";\" is dropped", {"part p;", "flow a to b"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reducing statements to pairs lets one comparison cover count, order, text and line.
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const SourceStatement& s : collectUsageRelationshipStatements(r.lines)) got.emplace_back(s.text, s.line);
    EXPECT_EQ(got, r.statements);
  }
}

}  // namespace
}  // namespace kavor::graph::testing
