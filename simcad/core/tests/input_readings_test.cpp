// How the core reads its input as AutoCAD documents it: Esc in command-line text, islands of
// -BOUNDARY, typed coordinates in a shifted UCS and in the WCS, the endpoint snap and the
// NONe override, point prompts that read queued text.
#include <gtest/gtest.h>

#include "sim.h"
#include "test_support.h"

namespace simcad {
namespace {

int LiveCount(const Sim& sim, EntityType type) {
  int count = 0;
  for (const Entity& e : sim.entities) count += !e.erased && e.type == type ? 1 : 0;
  return count;
}

void Type(Sim& sim, const std::wstring& text) {
  QueueCommandText(sim, text);
  RunQueuedText(sim);
}

// ---- Esc --------------------------------------------------------------------------------

TEST(Escape, TokensStandAloneAndDropWhatWasTypedBeforeThem) {
  struct Case { const char* name; std::wstring text; std::vector<std::pair<CommandLineToken::Kind, std::wstring>> tokens; std::wstring left; };
  constexpr auto I = CommandLineToken::Kind::Input;
  constexpr auto E = CommandLineToken::Kind::Escape;
  constexpr auto L = CommandLineToken::Kind::Lisp;
  const std::vector<Case> cases = {
      {"two before a command", L"\x1b\x1b-boundary 1,1 \n", {{E, L""}, {E, L""}, {I, L"-boundary"}, {I, L"1,1"}, {I, L""}}, L""},
      {"a finished input stays, an unfinished one is dropped", L"line 0,0\x1bzoom ", {{I, L"line"}, {E, L""}, {I, L"zoom"}}, L""},
      {"an open expression is dropped", L"(setq a \x1b(foo) ", {{E, L""}, {L, L"(foo)"}}, L""},
      {"Esc at the end", L"abc\x1b", {{E, L""}}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text = c.text;
    CommandLineToken token;
    std::vector<std::pair<CommandLineToken::Kind, std::wstring>> got;
    while (TakeCommandLineToken(text, &token)) got.emplace_back(token.kind, token.text);
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(text, c.left);
  }
}

TEST(Escape, CancelsAWaitingLineAndDoesNothingAtTheCommandPrompt) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2000, 1000)});
  Type(sim, L"line 0,0 10,0 ");
  ASSERT_TRUE(IsCommandActive(sim));
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 1);
  EXPECT_EQ(CurrentPrompt(sim), L"Specify next point or [Undo]:");
  EXPECT_EQ(LiveCount(sim, EntityType::Line), 1);

  // what the tool sends: two Esc, then its own command, which runs at the command prompt
  Type(sim, L"\x1b\x1b-boundary a i n  o p  _non *1000.000,500.000 \n");
  EXPECT_FALSE(IsCommandActive(sim));
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
  EXPECT_TRUE(TranscriptHas(sim, L"Specify next point or [Undo]: *Cancel*"));
  EXPECT_TRUE(TranscriptHas(sim, L"Command: *Cancel*"));
  EXPECT_EQ(LiveCount(sim, EntityType::Line), 1) << "the segment drawn stays";
  EXPECT_EQ(LiveCount(sim, EntityType::LwPolyline), 2);
  EXPECT_TRUE(TranscriptHas(sim, L"BOUNDARY created 1 polyline"));
}

TEST(Line, DrawsSegmentsUndoesAndCloses) {
  Sim sim = DrawingWith({});
  Type(sim, L"line 0,0 10,0 10,10 u 10,5 c ");
  EXPECT_FALSE(IsCommandActive(sim));
  std::vector<std::pair<double, double>> ends;
  for (const Entity& e : sim.entities)
    if (!e.erased) ends.emplace_back(e.end.x, e.end.y);
  EXPECT_EQ(ends, (std::vector<std::pair<double, double>>{{10, 0}, {10, 5}, {0, 0}}));
}

// ---- -BOUNDARY and islands ----------------------------------------------------------------

// An outer region holding two closed polylines, one of them holding a third.
Sim DrawingWithIslands() {
  return DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(10, 10, 30, 30), Rectangle(50, 50, 90, 90),
                      Rectangle(60, 60, 70, 70)});
}

TEST(Boundary, IslandDetectionAddsTheOutlinesOfThePolylinesInsideOrTracesTheOuterOneAlone) {
  struct Case {
    const char* name;
    std::wstring text;
    bool islandsFirst;
    int created;
    std::vector<double> firstCorners;  // x of the first vertex of each new polyline, in order
  };
  const std::vector<Case> cases = {
      {"on by default: the outer one, then its islands", L"-boundary 5,5 \n", false, 4, {0, 10, 50, 60}},
      {"islands first", L"-boundary 5,5 \n", true, 4, {10, 50, 60, 0}},
      {"off: the ray casting prompt, the outer one alone", L"-boundary a i n  o p  5,5 \n", false, 1, {0}},
      {"inside an island: its own island", L"-boundary 55,55 \n", false, 2, {50, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWithIslands();
    sim.islandsFirst = c.islandsFirst;
    Type(sim, c.text);
    std::vector<double> corners;
    for (std::size_t i = 4; i < sim.entities.size(); ++i) corners.push_back(sim.entities[i].vertices[0].x);
    EXPECT_EQ(corners, c.firstCorners);
    std::wstring message = L"BOUNDARY created " + std::to_wstring(c.created) + (c.created == 1 ? L" polyline" : L" polylines");
    EXPECT_TRUE(TranscriptHas(sim, message));
    EXPECT_FALSE(IsCommandActive(sim));
  }
}

TEST(Boundary, IslandDetectionAndObjectTypeLastForTheSession) {
  Sim sim = DrawingWithIslands();
  Type(sim, L"-boundary a i n  o p  5,5 \n");
  EXPECT_TRUE(TranscriptHas(sim, L"Enter type of ray casting [Nearest/+X/-X/+Y/-Y/Angle] <Nearest>: "));
  Type(sim, L"-boundary 5,5 \n");
  EXPECT_EQ(ModelSpaceCount(sim), 6) << "the second run remembers No";
  Type(sim, L"-boundary a o r  5,5 \n");
  Type(sim, L"-boundary 5,5 \n");
  EXPECT_EQ(ModelSpaceCount(sim), 6) << "object type Region is remembered too";
  EXPECT_TRUE(TranscriptHas(sim, L"REGION objects are not supported; nothing created."));
}

TEST(Boundary, TheRoutineSequenceWithIslandsOffTracesOnePolyline) {
  Sim sim = DrawingWithIslands();
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), TextInput(L"_A"), TextInput(L"_B"), TextInput(L"_N"),
                                      TextInput(L""), TextInput(L"_I"), TextInput(L"_N"), TextInput(L""),
                                      TextInput(L"_O"), TextInput(L"_P"), TextInput(L""), TextInput(L"_non"),
                                      PointInput(5, 5), TextInput(L"")}),
                         &error))
      << error.c_str();
  EXPECT_EQ(ModelSpaceCount(sim), 5);
  EXPECT_EQ(sim.entities.back().vertices[0].x, 0);
}

// ---- Coordinates ------------------------------------------------------------------------

TEST(Coordinates, TypedPointsAreReadInTheUcsUnlessWrittenWithAnAsterisk) {
  struct Case { const char* name; std::wstring text; bool ok; Point3 wcs; };
  const std::vector<Case> cases = {
      {"UCS", L"5,5", true, {1005, 2005, 0}},
      {"WCS", L"*5,5", true, {5, 5, 0}},
      {"WCS with z", L"*5,5,2", true, {5, 5, 2}},
      {"not a point", L"*x,5", false, {}},
  };
  Sim sim = DrawingWith({});
  sim.ucsOrigin = Point3{1000, 2000, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Point3 p;
    ASSERT_EQ(ParseTypedPoint(sim, c.text, &p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.x, c.wcs.x);
    EXPECT_EQ(p.y, c.wcs.y);
    EXPECT_EQ(p.z, c.wcs.z);
  }
}

TEST(Coordinates, UnderAShiftedUcsTheWcsPointTracesAndTheUcsPointMisses) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2000, 1000)});
  sim.ucsOrigin = Point3{5000, 0, 0};
  Type(sim, L"-boundary 1000,500 \n");
  EXPECT_EQ(ModelSpaceCount(sim), 1);
  EXPECT_TRUE(TranscriptHas(sim, L"Valid hatch boundary not found."));
  Type(sim, L"-boundary *1000,500 \n");
  EXPECT_EQ(ModelSpaceCount(sim), 2);
  // command-s points are UCS too
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_-boundary"), PointInput(-4000, 500), TextInput(L"")}), &error));
  EXPECT_EQ(ModelSpaceCount(sim), 3);
}

// ---- Object snap ------------------------------------------------------------------------

TEST(Snap, APointFromAutoLispSnapsToTheNearestEndpointUnlessNoneComesFirst) {
  struct Case { const char* name; long osmode; double distance; bool none; Point3 arrowhead; };
  const std::vector<Case> cases = {
      {"snapped onto the vertex", 1, 50, false, {2000, 1000, 0}},
      {"_non keeps the point", 1, 50, true, {1980, 990, 0}},
      {"no endpoint bit", 4, 50, false, {1980, 990, 0}},
      {"no snap distance", 1, 0, false, {1980, 990, 0}},
      {"farther than the distance", 1, 10, false, {1980, 990, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWith({Rectangle(0, 0, 2000, 1000)});
    sim.snapDistance = c.distance;
    std::wstring error;
    ASSERT_TRUE(SetSysVar(sim, L"OSMODE", IntegerValue(c.osmode), &error));
    std::vector<CommandInput> inputs = {TextInput(L"_.mleader")};
    if (c.none) inputs.push_back(TextInput(L"_non"));
    inputs.push_back(PointInput(1980, 990));
    inputs.push_back(TextInput(L"_non"));
    inputs.push_back(PointInput(1990, 1500));
    inputs.push_back(TextInput(L"TEMP"));
    ASSERT_TRUE(RunCommand(sim, inputs, &error)) << error.c_str();
    const Entity& leader = sim.entities.back();
    ASSERT_EQ(leader.type, EntityType::MLeader);
    EXPECT_EQ(leader.arrowhead.x, c.arrowhead.x);
    EXPECT_EQ(leader.arrowhead.y, c.arrowhead.y);
    EXPECT_EQ(leader.landing.x, 1990) << "the NONe override before the landing";
    EXPECT_EQ(leader.landing.y, 1500);
  }
}

TEST(Snap, TypedCoordinatesNeverSnap) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2000, 1000)});
  sim.snapDistance = 50;
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"OSMODE", IntegerValue(1), &error));
  EXPECT_EQ(SnapPoint(sim, Point3{1990, 990, 0}).x, 2000) << "a pick there would snap";
  Type(sim, L"line 1990,990 3000,3000 \n");
  ASSERT_EQ(sim.entities.back().type, EntityType::Line);
  EXPECT_EQ(sim.entities.back().start.x, 1990);
}

// ---- Point prompts outside the commands ---------------------------------------------------

TEST(PointPrompt, ReadsQueuedTextUntilAnAnswer) {
  struct Case { const char* name; std::wstring text; PointPromptInput::Kind kind; bool none; double x; std::wstring left; };
  const std::vector<Case> cases = {
      {"typed point in the UCS", L"5,5 rest ", PointPromptInput::Kind::Point, false, 105, L"rest "},
      {"NONe, then a WCS point", L"_non *5,5 ", PointPromptInput::Kind::Point, true, 5, L""},
      {"refused text, then Enter", L"hello (foo) \n", PointPromptInput::Kind::Enter, false, 0, L""},
      {"Esc", L"\x1b\x1bnext ", PointPromptInput::Kind::Cancel, false, 0, L"\x1bnext "},
      {"nothing complete", L"5,5", PointPromptInput::Kind::None, false, 0, L"5,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim = DrawingWith({});
    sim.ucsOrigin = Point3{100, 0, 0};
    QueueCommandText(sim, c.text);
    bool none = false;
    PointPromptInput input = TakePointPromptInput(sim, L"1/2:", &none);
    EXPECT_EQ(input.kind, c.kind);
    EXPECT_EQ(none, c.none);
    if (c.kind == PointPromptInput::Kind::Point) {
      EXPECT_EQ(input.wcs.x, c.x);
    }
    EXPECT_EQ(sim.queuedText, c.left);
  }
}

}  // namespace
}  // namespace simcad
