// The region -BOUNDARY traces around a point: the smallest face holding it of the arrangement
// of every shown line and polyline side of the boundary set. Sides are cut where they cross
// or touch (an end lying on another side within a small tolerance counts as touching),
// collinear overlapping pieces are taken once, and pieces that bound no face (dangling ends,
// bridges between separate outlines) are left out.
//
// Only the objects that can bound the face are arranged: those whose extents, overlapping
// one another in a chain, make up a group whose extent holds the point. The arrangement's
// crossings are found on a uniform grid, so a long line across a many-sided region costs
// the cells it passes through, not a test against every side.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

struct Box {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct Segment {
  Point2 a, b;
  std::uint32_t object;  // index into the objects gathered
};

struct Object {
  std::size_t entity;  // index into sim.entities (creation order)
  double elevation;
  Box box;
  std::size_t sides;
};

double Cross(const Point2& o, const Point2& a, const Point2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool Overlap(const Box& p, const Box& q, double tolerance) {
  return p.minX <= q.maxX + tolerance && q.minX <= p.maxX + tolerance &&
         p.minY <= q.maxY + tolerance && q.minY <= p.maxY + tolerance;
}

Box BoxOf(const Point2& a, const Point2& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void Grow(Box* box, const Box& other) {
  box->minX = std::min(box->minX, other.minX);
  box->minY = std::min(box->minY, other.minY);
  box->maxX = std::max(box->maxX, other.maxX);
  box->maxY = std::max(box->maxY, other.maxY);
}

// Calls side(a, b) for each side of a line or polyline that has a length and finite ends;
// false for other entities (texts, multileaders: no part of a boundary).
template <typename Side>
bool ForEachSide(const Entity& e, Side side) {
  auto give = [&](const Point2& a, const Point2& b) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
    if (a.x == b.x && a.y == b.y) return;
    side(a, b);
  };
  if (e.type == EntityType::Line) {
    give({e.start.x, e.start.y}, {e.end.x, e.end.y});
    return true;
  }
  if (!IsPolyline(e.type) || e.vertices.size() < 2) return false;
  std::size_t count = e.closed ? e.vertices.size() : e.vertices.size() - 1;
  for (std::size_t i = 0; i < count; ++i) give(e.vertices[i], e.vertices[(i + 1) % e.vertices.size()]);
  return true;
}

// The shown lines and polylines of the boundary set (all shown ones when `candidates` is
// null) that have a side, each with its extent.
std::vector<Object> CollectObjects(const Sim& sim, const std::vector<std::int64_t>* candidates) {
  std::unordered_set<std::int64_t> wanted;
  if (candidates != nullptr) wanted.insert(candidates->begin(), candidates->end());
  std::vector<Object> objects;
  for (std::size_t index = 0; index < sim.entities.size(); ++index) {
    const Entity& e = sim.entities[index];
    if (e.erased || !IsEntityShown(sim, e)) continue;  // objects on off or frozen layers are unseen
    if (candidates != nullptr && wanted.count(e.id) == 0) continue;
    Object object{index, e.type == EntityType::Line ? e.start.z : e.elevation, {}, 0};
    bool isBoundary = ForEachSide(e, [&](const Point2& a, const Point2& b) {
      if (object.sides == 0) object.box = BoxOf(a, b); else Grow(&object.box, BoxOf(a, b));
      ++object.sides;
    });
    if (isBoundary && object.sides > 0) objects.push_back(object);
  }
  return objects;
}

std::size_t FindRoot(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Which objects can bound a face around (x, y): the groups of objects chained by overlapping
// extents whose joint extent holds the point. A face's outline is made of one connected
// piece of the arrangement, and such a piece never leaves its group's extent.
std::vector<bool> ObjectsThatCanBound(const std::vector<Object>& objects, double x, double y,
                                      double tolerance) {
  std::vector<std::size_t> order(objects.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return objects[a].box.minX < objects[b].box.minX; });
  std::vector<std::size_t> parent(objects.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<std::size_t> active;
  for (std::size_t i : order) {
    const Box& box = objects[i].box;
    std::size_t kept = 0;
    for (std::size_t j : active) {
      if (objects[j].box.maxX + tolerance < box.minX) continue;  // passed for good
      active[kept++] = j;
      if (Overlap(objects[j].box, box, tolerance)) parent[FindRoot(parent, i)] = FindRoot(parent, j);
    }
    active.resize(kept);
    active.push_back(i);
  }
  std::vector<Box> groupBox(objects.size());
  std::vector<bool> seen(objects.size(), false);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    std::size_t root = FindRoot(parent, i);
    if (!seen[root]) groupBox[root] = objects[i].box; else Grow(&groupBox[root], objects[i].box);
    seen[root] = true;
  }
  std::vector<bool> can(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Box& box = groupBox[FindRoot(parent, i)];
    can[i] = box.minX - tolerance <= x && x <= box.maxX + tolerance &&
             box.minY - tolerance <= y && y <= box.maxY + tolerance;
  }
  return can;
}

// Vertices merged within a tolerance (a hash of cells as wide as it).
struct VertexPool {
  double tolerance;
  std::vector<Point2> points;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;

  static std::uint64_t Key(std::int64_t cx, std::int64_t cy) {
    return static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(cy);
  }
  std::uint32_t Add(const Point2& p) {
    std::int64_t cx = static_cast<std::int64_t>(std::floor(p.x / tolerance));
    std::int64_t cy = static_cast<std::int64_t>(std::floor(p.y / tolerance));
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        auto found = cells.find(Key(cx + dx, cy + dy));
        if (found == cells.end()) continue;
        for (std::uint32_t index : found->second) {
          if (std::fabs(points[index].x - p.x) <= tolerance &&
              std::fabs(points[index].y - p.y) <= tolerance) {
            return index;
          }
        }
      }
    }
    points.push_back(p);
    std::uint32_t index = static_cast<std::uint32_t>(points.size() - 1);
    cells[Key(cx, cy)].push_back(index);
    return index;
  }
};

struct Cut {
  double t;
  std::uint32_t vertex;
};

// The cuts two segments make on each other: an end of one lying on the other (a touch, a
// T-junction, the ends of a collinear overlap), else a proper crossing.
void CutPair(const Segment& s, const Segment& o, double tolerance, VertexPool* pool,
             std::vector<Cut>* sCuts, std::vector<Cut>* oCuts) {
  bool touched = false;
  auto endsOn = [&](const Segment& on, const Segment& other, std::vector<Cut>* cuts) {
    Point2 d{on.b.x - on.a.x, on.b.y - on.a.y};
    double length2 = d.x * d.x + d.y * d.y;
    double length = std::sqrt(length2);
    for (const Point2& p : {other.a, other.b}) {
      double t = ((p.x - on.a.x) * d.x + (p.y - on.a.y) * d.y) / length2;
      double along = t * length;
      if (along < -tolerance || along > length + tolerance) continue;
      if (std::fabs(Cross(on.a, on.b, p)) / length > tolerance) continue;
      touched = true;
      if (along <= tolerance || along >= length - tolerance) continue;  // meets at an end
      cuts->push_back({t, pool->Add(p)});
    }
  };
  endsOn(s, o, sCuts);
  endsOn(o, s, oCuts);
  if (touched) return;
  Point2 d{s.b.x - s.a.x, s.b.y - s.a.y};
  Point2 e{o.b.x - o.a.x, o.b.y - o.a.y};
  double denominator = d.x * e.y - d.y * e.x;
  if (denominator == 0) return;
  double t = ((o.a.x - s.a.x) * e.y - (o.a.y - s.a.y) * e.x) / denominator;
  double u = ((o.a.x - s.a.x) * d.y - (o.a.y - s.a.y) * d.x) / denominator;
  if (!(t > 0 && t < 1 && u > 0 && u < 1)) return;
  std::uint32_t vertex = pool->Add({s.a.x + d.x * t, s.a.y + d.y * t});
  sCuts->push_back({t, vertex});
  oCuts->push_back({u, vertex});
}

// Every pair of segments whose extents meet, found on a grid of about two cells a segment;
// each pair is handed to `visit` once.
template <typename Visit>
void ForEachNearPair(const std::vector<Segment>& segments, double tolerance, Visit visit) {
  if (segments.size() < 2) return;
  Box all = BoxOf(segments[0].a, segments[0].b);
  for (const Segment& s : segments) Grow(&all, BoxOf(s.a, s.b));
  double width = all.maxX - all.minX + 2 * tolerance;
  double height = all.maxY - all.minY + 2 * tolerance;
  double cell = std::sqrt(width * height / (2.0 * segments.size()));
  if (!(cell > 0)) cell = std::max(width, height) / segments.size();
  constexpr double kMaxCells = 4096;
  cell = std::max({cell, width / kMaxCells, height / kMaxCells});
  std::int64_t columns = static_cast<std::int64_t>(width / cell) + 1;
  std::int64_t rows = static_cast<std::int64_t>(height / cell) + 1;
  auto column = [&](double x) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>((x - all.minX + tolerance) / cell), 0, columns - 1);
  };
  auto row = [&](double y) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>((y - all.minY + tolerance) / cell), 0, rows - 1);
  };
  // The cells each segment passes through (with the tolerance around it), and the segments
  // of each cell.
  std::vector<std::uint64_t> cellsOf;             // cell ids, segment after segment
  std::vector<std::size_t> firstCell(segments.size() + 1, 0);
  for (std::uint32_t i = 0; i < segments.size(); ++i) {
    firstCell[i] = cellsOf.size();
    const Segment& s = segments[i];
    Point2 left = s.a.x <= s.b.x ? s.a : s.b;
    Point2 right = s.a.x <= s.b.x ? s.b : s.a;
    std::int64_t c0 = column(left.x - tolerance), c1 = column(right.x + tolerance);
    double slope = right.x > left.x ? (right.y - left.y) / (right.x - left.x) : 0;
    for (std::int64_t c = c0; c <= c1; ++c) {
      double xa = std::max(left.x, all.minX - tolerance + c * cell);
      double xb = std::min(right.x, all.minX - tolerance + (c + 1) * cell);
      double ya, yb;
      if (right.x > left.x && xa <= xb) {
        ya = left.y + (xa - left.x) * slope;
        yb = left.y + (xb - left.x) * slope;
      } else {
        ya = left.y;
        yb = right.y;
      }
      std::int64_t r0 = row(std::min(ya, yb) - tolerance), r1 = row(std::max(ya, yb) + tolerance);
      for (std::int64_t r = r0; r <= r1; ++r) cellsOf.push_back(static_cast<std::uint64_t>(c * rows + r));
    }
  }
  firstCell[segments.size()] = cellsOf.size();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;  // (cell, segment), by cell
  entries.reserve(cellsOf.size());
  for (std::uint32_t i = 0; i < segments.size(); ++i) {
    for (std::size_t k = firstCell[i]; k < firstCell[i + 1]; ++k) entries.push_back({cellsOf[k], i});
  }
  std::sort(entries.begin(), entries.end());
  std::vector<Box> boxes;
  boxes.reserve(segments.size());
  for (const Segment& s : segments) boxes.push_back(BoxOf(s.a, s.b));
  // Each segment meets the later segments of its cells, each of them once (`seenBy` marks
  // the ones already met).
  std::vector<std::uint32_t> seenBy(segments.size(), UINT32_MAX);
  for (std::uint32_t i = 0; i < segments.size(); ++i) {
    for (std::size_t k = firstCell[i]; k < firstCell[i + 1]; ++k) {
      auto at = std::lower_bound(entries.begin(), entries.end(), std::make_pair(cellsOf[k], i));
      for (++at; at != entries.end() && at->first == cellsOf[k]; ++at) {
        std::uint32_t j = at->second;
        if (seenBy[j] == i) continue;
        seenBy[j] = i;
        if (Overlap(boxes[i], boxes[j], tolerance)) visit(i, j);
      }
    }
  }
}

// The edges that lie on a cycle: every bridge (an edge whose removal parts the graph, such as
// a dangling piece or a line joining two separate outlines) has the same face on both sides
// and bounds nothing.
std::vector<bool> EdgesOnCycles(std::size_t vertexCount,
                                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> around(vertexCount);  // (to, edge)
  for (std::uint32_t k = 0; k < edges.size(); ++k) {
    around[edges[k].first].push_back({edges[k].second, k});
    around[edges[k].second].push_back({edges[k].first, k});
  }
  std::vector<bool> onCycle(edges.size(), true);
  std::vector<std::int64_t> order(vertexCount, -1), low(vertexCount, 0);
  std::int64_t counter = 0;
  struct Frame { std::uint32_t vertex, viaEdge; std::size_t next; };
  for (std::uint32_t root = 0; root < vertexCount; ++root) {
    if (order[root] >= 0 || around[root].empty()) continue;
    std::vector<Frame> stack = {{root, UINT32_MAX, 0}};
    order[root] = low[root] = counter++;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < around[frame.vertex].size()) {
        auto [to, edge] = around[frame.vertex][frame.next++];
        if (edge == frame.viaEdge) continue;
        if (order[to] < 0) {
          order[to] = low[to] = counter++;
          stack.push_back({to, edge, 0});
        } else {
          low[frame.vertex] = std::min(low[frame.vertex], order[to]);
        }
      } else {
        Frame done = frame;
        stack.pop_back();
        if (!stack.empty()) {
          std::uint32_t parent = stack.back().vertex;
          low[parent] = std::min(low[parent], low[done.vertex]);
          if (low[done.vertex] > order[parent]) onCycle[done.viaEdge] = false;
        }
      }
    }
  }
  return onCycle;
}

double SignedArea(const std::vector<Point2>& v) {
  double twice = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Point2& a = v[i];
    const Point2& b = v[(i + 1) % v.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

bool Contains(const std::vector<Point2>& v, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    if ((v[i].y > y) != (v[j].y > y)) {
      double crossX = v[j].x + (y - v[j].y) * (v[i].x - v[j].x) / (v[i].y - v[j].y);
      if (x < crossX) inside = !inside;
    }
  }
  return inside;
}

// The outline without vertices in the middle of a straight run, starting at its lowest
// vertex (the leftmost of the lowest).
std::vector<Point2> CleanOutline(const std::vector<Point2>& cycle, double tolerance) {
  auto redundant = [&](const Point2& before, const Point2& here, const Point2& after) {
    double span = std::hypot(after.x - before.x, after.y - before.y);
    if (span == 0) return false;
    return std::fabs(Cross(before, here, after)) / span <= tolerance &&
           (here.x - before.x) * (after.x - here.x) + (here.y - before.y) * (after.y - here.y) >= 0;
  };
  std::vector<Point2> kept;
  for (const Point2& p : cycle) {
    if (!kept.empty() && kept.back().x == p.x && kept.back().y == p.y) continue;
    while (kept.size() >= 2 && redundant(kept[kept.size() - 2], kept.back(), p)) kept.pop_back();
    kept.push_back(p);
  }
  // Around the closing vertex.
  bool changed = true;
  while (changed && kept.size() >= 3) {
    changed = false;
    if (kept.front().x == kept.back().x && kept.front().y == kept.back().y) {
      kept.pop_back();
      changed = true;
    } else if (redundant(kept[kept.size() - 2], kept.back(), kept.front())) {
      kept.pop_back();
      changed = true;
    } else if (redundant(kept.back(), kept.front(), kept[1])) {
      kept.erase(kept.begin());
      changed = true;
    }
  }
  auto lowest = std::min_element(kept.begin(), kept.end(), [](const Point2& a, const Point2& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
  });
  std::rotate(kept.begin(), lowest, kept.end());
  return kept;
}

}  // namespace

bool TraceRegion(const Sim& sim, double x, double y, const std::vector<std::int64_t>* candidates,
                 TracedRegion* region, TraceFigures* figures) {
  region->vertices.clear();
  region->elevation = 0;
  region->sourceId = 0;
  std::vector<Object> objects = CollectObjects(sim, candidates);
  if (!std::isfinite(x) || !std::isfinite(y) || objects.empty()) return false;
  double extent = 1;
  for (const Object& o : objects) {
    extent = std::max({extent, std::fabs(o.box.minX), std::fabs(o.box.minY), std::fabs(o.box.maxX),
                       std::fabs(o.box.maxY)});
  }
  const double tolerance = extent * 1e-9;

  std::vector<bool> can = ObjectsThatCanBound(objects, x, y, tolerance);
  std::vector<Segment> segments;
  for (std::uint32_t k = 0; k < objects.size(); ++k) {
    if (!can[k]) continue;
    ForEachSide(sim.entities[objects[k].entity],
                [&](const Point2& a, const Point2& b) { segments.push_back({a, b, k}); });
  }
  if (figures != nullptr) {
    figures->objects = objects.size();
    figures->objectsArranged = static_cast<std::size_t>(std::count(can.begin(), can.end(), true));
    figures->sides = segments.size();
  }
  if (segments.size() < 3) return false;

  // The arrangement: every side cut where others meet it, shared pieces once.
  // Ends that meet within the tolerance along and across a side may lie up to sqrt(2) times
  // it apart in one coordinate: they are merged within twice the tolerance.
  VertexPool pool{2 * tolerance, {}, {}};
  std::vector<std::vector<Cut>> cuts(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    cuts[i].push_back({0, pool.Add(segments[i].a)});
    cuts[i].push_back({1, pool.Add(segments[i].b)});
  }
  ForEachNearPair(segments, tolerance, [&](std::uint32_t i, std::uint32_t j) {
    CutPair(segments[i], segments[j], tolerance, &pool, &cuts[i], &cuts[j]);
  });
  // (low vertex, high vertex) -> the oldest object the piece belongs to.
  std::unordered_map<std::uint64_t, std::uint32_t> pieces;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::vector<Cut>& list = cuts[i];
    std::sort(list.begin(), list.end(), [](const Cut& a, const Cut& b) { return a.t < b.t; });
    for (std::size_t k = 1; k < list.size(); ++k) {
      std::uint32_t from = list[k - 1].vertex, to = list[k].vertex;
      if (from == to) continue;
      std::uint64_t key = static_cast<std::uint64_t>(std::min(from, to)) << 32 | std::max(from, to);
      auto known = pieces.find(key);
      if (known == pieces.end()) {
        pieces.emplace(key, segments[i].object);
      } else {
        known->second = std::min(known->second, segments[i].object);
      }
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<std::uint32_t> edgeObject;
  edges.reserve(pieces.size());
  for (const auto& piece : pieces) {
    edges.push_back({static_cast<std::uint32_t>(piece.first >> 32),
                     static_cast<std::uint32_t>(piece.first & 0xFFFFFFFFu)});
  }
  std::sort(edges.begin(), edges.end());
  for (const auto& edge : edges) {
    edgeObject.push_back(pieces[static_cast<std::uint64_t>(edge.first) << 32 | edge.second]);
  }
  std::vector<bool> onCycle = EdgesOnCycles(pool.points.size(), edges);

  // Half-edges around each vertex in counter-clockwise order.
  const std::vector<Point2>& points = pool.points;
  std::vector<std::vector<std::uint32_t>> around(points.size());  // half-edge ids
  std::vector<std::uint32_t> head, owner;  // half-edge id -> its end vertex, its edge
  for (std::uint32_t k = 0; k < edges.size(); ++k) {
    if (!onCycle[k]) continue;
    std::uint32_t id = static_cast<std::uint32_t>(head.size());
    around[edges[k].first].push_back(id);      // id: first -> second
    head.push_back(edges[k].second);
    owner.push_back(k);
    around[edges[k].second].push_back(id + 1);  // id + 1: second -> first
    head.push_back(edges[k].first);
    owner.push_back(k);
  }
  if (head.empty()) return false;
  std::vector<std::uint32_t> tail(head.size()), position(head.size());
  for (std::uint32_t v = 0; v < points.size(); ++v) {
    auto& list = around[v];
    std::vector<double> angle(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Point2& to = points[head[list[i]]];
      angle[i] = std::atan2(to.y - points[v].y, to.x - points[v].x);
    }
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return angle[a] < angle[b]; });
    std::vector<std::uint32_t> sorted;
    for (std::size_t i : order) sorted.push_back(list[i]);
    list = sorted;
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      tail[list[i]] = v;
      position[list[i]] = i;
    }
  }
  auto twin = [](std::uint32_t h) { return h ^ 1u; };
  // Arriving at v along h, the face on the left goes on along the next half-edge clockwise
  // from h's twin.
  auto next = [&](std::uint32_t h) {
    std::uint32_t back = twin(h);
    const auto& list = around[tail[back]];
    return list[(position[back] + list.size() - 1) % list.size()];
  };

  // Walk every face with its inside on the left; counter-clockwise walks are the outer
  // boundaries of bounded faces. The smallest one around the point is its region.
  std::vector<bool> walked(head.size(), false);
  bool found = false;
  double bestArea = 0;
  std::vector<Point2> best;
  std::uint32_t bestObject = 0;
  for (std::uint32_t start = 0; start < head.size(); ++start) {
    if (walked[start]) continue;
    std::vector<Point2> cycle;
    std::uint32_t oldest = UINT32_MAX;
    Box box{points[tail[start]].x, points[tail[start]].y, points[tail[start]].x, points[tail[start]].y};
    std::uint32_t h = start;
    do {
      walked[h] = true;
      const Point2& p = points[tail[h]];
      cycle.push_back(p);
      Grow(&box, {p.x, p.y, p.x, p.y});
      oldest = std::min(oldest, edgeObject[owner[h]]);
      h = next(h);
    } while (h != start && cycle.size() <= head.size());
    if (cycle.size() < 3 || x < box.minX || x > box.maxX || y < box.minY || y > box.maxY) continue;
    double area = SignedArea(cycle);
    if (area <= tolerance * extent || (found && area >= bestArea) || !Contains(cycle, x, y)) continue;
    found = true;
    bestArea = area;
    best = std::move(cycle);
    bestObject = oldest;
  }
  if (!found) return false;
  region->vertices = CleanOutline(best, tolerance);
  region->elevation = objects[bestObject].elevation;
  return region->vertices.size() >= 3;
}

}  // namespace simcad
