// Button ①'s workflow against fake automation objects: the calls AutoCAD gets,
// the texts it is sent, the lines drawn, the log pane, and every reference and
// BSTR given back on every path. The workflow's sleeps go to a fake clock that
// writes each one into the transcript ("clock.Sleep method(I4 300)"), so the
// waits show in the call order and cost no time.
#include <algorithm>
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
#include "cad/message_filter.h"
#include "cad/run_checks.h"

namespace {

using Lines = std::vector<std::wstring>;

const wchar_t kStart1[] = L"①ボタンがクリックされました。";
const wchar_t kStart2[] = L"境界線を引きたい、囲まれた範囲の内側をAutoCAD上でクリックしてください。";
const wchar_t kPrompt[] = L"\n盛土範囲の内部点を指示してください: ";
const wchar_t kCancelled[] = L"点の指定がキャンセルされたか失敗しました。";
const wchar_t kNoModelSpace[] = L"エラー: ModelSpaceの取得に失敗しました。処理を中断します。";
const wchar_t kBoundaryFailed[] =
    L"エラー: 境界の自動生成に失敗しました。閉じた領域の内側をクリックしているか確認してください。";
const wchar_t kNext[] = L"①～③のボタンを押してください。";
const wchar_t kOutOfRange[] =
    L"エラー: 指定点の座標が範囲外のため、境界コマンドを作成できません。処理を中断します。";
const wchar_t kBoundaryCommand[] = L"_-boundary _A _I _N  _O _P  _non *1234.500,-20.000 \n";
const wchar_t kLocked[] =
    L"エラー: 現在の画層がロックされているため作図できません。"
    L"ロックを解除するか現在の画層を変更してから、もう一度押してください。";
const wchar_t kUnitsWarning6[] =
    L"警告: 図面の単位がミリメートルではありません（INSUNITS=6）。"
    L"幅の区分（2500/4000）と面積は、1単位を1mmとして求めます。";

// The fake clock: every sleep of the workflow is recorded as a call of its own and
// moves the clock's time on; a fake AutoCAD call may move it on too, for a call
// that takes long.
FakeWorld* g_clockWorld = nullptr;
ULONGLONG g_fakeNow = 0;

ULONGLONG FakeNow() { return g_fakeNow; }

// A call answered with `answer` after `milliseconds` of the clock's time.
FakeHandler TakesTime(ULONGLONG milliseconds, FakeHandler answer) {
  return [milliseconds, answer](const FakeCall& call, VARIANT* result) {
    g_fakeNow += milliseconds;
    return answer(call, result);
  };
}

void RecordSleep(DWORD milliseconds) {
  g_fakeNow += milliseconds;
  FakeCall call;
  call.object = L"clock";
  call.member = L"Sleep";
  call.kind = DISPATCH_METHOD;
  FakeArgument duration;
  duration.type = VT_I4;
  duration.integer = milliseconds;
  call.arguments.push_back(duration);
  g_clockWorld->calls.push_back(call);
}

std::wstring SendLine(const std::wstring& text) { return L"doc.SendCommand method(BSTR \"" + text + L"\")"; }
const std::wstring kEscapes = L"\x1b\x1b";
const std::wstring kAskCommandActive = L"doc.GetVariable method(BSTR \"CMDACTIVE\")";

// A trapezoid 5000 wide at the bottom and 1000 at the top: it passes both limits.
const std::vector<Vertex> kTrapezoid = {{0, 0}, {5000, 0}, {3000, 4000}, {2000, 4000}};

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

// The calls before the pick: the two Esc, then the checks of the space, the
// current layer and the units, which change nothing.
Lines PreludeLines() {
  return {SendLine(kEscapes), L"doc.ActiveSpace get()", L"doc.ActiveLayer get()", L"current.Lock get()",
          L"doc.GetVariable method(BSTR \"INSUNITS\")"};
}

const std::wstring kAskUndoControl = L"doc.GetVariable method(BSTR \"UNDOCTL\")";

// The area layers of a drawing that has none of them: each looked for, added and
// coloured.
Lines LayerLines() {
  Lines lines = {L"doc.Layers get()"};
  const std::pair<const wchar_t*, int> rows[] = {
      {L"AREA_UNDER_2500", 1}, {L"AREA_2500_4000", 2}, {L"AREA_OVER_4000", 3}, {L"AREA_LINE", 7}};
  for (const auto& row : rows) {
    lines.push_back(L"layers.Item method(BSTR \"" + std::wstring(row.first) + L"\")");
    lines.push_back(L"layers.Add method(BSTR \"" + std::wstring(row.first) + L"\")");
    lines.push_back(L"layer.Color put(I2 " + std::to_wstring(row.second) + L") named(-3)");
  }
  return lines;
}

Lines Then(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The calls after the count check of a run that draws `segments` at z 50: the
// trace taken and read, each line added and put on AREA_LINE, the trace deleted,
// the undo mark closed.
Lines DrawingCalls(const std::vector<BoundarySegment>& segments) {
  Lines calls = {L"space.Item method(I4 7)", L"boundary.ObjectName get()", L"boundary.Coordinates get()",
                 L"doc.GetVariable method(BSTR \"CECOLOR\")", L"doc.GetVariable method(BSTR \"CELTYPE\")",
                 L"doc.GetVariable method(BSTR \"CELWEIGHT\")"};
  for (size_t i = 0; i < segments.size(); ++i) {
    calls.push_back(AddLineLine(segments[i], 50));
    calls.push_back(L"line" + std::to_wstring(i + 1) + L".Layer put(BSTR \"AREA_LINE\") named(-3)");
  }
  calls.push_back(L"boundary.Delete method()");
  calls.push_back(kAskUndoControl);
  calls.push_back(L"doc.EndUndoMark method()");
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
    g_clockWorld = &world;
    realSleep = g_widthWorkflowSleep;
    g_widthWorkflowSleep = RecordSleep;
    realClock = g_widthWorkflowClock;
    g_widthWorkflowClock = FakeNow;
    AnswerAsAutoCAD();
  }
  void TearDown() override {
    g_widthWorkflowSleep = realSleep;
    g_widthWorkflowClock = realClock;
    g_clockWorld = nullptr;
    DestroyWindow(g_logPane);
    g_logPane = nullptr;
  }

  // Every member answered as above, afresh (counters of earlier calls forgotten).
  void AnswerAsAutoCAD() {
    doc->On(L"SendCommand", DispatchMethod, Returns(S_OK));
    doc->On(L"ActiveSpace", DispatchPropertyGet, ReturnsI4(1));  // model space
    doc->On(L"Application", DispatchPropertyGet, ReturnsObject(app));
    app->On(L"HWND", DispatchPropertyGet, ReturnsI4(0));  // no window to bring forward
    doc->On(L"Layers", DispatchPropertyGet, ReturnsObject(layers));
    layers->On(L"Item", DispatchMethod, Returns(E_INVALIDARG));  // none of the layers yet
    layers->On(L"Add", DispatchMethod, ReturnsObject(layer));
    for (const wchar_t* property : {L"Color", L"LayerOn", L"Freeze", L"Lock"}) {
      layer->On(property, DispatchPropertyPut, Returns(S_OK));
    }
    doc->On(L"ActiveLayer", DispatchPropertyGet, ReturnsObject(current));
    current->On(L"Lock", DispatchPropertyGet, ReturnsBool(false));
    units = ReturnsI2(4);
    commandActive = ReturnsI2(0);
    currentColour = ReturnsText(L"BYLAYER");
    currentLinetype = ReturnsText(L"ByLayer");
    currentLineweight = ReturnsI2(-1);
    undoControl = 1;  // undo on, no group open
    doc->On(L"GetVariable", DispatchMethod, [this](const FakeCall& call, VARIANT* result) {
      const std::wstring& name = call.arguments.at(0).text;
      if (name == L"INSUNITS") return units(call, result);
      if (name == L"CMDACTIVE") return commandActive(call, result);
      if (name == L"UNDOCTL") return ReturnsI2(static_cast<short>(undoControl))(call, result);
      if (name == L"CECOLOR") return currentColour(call, result);
      if (name == L"CELTYPE") return currentLinetype(call, result);
      if (name == L"CELWEIGHT") return currentLineweight(call, result);
      return E_INVALIDARG;
    });
    doc->On(L"Utility", DispatchPropertyGet, ReturnsObject(utility));
    utility->On(L"GetPoint", DispatchMethod, ReturnsReals({1234.5, -20, 50}));
    doc->On(L"ModelSpace", DispatchPropertyGet, ReturnsObject(space));
    space->On(L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), ReturnsI4(8)}));
    doc->On(L"StartUndoMark", DispatchMethod, [this](const FakeCall&, VARIANT*) {
      undoControl |= 8;
      return S_OK;
    });
    doc->On(L"EndUndoMark", DispatchMethod, [this](const FakeCall&, VARIANT*) {
      undoControl &= ~8;
      paneWhenMarkEnded = PaneLines(g_logPane);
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
      for (const wchar_t* property : {L"Color", L"Linetype", L"Lineweight"}) {
        line->On(property, DispatchPropertyPut, Returns(S_OK));
      }
      return ReturnsObject(line)(call, result);
    };
  }

  // The log pane after the two start lines.
  Lines LogAfterStart(const Lines& more) const { return Then({L"", kStart1, kStart2}, more); }

  // The calls up to and including the boundary command's Count check, for a
  // command that has ended when the pause is over.
  Lines CallsThroughCountCheck() const {
    Lines lines = Then(CallsThroughPick(), {L"doc.ModelSpace get()", L"space.Count get()", kAskUndoControl,
                                            L"doc.StartUndoMark method()"});
    lines = Then(lines, LayerLines());
    return Then(lines, {SendLine(kBoundaryCommand), L"clock.Sleep method(I4 300)", kAskCommandActive,
                        L"space.Count get()"});
  }
  Lines CallsThroughPick() const {
    return Then(PreludeLines(),
                {L"doc.Utility get()", L"doc.Application get()", L"app.HWND get()",
                 std::wstring(L"utility.GetPoint method(BSTR \"") + kPrompt + L"\", ERROR 0x80020004)"});
  }

  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* layers = world.Make(L"layers");
  FakeObject* layer = world.Make(L"layer");
  FakeObject* utility = world.Make(L"utility");
  FakeObject* space = world.Make(L"space");
  FakeObject* boundary = world.Make(L"boundary");
  FakeObject* current = world.Make(L"current");  // the drawing's current layer
  FakeObject* app = world.Make(L"app");          // the application, for its window
  FakeHandler linePut;
  FakeHandler units;          // GetVariable("INSUNITS")
  FakeHandler commandActive;  // GetVariable("CMDACTIVE")
  FakeHandler currentColour, currentLinetype, currentLineweight;  // CECOLOR, CELTYPE, CELWEIGHT
  long undoControl = 1;       // UNDOCTL: StartUndoMark sets bit 8, EndUndoMark clears it
  Lines paneWhenMarkEnded;    // the log pane as it stood when the run's mark was ended
  int linesMade = 0;
  void (*realSleep)(DWORD) = nullptr;
  ULONGLONG (*realClock)() = nullptr;
};

TEST_F(DrawWidthBoundariesTest, DrawsEverySegmentAtThePickedElevationAndReports) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  ASSERT_FALSE(segments.empty()) << "the trapezoid must give lines to draw";

  DrawWidthBoundaries(doc);

  EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), DrawingCalls(segments)));
  EXPECT_EQ(PaneLines(g_logPane),
            (Lines{L"", kStart1, kStart2,
                   L"幅員境界線の作図が完了しました。(作図数: " + std::to_wstring(segments.size()) + L"本)",
                   L"", kNext}));
  // The prompt invites the next step, a U included: the run's group is closed before it shows.
  ASSERT_FALSE(paneWhenMarkEnded.empty());
  EXPECT_NE(paneWhenMarkEnded.back(), kNext);
  // A result is asked for exactly where one is read, and arrives initialised.
  for (const FakeCall& call : world.calls) {
    if (call.object == L"clock") continue;
    bool readsResult = call.kind == DISPATCH_PROPERTYGET || call.member == L"Add" ||
                       call.member == L"GetPoint" || call.member == L"Item" || call.member == L"AddLine" ||
                       call.member == L"GetVariable";
    EXPECT_EQ(call.resultGiven, readsResult) << DescribeCall(call);
    if (call.resultGiven) {
      EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY) << "an uninitialised result";
    }
  }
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
    EXPECT_EQ(world.Lines(), Then(PreludeLines(), {L"doc.Utility get()"}));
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
    EXPECT_EQ(world.Lines(), CallsThroughPick());  // no undo mark, so no empty undo step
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
    EXPECT_EQ(world.Lines(), Then(CallsThroughPick(), {L"doc.ModelSpace get()"}));
    EXPECT_EQ(PaneLines(g_logPane), (Lines{L"", kStart1, kStart2, kNoModelSpace}));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// 1e206 with three decimals makes the command exactly 255 characters, the most
// its 256-character buffer holds; 1e207 (one digit more), or -1e206 with its
// sign, one too many.
// A coordinate that is not finite has no decimal form and is refused the same way.
TEST_F(DrawWidthBoundariesTest, PointThatCannotBeWrittenIsNeverSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> point;
  };
  const std::vector<Case> cases = {
      {"x one digit too long", {1e207, -20, 0}},
      {"x with its sign one too long", {-1e206, -20, 0}},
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
    EXPECT_EQ(world.Lines(), CallsThroughPick());
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kOutOfRange}));
    EXPECT_EQ(world.Leaks(), L"");
  }

  world.calls.clear();
  utility->On(L"GetPoint", DispatchMethod, ReturnsReals({1e206, -20, 0}));
  space->On(L"Count", DispatchPropertyGet, ReturnsI4(7));  // stop after the command
  DrawWidthBoundaries(doc);
  std::vector<FakeCall> sent = world.CallsOf(L"doc", L"SendCommand");
  ASSERT_EQ(sent.size(), 2u);
  const std::wstring& command = sent[1].arguments[0].text;
  EXPECT_EQ(command.size(), 255u);
  EXPECT_EQ(command.substr(0, 35), L"_-boundary _A _I _N  _O _P  _non *1");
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
    EXPECT_EQ(world.Lines(),
              Then(Then(CallsThroughCountCheck(), c.callsAfterCountCheck), {kAskUndoControl, L"doc.EndUndoMark method()"}));
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kBoundaryFailed}));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// Nothing drawn for want of the outline's vertices is no success: the failure
// line, and the trace deleted all the same.
TEST_F(DrawWidthBoundariesTest, BoundaryWithoutCoordinatesIsDeletedAndReportsTheFailure) {
  for (FakeHandler answer : {ReturnsText(L"0,0"), Returns(E_FAIL), ReturnsR8(0)}) {
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    space->On(L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), ReturnsI4(8)}));
    boundary->On(L"Coordinates", DispatchPropertyGet, answer);
    DrawWidthBoundaries(doc);
    EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), {L"space.Item method(I4 7)",
                                                             L"boundary.ObjectName get()",
                                                             L"boundary.Coordinates get()",
                                                             L"boundary.Delete method()",
                                                             kAskUndoControl,
                                                             L"doc.EndUndoMark method()"}));
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kBoundaryFailed}));
    EXPECT_EQ(world.Leaks(), L"");
  }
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
// trace cannot be deleted: the line off AREA_LINE is deleted again, neither line
// counts as drawn, both are reported apart, and the run completes.
TEST_F(DrawWidthBoundariesTest, RefusedLinesAreReportedApartAndAFailedDeleteStillCompletes) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  ASSERT_EQ(segments.size(), 2u);
  int addLineCalls = 0;
  space->On(L"AddLine", DispatchMethod, [&](const FakeCall& call, VARIANT* result) {
    if (++addLineCalls == 1) return E_FAIL;
    FakeObject* line = world.Make(L"line" + std::to_wstring(addLineCalls));
    line->On(L"Layer", DispatchPropertyPut, Returns(E_FAIL));
    line->On(L"Delete", DispatchMethod, Returns(S_OK));
    return ReturnsObject(line)(call, result);
  });
  boundary->On(L"Delete", DispatchMethod, Returns(E_FAIL));

  DrawWidthBoundaries(doc);

  Lines afterCountCheck = {L"space.Item method(I4 7)", L"boundary.ObjectName get()", L"boundary.Coordinates get()",
                           L"doc.GetVariable method(BSTR \"CECOLOR\")", L"doc.GetVariable method(BSTR \"CELTYPE\")",
                           L"doc.GetVariable method(BSTR \"CELWEIGHT\")",
                           AddLineLine(segments[0], 50), AddLineLine(segments[1], 50),
                           L"line2.Layer put(BSTR \"AREA_LINE\") named(-3)", L"line2.Delete method()",
                           L"boundary.Delete method()", kAskUndoControl, L"doc.EndUndoMark method()"};
  EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), afterCountCheck));
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({L"幅員境界線の作図が完了しました。(作図数: 0本)",
                           L"警告: 2本の線を作図できませんでした。", L"", kNext}));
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
// stops at that call (nothing after it, nothing drawn or deleted after it, no
// EndUndoMark for a server that is gone) with its line. Every HRESULT that says
// the server is gone appears at least once.
TEST_F(DrawWidthBoundariesTest, StepThatCannotGoOnEndsTheRunAtThatCall) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  ASSERT_EQ(segments.size(), 2u);
  const HRESULT kCallFailed = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
  const HRESULT kCallFailedDne = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
  const HRESULT kUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const Lines kLost = {kConnectionLostText, L"", kNext};
  const std::wstring getPoint =
      std::wstring(L"utility.GetPoint method(BSTR \"") + kPrompt + L"\", ERROR 0x80020004)";
  const std::wstring boundaryCommand = SendLine(kBoundaryCommand);
  const std::wstring layer1 = L"line1.Layer put(BSTR \"AREA_LINE\") named(-3)";
  const FakeHandler ok = Returns(S_OK);
  struct Case {
    const char* what;
    FakeObject* object;
    const wchar_t* member;
    WORD kind;
    FakeHandler answer;
    std::wstring lastCall;  // the run's last call, the one answered with the failure
    size_t linesDrawn;      // AddLine calls that gave a line before it
    Lines log;              // after the two start lines
    FakeHandler commandActive = nullptr;  // GetVariable("CMDACTIVE") when given
  };
  const std::vector<Case> cases = {
      {"current layer: gone", doc, L"ActiveLayer", DispatchPropertyGet, Returns(kUnavailable),
       L"doc.ActiveLayer get()", 0, kLost},
      {"units: gone", doc, L"GetVariable", DispatchMethod, Returns(kCallFailed),
       L"doc.GetVariable method(BSTR \"INSUNITS\")", 0, kLost},
      {"first Esc: gone", doc, L"SendCommand", DispatchMethod, Returns(RPC_E_DISCONNECTED), SendLine(kEscapes), 0,
       kLost},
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
      {"space: gone", doc, L"ActiveSpace", DispatchPropertyGet, Returns(kUnavailable), L"doc.ActiveSpace get()", 0,
       kLost},
      {"AutoCAD's window: gone", doc, L"Application", DispatchPropertyGet, Returns(kUnavailable),
       L"doc.Application get()", 0, kLost},
      {"undo mark: gone", doc, L"StartUndoMark", DispatchMethod, Returns(kUnavailable),
       L"doc.StartUndoMark method()", 0, kLost},
      {"boundary command: gone", doc, L"SendCommand", DispatchMethod, InTurn({ok, Returns(kCallFailedDne)}),
       boundaryCommand, 0, kLost},
      {"command active: gone", space, L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), ReturnsI4(8)}),
       kAskCommandActive, 0, kLost, Returns(RPC_E_SERVER_DIED)},
      {"Esc after the wait: gone", doc, L"SendCommand", DispatchMethod, InTurn({ok, ok, Returns(kUnavailable)}),
       SendLine(kEscapes), 0, kLost, ReturnsI2(1)},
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
    if (c.commandActive) commandActive = c.commandActive;
    DrawWidthBoundaries(doc);
    ASSERT_FALSE(world.calls.empty());
    EXPECT_EQ(world.Lines().back(), c.lastCall);
    EXPECT_TRUE(world.CallsOf(L"doc", L"EndUndoMark").empty());
    EXPECT_EQ(static_cast<size_t>(linesMade), c.linesDrawn);
    EXPECT_TRUE(world.CallsOf(L"boundary", L"Delete").empty() || c.lastCall == L"boundary.Delete method()");
    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart(c.log));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// ---- Checks before the run ----------------------------------------------------

// A locked current layer: the error after the start lines, and nothing sent after
// the two Esc; no pick, no undo mark, no layer touched.
TEST_F(DrawWidthBoundariesTest, LockedCurrentLayerRefusesTheRun) {
  current->On(L"Lock", DispatchPropertyGet, ReturnsBool(true));
  DrawWidthBoundaries(doc);
  Lines expected = PreludeLines();
  expected.pop_back();  // no units once the run is refused
  EXPECT_EQ(world.Lines(), expected);
  EXPECT_EQ(world.CallsOf(L"doc", L"SendCommand").size(), 1u);
  EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kLocked}));
  EXPECT_EQ(world.Leaks(), L"");
}

// A drawing in metres: the warning after the start lines, then the whole run.
TEST_F(DrawWidthBoundariesTest, DrawingNotInMillimetresWarnsAndGoesOn) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  units = ReturnsI2(6);
  DrawWidthBoundaries(doc);
  EXPECT_EQ(world.Lines(), Then(CallsThroughCountCheck(), DrawingCalls(segments)));
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({kUnitsWarning6,
                           L"幅員境界線の作図が完了しました。(作図数: " + std::to_wstring(segments.size()) + L"本)",
                           L"", kNext}));
  EXPECT_EQ(world.Leaks(), L"");
}

// ---- The wait for the trace ---------------------------------------------------

// After the 300 ms pause: 100 ms sleeps while CMDACTIVE reads nonzero or the query
// is refused as busy, 10 s of them at most; a command still active then gets two Esc.
// The calls from the boundary command to the count after it.
TEST_F(DrawWidthBoundariesTest, WaitsForTheTraceToEnd) {
  const std::wstring kSleep100 = L"clock.Sleep method(I4 100)";
  auto waitLines = [&](int sleeps, bool cancelled) {
    Lines lines = {SendLine(kBoundaryCommand), L"clock.Sleep method(I4 300)", kAskCommandActive};
    for (int i = 0; i < sleeps; ++i) lines.insert(lines.end(), {kSleep100, kAskCommandActive});
    if (cancelled) lines.push_back(SendLine(kEscapes));
    lines.push_back(L"space.Count get()");
    return lines;
  };
  // Active for `queries` queries, idle after them.
  auto activeFor = [](size_t queries) {
    std::vector<FakeHandler> answers(queries, ReturnsI2(1));
    answers.push_back(ReturnsI2(0));
    return InTurn(answers);
  };
  struct Case {
    const char* what;
    FakeHandler commandActive;
    int sleeps;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"idle at once", ReturnsI2(0), 0, false},
      {"active for three queries", InTurn({ReturnsI2(1), ReturnsI4(1), ReturnsI2(1), ReturnsI2(0)}), 3, false},
      {"refused as busy, then idle",
       InTurn({Returns(RPC_E_CALL_REJECTED), Returns(RPC_E_SERVERCALL_RETRYLATER), ReturnsI2(0)}), 2, false},
      {"active just under the limit", activeFor(100), 100, false},
      {"active past the limit", ReturnsI2(1), 100, true},
      // A busy AutoCAD's refusal comes back once the message filter has retried for
      // its 10 s: the limit is spent by then, so no sleep follows, only the Esc.
      {"refused after the filter's retries", TakesTime(10000, Returns(RPC_E_CALL_REJECTED)), 0, true},
      {"slow queries count", TakesTime(4000, ReturnsI2(1)), 2, true},
      {"query fails otherwise", Returns(E_FAIL), 0, false},
      {"query gives no integer", ReturnsText(L"1"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerAsAutoCAD();
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    commandActive = c.commandActive;
    DrawWidthBoundaries(doc);
    Lines all = world.Lines();
    auto from = std::find(all.begin(), all.end(), SendLine(kBoundaryCommand));
    ASSERT_NE(from, all.end());
    auto to = std::find(from, all.end(), L"space.Count get()");
    ASSERT_NE(to, all.end());
    EXPECT_EQ(Lines(from, to + 1), waitLines(c.sleeps, c.cancelled));
    EXPECT_EQ(all.back(), L"doc.EndUndoMark method()");
    EXPECT_EQ(PaneLines(g_logPane).back(), kNext);  // the run went on to draw
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// ---- The trace among several new entities ----------------------------------------

// Model space gains several entities (Count 7 -> 10): the outline is the closed
// polyline with the largest Area; every polyline among them is deleted at the end
// (the outline and the outlines of shapes inside the region), anything else is the
// drafter's and stays.
TEST_F(DrawWidthBoundariesTest, TakesTheLargestClosedPolylineAndDeletesEveryTrace) {
  struct Entity {
    const wchar_t* objectName;
    FakeHandler closed;
    FakeHandler area;
  };
  const FakeHandler kClosed = ReturnsBool(true);
  const FakeHandler kOpen = ReturnsBool(false);
  struct Case {
    const char* what;
    std::vector<Entity> entities;  // at indices 7, 8, 9
    int outline;                   // the one whose Coordinates are read; -1 none
  };
  const std::vector<Case> cases = {
      {"outline first, islands after",
       {{L"AcDbPolyline", kClosed, ReturnsR8(2e7)}, {L"AcDbPolyline", kClosed, ReturnsR8(1e6)},
        {L"AcDbPolyline", kClosed, ReturnsR8(4e5)}},
       0},
      {"islands first, outline last",
       {{L"AcDbPolyline", kClosed, ReturnsR8(1e6)}, {L"AcDbPolyline", kClosed, ReturnsR8(4e5)},
        {L"AcDbPolyline", kClosed, ReturnsR8(2e7)}},
       2},
      {"an old-format outline among lightweight islands",
       {{L"AcDbPolyline", kClosed, ReturnsR8(1e6)}, {L"AcDb2dPolyline", kClosed, ReturnsR8(2e7)},
        {L"AcDbPolyline", kClosed, ReturnsR8(4e5)}},
       1},
      {"a larger open polyline is no outline",
       {{L"AcDbPolyline", kOpen, ReturnsR8(9e9)}, {L"AcDbPolyline", kClosed, ReturnsR8(2e7)},
        {L"AcDbPolyline", kClosed, ReturnsR8(1e6)}},
       1},
      {"a drafter's line between the traces",
       {{L"AcDbPolyline", kClosed, ReturnsR8(1e6)}, {L"AcDbLine", kClosed, ReturnsR8(9e9)},
        {L"AcDbPolyline", kClosed, ReturnsR8(2e7)}},
       2},
      {"no area readable: the first closed one",
       {{L"AcDbPolyline", kOpen, Returns(E_FAIL)}, {L"AcDbPolyline", Returns(E_FAIL), Returns(E_FAIL)},
        {L"AcDbPolyline", kClosed, ReturnsText(L"big")}},
       1},
      {"a readable area beats an unreadable one",
       {{L"AcDbPolyline", kClosed, Returns(E_FAIL)}, {L"AcDbPolyline", kClosed, ReturnsR8(1.0)},
        {L"AcDbLine", kClosed, ReturnsR8(9e9)}},
       1},
      {"none closed", {{L"AcDbPolyline", kOpen, ReturnsR8(2e7)}, {L"AcDbPolyline", kOpen, ReturnsR8(1e6)},
                       {L"AcDbLine", kClosed, ReturnsR8(9e9)}}, -1},
  };
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerAsAutoCAD();
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    space->On(L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), ReturnsI4(10)}));
    std::vector<FakeObject*> added;
    std::vector<FakeHandler> items;
    for (size_t i = 0; i < c.entities.size(); ++i) {
      FakeObject* entity = world.Make(L"entity" + std::to_wstring(7 + i));
      entity->On(L"ObjectName", DispatchPropertyGet, ReturnsText(c.entities[i].objectName));
      entity->On(L"Closed", DispatchPropertyGet, c.entities[i].closed);
      entity->On(L"Area", DispatchPropertyGet, c.entities[i].area);
      bool triples = std::wstring(c.entities[i].objectName) == L"AcDb2dPolyline";
      std::vector<double> reals;
      for (const Vertex& vertex : kTrapezoid) {
        reals.insert(reals.end(), {vertex.x, vertex.y});
        if (triples) reals.push_back(0);
      }
      entity->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(reals));
      entity->On(L"Delete", DispatchMethod, Returns(S_OK));
      added.push_back(entity);
      items.push_back(ReturnsObject(entity));
    }
    space->On(L"Item", DispatchMethod, InTurn(items));

    DrawWidthBoundaries(doc);

    std::vector<std::wstring> itemIndices, read, deleted;
    for (const FakeCall& call : world.calls) {
      if (call.object == L"space" && call.member == L"Item") itemIndices.push_back(std::to_wstring(call.arguments.at(0).integer));
      if (call.member == L"Coordinates") read.push_back(call.object);
      if (call.member == L"Delete") deleted.push_back(call.object);
    }
    EXPECT_EQ(itemIndices, (Lines{L"7", L"8", L"9"}));
    Lines polylines;
    for (size_t i = 0; i < c.entities.size(); ++i) {
      if (std::wstring(c.entities[i].objectName) != L"AcDbLine") polylines.push_back(added[i]->name);
    }
    if (c.outline >= 0) {
      EXPECT_EQ(read, Lines{added[c.outline]->name});
      EXPECT_EQ(deleted, polylines);
      EXPECT_EQ(world.CallsOf(L"space", L"AddLine").size(), segments.size());
      EXPECT_EQ(PaneLines(g_logPane).back(), kNext);
    } else {
      EXPECT_TRUE(read.empty());
      EXPECT_TRUE(deleted.empty());  // not the tool's to delete
      EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kBoundaryFailed}));
    }
    EXPECT_EQ(world.Lines().back(), L"doc.EndUndoMark method()");
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// ---- Undo ------------------------------------------------------------------------

// A StartUndoMark that fails is no error: the run goes on and closes no mark.
TEST_F(DrawWidthBoundariesTest, FailedUndoMarkIsNoErrorAndIsNotClosed) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  doc->On(L"StartUndoMark", DispatchMethod, Returns(E_FAIL));
  DrawWidthBoundaries(doc);
  Lines expected = Then(CallsThroughCountCheck(), DrawingCalls(segments));
  expected.pop_back();  // no EndUndoMark,
  expected.pop_back();  // and no look at UNDOCTL for it
  EXPECT_EQ(world.Lines(), expected);
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({L"幅員境界線の作図が完了しました。(作図数: " + std::to_wstring(segments.size()) + L"本)",
                           L"", kNext}));
  EXPECT_EQ(world.Leaks(), L"");
}

// ---- Nothing changed before the checks; the undo mark and the layers --------------

// On a layout tab the run is refused right after the two Esc: nothing else is
// sent, no layer is touched, no mark is made.
TEST_F(DrawWidthBoundariesTest, LayoutTabIsRefusedAfterTheEscapes) {
  doc->On(L"ActiveSpace", DispatchPropertyGet, ReturnsI4(0));
  DrawWidthBoundaries(doc);
  EXPECT_EQ(world.Lines(), (Lines{SendLine(kEscapes), L"doc.ActiveSpace get()"}));
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({L"エラー: レイアウトではなくモデル空間（[モデル] タブ）で実行してください。"}));
  EXPECT_EQ(world.Leaks(), L"");
}

// UNDOCTL before the mark: a group left open is ended first, undo off makes no
// mark; the mark comes before the layers in every case, and is ended only when made.
TEST_F(DrawWidthBoundariesTest, UndoMarkFollowsUndoControlAndComesBeforeTheLayers) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  struct Case {
    const char* what;
    long undoControl;
    Lines marking;  // between the count before and the layers
    bool ended;
  };
  const std::vector<Case> cases = {
      {"undo on", 1, {kAskUndoControl, L"doc.StartUndoMark method()"}, true},
      {"a group left open", 9, {kAskUndoControl, L"doc.EndUndoMark method()", L"doc.StartUndoMark method()"}, true},
      {"undo off", 0, {kAskUndoControl}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerAsAutoCAD();
    undoControl = c.undoControl;
    world.calls.clear();
    DrawWidthBoundaries(doc);
    Lines expected = Then(CallsThroughPick(), {L"doc.ModelSpace get()", L"space.Count get()"});
    expected = Then(Then(expected, c.marking), LayerLines());
    expected = Then(expected, {SendLine(kBoundaryCommand), L"clock.Sleep method(I4 300)", kAskCommandActive,
                               L"space.Count get()"});
    Lines drawing = DrawingCalls(segments);
    if (!c.ended) {
      drawing.pop_back();  // no mark made: none to end,
      drawing.pop_back();  // and no look at UNDOCTL for it
    }
    EXPECT_EQ(world.Lines(), Then(expected, drawing));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// An existing area layer that had to be changed is said once, after the start
// lines; what is already right is read and left alone.
TEST_F(DrawWidthBoundariesTest, ChangedAreaLayerIsSaidOnce) {
  FakeObject* existing = world.Make(L"existing");
  layers->On(L"Item", DispatchMethod, [&](const FakeCall& call, VARIANT* result) {
    if (call.arguments.at(0).text != L"AREA_LINE") return HRESULT(E_INVALIDARG);
    return ReturnsObject(existing)(call, result);
  });
  existing->On(L"Color", DispatchPropertyGet, ReturnsI2(7));
  existing->On(L"LayerOn", DispatchPropertyGet, ReturnsBool(false));
  existing->On(L"Freeze", DispatchPropertyGet, ReturnsBool(false));
  existing->On(L"Lock", DispatchPropertyGet, ReturnsBool(true));
  existing->On(L"LayerOn", DispatchPropertyPut, Returns(S_OK));
  existing->On(L"Lock", DispatchPropertyPut, Returns(S_OK));

  DrawWidthBoundaries(doc);

  Lines lineLayer;
  for (const FakeCall& call : world.calls) {
    if (call.object == L"existing") lineLayer.push_back(DescribeCall(call));
  }
  EXPECT_EQ(lineLayer, (Lines{L"existing.Color get()", L"existing.LayerOn get()",
                              L"existing.LayerOn put(BOOL -1) named(-3)", L"existing.Freeze get()",
                              L"existing.Lock get()", L"existing.Lock put(BOOL 0) named(-3)"}));
  Lines log = PaneLines(g_logPane);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], L"注意: 画層の設定を戻しました（AREA_LINE: 表示、ロック解除）。");
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::wstring& l) { return l.rfind(L"注意", 0) == 0; }), 1);
  EXPECT_EQ(world.Leaks(), L"");
}

// The current colour, linetype and lineweight are read once; each that is not
// ByLayer is put back to ByLayer on every line, and the drafter's settings stay.
TEST_F(DrawWidthBoundariesTest, LinesAreByLayerWhateverTheCurrentSettings) {
  const std::vector<BoundarySegment> segments = SegmentsOf(kTrapezoid);
  struct Case {
    const char* what;
    FakeHandler colour, linetype, lineweight;
    Lines putsPerLine;  // after the Layer put, for line N
  };
  const std::vector<Case> cases = {
      {"all ByLayer", ReturnsText(L"BYLAYER"), ReturnsText(L"BYLAYER"), ReturnsI2(-1), {}},
      {"red", ReturnsText(L"1"), ReturnsText(L"ByLayer"), ReturnsI2(-1), {L"Color put(I4 256) named(-3)"}},
      {"dashed, 0.30 mm", ReturnsText(L"bylayer"), ReturnsText(L"DASHED"), ReturnsI4(30),
       {L"Linetype put(BSTR \"ByLayer\") named(-3)", L"Lineweight put(I4 -1) named(-3)"}},
      {"none readable", Returns(E_FAIL), ReturnsI2(0), ReturnsText(L"-1"),
       {L"Color put(I4 256) named(-3)", L"Linetype put(BSTR \"ByLayer\") named(-3)",
        L"Lineweight put(I4 -1) named(-3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerAsAutoCAD();
    currentColour = c.colour;
    currentLinetype = c.linetype;
    currentLineweight = c.lineweight;
    world.calls.clear();
    DrawWidthBoundaries(doc);
    Lines puts;
    for (const FakeCall& call : world.calls) {
      if (call.object.rfind(L"line", 0) == 0 && call.kind == DISPATCH_PROPERTYPUT) puts.push_back(DescribeCall(call));
    }
    Lines expected;
    for (size_t i = 1; i <= segments.size(); ++i) {
      std::wstring line = L"line" + std::to_wstring(linesMade - segments.size() + i);
      expected.push_back(line + L".Layer put(BSTR \"AREA_LINE\") named(-3)");
      for (const std::wstring& put : c.putsPerLine) expected.push_back(line + L"." + put);
    }
    EXPECT_EQ(puts, expected);
    EXPECT_EQ(world.CallsOf(L"doc", L"SendCommand").size(), 2u) << "no setvar text: the two Esc and the trace";
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// A region of many steps: more than 100 lines. Each step of 100 between widths
// 2000 and 3000 changes the class.
std::vector<Vertex> Staircase(int steps) {
  std::vector<Vertex> vertices = {{0, 0}};
  for (int i = 0; i < steps; ++i) {
    double x = i % 2 == 0 ? 2000 : 3000;
    vertices.push_back({x, 100.0 * i});
    vertices.push_back({x, 100.0 * (i + 1)});
  }
  vertices.push_back({0, 100.0 * steps});
  return vertices;
}

// More than 100 lines: one progress line, updated about once a second by the
// clock while the lines go in, and replaced by the completion line at the end.
TEST_F(DrawWidthBoundariesTest, ManyLinesShowTheirProgressInOneLine) {
  const std::vector<Vertex> stairs = Staircase(150);
  const std::vector<BoundarySegment> segments = SegmentsOf(stairs);
  const int total = static_cast<int>(segments.size());
  ASSERT_GT(total, 100);
  boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(Flatten(stairs)));
  std::vector<Lines> paneAtLine;  // the pane as each AddLine finds it
  FakeHandler makes = MakesLines();
  space->On(L"AddLine", DispatchMethod, TakesTime(30, [&](const FakeCall& call, VARIANT* result) {
              paneAtLine.push_back(PaneLines(g_logPane));
              return makes(call, result);
            }));

  DrawWidthBoundaries(doc);

  auto progress = [total](int done) {
    return L"作図中… " + std::to_wstring(done) + L" / " + std::to_wstring(total) + L"本";
  };
  ASSERT_EQ(paneAtLine.size(), static_cast<size_t>(total));
  EXPECT_EQ(paneAtLine[0], LogAfterStart({progress(0)}));
  // 30 ms a line: the line is next shown at line 34, when a second has passed.
  EXPECT_EQ(paneAtLine[33], LogAfterStart({progress(0)}));
  EXPECT_EQ(paneAtLine[34], LogAfterStart({progress(34)}));
  EXPECT_EQ(paneAtLine[total - 1].size(), 4u) << "one progress line, never a second";
  EXPECT_EQ(PaneLines(g_logPane),
            LogAfterStart({L"幅員境界線の作図が完了しました。(作図数: " + std::to_wstring(total) + L"本)", L"", kNext}));
  EXPECT_EQ(world.Leaks(), L"");
}

// The lines drawn, then the mark cannot be ended: AutoCAD gone says the
// connection is lost, AutoCAD busy says the undo group was left open; the
// prompt comes last either way.
TEST_F(DrawWidthBoundariesTest, UndoMarkThatCannotBeEndedIsSaid) {
  const std::wstring completion = L"幅員境界線の作図が完了しました。(作図数: " +
                                  std::to_wstring(SegmentsOf(kTrapezoid).size()) + L"本)";
  struct Case {
    HRESULT answer;
    std::wstring line;
  };
  for (const Case& c :
       {Case{RPC_E_DISCONNECTED, kConnectionLostText}, Case{RPC_E_CALL_REJECTED, kUndoMarkOpenWarning}}) {
    SetWindowTextW(g_logPane, L"");
    undoControl = 1;
    space->On(L"Count", DispatchPropertyGet, InTurn({ReturnsI4(7), ReturnsI4(8)}));
    doc->On(L"EndUndoMark", DispatchMethod, Returns(c.answer));

    DrawWidthBoundaries(doc);

    EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({completion, c.line, L"", kNext})) << c.answer;
    world.calls.clear();
  }
  EXPECT_EQ(world.Leaks(), L"");
}

// The window closed while many lines go in: the quit is noted as a close (a
// call AutoCAD leaves unanswered is then given up), the lines are finished, and
// the quit is posted again after the run.
TEST_F(DrawWidthBoundariesTest, QuitWhileDrawingIsNotedAsACloseAndPostedAgain) {
  const std::vector<Vertex> stairs = Staircase(150);
  const size_t total = SegmentsOf(stairs).size();
  boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(Flatten(stairs)));
  int added = 0;
  FakeHandler makes = MakesLines();
  space->On(L"AddLine", DispatchMethod, TakesTime(30, [&](const FakeCall& call, VARIANT* result) {
              if (++added == 40) PostQuitMessage(7);
              return makes(call, result);
            }));

  DrawWidthBoundaries(doc);

  EXPECT_EQ(static_cast<size_t>(added), total);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_TRUE(CloseRequested()) << "noted, not only waiting in the queue";
  EXPECT_EQ(world.Leaks(), L"");
}

// AutoCAD gone in the middle of many lines: the progress line gives way to the
// connection-lost line.
TEST_F(DrawWidthBoundariesTest, ProgressLineGivesWayWhenAutoCadGoes) {
  const std::vector<Vertex> stairs = Staircase(150);
  boundary->On(L"Coordinates", DispatchPropertyGet, ReturnsReals(Flatten(stairs)));
  int added = 0;
  FakeHandler makes = MakesLines();
  space->On(L"AddLine", DispatchMethod, TakesTime(30, [&](const FakeCall& call, VARIANT* result) {
              if (++added == 60) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
              return makes(call, result);
            }));

  DrawWidthBoundaries(doc);

  EXPECT_EQ(PaneLines(g_logPane), LogAfterStart({kConnectionLostText, L"", kNext}));
  EXPECT_EQ(added, 60);
  EXPECT_EQ(world.Leaks(), L"");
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

// Colour, linetype and lineweight put to ByLayer where the target says so; a
// refused one deletes the line, which counts as refused.
TEST(AddBoundaryLine, ByLayerPutsWhereNeededAndARefusalDeletesTheLine) {
  const std::wstring kAdd = L"space.AddLine method(R8[] {1, 2, 0}, R8[] {0, 2, 0})";
  const std::wstring kLayer = L"line.Layer put(BSTR \"AREA_LINE\") named(-3)";
  const std::wstring kColour = L"line.Color put(I4 256) named(-3)";
  const std::wstring kLinetype = L"line.Linetype put(BSTR \"ByLayer\") named(-3)";
  const std::wstring kLineweight = L"line.Lineweight put(I4 -1) named(-3)";
  struct Case {
    const char* what;
    bool colour, linetype, lineweight;
    const wchar_t* refused;
    LineOutcome outcome;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"all three", true, true, true, nullptr, LineOutcome::Drawn, {kAdd, kLayer, kColour, kLinetype, kLineweight}},
      {"lineweight alone", false, false, true, nullptr, LineOutcome::Drawn, {kAdd, kLayer, kLineweight}},
      {"linetype refused", true, true, true, L"Linetype", LineOutcome::Refused,
       {kAdd, kLayer, kColour, kLinetype, L"line.Delete method()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    FakeObject* space = world.Make(L"space");
    FakeObject* line = world.Make(L"line");
    space->On(L"AddLine", DispatchMethod, ReturnsObject(line));
    for (const wchar_t* property : {L"Layer", L"Color", L"Linetype", L"Lineweight"}) {
      bool refused = c.refused && std::wstring(c.refused) == property;
      line->On(property, DispatchPropertyPut, Returns(refused ? E_FAIL : S_OK));
    }
    line->On(L"Delete", DispatchMethod, Returns(S_OK));
    LineTarget target{0, space, L"AREA_LINE"};
    target.putColorByLayer = c.colour;
    target.putLinetypeByLayer = c.linetype;
    target.putLineweightByLayer = c.lineweight;
    EXPECT_EQ(AddBoundaryLine(target, 0, 1, 2), c.outcome);
    EXPECT_EQ(world.Lines(), c.calls);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// A line whose layer is refused is deleted again and counts as refused, whether
// or not the delete succeeds; a server gone at either call ends it there.
TEST(AddBoundaryLine, LineRefusedItsLayerIsDeletedAgain) {
  const HRESULT kGone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const std::wstring kAdd = L"space.AddLine method(R8[] {1, 2, 0}, R8[] {0, 2, 0})";
  const std::wstring kPut = L"line.Layer put(BSTR \"AREA_LINE\") named(-3)";
  struct Case {
    const char* what;
    HRESULT put;
    HRESULT deleted;
    LineOutcome outcome;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"layer refused", E_FAIL, S_OK, LineOutcome::Refused, {kAdd, kPut, L"line.Delete method()"}},
      {"layer and delete refused", E_ACCESSDENIED, E_FAIL, LineOutcome::Refused, {kAdd, kPut, L"line.Delete method()"}},
      {"gone at the delete", E_FAIL, kGone, LineOutcome::ServerGone, {kAdd, kPut, L"line.Delete method()"}},
      {"gone at the layer", kGone, S_OK, LineOutcome::ServerGone, {kAdd, kPut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    FakeObject* space = world.Make(L"space");
    FakeObject* line = world.Make(L"line");
    space->On(L"AddLine", DispatchMethod, ReturnsObject(line));
    line->On(L"Layer", DispatchPropertyPut, Returns(c.put));
    line->On(L"Delete", DispatchMethod, Returns(c.deleted));
    EXPECT_EQ(AddBoundaryLine(LineTarget{0, space, L"AREA_LINE"}, 0, 1, 2), c.outcome);
    EXPECT_EQ(world.Lines(), c.calls);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

}  // namespace
