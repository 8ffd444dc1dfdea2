/*
 * Checks how relationships of a model are turned into edges between graph nodes. The type word is
 * mapped to an edge kind, which for "specializes" depends on whether the source is a usage or a
 * definition, and specializations that merely repeat a nested declaration are gathered as keys to
 * be left out. These steps read a ModelResult; the resolution of the two ends reads the nodes
 * already in a Mapper and gives up when a name stays ambiguous.
 */
#include "graph/model_relationships.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using platform::Json;
using testing::el;
using testing::rel;

TEST(RelationshipEdgeKind, TypeWords) {
  // Car and car differ in their first letter only, which shows that element names are compared
  // with their case while type words are not.
  lsp::ModelResult model = testing::model({el("part def", "Car"), el("part def", "Vehicle"), el("part", "car")});
  struct Case {
    std::string type;
    std::string source;
    std::string want;  // "" for no kind
  };
  // Blanks, hyphens and underscores count the same between words, so three spellings give
  // feature_typing. "Specializes" from the definition Car is a subclassification, from the usage
  // car a subsetting. "specialization" is not taken for "specializes" and has no kind.
  const std::vector<Case> cases = {
      {"Feature_Typing", "", "feature_typing"},
      {"feature-typing", "", "feature_typing"},
      {" feature typing ", "", "feature_typing"},
      {"bind", "", "binding"},
      {"references", "", "reference_subsetting"},
      {"Succession", "", "action_succession"},
      {"succession flow", "", "succession_flow"},
      {"directed connection", "", "directed_association"},
      {"connection", "", "association"},
      {"generalization", "", "subclassification"},
      {"Specializes", "Car", "subclassification"},
      {"SPECIALIZES", "car", "subsetting"},
      {"allocation", "", ""},
      {"composition", "", ""},
      {"specialization", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EdgeKindResult got = relationshipEdgeKind(&model, c.type, c.source, "Vehicle");
    // An unknown word must be reported as such and leave the kind empty, so both are tied to the
    // same column.
    EXPECT_EQ(got.known, !c.want.empty());
    EXPECT_EQ(got.kind, c.want);
  }
}

TEST(SpecializationSourceIsUsage, TheDeclaringElementDecides) {
  struct Case {
    std::string name;
    std::vector<lsp::ModelElement> elements;
    bool want;
  };
  // Declares T by a typing relationship instead of a property; the case and the blanks around both
  // words must not matter.
  lsp::ModelElement typedDef = el("part def", "A");
  typedDef.Relationships = std::vector<lsp::ModelRelationship>{rel(" Typing ", "A", " T ")};
  // An element that names T, in a property or a typing relationship, declares the specialization
  // and is asked first; the bare name A decides when none does. A property may list several names:
  // in "X, T" the second one counts, so the definition wins over the usage beside it. The key "k"
  // shows that the property's name does not matter.
  const std::vector<Case> cases = {
      {"usage source", {el("part", "A")}, true},
      {"definition source", {el("part def", "A")}, false},
      {"package source", {el("package", "A")}, false},
      {"declaring definition wins over a usage of the same name",
       {el("part", "A"), el("part def", "A", Json{{"partType", "X, T"}})}, false},
      {"declaring usage wins over a definition of the same name",
       {el("part def", "A"), el("part", "A", Json{{"partType", "T"}})}, true},
      {"declared by a typing relationship", {el("part", "A"), typedDef}, false},
      {"two declaring elements: any usage decides",
       {el("part def", "A", Json{{"k", "T"}}), el("part", "A", Json{{"k", "T"}})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lsp::ModelResult model = testing::model(c.elements);
    EXPECT_EQ(specializationSourceIsUsage(&model, "A", "T"), c.want);
  }
  // Without a model the answer is false, that of a definition.
  EXPECT_FALSE(specializationSourceIsUsage(nullptr, "A", "T"));
}

TEST(PropagatedSpecializations, NestedDeclarationsAreSkipped) {
  // Takes the element by value and hands back the changed copy. The second relationship has a
  // blank target and must add no key to the result.
  auto withSpecializes = [](lsp::ModelElement e) {
    e.Relationships = std::vector<lsp::ModelRelationship>{rel("specializes", "E", " T "), rel("specializes", "E", " ")};
    return e;
  };
  // T is named two levels below E, by y inside x, and nowhere nearer. The specialization of E is
  // therefore taken as passed up from y, and its key is in the set.
  lsp::ModelResult nested =
      testing::model({withSpecializes(el("part def", "E", {}, {el("part", "x", {}, {el("part", "y", Json{{"partType", "T"}})})}))});
  EXPECT_EQ(propagatedSpecializations(&nested), (std::unordered_set<std::string>{specializationKey("E", "T")}));

  // Here E itself and its direct part x name T, so nothing counts as passed up.
  lsp::ModelResult ownMention = testing::model(
      {withSpecializes(el("part def", "E", Json{{"note", "T"}}, {el("part", "x", Json{{"partType", "T"}})}))});
  EXPECT_TRUE(propagatedSpecializations(&ownMention).empty());
  EXPECT_TRUE(propagatedSpecializations(nullptr).empty());
  // Both names are trimmed and joined by a NUL, which keeps "ab" with "c" apart from "a" with
  // "bc". The length 3 is needed because a string built from the bare literal would end at the
  // NUL.
  EXPECT_EQ(specializationKey(" a ", " b "), std::string("a\0b", 3));
}

// The relationship's type is the word in any letter case and padding, a
// long s (U+017F) folding to "s" included; another word, however near, is
// not.
TEST(PropagatedSpecializations, TheTypeIsTheWordInAnyCase) {
  struct Case {
    const char* type;
    bool propagated;
  };
  const Case cases[] = {{"specializes", true},     {" Specializes\t", true}, {"SPECIALIZES", true},
                        {"\u017Fpecializes", true}, {"specialize", false},     {"specializes2", false},
                        {"typing", false},          {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The nested y makes the relationship one that can be passed up, so the type word alone
    // decides each row.
    lsp::ModelElement e = el("part def", "E", {}, {el("part", "x", {}, {el("part", "y", Json{{"partType", "T"}})})});
    e.Relationships = std::vector<lsp::ModelRelationship>{rel(c.type, "E", "T")};
    lsp::ModelResult model = testing::model({e});
    EXPECT_EQ(propagatedSpecializations(&model).count(specializationKey("E", "T")), c.propagated ? 1u : 0u);
  }
}

TEST(ResolveRelationshipEnds, NeverGuesses) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> nodes;  // paths
    std::string source, target;
    std::string want;  // "source>target" or "" when not found
  };
  // A name may fit several nodes, and a shared namespace settles it if just one pair has it. In
  // the first row A fits P::A and Q::A, B fits P::B and R::B, and P alone holds both. With both
  // names in P and in Q there are two pairs and no answer. A reference such as P::A is looked up
  // as an ID first and by its last segment A after that.
  const std::vector<Case> cases = {
      {"pair in one namespace", {{"P", "A"}, {"Q", "A"}, {"P", "B"}, {"R", "B"}}, "A", "B", "P::A>P::B"},
      {"no shared namespace", {{"P", "A"}, {"Q", "A"}, {"R", "B"}, {"S", "B"}}, "A", "B", ""},
      {"qualified reference through the last segment", {{"X", "A"}, {"X", "B"}}, "P::A", "B", "X::A>X::B"},
      {"identifier first", {{"P", "A"}, {"Q", "A"}, {"Q", "B"}}, "P::A", "Q::B", "P::A>Q::B"},
      {"single candidates in different namespaces", {{"P", "A"}, {"Q", "B"}}, "A", "B", "P::A>Q::B"},
      {"same node at both ends", {{"P", "A"}}, "A", "P::A", ""},
      {"unknown end", {{"P", "A"}}, "A", "Nope", ""},
      {"two pairs", {{"P", "A"}, {"P", "B"}, {"Q", "A"}, {"Q", "B"}}, "A", "B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    for (const auto& path : c.nodes) m.ensureNamedNode(path.back(), "block", path);
    RelationshipEnds ends = resolveRelationshipEnds(m, c.source, c.target);
    // The ends are read only when found is set.
    std::string got = ends.found ? ends.source->ID + ">" + ends.target->ID : "";
    EXPECT_EQ(got, c.want);
  }
}

// The cut is at the last "::", so A::B::C gives A::B. A name without a separator and a null node
// both give the empty namespace.
TEST(NamespaceOf, DropsTheLastSegment) {
  Node n;
  n.ID = "A::B::C";
  EXPECT_EQ(namespaceOf(&n), "A::B");
  n.ID = "A";
  EXPECT_EQ(namespaceOf(&n), "");
  EXPECT_EQ(namespaceOf(nullptr), "");
}

}  // namespace
}  // namespace kavor::graph
