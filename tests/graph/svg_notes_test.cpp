/*
 * Checks how notes are sized, wrapped, coloured, placed beside what they describe and joined to it
 * by dashed lines. One test measures and draws single notes with no graph behind them. The other
 * passes a graph with fixed positions and widths to commentNotes, then hands the notes it returns
 * to writeNoteLeaders, which draws a line for their Links. Expected places are worked out from the
 * box sizes given here, so changing a width, a gap or the smallest note height shifts many of them
 * at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/svg_draw.h"
#include "svg_test_support.h"

namespace kavor::graph {
namespace {

using svgtest::makeNode;
using svgtest::refs;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each target string fills all three fields of its AnnotationTarget. The text is one short word,
// so a note keeps the 76 height that the stacking cases count on.
Annotation annotation(std::string anchor, std::string kind, std::vector<std::string> targets, std::string name = "") {
  Annotation a;
  a.Anchor = std::move(anchor);
  a.Kind = std::move(kind);
  a.Name = std::move(name);
  std::vector<AnnotationTarget> list;
  for (std::string& t : targets) list.push_back(AnnotationTarget{t, t, t});
  a.Targets = std::move(list);
  a.Text = "text";
  return a;
}

TEST(SVGNotes, BoxesAndLines) {
  NoteBox empty = noteBox(SVGNote{});
  EXPECT_EQ(empty.width, 200);
  EXPECT_EQ(empty.height, 76);
  EXPECT_TRUE(empty.lines.empty() || empty.lines == std::vector<std::string>{""});
  std::string out;
  writeNote(out, 0, 0, SVGNote{});
  // An empty note may measure as no lines or as one empty line; either way no text element may be
  // drawn.
  EXPECT_FALSE(has(out, "<text"));

  std::vector<std::string> lines = noteTextLines(std::string(29, 'a') + " b " + std::string(40, 'c'), 200);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(29, 'a'));  // 30 characters per line: "aaa b" would be 31
  // The 40 c's exceed a whole line, so they are cut to 29 plus the ellipsis, 30 characters again.
  EXPECT_EQ(lines[2], std::string(29, 'c') + "…");

  struct Case {
    std::string colour, fill, border;
  };
  // A hex colour also tints the fill: black gives 78% of each default channel, as 255 * 0.78 = 199
  // = c7. A named colour changes only the border. Text that is no colour falls back to both
  // defaults, so a quote or angle bracket never reaches the attribute.
  const Case cases[] = {{"red", "#fffdf5", "red"},
                        {"#000000", "#c7c5bf", "#000000"},
                        {"a\"b", "#fffdf5", "#d9c79a"},
                        {"<", "#fffdf5", "#d9c79a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    SVGNote note;
    note.Color = c.colour;
    std::string drawn;
    writeNote(drawn, 0, 0, note);
    EXPECT_TRUE(has(drawn, "fill=\"" + c.fill + "\" stroke=\"" + c.border + "\"")) << drawn;
  }
}

TEST(SVGNotes, ModelNotes) {
  std::vector<Node> nodes = {makeNode("A"), makeNode("B")};
  PositionMap positions = {{"A", {0, 0}}, {"B", {0, 400}}};
  MeasureMap widths = {{"A", 230}, {"B", 230}};

  // ids, places and labels run in parallel, one entry for each expected note; only the length of
  // ids is checked before the loop indexes all three.
  struct Case {
    std::string what;
    std::vector<Annotation> annotations;
    std::vector<Annotation> comments;
    std::map<std::string, ModelNotePresentation, std::less<>> saved;
    std::vector<std::string> ids;
    std::vector<NodePosition> places;
    std::vector<std::string> labels;
  };
  Annotation keyword = annotation("A::Note1", "comment", {"A"}, "Note1");
  keyword.ExplicitKeyword = true;
  Annotation second = annotation("A::Note2", "comment", {"A"});
  Annotation plain = annotation("A::plain", "comment", {"A"});
  Annotation anonymousDoc = annotation("A::#doc", "documentation", {"A"});
  Annotation namedDoc = annotation("A::Spec", "documentation", {"A"}, "Spec");
  Annotation offDiagram = annotation("X::c", "comment", {"X"});
  Annotation comment;
  comment.Anchor = "B::c";
  comment.Target = "B";
  comment.TargetID = "B";
  Annotation untargeted;
  untargeted.Anchor = "root::c";
  // A note stands 28 to the right of its node, so 230 + 28 = 258. The next one goes 12 below the
  // bottom of the one before: 0 + 76 + 12 = 88, or 10 + 100 + 12 = 122 under the saved box.
  std::vector<Case> cases = {
      {"keyword comment beside its node", {keyword}, {}, {}, {"annotation::A::Note1"}, {{258, 0}}, {"«comment»"}},
      {"second comment 12 below the first", {keyword, second}, {}, {},
       {"annotation::A::Note1", "annotation::A::Note2"}, {{258, 0}, {258, 76 + 12}}, {"«comment»", ""}},
      {"plain comment has no label", {plain}, {}, {}, {"annotation::A::plain"}, {{258, 0}}, {""}},
      {"anonymous documentation makes no note", {anonymousDoc}, {}, {}, {}, {}, {}},
      {"named documentation", {namedDoc}, {}, {}, {"annotation::A::Spec"}, {{258, 0}}, {"«doc»"}},
      {"targets off the diagram", {offDiagram}, {}, {}, {}, {}, {}},
      {"saved box stays, later notes avoid it", {keyword, second}, {},
       {{"annotation::A::Note1", {258, 10, 200, 100, ""}}},
       {"annotation::A::Note1", "annotation::A::Note2"}, {{258, 10}, {258, 122}}, {"«comment»", ""}},
      {"annotations win over comments", {keyword}, {comment}, {}, {"annotation::A::Note1"}, {{258, 0}}, {"«comment»"}},
      {"comments alone become comment notes", {}, {comment, untargeted}, {}, {"annotation::B::c"}, {{258, 400}},
       {"«comment»"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g;
    for (const Node& n : nodes) g.Nodes.push_back(n);
    // Assigned only when the case has entries, so the comments-alone case leaves Annotations at
    // its default.
    if (!c.annotations.empty()) g.Annotations = c.annotations;
    if (!c.comments.empty()) g.Comments = c.comments;
    std::vector<SVGNote> notes = commentNotes(&g, refs(nodes), {}, positions, widths, c.saved);
    ASSERT_EQ(notes.size(), c.ids.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].ID, c.ids[i]);
      EXPECT_EQ((NodePosition{notes[i].X, notes[i].Y}), c.places[i]);
      // A note without a label compares as the empty string.
      EXPECT_EQ(annotationStereotype(notes[i]).value_or(""), c.labels[i]);
    }
  }

  // Beside a container there is no leader line; to a drawn node one.
  Graph g;
  g.Nodes.push_back(makeNode("A"));
  g.Annotations = std::vector<Annotation>{annotation("P::c", "comment", {"P"}), keyword};
  std::vector<SVGContainerBox> boxes = {{"P", "P", "package", "", 34, 500, 0, 270, 62, 0}};
  std::vector<SVGNote> notes = commentNotes(&g, refs(nodes), boxes, positions, widths, {});
  ASSERT_EQ(notes.size(), 2u);
  // The same gap applies beside a container: 500 + 270 + 28 = 798.
  EXPECT_EQ((NodePosition{notes[0].X, notes[0].Y}), (NodePosition{798, 0}));
  EXPECT_TRUE(notes[0].Links.empty());
  EXPECT_EQ(notes[1].Links, std::vector<std::string>{"A"});
  std::string out;
  writeNoteLeaders(out, notes, positions, widths, {{"A", 52}, {"B", 52}}, {"A"}, 0, 0);
  // The leader follows the line between the centres, (358, 38) and (115, 26), cut at the facing
  // borders: at x = 258 it gives 26 + 143 * 12 / 243 = 33.1.
  EXPECT_EQ(out,
            "<line data-kavor-note-leader=\"annotation::A::Note1-&gt;A\" x1=\"258.0\" y1=\"33.1\" x2=\"230.0\" "
            "y2=\"31.7\" stroke=\"#3a4a5a\" stroke-width=\"1.6\" stroke-dasharray=\"6 5\"/>");
  // No leader to a node that is not drawn.
  std::string none;
  // A still has a position and a size here; the empty set of drawn nodes alone holds the line
  // back.
  writeNoteLeaders(none, notes, positions, widths, {{"A", 52}}, {}, 0, 0);
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace kavor::graph
