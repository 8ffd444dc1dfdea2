// The warnings that tell the modeller something about the model itself (a
// name that resolves to nothing, a line to write another way) are judged
// by the language server's analysed model: for each such code of the
// recovery table, a correct model raises none and a wrong one still does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graph/recovery.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

// One line of the table: a source text, the model said to have been analysed from it, and the
// single pass that may raise the warning.
struct Judged {
  std::string name;
  std::string pass;
  std::string source;
  // Without a value the pass sees no model at all, which differs from model({}), where a model is
  // present but holds no element.
  std::optional<lsp::ModelResult> model;
};

// Both lists are needed: the first catches a warning raised too eagerly, the second one that has
// stopped being raised.
struct Rows {
  std::vector<Judged> correct;  // no warning of the code
  std::vector<Judged> wrong;    // one warning of the code
};

// The element spanning the 0-based lines first to last.
lsp::ModelElement spanning(lsp::ModelElement e, std::int64_t first, std::int64_t last) {
  // Only the lines are changed; columns keep what the builder gave them. Elements whose body
  // covers several lines need this, so that the lines inside fall within their range.
  e.Range.Start.Line = first;
  e.Range.End.Line = last;
  return e;
}

lsp::ModelElement withShortName(lsp::ModelElement e, std::string shortName) {
  e.ShortName = std::move(shortName);
  return e;
}

lsp::ModelElement withRelationship(lsp::ModelElement e, lsp::ModelRelationship r) {
  // Replaces the whole list, so an element passed through here ends up with exactly this one
  // relationship.
  e.Relationships = std::vector<lsp::ModelRelationship>{std::move(r)};
  return e;
}

// A package whose part `engine` is typed by a definition that owns
// `efficiency`; `last` is the line written after the declarations.
std::string inheritedSource(const std::string& last) {
  return "package sys {\n"
         "    part def Engine { attribute efficiency; }\n"
         "    part variantA {\n"
         "        part engine : Engine;\n"
         "    }\n"
         "    metadata def Risk;\n"
         "    " + last + "\n"
         "}\n";
}

lsp::ModelResult inheritedModel() {
  // The feature stands under Engine only, and engine has no children, just the attribute partType.
  // A path such as sys::variantA::engine::efficiency therefore resolves by going from engine to
  // its type and finding efficiency there, while speed is found in neither place.
  return model({spanning(
      el("package", "sys", {},
         {el("part def", "Engine", {}, {el("attribute", "efficiency", {}, {}, 1)}, 1),
          spanning(el("part", "variantA", {}, {el("part", "engine", json(R"({"partType": "Engine"})"), {}, 3)}), 2, 4),
          el("metadata def", "Risk", {}, {}, 5)}),
      0, 7)});
}

// A part definition holding an action, an interface and a requirement with
// a short name; `last` is written after them, inside the definition.
std::string allocationSource(const std::string& last) {
  return "package sys {\n"
         "    part def Sys {\n"
         "        action act;\n"
         "        interface linkIf;\n"
         "        requirement <'1'> massReq;\n"
         "        " + last + "\n"
         "    }\n"
         "}\n";
}

lsp::ModelResult allocationModel(std::vector<lsp::ModelElement> more = {}) {
  // The short name keeps its quotes, matching the way it is written in the text and in "allocate
  // act to '1';".
  std::vector<lsp::ModelElement> members = {el("action", "act", {}, {}, 2), el("interface", "linkIf", {}, {}, 3),
                                            withShortName(el("requirement", "massReq", {}, {}, 4), "'1'")};
  for (lsp::ModelElement& e : more) members.push_back(std::move(e));
  return model({spanning(el("package", "sys", {}, {spanning(el("part def", "Sys", {}, std::move(members)), 1, 6)}), 0, 7)});
}

// Rows by warning code: every code the recovery table marks as judging the
// model must have both kinds.
const std::map<std::string, Rows>& rowsByCode() {
  static const std::map<std::string, Rows> rows = {
      {"relationship.endpoint_unresolved",
       {.correct = {{"an interface declared in the same part", "normalizeParametricsFromSource",
                     allocationSource("allocate act to linkIf;"), allocationModel()},
                    {"a requirement named by its short name", "normalizeParametricsFromSource",
                     allocationSource("allocate act to '1';"), allocationModel()},
                    {"an allocation whose ends the language server resolved", "normalizeParametricsFromSource",
                     allocationSource("allocate act to elsewhere::thing;"),
                     allocationModel({withRelationship(el("allocation", "", {}, {}, 5),
                                                       rel("allocation", "sys::Sys::act", "elsewhere::thing"))})}},
        .wrong = {{"a name nothing declares", "normalizeParametricsFromSource",
                   allocationSource("allocate act to nowhere;"), allocationModel()},
                  {"a member the interface does not have", "normalizeParametricsFromSource",
                   allocationSource("allocate act to linkIf.nothing;"), allocationModel()}}}},
      {"metadata.target_unresolved",
       {.correct = {{"a feature the part's type gives it", "bindDeclaredMetadataFromSource",
                     inheritedSource("@Risk about sys::variantA::engine::efficiency;"), inheritedModel()},
                    {"the same written as a chain", "bindDeclaredMetadataFromSource",
                     inheritedSource("@Risk about variantA.engine.efficiency;"), inheritedModel()}},
        .wrong = {{"a feature the type does not have", "bindDeclaredMetadataFromSource",
                   inheritedSource("@Risk about sys::variantA::engine::speed;"), inheritedModel()}}}},
      {"annotation.target_unresolved",
       {.correct = {{"a feature the part's type gives it", "carryAnnotations",
                     inheritedSource("comment about sys::variantA::engine::efficiency /* hot */"),
                     inheritedModel()}},
        .wrong = {{"a feature the type does not have", "carryAnnotations",
                   inheritedSource("comment about sys::variantA::engine::speed /* hot */"), inheritedModel()}}}},
      {"grammar.declaration_unread",
       {.correct = {{"an unnamed enum value", "warnUnreadDeclarations",
                     "enum def Size {\n    enum = 60 [mm];\n}\n", std::nullopt},
                    {"an unnamed message with a payload", "warnUnreadDeclarations",
                     "message of cmd : Cmd from driver.turnOn to vehicle.trigger;\n", std::nullopt},
                    {"a line the language server read", "warnUnreadDeclarations", "import P::*\n    ;\n",
                     model({el("import", "", {}, {}, 0)})}},
        .wrong = {{"an enum value named by a number", "warnUnreadDeclarations", "enum 9e = 1;\n",
                   model({})}}}},
      {"relationship.brace_next_line",
       {.correct = {{"a block the language server read", "normalizeRelationshipBlocksFromSource",
                     "package P {\n    connection c\n    {\n        end a : A;\n        end b : B;\n    }\n}\n",
                     model({el("package", "P", {}, {el("connection", "c", {}, {}, 1)})})}},
        .wrong = {{"a block the language server did not read", "normalizeRelationshipBlocksFromSource",
                   "package P {\n    connection c\n    {\n        end a : A;\n        end b : B;\n    }\n}\n",
                   model({el("package", "P")})}}}},
  };
  return rows;
}

std::size_t warningsOf(const Judged& row, const std::string& code) {
  // The expected warnings are left unset, so the harness does not judge them and the counting is
  // done here.
  RecoveryCase c{.name = row.name, .source = row.source, .model = row.model, .passes = {row.pass}};
  const RecoveryRun run = runRecoveryCase(c);
  std::size_t count = 0;
  // A graph without a warning list counts as having none.
  for (const GraphWarning& w : run.graph.Warnings.value_or(std::vector<GraphWarning>{})) {
    // Warnings with other codes are ignored, so a row speaks for its own code alone.
    if (w.Code == code) ++count;
  }
  return count;
}

// Starts from the recovery table rather than from the rows, so a code newly marked as judging the
// model fails here until it has rows of both kinds.
TEST(JudgedWarnings, EveryCodeThatJudgesTheModelHasACorrectAndAWrongRow) {
  for (const RecoveryWarningCode& c : recoveryWarningCodes()) {
    if (!c.judgesTheModel) continue;
    const std::string code(c.code);
    SCOPED_TRACE(code);
    auto it = rowsByCode().find(code);
    // Must be an assertion that ends the test, because the iterator is dereferenced right after
    // it.
    ASSERT_NE(it, rowsByCode().end()) << "no rows for a warning that judges the model";
    EXPECT_FALSE(it->second.correct.empty());
    EXPECT_FALSE(it->second.wrong.empty());
  }
}

TEST(JudgedWarnings, ACorrectModelRaisesNoneAndAWrongOneStillDoes) {
  for (const RecoveryWarningCode& c : recoveryWarningCodes()) {
    if (!c.judgesTheModel) continue;
    const std::string code(c.code);
    auto it = rowsByCode().find(code);
    // A code without rows is already reported by the test above; skipping it here avoids
    // dereferencing the end iterator.
    if (it == rowsByCode().end()) continue;
    for (const Judged& row : it->second.correct) {
      SCOPED_TRACE(code + ", correct: " + row.name);
      EXPECT_EQ(warningsOf(row, code), 0U);
    }
    for (const Judged& row : it->second.wrong) {
      SCOPED_TRACE(code + ", wrong: " + row.name);
      // Exactly one is required, so raising the same warning twice for a single wrong line fails
      // as well.
      EXPECT_EQ(warningsOf(row, code), 1U);
    }
  }
}

}  // namespace
}  // namespace kavor::graph::testing
