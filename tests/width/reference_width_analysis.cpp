// Reference width analysis: each step done the direct way, in the documented order.
#include "reference_width_analysis.h"

#include <algorithm>
#include <cmath>

namespace {

// ---- Helpers --------------------------------------------------------------

// true when every coordinate is finite and within kMaxCoordinate in magnitude.
bool HasUsableCoordinates(const std::vector<Vertex>& vertices) {
  for (const Vertex& v : vertices) {
    if (!(std::fabs(v.x) <= kMaxCoordinate) || !(std::fabs(v.y) <= kMaxCoordinate)) return false;
  }
  return true;
}

// x of the edge's line at height y.
double XAt(const BoundaryEdge& edge, double y) { return edge.slope * y + edge.intercept; }

// the sides that are not near-horizontal, in polygon order.
std::vector<BoundaryEdge> BuildEdges(const std::vector<Vertex>& vertices) {
  std::vector<BoundaryEdge> edges;
  const std::size_t n = vertices.size();
  if (n < 2) return edges;
  for (std::size_t i = 0; i < n; ++i) {
    const Vertex& a = vertices[i];
    const Vertex& b = vertices[(i + 1) % n];
    if (std::fabs(a.y - b.y) < kNearHorizontalHeight) continue;
    BoundaryEdge edge;
    edge.yMin = std::min(a.y, b.y);
    edge.yMax = std::max(a.y, b.y);
    edge.slope = (b.x - a.x) / (b.y - a.y);
    edge.intercept = a.x - edge.slope * a.y;
    edges.push_back(edge);
  }
  return edges;
}

// edge end heights and interior crossing heights, sorted, near-duplicates of
// the last kept level dropped.
std::vector<double> BuildCutLevels(const std::vector<BoundaryEdge>& edges) {
  std::vector<double> heights;
  for (const BoundaryEdge& edge : edges) {
    heights.push_back(edge.yMin);
    heights.push_back(edge.yMax);
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const BoundaryEdge& a = edges[i];
      const BoundaryEdge& b = edges[j];
      const double lo = std::max(a.yMin, b.yMin);
      const double hi = std::min(a.yMax, b.yMax);
      if (hi - lo < kLevelTolerance) continue;
      const double d = b.slope - a.slope;
      if (std::fabs(d) < kParallelSlope) continue;
      const double yc = (a.intercept - b.intercept) / d;
      if (yc > lo + kLevelTolerance && yc < hi - kLevelTolerance) heights.push_back(yc);
    }
  }
  std::sort(heights.begin(), heights.end());  // finite values only: a valid ordering
  std::vector<double> levels;
  for (double h : heights) {
    // -0 and +0 sort as equals in either order; keep +0 so the result does not depend on it.
    if (levels.empty() || !(std::fabs(h - levels.back()) < kLevelTolerance)) levels.push_back(h == 0 ? 0.0 : h);
  }
  return levels;
}

// left-to-right test between two edges over the slab y0..y1; tolerant, so not
// a strict weak ordering.
bool GoesLeftOf(const BoundaryEdge& a, const BoundaryEdge& b, double y0, double y1) {
  const double a0 = XAt(a, y0);
  const double b0 = XAt(b, y0);
  if (std::fabs(a0 - b0) > kLevelTolerance) return a0 < b0;
  return XAt(a, y1) < XAt(b, y1);
}

// the spans of the slab y0..y1: active edges ordered left to right, paired.
Slab BuildSlab(const std::vector<BoundaryEdge>& edges, double y0, double y1) {
  Slab slab;
  if (y1 - y0 < kLevelTolerance) return slab;
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].yMin <= y0 + kLevelTolerance && edges[i].yMax >= y1 - kLevelTolerance) active.push_back(i);
  }
  // Insertion sort: safe for a comparator that is not a strict weak ordering.
  for (std::size_t i = 1; i < active.size(); ++i) {
    const std::size_t moving = active[i];
    std::size_t j = i;
    while (j > 0 && GoesLeftOf(edges[moving], edges[active[j - 1]], y0, y1)) {
      active[j] = active[j - 1];
      --j;
    }
    active[j] = moving;
  }
  for (std::size_t k = 0; k + 1 < active.size(); k += 2) {
    const BoundaryEdge& left = edges[active[k]];
    const BoundaryEdge& right = edges[active[k + 1]];
    WidthSpan span;
    span.yBottom = y0;
    span.yTop = y1;
    span.xLeftBottom = XAt(left, y0);
    span.xRightBottom = XAt(right, y0);
    span.xLeftTop = XAt(left, y1);
    span.xRightTop = XAt(right, y1);
    span.widthBottom = span.xRightBottom - span.xLeftBottom;
    span.widthTop = span.xRightTop - span.xLeftTop;
    span.leftEdge = active[k];
    span.rightEdge = active[k + 1];
    slab.spans.push_back(span);
  }
  return slab;
}

// the segment where the span's width meets `limit`, if any.
bool FindLimitSegment(const WidthSpan& span, double limit, bool lastSlab, BoundarySegment* segment) {
  const double dw = span.widthTop - span.widthBottom;
  double t;
  if (std::fabs(dw) < kParallelSlope) {
    if (!(std::fabs(span.widthBottom - limit) < kNearHorizontalHeight)) return false;
    t = 0.5;
  } else {
    t = (limit - span.widthBottom) / dw;
    if (t < -1e-6 || t > 1.000001) return false;
    t = std::min(t, 1.0);
    t = std::max(t, 0.0);
    if (t > 0.999999 && !lastSlab) return false;  // the slab above finds it at its bottom
  }
  segment->y = span.yBottom + (span.yTop - span.yBottom) * t;
  segment->xStart = span.xLeftBottom + (span.xLeftTop - span.xLeftBottom) * t;
  segment->xEnd = span.xRightBottom + (span.xRightTop - span.xRightBottom) * t;
  return true;
}

bool SharesEdge(const WidthSpan& r, const WidthSpan& q) {
  return r.leftEdge == q.leftEdge || r.leftEdge == q.rightEdge || r.rightEdge == q.leftEdge ||
         r.rightEdge == q.rightEdge;
}

// the segment along the stretch of the cut level where r (below) and q (above) meet,
// if their classes differ. Parts bounded by a common edge meet even where they only
// touch; parts with no common edge must overlap by more than the tolerance.
bool FindStepSegment(const WidthSpan& r, const WidthSpan& q, BoundarySegment* segment) {
  if (WidthClass(r.widthTop) == WidthClass(q.widthBottom)) return false;
  const double d = std::max(q.xLeftBottom, r.xLeftTop);
  const double e = std::min(r.xRightTop, q.xRightBottom);
  if (SharesEdge(r, q) ? e - d < -1e-6 : !(e - d > 1e-6)) return false;
  segment->xStart = d;
  segment->xEnd = std::max(d, e);
  segment->y = q.yBottom;
  return true;
}

// Joins the segments that lie on one another, in place of the first of them in the output.
// Heights closer than the tolerance are one height, in a chain: sorted, a gap under the
// tolerance keeps the next height in the group. Within a group, sorted by start, a piece
// whose start lies less than the tolerance beyond the rightmost end so far joins the run.
// A run becomes its first piece in the output, with that piece's height, the leftmost
// start and the rightmost end (of equal values, the one of the piece first in the output).
std::vector<BoundarySegment> JoinTouchingSegments(const std::vector<BoundarySegment>& segments) {
  const std::size_t count = segments.size();
  std::vector<std::size_t> byHeight(count);
  for (std::size_t i = 0; i < count; ++i) byHeight[i] = i;
  std::sort(byHeight.begin(), byHeight.end(), [&segments](std::size_t a, std::size_t b) {
    return segments[a].y < segments[b].y || (segments[a].y == segments[b].y && a < b);
  });
  std::vector<BoundarySegment> joined = segments;
  std::vector<bool> dropped(count, false);
  for (std::size_t groupBegin = 0; groupBegin < count;) {
    std::size_t groupEnd = groupBegin + 1;
    while (groupEnd < count &&
           segments[byHeight[groupEnd]].y - segments[byHeight[groupEnd - 1]].y < kLevelTolerance) {
      ++groupEnd;
    }
    std::vector<std::size_t> group(byHeight.begin() + static_cast<std::ptrdiff_t>(groupBegin),
                                   byHeight.begin() + static_cast<std::ptrdiff_t>(groupEnd));
    std::sort(group.begin(), group.end(), [&segments](std::size_t a, std::size_t b) {
      return segments[a].xStart < segments[b].xStart || (segments[a].xStart == segments[b].xStart && a < b);
    });
    for (std::size_t runBegin = 0; runBegin < group.size();) {
      double rightmost = segments[group[runBegin]].xEnd;
      std::size_t runEnd = runBegin + 1;
      while (runEnd < group.size() && segments[group[runEnd]].xStart - rightmost < kLevelTolerance) {
        rightmost = std::max(rightmost, segments[group[runEnd]].xEnd);
        ++runEnd;
      }
      std::size_t first = group[runBegin];
      for (std::size_t k = runBegin; k < runEnd; ++k) first = std::min(first, group[k]);
      std::size_t leftmost = group[runBegin];
      std::size_t right = first;
      for (std::size_t k = runBegin; k < runEnd; ++k) {
        const std::size_t i = group[k];
        if (segments[i].xStart < segments[leftmost].xStart ||
            (segments[i].xStart == segments[leftmost].xStart && i < leftmost)) {
          leftmost = i;
        }
        if (segments[i].xEnd > segments[right].xEnd || (segments[i].xEnd == segments[right].xEnd && i < right)) {
          right = i;
        }
        if (i != first) dropped[i] = true;
      }
      joined[first].xStart = segments[leftmost].xStart;
      joined[first].xEnd = segments[right].xEnd;
      runBegin = runEnd;
    }
    groupBegin = groupEnd;
  }
  std::vector<BoundarySegment> kept;
  for (std::size_t i = 0; i < count; ++i) {
    if (!dropped[i]) kept.push_back(joined[i]);
  }
  return kept;
}

}  // namespace

void ReferenceFindWidthBoundaries(const std::vector<Vertex>& vertices, const SegmentSink& sink) {
  if (!sink || !HasUsableCoordinates(vertices)) return;
  const std::vector<BoundaryEdge> edges = BuildEdges(vertices);
  const std::vector<double> levels = BuildCutLevels(edges);
  std::vector<Slab> slabs;
  for (std::size_t k = 0; k + 1 < levels.size(); ++k) slabs.push_back(BuildSlab(edges, levels[k], levels[k + 1]));

  const std::size_t slabCount = slabs.size();
  BoundarySegment segment;
  std::vector<BoundarySegment> found;  // in output order
  for (double limit : kWidthLimits) {
    for (std::size_t s = 0; s < slabCount; ++s) {
      for (const WidthSpan& span : slabs[s].spans) {
        if (FindLimitSegment(span, limit, s == slabCount - 1, &segment)) found.push_back(segment);
      }
    }
  }
  // A class change between two parts of the region that meet along a stretch of a cut
  // level. The part below is in the slab just under the level; when that slab has no span
  // (a sliver left by a near-horizontal side), in the highest slab below that has one,
  // provided the slivers between them are less than 0.1 high together.
  for (std::size_t s = 1; s < slabCount; ++s) {
    std::size_t b = s - 1;
    while (b > 0 && slabs[b].spans.empty()) --b;
    if (slabs[b].spans.empty() || !(levels[s] - levels[b + 1] < kNearHorizontalHeight)) continue;
    for (const WidthSpan& r : slabs[b].spans) {
      for (const WidthSpan& q : slabs[s].spans) {
        if (FindStepSegment(r, q, &segment)) found.push_back(segment);
      }
    }
  }
  for (const BoundarySegment& s : JoinTouchingSegments(found)) sink(s);
}
