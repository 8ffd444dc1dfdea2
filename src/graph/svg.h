#pragma once
// The SVG renderer: a finished graph and its presentation options in, one
// standalone SVG document out (diagram, table or sequence diagram), plus a
// report of what it left out. Rendering is a pure function of its inputs:
// it reads no files, keeps no state and never changes the graph, so any
// number of renderings may run at once.
#include <map>
#include <string>
#include <vector>

#include "graph/element_style.h"
#include "graph/graph.h"
#include "graph/layout.h"
#include "graph/node_size.h"
#include "platform/error.h"

namespace kavor::graph {

// A note box on a diagram: a free note of the arrangement, or a model note
// made from an annotation ("annotation::" + its anchor).
struct SVGNote {
  std::string ID{};
  double X = 0;
  double Y = 0;
  double Width = 0;   // 0 or less means 200
  double Height = 0;  // never lower than 76 nor than the text needs
  std::string Text{};
  std::string Color{};
  std::vector<std::string> Links{};  // node ids the note points at
  std::string AnnotationKind{};      // empty for a free note; an annotation kind word
  std::string ShortName{};
  std::string Name{};
  std::string Locale{};
  std::string Language{};
  bool ExplicitKeyword = false;
  friend bool operator==(const SVGNote&, const SVGNote&) = default;
};

// The saved box and colour of a model note.
struct ModelNotePresentation {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
  std::string Color{};
  friend bool operator==(const ModelNotePresentation&, const ModelNotePresentation&) = default;
};

// A picture placed freely on a diagram.
struct SVGImage {
  std::string ID{};
  double X = 0;
  double Y = 0;
  double Width = 0;   // 320 when not above 0
  double Height = 0;  // 200 when not above 0
  std::string Data{};  // a data URI or an image reference
  std::string Path{};  // where the picture was expected; shown when Data is empty
  std::string Alt{};
  friend bool operator==(const SVGImage&, const SVGImage&) = default;
};

struct SVGOptions {
  PositionMap Positions{};  // saved top-left node positions
  std::string Title{};
  bool Frame = false;
  std::string FrameSubtitle{};
  std::string FrameKindLabel{};
  std::string Rendering{};
  bool PackageOverview = false;
  PositionMap ContainerPositions{};  // relative to the element's container
  std::map<std::string, NodeSize, std::less<>> ContainerSizes{};
  std::map<std::string, std::string, std::less<>> NodeColours{};
  std::map<std::string, std::string, std::less<>> EdgeColours{};
  std::map<std::string, ElementStyle, std::less<>> ElementStyles{};
  ElementStyle DefaultStyle{};
  std::vector<SVGNote> Notes{};
  std::map<std::string, ModelNotePresentation, std::less<>> ModelNotePresentations{};
  std::vector<SVGImage> Images{};
  // Above zero, the widest the drawing may be: a wider arrangement is laid
  // out again automatically, its rows broken to fit.
  double MaxWidth = 0;

  // The resolved style of one node or edge.
  ElementStyle styleFor(std::string_view id) const;
};

struct SVGRenderReport {
  // Display labels of drawable nodes left out for want of a saved position.
  std::vector<std::string> LeftOut{};
  // Display labels of package and boundary nodes that were not drawn.
  std::vector<std::string> UndrawnContainers{};
  friend bool operator==(const SVGRenderReport&, const SVGRenderReport&) = default;
};

struct SVGRendering {
  std::string SVG{};
  SVGRenderReport Report{};
};

// A package or boundary: drawn as a frame round its elements in a package
// overview, and not as a box of its own otherwise.
bool isSVGContainerKind(std::string_view kind);

// A null graph fails with "no graph to render"; everything else renders.
platform::Result<std::string> RenderSVG(const Graph* graph, const SVGOptions& options);
platform::Result<SVGRendering> RenderSVGWithReport(const Graph* graph, const SVGOptions& options);
// Lifelines and messages a modeller moved by hand, as the arrangement keeps
// them: a lifeline's centre by participant name, a message's height by
// message name, both in the arrangement's sequence coordinates (the first
// lifeline's centre at 127, the first message at 130).
struct SequenceMoves {
  std::map<std::string, double, std::less<>> ParticipantX{};
  std::map<std::string, double, std::less<>> MessageY{};
};
// One sequence as a framed sequence diagram; never fails.
platform::Result<std::string> RenderSequenceSVG(const Sequence& sequence, const SequenceMoves& moved = {});

// "&", "<", ">" and the double quote as entities; characters XML does not
// allow (C0 controls other than tab, line feed and carriage return, U+FFFE,
// U+FFFF) and invalid UTF-8 as U+FFFD, so a model text can never make the
// document ill-formed. Everything else is kept.
std::string xmlEscape(std::string_view text);
void appendXMLEscaped(std::string& out, std::string_view text);

// "name (id)", the name alone when the id is empty or equal, the id alone
// when the name is empty; both trimmed.
std::string displayLabel(const Node& node);

}  // namespace kavor::graph
