/*
 * Works out where nested diagram elements go and writes container frames, region rules and free
 * pictures as SVG text. resolveContainerOverview files the nodes under their owners, lifts flow
 * edges to the container where their ends part, and lets Placer lay out the tree from the inside
 * out, since a container's size depends on its content. Positions in that tree are relative to the
 * holding container; walk then adds them up into absolute boxes and positions. The write functions
 * append to the given string and shift each coordinate by the caller's offset.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>

#include "graph/svg_draw.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

// Margin kept at the sides and bottom of a container and below its header. The top level has none.
constexpr double kInset = 28;
// Also the width containerDocLines wraps documentation to, so changing it can change header
// heights.
constexpr double kMinWidth = 270;
constexpr double kColumnGap = 70;
constexpr double kRowGap = 60;

struct Layout;
// An element inside a Layout, placed relative to that layout's top-left corner. For a container,
// width and height repeat those of `sub`.
struct Item {
  const Node* node = nullptr;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::unique_ptr<Layout> sub;  // set for a container
};
// One container's size and content. `header` is the height above the content, measured from the
// container's top edge.
struct Layout {
  const Node* node = nullptr;  // none for the top level
  double width = 0;
  double height = 0;
  double header = 0;
  std::vector<Item> items;
};

// Holds references to the caller's maps and string views of node IDs, so the maps and the nodes
// must outlive it. In all its placing methods a `room` of 0 or less means no width limit.
struct Placer {
  const MeasureMap& widths;
  const MeasureMap& heights;
  const PositionMap& savedPositions;
  const std::map<std::string, NodeSize, std::less<>>& savedSizes;
  std::unordered_map<std::string_view, NodeRefs> children;
  NodeRefs top;
  std::unordered_set<std::string_view> containers;
  // IDs of the containers being laid out at the moment, from the outermost inwards; meeting one
  // again means that the nesting runs in a circle.
  std::unordered_set<std::string_view> path;
  // The steps of a flow among the elements of each container ("" for the
  // top level), each end lifted to the element of that container holding it.
  std::unordered_map<std::string_view, std::vector<FlowLink>> flows;

  // Above an owner's content lie its own lines (stereotype, name, entry,
  // do, exit, features); above a frame's its title and documentation.
  double header(const Node* container) const {
    if (container == nullptr) return 0;
    if (isSVGContainerKind(container->Kind)) return containerHeader(container);
    auto h = heights.find(container->ID);
    return h == heights.end() ? svgNodeHeight(*container) : h->second;
  }
  // Needs a container: unlike header(), it does not accept null.
  double minWidth(const Node* container) const {
    if (isSVGContainerKind(container->Kind)) return kMinWidth;
    auto w = widths.find(container->ID);
    return std::max(kMinWidth, w == widths.end() ? svgNodeWidthFor(*container) : w->second);
  }

  // A square grid in name order, no more columns than fit in `room`.
  static void placeGrid(Layout& into, double p, double g, double room) {
    const std::size_t k = into.items.size();
    // The square root rounded up: 5 items give 3 columns and then 2 rows, and no items give 1
    // column and 0 rows.
    std::size_t columns = k < 2 ? 1 : static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(k))));
    std::vector<double> colWidth;
    // Fewer columns send items to other columns, so the widths are measured afresh on each try. A
    // single column is accepted even when too wide, which also keeps the count from reaching 0.
    for (;; --columns) {
      colWidth.assign(columns, 0);
      for (std::size_t i = 0; i < k; ++i) {
        colWidth[i % columns] = std::max(colWidth[i % columns], into.items[i].width);
      }
      // Both insets are counted because `room` is measured over the container's whole width.
      double wide = 2 * p + kColumnGap * static_cast<double>(columns - 1);
      for (double w : colWidth) wide += w;
      if (room <= 0 || columns == 1 || wide <= room) break;
    }
    const std::size_t rows = (k + columns - 1) / columns;
    std::vector<double> rowHeight(rows, 0);
    for (std::size_t i = 0; i < k; ++i) {
      rowHeight[i / columns] = std::max(rowHeight[i / columns], into.items[i].height);
    }
    std::vector<double> colStart(columns, 0), rowStart(rows, 0);
    // Starts are counted without the inset: columns 100 and 150 wide begin at 0 and 170.
    for (std::size_t c = 1; c < columns; ++c) colStart[c] = colStart[c - 1] + colWidth[c - 1] + kColumnGap;
    for (std::size_t r = 1; r < rows; ++r) rowStart[r] = rowStart[r - 1] + rowHeight[r - 1] + kRowGap;
    for (std::size_t i = 0; i < k; ++i) {
      into.items[i].x = colStart[i % columns] + p;
      into.items[i].y = g + p + rowStart[i / columns];
    }
  }

  // The regions of a parallel state side by side, or stacked where a row
  // would not fit in `room`, so that a rule can run between each two.
  static void placeRegions(Layout& into, double p, double g, double room) {
    double wide = 2 * p;
    for (const Item& item : into.items) wide += item.width;
    // The empty case is set apart because size() - 1 would wrap round to a huge unsigned number.
    wide += kColumnGap * static_cast<double>(into.items.empty() ? 0 : into.items.size() - 1);
    // All or nothing: if the full row is too wide, every region is stacked, none sharing a row.
    const bool row = room <= 0 || wide <= room;
    double x = p, y = g + p;
    for (Item& item : into.items) {
      item.x = x;
      item.y = y;
      if (row) {
        x += item.width + kColumnGap;
      } else {
        y += item.height + kRowGap;
      }
    }
  }

  // Layered in the order of the flow (`flowLayers`), each layer a row
  // centred under the widest, broken where it would not fit in `room`.
  static void placeFlow(Layout& into, const NodeRefs& kids, const std::vector<FlowLink>& links, double p, double g,
                        double room) {
    std::unordered_map<const Node*, Item*> itemOf;
    // The pointers lead into `into.items`, so that vector must not grow or be reordered while they
    // are in use.
    for (Item& item : into.items) itemOf.emplace(item.node, &item);
    const double fit = room > 0 ? room - 2 * p : std::numeric_limits<double>::infinity();
    std::vector<NodeRefs> layers = flowLayers(kids, links);
    // A node the layers left out (one sharing another's identifier) goes
    // in a row of its own at the end.
    std::unordered_set<const Node*> layered;
    for (const NodeRefs& layer : layers) layered.insert(layer.begin(), layer.end());
    NodeRefs rest;
    for (const Item& item : into.items) {
      if (!layered.contains(item.node)) rest.push_back(item.node);
    }
    if (!rest.empty()) layers.push_back(std::move(rest));
    std::vector<std::vector<Item*>> rows;
    for (const NodeRefs& layer : layers) {
      rows.emplace_back();
      double wide = 0;
      for (const Node* n : layer) {
        Item* item = itemOf.at(n);
        // A break needs a row that already holds something, so an item wider than `fit` still gets
        // a row. With `fit` 300, items 120 and 100 wide share a row (120 + 70 + 100 = 290), and a
        // third of 90 starts the next.
        if (!rows.back().empty() && wide + kColumnGap + item->width > fit) {
          rows.emplace_back();
          wide = 0;
        }
        wide += (rows.back().empty() ? 0 : kColumnGap) + item->width;
        rows.back().push_back(item);
      }
    }
    std::vector<double> widths;
    double widest = 0;
    for (const auto& row : rows) {
      double wide = 0;
      for (const Item* item : row) wide += (wide > 0 ? kColumnGap : 0) + item->width;
      widths.push_back(wide);
      widest = std::max(widest, wide);
    }
    double y = g + p;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Centring: if the widest row is 500, a row of 200 starts 150 further right than the inset.
      double x = p + (widest - widths[r]) / 2;
      double tallest = 0;
      for (Item* item : rows[r]) {
        item->x = x;
        item->y = y;
        x += item->width + kColumnGap;
        tallest = std::max(tallest, item->height);
      }
      y += tallest + kRowGap;
    }
  }

  // Lays out one container, or the top level when null. Each nested container is laid out before
  // its parent places it, because the placing methods need final widths and heights.
  std::unique_ptr<Layout> layout(const Node* container, double room) {
    auto result = std::make_unique<Layout>();
    result->node = container;
    const double p = container ? kInset : 0;
    const double g = header(container);
    result->header = g;
    // Stops endless recursion: a container met again inside itself becomes an empty box of least
    // size. The ID stays in `path`, as the outer call that put it there removes it.
    if (container && !path.insert(container->ID).second) {
      result->width = minWidth(container);
      result->height = kInset + g;
      return result;
    }
    NodeRefs kids;
    if (container) {
      if (auto it = children.find(container->ID); it != children.end()) kids = sortedByName(it->second);
    } else {
      kids = sortedByName(top);
    }
    for (const Node* kid : kids) {
      Item item;
      item.node = kid;
      if (containers.contains(kid->ID)) {
        // The nested container loses an inset on either side. The floor of 1 matters because 0
        // would mean no limit: a room of 50 would give -6, and becomes 1, which forces a single
        // column.
        item.sub = layout(kid, room > 0 ? std::max(1.0, room - 2 * kInset) : 0);
        item.width = item.sub->width;
        item.height = item.sub->height;
      } else {
        auto w = widths.find(kid->ID);
        auto h = heights.find(kid->ID);
        item.width = w == widths.end() ? svgNodeWidthFor(*kid) : w->second;
        item.height = h == heights.end() ? svgNodeHeight(*kid) : h->second;
      }
      result->items.push_back(std::move(item));
    }

    double right = 0, bottom = g;
    auto flow = flows.find(container ? std::string_view(container->ID) : std::string_view());
    // A parallel state is tested first, so its regions keep their side-by-side or stacked order
    // even when flow steps join them.
    if (container && container->State && container->State->IsParallel) {
      placeRegions(*result, p, g, room);
    } else if (flow != flows.end()) {
      placeFlow(*result, kids, flow->second, p, g, room);
    } else {
      placeGrid(*result, p, g, room);
    }
    // Saved positions replace the computed ones before the extent is measured, so a container
    // grows to the right and downwards round an element that was moved.
    for (Item& item : result->items) {
      if (auto saved = savedPositions.find(item.node->ID); saved != savedPositions.end()) {
        item.x = saved->second.X;
        item.y = saved->second.Y;
      }
      right = std::max(right, item.x + item.width);
      bottom = std::max(bottom, item.y + item.height);
    }
    if (!container) {
      result->width = right;
      result->height = bottom;
      return result;
    }
    // `right` and `bottom` already include the near inset, so only the far one is added. With a
    // header of 34, a lone child of 200 by 100 sits at 28, 62 and gives 256 by 190, widened to
    // 270. An empty frame is 62 high.
    result->width = std::max(minWidth(container), p + right);
    result->height = std::max(g + p, p + bottom);
    // A saved size wins even when smaller than the content, each dimension by itself; 0 or less
    // keeps the computed value.
    if (auto size = savedSizes.find(container->ID); size != savedSizes.end()) {
      if (size->second.Width > 0) result->width = size->second.Width;
      if (size->second.Height > 0) result->height = size->second.Height;
    }
    path.erase(container->ID);
    return result;
  }
};

// `x` and `y` are the absolute top-left corner of `layout`. A box is added before those inside it,
// so `out.boxes` runs from outer to inner.
void walk(const Layout& layout, double x, double y, int depth, ContainerOverview& out) {
  if (layout.node) {
    const Node& n = *layout.node;
    const bool owner = !isSVGContainerKind(n.Kind);
    out.boxes.push_back(SVGContainerBox{n.ID, n.Name, n.Kind, n.Doc, layout.header, x, y, layout.width,
                                        layout.height, depth, owner});
    // Frames appear in `boxes` alone; an owner also needs a position because it is listed in
    // `toDraw` as a node.
    if (owner) out.positions[n.ID] = NodePosition{x, y};
  }
  for (const Item& item : layout.items) {
    if (item.sub) {
      walk(*item.sub, x + item.x, y + item.y, depth + 1, out);
    } else {
      out.positions[item.node->ID] = NodePosition{x + item.x, y + item.y};
    }
  }
}

}  // namespace

bool isSVGContainerKind(std::string_view kind) { return kind == nodekind::Package || kind == "boundary"; }

// The known parent if the node names one other than itself, else the longest known prefix of its
// ID: for "A::B::C" first "A::B", then "A". Empty when neither is found.
std::string_view drawnOwner(const Node& node, const NodesByID& byID) {
  if (!node.ParentID.empty() && node.ParentID != node.ID && byID.contains(node.ParentID)) return node.ParentID;
  std::string_view id = node.ID;
  for (std::size_t at = id.rfind("::"); at != std::string_view::npos && at > 0; at = id.rfind("::")) {
    id = id.substr(0, at);
    if (auto it = byID.find(id); it != byID.end()) return it->first;
  }
  return {};
}

namespace {

NodesByID nodesByID(const NodeRefs& nodes) {
  NodesByID byID;
  byID.reserve(nodes.size());
  // Of several nodes sharing an ID, the first is kept.
  for (const Node* n : nodes) byID.try_emplace(n->ID, n);
  return byID;
}

}  // namespace

// Besides packages and boundaries, every node that owns another counts as a container, whatever
// its kind.
std::unordered_set<std::string_view> svgContainerIDs(const NodeRefs& nodes) {
  const NodesByID byID = nodesByID(nodes);
  std::unordered_set<std::string_view> out;
  for (const Node* n : nodes) {
    if (isSVGContainerKind(n->Kind)) out.insert(n->ID);
    if (std::string_view owner = drawnOwner(*n, byID); !owner.empty()) out.insert(owner);
  }
  return out;
}

// Wraps to the fixed least width and not the frame's own, which is unknown until its content is
// laid out below this header.
std::vector<std::string> containerDocLines(const Node* node) {
  if (node == nullptr) return {};
  std::string_view doc = platform::trimSpace(node->Doc);
  if (doc.empty()) return {};
  return nodeDocLines(doc, kMinWidth);
}

// Two lines give 70. writeContainer sets their baselines at 50 and 66, so the last always lies 4
// above the rule under the header.
double containerHeader(const Node* node) {
  std::size_t lines = containerDocLines(node).size();
  return lines == 0 ? 34 : 38 + 16 * static_cast<double>(lines);
}

ContainerOverview resolveContainerOverview(const NodeRefs& nodes, const MeasureMap& widths,
                                           const MeasureMap& heights, const PositionMap& containerPositions,
                                           const std::map<std::string, NodeSize, std::less<>>& containerSizes,
                                           double maxWidth, const std::vector<Edge>& edges) {
  // The values follow the order of Placer's members, so a change to that order must be made here
  // too.
  Placer placer{widths, heights, containerPositions, containerSizes, {}, {}, svgContainerIDs(nodes), {}, {}};
  const NodesByID byID = nodesByID(nodes);
  std::unordered_map<std::string_view, std::string_view> ownerOf;
  for (const Node* n : nodes) {
    const std::string_view owner = drawnOwner(*n, byID);
    if (!owner.empty() && placer.containers.contains(owner)) {
      placer.children[owner].push_back(n);
      ownerOf.emplace(n->ID, owner);
    } else {
      placer.top.push_back(n);
    }
  }
  // Each step of a flow joins, inside the innermost container holding both
  // its ends, the two elements of that container holding them.
  const auto chain = [&](std::string_view id) {
    std::vector<std::string_view> out{id};
    // Lists the element, then its owners outwards. The size limit ends the walk if owners form a
    // circle; a true chain has at most one entry more than `ownerOf`.
    for (auto it = ownerOf.find(id); it != ownerOf.end() && out.size() <= ownerOf.size(); it = ownerOf.find(it->second)) {
      out.push_back(it->second);
    }
    return out;
  };
  for (const Edge& e : edges) {
    if (!isFlowEdgeKind(e.Kind) || e.Source == e.Target) continue;
    auto s = byID.find(e.Source);
    auto t = byID.find(e.Target);
    if (s == byID.end() || t == byID.end()) continue;
    const std::vector<std::string_view> from = chain(s->first), to = chain(t->first);
    // Walk down from the top while the two chains share their holders.
    std::size_t i = from.size(), j = to.size();
    // Chains end with the outermost holder, so they are compared from the back. For x, P, R and y,
    // Q, R only R is shared: the step is filed under R as P to Q. With nothing shared it goes to
    // the top level, under the empty key.
    while (i > 0 && j > 0 && from[i - 1] == to[j - 1]) {
      --i;
      --j;
    }
    if (i == 0 || j == 0) continue;  // one end holds the other
    const std::string_view holder = i < from.size() ? from[i] : std::string_view();
    placer.flows[holder].emplace_back(from[i - 1], to[j - 1]);
  }
  ContainerOverview out;
  std::unique_ptr<Layout> root = placer.layout(nullptr, maxWidth);
  // The top level has no box, so depth starts at -1 and the outermost containers get 0.
  walk(*root, 0, 0, -1, out);
  // Owners first, so the boxes they hold are painted over them.
  std::unordered_set<std::string_view> owners;
  for (const SVGContainerBox& box : out.boxes) {
    if (box.Owner) owners.insert(box.ID);
  }
  // Boxes run from outer to inner, so an owner inside another is painted after it.
  for (const SVGContainerBox& box : out.boxes) {
    if (box.Owner) out.toDraw.push_back(byID.at(box.ID));
  }
  for (const Node* n : nodes) {
    if (!isSVGContainerKind(n->Kind) && !owners.contains(n->ID)) out.toDraw.push_back(n);
  }
  return out;
}

// Takes the regions by value because it sorts them. State and regions must share one coordinate
// system.
std::vector<RegionRule> regionRules(const Rect& state, double header, std::vector<Rect> regions) {
  std::vector<RegionRule> out;
  if (regions.size() < 2) return out;
  const double top = state.y + header, bottom = state.y + state.height;
  bool sideBySide = true;
  for (std::size_t i = 0; i < regions.size() && sideBySide; ++i) {
    for (std::size_t j = 0; j < regions.size() && sideBySide; ++j) {
      const Rect& a = regions[i];
      const Rect& b = regions[j];
      // Regions count as side by side when no two overlap horizontally; touching edges are
      // allowed. One overlapping pair makes all the rules horizontal.
      sideBySide = i == j || a.x + a.width <= b.x || b.x + b.width <= a.x;
    }
  }
  if (sideBySide) {
    std::sort(regions.begin(), regions.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
    for (std::size_t i = 1; i < regions.size(); ++i) {
      // Halfway across the gap: a region from 0 to 100 and the next starting at 170 give a rule at
      // 135.
      const double x = (regions[i - 1].x + regions[i - 1].width + regions[i].x) / 2;
      out.push_back(RegionRule{x, top, x, bottom});
    }
    return out;
  }
  std::sort(regions.begin(), regions.end(), [](const Rect& a, const Rect& b) { return a.y < b.y; });
  for (std::size_t i = 1; i < regions.size(); ++i) {
    const double y = (regions[i - 1].y + regions[i - 1].height + regions[i].y) / 2;
    out.push_back(RegionRule{state.x, y, state.x + state.width, y});
  }
  return out;
}

void writeRegionRules(std::string& out, double offsetX, double offsetY, const std::string& stateID,
                      const std::vector<RegionRule>& rules) {
  for (const RegionRule& r : rules) {
    put(out,
        "<line data-kavor-region-of=\"{}\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#9fb1c4\" "
        "stroke-width=\"1.2\" stroke-dasharray=\"6 4\"/>",
        xmlEscape(stateID), coord(r.x1 + offsetX), coord(r.y1 + offsetY), coord(r.x2 + offsetX),
        coord(r.y2 + offsetY));
  }
}

void writeContainer(std::string& out, double offsetX, double offsetY, const SVGContainerBox& box) {
  const double x = box.X + offsetX, y = box.Y + offsetY, w = box.Width, h = box.Height;
  const double header = box.Header > 0 ? box.Header : 34;
  put(out,
      "<g data-kavor-kind=\"{}\" data-kavor-id=\"{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"10\" "
      "fill=\"#fbfcfe\" fill-opacity=\"0.96\" stroke=\"#d6a178\" stroke-width=\"1.2\" stroke-dasharray=\"4 4\"/>",
      xmlEscape(box.Kind), xmlEscape(box.ID), coord(x), coord(y), coord(w), coord(h));
  put(out, "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#d9e1e8\" stroke-width=\"1\"/>", coord(x),
      coord(y + header), coord(x + w), coord(y + header));
  put(out,
      "<text x=\"{}\" y=\"{}\" font-size=\"10.5\" fill=\"#5d7186\">&#171;{}&#187; <tspan font-size=\"12\" "
      "font-weight=\"700\" fill=\"#1b2733\">{}</tspan></text>",
      coord(x + 12), coord(y + 22), box.Kind == "boundary" ? "subject" : "package", xmlEscape(box.Name));
  // A stand-alone node carries the text so that the same wrapping that sized the header also
  // yields the lines drawn.
  Node doc;
  doc.Doc = box.Doc;
  std::vector<std::string> lines = containerDocLines(&doc);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"11\" font-style=\"italic\" fill=\"#5d7186\">{}</text>",
        coord(x + 12), coord(y + 50 + 16 * static_cast<double>(i)), xmlEscape(lines[i]));
  }
  out += "</g>";
}

// --- free pictures ---------------------------------------------------------

std::vector<SVGImage> sortedImages(const std::vector<SVGImage>& images) {
  std::vector<SVGImage> out = images;
  // Stable, so pictures with equal IDs keep their given order and the output stays the same from
  // run to run.
  std::stable_sort(out.begin(), out.end(), [](const SVGImage& a, const SVGImage& b) { return a.ID < b.ID; });
  return out;
}

// Each dimension falls back by itself: width 100 with height 0 gives 100 by 200.
NodeSize imageBox(const SVGImage& image) {
  return NodeSize{image.Width > 0 ? image.Width : 320, image.Height > 0 ? image.Height : 200};
}

void writeImage(std::string& out, const SVGImage& image, double offsetX, double offsetY) {
  const double x = image.X + offsetX, y = image.Y + offsetY;
  const NodeSize box = imageBox(image);
  put(out, "<g data-kavor-image=\"{}\">", xmlEscape(image.ID));
  if (!image.Data.empty()) {
    // The picture is stretched to fill its box, whatever its own proportions.
    put(out,
        "<image x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" preserveAspectRatio=\"none\" href=\"{}\"><title>{}"
        "</title></image>",
        coord(x), coord(y), coord(box.Width), coord(box.Height), xmlEscape(image.Data), xmlEscape(image.Alt));
  } else {
    put(out,
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"6\" fill=\"#fff8ec\" stroke=\"#f59e0b\" "
        "stroke-width=\"1\" stroke-dasharray=\"6 4\"/>",
        coord(x), coord(y), coord(box.Width), coord(box.Height));
    // The two baselines stay 15 apart and move up in low boxes: 20 and 35 at height 200, 15 and 30
    // at height 30.
    put(out,
        "<text x=\"{}\" y=\"{}\" font-size=\"11.5\" font-weight=\"700\" fill=\"#f59e0b\">This picture is "
        "missing.</text>",
        coord(x + 8), coord(y + std::min(20.0, box.Height / 2)));
    put(out, "<text x=\"{}\" y=\"{}\" font-size=\"10.5\" fill=\"#1b2733\">{}</text>", coord(x + 8),
        coord(y + std::min(35.0, 15 + box.Height / 2)), xmlEscape(image.Path));
  }
  out += "</g>";
}

}  // namespace kavor::graph
