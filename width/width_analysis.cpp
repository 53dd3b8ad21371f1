// Width boundary analysis: edges, cut levels, slabs, limit and step segments.
//
// A sweep from the bottom. Crossing heights come only from pairs of edges whose
// widened bounding boxes overlap (a sweep over y keeps the open edges in a list,
// or in a max-tree over x once many are open); each edge is active on one run of
// slabs; the active edges stay sorted from slab to slab; and the spans of two
// stacked slabs are met by walking both lists from left to right together. At the
// end, segments that lie on one another (at one height, overlapping or touching end
// to end) are joined: heights sorted by a radix sort, pieces of one height by start.
//
// Every tolerance test is evaluated on the same numbers, in the same operand order,
// as the direct method (every pair of edges, every edge per slab, every pair of
// spans), so the output is the same bit for bit, in the same order. That includes
// edges that coincide along a whole slab: they are put in the order the direct
// method's insertion gives them (see OrderRuns), not in an order of their own.
//
// Cost: O((n + k) log n) for n vertices and k crossings and segments, plus the
// spans of every slab (a spiral of many turns has many spans in every slab) and
// the pairs of overlapping boxes that do not cross (many long, steep sides).
#include "width_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory_resource>

namespace {

// ---- Helpers --------------------------------------------------------------

// the size of the first block of an analysis's working memory: about what edges, boxes,
// height orders with their sort room, cut levels, the edges' span table and the step
// segments take for this many vertices. Shapes with many spans per slab take more.
std::size_t WorkingMemoryEstimate(std::size_t vertexCount) {
  constexpr std::size_t kBytesPerVertex = 256;
  constexpr std::size_t kLargest = std::size_t{64} << 20;  // larger ones grow the arena as they go
  return 16 * 1024 + std::min(vertexCount, kLargest / kBytesPerVertex) * kBytesPerVertex;
}

// x of the edge's line at height y.
double XAt(const BoundaryEdge& edge, double y) { return edge.slope * y + edge.intercept; }

// x range of an edge, widened so that it holds the edge's line anywhere within
// (and a rounding error outside) its height range.
struct EdgeBox {
  double xLow;
  double xHigh;
};

// the sides that are not near-horizontal, in polygon order, with their boxes; false
// (and no edge) when a coordinate is not finite or beyond kMaxCoordinate in magnitude.
bool BuildEdges(const std::vector<Vertex>& vertices, std::pmr::vector<BoundaryEdge>* edges,
                std::pmr::vector<EdgeBox>* boxes) {
  const std::size_t n = vertices.size();
  if (n < 2) return true;
  // Exact room: boundaries of many short horizontal sides (steps) drop half their sides.
  // The same pass checks the coordinates, with no early exit.
  bool usable = true;
  std::size_t count = std::fabs(vertices[n - 1].y - vertices[0].y) < kNearHorizontalHeight ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const Vertex& v = vertices[i];
    usable &= std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate;
    if (i + 1 < n) count += std::fabs(v.y - vertices[i + 1].y) < kNearHorizontalHeight ? 0 : 1;
  }
  if (!usable) return false;
  // Filled in place: a record built aside and copied in costs a stalled reload per side.
  edges->resize(count);
  boxes->resize(count);
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vertex& a = vertices[i];
    const Vertex& b = vertices[i + 1 < n ? i + 1 : 0];
    if (std::fabs(a.y - b.y) < kNearHorizontalHeight) continue;
    BoundaryEdge& edge = (*edges)[k];
    edge.yMin = std::min(a.y, b.y);
    edge.yMax = std::max(a.y, b.y);
    edge.slope = (b.x - a.x) / (b.y - a.y);
    edge.intercept = a.x - edge.slope * a.y;
    // The stored line strays from the side by a few rounding units of these
    // magnitudes, and a computed crossing height from the lines' true crossing by a
    // few units of that height (an absolute term covers underflow near zero). The
    // widened box holds both, so a crossing the all-pairs test keeps lies in both boxes.
    const double slope = std::fabs(edge.slope);
    const double slack = 1e-13 * (std::fabs(a.x) + std::fabs(b.x) + slope * (std::fabs(a.y) + std::fabs(b.y))) +
                         1e-300 * (1 + slope);
    EdgeBox& box = (*boxes)[k];
    box.xLow = std::min(a.x, b.x) - slack;
    box.xHigh = std::max(a.x, b.x) + slack;
    ++k;
  }
  return true;
}

// the crossing height of edges a and b (a before b in the edge list) when it lies
// strictly inside their common height range; the direct method's test exactly.
bool CrossingHeight(const BoundaryEdge& a, const BoundaryEdge& b, double* height) {
  const double lo = std::max(a.yMin, b.yMin);
  const double hi = std::min(a.yMax, b.yMax);
  if (hi - lo < kLevelTolerance) return false;
  const double d = b.slope - a.slope;
  if (std::fabs(d) < kParallelSlope) return false;
  const double yc = (a.intercept - b.intercept) / d;
  if (!(yc > lo + kLevelTolerance && yc < hi - kLevelTolerance)) return false;
  *height = yc;
  return true;
}

// max-tree over edges in order of xLow: each leaf holds its edge's xHigh while the edge is open.
struct BoxTree {
  std::size_t leafCount = 1;
  std::pmr::vector<double> maxHigh;  // heap layout, root at 1
};

void SetLeaf(BoxTree* tree, std::size_t leaf, double value) {
  std::size_t node = leaf + tree->leafCount;
  tree->maxHigh[node] = value;
  for (node /= 2; node >= 1; node /= 2) {
    const double updated = std::max(tree->maxHigh[2 * node], tree->maxHigh[2 * node + 1]);
    if (tree->maxHigh[node] == updated) break;  // nothing changes further up
    tree->maxHigh[node] = updated;
  }
}

// appends the open leaves below `end` whose xHigh is at least `low`.
void CollectOverlaps(const BoxTree& tree, std::size_t node, std::size_t nodeBegin, std::size_t nodeEnd,
                     std::size_t end, double low, std::pmr::vector<std::size_t>* leaves) {
  if (nodeBegin >= end || !(tree.maxHigh[node] >= low)) return;
  if (nodeEnd - nodeBegin == 1) {
    leaves->push_back(nodeBegin);
    return;
  }
  const std::size_t middle = (nodeBegin + nodeEnd) / 2;
  CollectOverlaps(tree, 2 * node, nodeBegin, middle, end, low, leaves);
  CollectOverlaps(tree, 2 * node + 1, middle, nodeEnd, end, low, leaves);
}

// an unsigned key that orders finite doubles as their values do (-0 just before +0).
std::uint64_t OrderedKey(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double ValueOfKey(std::uint64_t key) {
  const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

struct KeyedIndex {
  std::uint64_t key;
  std::size_t index;
};

bool KeyedBefore(const KeyedIndex& a, const KeyedIndex& b) {
  return a.key < b.key || (a.key == b.key && a.index < b.index);
}

// sorts by key, ties by index: least-significant-digit radix sort (stable, so ties keep
// the order they come in) skipping digits that all keys share.
void RadixSort(std::pmr::vector<KeyedIndex>* items, std::pmr::vector<KeyedIndex>* scratch) {
  const std::size_t n = items->size();
  if (n < 2) return;
  if (n < 64) {  // the digit counts would cost more than the sort
    std::sort(items->begin(), items->end(), KeyedBefore);
    return;
  }
  std::size_t counts[8 * 256] = {};
  for (const KeyedIndex& item : *items) {
    for (int digit = 0; digit < 8; ++digit) ++counts[256 * digit + ((item.key >> (8 * digit)) & 255)];
  }
  scratch->resize(n);
  for (int digit = 0; digit < 8; ++digit) {
    std::size_t* count = &counts[256 * digit];
    if (count[((*items)[0].key >> (8 * digit)) & 255] == n) continue;
    std::size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const std::size_t c = count[b];
      count[b] = sum;
      sum += c;
    }
    KeyedIndex* out = scratch->data();
    for (const KeyedIndex& item : *items) out[count[(item.key >> (8 * digit)) & 255]++] = item;
    items->swap(*scratch);
  }
}

// edge indices in ascending order of value(edge), ties in edge-list order. Heights along
// a boundary rise and fall in long chains, so in edge-list order the values mostly form
// a few runs that ascend or strictly descend: those are turned ascending and merged.
// With many runs (a comb's teeth), a radix sort. A strictly descending run holds no
// equal values, so turning it round keeps equal values in edge-list order.
template <typename Value>
void SortEdgeIndices(std::size_t count, Value value, std::pmr::vector<std::size_t>* order) {
  constexpr std::size_t kMaxRuns = 16;
  const auto key = [&value](std::size_t e) { return OrderedKey(value(e)); };
  std::pmr::vector<std::size_t>& v = *order;
  v.resize(count);
  for (std::size_t e = 0; e < count; ++e) v[e] = e;
  std::size_t runEnds[kMaxRuns];
  std::size_t runs = 0;
  for (std::size_t begin = 0; begin < count;) {
    if (runs == kMaxRuns) {
      std::pmr::vector<KeyedIndex> items(count, v.get_allocator());
      for (std::size_t k = 0; k < count; ++k) items[k] = {key(v[k]), v[k]};
      std::pmr::vector<KeyedIndex> scratch(v.get_allocator());
      RadixSort(&items, &scratch);
      for (std::size_t k = 0; k < count; ++k) v[k] = items[k].index;
      return;
    }
    std::size_t end = begin + 1;
    std::uint64_t previous = key(begin);
    if (end < count && key(end) < previous) {
      for (; end < count; ++end) {
        const std::uint64_t next = key(end);
        if (!(next < previous)) break;
        previous = next;
      }
      std::reverse(v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      for (; end < count; ++end) {
        const std::uint64_t next = key(end);
        if (next < previous) break;
        previous = next;
      }
    }
    runEnds[runs++] = end;
    begin = end;
  }
  if (runs < 2) return;
  const auto before = [&key](std::size_t a, std::size_t b) {
    const std::uint64_t ka = key(a);
    const std::uint64_t kb = key(b);
    return ka < kb || (ka == kb && a < b);
  };
  std::pmr::vector<std::size_t> scratch(count, v.get_allocator());
  while (runs > 1) {  // merge neighbouring runs pairwise
    std::size_t merged = 0;
    std::size_t begin = 0;
    for (std::size_t r = 0; r < runs; r += 2) {
      const std::size_t middle = runEnds[r];
      const std::size_t end = r + 1 < runs ? runEnds[r + 1] : middle;
      std::merge(v.begin() + static_cast<std::ptrdiff_t>(begin), v.begin() + static_cast<std::ptrdiff_t>(middle),
                 v.begin() + static_cast<std::ptrdiff_t>(middle), v.begin() + static_cast<std::ptrdiff_t>(end),
                 scratch.begin() + static_cast<std::ptrdiff_t>(begin), before);
      runEnds[merged++] = end;
      begin = end;
    }
    runs = merged;
    v.swap(scratch);
  }
}

// edge indices by bottom and by top height.
struct EdgeOrders {
  std::pmr::vector<std::size_t> byStart;  // ascending yMin
  std::pmr::vector<std::size_t> byEnd;    // ascending yMax
};

// crossing heights of every pair of edges that the direct all-pairs test keeps.
// Two edges can only cross where their boxes overlap, so only those pairs are tested.
// A sweep upwards keeps the edges whose height range is open: in a plain list while
// few are open, in a max-tree over x once many are. Many edges starting at one height
// (the teeth of a comb) are matched with each other and the open ones in one sweep along x.
void CollectCrossings(const std::pmr::vector<BoundaryEdge>& edges, const std::pmr::vector<EdgeBox>& boxes,
                      const EdgeOrders& orders, std::pmr::vector<double>* heights) {
  const std::size_t m = edges.size();
  if (m < 2) return;
  constexpr std::size_t kListLimit = 48;
  constexpr std::size_t kGroupLimit = 64;
  std::pmr::memory_resource* const arena = heights->get_allocator().resource();
  std::pmr::vector<std::size_t> openList(arena);
  std::pmr::vector<std::size_t> openPosition(m, 0, arena);
  bool useTree = false;
  BoxTree tree{1, std::pmr::vector<double>(arena)};
  std::pmr::vector<std::size_t> byLow(arena);
  std::pmr::vector<double> sortedLow(arena);
  std::pmr::vector<std::size_t> leafOf(arena);
  const double closed = -std::numeric_limits<double>::infinity();
  std::pmr::vector<std::size_t> overlaps(arena);
  std::pmr::vector<KeyedIndex> alongX(arena);
  std::pmr::vector<KeyedIndex> alongXScratch(arena);
  std::pmr::vector<std::size_t> reaching(arena);

  const auto testPair = [&edges, heights](std::size_t a, std::size_t b) {
    double yc;
    if (CrossingHeight(edges[std::min(a, b)], edges[std::max(a, b)], &yc)) heights->push_back(yc);
  };
  const auto open = [&](std::size_t e) {
    openPosition[e] = openList.size();
    openList.push_back(e);
    if (useTree) SetLeaf(&tree, leafOf[e], boxes[e].xHigh);
  };
  const auto buildTree = [&]() {
    useTree = true;
    SortEdgeIndices(m, [&boxes](std::size_t i) { return boxes[i].xLow; }, &byLow);
    sortedLow.resize(m);
    leafOf.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
      sortedLow[k] = boxes[byLow[k]].xLow;
      leafOf[byLow[k]] = k;
    }
    while (tree.leafCount < m) tree.leafCount *= 2;
    tree.maxHigh.assign(2 * tree.leafCount, closed);
    for (std::size_t e : openList) tree.maxHigh[tree.leafCount + leafOf[e]] = boxes[e].xHigh;
    for (std::size_t node = tree.leafCount; node-- > 1;) {
      tree.maxHigh[node] = std::max(tree.maxHigh[2 * node], tree.maxHigh[2 * node + 1]);
    }
  };

  std::size_t nextEnd = 0;
  for (std::size_t groupBegin = 0; groupBegin < m;) {
    const double bottom = edges[orders.byStart[groupBegin]].yMin;
    std::size_t groupEnd = groupBegin + 1;
    while (groupEnd < m && edges[orders.byStart[groupEnd]].yMin == bottom) ++groupEnd;
    // Close edges that end below this bottom: their height ranges cannot overlap.
    // Those all started below it, so they are open.
    while (nextEnd < m && edges[orders.byEnd[nextEnd]].yMax < bottom) {
      const std::size_t e = orders.byEnd[nextEnd++];
      const std::size_t position = openPosition[e];
      openList[position] = openList.back();
      openPosition[openList[position]] = position;
      openList.pop_back();
      if (useTree) SetLeaf(&tree, leafOf[e], closed);
    }

    const std::size_t groupSize = groupEnd - groupBegin;
    if (groupSize >= kGroupLimit && groupSize >= openList.size()) {
      // Sweep along x over the open edges and the group (index 2e + 1 marks a group edge);
      // `reaching` holds those whose box reaches the current left end.
      alongX.clear();
      alongX.reserve(openList.size() + groupSize);
      reaching.reserve(openList.size() + groupSize);
      for (std::size_t e : openList) alongX.push_back({OrderedKey(boxes[e].xLow), 2 * e});
      for (std::size_t k = groupBegin; k < groupEnd; ++k) {
        alongX.push_back({OrderedKey(boxes[orders.byStart[k]].xLow), 2 * orders.byStart[k] + 1});
      }
      RadixSort(&alongX, &alongXScratch);
      reaching.clear();
      for (const KeyedIndex& item : alongX) {
        const std::size_t b = item.index / 2;
        std::size_t kept = 0;
        for (std::size_t tagged : reaching) {
          if (!(boxes[tagged / 2].xHigh >= boxes[b].xLow)) continue;
          reaching[kept++] = tagged;
          if ((tagged & 1) != 0 || (item.index & 1) != 0) testPair(tagged / 2, b);
        }
        reaching.resize(kept);
        reaching.push_back(item.index);
      }
      for (std::size_t k = groupBegin; k < groupEnd; ++k) open(orders.byStart[k]);
    } else {
      for (std::size_t k = groupBegin; k < groupEnd; ++k) {
        const std::size_t b = orders.byStart[k];
        if (!useTree && openList.size() > kListLimit) buildTree();
        if (!useTree) {
          for (std::size_t a : openList) {
            if (boxes[a].xLow <= boxes[b].xHigh && boxes[a].xHigh >= boxes[b].xLow) testPair(a, b);
          }
        } else {
          const std::size_t end = static_cast<std::size_t>(
              std::upper_bound(sortedLow.begin(), sortedLow.end(), boxes[b].xHigh) - sortedLow.begin());
          overlaps.clear();
          CollectOverlaps(tree, 1, 0, tree.leafCount, end, boxes[b].xLow, &overlaps);
          for (std::size_t leaf : overlaps) testPair(byLow[leaf], b);
        }
        open(b);
      }
    }
    groupBegin = groupEnd;
  }
}

// edge end heights and interior crossing heights, sorted, near-duplicates of
// the last kept level dropped; also gives the edges in order of bottom and top height.
std::pmr::vector<double> BuildCutLevels(const std::pmr::vector<BoundaryEdge>& edges,
                                        const std::pmr::vector<EdgeBox>& boxes, std::size_t vertexCount,
                                        EdgeOrders* orders) {
  const std::size_t m = edges.size();
  SortEdgeIndices(m, [&edges](std::size_t e) { return edges[e].yMin; }, &orders->byStart);
  SortEdgeIndices(m, [&edges](std::size_t e) { return edges[e].yMax; }, &orders->byEnd);

  std::pmr::memory_resource* const arena = edges.get_allocator().resource();
  std::pmr::vector<double> crossings(arena);
  CollectCrossings(edges, boxes, *orders, &crossings);
  std::pmr::vector<KeyedIndex> crossingKeys(crossings.size(), arena);
  for (std::size_t k = 0; k < crossings.size(); ++k) crossingKeys[k] = {OrderedKey(crossings[k]), 0};
  std::pmr::vector<KeyedIndex> scratch(arena);
  RadixSort(&crossingKeys, &scratch);

  // The edge bottoms, the edge tops and the crossings merged; the order among equal
  // keys does not show in the levels.
  std::pmr::vector<double> levels(arena);
  levels.reserve(std::min(2 * m, vertexCount) + crossingKeys.size());  // each vertex gives one height
  const std::uint64_t past = ~std::uint64_t{0};  // above every finite value's key
  const std::size_t c = crossingKeys.size();
  std::size_t b = 0;
  std::size_t t = 0;
  std::size_t k = 0;
  std::uint64_t kb = m > 0 ? OrderedKey(edges[orders->byStart[0]].yMin) : past;
  std::uint64_t kt = m > 0 ? OrderedKey(edges[orders->byEnd[0]].yMax) : past;
  std::uint64_t kc = c > 0 ? crossingKeys[0].key : past;
  while (b < m || t < m || k < c) {
    std::uint64_t key;
    if (b < m && kb <= kt && kb <= kc) {
      key = kb;
      kb = ++b < m ? OrderedKey(edges[orders->byStart[b]].yMin) : past;
    } else if (t < m && kt <= kc) {
      key = kt;
      kt = ++t < m ? OrderedKey(edges[orders->byEnd[t]].yMax) : past;
    } else {
      key = kc;
      kc = ++k < c ? crossingKeys[k].key : past;
    }
    const double h = ValueOfKey(key);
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

struct ActiveEdge {
  double x0;  // x at the slab's bottom
  std::size_t edge;
};

bool BottomBefore(const ActiveEdge& a, const ActiveEdge& b) {
  return a.x0 < b.x0 || (a.x0 == b.x0 && a.edge < b.edge);
}

// sorts by x at the bottom, then edge index (a strict total order, so the result is
// unique). Between neighbouring slabs the order rarely changes: insertion first, and
// a full sort only when that takes too many moves.
void SortByBottom(std::pmr::vector<ActiveEdge>* active) {
  std::pmr::vector<ActiveEdge>& v = *active;
  std::size_t first = 1;  // the first out of order; most slabs have none
  while (first < v.size() && !BottomBefore(v[first], v[first - 1])) ++first;
  std::size_t budget = 2 * v.size() + 32;
  for (std::size_t i = first; i < v.size(); ++i) {
    const ActiveEdge moving = v[i];
    std::size_t j = i;
    for (; j > 0 && BottomBefore(moving, v[j - 1]); --j) {
      if (budget-- == 0) {
        v[j] = moving;  // v is a permutation again; sort it completely
        std::sort(v.begin(), v.end(), BottomBefore);
        return;
      }
      v[j] = v[j - 1];
    }
    v[j] = moving;
  }
}

// true when some edges, sorted by bottom x, lie within the tolerance of a neighbour.
bool HasCloseNeighbours(const std::pmr::vector<ActiveEdge>& sorted) {
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (!(sorted[k].x0 - sorted[k - 1].x0 > kLevelTolerance)) return true;
  }
  return false;
}

// Turns the active edges sorted by bottom x into the order an insertion sort of them
// in edge-list order with GoesLeftOf gives (that method is safe for any outcome of
// the tolerant test). Sorted by bottom x, the edges fall into runs whose neighbours
// lie within the tolerance; edges of different runs compare by bottom x alone, so
// the insertion sort keeps each run together and orders it on its own.
void OrderRuns(const std::pmr::vector<BoundaryEdge>& edges, double y0, double y1,
               std::pmr::vector<ActiveEdge>* active) {
  std::size_t runBegin = 0;
  for (std::size_t k = 1; k <= active->size(); ++k) {
    if (k < active->size() && !((*active)[k].x0 - (*active)[k - 1].x0 > kLevelTolerance)) continue;
    if (k - runBegin > 1) {
      const auto first = active->begin() + static_cast<std::ptrdiff_t>(runBegin);
      const auto last = active->begin() + static_cast<std::ptrdiff_t>(k);
      std::sort(first, last, [](const ActiveEdge& a, const ActiveEdge& b) { return a.edge < b.edge; });
      for (auto it = first + 1; it < last; ++it) {
        const ActiveEdge moving = *it;
        auto hole = it;
        while (hole > first && GoesLeftOf(edges[moving.edge], edges[(hole - 1)->edge], y0, y1)) {
          *hole = *(hole - 1);
          --hole;
        }
        *hole = moving;
      }
    }
    runBegin = k;
  }
}

// the segment where the span's width meets `limit`, if any.
inline bool FindLimitSegment(const WidthSpan& span, double limit, bool lastSlab, BoundarySegment* segment) {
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

// appends the segment along the stretch of the cut level where r (below) and q (above)
// meet, if their classes differ. Parts bounded by a common edge meet even where they
// only touch; parts with no common edge must overlap by more than the tolerance.
inline void AddStepSegment(const WidthSpan& r, const WidthSpan& q, std::pmr::vector<BoundarySegment>* steps) {
  if (WidthClass(r.widthTop) == WidthClass(q.widthBottom)) return;
  const double d = std::max(q.xLeftBottom, r.xLeftTop);
  const double e = std::min(r.xRightTop, q.xRightBottom);
  if (SharesEdge(r, q) ? e - d < -1e-6 : !(e - d > 1e-6)) return;
  // Written in place: a segment built aside and copied in costs a stalled reload.
  steps->emplace_back();
  BoundarySegment& segment = steps->back();
  segment.xStart = d;
  segment.xEnd = std::max(d, e);
  segment.y = q.yBottom;
}

// Where the spans of one slab (below) meet those of a slab above, for step segments.
struct SpanMeeting {
  // Per edge: firstId + j when the edge bounds span j of the slab above; any smaller
  // value is left from an earlier slab (the ids of every slab above start past those).
  std::pmr::vector<std::size_t> spanIdOfEdge;
  std::size_t firstId = 1;
  std::pmr::vector<double> rightSoFar;    // above: max xRightBottom of spans 0..j
  std::pmr::vector<double> leftFromHere;  // above: min xLeftBottom of spans j..end
};

// appends the step segments between the spans `below` and the spans `above` to
// `steps`, r by r and within r q by q, left to right. Two parts with no common
// edge can only meet where q's right end lies right of r's left end and q's left end
// left of r's right end; over the running max and min above, the q that pass form
// one run, found by walking both lists together. Common edges add at most two q.
void MeetSpans(const std::pmr::vector<WidthSpan>& below, const std::pmr::vector<WidthSpan>& above, SpanMeeting* meeting,
               std::pmr::vector<BoundarySegment>* steps) {
  const std::size_t m = above.size();
  if (below.size() * m <= 16) {  // few spans (most boundaries): every pair, in order
    for (const WidthSpan& r : below) {
      for (const WidthSpan& q : above) AddStepSegment(r, q, steps);
    }
    return;
  }
  const std::size_t firstId = meeting->firstId;
  meeting->firstId += m;
  std::size_t* spanIdOfEdge = meeting->spanIdOfEdge.data();
  meeting->rightSoFar.resize(m);
  meeting->leftFromHere.resize(m);
  for (std::size_t j = 0; j < m; ++j) {
    spanIdOfEdge[above[j].leftEdge] = firstId + j;
    spanIdOfEdge[above[j].rightEdge] = firstId + j;
    meeting->rightSoFar[j] =
        j == 0 ? above[j].xRightBottom : std::max(meeting->rightSoFar[j - 1], above[j].xRightBottom);
  }
  for (std::size_t j = m; j-- > 0;) {
    meeting->leftFromHere[j] =
        j + 1 == m ? above[j].xLeftBottom : std::min(meeting->leftFromHere[j + 1], above[j].xLeftBottom);
  }
  const double* rightSoFar = meeting->rightSoFar.data();
  const double* leftFromHere = meeting->leftFromHere.data();
  std::size_t lo = 0;  // first q whose running right end lies right of r's left end
  std::size_t hi = 0;  // one past the last q whose running left end lies left of r's right end
  for (const WidthSpan& r : below) {
    // Both ends of the spans move right from r to r (up to rounding): walk on from the last r.
    while (lo < m && !(rightSoFar[lo] > r.xLeftTop)) ++lo;
    while (lo > 0 && rightSoFar[lo - 1] > r.xLeftTop) --lo;
    while (hi < m && leftFromHere[hi] < r.xRightTop) ++hi;
    while (hi > 0 && !(leftFromHere[hi - 1] < r.xRightTop)) --hi;
    const std::size_t end = std::max(lo, hi);

    std::size_t shared[2];
    std::size_t count = 0;
    for (std::size_t e : {r.leftEdge, r.rightEdge}) {
      if (spanIdOfEdge[e] >= firstId) shared[count++] = spanIdOfEdge[e] - firstId;
    }
    if (count == 2) {
      if (shared[0] > shared[1]) std::swap(shared[0], shared[1]);
      if (shared[0] == shared[1]) count = 1;
    }
    // The run lo..end and the spans sharing an edge with r, merged in order.
    std::size_t j = lo;
    std::size_t k = 0;
    while (j < end || k < count) {
      std::size_t q;
      if (k < count && (j >= end || shared[k] <= j)) {
        q = shared[k++];
        if (q == j) ++j;
      } else {
        q = j++;
      }
      AddStepSegment(r, above[q], steps);
    }
  }
}

// the order in which touching pieces are found: by start, then by place in the output.
struct Piece {
  double xStart;
  std::size_t index;
};

bool PieceBefore(const Piece& a, const Piece& b) {
  return a.xStart < b.xStart || (a.xStart == b.xStart && a.index < b.index);
}

// Joins the pieces of one height group that overlap or touch end to end (a gap under the
// tolerance) into the first of them in the output, from the leftmost start to the rightmost
// end (equal ends: the earlier piece's value, so the sign of a zero does not depend on the
// order); the others are marked dropped. The pieces are sorted here.
void JoinGroup(Piece* begin, Piece* end, std::pmr::vector<BoundarySegment>* segments,
               std::pmr::vector<unsigned char>* dropped) {
  // Pieces at one height mostly come left to right already (the spans of one slab).
  if (!std::is_sorted(begin, end, PieceBefore)) std::sort(begin, end, PieceBefore);
  const std::size_t size = static_cast<std::size_t>(end - begin);
  const Piece* const pieces = begin;
  BoundarySegment* const all = segments->data();
  std::size_t runBegin = 0;
  while (runBegin < size) {
    const Piece& first = pieces[runBegin];
    std::size_t keep = first.index;
    std::size_t endIndex = first.index;
    double xEnd = all[first.index].xEnd;
    std::size_t k = runBegin + 1;
    for (; k < size && pieces[k].xStart - xEnd < kLevelTolerance; ++k) {
      const std::size_t i = pieces[k].index;
      keep = std::min(keep, i);
      if (all[i].xEnd > xEnd || (all[i].xEnd == xEnd && i < endIndex)) {
        xEnd = all[i].xEnd;
        endIndex = i;
      }
    }
    if (k - runBegin > 1) {
      // The leftmost start is the run's first piece: ties there are in output order.
      const double xStart = all[first.index].xStart;
      for (std::size_t j = runBegin; j < k; ++j) (*dropped)[pieces[j].index] = 1;
      (*dropped)[keep] = 0;
      all[keep].xStart = xStart;
      all[keep].xEnd = xEnd;  // y stays the kept piece's own
    }
    runBegin = k;
  }
}

// Joins segments that lie on one another: segments at one height (heights closer than the
// tolerance, taken in a chain up and down) that overlap or touch end to end become one.
// Segments at one height that do not touch stay apart. A joined segment takes the place
// and the height of its first piece in `segments`; `dropped` marks the pieces joined into
// an earlier one. `segments` holds three lists one after the other, each found from the
// bottom up (the 2500 and 4000 segments, then the step segments); `listEnds` gives where
// the first two end.
void JoinTouchingSegments(std::pmr::vector<BoundarySegment>* segments, const std::size_t (&listEnds)[2],
                          std::pmr::vector<unsigned char>* dropped) {
  const std::size_t count = segments->size();
  std::pmr::memory_resource* const arena = segments->get_allocator().resource();
  dropped->assign(count, 0);
  if (count < 2) return;
  const BoundarySegment* const all = segments->data();
  // Heights in order, ties in output order; -0 and +0 are one height. Each list rises
  // from slab to slab, so it is often in order already (a step segment lies on its
  // slab's bottom); the others are sorted on their own, and the three are merged.
  std::pmr::vector<KeyedIndex> byHeight(count, arena);
  std::pmr::vector<KeyedIndex> scratch(arena);
  std::pmr::vector<KeyedIndex> list(arena);
  const std::size_t bounds[4] = {0, listEnds[0], listEnds[1], count};
  for (int l = 0; l < 3; ++l) {
    bool ordered = true;
    for (std::size_t i = bounds[l]; i < bounds[l + 1]; ++i) {
      const double y = all[i].y;
      byHeight[i] = {OrderedKey(y == 0 ? 0.0 : y), i};
      ordered &= i == bounds[l] || byHeight[i - 1].key <= byHeight[i].key;
    }
    if (!ordered) {
      const auto first = byHeight.begin() + static_cast<std::ptrdiff_t>(bounds[l]);
      const auto last = byHeight.begin() + static_cast<std::ptrdiff_t>(bounds[l + 1]);
      list.assign(first, last);
      RadixSort(&list, &scratch);
      std::copy(list.begin(), list.end(), first);
    }
  }
  for (int l = 1; l < 3; ++l) {
    if (bounds[l] == 0 || bounds[l] == bounds[l + 1]) continue;
    const auto first = byHeight.begin();
    const auto middle = byHeight.begin() + static_cast<std::ptrdiff_t>(bounds[l]);
    const auto last = byHeight.begin() + static_cast<std::ptrdiff_t>(bounds[l + 1]);
    if (!KeyedBefore(*middle, *(middle - 1))) continue;  // the lists follow each other in order
    scratch.resize(bounds[l + 1]);
    std::merge(first, middle, middle, last, scratch.begin(), KeyedBefore);
    std::copy(scratch.begin(), scratch.end(), first);
  }
  // The groups of more than one segment, numbered; most heights hold one segment.
  constexpr std::size_t kAlone = ~std::size_t{0};
  std::pmr::vector<std::size_t> groupOf(arena);
  std::pmr::vector<std::size_t> groupBegin(arena);  // where each group's pieces begin
  std::size_t grouped = 0;
  for (std::size_t begin = 0; begin < count;) {
    std::size_t end = begin + 1;
    double previous = ValueOfKey(byHeight[begin].key);
    for (; end < count; ++end) {
      const double y = ValueOfKey(byHeight[end].key);
      if (!(y - previous < kLevelTolerance)) break;
      previous = y;
    }
    if (end - begin > 1) {
      if (groupOf.empty()) groupOf.assign(count, kAlone);
      for (std::size_t k = begin; k < end; ++k) groupOf[byHeight[k].index] = groupBegin.size();
      groupBegin.push_back(grouped);
      grouped += end - begin;
    }
    begin = end;
  }
  if (groupBegin.empty()) return;
  // Each group's pieces in output order (one pass over the segments), which within one
  // list and one slab is left to right already.
  const std::size_t groups = groupBegin.size();
  std::pmr::vector<std::size_t> next(groupBegin, arena);
  std::pmr::vector<Piece> pieces(grouped, arena);
  for (std::size_t i = 0; i < count; ++i) {
    if (groupOf[i] != kAlone) pieces[next[groupOf[i]]++] = {all[i].xStart, i};
  }
  for (std::size_t g = 0; g < groups; ++g) {
    Piece* const first = pieces.data() + groupBegin[g];
    Piece* const last = pieces.data() + (g + 1 < groups ? groupBegin[g + 1] : grouped);
    JoinGroup(first, last, segments, dropped);
  }
}

}  // namespace

int WidthClass(double width) {
  // Counted without branches: stacked parts often alternate between classes.
  return static_cast<int>(!(width < kWidthLimits[0])) + static_cast<int>(!(width < kWidthLimits[1]));
}

void FindWidthBoundaries(const std::vector<Vertex>& vertices, const SegmentSink& sink) {
  if (!sink) return;
  // All working memory comes from one block sized for the vertex count (and more blocks
  // only for many spans per slab), released at once on return. A dozen lists of their
  // own, each allocated and freed on every call, let the heap hand its top back to the
  // system after a call and fault fresh pages in on the next; on large boundaries that
  // cost as much as the analysis. Lists are not freed early: the block is not reused.
  std::pmr::monotonic_buffer_resource arena(WorkingMemoryEstimate(vertices.size()));
  std::pmr::vector<BoundaryEdge> edges(&arena);
  std::pmr::vector<EdgeBox> boxes(&arena);
  if (!BuildEdges(vertices, &edges, &boxes)) return;
  EdgeOrders orders{std::pmr::vector<std::size_t>(&arena), std::pmr::vector<std::size_t>(&arena)};
  const std::pmr::vector<double> levels = BuildCutLevels(edges, boxes, vertices.size(), &orders);
  if (levels.size() < 2) return;
  const std::size_t slabCount = levels.size() - 1;

  // Each edge is active on one run of slabs: the bottom test holds from some slab
  // upwards and the top test up to some slab, because the levels ascend. So the edges
  // in order of bottom height are also in order of their first slab, and an edge
  // leaves the active ones for good at the first slab whose top test fails.
  std::size_t nextStart = 0;  // into orders.byStart: edges not yet taken into the sweep

  // Segments are held until all are found: a later one may join an earlier one.
  std::pmr::vector<BoundarySegment> lowerLimitSegments(&arena);
  std::pmr::vector<BoundarySegment> upperLimitSegments(&arena);
  std::pmr::vector<BoundarySegment> stepSegments(&arena);
  // Most boundaries give fewer step segments than edges: room for that many saves regrowing.
  stepSegments.reserve(edges.size());
  std::pmr::vector<ActiveEdge> sortedActive(&arena);  // active edges by bottom x, kept from slab to slab
  std::pmr::vector<ActiveEdge> runOrdered(&arena);
  std::pmr::vector<WidthSpan> below(&arena);  // the spans of the highest slab so far that has any
  double belowTop = 0;                        // that slab's top level
  std::pmr::vector<WidthSpan> spans(&arena);
  SpanMeeting meeting{std::pmr::vector<std::size_t>(edges.size(), 0, &arena), 1, std::pmr::vector<double>(&arena),
                      std::pmr::vector<double>(&arena)};
  BoundarySegment segment;
  for (std::size_t s = 0; s < slabCount; ++s) {
    const double y0 = levels[s];
    const double y1 = levels[s + 1];
    std::size_t kept = 0;
    for (const ActiveEdge& a : sortedActive) {
      const BoundaryEdge& edge = edges[a.edge];
      if (edge.yMax >= y1 - kLevelTolerance) sortedActive[kept++] = {XAt(edge, y0), a.edge};
    }
    sortedActive.resize(kept);
    // Edges whose first active slab is this one. An edge whose bottom test first holds
    // here but whose top test already fails is active nowhere and is skipped.
    // Room for all of them at once: the teeth of a comb all arrive in one slab.
    std::size_t arrivingEnd = nextStart;
    while (arrivingEnd < orders.byStart.size() && edges[orders.byStart[arrivingEnd]].yMin <= y0 + kLevelTolerance) {
      ++arrivingEnd;
    }
    sortedActive.reserve(sortedActive.size() + (arrivingEnd - nextStart));
    for (; nextStart < arrivingEnd; ++nextStart) {
      const std::size_t e = orders.byStart[nextStart];
      if (edges[e].yMax >= y1 - kLevelTolerance) sortedActive.push_back({XAt(edges[e], y0), e});
    }
    SortByBottom(&sortedActive);

    if (y1 - y0 < kLevelTolerance) {
      spans.clear();
    } else {
      const std::pmr::vector<ActiveEdge>* ordered = &sortedActive;
      if (HasCloseNeighbours(sortedActive)) {
        runOrdered = sortedActive;
        OrderRuns(edges, y0, y1, &runOrdered);
        ordered = &runOrdered;
      }
      spans.resize(ordered->size() / 2);  // every field written below, in place as the edges are
      for (std::size_t k = 0; k + 1 < ordered->size(); k += 2) {
        const std::size_t leftEdge = (*ordered)[k].edge;
        const std::size_t rightEdge = (*ordered)[k + 1].edge;
        WidthSpan& span = spans[k / 2];
        span.yBottom = y0;
        span.yTop = y1;
        span.xLeftBottom = (*ordered)[k].x0;  // XAt(left, y0), computed once
        span.xRightBottom = (*ordered)[k + 1].x0;
        span.xLeftTop = XAt(edges[leftEdge], y1);
        span.xRightTop = XAt(edges[rightEdge], y1);
        span.widthBottom = span.xRightBottom - span.xLeftBottom;
        span.widthTop = span.xRightTop - span.xLeftTop;
        span.leftEdge = leftEdge;
        span.rightEdge = rightEdge;
        if (FindLimitSegment(span, kWidthLimits[0], s == slabCount - 1, &segment)) lowerLimitSegments.push_back(segment);
        if (FindLimitSegment(span, kWidthLimits[1], s == slabCount - 1, &segment)) upperLimitSegments.push_back(segment);
      }
    }

    // A class change between two parts of the region that meet along a stretch of the
    // cut level y0. The part below lies in the slab under y0 or, when that has no span
    // (a sliver left by a near-horizontal side), in the highest slab below with a span,
    // provided the slivers between are less than 0.1 high together.
    if (!spans.empty()) {
      if (!below.empty() && y0 - belowTop < kNearHorizontalHeight) {
        MeetSpans(below, spans, &meeting, &stepSegments);
      }
      std::swap(below, spans);
      belowTop = y1;
    }
  }

  // In output order: 2500 segments, 4000 segments, step segments; then those on one
  // another joined, and the rest handed over.
  std::pmr::vector<BoundarySegment>& segments = lowerLimitSegments;
  const std::size_t listEnds[2] = {segments.size(), segments.size() + upperLimitSegments.size()};
  segments.reserve(listEnds[1] + stepSegments.size());
  segments.insert(segments.end(), upperLimitSegments.begin(), upperLimitSegments.end());
  segments.insert(segments.end(), stepSegments.begin(), stepSegments.end());
  std::pmr::vector<unsigned char> dropped(&arena);
  JoinTouchingSegments(&segments, listEnds, &dropped);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!dropped[i]) sink(segments[i]);
  }
}
