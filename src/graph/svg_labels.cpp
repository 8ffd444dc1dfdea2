#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "graph/svg_draw.h"

namespace kavor::graph {

namespace {

// Rectangles by the cells of a coarse grid they touch, so that a label of a
// large diagram is checked only against what lies near it.
class Grid {
 public:
  void add(const Rect& r) {
    for (const Key& k : keys(r)) cells_[k].push_back(r);
  }
  bool hits(const Rect& r) const {
    for (const Key& k : keys(r)) {
      auto it = cells_.find(k);
      if (it == cells_.end()) continue;
      for (const Rect& o : it->second) {
        if (overlaps(r, o)) return true;
      }
    }
    return false;
  }

 private:
  static constexpr double kCell = 200;
  using Key = std::pair<long long, long long>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<long long>{}(k.first) * 31 + std::hash<long long>{}(k.second);
    }
  };
  static std::vector<Key> keys(const Rect& r) {
    std::vector<Key> out;
    const auto cell = [](double v) { return static_cast<long long>(std::floor(v / kCell)); };
    for (long long i = cell(r.x); i <= cell(r.x + r.width); ++i) {
      for (long long j = cell(r.y); j <= cell(r.y + r.height); ++j) out.emplace_back(i, j);
    }
    return out;
  }
  std::unordered_map<Key, std::vector<Rect>, KeyHash> cells_;
};

// What a label must keep clear of: each drawn node's box, its port squares
// and the labels under them.
// An owner drawn around its elements keeps labels off its own lines only.
std::vector<Rect> obstacles(const NodeRefs& toDraw, const PositionMap& positions, const MeasureMap& widths,
                            const MeasureMap& heights, const PortPoints& ports,
                            const std::unordered_map<std::string_view, double>& ownerHeaders) {
  std::vector<Rect> out;
  for (const Node* n : toDraw) {
    auto p = positions.find(n->ID);
    auto w = widths.find(n->ID);
    auto h = heights.find(n->ID);
    if (p == positions.end() || w == widths.end() || h == heights.end()) continue;
    const double x = p->second.X, y = p->second.Y;
    auto owner = ownerHeaders.find(n->ID);
    out.push_back(Rect{x, y, w->second, owner == ownerHeaders.end() ? h->second : owner->second});
    if (n->IsNary) {
      // The connection point's name, written under it.
      const double half = std::max(11.0, 3.3 * static_cast<double>(charCount(n->Name)));
      out.push_back(Rect{x + w->second / 2 - half, y + h->second, 2 * half, 16});
    }
    auto mine = ports.find(n->ID);
    if (mine == ports.end() || !n->Ports) continue;
    const std::vector<PortLabel> labels = portLabels(n->Ports, w->second);
    for (std::size_t i = 0; i < n->Ports->size() && i < labels.size(); ++i) {
      auto at = mine->second.find((*n->Ports)[i].Name);
      if (at == mine->second.end()) continue;
      const Point& q = at->second;
      out.push_back(Rect{q.X - 4.5, q.Y - 4.5, 9, 9});
      if (labels[i].Text.empty()) continue;
      const double tw = textWidth(labels[i].Text, nodesize::kPortLabelFontSize);
      const double baseline =
          q.Y + nodesize::kPortLabelBaseline + nodesize::kPortLabelRowStep * static_cast<double>(labels[i].Row);
      out.push_back(Rect{q.X - tw / 2, baseline - nodesize::kPortLabelFontSize, tw,
                         nodesize::kPortLabelFontSize * 1.35});
    }
  }
  return out;
}

// The drawn containers holding node `id`, innermost first.
std::vector<const SVGContainerBox*> holders(const std::string& id, const NodesByID& byID,
                                            const std::unordered_map<std::string_view, const SVGContainerBox*>& boxes) {
  std::vector<const SVGContainerBox*> out;
  if (boxes.empty()) return out;
  std::unordered_set<std::string_view> seen;
  for (auto n = byID.find(id); n != byID.end();) {
    const std::string_view owner = drawnOwner(*n->second, byID);
    if (owner.empty() || !seen.insert(owner).second) break;
    if (auto box = boxes.find(owner); box != boxes.end()) out.push_back(box->second);
    n = byID.find(owner);
  }
  return out;
}

}  // namespace

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(const Rect& a, const Rect& b) {
  return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
}

double edgeLabelBackWidth(std::string_view label) { return 8 + 6.6 * static_cast<double>(label.size()); }

EdgeLabelPlaces placeEdgeLabels(const Graph& graph, const NodeRefs& toDraw, const PositionMap& positions,
                                const MeasureMap& widths, const MeasureMap& heights,
                                const std::vector<SVGContainerBox>& containers, const EdgeRoutes& routes) {
  EdgeLabelPlaces out;
  const PortPoints ports = computePortPoints(toDraw, positions, widths, heights, 0, 0);
  std::unordered_map<std::string_view, double> ownerHeaders;
  for (const SVGContainerBox& b : containers) {
    if (b.Owner) ownerHeaders.emplace(b.ID, b.Header);
  }
  Grid blocked;
  for (const Rect& r : obstacles(toDraw, positions, widths, heights, ports, ownerHeaders)) blocked.add(r);
  std::unordered_set<std::string_view> drawn;
  for (const Node* n : toDraw) drawn.insert(n->ID);
  NodesByID byID;
  for (const Node& n : graph.Nodes) byID.try_emplace(n.ID, &n);
  std::unordered_map<std::string_view, const SVGContainerBox*> boxes;
  for (const SVGContainerBox& b : containers) boxes.try_emplace(b.ID, &b);

  // Every line with the rectangle round it, to find the lines near a label.
  struct Line {
    const Edge* edge;
    const Route* route;
    Rect around;
  };
  std::vector<Line> lines;
  lines.reserve(routes.size());
  for (const auto& [edge, route] : routes) {
    if (route.empty()) continue;
    double x0 = route[0].X, y0 = route[0].Y, x1 = x0, y1 = y0;
    for (const Point& p : route) {
      x0 = std::min(x0, p.X), y0 = std::min(y0, p.Y), x1 = std::max(x1, p.X), y1 = std::max(y1, p.Y);
    }
    lines.push_back(Line{edge, &route, Rect{x0, y0, x1 - x0, y1 - y0}});
  }
  Grid taken;
  for (const Edge& edge : graph.Edges) {
    if (!drawn.contains(edge.Source) || !drawn.contains(edge.Target)) continue;
    const std::string label = edgeLabelText(edge);
    if (label.empty()) continue;
    auto routed = routes.find(&edge);
    if (routed == routes.end() || routed->second.size() < 2) continue;
    const Route& route = routed->second;
    const Point mid = pointAlong(route, 0.5);
    // The room the label takes: its back, or its text where that is wider.
    const double width =
        std::max(edgeLabelBackWidth(label), textWidth(label, edgelabel::kFontSize) + 8);
    const double height = edgelabel::kHeight;
    // The label stays inside the innermost container holding both ends and
    // keeps off the containers holding neither.
    const std::vector<const SVGContainerBox*> fromSource = holders(edge.Source, byID, boxes);
    const std::vector<const SVGContainerBox*> fromTarget = holders(edge.Target, byID, boxes);
    const auto holds = [](const std::vector<const SVGContainerBox*>& list, const SVGContainerBox* c) {
      return std::find(list.begin(), list.end(), c) != list.end();
    };
    const SVGContainerBox* container = nullptr;
    for (const SVGContainerBox* c : fromSource) {
      if (!holds(fromTarget, c)) continue;
      container = c;
      break;
    }
    std::vector<Rect> foreign;
    for (const SVGContainerBox& c : containers) {
      if (!holds(fromSource, &c) && !holds(fromTarget, &c)) foreign.push_back(Rect{c.X, c.Y, c.Width, c.Height});
    }
    const auto onForeign = [&](const Rect& r) {
      return std::any_of(foreign.begin(), foreign.end(), [&](const Rect& c) { return overlaps(r, c); });
    };
    const bool bounded = container != nullptr;
    const Rect within = bounded ? Rect{container->X, container->Y, container->Width, container->Height} : Rect{};
    // Centred on the point, its baseline through it, moved into the
    // container where it fits there.
    const auto clamp = [](double v, double size, double lo, double room) {
      return size <= room ? std::min(std::max(v, lo), lo + room - size) : v;
    };
    struct Try {
      Rect box;
      Point shift;  // from the middle; exactly nothing for the middle itself
    };
    const auto at = [&](Point p) {
      Try t{Rect{p.X - width / 2, p.Y - edgelabel::kBaseline, width, height}, Point{p.X - mid.X, p.Y - mid.Y}};
      if (!bounded) return t;
      const Rect free = t.box;
      t.box.x = clamp(free.x, width, within.x, within.width);
      t.box.y = clamp(free.y, height, within.y, within.height);
      t.shift.X += t.box.x - free.x;
      t.shift.Y += t.box.y - free.y;
      return t;
    };
    // Along the route (its middle, then nudged along it either way), then
    // above and below the middle, nearest first.
    std::vector<Try> tries{at(mid)};
    for (double t : {0.4, 0.6, 0.3, 0.7, 0.2, 0.8}) tries.push_back(at(pointAlong(route, t)));
    for (int k = 1; k <= 40; ++k) {
      tries.push_back(at(Point{mid.X, mid.Y + k * height}));
      tries.push_back(at(Point{mid.X, mid.Y - k * height}));
    }
    // A label read as another line's misleads: a place where no other line
    // lies nearer than its own is taken before any that is merely clear.
    const auto readsAsItsOwn = [&](const Try& t) {
      const Point anchor{t.box.x + t.box.width / 2, t.box.y + edgelabel::kBaseline};
      const double own = distanceToRoute(anchor, route);
      if (own <= 0.5) return true;
      return std::none_of(lines.begin(), lines.end(), [&](const Line& l) {
        const Rect& r = l.around;
        if (anchor.X < r.x - own || anchor.X > r.x + r.width + own || anchor.Y < r.y - own ||
            anchor.Y > r.y + r.height + own) {
          return false;
        }
        return l.edge != &edge && distanceToRoute(anchor, *l.route) + 0.5 < own;
      });
    };
    // Of the clear places, the first where the label reads as its own
    // line's (along the route, or up to twelve label heights off it), else
    // the first.
    constexpr std::size_t kNearTries = 7 + 2 * 12;
    const Try* place = nullptr;
    for (bool clearOfBoxes : {true, false}) {
      const Try* firstClear = nullptr;
      for (std::size_t k = 0; k < tries.size() && !(firstClear && k >= kNearTries); ++k) {
        const Try& t = tries[k];
        if (bounded && !inside(t.box, within)) continue;
        if (taken.hits(t.box) || (clearOfBoxes && (blocked.hits(t.box) || onForeign(t.box)))) continue;
        if (k < kNearTries && readsAsItsOwn(t)) {
          place = &t;
          break;
        }
        if (!firstClear) firstClear = &t;
      }
      if (!place) place = firstClear;
      if (place) break;
    }
    if (!place) place = &tries.front();
    taken.add(place->box);
    out[&edge] = EdgeLabelPlace{place->shift, place->box};
  }
  return out;
}

}  // namespace kavor::graph
