// Regions enclosed by several objects: the faces of the arrangement of every line and
// polyline side, for points that no single closed polyline surrounds.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "sim.h"
#include "sim_internal.h"

namespace simcad {

namespace {

struct Segment {
  Point2 a, b;
};

// More sides than this are not arranged (the stand-in's drawings are small).
constexpr std::size_t kMaxSegments = 4000;

double Cross(const Point2& o, const Point2& a, const Point2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The sides of the live lines and polylines (among the candidates when given); the z of the
// first one found becomes the region's elevation.
std::vector<Segment> CollectSegments(const Sim& sim, const std::vector<std::int64_t>* candidates,
                                     double* elevation) {
  std::vector<Segment> segments;
  bool haveElevation = false;
  for (const Entity& e : sim.entities) {
    if (e.erased || !IsEntityShown(sim, e)) continue;  // objects on off or frozen layers are unseen
    if (candidates != nullptr &&
        std::find(candidates->begin(), candidates->end(), e.id) == candidates->end()) {
      continue;
    }
    if (e.type == EntityType::Line) {
      segments.push_back({{e.start.x, e.start.y}, {e.end.x, e.end.y}});
      if (!haveElevation) *elevation = e.start.z;
      haveElevation = true;
    } else if (IsPolyline(e.type) && e.vertices.size() >= 2) {
      std::size_t sides = e.closed ? e.vertices.size() : e.vertices.size() - 1;
      for (std::size_t i = 0; i < sides; ++i) {
        segments.push_back({e.vertices[i], e.vertices[(i + 1) % e.vertices.size()]});
      }
      if (!haveElevation) *elevation = e.elevation;
      haveElevation = true;
    }
  }
  return segments;
}

// Vertices merged within a tolerance.
struct VertexPool {
  double tolerance;
  std::vector<Point2> points;
  std::size_t Add(const Point2& p) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (std::fabs(points[i].x - p.x) <= tolerance && std::fabs(points[i].y - p.y) <= tolerance) {
        return i;
      }
    }
    points.push_back(p);
    return points.size() - 1;
  }
};

// Parameters along s (0..1) where other segments meet it: crossings, touching ends and the
// ends of collinear overlaps.
std::vector<double> SplitParameters(const Segment& s, const std::vector<Segment>& all,
                                    double tolerance) {
  std::vector<double> cuts = {0.0, 1.0};
  Point2 d{s.b.x - s.a.x, s.b.y - s.a.y};
  double length2 = d.x * d.x + d.y * d.y;
  if (length2 == 0) return cuts;
  double length = std::sqrt(length2);
  auto paramOf = [&](const Point2& p) { return ((p.x - s.a.x) * d.x + (p.y - s.a.y) * d.y) / length2; };
  auto distance = [&](const Point2& p) { return std::fabs(Cross(s.a, s.b, p)) / length; };
  for (const Segment& o : all) {
    // An end of the other segment lying on this one.
    for (const Point2& p : {o.a, o.b}) {
      double t = paramOf(p);
      if (t > 0 && t < 1 && distance(p) <= tolerance) cuts.push_back(t);
    }
    // A proper crossing.
    Point2 e{o.b.x - o.a.x, o.b.y - o.a.y};
    double denominator = d.x * e.y - d.y * e.x;
    if (std::fabs(denominator) <= 1e-12 * length * std::sqrt(e.x * e.x + e.y * e.y)) continue;
    double t = ((o.a.x - s.a.x) * e.y - (o.a.y - s.a.y) * e.x) / denominator;
    double u = ((o.a.x - s.a.x) * d.y - (o.a.y - s.a.y) * d.x) / denominator;
    if (t > 0 && t < 1 && u >= 0 && u <= 1) cuts.push_back(t);
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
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

}  // namespace

bool FindEnclosedFace(const Sim& sim, double x, double y,
                      const std::vector<std::int64_t>* candidates, std::vector<Point2>* face,
                      double* elevation) {
  *elevation = 0;
  std::vector<Segment> segments = CollectSegments(sim, candidates, elevation);
  if (segments.size() < 3 || segments.size() > kMaxSegments) return false;
  double extent = 1;
  for (const Segment& s : segments) {
    extent = std::max({extent, std::fabs(s.a.x), std::fabs(s.a.y), std::fabs(s.b.x), std::fabs(s.b.y)});
  }
  double tolerance = extent * 1e-9;

  // The arrangement: every side cut where others meet it, shared pieces once.
  VertexPool pool{tolerance, {}};
  std::set<std::pair<std::size_t, std::size_t>> edges;
  for (const Segment& s : segments) {
    std::vector<double> cuts = SplitParameters(s, segments, tolerance);
    std::size_t previous = pool.Add(s.a);
    for (std::size_t k = 1; k < cuts.size(); ++k) {
      Point2 p{s.a.x + (s.b.x - s.a.x) * cuts[k], s.a.y + (s.b.y - s.a.y) * cuts[k]};
      std::size_t current = k + 1 == cuts.size() ? pool.Add(s.b) : pool.Add(p);
      if (current != previous) edges.insert({std::min(previous, current), std::max(previous, current)});
      previous = current;
    }
  }
  std::vector<std::vector<std::size_t>> neighbours(pool.points.size());
  for (const auto& edge : edges) {
    neighbours[edge.first].push_back(edge.second);
    neighbours[edge.second].push_back(edge.first);
  }
  // Dangling pieces bound nothing: drop ends of degree 1 until none is left.
  bool pruned = true;
  while (pruned) {
    pruned = false;
    for (std::size_t v = 0; v < neighbours.size(); ++v) {
      if (neighbours[v].size() != 1) continue;
      std::size_t other = neighbours[v][0];
      neighbours[v].clear();
      auto& back = neighbours[other];
      back.erase(std::remove(back.begin(), back.end(), v), back.end());
      pruned = true;
    }
  }
  const std::vector<Point2>& points = pool.points;
  for (std::size_t v = 0; v < neighbours.size(); ++v) {
    std::sort(neighbours[v].begin(), neighbours[v].end(), [&](std::size_t a, std::size_t b) {
      return std::atan2(points[a].y - points[v].y, points[a].x - points[v].x) <
             std::atan2(points[b].y - points[v].y, points[b].x - points[v].x);
    });
  }

  // Walk every face with its inside on the left; counter-clockwise walks are the outer
  // boundaries of bounded faces. The smallest one around the point is its region.
  std::set<std::pair<std::size_t, std::size_t>> walked;
  bool found = false;
  double bestArea = 0;
  for (std::size_t start = 0; start < neighbours.size(); ++start) {
    for (std::size_t first : neighbours[start]) {
      if (walked.count({start, first})) continue;
      std::vector<Point2> cycle;
      std::size_t from = start, to = first;
      bool closed = false;
      for (std::size_t steps = 0; steps <= edges.size() * 2; ++steps) {
        walked.insert({from, to});
        cycle.push_back(points[from]);
        const auto& around = neighbours[to];
        auto at = std::find(around.begin(), around.end(), from);
        std::size_t index = static_cast<std::size_t>(at - around.begin());
        std::size_t next = around[(index + around.size() - 1) % around.size()];
        from = to;
        to = next;
        if (from == start && to == first) {
          closed = true;
          break;
        }
      }
      if (!closed || cycle.size() < 3) continue;
      double area = SignedArea(cycle);
      if (area <= tolerance * extent || !Contains(cycle, x, y)) continue;
      if (!found || area < bestArea) {
        found = true;
        bestArea = area;
        *face = cycle;
      }
    }
  }
  if (!found) return false;
  // Pieces of one straight side join again.
  std::vector<Point2> simplified;
  for (std::size_t i = 0; i < face->size(); ++i) {
    const Point2& before = (*face)[(i + face->size() - 1) % face->size()];
    const Point2& here = (*face)[i];
    const Point2& after = (*face)[(i + 1) % face->size()];
    double span = std::hypot(after.x - before.x, after.y - before.y);
    if (std::fabs(Cross(before, here, after)) <= tolerance * std::max(span, 1.0) &&
        (here.x - before.x) * (after.x - here.x) + (here.y - before.y) * (after.y - here.y) > 0) {
      continue;
    }
    simplified.push_back(here);
  }
  *face = simplified;
  return face->size() >= 3;
}

}  // namespace simcad
