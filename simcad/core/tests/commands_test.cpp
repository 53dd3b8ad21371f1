// Commands driven by input lists (command-s): -BOUNDARY with both answer sequences, tracing,
// CHPROP, MLEADER, and the failure of a command the inputs do not finish.
#include <gtest/gtest.h>

#include "sim.h"
#include "test_support.h"

namespace simcad {
namespace {

// The routine's answers: advanced options, a new (empty) boundary set, object type polyline.
std::vector<CommandInput> RoutineBoundary(double x, double y) {
  return Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L"_B"), TextInput(L"_N"),
                 TextInput(L""), TextInput(L"_O"), TextInput(L"_P"), TextInput(L""),
                 PointInput(x, y, 0), TextInput(L"")});
}

TEST(Boundary, RoutineSequenceTracesWithTheCurrentLayerColourLinetypeAndLineweight) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2000, 1000)});
  sim.entities[0].layer = L"0";
  AddLayer(sim, L"WORK");
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"CLAYER", StringValue(L"work"), &error)) << error.c_str();
  ASSERT_TRUE(SetSysVar(sim, L"CECOLOR", StringValue(L"1"), &error));
  ASSERT_TRUE(SetSysVar(sim, L"CELTYPE", StringValue(L"Continuous"), &error));
  ASSERT_TRUE(SetSysVar(sim, L"CELWEIGHT", IntegerValue(30), &error));

  ASSERT_TRUE(RunCommand(sim, RoutineBoundary(1000, 500), &error)) << error.c_str();

  ASSERT_EQ(ModelSpaceCount(sim), 2);
  const Entity& traced = *LastEntity(sim);
  EXPECT_EQ(traced.type, EntityType::LwPolyline);
  EXPECT_TRUE(traced.closed);
  EXPECT_EQ(traced.layer, L"WORK");
  EXPECT_EQ(traced.color, 1);
  EXPECT_EQ(traced.linetype, L"Continuous");
  EXPECT_EQ(traced.lineweight, 30);
  ASSERT_EQ(traced.vertices.size(), 4u);
  EXPECT_DOUBLE_EQ(traced.vertices[2].x, 2000);
  EXPECT_DOUBLE_EQ(traced.vertices[2].y, 1000);
  EXPECT_FALSE(IsCommandActive(sim));
}

TEST(Boundary, ToolSequenceGivesByLayerPolylineOnLayerZero) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2500, 10000)});
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"-boundary"), TextInput(L"a"), TextInput(L"o"),
                                      TextInput(L"p"), TextInput(L""),
                                      TextInput(L"1250.000,5000.000"), TextInput(L"")}),
                         &error))
      << error.c_str();
  const Entity& traced = *LastEntity(sim);
  EXPECT_NE(traced.id, sim.entities[0].id);
  EXPECT_EQ(traced.layer, L"0");
  EXPECT_EQ(traced.color, kColorByLayer);
  EXPECT_EQ(traced.linetype, L"BYLAYER");
  EXPECT_EQ(traced.lineweight, -1);
}

// PLINETYPE 0: the trace is an old-format 2D polyline, which later traces count as a region.
TEST(Boundary, WithPlinetypeZeroTheTraceIsAnOldFormatPolyline) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2500, 10000)});
  sim.entities[0].elevation = 7;
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"PLINETYPE", IntegerValue(0), &error)) << ToUtf8(error);
  ASSERT_TRUE(RunCommand(sim, RoutineBoundary(1000, 500), &error)) << ToUtf8(error);
  const Entity& traced = *LastEntity(sim);
  EXPECT_EQ(traced.type, EntityType::Polyline2d);
  EXPECT_EQ(std::wstring(ObjectName(traced.type)), L"AcDb2dPolyline");
  EXPECT_EQ(std::wstring(DxfName(traced.type)), L"POLYLINE");
  EXPECT_TRUE(traced.closed);
  EXPECT_EQ(traced.vertices.size(), 4u);
  EXPECT_DOUBLE_EQ(traced.elevation, 7);
  EXPECT_DOUBLE_EQ(PolylineArea(traced), 25000000);

  ASSERT_TRUE(SetSysVar(sim, L"PLINETYPE", IntegerValue(2), &error));
  EraseEntity(sim, sim.entities[0].id);
  ASSERT_TRUE(RunCommand(sim, RoutineBoundary(1000, 500), &error)) << ToUtf8(error);
  EXPECT_EQ(LastEntity(sim)->type, EntityType::LwPolyline);
  EXPECT_EQ(LastEntity(sim)->vertices.size(), 4u) << "the old-format trace bounds the region";
}

TEST(Boundary, TheSmallestFaceAroundThePointIsTraced) {
  // An outer frame, a room inside it, an open polyline that encloses nothing, and a line
  // across the frame that splits it.
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(10, 10, 40, 40)});
  AddPolylineEntity(sim, Rectangle(60, 60, 90, 90), false, 0);
  AddLineEntity(sim, {50, 0, 0}, {50, 100, 0});
  struct Case { double x, y, area; };
  const std::vector<Case> cases = {{20, 20, 900}, {45, 50, 5000}, {70, 70, 5000}, {99, 1, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    TracedRegion region;
    ASSERT_TRUE(TraceRegion(sim, c.x, c.y, nullptr, &region));
    Entity traced;
    traced.type = EntityType::LwPolyline;
    traced.vertices = region.vertices;
    EXPECT_NEAR(PolylineArea(traced), c.area, 1e-9);
  }
  TracedRegion region;
  EXPECT_FALSE(TraceRegion(sim, 150, 50, nullptr, &region));
  EXPECT_FALSE(TraceRegion(sim, -0.001, 50, nullptr, &region));
}

TEST(Boundary, TracedOutputsAndErasedPolylinesCountAsAutoCADSeesThem) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100)});
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, RoutineBoundary(50, 50), &error));
  std::int64_t first = LastEntity(sim)->id;
  // The earlier trace lies on the polyline's sides: the same region again.
  ASSERT_TRUE(RunCommand(sim, RoutineBoundary(50, 50), &error));
  EXPECT_EQ(LastEntity(sim)->vertices, FindEntityById(sim, first)->vertices);
  // With the polyline erased the earlier trace still bounds it; erased, nothing does.
  EraseEntity(sim, sim.entities[0].id);
  TracedRegion region;
  EXPECT_TRUE(TraceRegion(sim, 50, 50, nullptr, &region));
  EraseEntity(sim, first);
  EraseEntity(sim, LastEntity(sim)->id);
  EXPECT_FALSE(TraceRegion(sim, 50, 50, nullptr, &region));
}

TEST(Boundary, PickOutsideEveryRegionCreatesNothingAndSaysSo) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100)});
  std::wstring error;
  EXPECT_TRUE(RunCommand(sim, RoutineBoundary(500, 500), &error));
  EXPECT_EQ(ModelSpaceCount(sim), 1);
  EXPECT_TRUE(TranscriptHas(sim, L"Valid hatch boundary not found."));
  EXPECT_FALSE(TranscriptHas(sim, L"BOUNDARY created"));
}

TEST(Boundary, NewBoundarySetLimitsTheCandidates) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(10, 10, 40, 40)});
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), TextInput(L"_A"),
                                      TextInput(L"_B"), TextInput(L"_N"),
                                      EntityInput(sim.entities[0].id), TextInput(L""),
                                      TextInput(L""), PointInput(20, 20), TextInput(L"")}),
                         &error));
  EXPECT_EQ(LastEntity(sim)->vertices[2].x, 100) << "the room is not in the boundary set";
}

TEST(Boundary, RegionObjectTypeIsRefused) {
  Sim sim = DrawingWith({Rectangle(0, 0, 100, 100)});
  std::wstring error;
  EXPECT_TRUE(RunCommand(sim, Inputs({TextInput(L"-boundary"), TextInput(L"a"), TextInput(L"o"),
                                      TextInput(L"r"), TextInput(L""), PointInput(5, 5),
                                      TextInput(L"")}),
                         &error));
  EXPECT_EQ(ModelSpaceCount(sim), 1);
}

TEST(RunCommand, FailsWhenTheInputsEndBeforeTheCommandAndLeavesNothingRunning) {
  struct Case { const char* name; std::vector<CommandInput> inputs; };
  const std::vector<Case> cases = {
      {"boundary without its final Enter",
       Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L""), PointInput(5, 5)})},
      {"chprop left at its property prompt",
       Inputs({TextInput(L"_.chprop"), TextInput(L"L"), TextInput(L""), TextInput(L"_LA"),
               TextInput(L"0")})},
      {"mleader without text", Inputs({TextInput(L"_.mleader"), PointInput(1, 1), PointInput(2, 2)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
    std::wstring error;
    EXPECT_FALSE(RunCommand(sim, c.inputs, &error));
    EXPECT_NE(error.find(L"command did not finish"), std::wstring::npos);
    EXPECT_EQ(ModelSpaceCount(sim), 1);
    EXPECT_FALSE(IsCommandActive(sim));
    EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
  }
}

TEST(RunCommand, UnknownCommandFails) {
  Sim sim = DrawingWith({});
  std::wstring error;
  EXPECT_FALSE(RunCommand(sim, Inputs({TextInput(L"_.frob"), TextInput(L"")}), &error));
  EXPECT_EQ(error, L"Unknown command \"_.FROB\"");
  EXPECT_FALSE(RunCommand(sim, {}, &error));
}

TEST(RunCommand, CmdActiveIsSetWhileItRuns) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  long seen = -1;
  sim.onTranscript = [&](const std::wstring& line) {
    if (line.rfind(L"Select objects:", 0) == 0) seen = GetSysVar(sim, L"CMDACTIVE")->integer;
  };
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"chprop"), TextInput(L"L"), TextInput(L""),
                                      TextInput(L"")}),
                         &error));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
}

TEST(ChProp, MovesTheSelectedEntityToTheLayer) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10), Rectangle(20, 0, 30, 10)});
  AddLayer(sim, L"AREA_2500_4000");
  std::int64_t target = sim.entities[1].id;
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_.chprop"), EntityInput(target), TextInput(L""),
                                      TextInput(L"_LA"), TextInput(L"area_2500_4000"),
                                      TextInput(L"")}),
                         &error))
      << error.c_str();
  EXPECT_EQ(sim.entities[1].layer, L"AREA_2500_4000");
  EXPECT_EQ(sim.entities[0].layer, L"0");
}

TEST(ChProp, UnknownLayerIsReportedAndAskedAgain) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  AddLayer(sim, L"B");
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_.chprop"), EntityInput(sim.entities[0].id),
                                      TextInput(L""), TextInput(L"_LA"), TextInput(L"NOPE"),
                                      TextInput(L"B"), TextInput(L"")}),
                         &error));
  EXPECT_TRUE(TranscriptHas(sim, L"Cannot find layer \"NOPE\"."));
  EXPECT_EQ(sim.entities[0].layer, L"B");
}

TEST(ChProp, ErasedOrUnknownEntitiesAreNotSelected) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  AddLayer(sim, L"B");
  std::int64_t id = sim.entities[0].id;
  EraseEntity(sim, id);
  std::wstring error;
  // Nothing selected: Enter ends the command at once, so the rest starts no command.
  EXPECT_TRUE(RunCommand(sim, Inputs({TextInput(L"_.chprop"), EntityInput(id), EntityInput(-5),
                                      TextInput(L"")}),
                         &error));
  EXPECT_TRUE(TranscriptHas(sim, L"*Invalid selection*"));
  EXPECT_EQ(sim.entities[0].layer, L"0");
}

TEST(MLeader, DrawsFromArrowheadToLandingWithTheTextOnTheCurrentLayer) {
  Sim sim = DrawingWith({});
  AddLayer(sim, L"AREA_UNDER_2500");
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"CLAYER", StringValue(L"AREA_UNDER_2500"), &error));
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_.mleader"), PointInput(10, 20, 0),
                                      PointInput(300, 400, 0), TextInput(L"TEMP")}),
                         &error))
      << error.c_str();
  const Entity& leader = *LastEntity(sim);
  EXPECT_EQ(leader.type, EntityType::MLeader);
  EXPECT_STREQ(ObjectName(leader.type), L"AcDbMLeader");
  EXPECT_EQ(leader.layer, L"AREA_UNDER_2500");
  EXPECT_EQ(leader.textRaw, L"TEMP");
  EXPECT_EQ(leader.textShown, L"TEMP");
  EXPECT_DOUBLE_EQ(leader.arrowhead.x, 10);
  EXPECT_DOUBLE_EQ(leader.landing.y, 400);
}

TEST(MLeader, TypedPointsWork) {
  Sim sim = DrawingWith({});
  QueueCommandText(sim, L"mleader 1,2 3,4,5 Hello ");
  RunQueuedText(sim);
  ASSERT_EQ(ModelSpaceCount(sim), 1);
  EXPECT_DOUBLE_EQ(LastEntity(sim)->landing.z, 5);
  EXPECT_EQ(LastEntity(sim)->textRaw, L"Hello");
  EXPECT_FALSE(IsCommandActive(sim));
}

}  // namespace
}  // namespace simcad

namespace simcad {
namespace {

struct FaceCase {
  const char* name;
  std::vector<std::pair<Point2, Point2>> lines;
  Point2 pick;
  double area;  // 0: no region
  std::size_t vertices;
};

TEST(Boundary, RegionsEnclosedBySeveralLinesAreTraced) {
  const std::vector<FaceCase> cases = {
      {"four lines", {{{0, 0}, {100, 0}}, {{100, 0}, {100, 50}}, {{100, 50}, {0, 50}}, {{0, 50}, {0, 0}}},
       {10, 10}, 5000, 4},
      {"lines crossing past the corners",
       {{{-10, 0}, {110, 0}}, {{100, -10}, {100, 60}}, {{110, 50}, {-10, 50}}, {{0, 60}, {0, -10}}},
       {10, 10}, 5000, 4},
      {"a line across cuts the rectangle",
       {{{0, 0}, {100, 0}}, {{100, 0}, {100, 50}}, {{100, 50}, {0, 50}}, {{0, 50}, {0, 0}},
        {{50, 0}, {50, 50}}},
       {75, 10}, 2500, 4},
      {"a dangling stub changes nothing",
       {{{0, 0}, {100, 0}}, {{100, 0}, {100, 50}}, {{100, 50}, {0, 50}}, {{0, 50}, {0, 0}},
        {{50, 0}, {50, 20}}},
       {75, 10}, 5000, 4},
      {"a gap leaves no region",
       {{{0, 0}, {100, 0}}, {{100, 0}, {100, 50}}, {{100, 50}, {0, 50}}, {{0, 50}, {0, 1}}},
       {10, 10}, 0, 0},
      {"outside the lines", {{{0, 0}, {100, 0}}, {{100, 0}, {0, 50}}, {{0, 50}, {0, 0}}},
       {90, 40}, 0, 0},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWith({});
    for (const auto& line : c.lines) {
      AddLineEntity(sim, {line.first.x, line.first.y, 7}, {line.second.x, line.second.y, 7});
    }
    std::wstring error;
    ASSERT_TRUE(RunCommand(sim, RoutineBoundary(c.pick.x, c.pick.y), &error));
    const Entity& last = *LastEntity(sim);
    if (c.area == 0) {
      EXPECT_EQ(last.type, EntityType::Line);
      EXPECT_TRUE(TranscriptHas(sim, L"Valid hatch boundary not found."));
      continue;
    }
    ASSERT_EQ(last.type, EntityType::LwPolyline);
    EXPECT_TRUE(last.closed);
    EXPECT_NEAR(PolylineArea(last), c.area, 1e-6);
    EXPECT_EQ(last.vertices.size(), c.vertices);
    EXPECT_DOUBLE_EQ(last.elevation, 7);
  }
}

TEST(Boundary, OpenPolylineClosedByALineFormsARegionAndAClosedOneInsideIsItsIsland) {
  Sim sim = DrawingWith({});
  AddPolylineEntity(sim, {{0, 100}, {0, 0}, {300, 0}, {300, 100}}, false, 0);
  AddLineEntity(sim, {300, 100, 0}, {0, 100, 0});
  TracedRegion region;
  ASSERT_TRUE(TraceRegion(sim, 150, 50, nullptr, &region));
  EXPECT_EQ(region.vertices, (std::vector<Point2>{{0, 0}, {300, 0}, {300, 100}, {0, 100}}));
  // A closed polyline drawn clockwise inside it: its own face, traced counter-clockwise.
  AddPolylineEntity(sim, {{10, 10}, {10, 90}, {90, 90}, {90, 10}}, true, 0);
  ASSERT_TRUE(TraceRegion(sim, 50, 50, nullptr, &region));
  EXPECT_EQ(region.sourceId, 0);
  EXPECT_EQ(region.vertices, (std::vector<Point2>{{10, 10}, {90, 10}, {90, 90}, {10, 90}}));
  ASSERT_TRUE(TraceRegion(sim, 200, 50, nullptr, &region));
  Entity traced;
  traced.type = EntityType::LwPolyline;
  traced.vertices = region.vertices;
  EXPECT_NEAR(PolylineArea(traced), 30000, 1e-6) << "the outline around the island";
}

}  // namespace
}  // namespace simcad
