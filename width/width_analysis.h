// Width boundary analysis: where a closed region's width along X meets 2500 or
// 4000 drawing units, and where its width class changes between stacked parts.
// Pure computation on doubles; no platform calls.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// ---- Model ----------------------------------------------------------------

// One corner of the closed boundary polygon; the last vertex connects to the first.
struct Vertex {
  double x;
  double y;
};

// One side of the polygon that is not near-horizontal: x(y) = slope * y + intercept.
struct BoundaryEdge {
  double yMin;       // lower y of the side's end points
  double yMax;       // upper y of the side's end points
  double slope;      // change of x per unit of y
  double intercept;  // x of the side's line at y = 0
};

// One trapezoid of a slab, between a left and a right edge. Widths are signed.
struct WidthSpan {
  double yBottom;
  double yTop;
  double xLeftBottom;
  double xRightBottom;
  double xLeftTop;
  double xRightTop;
  double widthBottom;     // xRightBottom - xLeftBottom
  double widthTop;        // xRightTop - xLeftTop
  std::size_t leftEdge;   // index into the edge list
  std::size_t rightEdge;  // index into the edge list
};

// The spans between two consecutive cut levels, left to right (possibly none).
struct Slab {
  std::vector<WidthSpan> spans;
};

// Horizontal segment from (xStart, y) to (xEnd, y); xStart lies on the left edge's side.
struct BoundarySegment {
  double xStart;
  double xEnd;
  double y;
};

using SegmentSink = std::function<void(const BoundarySegment&)>;

// ---- Constants ------------------------------------------------------------

constexpr double kWidthLimits[2] = {2500.0, 4000.0};  // processed in this order
// Sides flatter than this are no edge; a constant width this close to a limit meets it;
// slivers of slabs thinner than this together do not part two stacked parts of the region.
constexpr double kNearHorizontalHeight = 0.1;
constexpr double kParallelSlope = 1e-9;        // parallel edges; constant width
constexpr double kLevelTolerance = 1e-6;       // heights and x positions
// Polygons with a coordinate beyond this magnitude (or not finite) give no
// segment: slopes times heights could overflow into infinities and NaNs.
constexpr double kMaxCoordinate = 1e100;

// ---- Operations -----------------------------------------------------------

// Width class: 0 below 2500, 1 from 2500 to below 4000, 2 from 4000 (NaN gives 2).
int WidthClass(double width);

// Analyses one closed polygon and hands its limit and step segments to `sink`, in order:
// 2500 segments, 4000 segments (bottom to top, left to right), then step segments. Segments
// at one height (within kLevelTolerance) that overlap or touch end to end are handed over as
// one, from the leftmost start to the rightmost end, in the place of the first of them.
void FindWidthBoundaries(const std::vector<Vertex>& vertices, const SegmentSink& sink);
