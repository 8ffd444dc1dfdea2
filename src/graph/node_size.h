#pragma once
// The node-size model of diagrams: every box's width and height follow from
// its content alone, measured with a fixed width per character (Unicode code
// points) instead of a font engine. The renderer, the automatic layout, the
// package overview, the table and the notes all measure with it, so a box
// drawn always fits the room the layout reserved for it.
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"

namespace kavor::graph {

// A top-left position or a size, in diagram units.
struct NodePosition {
  double X = 0;
  double Y = 0;
  friend bool operator==(const NodePosition&, const NodePosition&) = default;
};
struct NodeSize {
  double Width = 0;
  double Height = 0;
  friend bool operator==(const NodeSize&, const NodeSize&) = default;
};

namespace nodesize {
inline constexpr double kCharWidth = 6.6;
inline constexpr double kInnerMargin = 24;
inline constexpr double kMinWidth = 230;
inline constexpr double kMaxWidth = 300;
inline constexpr double kPointSize = 22;
inline constexpr double kBarWidth = 70;  // a fork or join
inline constexpr double kBarHeight = 8;
inline constexpr double kDiamondSize = 30;  // a decision or merge
inline constexpr double kNameFontSize = 13.5;  // the bold name line
inline constexpr std::size_t kRowsPerSection = 10;
inline constexpr int kLinesPerRow = 2;

// The vertical metrics of a box, from its top: the kind and name lines,
// then sections that each start with a rule. Text positions are baselines.
inline constexpr double kKindBaseline = 16;
inline constexpr double kNameBaseline = 33;
inline constexpr double kNameBlock = 45;        // the first section's rule
inline constexpr double kRuleToLine = 15;       // rule to the first text line or picture
inline constexpr double kRuleToTitle = 14;      // rule to a titled section's title
inline constexpr double kRuleToTitledRow = 32;  // rule to the first row under that title
inline constexpr double kRowStep = 18;
inline constexpr double kDocStep = 16;
inline constexpr double kImageGap = 8;          // below each picture
inline constexpr double kDocEnd = 7;            // past where a next documentation line would go
inline constexpr double kSectionEnd = 3;        // likewise, after attributes and pictures
inline constexpr double kParallelBand = 26;     // the «parallel» rule and its keyword
inline constexpr double kBottomMargin = 7;
inline constexpr double kPortsLine = 16;        // the "ports: …" line, kept at the bottom
inline constexpr double kPortsBaseline = 8;     // that line's baseline above the bottom
// The labels under port squares on the bottom border, below the box.
inline constexpr double kPortLabelFontSize = 9;
inline constexpr double kPortLabelBaseline = 15;  // the first row's baseline below the border
inline constexpr double kPortLabelRowStep = 11;   // from the first row to the second
inline constexpr double kPortLabelGap = 6;        // at least between two labels of a row
}  // namespace nodesize

// Whether a node is drawn as a small point (a pseudo state, an activity's
// "done" or an n-ary connection point), 22 x 22 whatever its content.
bool isPointNode(const Node& node);
// Where a flow starts (an initial pseudo state, an activity's start) and
// where it ends (a final one, "done"), by the name the reading gives them.
bool isInitialNode(const Node& node);
bool isFinalNode(const Node& node);
// Whether a node is drawn as a control symbol: a fork or join as a bar, a
// decision or merge as a diamond, the sizes below whatever its content.
bool isControlNode(const Node& node);

// One thing a box shows below its kind and name lines, at `Y` from the
// box's top: a rule across the box, a text line (`Y` its baseline) or a
// picture (`Y` its top, `Image` one of the node's own).
struct BoxLine {
  enum class Look { Rule, ParallelRule, Doc, Title, Row, Overflow, Parallel, Image };
  Look What = Look::Row;
  double Y = 0;
  std::string Text;
  const MetadataImage* Image = nullptr;
};
// Everything a box `width` wide shows below its name line, top to bottom,
// and the height that holds it (and the "ports: …" line when the node has
// ports). The drawing writes these lines and the node size takes this
// height, so no line lies outside its box.
struct BoxLayout {
  std::vector<BoxLine> Lines;
  double Height = 0;
};
BoxLayout boxLayout(const Node& node, double width);

// A box's width: room for its longest text line (counted in characters)
// and for its whole name line in the bold font, within 230 to 300.
double svgNodeWidthFor(const Node& node);
double svgNodeHeight(const Node& node);
// Characters per text line of a box `width` wide: 31 at 230, 41 at 300.
int maxTextChars(double width);
// How wide `text` is drawn at `fontSize`, never less than in the widest
// common bold sans-serif fonts: each character counts as its class's widest
// (narrow strokes, lower case and digits, capitals, M W m w @ %); anything
// beyond ASCII counts as the widest class.
double textWidth(std::string_view text, double fontSize);
// The longest start of `text` that, ending in "…" when cut, is at most
// `room` wide at `fontSize`.
std::string cutToWidth(std::string_view text, double room, double fontSize);

// The name line uncut: name, declared type (not on a definition),
// multiplicity and value, as in "irrigation : IrrigationUnit".
std::string nameLineText(const Node& node);
// The name line cut to fit between the side margins of a box `width` wide
// in the bold font it is drawn in.
std::string nameLine(const Node& node, double width);

// The label under one port's square: its text, cut to its room, and its
// row (0 right under the border, 1 below that).
struct PortLabel {
  std::string Text;
  int Row = 0;
};
// The labels of a box's ports, which sit evenly along its bottom border (the
// i-th of n at (i + 1) / (n + 1) of `width`), each centred under its square.
// All stay on one row, whole, when every label fits between its neighbours;
// otherwise they alternate between two rows, which doubles each one's room,
// and a label wider than its room is cut with "…". No two labels of a row
// overlap and none reaches past the box's sides.
std::vector<PortLabel> portLabels(const List<Port>& ports, double width);

// ":" for typing and anything unknown, ":>" subsetting, ":>>" redefinition,
// "::>" reference subsetting.
std::string_view featureRelationToken(std::string_view relation);
// "in speed : Real", "mass :>> Mass = 10".
std::string formatAttributeText(const Attribute& attribute);
// "wheels : Wheel [4]": the type's last segment, the multiplicity in brackets.
std::string formatPartText(const Attribute& part);
// "p : ~FuelPort".
std::string formatPortText(const Port& port);
// Every port text joined by ", ".
std::string portNames(const List<Port>& ports);
// "[1] .. [0..*]", "[1]", or "".
std::string combineMultiplicity(const Edge& edge);

// Number of code points, and the first `n` code points of a text.
std::size_t charCount(std::string_view text);
std::string_view firstChars(std::string_view text, std::size_t n);
// The text cut to its first n - 1 characters and "…" when it has more than
// `limit` characters.
std::string cutText(std::string_view text, std::size_t limit, std::size_t keep);

// Greedy word wrap at `width` characters into at most `maxLines` lines; a
// word longer than a line is cut with "…", and a last line after which
// words remain ends in "…".
std::vector<std::string> wrapText(std::string_view text, int width, int maxLines);
// Documentation wrapped to a box `width` wide, never dropping a word.
std::vector<std::string> nodeDocLines(std::string_view doc, double width);
// 40 for role "smallImage", else 120.
double svgMetadataImageHeight(const MetadataImage& image);
// The part rows whose Reference flag is `reference`, in order.
std::vector<Attribute> partsByOwnership(const List<Attribute>& parts, bool reference);

}  // namespace kavor::graph
