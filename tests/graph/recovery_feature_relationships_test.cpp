/*
 * Checks how the text of a feature's declaration becomes a relation such as typing or subsetting,
 * from single strings up to a whole recovery pass. The first tests compare the two text readers
 * with tables and with the registered pattern. The middle ones build graphs, nodes and source
 * lines by hand and compare the record set, the row index and the declaration reader with
 * hand-written results or a plain scan. The last two run the pass through the recovery harness on
 * source text and a model, and compare the graph with partial JSON fragments.
 */
#include <gtest/gtest.h>

#include "graph/feature_relationships.h"
#include "platform/patterns.h"
#include "platform/unicode.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

// The harness runs every pass when the list is empty and fails a case whose pass name it doesn't
// know, so this one entry both limits the cases to a single pass and breaks them loudly if that
// pass is renamed.
const std::vector<std::string> kRelations = {"normalizeFeatureRelationshipsFromSource"};

TEST(FeatureRelationFromDeclaration, Declarations) {
  // The wanted relation is written as relation, target, found. The rows with {} are declarations
  // in which nothing is to be found for the given name.
  struct Case {
    std::string name;
    std::string declaration;
    FeatureRelation want;
  };
  // The name has to be the declared one: asking for "x" in "part y : T" finds nothing. Symbols and
  // words lead to the same relation, so ":>>" and "redefines" both give redefinition. In "part p
  // specializes q subsets r redefines s" the last relation wins with target s, because
  // redefinition is tried before subsetting. In "part p : T_subsets :> q" the underscore makes the
  // word part of a longer one, and the relation comes from ":>" instead.
  const std::vector<Case> cases = {
      {"wheels", "part wheels :>> parts", {"redefinition", "parts", true}},
      {"driver", "ref part driver ::> people", {"reference_subsetting", "people", true}},
      {"p", "part p subsets q", {"subsetting", "q", true}},
      {"p", "part p specializes q", {"subsetting", "q", true}},
      {"x", "part x : Foo subsets y", {"subsetting", "y", true}},
      {"a", "attribute a : Real := 5", {"typing", "Real", true}},
      {"a", "attribute a := 5", {}},
      {"e", "part e defined by Engine", {"typing", "Engine", true}},
      {"r", "ref r references s", {"reference_subsetting", "s", true}},
      {"w", "part w redefines v", {"redefinition", "v", true}},
      // Relation words count only as whole words.
      {"limit", "attribute limit : SubsetsCount", {"typing", "SubsetsCount", true}},
      {"p", "part p : MeasurementReferences::T", {"typing", "MeasurementReferences::T", true}},
      {"ownedReferenceSubsetting", "ownedReferenceSubsetting : ReferenceSubsetting[0..1] subsets ownedSubsetting",
       {"subsetting", "ownedSubsetting", true}},
      {"t", "part t : P::'Fuel Tank'", {"typing", "P::Fuel Tank", true}},
      {"fuelIn", "port fuelIn : ~FuelPort", {"typing", "~FuelPort", true}},
      {"x", "part y : T", {}},
      {"x", "", {}},
      // The first word of the table decides, even without a target.
      {"q", "part q subsets", {"subsetting", "", false}},
      // Relation words in any letter case, as whole words only.
      {"p", "part p SUBSETS q", {"subsetting", "q", true}},
      {"e", "part e Defined By Engine", {"typing", "Engine", true}},
      {"w", "part w ReDeFiNeS v :>> u", {"redefinition", "v", true}},
      {"p", "part p : T_subsets :> q", {"subsetting", "q", true}},
      {"p", "part p : subsets2", {"typing", "subsets2", true}},
      {"p", "part p : Big defined", {"typing", "Big", true}},
      {"p", "part p defined  by E", {}},
      {"p", "part p : T references", {"reference_subsetting", "", false}},
      // The table's order decides, not the place in the text; a word that
      // stands only inside a longer one is passed for its next place.
      {"p", "part p subsets q references r", {"reference_subsetting", "r", true}},
      {"p", "part p specializes q subsets r redefines s", {"redefinition", "s", true}},
      {"p", "part p : subsetsX :> y subsets q", {"subsetting", "q", true}},
      {"p", "part p : Xsubsets SUBSETS q", {"subsetting", "q", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    FeatureRelation got = featureRelationFromDeclaration(c.name, c.declaration);
    EXPECT_EQ(got.found, c.want.found);
    // For a row that wants nothing found, relation and target are left unchecked. "part q subsets"
    // therefore passes on found being false, whatever relation is reported beside it.
    if (!c.want.found) continue;
    EXPECT_EQ(got.relation, c.want.relation);
    EXPECT_EQ(got.target, c.want.target);
  }
}

// The target is read by hand where that is plain and by the pattern where a
// quoted name is involved; either way it is what the pattern matches.
TEST(ReadRelatedTarget, WhatThePatternMatches) {
  // The pattern is looked up by its role, so the test compares against the registered pattern
  // itself and not against a copy of its text that could drift from it.
  const platform::Pattern* pattern = nullptr;
  for (const platform::Pattern* p : platform::PatternRegistry::global().patterns()) {
    if (p->role() == "related target") pattern = p;
  }
  // This has to be an ASSERT and not an EXPECT: the loop below dereferences the pattern, and a
  // changed role name would otherwise crash the test instead of failing it.
  ASSERT_NE(pattern, nullptr);
  // None of these texts holds a quote, so the raw match of the pattern can serve as the wanted
  // value. The literal with \xC3\xA9 is split before "b" because b is a hex digit and would
  // otherwise be read as part of the escape.
  const std::vector<std::string> plain = {
      "Real", "  Real ;", "Vehicle::Engine", "a.b.c", "a:b", "a::b.c::d", "a:.b", "a.:b", "a:::b", "a::.b",
      "a...b", "a::", "a:", "a::;", "^x", "~Port", "^~x", "~", "^", "", "1abc", "_x", "x_1^~y", "a::1", "a::~b",
      "a::~", "a::b[1]", "a b", "a::b c", "x : T", "T;", "T{", "P::T[0..*] = 5", "a\xC3\xA9" "b", "\xC3\xA9",
      "a::\xC3\xA9", "a::-b", "a,b", "a\tb"};
  for (const std::string& text : plain) {
    SCOPED_TRACE(text);
    // Only the pattern gets trimmed text; readRelatedTarget gets it as written and has to pass
    // over the blanks of "  Real ;" itself. Where the pattern finds nothing, the reader must
    // return an empty string.
    std::optional<platform::PatternMatch> match = pattern->find(platform::trimSpace(text));
    EXPECT_EQ(readRelatedTarget(text), match ? std::string(match->group(0)) : std::string());
  }
  struct Case {
    std::string text;
    std::string want;
  };
  // Here the wanted values are written out, because the result differs from the raw match once
  // quotes are dropped. "~'x y'" is a single segment that starts with "~", so only its closing
  // quote is at an end and goes. An unclosed quote ends the target before it: "P::'unclosed"
  // leaves "P", and "'unclosed" alone leaves nothing.
  const std::vector<Case> quoted = {
      {"'Fuel Tank'", "Fuel Tank"},
      {"P::'Fuel Tank'", "P::Fuel Tank"},
      // Only segments between "::" lose their quotes, and only at their ends.
      {"P.'a b'.c", "P.'a b'.c"},
      {"~'x y'", "~'x y"},
      {"P::'unclosed", "P"},
      {"P:::'q'", "P"},
      {"'unclosed", ""},
  };
  for (const Case& c : quoted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readRelatedTarget(c.text), c.want);
  }
}

// Records are held by SourceFQN, Target and Kind: an equal record is not
// appended again, a forgotten one may be, and records equal at the start
// are held once.
TEST(FeatureRelationshipSet, HoldsEachRecordOnce) {
  // Line is not part of what makes two records equal, so each call passes a different one and the
  // checks can tell from it which record was kept.
  auto record = [](std::string source, std::string target, std::string kind, std::int64_t line) {
    FeatureRelationship r;
    r.SourceFQN = std::move(source);
    r.Target = std::move(target);
    r.TargetFQN = "P::" + r.Target;
    r.Kind = std::move(kind);
    r.Line = line;
    return r;
  };
  Graph graph;
  // Two records that differ only in Line are put in the list before the set exists. The set must
  // leave both in the graph and still refuse a third, so the size stays 2 after the first append.
  graph.FeatureRelationships = std::vector<FeatureRelationship>{record("P::a", "T", "feature_typing", 1),
                                                                record("P::a", "T", "feature_typing", 2)};
  FeatureRelationshipSet set(graph);
  set.append(graph, record("P::a", "T", "feature_typing", 3));
  EXPECT_EQ(graph.FeatureRelationships->size(), 2u);
  for (const FeatureRelationship& r : {record("P::a", "T", "subsetting", 4), record("P::a", "U", "feature_typing", 5),
                                       record("P::b", "T", "feature_typing", 6), record("P::a", "T", "subsetting", 7)}) {
    // The elements of the braced list are const, so append gets a copy of its own.
    set.append(graph, FeatureRelationship(r));
  }
  ASSERT_EQ(graph.FeatureRelationships->size(), 5u);
  EXPECT_EQ(graph.FeatureRelationships->back().Line, 6);
  // Forgetting the second of the two equal records at the start lets one
  // equal record in, once.
  set.forget((*graph.FeatureRelationships)[1]);
  set.append(graph, record("P::a", "T", "feature_typing", 8));
  set.append(graph, record("P::a", "T", "feature_typing", 9));
  ASSERT_EQ(graph.FeatureRelationships->size(), 6u);
  EXPECT_EQ(graph.FeatureRelationships->back().Line, 8);
  // Forgetting a record never held changes nothing.
  set.forget(record("P::z", "T", "feature_typing", 10));
  set.append(graph, record("P::b", "T", "feature_typing", 11));
  EXPECT_EQ(graph.FeatureRelationships->size(), 6u);

  // The same on a graph without any records: a forget that comes first must not disturb the set,
  // and append has to leave a list that exists and holds just the first of the two equal records.
  Graph empty;
  FeatureRelationshipSet fresh(empty);
  fresh.forget(record("P::a", "T", "feature_typing", 1));
  fresh.append(empty, record("P::a", "T", "feature_typing", 1));
  fresh.append(empty, record("P::a", "T", "feature_typing", 2));
  ASSERT_TRUE(empty.FeatureRelationships);
  EXPECT_EQ(empty.FeatureRelationships->size(), 1u);
}

// Lines and characters count from zero. The end is put one character past the start column, so
// even a range that begins at 0, 0 is not all zero, which would read as no declaration. The end
// column doesn't cut the text: an element at 19 to 20 still reads in full as "attribute g : Real".
lsp::ModelElement ranged(lsp::ModelElement e, std::int64_t line, std::int64_t character, std::int64_t endLine) {
  e.Range.Start = {line, character};
  e.Range.End = {endLine, character + 1};
  return e;
}

// Through an index or by a scan, every row of the name in each of a node's
// lists takes the relation, and no other row nor another node's row does.
TEST(SetOwnedFeatureRelation, EveryRowOfTheNameWithOrWithoutAnIndex) {
  // The name "p" stands twice in one list and once in each of the other two, with "q" between, so
  // stopping at the first row or the first list would show up, and so would writing to a
  // neighbour.
  auto owner = [] {
    Node n;
    n.ID = "P::A";
    n.Attributes = std::vector<Attribute>{{.Name = "p"}, {.Name = "q"}, {.Name = "p"}};
    n.Parts = std::vector<Attribute>{{.Name = "q"}, {.Name = "p"}};
    n.Ports = std::vector<Port>{{.Name = "p"}};
    return n;
  };
  // All four rows of "p" are set by hand and the "q" rows stay as they were. Comparing whole nodes
  // then also catches a write to a row or field that should not change.
  Node want = owner();
  (*want.Attributes)[0].Type = (*want.Attributes)[2].Type = (*want.Parts)[1].Type = (*want.Ports)[0].Type = "T";
  (*want.Attributes)[0].Relation = (*want.Attributes)[2].Relation = (*want.Parts)[1].Relation =
      (*want.Ports)[0].Relation = std::string(relationkind::Typing);

  // Without the index argument the rows are found by a scan; the result is the yardstick for the
  // indexed call below.
  Node scanned = owner();
  setOwnedFeatureRelation(scanned, "p", "T", relationkind::Typing);
  EXPECT_EQ(scanned, want);

  OwnedRowIndex index;
  Node indexed = owner();
  Node other = owner();
  other.ID = "P::B";
  setOwnedFeatureRelation(other, "q", "U", relationkind::Subsetting, &index);  // indexes the other node first
  setOwnedFeatureRelation(indexed, "p", "T", relationkind::Typing, &index);
  EXPECT_EQ(indexed, want);
  // The call for "p" came after this node was indexed. Its own "p" row must still be untyped and
  // its "q" row must keep U, which shows that the shared index did not mix up the two nodes.
  EXPECT_EQ((*other.Attributes)[0].Type, "");
  EXPECT_EQ((*other.Attributes)[1].Type, "U");
  // A name with no row must leave the node as it is, with no row added.
  setOwnedFeatureRelation(indexed, "absent", "X", relationkind::Typing, &index);
  EXPECT_EQ(indexed, want);
}

// An index asked about rows in any order, with names of their own or
// shared, in one list or across lists, names every row a scan names.
TEST(OwnedRowIndex, NamesWhatAScanNames) {
  // The three lists are optional, so each is created even when no names are given; the scan and
  // the widening below dereference them without a test.
  auto node = [](std::vector<std::string> attributes, std::vector<std::string> parts, std::vector<std::string> ports) {
    Node n;
    n.Attributes.emplace();
    for (std::string& name : attributes) n.Attributes->push_back({.Name = std::move(name)});
    n.Parts.emplace();
    for (std::string& name : parts) n.Parts->push_back({.Name = std::move(name)});
    n.Ports.emplace();
    for (std::string& name : ports) n.Ports->push_back({.Name = std::move(name)});
    return n;
  };
  // Row numbers are collected in rising order, and the comparison below is made list by list, so
  // the index has to give them in the same order. For "a" in {a, b, a, c} the answer is rows 0 and
  // 2.
  auto scan = [](const Node& n, std::string_view name) {
    OwnedRowIndex::Rows rows;
    for (std::size_t i = 0; i < n.Attributes->size(); ++i) {
      if ((*n.Attributes)[i].Name == name) rows.attributes.push_back(i);
    }
    for (std::size_t i = 0; i < n.Parts->size(); ++i) {
      if ((*n.Parts)[i].Name == name) rows.parts.push_back(i);
    }
    for (std::size_t i = 0; i < n.Ports->size(); ++i) {
      if ((*n.Ports)[i].Name == name) rows.ports.push_back(i);
    }
    return rows;
  };
  // The names in asked are put to one index one after the other, so a case tests the order of the
  // questions as much as the rows themselves.
  struct Case {
    std::string name;
    Node node;
    std::vector<std::string> asked;
  };
  // The rows hold only names and questions; the wanted row numbers come from the scan. Repeated
  // questions matter as well: an answer given before a duplicate was noticed must still be
  // complete when the name is asked again.
  std::vector<Case> cases = {
      {"own names in order", node({"a", "b", "c"}, {"d"}, {"e", "f"}), {"a", "b", "c", "d", "e", "f"}},
      {"own names out of order", node({"a", "b", "c"}, {"d"}, {"e"}), {"c", "a", "b", "b", "e", "a", "d", "c"}},
      {"a name not there between", node({"a", "b", "c"}, {}, {}), {"a", "x", "b", "c", "x", "a"}},
      {"a name in two lists", node({"a", "b"}, {"b", "c"}, {"a"}), {"a", "b", "c", "a", "b"}},
      {"a name twice in one list", node({"a", "b", "a", "c"}, {}, {}), {"a", "b", "a", "c", "b"}},
      {"a name twice, next to the row found", node({"a", "b", "b"}, {}, {}), {"a", "b", "b"}},
      {"a name again in the next list", node({"a", "b"}, {"b"}, {}), {"a", "b"}},
      {"empty lists", node({}, {}, {}), {"a", ""}},
  };
  // The same cases on nodes too large to be scanned: each list led by
  // rows of other names, so that the node is indexed.
  const std::size_t filler = OwnedRowIndex::kScannedRows / 3 + 1;
  // Three lists with kScannedRows / 3 + 1 extra rows each always exceed the limit: a limit of 16
  // would give 6 a list and 18 in all. The real rows move back by that many places, and every
  // filler name occurs in all three lists.
  auto widened = [&](const Case& c) {
    Case wide{c.name + ", indexed", Node{}, c.asked};
    // Generic because attributes and ports are lists of different types; only the Name of a row is
    // used.
    auto names = [&](const auto& rows) {
      std::vector<std::string> out;
      for (std::size_t k = 0; k < filler; ++k) out.push_back("filler" + std::to_string(k));
      for (const auto& row : *rows) out.push_back(row.Name);
      return out;
    };
    wide.node = node(names(c.node.Attributes), names(c.node.Parts), names(c.node.Ports));
    return wide;
  };
  // The size is taken before the loop because the loop appends to the same vector; testing against
  // cases.size() would keep widening the widened cases without end.
  const std::size_t small = cases.size();
  for (std::size_t k = 0; k < small; ++k) cases.push_back(widened(cases[k]));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedRowIndex index;
    // This node is asked about just before the fourth question, so only cases with four or more
    // names reach it. It shares the names "a" and "b" with many of the cases, and rows left over
    // from it would spoil the answer that follows.
    Node other = node({"a", "b"}, {}, {"a"});
    for (std::size_t k = 0; k < c.asked.size(); ++k) {
      SCOPED_TRACE(c.asked[k]);
      // Another node asked about between keeps nothing of its own.
      if (k == 3) (void)index.named(other, "a");
      const OwnedRowIndex::Rows& got = index.named(c.node, c.asked[k]);
      const OwnedRowIndex::Rows want = scan(c.node, c.asked[k]);
      EXPECT_EQ(got.attributes, want.attributes);
      EXPECT_EQ(got.parts, want.parts);
      EXPECT_EQ(got.ports, want.ports);
    }
  }
}

TEST(ModelElementDeclaration, CutsAtTheElement) {
  // Columns are UTF-16 units while the strings hold UTF-8 bytes. In the first line "attribute"
  // starts at column 19 but at byte 21; byte 19 is the brace, so counting bytes would cut in the
  // wrong place.
  const std::vector<std::string> lines = {
      "part def 'Größe' { attribute g : Real; }",
      "part def '\xF0\x9D\x84\x9E' { attribute h : Real; }",
      "part engine",
      "    : Engine; part other;",
      "part x : X { }",
  };
  struct Case {
    std::string name;
    lsp::ModelElement element;
    std::string want;
  };
  // Column 15 of the second line is the blank before "attribute", and the result doesn't show it.
  // Column 11 falls between the two units of the one character and has no byte position, so the
  // line is read from its start. Each text ends before the first ";" or "{" after the cut, without
  // trailing blanks.
  const std::vector<Case> cases = {
      // "Größe" is 5 UTF-16 units but 7 bytes: the cut must land on "attribute".
      {"after two-byte characters", ranged(el("attribute", "g"), 0, 19, 0), "attribute g : Real"},
      // A character outside the basic plane counts two units, four bytes.
      {"after a surrogate pair", ranged(el("attribute", "h"), 1, 15, 1), "attribute h : Real"},
      {"inside a surrogate pair: the line from its start", ranged(el("attribute", "h"), 1, 11, 1),
       "part def '\xF0\x9D\x84\x9E'"},
      {"beyond the line: the line from its start", ranged(el("part", "x"), 4, 99, 4), "part x : X"},
      // Lines are joined by one blank as they stand, indentation kept.
      {"joined over lines", ranged(el("part", "engine"), 2, 0, 3), "part engine     : Engine"},
      {"all-zero range", el("part", "x"), ""},
      {"start past the lines", ranged(el("part", "x"), 9, 1, 9), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelElementDeclaration(lines, c.element), c.want);
  }
  // One reader for many elements counts on from the previous column: in
  // the table's order, backwards and twice over, each reads as if alone.
  std::vector<const Case*> order;
  // Table order already goes back within one line, from column 15 to the invalid column 11, and
  // the reversed part goes from 11 to 15. A column that can't be resolved must therefore not leave
  // a count behind that the next read builds on. The pointers stay valid because cases is const.
  for (const Case& c : cases) order.push_back(&c);
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) order.push_back(&*it);
  for (const Case& c : cases) order.push_back(&c);
  DeclarationReader reader(lines);
  for (const Case* c : order) {
    SCOPED_TRACE("one reader: " + c->name);
    EXPECT_EQ(reader(c->element), c->want);
  }
  // Read without a copy, through one buffer for all: a declaration on one
  // line never shows what an earlier one joined.
  DeclarationReader viewer(lines);
  // One buffer serves all the reads, so each result is compared before the next read can overwrite
  // it.
  std::string joined;
  for (const Case* c : order) {
    SCOPED_TRACE("read: " + c->name);
    EXPECT_EQ(viewer.read(c->element, joined), c->want);
  }
}

// A wanted fragment only has to be contained in the graph, so the forbidden ones carry the other
// half of each case: a nested usage makes a record but no typing edge, a drawn subsetting edge is
// gone once the declaration says typing, and "part def A redefines Car" leaves neither a record
// nor an edge.
TEST(FeatureRelationshipsPass, Declarations) {
  runRecoveryCases({
      {.name = "a nested usage without a node records and sets the owner's row",
       .source = "package P {\n    part def Car {\n        part engine : Engine;\n    }\n    part def Engine;\n}\n",
       .model = model({el("package", "P", {},
                          {at(el("part def", "Car", {},
                                 {ranged(el("part", "engine", {{"partType", "Engine"}}), 2, 8, 2)}),
                              1),
                           at(el("part def", "Engine"), 4)})}),
       .passes = kRelations,
       .expected = json(R"({"featureRelationships": [{"sourceFqn": "P::Car::engine", "targetFqn": "P::Engine",
                              "target": "Engine", "kind": "feature_typing", "ownerFqn": "P::Car", "line": 3}],
                            "nodes": [{"id": "P::Car", "parts": [{"name": "engine", "type": "Engine",
                                                                 "relation": "typing"}]}]})"),
       .forbidden = json(R"({"edges": [{"kind": "feature_typing"}]})")},
      {.name = "a usage with a node gets its edge; an earlier relation edge gives way",
       .source = "package P {\n    part car : Car;\n    part def Car;\n}\n",
       .model = model({el("package", "P", {},
                          {ranged(el("part", "car", {{"partType", "Car"}}), 1, 4, 1), at(el("part def", "Car"), 2)})},
                      {rel("subsetting", "P::car", "P::Car")}),
       .passes = kRelations,
       .expected = json(R"({"edges": [{"id": "P::car:feature_typing:P::Car:"}]})"),
       .forbidden = json(R"({"edges": [{"id": "P::car:subsetting:P::Car:"}]})")},
      {.name = "a conjugated port",
       .source = "package P {\n    port def FuelPort;\n    part def Car {\n        port fuelIn : ~FuelPort;\n    }\n}\n",
       .model = model({el("package", "P", {},
                          {at(el("port def", "FuelPort"), 1),
                           at(el("part def", "Car", {},
                                 {ranged(el("port", "fuelIn", {{"portType", "~FuelPort"}}), 3, 8, 3)}),
                              2)})}),
       .passes = kRelations,
       .expected = json(R"({"featureRelationships": [{"sourceFqn": "P::Car::fuelIn", "target": "~FuelPort",
                              "targetFqn": "P::FuelPort"}],
                            "nodes": [{"id": "P::Car", "ports": [{"name": "fuelIn", "type": "FuelPort",
                                                                  "relation": "typing", "conjugated": true}]}]})")},
      {.name = "a definition's specialization is an edge, not a record",
       .source = "package P {\n    part def Car;\n    part def SportsCar :> Car;\n    part def A redefines Car;\n}\n",
       .model = model({el("package", "P", {},
                          {at(el("part def", "Car"), 1), ranged(el("part def", "SportsCar"), 2, 4, 2),
                           ranged(el("part def", "A"), 3, 4, 3)})}),
       .passes = kRelations,
       .expected = json(R"({"edges": [{"id": "P::SportsCar:subclassification:P::Car:"}],
                            "nodes": [{"id": "P::SportsCar", "specializes": ["Car"]}]})"),
       .forbidden = json(R"({"featureRelationships": [{"sourceFqn": "P::SportsCar"}, {"sourceFqn": "P::A"}],
                             "edges": [{"source": "P::A"}]})")},
      {.name = "whole relation words: SubsetsCount is a type",
       .source = "package P {\n    part def Car {\n        attribute limit : SubsetsCount;\n    }\n"
                 "    attribute def SubsetsCount;\n}\n",
       .model = model({el("package", "P", {},
                          {at(el("part def", "Car", {},
                                 {ranged(el("attribute", "limit", {{"partType", "SubsetsCount"}}), 2, 8, 2)}),
                              1),
                           at(el("attribute def", "SubsetsCount"), 4)})}),
       .passes = kRelations,
       .expected = json(R"({"featureRelationships": [{"sourceFqn": "P::Car::limit", "target": "SubsetsCount",
                              "targetFqn": "P::SubsetsCount", "kind": "feature_typing"}]})"),
       .forbidden = json(R"({"featureRelationships": [{"target": "Count"}]})")},
      // A target written alike by neighbouring features resolves in each
      // one's own scope: sibling definitions of one depth, and the package
      // after a nested definition closed.
      {.name = "one target text in sibling scopes resolves in each",
       .source = "package P {\n    part def A {\n        part def T;\n        part x : T;\n    }\n"
                 "    part def B {\n        part y : T;\n    }\n    part z : T;\n    part def T;\n}\n",
       .model = model({el("package", "P", {},
                          {at(el("part def", "A", {},
                                 {at(el("part def", "T"), 2), ranged(el("part", "x", {{"partType", "T"}}), 3, 8, 3)}),
                              1),
                           at(el("part def", "B", {}, {ranged(el("part", "y", {{"partType", "T"}}), 6, 8, 6)}), 5),
                           ranged(el("part", "z", {{"partType", "T"}}), 8, 4, 8), at(el("part def", "T"), 9)})}),
       .passes = kRelations,
       .expected = json(R"({"featureRelationships": [{"sourceFqn": "P::A::x", "targetFqn": "P::A::T"},
                                                     {"sourceFqn": "P::B::y", "targetFqn": "P::T"},
                                                     {"sourceFqn": "P::z", "targetFqn": "P::T"}],
                            "edges": [{"id": "P::z:feature_typing:P::T:"}]})"),
       .forbidden = json(R"({"featureRelationships": [{"sourceFqn": "P::B::y", "targetFqn": "P::A::T"},
                                                      {"sourceFqn": "P::z", "targetFqn": "P::A::T"}]})")},
      {.name = "without a model nothing changes",
       .source = "package P {\n    part car : Car;\n}\n",
       .passes = kRelations,
       .forbidden = json(R"({"featureRelationships": [{"sourceFqn": "P::car"}]})")},
  });
}

TEST(FeatureRelationshipsPass, AReplacedEdgeCanBeAddedAgain) {
  // The model draws the typing edge, the declaration replaces it with the
  // same edge: it must be there once, not dropped as already known.
  RecoveryRun run = runRecoveryCase(
      {.name = "replaced and added again",
       .source = "package P {\n    part car : Car;\n    part def Car;\n}\n",
       .model = model({el("package", "P", {},
                          {ranged(el("part", "car", {{"partType", "Car"}}), 1, 4, 1), at(el("part def", "Car"), 2)})},
                      {rel("typing", "P::car", "P::Car")}),
       .passes = kRelations,
       .expected = json(R"({"edges": [{"id": "P::car:feature_typing:P::Car:"}]})")});
  // The wanted fragment above is satisfied by one matching edge or by several, so the edges have
  // to be counted to rule out a second copy.
  std::size_t count = 0;
  for (const Edge& e : run.graph.Edges) count += e.ID == "P::car:feature_typing:P::Car:";
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace kavor::graph::testing
