/*
 * Feeds JSON text to readSVGOptionsJSON and checks both ways out of it: the filled option struct,
 * and the error with its message. One document sets the options together, so a member read into
 * the wrong field shows up as a wrong value, and a table of bad documents pins the wording of the
 * refusals.
 */
#include "graph/render_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace kavor::graph {
namespace {

TEST(RenderTool, ReadsEveryOption) {
  auto o = readSVGOptionsJSON(R"({
    "positions": {"A": {"x": 1, "y": 2.5}}, "title": "T", "frame": true, "frameSubtitle": "S",
    "frameKindLabel": "K", "rendering": "tree", "packageOverview": true,
    "containerPositions": {"P": {"x": 3, "y": 4}}, "containerSizes": {"P": {"width": 0, "height": 500}},
    "nodeColours": {"A": "red"}, "edgeColours": {"e": "#fff"},
    "elementStyles": {"A": {"corners": "round", "weight": "bold", "smoothing": "curved"}},
    "defaultStyle": {"weight": "thin"},
    "notes": [{"id": "n", "x": 1, "y": 2, "width": 3, "height": 4, "text": "t", "color": "c", "links": ["A"],
               "annotationKind": "comment", "shortName": "s", "name": "m", "locale": "en", "language": "l",
               "explicitKeyword": true}],
    "modelNotePresentations": {"annotation::x": {"x": 1, "y": 2, "width": 3, "height": 4, "color": "c"}},
    "images": [{"id": "i", "x": 1, "y": 2, "width": 3, "height": 4, "data": "d", "path": "p", "alt": "a"}]
  })");
  // ASSERT and not EXPECT: the checks below dereference o, which holds no value after a failed
  // read.
  ASSERT_TRUE(o.has_value()) << o.error().message();
  EXPECT_EQ(o->Positions.at("A"), (NodePosition{1, 2.5}));
  EXPECT_EQ(o->Title, "T");
  EXPECT_TRUE(o->Frame);
  EXPECT_TRUE(o->PackageOverview);
  // A width of 0 is read as given and not refused, so code that uses the size has to handle the
  // zero.
  EXPECT_EQ(o->ContainerSizes.at("P"), (NodeSize{0, 500}));
  EXPECT_EQ(o->ElementStyles.at("A"), (ElementStyle{"round", "bold", "curved"}));
  EXPECT_EQ(o->DefaultStyle.Weight, "thin");
  ASSERT_EQ(o->Notes.size(), 1u);
  EXPECT_EQ(o->Notes[0].Links, std::vector<std::string>{"A"});
  EXPECT_TRUE(o->Notes[0].ExplicitKeyword);
  EXPECT_EQ(o->ModelNotePresentations.at("annotation::x").Height, 4);
  ASSERT_EQ(o->Images.size(), 1u);
  EXPECT_EQ(o->Images[0].Alt, "a");

  // null stands for an absent member.
  auto nulls = readSVGOptionsJSON(R"({"title": null, "positions": null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->Title, "");
}

TEST(RenderTool, RefusesBadOptions) {
  struct Case {
    std::string json, message;
  };
  const Case cases[] = {
      {R"({"fram": true})", "unknown key \"fram\" in options"},
      {R"({"notes": [{"colour": "red"}]})", "unknown key \"colour\" in notes[0]"},
      {R"({"positions": {"A": {"x": 1, "z": 2}}})", "unknown key \"z\""},
      {R"({"frame": "yes"})", "frame: expected true or false"},
      {R"({"title": 3})", "title: expected a string"},
      {R"([])", "expected an object"},
      {R"({"title": )", ""},
  };
  // A case gives only the part of the message that matters. The last case, JSON that is cut off,
  // gives an empty one; find returns 0 for an empty string, so there the test only requires that
  // the read fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto o = readSVGOptionsJSON(c.json);
    ASSERT_FALSE(o.has_value());
    EXPECT_NE(o.error().message().find(c.message), std::string::npos) << o.error().message();
  }
}

}  // namespace
}  // namespace kavor::graph
