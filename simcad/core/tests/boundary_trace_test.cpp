// -BOUNDARY's tracing: lines split the regions of closed polylines, the practice drawing's
// region cut by button ①'s lines gives each band, islands inside a face, the boundary set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim.h"
#include "test_support.h"
#include "width/width_analysis.h"

namespace simcad {
namespace {

double Area(const std::vector<Point2>& v) {
  double twice = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    twice += v[i].x * v[(i + 1) % v.size()].y - v[(i + 1) % v.size()].x * v[i].y;
  }
  return twice / 2;
}

// No vertex repeated next to another, none in the middle of a straight run.
void ExpectCleanCounterClockwise(const std::vector<Point2>& v) {
  ASSERT_GE(v.size(), 3u);
  EXPECT_GT(Area(v), 0) << "counter-clockwise";
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Point2& a = v[(i + v.size() - 1) % v.size()];
    const Point2& b = v[i];
    const Point2& c = v[(i + 1) % v.size()];
    EXPECT_FALSE(a.x == b.x && a.y == b.y) << "vertex " << i << " repeated";
    double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(std::fabs(cross), 1e-6) << "vertex " << i << " lies on a straight run";
  }
}

std::vector<CommandInput> PickInside(double x, double y) {
  return Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L"_B"), TextInput(L"_N"),
                 TextInput(L""), TextInput(L"_O"), TextInput(L"_P"), TextInput(L""),
                 PointInput(x, y, 0), TextInput(L"")});
}

TEST(BoundaryTrace, ALineAcrossAClosedPolylineSplitsItsRegion) {
  struct Case {
    const char* name;
    std::vector<Point2> polygon;
    std::pair<Point3, Point3> line;
    Point2 picks[2];
  };
  const std::vector<Case> cases = {
      {"a line across, its ends past the sides", Rectangle(0, 0, 100, 60), {{40, -10, 0}, {70, 80, 0}},
       {{10, 30}, {90, 30}}},
      {"a line whose ends lie on the sides (T-junctions)", Rectangle(0, 0, 100, 60),
       {{0, 20, 0}, {100, 20, 0}}, {{50, 10}, {50, 40}}},
      {"a line from a vertex to a side of a triangle", {{0, 0}, {90, 0}, {30, 90}},
       {{0, 0, 0}, {60, 45, 0}}, {{50, 10}, {20, 40}}},
      {"clockwise polyline, a line through two of its vertices", {{0, 0}, {0, 50}, {50, 50}, {50, 0}},
       {{-5, -5, 0}, {55, 55, 0}}, {{40, 10}, {10, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWith({c.polygon});
    sim.entities[0].elevation = 3;
    AddLineEntity(sim, c.line.first, c.line.second);
    double whole = std::fabs(Area(c.polygon));
    double sum = 0;
    std::vector<std::vector<Point2>> faces;
    for (const Point2& pick : c.picks) {
      TracedRegion region;
      ASSERT_TRUE(TraceRegion(sim, pick.x, pick.y, nullptr, &region));
      ExpectCleanCounterClockwise(region.vertices);
      EXPECT_LT(Area(region.vertices), whole - 1) << "the line splits the polygon's region";
      EXPECT_DOUBLE_EQ(region.elevation, 3) << "the elevation of the oldest object around it";
      sum += Area(region.vertices);
      faces.push_back(region.vertices);
    }
    EXPECT_NEAR(sum, whole, 1e-6 * whole) << "the two faces make up the polygon";
    EXPECT_NE(faces[0], faces[1]);
  }
}

// Through the command: one pick in each part creates each part's outline, an LWPOLYLINE
// that is closed, counter-clockwise, at the elevation of the objects.
TEST(BoundaryTrace, TheCommandCreatesTheFaceOfEachPick) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 60)});
  sim.entities[0].elevation = -2;
  AddLineEntity(sim, {0, 20, -2}, {100, 20, -2});
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, PickInside(50, 10), &error)) << ToUtf8(error);
  const Entity lower = *LastEntity(sim);
  ASSERT_TRUE(RunCommand(sim, PickInside(50, 40), &error)) << ToUtf8(error);
  const Entity upper = *LastEntity(sim);
  for (const Entity* e : {&lower, &upper}) {
    EXPECT_EQ(e->type, EntityType::LwPolyline);
    EXPECT_TRUE(e->closed);
    EXPECT_DOUBLE_EQ(e->elevation, -2);
    ExpectCleanCounterClockwise(e->vertices);
  }
  EXPECT_EQ(lower.vertices, (std::vector<Point2>{{0, 0}, {100, 0}, {100, 20}, {0, 20}}));
  EXPECT_EQ(upper.vertices, (std::vector<Point2>{{0, 20}, {100, 20}, {100, 60}, {0, 60}}));
}

TEST(BoundaryTrace, TracesFollowWhatBoundsThePoint) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point2>> closed;
    std::vector<std::pair<Point2, Point2>> lines;
    Point2 pick;
    double area;  // 0: none
  };
  const std::vector<Case> cases = {
      {"nested closed polylines: the inner one", {Rectangle(0, 0, 100, 100), Rectangle(10, 10, 40, 40)}, {},
       {20, 20}, 900},
      {"between them: the outer one (the inner one is an island)",
       {Rectangle(0, 0, 100, 100), Rectangle(10, 10, 40, 40)}, {}, {70, 70}, 10000},
      {"a line from the frame to an island bounds nothing",
       {Rectangle(0, 0, 100, 100), Rectangle(10, 10, 40, 40)}, {{{0, 25}, {10, 25}}}, {70, 70}, 10000},
      {"a stub into the region changes nothing", {Rectangle(0, 0, 100, 100)}, {{{50, 0}, {50, 30}}},
       {70, 70}, 10000},
      {"two overlapping collinear lines close a region with a polyline",
       {}, {{{0, 0}, {60, 0}}, {{40, 0}, {100, 0}}, {{100, 0}, {50, 50}}, {{50, 50}, {0, 0}}},
       {50, 10}, 2500},
      {"a line along a polyline side is joined to it",
       {Rectangle(0, 0, 100, 100)}, {{{20, 0}, {60, 0}}}, {50, 50}, 10000},
      {"two lines crossing inside", {Rectangle(0, 0, 100, 100)}, {{{0, 0}, {100, 100}}, {{0, 100}, {100, 0}}},
       {50, 10}, 2500},
      {"outside everything", {Rectangle(0, 0, 100, 100)}, {{{0, 0}, {100, 100}}}, {150, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWith(c.closed);
    for (const auto& line : c.lines) AddLineEntity(sim, {line.first.x, line.first.y, 0}, {line.second.x, line.second.y, 0});
    TracedRegion region;
    bool found = TraceRegion(sim, c.pick.x, c.pick.y, nullptr, &region);
    if (c.area == 0) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    ExpectCleanCounterClockwise(region.vertices);
    EXPECT_NEAR(Area(region.vertices), c.area, 1e-6);
  }
}

// Random lines across a square frame cut it into faces: every pick finds a face holding it,
// and the distinct faces found never overlap (their areas add up to no more than the frame's,
// and to all of it when every face was picked).
TEST(BoundaryTrace, RandomLinesAcrossAFrameCutItIntoFacesThatDoNotOverlap) {
  for (unsigned seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE(seed);
    Sim sim = DrawingWith({Rectangle(0, 0, 1000, 1000)});
    unsigned state = seed;
    auto random = [&]() {
      state = state * 1103515245u + 12345u;
      return static_cast<double>((state >> 8) % 100000) / 100000.0;
    };
    for (int i = 0; i < 12; ++i) {
      // From a point on the left or bottom side to one on the right or top side, past them.
      bool vertical = i % 2 == 0;
      double from = 1000 * random(), to = 1000 * random();
      if (vertical) {
        AddLineEntity(sim, {from, -50, 0}, {to, 1050, 0});
      } else {
        AddLineEntity(sim, {-50, from, 0}, {1050, to, 0});
      }
    }
    std::vector<std::vector<Point2>> faces;
    double sum = 0;
    for (int gx = 0; gx < 16; ++gx) {
      for (int gy = 0; gy < 16; ++gy) {
        double x = 31.25 + 62.5 * gx + 0.37, y = 31.25 + 62.5 * gy + 0.61;
        TracedRegion region;
        ASSERT_TRUE(TraceRegion(sim, x, y, nullptr, &region)) << x << "," << y;
        double area = Area(region.vertices);
        ASSERT_GT(area, 0);
        if (std::find(faces.begin(), faces.end(), region.vertices) != faces.end()) continue;
        faces.push_back(region.vertices);
        sum += area;
      }
    }
    EXPECT_GT(faces.size(), 15u);
    EXPECT_LE(sum, 1e6 * (1 + 1e-9)) << "faces overlap";
    EXPECT_GT(sum, 1e6 * 0.8) << "most of the frame is found";
  }
}

// A multileader across a region, and lines on a layer that is off or frozen, split nothing.
TEST(BoundaryTrace, MultileadersAndHiddenLinesTakeNoPart) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100)});
  AddMLeaderEntity(sim, {-10, 50, 0}, {110, 50, 0}, L"TEMP");
  AddLayer(sim, L"OFF");
  AddLayer(sim, L"FROZEN");  // layer pointers last until the next layer is added
  std::wstring error;
  ASSERT_TRUE(SetLayerState(sim, *FindLayer(sim, L"OFF"), LayerState::Off, &error));
  ASSERT_TRUE(SetLayerState(sim, *FindLayer(sim, L"FROZEN"), LayerState::Freeze, &error));
  FindEntityById(sim, AddLineEntity(sim, {50, -10, 0}, {50, 110, 0}))->layer = L"OFF";
  FindEntityById(sim, AddLineEntity(sim, {-10, 20, 0}, {110, 20, 0}))->layer = L"FROZEN";
  TracedRegion region;
  ASSERT_TRUE(TraceRegion(sim, 30, 30, nullptr, &region));
  EXPECT_NEAR(Area(region.vertices), 10000, 1e-9);
}

// Islands: a closed polyline lying wholly inside the face the point is in, also when that
// face is a band cut from a larger region by lines; one the lines cross is no island.
TEST(BoundaryTrace, IslandsAreFoundInsideTheFace) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(10, 10, 20, 20), Rectangle(40, 45, 60, 55)});
  AddLineEntity(sim, {0, 30, 0}, {100, 30, 0});
  AddLineEntity(sim, {0, 50, 0}, {100, 50, 0});  // crosses the second small rectangle
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, PickInside(50, 5), &error)) << ToUtf8(error);
  EXPECT_TRUE(TranscriptHas(sim, L"BOUNDARY created 2 polylines"));
  ASSERT_EQ(ModelSpaceCount(sim), 7);
  EXPECT_EQ(sim.entities[5].vertices, (std::vector<Point2>{{0, 0}, {100, 0}, {100, 30}, {0, 30}}));
  EXPECT_EQ(sim.entities[6].vertices, Rectangle(10, 10, 20, 20)) << "the island, as drawn";

  // The band 30..50 has the lower half of the crossed rectangle in its outline, no island.
  ASSERT_TRUE(RunCommand(sim, PickInside(10, 40), &error)) << ToUtf8(error);
  EXPECT_EQ(ModelSpaceCount(sim), 8);
  EXPECT_NEAR(Area(LastEntity(sim)->vertices), 100 * 20 - 20 * 5, 1e-9);

  // Island detection off: the outer outline alone.
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L"_I"),
                                      TextInput(L"_N"), TextInput(L""), TextInput(L""),
                                      PointInput(50, 5), TextInput(L"")}),
                         &error))
      << ToUtf8(error);
  EXPECT_EQ(ModelSpaceCount(sim), 9);
}

// The practice drawing's No.1 fill region, cut by the lines button ① draws there (its width
// analysis, from the region's own outline): a pick in each part of each slab between two
// levels finds one face per band, bounded by the lines, together the whole region.
TEST(BoundaryTrace, PracticeDrawingNo1CutByButtonOnesLinesGivesEachBand) {
  Sim sim;
  InitSim(sim);
  std::wstring error;
  ASSERT_TRUE(ReadDxfFile(sim, FromUtf8(SIMCAD_SAMPLES "/cross-sections.dxf"), &error)) << ToUtf8(error);
  TracedRegion whole;
  ASSERT_TRUE(TraceRegion(sim, 3200, -1800, nullptr, &whole));
  double wholeArea = Area(whole.vertices);
  EXPECT_NEAR(wholeArea / 1e6, 14.4, 0.05) << "No.1's fill region before ①";

  std::vector<Vertex> polygon;
  for (const Point2& p : whole.vertices) polygon.push_back({p.x, p.y});
  std::vector<BoundarySegment> segments;
  FindWidthBoundaries(polygon, [&](const BoundarySegment& s) { segments.push_back(s); });
  ASSERT_GE(segments.size(), 2u);
  for (const BoundarySegment& s : segments) {
    AddLineEntity(sim, {s.xStart, s.y, whole.elevation}, {s.xEnd, s.y, whole.elevation});
  }

  // Levels: the region's vertices and the lines; a pick in the middle of each span of each
  // slab between two levels.
  std::vector<double> levels;
  for (const Point2& p : whole.vertices) levels.push_back(p.y);
  for (const BoundarySegment& s : segments) levels.push_back(s.y);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::vector<std::vector<Point2>> faces;
  double sum = 0;
  for (std::size_t k = 0; k + 1 < levels.size(); ++k) {
    double y = (levels[k] + levels[k + 1]) / 2;
    std::vector<double> xs;
    for (std::size_t i = 0; i < whole.vertices.size(); ++i) {
      const Point2& a = whole.vertices[i];
      const Point2& b = whole.vertices[(i + 1) % whole.vertices.size()];
      if ((a.y > y) != (b.y > y)) xs.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      TracedRegion band;
      ASSERT_TRUE(TraceRegion(sim, (xs[i] + xs[i + 1]) / 2, y, nullptr, &band)) << "at y " << y;
      if (std::find(faces.begin(), faces.end(), band.vertices) != faces.end()) continue;
      ExpectCleanCounterClockwise(band.vertices);
      EXPECT_DOUBLE_EQ(band.elevation, whole.elevation);
      faces.push_back(band.vertices);
      sum += Area(band.vertices);
    }
  }
  // Each line runs from side to side and crosses no other: it adds one face. Lines at one
  // level that overlap (a limit line and a step line) are one cut.
  std::vector<BoundarySegment> cutsAlone = segments;
  std::sort(cutsAlone.begin(), cutsAlone.end(), [](const BoundarySegment& a, const BoundarySegment& b) {
    return a.y < b.y || (a.y == b.y && a.xStart < b.xStart);
  });
  std::size_t cutCount = 0;
  for (std::size_t i = 0; i < cutsAlone.size(); ++i) {
    if (i > 0 && cutsAlone[i].y == cutsAlone[i - 1].y && cutsAlone[i].xStart <= cutsAlone[i - 1].xEnd) {
      cutsAlone[i].xEnd = std::max(cutsAlone[i].xEnd, cutsAlone[i - 1].xEnd);
      continue;
    }
    ++cutCount;
  }
  EXPECT_EQ(cutCount, 5u) << "six lines, two of them overlapping at the tread at -2000";
  EXPECT_EQ(faces.size(), cutCount + 1);
  EXPECT_NEAR(sum, wholeArea, 1e-6 * wholeArea);
  for (const auto& face : faces) EXPECT_LT(Area(face), wholeArea * 0.95);
}

TEST(BoundaryTrace, BoundarySetNewMakesTheSetForTheSessionAndNothingSelectedKeepsOrClearsIt) {
  for (bool clears : {false, true}) {
    SCOPED_TRACE(clears ? "clears" : "keeps");
    Sim sim = DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(10, 10, 40, 40)});
    sim.boundarySetNewEmptyClears = clears;
    std::wstring error;
    // The frame alone is the set: the room is not seen, from this command on.
    ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L"_B"),
                                        TextInput(L"_N"), EntityInput(sim.entities[0].id), TextInput(L""),
                                        TextInput(L""), PointInput(20, 20), TextInput(L"")}),
                           &error));
    EXPECT_NEAR(Area(LastEntity(sim)->vertices), 10000, 1e-9);
    ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"-boundary"), PointInput(20, 20), TextInput(L"")}), &error));
    EXPECT_EQ(ModelSpaceCount(sim), 4);
    EXPECT_NEAR(Area(LastEntity(sim)->vertices), 10000, 1e-9) << "the set lasts for the session";

    // New with nothing selected, as the routine answers.
    ASSERT_TRUE(RunCommand(sim, PickInside(20, 20), &error));
    if (clears) {
      EXPECT_EQ(ModelSpaceCount(sim), 4) << "an empty set bounds nothing";
      EXPECT_TRUE(TranscriptHas(sim, L"Valid hatch boundary not found."));
      ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"-boundary"), PointInput(50, 50), TextInput(L"")}), &error));
      EXPECT_EQ(ModelSpaceCount(sim), 4) << "nor in later commands";
    } else {
      EXPECT_EQ(ModelSpaceCount(sim), 5);
      EXPECT_NEAR(Area(LastEntity(sim)->vertices), 10000, 1e-9) << "the set is kept";
      EXPECT_FALSE(TranscriptHas(sim, L"Valid hatch boundary not found."));
    }
    // Everything: every shown object again.
    ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"-boundary"), TextInput(L"_A"), TextInput(L"_B"),
                                        TextInput(L"_E"), TextInput(L""), PointInput(20, 20), TextInput(L"")}),
                           &error));
    EXPECT_NEAR(Area(LastEntity(sim)->vertices), 900, 1e-9);
  }
}

}  // namespace
}  // namespace simcad
