#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <unordered_set>

#include "graph/svg_draw.h"

namespace kavor::graph {

namespace {

// How far apart lines between the same two boxes are drawn.
constexpr double kParallelGap = 16;
// Room kept between a routed line and a box it passes.
constexpr double kClearance = 12;
// What a bend costs, in diagram units of length: a longer line with fewer
// bends reads better.
constexpr double kBendCost = 24;
// The largest search grid tried for one line, and the most steps the
// search takes on it; a line that needs more is drawn straight.
constexpr std::size_t kMostGridPoints = 60000;
constexpr std::size_t kMostSearchSteps = 20000;

bool strictlyInside(const Point& p, const Rect& r) {
  return p.X > r.x && p.X < r.x + r.width && p.Y > r.y && p.Y < r.y + r.height;
}

bool within(const Point& p, const Rect& r) {
  return p.X >= r.x && p.X <= r.x + r.width && p.Y >= r.y && p.Y <= r.y + r.height;
}

Rect grown(const Rect& r, double by) { return Rect{r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

Rect hull(const Rect& a, const Rect& b) {
  const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const double x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Whether the segment from a to b passes through the inside of r
// (Liang-Barsky clipping against the open rectangle).
bool crossesInside(const Point& a, const Point& b, const Rect& r) {
  double t0 = 0, t1 = 1;
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  const auto clip = [&](double p, double q) {
    if (p == 0) return q > 0;
    const double t = q / p;
    if (p < 0) {
      if (t >= t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t <= t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  if (!clip(-dx, a.X - r.x) || !clip(dx, r.x + r.width - a.X) || !clip(-dy, a.Y - r.y) ||
      !clip(dy, r.y + r.height - a.Y)) {
    return false;
  }
  if (t1 - t0 <= 1e-9) return false;
  // A segment running along a side touches the box without entering it.
  const Point m{a.X + dx * (t0 + t1) / 2, a.Y + dy * (t0 + t1) / 2};
  return strictlyInside(m, r);
}

// Where the segment from `in` (inside r) to `out` leaves r.
Point leaving(const Point& in, const Point& out, const Rect& r) {
  Point p = out;
  if (out.X > r.x + r.width) p.X = r.x + r.width;
  if (out.X < r.x) p.X = r.x;
  if (out.Y > r.y + r.height) p.Y = r.y + r.height;
  if (out.Y < r.y) p.Y = r.y;
  if (in.X == out.X) p.X = in.X;
  if (in.Y == out.Y) p.Y = in.Y;
  return p;
}

// `route` without the points in line with the two around them.
Route withoutStraightCorners(Route route) {
  Route out;
  for (const Point& p : route) {
    if (!out.empty() && out.back() == p) continue;
    if (out.size() >= 2) {
      const Point& a = out[out.size() - 2];
      const Point& b = out.back();
      if ((a.X == b.X && b.X == p.X) || (a.Y == b.Y && b.Y == p.Y)) out.pop_back();
    }
    out.push_back(p);
  }
  return out;
}

// The search's tables, kept from one line to the next: a state's cost and
// where it came from count only when its stamp is the current search's.
struct Scratch {
  std::vector<double> cost;
  std::vector<std::size_t> came;
  std::vector<std::uint32_t> stamp;
  std::uint32_t now = 0;
  std::vector<char> hBlocked, vBlocked;
};

// A shortest line of horizontal and vertical segments from `from` to `to`
// that enters none of `blocking`, bends counted, over the grid of lines
// through both points and along every blocking box `kClearance` away,
// inside `window`; empty when there is none.
Route searchGrid(const Point& from, const Point& to, const std::vector<Rect>& blocking, const Rect& window,
                 Scratch& scratch) {
  std::vector<double> xs{from.X, to.X, window.x, window.x + window.width};
  std::vector<double> ys{from.Y, to.Y, window.y, window.y + window.height};
  std::vector<Rect> inWindow;
  for (const Rect& r : blocking) {
    if (!overlaps(r, window)) continue;
    inWindow.push_back(r);
    for (double x : {r.x - kClearance, r.x + r.width + kClearance}) {
      if (x > window.x && x < window.x + window.width) xs.push_back(x);
    }
    for (double y : {r.y - kClearance, r.y + r.height + kClearance}) {
      if (y > window.y && y < window.y + window.height) ys.push_back(y);
    }
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  const std::size_t nx = xs.size(), ny = ys.size();
  if (nx * ny > kMostGridPoints) return {};

  // hBlocked[j * nx + i]: the step from (i, j) to (i + 1, j) enters a box;
  // vBlocked[i * ny + j]: the step from (i, j) to (i, j + 1).
  std::vector<char>& hBlocked = scratch.hBlocked;
  std::vector<char>& vBlocked = scratch.vBlocked;
  hBlocked.assign(nx * ny, 0);
  vBlocked.assign(nx * ny, 0);
  const auto firstAbove = [](const std::vector<double>& v, double x) {
    return static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), x) - v.begin());
  };
  const auto firstFrom = [](const std::vector<double>& v, double x) {
    return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
  };
  // On each line of `across` strictly inside [c0, c1], the steps along
  // `along` that overlap [a0, a1] enter the box; the step from k to k + 1
  // on line l is blocked[l * along.size() + k].
  const auto block = [&](const std::vector<double>& along, const std::vector<double>& across, double a0, double a1,
                         double c0, double c1, std::vector<char>& blocked) {
    const std::size_t n = along.size();
    const std::size_t first = firstFrom(along, a0), last = firstFrom(along, a1);
    for (std::size_t l = firstAbove(across, c0); l < firstFrom(across, c1); ++l) {
      for (std::size_t k = first > 0 ? first - 1 : 0; k < last && k + 1 < n; ++k) {
        if (along[k] < a1 && along[k + 1] > a0) blocked[l * n + k] = 1;
      }
    }
  };
  for (const Rect& r : inWindow) {
    block(xs, ys, r.x, r.x + r.width, r.y, r.y + r.height, hBlocked);
    block(ys, xs, r.y, r.y + r.height, r.x, r.x + r.width, vBlocked);
  }

  const std::size_t si = firstFrom(xs, from.X), sj = firstFrom(ys, from.Y);
  const std::size_t ti = firstFrom(xs, to.X), tj = firstFrom(ys, to.Y);
  // A state is a grid point and the direction it was reached in (0 along,
  // 1 up or down).
  const std::size_t states = nx * ny * 2;
  if (scratch.stamp.size() < states) {
    scratch.cost.resize(states);
    scratch.came.resize(states);
    scratch.stamp.resize(states, scratch.now);
  }
  const std::uint32_t now = ++scratch.now;
  const auto costOf = [&](std::size_t s) {
    return scratch.stamp[s] == now ? scratch.cost[s] : std::numeric_limits<double>::infinity();
  };
  const auto set = [&](std::size_t s, double c, std::size_t previous) {
    scratch.stamp[s] = now;
    scratch.cost[s] = c;
    scratch.came[s] = previous;
  };
  const auto stateOf = [&](std::size_t i, std::size_t j, int d) { return (j * nx + i) * 2 + static_cast<std::size_t>(d); };
  const auto guess = [&](std::size_t i, std::size_t j) { return std::abs(xs[i] - to.X) + std::abs(ys[j] - to.Y); };
  // Of two states as promising, the one nearer the end first: a grid has
  // many ways of one length, and this follows one of them to the end.
  struct Entry {
    double f;
    double h;
    std::size_t state;
    bool operator>(const Entry& o) const { return f != o.f ? f > o.f : h > o.h; }
  };
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
  for (int d : {0, 1}) {
    set(stateOf(si, sj, d), 0, std::numeric_limits<std::size_t>::max());
    open.push(Entry{guess(si, sj), guess(si, sj), stateOf(si, sj, d)});
  }
  std::size_t reached = std::numeric_limits<std::size_t>::max();
  for (std::size_t steps = 0; !open.empty() && steps < kMostSearchSteps; ++steps) {
    const auto [f, h, s] = open.top();
    open.pop();
    const std::size_t cell = s / 2;
    const int d = static_cast<int>(s % 2);
    const std::size_t i = cell % nx, j = cell / nx;
    if (f - h > costOf(s) + 1e-9) continue;
    if (i == ti && j == tj) {
      reached = s;
      break;
    }
    const auto relax = [&](std::size_t ni, std::size_t nj, int nd, double length) {
      const std::size_t n = stateOf(ni, nj, nd);
      const double c = costOf(s) + length + (nd != d ? kBendCost : 0);
      if (c >= costOf(n)) return;
      set(n, c, s);
      open.push(Entry{c + guess(ni, nj), guess(ni, nj), n});
    };
    if (i + 1 < nx && !hBlocked[j * nx + i]) relax(i + 1, j, 0, xs[i + 1] - xs[i]);
    if (i > 0 && !hBlocked[j * nx + i - 1]) relax(i - 1, j, 0, xs[i] - xs[i - 1]);
    if (j + 1 < ny && !vBlocked[i * ny + j]) relax(i, j + 1, 1, ys[j + 1] - ys[j]);
    if (j > 0 && !vBlocked[i * ny + j - 1]) relax(i, j - 1, 1, ys[j] - ys[j - 1]);
  }
  if (reached == std::numeric_limits<std::size_t>::max()) return {};
  Route out;
  for (std::size_t s = reached; s != std::numeric_limits<std::size_t>::max(); s = scratch.came[s]) {
    const std::size_t cell = s / 2;
    out.push_back(Point{xs[cell % nx], ys[cell / nx]});
  }
  std::reverse(out.begin(), out.end());
  return withoutStraightCorners(std::move(out));
}

// `route` cut to run from where it last leaves `source` to where it first
// enters `target` after that; empty when it never does.
Route clipped(const Route& route, const Rect& source, const Rect& target) {
  std::size_t last = 0;
  for (std::size_t k = 0; k < route.size(); ++k) {
    if (within(route[k], source)) last = k;
  }
  if (last + 1 >= route.size()) return {};
  Route out{leaving(route[last], route[last + 1], source)};
  for (std::size_t k = last + 1; k < route.size(); ++k) {
    if (within(route[k], target)) {
      out.push_back(leaving(route[k], out.back(), target));
      return out;
    }
    out.push_back(route[k]);
  }
  return {};
}

}  // namespace

double distanceToRoute(const Point& p, const Route& route) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 1; k < route.size(); ++k) {
    const Point& a = route[k - 1];
    const Point& b = route[k];
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 == 0 ? 0 : std::clamp(((p.X - a.X) * dx + (p.Y - a.Y) * dy) / length2, 0.0, 1.0);
    best = std::min(best, std::hypot(p.X - (a.X + t * dx), p.Y - (a.Y + t * dy)));
  }
  return best;
}

Point pointAlong(const Route& route, double share) {
  if (route.empty()) return Point{};
  double total = 0;
  for (std::size_t k = 1; k < route.size(); ++k) {
    total += std::hypot(route[k].X - route[k - 1].X, route[k].Y - route[k - 1].Y);
  }
  double left = total * share;
  for (std::size_t k = 1; k < route.size(); ++k) {
    const double step = std::hypot(route[k].X - route[k - 1].X, route[k].Y - route[k - 1].Y);
    if (step > 0 && left <= step) {
      const double t = left / step;
      return Point{route[k - 1].X + (route[k].X - route[k - 1].X) * t, route[k - 1].Y + (route[k].Y - route[k - 1].Y) * t};
    }
    left -= step;
  }
  return route.back();
}

std::vector<DrawnBox> drawnBoxes(const Graph& graph, const DiagramPlacement& placed) {
  std::vector<DrawnBox> out;
  std::unordered_set<std::string_view> seen;
  for (const SVGContainerBox& b : placed.boxes) {
    if (seen.insert(b.ID).second) out.push_back(DrawnBox{b.ID, Rect{b.X, b.Y, b.Width, b.Height}, {}});
  }
  for (const Node* n : placed.toDraw) {
    if (!seen.insert(n->ID).second) continue;
    auto p = placed.positions.find(n->ID);
    auto w = placed.widths.find(n->ID);
    auto h = placed.heights.find(n->ID);
    if (p == placed.positions.end() || w == placed.widths.end() || h == placed.heights.end()) continue;
    out.push_back(DrawnBox{n->ID, Rect{p->second.X, p->second.Y, w->second, h->second}, {}});
  }
  NodesByID byID;
  for (const Node& n : graph.Nodes) {
    if (seen.contains(n.ID)) byID.try_emplace(n.ID, &n);
  }
  for (DrawnBox& box : out) {
    auto n = byID.find(box.ID);
    for (std::size_t guard = 0; n != byID.end() && guard < byID.size(); ++guard) {
      const std::string_view owner = drawnOwner(*n->second, byID);
      if (owner.empty()) break;
      box.Holders.emplace_back(owner);
      n = byID.find(owner);
    }
  }
  return out;
}

// Lines between the same two boxes (a transition and its way back, two
// flows) drawn straight are set side by side, this far apart, so each keeps
// a line and a label of its own; lines from ports keep their ports.
void setParallelLinesApart(const Graph& graph, const std::unordered_map<std::string_view, const DrawnBox*>& byID,
                           EdgeRoutes& routes) {
  std::map<std::pair<std::string_view, std::string_view>, std::vector<const Edge*>> between;
  for (const Edge& e : graph.Edges) {
    auto r = routes.find(&e);
    if (r == routes.end() || r->second.size() != 2 || e.Source == e.Target) continue;
    if (!e.SourcePort.empty() || !e.TargetPort.empty()) continue;
    if (!byID.contains(e.Source) || !byID.contains(e.Target)) continue;
    between[std::minmax(std::string_view(e.Source), std::string_view(e.Target))].push_back(&e);
  }
  for (auto& [ends, edges] : between) {
    if (edges.size() < 2) continue;
    // One way first, then the other, so that opposite lines lie on
    // opposite sides.
    std::stable_sort(edges.begin(), edges.end(),
                     [&](const Edge* a, const Edge* b) { return (a->Source != ends.first) < (b->Source != ends.first); });
    const Rect& first = byID.at(ends.first)->Area;
    const Rect& second = byID.at(ends.second)->Area;
    if (overlaps(first, second)) continue;
    const Point from{first.x + first.width / 2, first.y + first.height / 2};
    const Point to{second.x + second.width / 2, second.y + second.height / 2};
    const double length = std::hypot(to.X - from.X, to.Y - from.Y);
    if (length == 0) continue;
    const Point across{-(to.Y - from.Y) / length, (to.X - from.X) / length};
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const double by = (static_cast<double>(k) - static_cast<double>(edges.size() - 1) / 2) * kParallelGap;
      const Point a{from.X + across.X * by, from.Y + across.Y * by};
      const Point b{to.X + across.X * by, to.Y + across.Y * by};
      const Edge& e = *edges[k];
      const bool forward = e.Source == ends.first;
      // A box too narrow for the lines side by side keeps its one line.
      if (!within(a, first) || !within(b, second)) continue;
      Route apart = clipped(forward ? Route{a, b} : Route{b, a}, byID.at(e.Source)->Area, byID.at(e.Target)->Area);
      if (apart.size() == 2) routes[&e] = std::move(apart);
    }
  }
}

EdgeRoutes routeEdges(const Graph& graph, const DiagramPlacement& placed) {
  EdgeRoutes out;
  const PortPoints ports = computePortPoints(placed.toDraw, placed.positions, placed.widths, placed.heights, 0, 0);
  std::unordered_set<std::string_view> drawn;
  for (const Node* n : placed.toDraw) drawn.insert(n->ID);
  const auto straightLine = [&](const Edge& e) {
    const auto [start, end] = edgeLine(placed.positions, placed.widths, placed.heights, ports, 0, 0, e);
    return Route{start, end};
  };
  // Frames are boxes of their own; an owner's box is its node's.
  const auto frames = std::count_if(placed.boxes.begin(), placed.boxes.end(), [](const SVGContainerBox& b) { return !b.Owner; });
  if (drawn.size() + static_cast<std::size_t>(frames) > kMostRoutedBoxes) {
    for (const Edge& e : graph.Edges) {
      if (drawn.contains(e.Source) && drawn.contains(e.Target)) out.emplace(&e, straightLine(e));
    }
    return out;
  }
  const std::vector<DrawnBox> boxes = drawnBoxes(graph, placed);
  std::unordered_map<std::string_view, const DrawnBox*> byID;
  for (const DrawnBox& b : boxes) byID.emplace(b.ID, &b);
  std::unordered_set<std::string_view> holders;
  for (const DrawnBox& b : boxes) holders.insert(b.Holders.begin(), b.Holders.end());
  Rect all{};
  for (std::size_t k = 0; k < boxes.size(); ++k) all = k == 0 ? boxes[k].Area : hull(all, boxes[k].Area);
  Scratch scratch;

  for (const Edge& e : graph.Edges) {
    if (!drawn.contains(e.Source) || !drawn.contains(e.Target)) continue;
    auto s = byID.find(e.Source);
    auto t = byID.find(e.Target);
    if (s == byID.end() || t == byID.end()) continue;
    Route straight = straightLine(e);
    const Point start = straight.front(), end = straight.back();
    const DrawnBox& source = *s->second;
    const DrawnBox& target = *t->second;
    std::unordered_set<std::string_view> related{source.ID, target.ID};
    related.insert(source.Holders.begin(), source.Holders.end());
    related.insert(target.Holders.begin(), target.Holders.end());
    // A line from a port leaves its box from there, not through it.
    const std::optional<Point> sourcePort = portPoint(ports, e.Source, e.SourcePort);
    const std::optional<Point> targetPort = portPoint(ports, e.Target, e.TargetPort);
    std::vector<Rect> blocking;
    for (const DrawnBox& b : boxes) {
      if (!related.contains(b.ID)) blocking.push_back(b.Area);
    }
    if (sourcePort) blocking.push_back(source.Area);
    if (targetPort) blocking.push_back(target.Area);
    const bool clear = std::none_of(blocking.begin(), blocking.end(),
                                    [&](const Rect& r) { return crossesInside(start, end, r); });
    if (clear || overlaps(source.Area, target.Area)) {
      out.emplace(&e, std::move(straight));
      continue;
    }
    // From each end's port, else its middle (the middle of its title band
    // for a box holding others), cut at the ends' borders.
    const auto anchor = [&](const DrawnBox& b) {
      auto it = std::find_if(placed.boxes.begin(), placed.boxes.end(),
                             [&](const SVGContainerBox& c) { return c.ID == b.ID; });
      if (holders.contains(b.ID) && it != placed.boxes.end()) {
        return Point{b.Area.x + b.Area.width / 2, b.Area.y + std::min(it->Header, b.Area.height) / 2};
      }
      return Point{b.Area.x + b.Area.width / 2, b.Area.y + b.Area.height / 2};
    };
    // A port is left and reached square to the side of the box it lies on.
    const auto offPort = [](const Point& port, const Rect& box) {
      const double left = port.X - box.x, right = box.x + box.width - port.X;
      const double top = port.Y - box.y, bottom = box.y + box.height - port.Y;
      const double nearest = std::min({left, right, top, bottom});
      if (nearest == bottom) return Point{port.X, port.Y + kClearance};
      if (nearest == top) return Point{port.X, port.Y - kClearance};
      if (nearest == left) return Point{port.X - kClearance, port.Y};
      return Point{port.X + kClearance, port.Y};
    };
    const Point from = sourcePort ? offPort(*sourcePort, source.Area) : anchor(source);
    const Point to = targetPort ? offPort(*targetPort, target.Area) : anchor(target);
    Route found;
    for (const Rect& window : {grown(hull(source.Area, target.Area), 4 * kClearance), grown(all, 4 * kClearance)}) {
      found = searchGrid(from, to, blocking, window, scratch);
      if (!found.empty()) break;
    }
    if (!found.empty()) {
      if (sourcePort) found.insert(found.begin(), *sourcePort);
      if (targetPort) found.push_back(*targetPort);
      found = clipped(found, sourcePort ? Rect{sourcePort->X, sourcePort->Y, 0, 0} : source.Area,
                      targetPort ? Rect{targetPort->X, targetPort->Y, 0, 0} : target.Area);
      found = withoutStraightCorners(std::move(found));
    }
    out.emplace(&e, found.size() >= 2 ? std::move(found) : std::move(straight));
  }
  setParallelLinesApart(graph, byID, out);
  return out;
}

}  // namespace kavor::graph
