#pragma once
// The pieces of the SVG writers: numbers and escaping, the frame, nodes,
// edges, containers, free pictures, notes and the table. Shared by the
// diagram, table and sequence documents and open to tests; callers outside
// the renderer use svg.h.
#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/svg.h"

namespace kavor::graph {

// Number forms of the documents: coordinates with one decimal (correctly
// rounded, ties to even), stroke widths and radii in shortest round-trip
// form, page sizes as whole numbers.
inline void appendCoord(std::string& out, double v) { fmt::format_to(std::back_inserter(out), "{:.1f}", v); }
inline std::string coord(double v) { return fmt::format("{:.1f}", v); }
inline std::string shortest(double v) { return fmt::format("{}", v); }
inline std::string whole(double v) { return fmt::format("{:.0f}", v); }

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

using MeasureMap = std::unordered_map<std::string, double>;

struct Point {
  double X = 0;
  double Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// An upright rectangle in diagram units.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
// Whether two rectangles share some area (touching edges do not count).
bool overlaps(const Rect& a, const Rect& b);
// Whether `a` lies wholly within `b`.
bool inside(const Rect& a, const Rect& b);

// --- document -------------------------------------------------------------

// The root element opened with the page size.
void writeRoot(std::string& out, double width, double height);
// The eight markers of diagrams, one defs block.
void writeDiagramMarkers(std::string& out);
void writeBackground(std::string& out, double width, double height);
// The view frame with its name tab and, without a subtitle, the kind tab.
void writeFrame(std::string& out, std::string_view title, std::string_view subtitle, std::string_view kindLabel,
                double width, double height);
// The title line of a page without frame (when the title is not blank).
void writeTitleLine(std::string& out, std::string_view title);
// The entry under `id` when isPaintableColour accepts it, exactly as stored.
std::optional<std::string> colourFor(const std::map<std::string, std::string, std::less<>>& colours,
                                     std::string_view id);

// --- nodes ----------------------------------------------------------------

std::string_view stereotypeForNodeKind(std::string_view kind);
// ` stroke-dasharray="7 5"` for a dashed outline, else nothing.
std::string_view dashedAttr(bool dashed);
using PortPositions = std::unordered_map<std::string, Point>;
void writeNode(std::string& out, const PortPositions* ports, double x, double y, double width, double height,
               double offsetX, double offsetY, const Node& node, const SVGOptions& options);

// --- edges ----------------------------------------------------------------

using PortPoints = std::unordered_map<std::string, PortPositions>;
PortPoints computePortPoints(const NodeRefs& toDraw, const PositionMap& positions, const MeasureMap& widths,
                             const MeasureMap& heights, double offsetX, double offsetY);
std::optional<Point> portPoint(const PortPoints& points, const std::string& nodeID, const std::string& port);
// Where the ray from the box centre towards (tx, ty) leaves the box.
Point borderPoint(double cx, double cy, double width, double height, double tx, double ty);

struct Notation {
  bool dashed = false;
  std::string_view startMarker;
  std::string_view endMarker;
  std::string_view defaultLabel;
};
Notation notationForEdge(std::string_view kind);
// "derivedFrom" -> "derived From", "uses_api" -> "uses api".
std::string humanizeCodeLabel(std::string_view text);
// Where a connector's line starts and ends: at its ports' squares, else
// where the line between the two boxes' centres leaves each box.
struct EdgeLine {
  Point Start;
  Point End;
};
EdgeLine edgeLine(const PositionMap& positions, const MeasureMap& widths, const MeasureMap& heights,
                  const PortPoints& ports, double offsetX, double offsetY, const Edge& edge);
// The label a connector shows, cut to 28 characters; empty for none.
std::string edgeLabelText(const Edge& edge);
// A connector label is drawn in a 16 high white back whose top lies 11
// above the text's baseline, the text 11 high, bold and centred.
namespace edgelabel {
inline constexpr double kFontSize = 11;
inline constexpr double kHeight = 16;
inline constexpr double kBaseline = 11;  // from the back's top
}  // namespace edgelabel
// How wide the back behind a connector label is drawn.
double edgeLabelBackWidth(std::string_view label);

// Where a connector's label is drawn: moved by `Shift` from the middle of
// its line, taking the room `Box` (diagram units, offsets aside).
struct EdgeLabelPlace {
  Point Shift;
  Rect Box;
};
using EdgeLabelPlaces = std::unordered_map<const Edge*, EdgeLabelPlace>;
// A connector's line, in diagram units: its straight line, or the corners
// of its way around boxes.
using Route = std::vector<Point>;
using EdgeRoutes = std::unordered_map<const Edge*, Route>;
// The point `share` (0 to 1) of the way along a route.
Point pointAlong(const Route& route, double share);
// How far `p` lies from the nearest point of a route.
double distanceToRoute(const Point& p, const Route& route);
// Draws a connector along its route, its label moved by the place's shift
// from the route's middle.
void writeEdge(std::string& out, const Route& route, double offsetX, double offsetY, const Edge& edge,
               const SVGOptions& options, const EdgeLabelPlace* label = nullptr);

// --- containers -----------------------------------------------------------

struct SVGContainerBox {
  std::string ID;
  std::string Name;
  std::string Kind;
  std::string Doc;
  double Header = 0;
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
  int Depth = 0;
  // A definition or usage holding drawn elements: drawn as its own node,
  // stretched to hold them, rather than as a frame.
  bool Owner = false;
};

struct ContainerOverview {
  PositionMap positions;  // of the nodes drawn as nodes, owners included
  NodeRefs toDraw;        // owners first (outer before inner), then the rest in graph order
  std::vector<SVGContainerBox> boxes;  // parents before their children
};
using NodesByID = std::unordered_map<std::string_view, const Node*>;
// The node a drawing places `node` inside: its parent when that is among
// `byID`, else the nearest node named by a prefix of its identifier (states
// and actions read from the text name their owner only so); "" for none.
std::string_view drawnOwner(const Node& node, const NodesByID& byID);
// The nodes among `nodes` that hold others: frames (packages, subjects) and
// the definitions and usages that are the drawn owner of another of `nodes`.
std::unordered_set<std::string_view> svgContainerIDs(const NodeRefs& nodes);
// Every node is placed inside the box of its parent when that is drawn.
// With `maxWidth` above 0 each level takes no more columns than fit in it
// (one column at least). The elements of a level joined by transitions,
// successions or flows among `edges` are placed in the order of that flow
// (`flowLayers`), the others in a grid.
ContainerOverview resolveContainerOverview(const NodeRefs& nodes, const MeasureMap& widths,
                                           const MeasureMap& heights, const PositionMap& containerPositions,
                                           const std::map<std::string, NodeSize, std::less<>>& containerSizes,
                                           double maxWidth = 0, const std::vector<Edge>& edges = {});
// The dashed rules between the regions of a parallel state drawn round
// them: one between each two neighbouring regions, across the state below
// its `header`, upright when the regions stand side by side and across
// when they are stacked.
struct RegionRule {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
std::vector<RegionRule> regionRules(const Rect& state, double header, std::vector<Rect> regions);
void writeRegionRules(std::string& out, double offsetX, double offsetY, const std::string& stateID,
                      const std::vector<RegionRule>& rules);
std::vector<std::string> containerDocLines(const Node* node);
double containerHeader(const Node* node);
void writeContainer(std::string& out, double offsetX, double offsetY, const SVGContainerBox& box);

// --- placement -------------------------------------------------------------

// Where a diagram's nodes are drawn and how large, before any offset: the
// drawn nodes (in painting order), their top-left corners and sizes (an
// owner's size is that of the box holding its elements), and the container
// boxes. Nodes left out (a saved arrangement without them) are named in
// `report`.
struct DiagramPlacement {
  PositionMap positions;
  NodeRefs toDraw;
  MeasureMap widths;
  MeasureMap heights;
  std::vector<SVGContainerBox> boxes;
};
DiagramPlacement placeDiagram(const Graph& graph, const SVGOptions& options, std::string_view kind,
                              SVGRenderReport& report);

// --- connector routes -------------------------------------------------------

// A drawn box (a node's, an owner's or a frame's), in diagram units, with
// the drawn owners holding it, innermost first.
struct DrawnBox {
  std::string_view ID;
  Rect Area;
  std::vector<std::string_view> Holders;
};
std::vector<DrawnBox> drawnBoxes(const Graph& graph, const DiagramPlacement& placed);
// A drawing of more boxes than this draws its connectors straight: routing
// each around that many would cost more than the rest of the drawing.
inline constexpr std::size_t kMostRoutedBoxes = 200;
// The route of each connector between drawn boxes: its straight line
// (`edgeLine`) where that enters no box other than its ends and the boxes
// holding them, else horizontal and vertical segments around those boxes
// from the border of one end (or its port) to the other's, fewest bends on
// the shortest way; the straight line where no such way is found.
EdgeRoutes routeEdges(const Graph& graph, const DiagramPlacement& placed);

// --- connector labels -------------------------------------------------------

// Places the labels of the connectors between drawn nodes, in the order of
// the graph's edges: each at the first of a few places along and beside its
// line (the middle first, then along it either way; where no other line lies
// nearer first) that overlaps no label placed before it, no node
// box, no port square or label under one and no container holding neither
// end, and that lies inside the innermost drawn container holding both
// ends; failing that, the first such place clear of labels alone, else the
// middle. `containers` are the drawn container boxes (package overview), in
// diagram units.
EdgeLabelPlaces placeEdgeLabels(const Graph& graph, const NodeRefs& toDraw, const PositionMap& positions,
                                const MeasureMap& widths, const MeasureMap& heights,
                                const std::vector<SVGContainerBox>& containers, const EdgeRoutes& routes);

// --- free pictures ---------------------------------------------------------

std::vector<SVGImage> sortedImages(const std::vector<SVGImage>& images);
NodeSize imageBox(const SVGImage& image);
void writeImage(std::string& out, const SVGImage& image, double offsetX, double offsetY);

// --- notes ----------------------------------------------------------------

struct NoteBox {
  std::vector<std::string> lines;
  double width = 0;
  double height = 0;
};
NoteBox noteBox(const SVGNote& note);
std::vector<std::string> noteTextLines(std::string_view text, double width);
// "«comment»", "«doc»", "«rep»" or nothing.
std::optional<std::string> annotationStereotype(const SVGNote& note);
std::vector<SVGNote> commentNotes(const Graph* graph, const NodeRefs& drawn,
                                  const std::vector<SVGContainerBox>& containers, const PositionMap& positions,
                                  const MeasureMap& widths,
                                  const std::map<std::string, ModelNotePresentation, std::less<>>& saved);
std::vector<SVGNote> sortedNotes(const std::vector<SVGNote>& notes);
void writeNote(std::string& out, double offsetX, double offsetY, const SVGNote& note);
void writeNoteAt(std::string& out, double x, double y, const SVGNote& note, const NoteBox& box);
void writeAnnotationNode(std::string& out, const std::vector<std::string>& lines, double x, double y, double width,
                         double height, const SVGNote& note);
void writeNoteLeaders(std::string& out, const std::vector<SVGNote>& notes, const PositionMap& positions,
                      const MeasureMap& widths, const MeasureMap& heights,
                      const std::unordered_set<std::string>& drawn, double offsetX, double offsetY);

// --- table and sequence ------------------------------------------------------

NodeRefs nonPackageNodes(const Graph& graph);
std::string renderTableSVG(const Graph& graph, const SVGOptions& options);
// More than n characters: the first n - 1 and "…".
std::string truncate(std::string_view text, std::size_t n);

}  // namespace kavor::graph
