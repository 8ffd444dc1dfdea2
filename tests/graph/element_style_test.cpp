/*
 * Pins how element styles are resolved and turned into numbers and colours. Style words fall back
 * field by field and then map to a corner radius and a stroke factor, while colours are tested for
 * painting and for blending separately.
 */
#include "graph/element_style.h"

#include <gtest/gtest.h>

namespace kavor::graph {
namespace {

TEST(ElementStyle, ResolvesEachFieldSeparately) {
  // The first argument wins where it is set, the second fills the gaps, and "rounded" stands in
  // neither, so it is the default.
  EXPECT_EQ(ResolveElementStyle({"round", "", ""}, {"", "bold", ""}), (ElementStyle{"round", "bold", "rounded"}));
  EXPECT_EQ(ResolveElementStyle({}, {}), (ElementStyle{"soft", "regular", "rounded"}));
  // A blank word counts as set and falls to the default radius.
  ElementStyle blank = ResolveElementStyle({" ", "", ""}, {"round", "", ""});
  EXPECT_EQ(blank.Corners, " ");
  EXPECT_EQ(NodeCornerRadius(blank.Corners), 12);
}

TEST(ElementStyle, StyleWords) {
  struct Case {
    std::string word;
    double radius;
    double factor;
  };
  // Words match by exact case: "Bold" gets factor 1, not 1.8.
  const Case cases[] = {{"round", 20, 1}, {"sharp", 0, 1}, {"soft", 12, 1}, {"bold", 12, 1.8},
                        {"thin", 12, 0.7}, {"Bold", 12, 1}, {"", 12, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(NodeCornerRadius(c.word), c.radius);
    EXPECT_EQ(StrokeWeightMultiplier(c.word), c.factor);
  }
}

TEST(ElementStyle, Colours) {
  struct Case {
    std::string colour;
    bool paintable;
    std::string blendedIntoNodeFill;  // blendHex("#f7fafc", colour, 0.16)
  };
  // Black at 0.16 over f7 gives 247 * 0.84 = 207.48, rounded to cf. A paintable colour that does
  // not parse as hex, such as "red", leaves the base unchanged.
  const Case cases[] = {
      {"#000000", true, "#cfd2d4"},
      {"#c89248", true, "#efe9df"},
      {"#fff", true, "#f8fbfc"},
      {"red", true, "#f7fafc"},
      {"  #c89248  ", true, "#efe9df"},
      {std::string(33, 'a'), false, "#f7fafc"},
      {"a<b", false, "#f7fafc"},
      {"a\"b", false, "#f7fafc"},
      {"", false, "#f7fafc"},
      {"#abcd", true, "#f7fafc"},
      {"#12345", true, "#f7fafc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    EXPECT_EQ(isPaintableColour(c.colour), c.paintable);
    EXPECT_EQ(blendHex("#f7fafc", c.colour, 0.16), c.blendedIntoNodeFill);
  }
  // Three digits are doubled, so A becomes AA, which is 170.
  EXPECT_EQ(parseHex("#ABC"), (RGB{170, 187, 204}));
  EXPECT_FALSE(parseHex("#abcd"));
  EXPECT_FALSE(parseHex("abc"));
  // An unreadable base comes back exactly as passed.
  EXPECT_EQ(blendHex(" red ", "#000", 0.5), " red ");
}

}  // namespace
}  // namespace kavor::graph
