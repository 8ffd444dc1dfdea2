/*
 * Checks the SVG drawing in two ways. Small functions for border points, port points, edge
 * notation and container placement are called with numbers worked out by hand, while whole boxes
 * and pages are drawn to text and read back. Reading back means searching the markup for tags and
 * taking positions and sizes from their attributes, then comparing them with the measures the
 * layout reserves. These tests therefore depend on the order of attributes and on the font sizes
 * that tell one sort of label from another.
 */
#include "graph/svg_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "svg_test_support.h"

namespace kavor::graph {
namespace {

using svgtest::makeEdge;
using svgtest::makeNode;
using svgtest::refs;

// EXPECT is used because the ASSERT macros return without a value and so can't stand in a function
// that returns a string. After a failure the empty string makes the caller's searches fail too.
std::string render(const Graph& g, const SVGOptions& o = {}) {
  auto svg = RenderSVG(&g, o);
  EXPECT_TRUE(svg.has_value());
  return svg ? *svg : "";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Characters that XML can't hold become U+FFFD, and broken UTF-8 gives one for each bad byte, so
// the three bytes of an encoded surrogate give three. Tab, line feed and carriage return are legal
// in XML and stay.
TEST(SVGDocument, XmlEscape) {
  struct Case {
    std::string in, want;
  };
  // The literal "a\x01" "b" is split because a hex escape takes in every hex digit that follows:
  // unsplit, \x01b would be read as one escape.
  const Case cases[] = {
      {"<&\">", "&lt;&amp;&quot;&gt;"},
      {"it's ä €", "it's ä €"},
      {"a\x01" "b", "a\xEF\xBF\xBD" "b"},
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
      {"bad\xC3", "bad\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate, byte by byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(xmlEscape(c.in), c.want);
  }
}

// A label is the name, with the ID in brackets only where the two differ after trimming. If one of
// them is empty, the other stands alone.
TEST(SVGDocument, DisplayLabelsAndReport) {
  struct Case {
    std::string id, name, want;
  };
  const Case cases[] = {{"A", "A", "A"}, {"P::A", "A", "A (P::A)"}, {"X", "", "X"}, {"", "N", "N"}, {" A ", "A", "A"}};
  for (const Case& c : cases) {
    Node n = makeNode(c.id, "block", "");
    n.Name = c.name;
    EXPECT_EQ(displayLabel(n), c.want) << c.id << "/" << c.name;
  }
  EXPECT_FALSE(RenderSVG(nullptr, {}).has_value());
  EXPECT_EQ(RenderSVG(nullptr, {}).error().message(), "no graph to render");

  Graph packages;
  packages.Nodes.push_back(makeNode("P", "package"));
  packages.Nodes.push_back(makeNode("S", "boundary", "Scope"));
  auto r = RenderSVGWithReport(&packages, {});
  ASSERT_TRUE(r.has_value());
  // Without PackageOverview neither container is drawn, so both are reported, under their display
  // labels: P alone, as its name and ID agree, but Scope with its ID S.
  EXPECT_EQ(r->Report.UndrawnContainers, (std::vector<std::string>{"P", "Scope (S)"}));
  EXPECT_TRUE(has(r->SVG, "width=\"326\" height=\"216\""));

  SVGOptions table;
  table.Rendering = "asElementTable";
  packages.Nodes.pop_back();  // boundaries are table rows; packages are not
  auto t = RenderSVGWithReport(&packages, table);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->Report.UndrawnContainers.empty());
  EXPECT_TRUE(has(t->SVG, "width=\"896\" height=\"126\""));
}

TEST(SVGEdges, BorderAndPortPoints) {
  // The first two arguments are the centre of the box, the next two its size, the last two the
  // point aimed at. Towards (400, 100) the line leaves at 100 + 200 / 2 = 200, and straight up at
  // 100 - 50 / 2 = 75. A target on the centre gives no direction, so the centre itself comes back.
  EXPECT_EQ(borderPoint(100, 100, 200, 50, 400, 100), (Point{200, 100}));
  EXPECT_EQ(borderPoint(100, 100, 200, 50, 100, 0), (Point{100, 75}));
  EXPECT_EQ(borderPoint(5, 5, 10, 10, 5, 5), (Point{5, 5}));

  std::vector<Node> nodes = {makeNode("N")};
  for (std::string p : {"a", "b", "c"}) items(nodes[0].Ports).push_back(Port{p});
  // The ports divide the bottom border evenly: three ports on a width of 240 stand 240 / 4 = 60
  // apart. With the offset of (100, 10) from the last two arguments, x is 160, 220 and 280, and y
  // is 10 + 60 = 70.
  PortPoints points = computePortPoints(refs(nodes), {{"N", {0, 0}}}, {{"N", 240}}, {{"N", 60}}, 100, 10);
  EXPECT_EQ(points["N"]["a"], (Point{160, 70}));
  EXPECT_EQ(points["N"]["b"], (Point{220, 70}));
  EXPECT_EQ(points["N"]["c"], (Point{280, 70}));
  // An empty port name and an unknown one both give no point, rather than one at the origin.
  EXPECT_FALSE(portPoint(points, "N", ""));
  EXPECT_FALSE(portPoint(points, "N", "z"));

  // Two boxes side by side: the line runs between the facing borders.
  Graph g;
  g.Nodes.push_back(makeNode("A"));
  g.Nodes.push_back(makeNode("B"));
  g.Edges.push_back(makeEdge("A", "association", "B"));
  SVGOptions o;
  o.Positions = {{"A", {0, 0}}, {"B", {400, 0}}};
  // Each position is shifted by 48 on the page: A reaches from 48 to 48 + 230 = 278 and B starts
  // at 400 + 48 = 448, so the line spans just the gap. It is level because both centres lie at 74.
  EXPECT_TRUE(has(render(g, o), "<line x1=\"278.0\" y1=\"74.0\" x2=\"448.0\" y2=\"74.0\" stroke=\"#3a4a5a\" "
                                "stroke-width=\"1.6\"/>"));
}

TEST(SVGEdges, HumanizeAndNotation) {
  struct Case {
    std::string in, want;
  };
  // A blank goes before a capital that follows a small letter or a digit, and before the last
  // capital of a run if a small letter comes next: XMLReader is split before Reader and not inside
  // XML. Underscores become blanks.
  const Case cases[] = {{"derivedFrom", "derived From"}, {"XMLReader", "XML Reader"}, {"Level2Check", "Level2 Check"},
                        {"uses_api", "uses api"},        {"refines_model", "refines model"}, {"traceTo", "trace To"},
                        {"  ", ""},                      {"already spaced Text", "already spaced Text"}};
  for (const Case& c : cases) EXPECT_EQ(humanizeCodeLabel(c.in), c.want) << c.in;

  struct Kind {
    std::string kind;
    bool dashed;
    std::string start, end, label;
  };
  // Only composition and aggregation have a marker at the start of the line, and no kind here has
  // one at both ends. The default label is not always the name of the kind: allocation is labelled
  // allocate, and binding has an equals sign.
  const Kind kinds[] = {{"composition", false, "m-diamond-filled", "", ""},
                        {"aggregation", false, "m-diamond-open", "", ""},
                        {"directed_association", false, "", "m-arrow-open", ""},
                        {"subclassification", false, "", "m-triangle", ""},
                        {"generalization", false, "", "m-triangle", ""},
                        {"realization", true, "", "m-triangle", ""},
                        {"feature_typing", false, "", "m-feature-typing", ""},
                        {"subsetting", false, "", "m-triangle", ""},
                        {"reference_subsetting", false, "", "m-reference-subsetting", ""},
                        {"redefinition", false, "", "m-redefinition", ""},
                        {"dependency", true, "", "m-arrow-open", ""},
                        {"binding", false, "", "", "="},
                        {"flow", false, "", "m-arrow-filled", ""},
                        {"succession_flow", true, "", "m-arrow-filled", ""},
                        {"action_succession", true, "", "m-arrow-open", ""},
                        {"transition", false, "", "m-arrow-open", ""},
                        {"message", false, "", "m-triangle", ""},
                        {"verify", false, "", "m-arrow-open", "«verify»"},
                        {"satisfy", false, "", "m-arrow-open", "«satisfy»"},
                        {"include", false, "", "m-arrow-open", "«include»"},
                        {"allocation", false, "", "m-arrow-open", "«allocate»"},
                        {"association", false, "", "", ""}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    Notation n = notationForEdge(k.kind);
    EXPECT_EQ(n.dashed, k.dashed);
    EXPECT_EQ(n.startMarker, k.start);
    EXPECT_EQ(n.endMarker, k.end);
    EXPECT_EQ(n.defaultLabel, k.label);
  }
}

TEST(SVGContainers, Placement) {
  std::vector<Node> nodes = {makeNode("Empty", "package")};
  MeasureMap none;
  ContainerOverview empty = resolveContainerOverview(refs(nodes), none, none, {}, {});
  ASSERT_EQ(empty.boxes.size(), 1u);
  EXPECT_EQ(empty.boxes[0].Width, 270);
  EXPECT_EQ(empty.boxes[0].Height, 62);

  Node documented = makeNode("D", "package");
  documented.Doc = "A package whose documentation takes two lines of text";
  EXPECT_EQ(containerDocLines(&documented).size(), 2u);
  // A header without documentation is 34 high, as the offsets further down show; two lines of
  // documentation raise it to 70.
  EXPECT_EQ(containerHeader(&documented), 70);

  // Three nodes in two columns: b is 300 wide, so c's column starts 70 to
  // its right; c lies under a, 60 below the taller of a and b.
  std::vector<Node> three = {makeNode("P", "package"), makeNode("c"), makeNode("a"), makeNode("b"),
                             makeNode("Part", "block"), makeNode("under", "block")};
  // These three are listed as c, a, b but placed as a, b, c, so the checks below also show that
  // placement does not follow the order in the graph.
  for (int i = 1; i < 4; ++i) three[i].ParentID = "P";
  three[3].Name = "b" + std::string(49, 'x');
  three[5].ParentID = "Part";  // a block owning a drawn node is drawn around it
  for (int i = 0; i < 12; ++i) items(three[2].Attributes).push_back(svgtest::attr("a" + std::to_string(i)));
  MeasureMap widths, heights;
  for (const Node& n : three) {
    widths[n.ID] = svgNodeWidthFor(n);
    heights[n.ID] = svgNodeHeight(n);
  }
  ContainerOverview o = resolveContainerOverview(refs(three), widths, heights, {}, {});
  ASSERT_EQ(o.boxes.size(), 2u);
  // Owner tells the two sorts of box apart: it is unset for a package and set for a node that is
  // drawn itself and holds others. P is therefore not in toDraw, whose five entries are a, b, c,
  // Part and under.
  EXPECT_FALSE(o.boxes[0].Owner);
  ASSERT_TRUE(o.boxes[1].Owner);
  EXPECT_EQ(o.boxes[1].ID, "Part");
  EXPECT_EQ(o.toDraw.front()->ID, "Part");  // painted under what it holds
  EXPECT_EQ(o.positions["under"].X - o.boxes[1].X, 28);
  // The contents of a node start below the node's own sections, so its full height stands where a
  // package has its header.
  EXPECT_EQ(o.positions["under"].Y - o.boxes[1].Y, heights["Part"] + 28);
  // Offsets from the corner of the box keep these checks free of where the box lands on the page.
  // Here b starts at 28 + 230 + 70 = 328 and the row of c at 34 + 28 + 268 + 60 = 390.
  const double px = o.boxes[0].X, py = o.boxes[0].Y;
  EXPECT_EQ(o.positions["a"].X - px, 28);
  EXPECT_EQ(o.positions["a"].Y - py, 34 + 28);
  EXPECT_EQ(o.positions["b"].X - px, 28 + 230 + 70);
  EXPECT_EQ(o.positions["c"].Y - py, 34 + 28 + 268 + 60);
  EXPECT_EQ(o.toDraw.size(), 5u);
  EXPECT_TRUE(o.positions.contains("under"));

  // Saved position and a saved size of 0 x 500.
  ContainerOverview saved =
      resolveContainerOverview(refs(three), widths, heights, {{"a", {5, 6}}}, {{"P", {0, 500}}});
  // A saved position counts from the corner of its container. In a saved size a 0 stands for a
  // measure that is not set: the height becomes 500, while the width stays as computed.
  EXPECT_EQ(saved.positions["a"].X - saved.boxes[0].X, 5);
  EXPECT_EQ(saved.boxes[0].Height, 500);
  EXPECT_EQ(saved.boxes[0].Width, o.boxes[0].Width);

  // Nested boxes: parent first, depth + 1; a parent cycle ends.
  std::vector<Node> nested = {makeNode("Outer", "package"), makeNode("Inner", "package"), makeNode("X", "package"),
                              makeNode("Y", "package"), makeNode("y1")};
  // X and Y name each other as parent, so neither can be reached from a top-level container. Both
  // are left out, together with y1 inside Y, and only Outer and Inner get a box.
  nested[1].ParentID = "Outer";
  nested[2].ParentID = "Y";
  nested[3].ParentID = "X";
  nested[4].ParentID = "Y";
  ContainerOverview n = resolveContainerOverview(refs(nested), none, none, {}, {});
  ASSERT_EQ(n.boxes.size(), 2u);
  EXPECT_EQ(n.boxes[0].ID, "Outer");
  EXPECT_EQ(n.boxes[0].Depth, 0);
  EXPECT_EQ(n.boxes[1].ID, "Inner");
  EXPECT_EQ(n.boxes[1].Depth, 1);
  EXPECT_FALSE(n.positions.contains("y1"));
}

// The number after ` name="` in an element's text, or -1 without one.
double attrNumber(std::string_view element, std::string_view name) {
  // The leading blank makes the name match as a whole: without it x would also be found in rx, and
  // width in stroke-width.
  const std::string key = " " + std::string(name) + "=\"";
  std::size_t at = element.find(key);
  if (at == std::string_view::npos) return -1;
  return std::stod(std::string(element.substr(at + key.size())));
}

// Every rule, text line and picture a box draws lies inside the rectangle
// of the size the layout reserves for it, whatever sections the node has:
// a text line's baseline keeps room for descenders above the bottom border.
TEST(SVGNodes, EveryLineLiesInsideItsBox) {
  // Each compartment gets one short entry and one of a chosen length, so a case can ask for
  // wrapping; 70 characters are too long for a single line.
  const auto compartments = [](int count, std::size_t entryLength = 8) {
    Node n = makeNode("S", "state", "Controller");
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> entries = {"first", std::string(entryLength, 'e')};
      items(n.Compartments).push_back(Compartment{"section" + std::to_string(i), entries});
    }
    return n;
  };
  const auto withPorts = [](Node n) {
    items(n.Ports).push_back(Port{"power"});
    items(n.Ports).push_back(Port{"data"});
    return n;
  };
  const auto documented = [](Node n) {
    n.Doc = "Keeps the greenhouse within its temperature band by day and by night";
    return n;
  };
  // Parts and references share one list and differ only by a flag. With two of each, p0 and p1 are
  // parts, p2 and p3 references.
  const auto withRows = [](Node n, int attributes, int parts, int references) {
    for (int i = 0; i < attributes; ++i) items(n.Attributes).push_back(svgtest::attr("a" + std::to_string(i), "Real"));
    for (int i = 0; i < parts + references; ++i) {
      Attribute p = svgtest::attr("p" + std::to_string(i), "Heater", "1");
      p.Reference = i >= parts;
      items(n.Parts).push_back(p);
    }
    return n;
  };
  Node parallel = compartments(2);
  parallel.State = StateDetails{};
  parallel.State->IsParallel = true;
  Node pictured = withRows(makeNode("I", "block", "Pictured"), 2, 0, 0);
  MetadataAnnotation logo{"Logo"};
  items(logo.Images).push_back(MetadataImage{"smallImage", "image/png", "data:image/png;base64,AA=="});
  items(logo.Images).push_back(MetadataImage{"fullImage", "image/png", "data:image/png;base64,AA=="});
  items(pictured.Metadata).push_back(logo);

  struct Case {
    std::string what;
    Node node;
  };
  const Case cases[] = {
      {"name only", makeNode("N", "block", "Heater")},
      {"no compartment", compartments(0)},
      {"one compartment", compartments(1)},
      {"two compartments", compartments(2)},
      {"three compartments", compartments(3)},
      {"three compartments of wrapped entries", compartments(3, 70)},
      {"documentation and two compartments", documented(compartments(2))},
      {"ports and two compartments", withPorts(compartments(2))},
      {"documentation, ports and three compartments", withPorts(documented(compartments(3)))},
      {"parts and references", withRows(makeNode("P", "block", "Unit"), 0, 2, 1)},
      {"attributes, parts, references and ports",
       withPorts(withRows(documented(makeNode("P", "block", "Unit")), 3, 2, 2))},
      {"eleven parts", withRows(makeNode("P", "block", "Unit"), 0, 11, 0)},
      {"attributes and two compartments", withRows(compartments(2), 2, 0, 0)},
      {"parallel state of two compartments", parallel},
      {"pictures and attributes", pictured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size comes from the functions the layout uses, and the box is drawn at the origin, so a
    // y read from the markup can be held against h directly.
    const double w = svgNodeWidthFor(c.node), h = svgNodeHeight(c.node);
    std::string out;
    writeNode(out, nullptr, 0, 0, w, h, 0, 0, c.node, SVGOptions{});
    int texts = 0;
    // Each opening angle bracket starts a tag, because one inside a text is escaped. Closing tags
    // are met too, but fit none of the branches.
    for (std::size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
      const std::string_view element = std::string_view(out).substr(at, out.find('>', at) - at);
      if (element.starts_with("<text")) {
        ++texts;
        const double y = attrNumber(element, "y");
        EXPECT_GT(y, 0) << element;
        // The number read is the baseline, with 4 kept free below it: in a box 52 high the last
        // line may stand at 48.
        EXPECT_LE(y + 4, h) << element << " in a box " << h << " high";
      } else if (element.starts_with("<line")) {
        EXPECT_GT(attrNumber(element, "y1"), 0) << element;
        EXPECT_LT(attrNumber(element, "y1"), h) << element << " in a box " << h << " high";
      } else if (element.starts_with("<image")) {
        EXPECT_LE(attrNumber(element, "y") + attrNumber(element, "height"), h) << element;
      }
    }
    // The checks above run only for elements that are found, so without this one a drawing with no
    // text would pass.
    EXPECT_GE(texts, 2);
  }
}

// A box's name line, drawn in bold 13.5, stays between its side margins
// however wide its characters are: a long name is cut to what fits and
// ends in "…", one that fits the widest box is drawn whole (the box grows
// to the name line's width in the bold font, not only to its character
// count).
TEST(SVGNodes, NameLineFitsItsBox) {
  const auto usage = [](std::string name, std::string type, std::string keyword = "requirement") {
    // The keyword is copied here and moved from only in the next statement. The order matters,
    // since a string that has been moved from has no dependable content.
    Node n = makeNode("U", keyword, std::move(name));
    n.UsageKeyword = std::move(keyword);
    n.DeclaredType = std::move(type);
    return n;
  };
  struct Case {
    std::string what;
    Node node;
    bool cut;
  };
  const Case cases[] = {
      {"short name", makeNode("N", "block", "Heater"), false},
      {"capital Ws", makeNode("W", "block", std::string(40, 'W')), true},
      {"capital Ms", makeNode("M", "block", std::string(28, 'M')), true},
      {"lower-case ms and ws", makeNode("m", "block", "mwmwmwmwmwmwmwmwmwmwmwmwmwmwmwmw"), true},
      {"mixed capitals", makeNode("X", "block", "WideMotorHousingWithGearboxMount"), true},
      {"digits", makeNode("D", "block", "Sensor0123456789012345678901234567"), true},
      {"accented letters", makeNode("A", "block", "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ"), true},
      {"usage with its type", usage("temperature", "TemperatureRequirement"), true},
      {"part and its type that fit", usage("irrigation", "IrrigationUnit", "part"), false},
      {"twenty-six mixed characters", makeNode("G", "block", "GreenhouseClimateSensorBox"), false},
      {"capitals and digits that fit", makeNode("C", "block", "HVAC2Controller9Unit"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double w = svgNodeWidthFor(c.node), h = svgNodeHeight(c.node);
    std::string out;
    writeNode(out, nullptr, 0, 0, w, h, 0, 0, c.node, SVGOptions{});
    // The first bold text is taken to be the name line. Its font size is looked for in the part of
    // the tag before the weight, so the drawing has to write the size first.
    const std::size_t at = out.find("font-weight=\"700\"");
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t from = out.find('>', at) + 1;
    const std::string name = out.substr(from, out.find('<', from) - from);
    EXPECT_TRUE(has(out.substr(out.rfind("<text", at), at - out.rfind("<text", at)), "font-size=\"13.5\"")) << out;
    // The width is measured on the text as drawn, so a name that was cut must fit together with
    // its ellipsis.
    EXPECT_LE(textWidth(name, nodesize::kNameFontSize) + nodesize::kInnerMargin, w) << name << " in a box " << w;
    EXPECT_EQ(name.ends_with("…"), c.cut) << name;
  }
}

// The labels under a box's port squares, centred under each square, never
// overlap a neighbour's on the same row nor reach past the box's sides,
// however many ports the box has and however long their texts are.
// Connector labels keep clear of each other, of the boxes and of the
// labels under port squares, stay within the container both ends sit in,
// and lie inside the page, whatever falls on the middle of their lines.
TEST(SVGEdges, LabelsKeepClearAndInsideThePage) {
  struct Box {
    double x, y, width, height;
  };
  // The comparisons are strict, so boxes that only touch do not overlap: one from 0 to 10 and one
  // that starts at 10 pass.
  const auto overlap = [](const Box& a, const Box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  };
  const auto text = [](const std::string& svg, std::size_t at) {
    const std::size_t from = svg.find('>', at) + 1;
    return svg.substr(from, svg.find('<', from) - from);
  };
  const auto withPorts = [](Node n, std::vector<std::string> names) {
    for (std::string& p : names) items(n.Ports).push_back(Port{std::move(p), "", "ReadingPort"});
    return n;
  };
  const auto portEdge = [](std::string s, std::string sp, std::string t, std::string tp, std::string label) {
    Edge e = makeEdge(std::move(s), "association", std::move(t), label);
    e.SourcePort = std::move(sp);
    e.TargetPort = std::move(tp);
    return e;
  };
  struct Case {
    std::string name;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    PositionMap positions;  // of the containers in a package overview
    bool overview = false;
    std::map<std::string, NodeSize, std::less<>> sizes{};
    std::string within{};              // the package every label stays in
    std::vector<std::string> avoid{};  // packages no label lies on
  };
  std::vector<Edge> parallel;
  for (int i = 0; i < 10; ++i) parallel.push_back(makeEdge("A", "association", "B", "link" + std::to_string(i)));
  // The first pair shares package P. In the second pair each node has its own package, which lets
  // a case put a third package, R, between the two ends.
  Node inA = makeNode("A"), inB = makeNode("B");
  inA.ParentID = inB.ParentID = "P";
  Node inP = makeNode("A"), inQ = makeNode("B");
  inP.ParentID = "P";
  inQ.ParentID = "Q";
  const Case cases[] = {
      {"two connectors along the same line",
       {makeNode("A"), makeNode("B")},
       {makeEdge("A", "association", "B", "sensorLink"), makeEdge("A", "flow", "B", "Reading")},
       {{"A", {0, 0}}, {"B", {400, 0}}}},
      {"two crossing connectors",
       {makeNode("A"), makeNode("B"), makeNode("C"), makeNode("D")},
       {makeEdge("A", "association", "D", "first"), makeEdge("C", "association", "B", "second")},
       {{"A", {0, 0}}, {"B", {400, 0}}, {"C", {0, 300}}, {"D", {400, 300}}}},
      {"a box on the middle of the line",
       {makeNode("A"), makeNode("B"), makeNode("C")},
       {makeEdge("A", "association", "B", "across")},
       {{"A", {0, 0}}, {"B", {600, 0}}, {"C", {300, 0}}}},
      {"connectors along the bottom border between port squares",
       {withPorts(makeNode("A", "part", "climate"), {"command", "sensor.output", "sensor.output.reading"}),
        withPorts(makeNode("B", "part", "controller"), {"heaterCommand", "valveCommand", "readings", "reading"})},
       {portEdge("A", "sensor.output", "B", "readings", "sensorLink"),
        portEdge("A", "sensor.output.reading", "B", "reading", "Reading")},
       {{"A", {0, 0}}, {"B", {320, 0}}}},
      {"a connector between ports of one box, over the port labels",
       {withPorts(makeNode("A"), {"p1", "p2", "p3"})},
       {portEdge("A", "p1", "A", "p3", "loop")},
       {{"A", {0, 0}}}},
      {"ten connectors between the same two boxes", {makeNode("A"), makeNode("B")}, parallel,
       {{"A", {0, 0}}, {"B", {400, 0}}}},
      {"two connectors inside a package",
       {makeNode("P", "package"), inA, inB},
       {makeEdge("A", "association", "B", "sensorLink"), makeEdge("A", "flow", "B", "Reading")},
       {},
       true,
       {},
       "P"},
      {"a package between the packages of the two ends",
       {makeNode("P", "package"), makeNode("Q", "package"), makeNode("R", "package"), inP, inQ},
       {makeEdge("A", "association", "B", "across")},
       {{"P", {0, 0}}, {"R", {400, 0}}, {"Q", {800, 0}}},
       true,
       {{"R", {270, 300}}},
       "",
       {"R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g;
    g.Nodes.assign(c.nodes.begin(), c.nodes.end());
    g.Edges = c.edges;
    // In a package overview the positions of a case place the packages; otherwise they place the
    // nodes themselves.
    SVGOptions o;
    (c.overview ? o.ContainerPositions : o.Positions) = c.positions;
    o.PackageOverview = c.overview;
    o.ContainerSizes = c.sizes;
    const std::string svg = render(g, o);
    const std::string_view root = std::string_view(svg).substr(0, svg.find('>'));
    const Box page{0, 0, attrNumber(root, "width"), attrNumber(root, "height")};
    std::vector<Box> boxes, portLabels, labels;
    std::map<std::string, Box> containers;
    for (std::size_t at = svg.find("<g><rect"); at != std::string::npos; at = svg.find("<g><rect", at + 1)) {
      // A node's box is a rect straight after a bare g tag. The 3 skips that tag, whose own
      // closing bracket would otherwise be found first and cut the element short.
      const std::string_view e = std::string_view(svg).substr(at + 3, svg.find('>', at + 3) - at - 3);
      boxes.push_back(Box{attrNumber(e, "x"), attrNumber(e, "y"), attrNumber(e, "width"), attrNumber(e, "height")});
    }
    for (std::size_t at = svg.find("<g data-kavor-kind"); at != std::string::npos;
         at = svg.find("<g data-kavor-kind", at + 1)) {
      // The key in front of the value is 15 characters long, so id is where the value starts.
      // Boxes are kept by ID because the cases name their packages that way.
      const std::size_t id = svg.find("data-kavor-id=\"", at) + 15;
      const std::size_t r = svg.find("<rect", at);
      const std::string_view e = std::string_view(svg).substr(r, svg.find('>', r) - r);
      containers[svg.substr(id, svg.find('"', id) - id)] =
          Box{attrNumber(e, "x"), attrNumber(e, "y"), attrNumber(e, "width"), attrNumber(e, "height")};
    }
    for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
      const std::string_view e = std::string_view(svg).substr(at, svg.find('>', at) - at);
      // Size 9 tells the port labels from other text. Their x is the centre, so the left side is x
      // - w / 2. The box starts 9 above the baseline and is 9 * 1.35 = 12.15 high, which leaves
      // 3.15 below it.
      if (attrNumber(e, "font-size") != 9) continue;
      const double w = textWidth(text(svg, at), 9);
      portLabels.push_back(Box{attrNumber(e, "x") - w / 2, attrNumber(e, "y") - 9, w, 9 * 1.35});
    }
    // A label is its white back and its bold text, whichever is wider.
    const std::string back = "height=\"16\" rx=\"4\"";
    for (std::size_t at = svg.find(back); at != std::string::npos; at = svg.find(back, at + 1)) {
      // The match lies within the rect's tag, so the start of the tag is searched backwards, while
      // the label's text comes after it.
      const std::size_t r = svg.rfind("<rect", at);
      const std::size_t t = svg.find("<text", at);
      const std::string_view e = std::string_view(svg).substr(r, svg.find('>', r) - r);
      const std::string_view te = std::string_view(svg).substr(t, svg.find('>', t) - t);
      const double tw = textWidth(text(svg, t), 11);
      const double cx = attrNumber(te, "x");
      // For example, a back from 100 to 140 and a text 50 wide centred on 120 give a label from 95
      // to 145.
      const double left = std::min(attrNumber(e, "x"), cx - tw / 2);
      const double right = std::max(attrNumber(e, "x") + attrNumber(e, "width"), cx + tw / 2);
      labels.push_back(Box{left, attrNumber(e, "y"), right - left, 16});
    }
    // Each edge in the cases has a label. One that is not drawn or not recognised has to fail
    // here, since the loop below looks only at labels that were found.
    ASSERT_EQ(labels.size(), c.edges.size()) << svg;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const Box& l = labels[i];
      EXPECT_TRUE(l.x >= 0 && l.y >= 0 && l.x + l.width <= page.width && l.y + l.height <= page.height)
          << "label " << i << " leaves the page\n" << svg;
      for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(l, labels[j])) << "labels " << j << " and " << i << "\n" << svg;
      for (const Box& b : boxes) EXPECT_FALSE(overlap(l, b)) << "label " << i << " on a box\n" << svg;
      for (const Box& p : portLabels) EXPECT_FALSE(overlap(l, p)) << "label " << i << " on a port label\n" << svg;
      if (!c.within.empty()) {
        // This comes before the lookup because operator[] would add an empty box for an unknown
        // ID, and the label would be compared with that.
        ASSERT_TRUE(containers.contains(c.within)) << svg;
        const Box& k = containers[c.within];
        EXPECT_TRUE(l.x >= k.x && l.y >= k.y && l.x + l.width <= k.x + k.width && l.y + l.height <= k.y + k.height)
            << "label " << i << " leaves its package\n" << svg;
      }
      for (const std::string& id : c.avoid) {
        ASSERT_TRUE(containers.contains(id)) << svg;
        EXPECT_FALSE(overlap(l, containers[id])) << "label " << i << " on package " << id << "\n" << svg;
      }
    }
  }
}

TEST(SVGNodes, PortLabelsNeverOverlap) {
  // The looks differ in how wide the label texts are. In the mixed one, odd ports have a narrow
  // text and even ports a wide one, so neighbours need unequal room.
  const auto named = [](int i, std::string_view look) {
    const std::string n = std::to_string(i);
    if (look == "short") return Port{"p" + n};
    if (look == "typed") return Port{"command" + n, "", "CommandPort"};
    if (look == "wide") return Port{"WWWMMM" + n, "", "MMMWWWMMMWWWMMM"};
    return Port{i % 2 ? "in" + n : "commandOutput" + n, "", i % 2 ? "" : "ReadingPort"};
  };
  for (std::string_view look : {"short", "typed", "wide", "mixed"}) {
    for (int count = 2; count <= 6; ++count) {
      SCOPED_TRACE(std::string(look) + ", " + std::to_string(count) + " ports");
      std::vector<Node> nodes = {makeNode("B", "block", "Controller")};
      for (int i = 0; i < count; ++i) items(nodes[0].Ports).push_back(named(i, look));
      const double w = svgNodeWidthFor(nodes[0]), h = svgNodeHeight(nodes[0]);
      PortPoints points = computePortPoints(refs(nodes), {{"B", {0, 0}}}, {{"B", w}}, {{"B", h}}, 0, 0);
      std::string out;
      writeNode(out, &points["B"], 0, 0, w, h, 0, 0, nodes[0], SVGOptions{});
      // Each label's extent as [left, right] on its baseline.
      std::map<double, std::vector<std::pair<double, double>>> rows;
      int labels = 0;
      for (std::size_t at = out.find("<text"); at != std::string::npos; at = out.find("<text", at + 1)) {
        const std::string_view element = std::string_view(out).substr(at, out.find('>', at) - at);
        if (attrNumber(element, "font-size") != 9) continue;
        ++labels;
        const std::size_t from = out.find('>', at) + 1;
        const double half = textWidth(out.substr(from, out.find('<', from) - from), 9) / 2;
        const double x = attrNumber(element, "x");
        EXPECT_GE(x - half, 0) << element;
        EXPECT_LE(x + half, w) << element;
        // Labels on one row are written with the same y and so read back as the same number, which
        // lets a double serve as the key.
        rows[attrNumber(element, "y")].push_back({x - half, x + half});
      }
      EXPECT_EQ(labels, count);
      // The title holds the full text of the port, whether or not the visible label was cut to
      // fit.
      for (const Port& p : *nodes[0].Ports) EXPECT_TRUE(has(out, "<title>" + formatPortText(p) + "</title>")) << out;
      // After sorting by left side it is enough to compare each label with the one before it: if
      // no neighbours overlap, no two labels on the row do.
      for (auto& [y, extents] : rows) {
        std::ranges::sort(extents);
        for (std::size_t i = 1; i < extents.size(); ++i)
          EXPECT_LT(extents[i - 1].second, extents[i].first) << "two labels overlap on the row at " << y;
      }
    }
  }
}

TEST(SVGImages, OrderSizeAndPlaceholder) {
  std::vector<SVGImage> images = {{"b"}, {"a"}};
  EXPECT_EQ(sortedImages(images)[0].ID, "a");
  EXPECT_EQ(imageBox(SVGImage{}), (NodeSize{320, 200}));

  struct Case {
    double height;
    std::string first, second;
  };
  // An image with a path but no data gets two lines of text in place of the picture. The first
  // stands 20 below the top, but only 10 in an image just 20 high, and the second follows 15
  // further down.
  const Case cases[] = {{20, "y=\"10.0\"", "y=\"25.0\""}, {200, "y=\"20.0\"", "y=\"35.0\""}};
  for (const Case& c : cases) {
    SVGImage img{"p", 0, 0, 100, c.height, "", "gone.png", ""};
    std::string out;
    writeImage(out, img, 0, 0);
    EXPECT_TRUE(has(out, "<text x=\"8.0\" " + c.first + " font-size=\"11.5\"")) << out;
    EXPECT_TRUE(has(out, "<text x=\"8.0\" " + c.second + " font-size=\"10.5\"")) << out;
  }
  std::string out;
  // With data the alternative text becomes the title, escaped, and a size of 0 is replaced by the
  // default of 320 by 200.
  writeImage(out, SVGImage{"p", 0, 0, 0, 0, "data:x", "", "a<b"}, 0, 0);
  EXPECT_TRUE(has(out, "<title>a&lt;b</title>"));
  EXPECT_TRUE(has(out, "width=\"320.0\" height=\"200.0\""));
}

}  // namespace
}  // namespace kavor::graph
