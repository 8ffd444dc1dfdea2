#include "graph/model_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using platform::Json;
using testing::el;

TEST(AttrString, TextForms) {
  struct Case {
    std::string name;
    Json attributes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"absent map", Json(), ""},
      {"absent key", Json::object(), ""},
      {"null value", Json{{"k", nullptr}}, ""},
      {"text is kept untrimmed", Json{{"k", "  A  "}}, "  A  "},
      {"true", Json{{"k", true}}, "true"},
      {"false", Json{{"k", false}}, "false"},
      {"whole number without fraction", Json{{"k", 4.0}}, "4"},
      {"integer literal", Json{{"k", 3}}, "3"},
      {"fraction", Json{{"k", 2.5}}, "2.5"},
      {"large number never in exponent form", Json{{"k", 1e21}}, "1000000000000000000000"},
      {"list members joined with commas", Json{{"k", Json::array({"A::B", 3.0, true})}}, "A::B,3,true"},
      {"object as compact JSON", Json{{"k", Json{{"a", 1}, {"b", "x"}}}}, R"({"a":1,"b":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attrString(c.attributes, "k"), c.want);
    // The view gives the same text, moved or not, and text values are
    // not copied.
    AttrText text = attrText(c.attributes, "k");
    EXPECT_EQ(text.view(), c.want);
    const AttrText moved = std::move(text);
    EXPECT_EQ(moved.view(), c.want);
    if (c.attributes.is_object() && c.attributes.contains("k") && c.attributes["k"].is_string()) {
      EXPECT_EQ(moved.view().data(), c.attributes["k"].get_ref<const std::string&>().data());
    }
  }
}

TEST(ElementDoc, ChoosesTheShownDocumentation) {
  struct Case {
    std::string name;
    lsp::ModelElement element;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"attribute wins over a doc child",
       el("part def", "A", Json{{"documentation", " Attr "}},
          {el("doc", "", Json{{"documentation", "Child"}})}),
       "Attr"},
      {"doc attribute when documentation is blank", el("part def", "A", Json{{"documentation", " "}, {"doc", "D"}}),
       "D"},
      {"unnamed doc child without text is passed over",
       el("part def", "A", Json::object(),
          {el("doc", "unnamed"), el("comment", "", Json{{"documentation", "Second"}})}),
       "Second"},
      {"child name when it has no documentation attribute",
       el("part def", "A", Json::object(), {el("comment", " Named ")}), "Named"},
      {"text documented on a nested element is shown there only",
       el("part def", "A", Json{{"documentation", "Mass"}},
          {el("attribute", "m", Json{{"documentation", "Mass"}})}),
       ""},
      {"deeper descendant counts too",
       el("part def", "A", Json{{"documentation", "Deep"}},
          {el("part", "p", Json::object(), {el("attribute", "m", Json{{"doc", "Deep"}})})}),
       ""},
      {"nothing declared", el("part def", "A"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elementDoc(c.element), c.want);
  }
}

TEST(MetadataFromAttribute, Names) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"without blanks", "@Safety,@Security", {"Safety", "Security"}},
      // A blank after the comma must not keep the "@" in the name.
      {"blank after the comma", "@Safety, @Security", {"Safety", "Security"}},
      {"blank between @ and name", "@ Safety", {"Safety"}},
      {"only one @ removed", "@@A", {"@A"}},
      {"without @", "Safety", {"Safety"}},
      {"repeated names kept", "A, A", {"A", "A"}},
      {"only commas and blanks", " , ,, ", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const MetadataAnnotation& a : metadataFromAttribute(Json{{"metadataAnnotations", c.text}})) {
      EXPECT_TRUE(a.Properties.empty());
      EXPECT_FALSE(a.Images);
      got.push_back(a.Name);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(MergeMetadata, MatchesNamesByCaseFolding) {
  MetadataImage png{"image", "image/png", "data:image/png;base64,AA=="};
  MetadataImage svg{"image", "image/svg+xml", "data:image/svg+xml;base64,BB=="};
  MetadataAnnotation safety{"Safety", {{"level", "1"}, {"keep", "x"}}, std::vector<MetadataImage>{png}};
  MetadataAnnotation other{"Other", {}, std::nullopt};
  MetadataAnnotation incoming{"safety", {{"level", "2"}, {"new", "y"}}, std::vector<MetadataImage>{png, svg}};
  MetadataAnnotation added{"Added", {}, std::nullopt};

  List<MetadataAnnotation> merged =
      mergeMetadata(std::vector<MetadataAnnotation>{safety, other}, {incoming, added, MetadataAnnotation{"ADDED"}});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 3u);
  EXPECT_EQ((*merged)[0].Name, "Safety");
  EXPECT_EQ((*merged)[0].Properties, (std::map<std::string, std::string>{{"keep", "x"}, {"level", "2"}, {"new", "y"}}));
  EXPECT_EQ((*merged)[0].Images, (std::vector<MetadataImage>{png, svg}));
  EXPECT_EQ((*merged)[1].Name, "Other");
  // A name appended by this call absorbs a later one of the same name.
  EXPECT_EQ((*merged)[2].Name, "Added");

  EXPECT_FALSE(mergeMetadata(std::nullopt, {}));
  EXPECT_EQ(mergeMetadata(std::nullopt, {other}), (std::vector<MetadataAnnotation>{other}));
}

TEST(ApplyVariability, ModifiersAndMultiplicity) {
  struct Case {
    std::string name;
    Json attributes;
    bool variation;
    bool variant;
    std::string point;
    std::string multiplicity;
  };
  const std::vector<Case> cases = {
      {"variation among other modifiers", Json{{"modifier", "abstract, variation"}}, true, false, "", ""},
      {"plural does not count", Json{{"modifier", "variations"}}, false, false, "", ""},
      {"capital does not count", Json{{"modifier", "Variation"}}, false, false, "", ""},
      {"variant records the owner path", Json{{"modifier", "variant"}}, false, true, "P::V", ""},
      {"multiplicity trimmed", Json{{"multiplicity", " 0..* "}}, false, false, "", "0..*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    node.IsVariation = true;  // reset when the modifier is missing
    applyVariability(node, {"P", "V"}, el("part", "x", c.attributes));
    EXPECT_EQ(node.IsVariation, c.variation);
    EXPECT_EQ(node.IsVariant, c.variant);
    EXPECT_EQ(node.VariationPoint, c.point);
    EXPECT_EQ(node.Multiplicity, c.multiplicity);
  }
}

}  // namespace
}  // namespace kavor::graph
