/*
 * Checks the sizes, texts and places that the drawing gives to nodes. Width and height follow from
 * the rows, name and documentation of a node; wrapping and row texts supply the lines inside the
 * box, and resolvePositions uses the heights to put nodes without a saved place below the others.
 * The expected numbers are written as sums where that shows which part of the box adds what.
 */
#include "graph/node_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/layout.h"
#include "svg_test_support.h"

namespace kavor::graph {
namespace {

using svgtest::attr;
using svgtest::makeNode;

struct SizeCase {
  std::string what;
  Node node;
  double width;
  double height;
};

// Fixes the ID and the kind, so the name and what a case adds to the node are what changes its
// size.
Node withName(std::string name) { return makeNode("n", "block", std::move(name)); }

std::vector<SizeCase> sizeCases() {
  std::vector<SizeCase> cases;
  // Ten letters need far less than the narrowest box, 230, and a bare block is 52 high.
  cases.push_back({"10-character name", withName(std::string(10, 'a')), 230, 52});
  // The name line is bold: 22 lower-case letters of 0.72 em at 13.5 and the
  // margins, rounded up; 32 of them would need more than the widest box.
  cases.push_back({"22-character name", withName(std::string(22, 'a')), 238, 52});
  cases.push_back({"32-character name", withName(std::string(32, 'a')), 300, 52});
  cases.push_back({"50-character name", withName(std::string(50, 'a')), 300, 52});
  // Rows count 6.6 per character.
  Node row = withName("Short");
  // Unlike the name, a row is not rounded up: 24 + 6.6 * 32 is 235.2. One row adds its own 18 and
  // another 18 for the group.
  items(row.Attributes).push_back(attr(std::string(32, 'a')));
  cases.push_back({"32-character row", row, 24 + 6.6 * 32, 52 + 18 + 18});
  // 32 letters of two bytes each measure as 32 characters, not 64.
  std::string umlauts;
  for (int i = 0; i < 32; ++i) umlauts += "ä";
  Node umlautRow = withName("Short");
  items(umlautRow.Attributes).push_back(attr(umlauts));
  cases.push_back({"non-ASCII row by code points", umlautRow, 24 + 6.6 * 32, 52 + 18 + 18});

  // Pseudo states and n-ary nodes are drawn as small symbols of fixed size, so neither the long
  // name and documentation here nor the row below may enlarge them.
  Node pseudo = makeNode("p", "pseudo_state", std::string(60, 'x'));
  pseudo.Doc = "long documentation that would make a box tall";
  cases.push_back({"pseudo state", pseudo, 22, 22});
  Node nary = makeNode("c", "connection");
  nary.IsNary = true;
  items(nary.Attributes).push_back(attr("a", "B"));
  cases.push_back({"n-ary node", nary, 22, 22});

  Node doc = withName("Short");
  doc.Doc = "one two";
  cases.push_back({"two-word documentation", doc, 230, 90});
  Node blanks = withName("Short");
  // Blank text still takes the 22 that surround documentation but no line. The two words above
  // need one line of 16 more, hence 90 against 74.
  blanks.Doc = "   ";
  cases.push_back({"documentation of blanks", blanks, 230, 74});

  Node twelve = withName("Short");
  // Twelve rows at 18 plus 18 for the group would be 234, but 216 is expected, the height of
  // eleven rows. A long list thus stops following its row count.
  for (int i = 0; i < 12; ++i) items(twelve.Attributes).push_back(attr("a" + std::to_string(i)));
  cases.push_back({"twelve attributes", twelve, 230, 52 + 216});

  Node parts = withName("Short");
  Attribute part = attr("p");
  Attribute ref = attr("r");
  // A reference gets a titled group of its own, so the two attributes take 50 twice and not 32 + 2
  // * 18 once. The ports add 16 without a title.
  ref.Reference = true;
  items(parts.Parts).push_back(part);
  items(parts.Parts).push_back(ref);
  items(parts.Ports).push_back(Port{"x"});
  // A titled group takes its rule and title (32) and its rows (18 each).
  cases.push_back({"a part, a reference and ports", parts, 230, 52 + 50 + 50 + 16});

  Node state = makeNode("s", "state", "S");
  state.State = StateDetails{};
  state.State->IsParallel = true;
  // The second row would need 24 + 6.6 * 70 = 486 and is held to the widest box, 300. The parallel
  // state adds the last 26 to the height.
  Compartment comp{"entry", std::vector<std::string>{"a", std::string(70, 'b')}};
  items(state.Compartments).push_back(comp);
  cases.push_back({"compartment and parallel state", state, 300, 52 + 32 + 18 * 2 + 26});

  Node tall = withName("Engine");
  for (int i = 0; i < 6; ++i) items(tall.Attributes).push_back(attr("mass" + std::to_string(i), "Real"));
  // At 31 characters a line this breaks after "vehicle" and "wheels". The height is 52 for the
  // head, 18 + 6 * 18 for the rows and 22 + 3 * 16 for the text, 248 in all.
  tall.Doc = "The engine of the vehicle delivers torque to the wheels through a gearbox";
  cases.push_back({"six attributes and three documentation lines", tall, 230, 248});
  return cases;
}

TEST(NodeSize, WidthsAndHeights) {
  for (const SizeCase& c : sizeCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(svgNodeWidthFor(c.node), c.width);
    EXPECT_DOUBLE_EQ(svgNodeHeight(c.node), c.height);
  }
  // The 24 of margin come off first and the rest is divided by 6.6 and rounded down: 206 / 6.6 is
  // 31.2, 276 / 6.6 is 41.8.
  EXPECT_EQ(maxTextChars(230), 31);
  EXPECT_EQ(maxTextChars(300), 41);
}

TEST(NodeSize, WrapText) {
  std::string words;  // 14 words of five letters: 83 characters
  for (int i = 0; i < 14; ++i) words += (i ? " " : "") + std::string(5, 'a' + i % 26);
  struct Case {
    std::string what;
    std::string text;
    int width;
    int lines;
    std::vector<std::string> want;
  };
  // Five words and four blanks make 29 characters and a sixth word would make 35, so a line of 31
  // takes five. When words are left over, the last line ends in an ellipsis, which counts as one
  // character: the word of 40 keeps 30 letters. Without words or width there is no line at all,
  // not an empty one.
  const Case cases[] = {
      {"row of five-letter words", words, 31, 2,
       {"aaaaa bbbbb ccccc ddddd eeeee", "fffff ggggg hhhhh iiiii jjjjj…"}},
      {"40-character word", std::string(40, 'w'), 31, 2, {std::string(30, 'w') + "…"}},
      {"line breaks are spaces", "a\nb\n\nc", 31, 2, {"a b c"}},
      {"no words", "  \n ", 31, 2, {}},
      {"zero width", "abc", 0, 2, {}},
      {"cut word as last line gets one ellipsis", std::string(40, 'w') + " more", 10, 1,
       {std::string(9, 'w') + "…"}},
      {"non-ASCII word cut by characters", "ääääää", 4, 1, {"äää…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wrapText(c.text, c.width, c.lines), c.want);
  }
  // Five, five and four words, so documentation is not held to the two lines used above.
  EXPECT_EQ(nodeDocLines(words, 230).size(), 3u);  // never drops a word
}

TEST(NodeSize, RowTexts) {
  Attribute speed = attr("speed", "Real");
  speed.Direction = "in";
  Attribute mass = attr("mass", "Mass", "10");
  mass.Relation = "redefinition";
  Attribute wheels = attr("wheels", "Vehicle::Wheel", "4");
  Attribute sub = attr("s", "T");
  sub.Relation = "subsetting";
  Attribute refSub = attr("r", "T");
  refSub.Relation = "reference_subsetting";
  Port p{"p", "", "FuelPort"};
  p.Conjugated = true;
  // The relation picks the sign before the type: ":" for none, ":>>" for a redefinition, ":>" for
  // a subsetting and "::>" for a reference subsetting. The third argument of attr is written after
  // "=" in an attribute but in brackets in a part, where the type is also cut to its last segment.
  EXPECT_EQ(formatAttributeText(speed), "in speed : Real");
  EXPECT_EQ(formatAttributeText(mass), "mass :>> Mass = 10");
  EXPECT_EQ(formatPartText(wheels), "wheels : Wheel [4]");
  EXPECT_EQ(formatAttributeText(sub), "s :> T");
  EXPECT_EQ(formatAttributeText(refSub), "r ::> T");
  EXPECT_EQ(formatPortText(p), "p : ~FuelPort");
  EXPECT_EQ(portNames(std::vector<Port>{p, Port{"q"}}), "p : ~FuelPort, q");

  struct Case {
    std::string source, target, want;
  };
  // An empty end is left out along with the dots, and blanks around a multiplicity are dropped.
  const Case cases[] = {{"1", "", "[1]"}, {" * ", "1", "[*] .. [1]"}, {"1", "0..*", "[1] .. [0..*]"}, {"", "", ""}};
  for (const Case& c : cases) {
    Edge e;
    e.SourceMultiplicity = c.source;
    e.TargetMultiplicity = c.target;
    EXPECT_EQ(combineMultiplicity(e), c.want) << c.source << " / " << c.target;
  }
}

TEST(NodeSize, ResolvePositions) {
  std::vector<Node> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(makeNode("n" + std::to_string(i)));
  NodeRefs all = svgtest::refs(nodes);

  // With six of ten nodes saved, the picture is those six and the other four are left out. With
  // five saved, below, the whole set is drawn and the rest is placed by the layout.
  PositionMap six;
  for (int i = 0; i < 6; ++i) six["n" + std::to_string(i)] = NodePosition{100.0 + 10 * i, 50.0 * i};
  ResolvedPositions r6 = resolvePositions(all, {}, six, "grid");
  ASSERT_EQ(r6.toDraw.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r6.toDraw[i]->ID, "n" + std::to_string(i));
  EXPECT_EQ(r6.positions.size(), 6u);

  PositionMap five;
  for (int i = 0; i < 5; ++i) five["n" + std::to_string(i)] = NodePosition{100.0 + 10 * i, 20.0 * i};
  ResolvedPositions r5 = resolvePositions(all, {}, five, "grid");
  ASSERT_EQ(r5.toDraw.size(), 10u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r5.positions["n" + std::to_string(i)], five["n" + std::to_string(i)]);
  // The unsaved block sits 220 below the top of the lowest saved node (80),
  // aligned with the leftmost saved node (100); a grid of five in name order.
  EXPECT_EQ(r5.positions["n5"], (NodePosition{100, 300}));
  // The five unsaved nodes form three columns 320 apart, so n8 begins the second row. That row
  // lies one node height and a gap of 70 below the first.
  EXPECT_EQ(r5.positions["n6"], (NodePosition{420, 300}));
  EXPECT_EQ(r5.positions["n8"], (NodePosition{100, 300 + 52 + 70}));

  // A tall saved node pushes the block below its bottom edge.
  std::vector<Node> tall = nodes;
  // n4 is the lowest saved node, at 80, and twelve attributes make it 268 high. Its bottom edge
  // plus 40 is 388, below the 300 of the usual distance, so the larger value wins.
  for (int i = 0; i < 12; ++i) items(tall[4].Attributes).push_back(attr("a" + std::to_string(i)));
  ResolvedPositions rt = resolvePositions(svgtest::refs(tall), {}, five, "grid");
  EXPECT_EQ(rt.positions["n5"], (NodePosition{100, 80 + 268 + 40}));

  EXPECT_TRUE(resolvePositions({}, {}, {}, "grid").toDraw.empty());
}

}  // namespace
}  // namespace kavor::graph
