/*
 * Tests the parts of source recovery that need no full model: the fixed list of passes, the lookup
 * of nodes by a written reference, and the package scope of source lines. The lookup tests fill a
 * bare Mapper through ensureNamedNode, whose path becomes the identifier joined with `::`, and
 * compare the identifiers found. The scope tests feed lines in order, because a line's scope
 * depends on the braces before it.
 */
#include "graph/recovery.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graph/source_text.h"
#include "model_builder.h"

namespace kavor::graph {
namespace {

using Lines = std::vector<std::string>;
using Scope = std::vector<std::string>;

// Order counts as well as names, so adding or moving a pass fails here until this list changes
// too. For one, warnDroppedCalculationUsages has to follow normalizeCommonModelElementsFromSource,
// because it keeps silent about a name that a node already carries.
TEST(RecoverFromSource, PassesInTheirFixedOrder) {
  const std::vector<std::string> want = {
      "normalizePartMetadataFromSource",        "normalizeImportsFromSource",
      "normalizeDefinitionFeaturesFromSource",  "normalizeUsageValuesFromSource",
      "normalizeCommonModelElementsFromSource", "normalizeFeatureRelationshipsFromSource",
      "normalizeSemanticRelationshipsFromSource", "normalizeRelationshipBlocksFromSource",
      "normalizeDependenciesFromSource",        "normalizeStateMachinesFromSource",
      "normalizeActivitiesFromSource",          "normalizeParametricsFromSource",
      "normalizeTypedItemFlowsFromSource",      "normalizeConnectFlowFromSource",
      "carryAnnotations",                       "bindDeclaredMetadataFromSource",
      "warnDroppedConcerns",                    "warnDroppedOccurrenceUsagePrefixes",
      "warnDroppedCalculationUsages",           "warnUnsupportedUsageRelationships",
      "warnUnreadDeclarations",
  };
  std::vector<std::string> got;
  for (const RecoveryPass& p : recoveryPasses()) got.emplace_back(p.name);
  EXPECT_EQ(got, want);

  // An empty file adds nothing and warns about nothing.
  Mapper m;
  m.lines = {""};
  m.sourceFile = "empty.sysml";
  recoverFromSource(m);
  EXPECT_TRUE(m.graph.Nodes.empty());
  EXPECT_TRUE(m.graph.Edges.empty());
  // The optional list itself must be missing, not merely empty.
  EXPECT_FALSE(m.graph.Warnings);
}

TEST(LookupCommentTarget, References) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> nodes;
    std::string reference;
    std::string want;
  };
  // A reference is trimmed, then tried as an identifier and as a registered name. `Q::B` finds
  // nothing although `P::Q::B` ends with it: matching by ending is kept for references without
  // `::`.
  const std::vector<Case> cases = {
      {"identifier after trimming", {{"P", "A"}}, "  P::A ", "P::A"},
      {"registered name", {{"P", "A"}}, " A ", "P::A"},
      {"a qualified text never matches by last segment", {{"P", "Q", "B"}}, "Q::B", ""},
      {"two identifiers ending in the name", {{"P", "X"}, {"Q", "X"}}, "Y::X", ""},
      {"nothing", {{"P", "A"}}, "B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    for (const auto& path : c.nodes) m.ensureNamedNode(path.back(), "block", path);
    Node* got = lookupCommentTarget(m, c.reference);
    EXPECT_EQ(got ? got->ID : "", c.want);
  }
  // Two identifiers end with "::X" and no node is named "X::X".
  Mapper m;
  m.ensureNamedNode("X", "block", {"P", "X"});
  m.ensureNamedNode("X", "block", {"Q", "X"});
  // With the name index emptied, the lookup has to fall back on identifiers that end in `::X`. Two
  // candidates give null instead of an arbitrary pick, while the single `R::Y` below is returned.
  m.nodesByName.clear();
  EXPECT_EQ(lookupCommentTarget(m, "X"), nullptr);
  m.ensureNamedNode("Y", "block", {"R", "Y"});
  m.nodesByName.clear();
  ASSERT_NE(lookupCommentTarget(m, "Y"), nullptr);
  EXPECT_EQ(lookupCommentTarget(m, "Y")->ID, "R::Y");
}

TEST(ResolveExistingRelationshipTarget, ScopesInnermostFirst) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> nodes;
    std::string want;
  };
  // For `Engine` in scope P, Car the order is `P::Car::Engine`, `P::Engine`, `Engine`, then the
  // first node created with that name. The second case creates `Q::Engine` first to show that an
  // enclosing scope still wins over creation order.
  const std::vector<Case> cases = {
      {"innermost scope", {{"P", "Car", "Engine"}, {"P", "Engine"}, {"Q", "Engine"}}, "P::Car::Engine"},
      {"enclosing scope", {{"Q", "Engine"}, {"P", "Engine"}}, "P::Engine"},
      {"bare identifier", {{"Engine"}, {"Q", "Engine"}}, "Engine"},
      {"first node of the name", {{"Q", "Engine"}, {"R", "Engine"}}, "Q::Engine"},
      {"nothing: the text itself", {{"Q", "Motor"}}, "Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    for (const auto& path : c.nodes) m.ensureNamedNode(path.back(), "block", path);
    std::size_t before = m.graph.Nodes.size();
    EXPECT_EQ(resolveExistingRelationshipTarget(m, " Engine ", {"P", "Car"}), c.want);
    EXPECT_EQ(m.graph.Nodes.size(), before);  // never creates a node
    // Asked for the node too: the one of the identifier given, if any.
    std::string candidate;
    // Starts out pointing at a real node, so the case that finds nothing proves that the call
    // resets it to null. The prefixes run from outermost to innermost, and the last one is still
    // preferred.
    Node* node = &m.graph.Nodes.front();
    EXPECT_EQ(resolveExistingRelationshipTargetInPrefixes(m, " Engine ", {"", "P", "P::Car"}, candidate, &node),
              c.want);
    auto it = m.nodesByID.find(c.want);
    EXPECT_EQ(node, it == m.nodesByID.end() ? nullptr : it->second);
  }
  Mapper m;
  EXPECT_EQ(resolveExistingRelationshipTarget(m, "  ", {"P"}), "");
}

TEST(PackageScope, ScopesOfLines) {
  struct Case {
    std::string name;
    Lines lines;
    std::vector<Scope> want;
  };
  // A line gets the scope it opens, and a closing brace takes effect from the next line on: the `
  // }` that ends B still counts as A, B, and `  part y;` after it as A alone.
  const std::vector<Case> cases = {
      {"nested packages on separate lines",
       {"package A {", "  package B {", "    part x;", "  }", "  part y;", "}", "part z;"},
       {{"A"}, {"A", "B"}, {"A", "B"}, {"A", "B"}, {"A"}, {"A"}, {}}},
      {"pushed and popped on one line", {"package P { }", "part x;"}, {{"P"}, {}}},
      {"a package without a body is not pushed", {"package P;", "part x;"}, {{}, {}}},
      {"quoted name", {"package 'My P' {", "}"}, {{"My P"}, {"My P"}}},
      {"library package", {"standard library package Lib {", "}"}, {{"Lib"}, {"Lib"}}},
      {"braces in strings and comments are not counted",
       {"package P {", "  doc /* } */ attribute s = \"}\"; // }", "  part x;", "}", "part y;"},
       {{"P"}, {"P"}, {"P"}, {"P"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(packageScopes(c.lines), c.want);
  }
}

TEST(PackageScope, RawAndCommentStrippedLines) {
  Lines lines = {"/*", "package Hidden {", "*/", "package Real {"};
  // Fed raw lines, the scope does not remember a block comment from one line to the next, so
  // `Hidden` is pushed and, never being closed, encloses `Real`. Callers that must ignore such
  // text strip the comments first.
  PackageScope raw;
  for (const std::string& line : lines) raw.advance(line);
  EXPECT_EQ(raw.names(), (Scope{"Hidden", "Real"}));
  EXPECT_EQ(raw.prefix(), "Hidden::Real");
  PackageScope stripped;
  for (const std::string& line : stripStateParserComments(lines)) stripped.advance(line);
  EXPECT_EQ(stripped.names(), (Scope{"Real"}));
}

TEST(RecoveryWarningCodes, EveryCodeOnce) {
  std::set<std::string> codes;
  for (const RecoveryWarningCode& c : recoveryWarningCodes()) {
    // The insert reports false for a code already in the set, which is how a duplicate shows.
    EXPECT_TRUE(codes.insert(std::string(c.code)).second) << c.code;
    EXPECT_FALSE(c.construct.empty());
  }
}

}  // namespace
}  // namespace kavor::graph
