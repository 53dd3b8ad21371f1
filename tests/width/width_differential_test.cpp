// The product's sweep against the direct reference: same segments, same order,
// bit-equal values, on many generated polygons in every direction and start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "polygon_shapes.h"
#include "reference_width_analysis.h"

namespace {

using Segments = std::vector<BoundarySegment>;

Segments Collect(void (*analyse)(const std::vector<Vertex>&, const SegmentSink&), const Polygon& polygon) {
  Segments segments;
  analyse(polygon, [&segments](const BoundarySegment& s) { segments.push_back(s); });
  return segments;
}

std::uint64_t Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool SameBits(const BoundarySegment& a, const BoundarySegment& b) {
  return Bits(a.xStart) == Bits(b.xStart) && Bits(a.xEnd) == Bits(b.xEnd) && Bits(a.y) == Bits(b.y);
}

std::string PolygonText(const Polygon& polygon) {
  std::string text;
  char buffer[96];
  for (const Vertex& v : polygon) {
    std::snprintf(buffer, sizeof buffer, "%.17g %.17g\n", v.x, v.y);
    text += buffer;
  }
  return text;
}

// compares both analyses on the polygon reversed and not, from up to `starts` start vertices.
// Returns the number of segments of the first orientation, so callers can check that a
// family of shapes really produces output.
std::size_t ExpectSameOutput(const Polygon& polygon, const std::string& name, std::size_t starts = 1000) {
  std::size_t firstCount = 0;
  const std::size_t n = polygon.size();
  const std::size_t step = n <= starts ? 1 : n / starts;
  for (bool reverse : {false, true}) {
    for (std::size_t start = 0; start < std::max<std::size_t>(n, 1); start += step) {
      const Polygon variant = Reoriented(polygon, reverse, start);
      const Segments fast = Collect(FindWidthBoundaries, variant);
      const Segments reference = Collect(ReferenceFindWidthBoundaries, variant);
      if (!reverse && start == 0) firstCount = fast.size();
      bool same = fast.size() == reference.size();
      for (std::size_t i = 0; same && i < fast.size(); ++i) same = SameBits(fast[i], reference[i]);
      if (!same) {
        ADD_FAILURE() << name << (reverse ? " reversed" : "") << " from vertex " << start << ": " << fast.size()
                      << " segments, reference " << reference.size() << "\nvertices:\n"
                      << PolygonText(variant);
        return firstCount;
      }
    }
  }
  return firstCount;
}

TEST(WidthDifferential, RandomStarPolygons) {
  std::size_t segments = 0;
  const double quanta[] = {0, 1, 250, 500, 1250};
  for (unsigned seed = 1; seed <= 120; ++seed) {
    const std::size_t n = 3 + seed % 40;
    const double scale = (seed % 3 == 0) ? 2000 : (seed % 3 == 1 ? 4000 : 9000);
    segments += ExpectSameOutput(RandomStar(n, seed, scale, quanta[seed % 5]), "star seed " + std::to_string(seed), 8);
  }
  EXPECT_GT(segments, 100u);
}

TEST(WidthDifferential, CombsStaircasesAndNoisyRectangles) {
  for (std::size_t n : {4, 6, 10, 30, 101, 250}) {
    ExpectSameOutput(Comb(n), "comb " + std::to_string(n), 6);
    ExpectSameOutput(Staircase(n), "staircase " + std::to_string(n), 6);
    for (unsigned seed : {1u, 2u, 3u}) {
      ExpectSameOutput(NoisyRectangle(n, seed), "noisy rectangle " + std::to_string(n), 6);
    }
  }
}

// Both sides jog at the same heights, so stacked parts often share no edge; straight
// sides run on through collinear vertices; near-horizontal jogs leave slivers with no span.
TEST(WidthDifferential, BandsJoggingOnBothSidesAtOneHeight) {
  std::size_t segments = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    const bool straightLeft = seed % 4 == 0;
    segments += ExpectSameOutput(SteppedBand(8 + seed % 60, seed, straightLeft),
                                 std::string(straightLeft ? "straight-sided" : "stepped") + " band seed " +
                                     std::to_string(seed),
                                 8);
  }
  EXPECT_GT(segments, 300u);
}

TEST(WidthDifferential, Spirals) {
  std::size_t segments = 0;
  for (std::size_t n : {12, 40, 120, 300}) {
    for (double turns : {0.75, 1.5, 3.25}) {
      segments += ExpectSameOutput(Spiral(n, turns), "spiral " + std::to_string(n) + " turns " + std::to_string(turns), 6);
    }
  }
  EXPECT_GT(segments, 20u);
}

TEST(WidthDifferential, StripsAtAndNearTheLimits) {
  std::size_t segments = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    segments += ExpectSameOutput(NearLimitStrip(4 + seed % 30, seed), "near-limit strip seed " + std::to_string(seed), 8);
  }
  EXPECT_GT(segments, 60u);
}

// Self-crossing vertex lists on coarse and fine grids: many crossings, shared heights,
// coinciding edges, and heights within the merge tolerance of each other.
TEST(WidthDifferential, SelfCrossingAndClusteredVertexLists) {
  std::mt19937 random(20261218);
  const double clusteredHeights[] = {0, 4e-7, 8e-7, 1.2e-6, 1.6e-6, 3000, 3000 + 5e-7, 3000.05, 3000.1, 6000, 6000 - 9e-7};
  std::size_t segments = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 3 + random() % 14;
    Polygon polygon;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = 250.0 * static_cast<double>(random() % 25) + (round % 4 == 0 ? 1e-7 * (random() % 5) : 0);
      const double y = (round % 2 == 0) ? clusteredHeights[random() % 11] : 500.0 * static_cast<double>(random() % 13);
      polygon.push_back({x, y});
    }
    segments += ExpectSameOutput(polygon, "vertex list round " + std::to_string(round));
  }
  EXPECT_GT(segments, 300u);
}

// Drawings in survey coordinates lie far from the origin: intercepts then carry large
// rounding errors, and crossings and near-equal positions are decided in the last bits.
TEST(WidthDifferential, FarFromTheOrigin) {
  std::mt19937 random(31);
  const Vertex offsets[] = {{3e6, -8e6}, {-4.5e7, 2.25e7}, {1e9, 1e9}};
  std::size_t segments = 0;
  for (int round = 0; round < 150; ++round) {
    Polygon polygon = round % 2 == 0 ? RandomStar(3 + random() % 30, static_cast<unsigned>(round), 5000, round % 3 ? 0 : 250)
                                     : NearLimitStrip(4 + random() % 20, static_cast<unsigned>(round));
    const Vertex offset = offsets[round % 3];
    for (Vertex& v : polygon) v = {v.x + offset.x, v.y + offset.y};
    segments += ExpectSameOutput(polygon, "shifted round " + std::to_string(round), 6);
  }
  EXPECT_GT(segments, 100u);
}

// Edges nearly parallel (slopes differing by about the parallel tolerance) and
// crossings within the height tolerance of an edge's end.
TEST(WidthDifferential, NearParallelEdgesAndCrossingsNearEnds) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const double dx = 1e-9 * 10000.0 * (0.5 + 0.25 * (random() % 5));  // slope difference around 1e-9
    const double offset = (random() % 2 ? 1.0 : -1.0) * 1e-7 * (random() % 20);
    const Polygon polygon = {{0, 0},
                             {2500 + offset, 0},
                             {2500 + offset + dx, 10000},
                             {2500 + dx * 0.5, 10000},
                             {2500, 5000 + 1e-6 * (random() % 4)},
                             {2500 - dx, 10000},
                             {0, 10000}};
    ExpectSameOutput(polygon, "near-parallel round " + std::to_string(round));
  }
}

// Edges fanning out from bottom points within a few tolerances of each other: the
// left-to-right test is not transitive there (A before C by bottom x, C before B and
// B before A by top x), and the order of the direct insertion must be reproduced.
TEST(WidthDifferential, FansWithIntransitiveLeftToRightTest) {
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    const std::size_t prongs = 2 + random() % 4;
    Polygon polygon;
    for (std::size_t i = 0; i < prongs; ++i) {
      const double top = 1000.0 * (static_cast<double>(random() % 61) - 30.0);
      polygon.push_back({4e-7 * static_cast<double>(random() % 6), 0});
      polygon.push_back({top, 10000});
      polygon.push_back({top + 2500.0 * static_cast<double>(random() % 3), 10000});
    }
    ExpectSameOutput(polygon, "fan round " + std::to_string(round));
  }
}

}  // namespace
