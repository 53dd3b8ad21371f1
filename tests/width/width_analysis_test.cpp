// Width analysis: the documented shapes, each in both directions and from every start vertex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reference_width_analysis.h"
#include "width/width_analysis.h"

namespace {

using Polygon = std::vector<Vertex>;
using Segments = std::vector<BoundarySegment>;

Segments Analyse(const Polygon& polygon,
                 void (*analyse)(const std::vector<Vertex>&, const SegmentSink&) = FindWidthBoundaries) {
  Segments segments;
  analyse(polygon, [&segments](const BoundarySegment& s) { segments.push_back(s); });
  return segments;
}

// the polygon in both directions, starting at every vertex.
std::vector<Polygon> AllStarts(const Polygon& polygon) {
  std::vector<Polygon> variants;
  Polygon reversed(polygon.rbegin(), polygon.rend());
  for (const Polygon* p : std::vector<const Polygon*>{&polygon, &reversed}) {
    for (std::size_t start = 0; start < std::max<std::size_t>(p->size(), 1); ++start) {
      Polygon rotated(*p);
      std::rotate(rotated.begin(), rotated.begin() + std::min(start, rotated.size()), rotated.end());
      variants.push_back(rotated);
    }
  }
  return variants;
}

std::string Describe(const Segments& segments) {
  std::string text;
  char buffer[128];
  for (const BoundarySegment& s : segments) {
    std::snprintf(buffer, sizeof buffer, "(%.9g .. %.9g @ %.9g) ", s.xStart, s.xEnd, s.y);
    text += buffer;
  }
  return text.empty() ? "none" : text;
}

struct ShapeCase {
  const char* name;
  Polygon polygon;
  Segments expected;
};

const std::vector<ShapeCase>& ShapeCases() {
  static const std::vector<ShapeCase> cases = {
      {"empty list", {}, {}},
      {"single vertex", {{0, 0}}, {}},
      {"two vertices", {{0, 0}, {2500, 10000}}, {}},
      {"rectangle 2500 wide: constant width at mid-height",
       {{0, 0}, {2500, 0}, {2500, 10000}, {0, 10000}},
       {{0, 2500, 5000}}},
      {"rectangle 2500.05 wide is within 0.1 of the limit",
       {{0, 0}, {2500.05, 0}, {2500.05, 10000}, {0, 10000}},
       {{0, 2500.05, 5000}}},
      {"rectangle 2500.2 wide is not", {{0, 0}, {2500.2, 0}, {2500.2, 10000}, {0, 10000}}, {}},
      {"rectangle 3000 wide", {{0, 0}, {3000, 0}, {3000, 10000}, {0, 10000}}, {}},
      {"rectangle 4000 wide", {{0, 0}, {4000, 0}, {4000, 10000}, {0, 10000}}, {{0, 4000, 5000}}},
      {"trapezoid: 2500 then 4000 segment",
       {{0, 0}, {2000, 0}, {3500, 10000}, {-1500, 10000}},
       {{-250, 2250, 5000.0 / 3}, {-1000, 3000, 20000.0 / 3}}},
      {"step from 2000 up to 3000",
       {{0, 0}, {2000, 0}, {2000, 5000}, {3000, 5000}, {3000, 10000}, {0, 10000}},
       {{0, 2000, 5000}}},
      {"step from 3000 down to 2000",
       {{0, 0}, {3000, 0}, {3000, 5000}, {2000, 5000}, {2000, 10000}, {0, 10000}},
       {{0, 2000, 5000}}},
      {"limit met at a cut level: once from the upper slab; t = 1 in the last slab",
       {{0, 0}, {2000, 0}, {2500, 5000}, {4000, 10000}, {0, 10000}},
       {{0, 2500, 5000}, {0, 4000, 10000}}},
      {"two prongs: the left prong's 2500 at its top is not the last slab",
       {{0, 0}, {10000, 0}, {10000, 10000}, {7000, 10000}, {7000, 3000}, {3000, 3000}, {2500, 5000}, {0, 5000}},
       {{0, 3000, 3000}, {7000, 10000, 3000}}},
      {"left prong alone: t = 1 in the last slab",
       {{0, 0}, {3000, 0}, {2500, 5000}, {0, 5000}},
       {{0, 2500, 5000}}},
      {"diamond: two crossings per limit",
       {{0, -5000}, {3000, 0}, {0, 5000}, {-3000, 0}},
       {{-1250, 1250, -8750.0 / 3}, {-1250, 1250, 8750.0 / 3}, {-2000, 2000, -5000.0 / 3}, {-2000, 2000, 5000.0 / 3}}},
      {"U shape: two spans above the base",
       {{0, 0}, {10000, 0}, {10000, 8000}, {7000, 8000}, {7000, 3000}, {3000, 3000}, {3000, 8000}, {0, 8000}},
       {{0, 3000, 3000}, {7000, 10000, 3000}}},
      {"strip of width 2500 cut into four slabs: one segment per slab",
       {{0, 0}, {2500, 0}, {2500, 3000}, {2500, 10000}, {0, 10000}, {0, 6000}, {0, 2000}},
       {{0, 2500, 1000}, {0, 2500, 2500}, {0, 2500, 4500}, {0, 2500, 8000}}},
      {"both sides step out at one height: the two parts share no edge",
       {{0, 0}, {2000, 0}, {2000, 5000}, {2500, 5000}, {2500, 10000}, {-500, 10000}, {-500, 5000}, {0, 5000}},
       {{0, 2000, 5000}}},
      {"inner arm on a wide base: the middle arm shares no edge with the base",
       {{0, 0}, {14000, 0}, {14000, 8000}, {12000, 8000}, {12000, 3000}, {8500, 3000}, {8500, 8000}, {5500, 8000},
        {5500, 3000}, {3000, 3000}, {3000, 8000}, {0, 8000}},
       {{0, 3000, 3000}, {5500, 8500, 3000}, {12000, 14000, 3000}}},
      {"vertex on the straight side: the side is two edges at the class change",
       {{0, 0}, {3000, 0}, {3000, 1000}, {2500, 1000}, {2500, 1500}, {4000, 1500}, {4000, 4500}, {0, 4500}, {0, 1500}},
       {{0, 2500, 1250}, {0, 4000, 3000}, {0, 2500, 1500}}},
      {"near-horizontal side: the parts meet across the sliver slab without a span",
       {{0, 0}, {2000, 0}, {2000, 5000}, {2600, 5000.05}, {2600, 10000}, {0, 10000}},
       {{0, 2000, 5000.05}}},
      {"parts that only touch at a corner and share no edge meet along no stretch",
       {{0, 0}, {2000, 0}, {2000, 5000}, {5000, 5000}, {5000, 10000}, {2000, 10000}, {2000, 5000}, {0, 5000}},
       {}},
      {"width jumps onto the limit at a cut level: the step segment lies on the limit segment",
       {{0, 0}, {2000, 0}, {2000, 5000}, {2500, 5000}, {3000, 10000}, {0, 10000}},
       {{0, 2500, 5000}}},
      // The practice drawing's No.1: a widening against a slope cut in benches. At the bench
      // y = -2000 the width is exactly 4000: the limit segment from the slab above (1000 to
      // 5000) and the step segment over the stretch common with the slab below (2000 to 5000).
      {"benched widening: the step segment at the bench joins the 4000 segment there",
       {{0, 0}, {2000, 0}, {6500, -3000}, {7500, -3000}, {7500 + 1.8 * (4500 / 2.2), -3000 - 4500 / 2.2},
        {3000, -3000}, {2000, -3000}, {2000, -2000}, {1000, -2000}, {1000, -1000}, {0, -1000}},
       {{3000 + 4 * (2000 / 2.2), 7500 + 1.8 * (2000 / 2.2), -3000 - 2000 / 2.2},
        {0, 2500, -1000.0 / 3},
        {3000 + 4 * (500 / 2.2), 7500 + 1.8 * (500 / 2.2), -3000 - 500 / 2.2},
        {2000, 6000, -8000.0 / 3},
        {1000, 5000, -2000}}},
      // A notch from the top down to a wide base: the two arms above are each 3000 wide at
      // the base's top and give one step segment each.
      {"notch down to a wide base: step segments touching end to end are one",
       {{0, 0}, {6000, 0}, {6000, 10000}, {3100, 10000}, {3000, 5000}, {2900, 10000}, {0, 10000}},
       {{0, 6000, 5000}}},
      {"notch with a floor 5e-7 wide: a gap under the tolerance touches",
       {{0, 0}, {6000, 0}, {6000, 10000}, {3100, 10000}, {3000 + 2.5e-7, 5000}, {3000 - 2.5e-7, 5000},
        {2900, 10000}, {0, 10000}},
       {{0, 6000, 5000}}},
      // Three parts side by side on one slab, joined along the top (horizontal sides are no
      // edge), widening 2000 to 3000: their 2500 segments lie at heights about 0, 8e-7 and
      // 1.6e-6. The last two touch (a gap of 5.8e-7), and their heights are one height in
      // the chain 0, 8e-7, 1.6e-6, though the last is not within the tolerance of the first.
      {"heights close to each other in a chain are one height",
       {{0, -5000}, {2000, -5000}, {3000, 5000}, {5000, 5000}, {5000, -5000}, {7000 - 0.1 * 8e-7, -5000},
        {8000 - 0.1 * 8e-7, 5000}, {8000 - 0.1 * 8e-7 + 5e-7, 5000}, {7000 - 0.1 * 8e-7 + 5e-7, -5000},
        {9000 - 0.1 * 8e-7 + 5e-7 - 0.1 * 1.6e-6, -5000}, {11000 - 0.1 * 8e-7 + 5e-7 - 0.1 * 1.6e-6, 5000},
        {0, 5000}},
       {{0, 2500, 0}, {5000, 10000 + 0.1 * 8e-7 + 5e-7, 8e-7}}},
      {"notch with a floor 100 wide: step segments at one height that do not touch stay apart",
       {{0, 0}, {6000, 0}, {6000, 10000}, {3100, 10000}, {3050, 5000}, {2950, 5000}, {2900, 10000}, {0, 10000}},
       {{0, 2950, 5000}, {3050, 6000, 5000}}},
      {"top side 0.05 high is no edge: the thin slab above has one active edge",
       {{0, 0}, {2500, 0}, {2500, 10000}, {0, 10000.05}},
       {{0, 2500, 5000}}},
      {"top side 0.2 high is an edge: its width reaches 2500 at its bottom",
       {{0, 0}, {2500, 0}, {2500, 10000}, {0, 10000.2}},
       {{0, 2500, 5000}, {0, 2500, 10000}}},
      // The two sides of the slit coincide along the whole upper slab, so their order
      // there is arbitrary; either order pairs each with its own outer side. The two
      // halves' segments meet at the slit, at mid-height and at its foot, and are joined.
      {"slit from the top: coinciding edges",
       {{0, 0}, {5000, 0}, {5000, 10000}, {2500, 10000}, {2500, 4000}, {2500, 10000}, {0, 10000}},
       {{0, 5000, 7000}, {0, 5000, 4000}}},
      // Cut levels 0, 8e-7 and 1.6e-6: 8e-7 merges into 0, and 1.6e-6 stays because it is
      // compared with the kept 0, not with 8e-7. The thin slab 0..1.6e-6 has its own segment.
      {"cut-level merge against the last kept level",
       {{0, 0}, {2500, 8e-7}, {2500, 10000}, {3000, 10000}, {3000, 1.6e-6}, {3100, 1.6e-6}, {3100, 10000.05},
        {0, 10000.05}},
       {{0, 2500, 8e-7}, {0, 2500, 1.6e-6 + (10000 - 1.6e-6) * 0.5}, {3000, 3100, 10000}}},
  };
  return cases;
}

class ShapeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ShapeTest, GivesTheExpectedSegmentsFromEveryStartAndDirection) {
  const ShapeCase& shape = ShapeCases()[GetParam()];
  SCOPED_TRACE(shape.name);
  for (const Polygon& variant : AllStarts(shape.polygon)) {
    const Segments actual = Analyse(variant);
    const Segments direct = Analyse(variant, ReferenceFindWidthBoundaries);
    ASSERT_EQ(direct.size(), actual.size()) << "the reference differs: " << Describe(direct);
    const std::string context = std::string("expected ") + Describe(shape.expected) + "got " + Describe(actual);
    ASSERT_EQ(actual.size(), shape.expected.size()) << context;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i].xStart, shape.expected[i].xStart, 1e-9) << context;
      EXPECT_NEAR(actual[i].xEnd, shape.expected[i].xEnd, 1e-9) << context;
      EXPECT_NEAR(actual[i].y, shape.expected[i].y, 1e-9) << context;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, ::testing::Range<std::size_t>(0, ShapeCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "case" + std::to_string(info.param);
                         });

TEST(WidthClass, BoundariesBelongToTheUpperClass) {
  EXPECT_EQ(WidthClass(-1), 0);
  EXPECT_EQ(WidthClass(2499.999999), 0);
  EXPECT_EQ(WidthClass(2500), 1);
  EXPECT_EQ(WidthClass(3999.999999), 1);
  EXPECT_EQ(WidthClass(4000), 2);
  EXPECT_EQ(WidthClass(1e9), 2);
}

TEST(FindWidthBoundaries, CutLevelAtNegativeAndPositiveZeroIsPositiveZero) {
  // A step at y = 0 whose two heights are -0 and +0: they compare equal, and which one
  // sorts first must not show in the step segment's height.
  const Polygon polygon = {{0, -5000}, {2000, -5000}, {2000, 0.0}, {3000, -0.0}, {3000, 5000}, {0, 5000}};
  for (const Polygon& variant : AllStarts(polygon)) {
    const Segments segments = Analyse(variant);
    ASSERT_EQ(segments.size(), 1u) << Describe(segments);
    EXPECT_EQ(segments[0].xEnd, 2000.0);
    EXPECT_FALSE(std::signbit(segments[0].y));
  }
}

TEST(FindWidthBoundaries, NonFiniteOrHugeCoordinatesGiveNoSegment) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Polygon rectangle = {{0, 0}, {2500, 0}, {2500, 10000}, {0, 10000}};
  for (double bad : {nan, inf, -inf, 1e101, -1e300}) {
    for (std::size_t corner = 0; corner < rectangle.size(); ++corner) {
      for (int axis = 0; axis < 2; ++axis) {
        Polygon polygon = rectangle;
        (axis == 0 ? polygon[corner].x : polygon[corner].y) = bad;
        EXPECT_TRUE(Analyse(polygon).empty()) << "value " << bad << " at corner " << corner << " axis " << axis;
      }
    }
  }
}

TEST(FindWidthBoundaries, LargestAcceptedCoordinatesGiveOnlyFiniteSegments) {
  // Steep and long sides at the coordinate limit: every product stays finite.
  const Polygon polygon = {{-1e100, -1e100}, {1e100, -1e100 + 0.2}, {1e100, 1e100}, {-1e100, 1e100 - 0.2},
                           {0, 0}};
  for (const Polygon& variant : AllStarts(polygon)) {
    for (const BoundarySegment& s : Analyse(variant)) {
      EXPECT_TRUE(std::isfinite(s.xStart) && std::isfinite(s.xEnd) && std::isfinite(s.y)) << Describe({s});
    }
  }
}

}  // namespace
