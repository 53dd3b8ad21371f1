// Button ①'s workflow against fake automation objects: the calls AutoCAD gets,
// the texts it is sent, the lines drawn, the log pane, and every reference and
// BSTR given back on every path. Each run that reaches the boundary command
// waits its 300 ms, so the failure rows after that point share few runs.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "fake_automation.h"
#include "log_capture.h"
#include "width/width_analysis.h"
#include "width/width_workflow.h"

namespace {

using Lines = std::vector<std::wstring>;

const wchar_t kStart1[] = L"①ボタンがクリックされました。";
const wchar_t kStart2[] = L"境界線を引きたい、囲まれた範囲の内側をAutoCAD上でクリックしてください。";
const wchar_t kPrompt[] = L"\n盛土範囲の内部点を指示してください: ";
const wchar_t kCancelled[] = L"点の指定がキャンセルされたか失敗しました。";
const wchar_t kNoModelSpace[] = L"エラー: ModelSpaceの取得に失敗しました。処理を中断します。";
const wchar_t kBoundaryFailed[] =
    L"エラー: 境界の自動生成に失敗しました。閉じた領域の内側をクリックしているか確認してください。";
const wchar_t kNext[] = L"①か②のボタンを押してください。";
const wchar_t kOutOfRange[] =
    L"エラー: 指定点の座標が範囲外のため、境界コマンドを作成できません。処理を中断します。";
const wchar_t kSetByLayer[] =
    L"(setvar \"CECOLOR\" \"BYLAYER\")(setvar \"CELTYPE\" \"BYLAYER\")(setvar \"CELWEIGHT\" -1) ";
const wchar_t kBoundaryCommand[] = L"-boundary a o p  1234.500,-20.000 \n";

// A trapezoid 5000 wide at the bottom and 1000 at the top: it passes both limits.
const std::vector<Vertex> kTrapezoid = {{0, 0}, {5000, 0}, {3000, 4000}, {2000, 4000}};

// Milliseconds on the performance counter.
double NowMs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::vector<double> Flatten(const std::vector<Vertex>& vertices) {
  std::vector<double> reals;
  for (const Vertex& vertex : vertices) {
    reals.push_back(vertex.x);
    reals.push_back(vertex.y);
  }
  return reals;
}

std::vector<BoundarySegment> SegmentsOf(const std::vector<Vertex>& vertices) {
  std::vector<BoundarySegment> segments;
  FindWidthBoundaries(vertices, [&](const BoundarySegment& s) { segments.push_back(s); });
  return segments;
}

// The transcript line of one AddLine call: the end point first, then the start.
std::wstring AddLineLine(const BoundarySegment& s, double z) {
  auto number = [](double value) {
    wchar_t text[64];
    swprintf(text, 64, L"%.15g", value);
    return std::wstring(text);
  };
  auto point = [&](double x) {
    return L"R8[] {" + number(x) + L", " + number(s.y) + L", " + number(z) + L"}";
  };
  return L"space.AddLine method(" + point(s.xEnd) + L", " + point(s.xStart) + L")";
}

Lines LayerLines() {
  return {
      L"doc.Layers get()",
      L"layers.Add method(BSTR \"AREA_UNDER_2500\")",
      L"layer.Color put(I2 1) named(-3)",
      L"layers.Add method(BSTR \"AREA_2500_4000\")",
      L"layer.Color put(I2 2) named(-3)",
      L"layers.Add method(BSTR \"AREA_OVER_4000\")",
      L"layer.Color put(I2 3) named(-3)",
      L"layers.Add method(BSTR \"AREA_LINE\")",
      L"layer.Color put(I2 7) named(-3)",
  };
}

Lines Then(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The calls after the count check of a run that draws `segments` at z 50: the
// trace taken and read, each line added and put on AREA_LINE, the trace deleted.
Lines DrawingCalls(const std::vector<BoundarySegment>& segments) {
  Lines calls = {L"space.Item method(I4 7)", L"boundary.ObjectName get()", L"boundary.Coordinates get()"};
  for (size_t i = 0; i < segments.size(); ++i) {
    calls.push_back(AddLineLine(segments[i], 50));
    calls.push_back(L"line" + std::to_wstring(i + 1) + L".Layer put(BSTR \"AREA_LINE\") named(-3)");
  }
  calls.push_back(L"boundary.Delete method()");
  return calls;
}

// A drawing that answers as a working AutoCAD would: the pick gives
// (1234.5, -20, 50), the boundary command adds one lightweight polyline
// (Count 7 -> 8), and every AddLine gives a new line object.
class DrawWidthBoundariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logPane = CreateTestLogPane();
    ASSERT_NE(g_logPane, nullptr);
    AnswerAsAutoCAD();
  }
  void TearDown() override {
    DestroyWindow(g_logPane);
    g_logPane = nullptr;
  }

  // Every member answered as above, afresh (counters of earlier calls forgotten).
  void AnswerAsAutoCAD() {
    doc->On(L"Layers", DispatchPropertyGet, ReturnsObject(layers));
    layers->On(L"Add", DispatchMethod, ReturnsObject(layer));
    layer->On(L"Color", DispatchPropertyPut, Returns(S_OK));
    doc->On(L"Utility", DispatchPropertyGet, ReturnsObject(utility));
    utility->On(L"GetPoint", DispatchMethod, ReturnsReals({1234.5, -20, 50}));
    doc->On(L"ModelSpace", DispatchPropertyGet, ReturnsObject(space));
    space->On(L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), ReturnsI4(8)}));
    doc->On(L"SendCommand", DispatchMethod, [this](const FakeCall&, VARIANT*) {
      lastCommandMs = NowMs();
      return S_OK;
    });
    space->On(L"Item", DispatchMethod, ReturnsObject(boundary));
    boundary->On(L"ObjectName", DispatchPropertyGet, ReturnsText(L"AcDbPolyline"));
    boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(Flatten(kTrapezoid)));
    boundary->On(L"Delete", DispatchMethod, Returns(S_OK));
    linesMade = 0;
    linePut = Returns(S_OK);
    space->On(L"AddLine", DispatchMethod, MakesLines());
  }

  // AddLine as AutoCAD answers it: a new line object "lineN" each time.
  FakeHandler MakesLines() {
    return [this](const FakeCall& call, VARIANT* result) {
      FakeObject* line = world.Make(L"line" + std::to_wstring(++linesMade));
      line->On(L"Layer", DispatchPropertyPut, linePut);
      return ReturnsObject(line)(call, result);
    };
  }

  // The log pane after the two start lines.
  Lines LogAfterStart(const Lines& more) const { return Then({L"", kStart1, kStart2}, more); }

  // The calls up to and including the boundary command's Count check.
  Lines CallsThroughCountCheck() const {
    return Then(LayerLines(), {
                                  L"doc.Utility get()",
                                  std::wstring(L"utility.GetPoint method(BSTR \"") + kPrompt +
                                      L"\", ERROR 0x80020004)",
                                  L"doc.ModelSpace get()",
                                  L"space.Count get()",
                                  std::wstring(L"doc.SendCommand method(BSTR \"") + kSetByLayer + L"\")",
                                  std::wstring(L"doc.SendCommand method(BSTR \"") + kBoundaryCommand +
                                      L"\")",
                                  L"space.Count get()",
                              });
  }

  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* layers = world.Make(L"layers");
  FakeObject* layer = world.Make(L"layer");
  FakeObject* utility = world.Make(L"utility");
  FakeObject* space = world.Make(L"space");
  FakeObject* boundary = world.Make(L"boundary");
  FakeHandler linePut;
  int linesMade = 0;
  double lastCommandMs = 0;
};

TEST_F(DrawWidthBoundariesTest, DrawsEverySegmentAtThePickedElevationAndReports) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  ASSERT_FALSE(segments.empty()) << "the trapezoid must give lines to draw";
  double countAfterMs = 0;
  space->On(L"Count", DispatchPropertyGet,
            InTurn({ReturnsI4(7), [&](const FakeCall& call, VARIANT* result) {
                      countAfterMs = NowMs();
                      return ReturnsI4(8)(call, result);
                    }}));

  DrawWidthBoundaries(doc);

  EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), DrawingCalls(segments)));
  EXPECT_EQ(PaneLines(g_logPane),
            (Lines{L"", kStart1, kStart2,
                   L"幅員境界線の作図が完了しました。(作図数: " + std::to_wstring(segments.size()) + L"本)",
                   L"", kNext}));
  // A result is asked for exactly where one is read, and arrives initialised.
  for (const FakeCall& call : world.calls) {
    bool readsResult = call.kind == DISPATCH_PROPERTYGET || call.member == L"Add" ||
                       call.member == L"GetPoint" || call.member == L"Item" || call.member == L"AddLine";
    EXPECT_EQ(call.resultGiven, readsResult) << DescribeCall(call);
    if (call.resultGiven) {
      EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY) << "an uninitialised result";
    }
  }
  // The boundary command gets its pause before model space is counted again.
  EXPECT_GE(countAfterMs - lastCommandMs, 250.0);  // a margin for the timers' granularity
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(DrawWidthBoundariesTest, NullDocumentDoesNothing) {
  DrawWidthBoundaries(nullptr);
  EXPECT_TRUE(world.calls.empty());
  EXPECT_EQ(PaneText(g_logPane), L"");
}

TEST_F(DrawWidthBoundariesTest, WithoutUtilityStopsSilentlyAfterTheFirstText) {
  for (FakeHandler answer : {Returns(E_FAIL), ReturnsNullObject(), ReturnsText(L"utility")}) {
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    doc->On(L"Utility", DispatchPropertyGet, answer);
    DrawWidthBoundaries(doc);
    EXPECT_EQ(world.Lines(), Then(LayerLines(), {L"doc.Utility get()"}));
    EXPECT_EQ(PaneLines(g_logPane), (Lines{L"", kStart1, kStart2}));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST_F(DrawWidthBoundariesTest, FailedOrShortPickLogsTheCancelLineAndSendsNothing) {
  struct Case {
    const char* what;
    FakeHandler answer;
  };
  const std::vector<Case> cases = {
      {"cancelled in AutoCAD", Returns(DISP_E_EXCEPTION)},
      {"no point", Returns(S_OK)},
      {"a text instead of a point", ReturnsText(L"1,2,3")},
      {"two coordinates only", ReturnsReals({1234.5, -20})},
      {"no coordinates", ReturnsReals({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    utility->On(L"GetPoint", DispatchMethod, c.answer);
    DrawWidthBoundaries(doc);
    Lines expected = Then(LayerLines(), {L"doc.Utility get()",
                                         std::wstring(L"utility.GetPoint method(BSTR \"") + kPrompt +
                                             L"\", ERROR 0x80020004)"});
    EXPECT_EQ(world.Lines(), expected);
    EXPECT_EQ(PaneLines(g_logPane), (Lines{L"", kStart1, kStart2, kCancelled}));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST_F(DrawWidthBoundariesTest, WithoutModelSpaceLogsTheErrorAndSendsNothing) {
  for (FakeHandler answer : {Returns(E_FAIL), ReturnsNullObject(), ReturnsI4(3)}) {
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    doc->On(L"ModelSpace", DispatchPropertyGet, answer);
    DrawWidthBoundaries(doc);
    EXPECT_EQ(world.Lines().back(), L"doc.ModelSpace get()");
    EXPECT_TRUE(world.CallsOf(L"doc", L"SendCommand").empty());
    EXPECT_EQ(PaneLines(g_logPane), (Lines{L"", kStart1, kStart2, kNoModelSpace}));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// 1e223 with three decimals makes the command exactly 255 characters, the most
// its 256-character buffer holds; 2e224 (one digit more), or -1e223 with its
// sign, one too many. (The double nearest 1e224 lies below it: 224 digits too.)
// A coordinate that is not finite has no decimal form and is refused the same way.
TEST_F(DrawWidthBoundariesTest, PointThatCannotBeWrittenIsNeverSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> point;
  };
  const std::vector<Case> cases = {
      {"x one digit too long", {2e224, -20, 0}},
      {"x with its sign one too long", {-1e223, -20, 0}},
      {"x not a number", {nan, -20, 0}},
      {"y not a number", {1234.5, -nan, 0}},
      {"x infinite", {inf, -20, 0}},
      {"y infinite", {1234.5, -inf, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    utility->On(L"GetPoint", DispatchMethod, ReturnsReals(c.point));
    DrawWidthBoundaries(doc);
    EXPECT_TRUE(world.CallsOf(L"doc", L"SendCommand").empty());
    EXPECT_TRUE(world.CallsOf(L"doc", L"ModelSpace").empty());
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kOutOfRange}));
    EXPECT_EQ(world.Leaks(), L"");
  }

  world.calls.clear();
  utility->On(L"GetPoint", DispatchMethod, ReturnsReals({1e223, -20, 0}));
  space->On(L"Count", DispatchPropertyGet, ReturnsI4(7));  // stop after the command
  DrawWidthBoundaries(doc);
  std::vector<FakeCall> sent = world.CallsOf(L"doc", L"SendCommand");
  ASSERT_EQ(sent.size(), 2u);
  const std::wstring& command = sent[1].arguments[0].text;
  EXPECT_EQ(command.size(), 255u);
  EXPECT_EQ(command.substr(0, 18), L"-boundary a o p  1");
  EXPECT_EQ(command.substr(command.size() - 14), L".000,-20.000 \n");
  EXPECT_EQ(world.Leaks(), L"");
}

// Nothing new in model space, or something the tool cannot take for its trace:
// the entity added last is left as it is.
TEST_F(DrawWidthBoundariesTest, BoundaryNotTracedLogsTheFailureAndDeletesNothing) {
  struct Case {
    const char* what;
    FakeHandler count;
    FakeHandler item;
    FakeHandler objectName;
    Lines callsAfterCountCheck;
  };
  const Lines kItem = {L"space.Item method(I4 7)"};
  const Lines kItemAndName = {L"space.Item method(I4 7)", L"boundary.ObjectName get()"};
  // Each row gets its own counter of Count calls.
  auto grown = [] { return InTurn({ReturnsI4(7), ReturnsI4(8)}); };
  const FakeHandler polyline = ReturnsText(L"AcDbPolyline");
  const std::vector<Case> cases = {
      {"count has not grown", InTurn({ReturnsI4(7), ReturnsI4(7)}), ReturnsObject(boundary), polyline, {}},
      {"second count fails", InTurn({ReturnsI4(7), Returns(E_FAIL)}), ReturnsObject(boundary), polyline, {}},
      {"second count is a text", InTurn({ReturnsI4(7), ReturnsText(L"8")}), ReturnsObject(boundary), polyline,
       {}},
      {"Item fails", grown(), Returns(E_FAIL), polyline, kItem},
      {"Item gives a null object", grown(), ReturnsNullObject(), polyline, kItem},
      {"Item gives a text", grown(), ReturnsText(L"boundary"), polyline, kItem},
      {"the last entity is a line", grown(), ReturnsObject(boundary), ReturnsText(L"AcDbLine"), kItemAndName},
      {"the last entity is a region", grown(), ReturnsObject(boundary), ReturnsText(L"AcDbRegion"), kItemAndName},
      {"an object name in another case", grown(), ReturnsObject(boundary), ReturnsText(L"acdbpolyline"),
       kItemAndName},
      {"ObjectName fails", grown(), ReturnsObject(boundary), Returns(E_FAIL), kItemAndName},
      {"ObjectName is no text", grown(), ReturnsObject(boundary), ReturnsI4(1), kItemAndName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    space->On(L"Count", DispatchPropertyGet, c.count);
    space->On(L"Item", DispatchMethod, c.item);
    boundary->On(L"ObjectName", DispatchPropertyGet, c.objectName);
    DrawWidthBoundaries(doc);
    EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), c.callsAfterCountCheck));
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kBoundaryFailed}));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST_F(DrawWidthBoundariesTest, BoundaryWithoutCoordinatesIsDeletedAndReportsNoLines) {
  boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsText(L"0,0"));
  DrawWidthBoundaries(doc);
  EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), {L"space.Item method(I4 7)",
                                                           L"boundary.ObjectName get()",
                                                           L"boundary.Coordinates get()",
                                                           L"boundary.Delete method()"}));
  EXPECT_EQ(PaneLines(g_logPane),
            (Lines{L"", kStart1, kStart2, L"幅員境界線の作図が完了しました。(作図数: 0本)", L"", kNext}));
  EXPECT_EQ(world.Leaks(), L"");
}

// x0, y0, x1, y1, ... with one element over: the odd one is no vertex.
TEST_F(DrawWidthBoundariesTest, TrailingOddCoordinateIsIgnored) {
  std::vector<double> reals = Flatten(kTrapezoid);
  reals.push_back(1500);
  boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(reals));

  DrawWidthBoundaries(doc);

  auto linesOf = [](const std::vector<Vertex>& vertices) {
    Lines lines;
    for (const BoundarySegment& segment : SegmentsOf(vertices)) lines.push_back(AddLineLine(segment, 50));
    return lines;
  };
  std::vector<Vertex> withOddVertex = kTrapezoid;
  withOddVertex.push_back({1500, 0});
  ASSERT_NE(linesOf(withOddVertex), linesOf(kTrapezoid)) << "a fifth vertex would show";
  Lines drawn;
  for (const FakeCall& call : world.CallsOf(L"space", L"AddLine")) drawn.push_back(DescribeCall(call));
  EXPECT_EQ(drawn, linesOf(kTrapezoid));
  EXPECT_EQ(world.Leaks(), L"");
}

// The first AddLine is refused, the second line's layer cannot be set, and the
// trace cannot be deleted: only the line AutoCAD gave an object for counts, the
// refused one is reported apart, and the run completes.
TEST_F(DrawWidthBoundariesTest, RefusedLinesAreReportedApartAndAFailedDeleteStillCompletes) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  ASSERT_EQ(segments.size(), 2u);
  int addLineCalls = 0;
  space->On(L"AddLine", DispatchMethod, [&](const FakeCall& call, VARIANT* result) {
    if (++addLineCalls == 1) return E_FAIL;
    FakeObject* line = world.Make(L"line" + std::to_wstring(addLineCalls));
    line->On(L"Layer", DispatchPropertyPut, Returns(E_FAIL));
    return ReturnsObject(line)(call, result);
  });
  boundary->On(L"Delete", DispatchMethod, Returns(E_FAIL));

  DrawWidthBoundaries(doc);

  EXPECT_EQ(world.CallsOf(L"space", L"AddLine").size(), segments.size());
  EXPECT_TRUE(world.CallsOf(L"line1", L"Layer").empty());
  EXPECT_EQ(world.CallsOf(L"line2", L"Layer").size(), 1u);
  EXPECT_EQ(world.Lines().back(), L"boundary.Delete method()");
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({L"幅員境界線の作図が完了しました。(作図数: 1本)",
                           L"警告: 1本の線を作図できませんでした。", L"", kNext}));
  EXPECT_EQ(world.Leaks(), L"");
}

// With PLINETYPE 0 the trace is an old-format 2D polyline whose Coordinates hold
// x, y, z per vertex: x and y of each triple are the vertices, an incomplete
// triple at the end is none, and the trace is deleted as usual.
TEST_F(DrawWidthBoundariesTest, OldFormatPolylineIsReadAsTriples) {
  std::vector<double> triples;
  for (const Vertex& vertex : kTrapezoid) triples.insert(triples.end(), {vertex.x, vertex.y, 7.0});
  triples.insert(triples.end(), {1500, 0});
  boundary->On(L"ObjectName", DispatchPropertyGet, ReturnsText(L"AcDb2dPolyline"));
  boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(triples));

  DrawWidthBoundaries(doc);

  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), DrawingCalls(segments)));
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({L"幅員境界線の作図が完了しました。(作図数: " + std::to_wstring(segments.size()) + L"本)",
                           L"", kNext}));
  EXPECT_EQ(world.Leaks(), L"");
}

// AutoCAD gone at any step, or a model space that cannot be counted: the run
// stops at that call (nothing after it, nothing drawn or deleted after it) with
// its line. Every HRESULT that says the server is gone appears at least once.
TEST_F(DrawWidthBoundariesTest, StepThatCannotGoOnEndsTheRunAtThatCall) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  ASSERT_EQ(segments.size(), 2u);
  const HRESULT kCallFailed = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
  const HRESULT kCallFailedDne = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
  const HRESULT kUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const Lines kLost = {kConnectionLostText, L"", kNext};
  const std::wstring getPoint =
      std::wstring(L"utility.GetPoint method(BSTR \"") + kPrompt + L"\", ERROR 0x80020004)";
  const std::wstring setByLayer = std::wstring(L"doc.SendCommand method(BSTR \"") + kSetByLayer + L"\")";
  const std::wstring boundaryCommand =
      std::wstring(L"doc.SendCommand method(BSTR \"") + kBoundaryCommand + L"\")";
  const std::wstring layer1 = L"line1.Layer put(BSTR \"AREA_LINE\") named(-3)";
  struct Case {
    const char* what;
    FakeObject* object;
    const wchar_t* member;
    WORD kind;
    FakeHandler answer;
    std::wstring lastCall;  // the run's last call, the one answered with the failure
    size_t linesDrawn;      // AddLine calls that gave a line before it
    Lines log;              // after the two start lines
  };
  const std::vector<Case> cases = {
      {"Utility: gone", doc, L"Utility", DispatchPropertyGet, Returns(RPC_E_DISCONNECTED), L"doc.Utility get()", 0,
       kLost},
      {"GetPoint: gone", utility, L"GetPoint", DispatchMethod, Returns(kCallFailed), getPoint, 0, kLost},
      {"ModelSpace: gone", doc, L"ModelSpace", DispatchPropertyGet, Returns(RPC_E_SERVER_DIED),
       L"doc.ModelSpace get()", 0, kLost},
      {"count before: fails", space, L"Count", DispatchPropertyGet, Returns(E_FAIL), L"space.Count get()", 0,
       {kNoModelSpace}},
      {"count before: a text", space, L"Count", DispatchPropertyGet, ReturnsText(L"7"), L"space.Count get()", 0,
       {kNoModelSpace}},
      {"count before: gone", space, L"Count", DispatchPropertyGet, Returns(RPC_E_SERVER_DIED_DNE),
       L"space.Count get()", 0, kLost},
      {"setvar text: gone", doc, L"SendCommand", DispatchMethod, Returns(kUnavailable), setByLayer, 0, kLost},
      {"boundary command: gone", doc, L"SendCommand", DispatchMethod,
       InTurn({Returns(S_OK), Returns(kCallFailedDne)}), boundaryCommand, 0, kLost},
      {"count after: gone", space, L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), Returns(kUnavailable)}),
       L"space.Count get()", 0, kLost},
      {"Item: gone", space, L"Item", DispatchMethod, Returns(CO_E_OBJNOTCONNECTED), L"space.Item method(I4 7)", 0,
       kLost},
      {"ObjectName: gone", boundary, L"ObjectName", DispatchPropertyGet, Returns(kUnavailable),
       L"boundary.ObjectName get()", 0, kLost},
      {"Coordinates: gone", boundary, L"Coordinates", DispatchPropertyGet, Returns(kUnavailable),
       L"boundary.Coordinates get()", 0, kLost},
      {"first AddLine: gone", space, L"AddLine", DispatchMethod, Returns(kCallFailed),
       AddLineLine(segments[0], 50), 0, kLost},
      {"second AddLine: gone", space, L"AddLine", DispatchMethod, InTurn({MakesLines(), Returns(kCallFailed)}),
       AddLineLine(segments[1], 50), 1, kLost},
      {"first line's layer: gone", nullptr, L"Layer", DispatchPropertyPut, Returns(kUnavailable), layer1, 1,
       kLost},
      {"Delete: gone", boundary, L"Delete", DispatchMethod, Returns(kUnavailable), L"boundary.Delete method()", 2,
       kLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerAsAutoCAD();
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    if (c.object) {
      c.object->On(c.member, c.kind, c.answer);
    } else {
      linePut = c.answer;  // every line made from now on
    }
    DrawWidthBoundaries(doc);
    ASSERT_FALSE(world.calls.empty());
    EXPECT_EQ(world.Lines().back(), c.lastCall);
    EXPECT_EQ(static_cast<size_t>(linesMade), c.linesDrawn);
    EXPECT_TRUE(world.CallsOf(L"boundary", L"Delete").empty() || c.lastCall == L"boundary.Delete method()");
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart(c.log));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// ---- AddBoundaryLine ------------------------------------------------------------

TEST(AddBoundaryLine, AddsOneHorizontalLineAtTheElevationOnTheLayer) {
  FakeWorld world;
  FakeObject* space = world.Make(L"space");
  FakeObject* line = world.Make(L"line");
  space->On(L"AddLine", DispatchMethod, ReturnsObject(line));
  line->On(L"Layer", DispatchPropertyPut, Returns(S_OK));

  EXPECT_EQ(AddBoundaryLine(LineTarget{50, space, L"AREA_LINE"}, 100.25, 4100.25, -20), LineOutcome::Drawn);

  EXPECT_EQ(world.Lines(), (Lines{L"space.AddLine method(R8[] {4100.25, -20, 50}, R8[] {100.25, -20, 50})",
                                  L"line.Layer put(BSTR \"AREA_LINE\") named(-3)"}));
  for (const FakeArgument& point : world.calls[0].arguments) {
    EXPECT_EQ(point.arrayDimensions, 1u);
    EXPECT_EQ(point.arrayLowerBound, 0);
  }
  EXPECT_EQ(world.Leaks(), L"");
}

TEST(AddBoundaryLine, LineWithoutAnObjectGetsNoLayer) {
  struct Case {
    const char* what;
    FakeHandler answer;
    LineOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"refused", Returns(E_FAIL), LineOutcome::Refused},
      {"a null object", ReturnsNullObject(), LineOutcome::Refused},
      {"no object", ReturnsI4(1), LineOutcome::Refused},
      {"server gone", Returns(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED)), LineOutcome::ServerGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    FakeObject* space = world.Make(L"space");
    space->On(L"AddLine", DispatchMethod, c.answer);
    EXPECT_EQ(AddBoundaryLine(LineTarget{0, space, L"AREA_LINE"}, 0, 1, 2), c.outcome);
    EXPECT_EQ(world.calls.size(), 1u);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// A line whose layer is refused is still drawn; a server gone by then is not.
TEST(AddBoundaryLine, LayerPutDecidesOnlyWhetherTheServerIsStillThere) {
  for (HRESULT put : {E_FAIL, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)}) {
    FakeWorld world;
    FakeObject* space = world.Make(L"space");
    FakeObject* line = world.Make(L"line");
    space->On(L"AddLine", DispatchMethod, ReturnsObject(line));
    line->On(L"Layer", DispatchPropertyPut, Returns(put));
    LineOutcome expected = put == E_FAIL ? LineOutcome::Drawn : LineOutcome::ServerGone;
    EXPECT_EQ(AddBoundaryLine(LineTarget{0, space, L"AREA_LINE"}, 0, 1, 2), expected);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

}  // namespace
