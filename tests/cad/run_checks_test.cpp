// The checks both buttons make before they send anything, against fake
// automation objects: the command cancelled, the locked current layer, the
// drawing's units, the undo marks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "cad/invoke.h"
#include "cad/run_checks.h"
#include "fake_automation.h"
#include "log_capture.h"

namespace {

using Lines = std::vector<std::wstring>;

Lines Then(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const HRESULT kGone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
const wchar_t kLocked[] =
    L"エラー: 現在の画層がロックされているため作図できません。"
    L"ロックを解除するか現在の画層を変更してから、もう一度押してください。";

std::wstring UnitsWarning(int units) {
  return L"警告: 図面の単位がミリメートルではありません（INSUNITS=" + std::to_wstring(units) +
         L"）。幅の区分（2500/4000）と面積は、1単位を1mmとして求めます。";
}

class RunChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logPane = CreateTestLogPane();
    ASSERT_NE(g_logPane, nullptr);
  }
  void TearDown() override {
    DestroyWindow(g_logPane);
    g_logPane = nullptr;
  }

  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* layer = world.Make(L"layer");
};

const wchar_t kLayout[] = L"エラー: レイアウトではなくモデル空間（[モデル] タブ）で実行してください。";

// The space the drafter works in, read first: ActiveSpace, then TILEMODE when
// ActiveSpace cannot be read; paper space refuses before the layer is looked at.
TEST_F(RunChecksTest, LayoutTabRefusesBeforeAnythingElse) {
  const Lines kRest = {L"doc.ActiveLayer get()", L"layer.Lock get()", L"doc.GetVariable method(BSTR \"INSUNITS\")"};
  const std::wstring kSpace = L"doc.ActiveSpace get()";
  const std::wstring kTileMode = L"doc.GetVariable method(BSTR \"TILEMODE\")";
  struct Case {
    const char* what;
    FakeHandler space;
    FakeHandler tileMode;
    RunCheck outcome;
    Lines calls;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"model space", ReturnsI4(1), ReturnsI2(0), RunCheck::Go, Then({kSpace}, kRest), {}},
      {"paper space", ReturnsI4(0), ReturnsI2(1), RunCheck::Refused, {kSpace}, {kLayout}},
      {"paper space as I2", ReturnsI2(0), ReturnsI2(1), RunCheck::Refused, {kSpace}, {kLayout}},
      {"space unreadable, a layout tab", Returns(E_FAIL), ReturnsI2(0), RunCheck::Refused, {kSpace, kTileMode},
       {kLayout}},
      {"space no number, the model tab", ReturnsText(L"0"), ReturnsI2(1), RunCheck::Go,
       Then({kSpace, kTileMode}, kRest), {}},
      {"neither readable: go on", Returns(E_FAIL), Returns(E_INVALIDARG), RunCheck::Go,
       Then({kSpace, kTileMode}, kRest), {}},
      {"gone at the space", Returns(kGone), ReturnsI2(1), RunCheck::ServerGone, {kSpace}, {}},
      {"gone at TILEMODE", Returns(E_FAIL), Returns(kGone), RunCheck::ServerGone, {kSpace, kTileMode}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    doc->On(L"ActiveSpace", DispatchPropertyGet, c.space);
    doc->On(L"ActiveLayer", DispatchPropertyGet, ReturnsObject(layer));
    layer->On(L"Lock", DispatchPropertyGet, ReturnsBool(false));
    FakeHandler tileMode = c.tileMode;
    doc->On(L"GetVariable", DispatchMethod, [tileMode](const FakeCall& call, VARIANT* result) {
      if (call.arguments.at(0).text == L"TILEMODE") return tileMode(call, result);
      return ReturnsI2(4)(call, result);
    });
    EXPECT_EQ(CheckDrawingBeforeRun(doc), c.outcome);
    EXPECT_EQ(world.Lines(), c.calls);
    EXPECT_EQ(PaneLines(g_logPane), c.log);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST_F(RunChecksTest, CancelSendsTwoEscapesAndGivesSendCommandsAnswer) {
  for (HRESULT answer : {S_OK, E_FAIL, kGone}) {
    world.calls.clear();
    doc->On(L"SendCommand", DispatchMethod, Returns(answer));
    EXPECT_EQ(CancelRunningCommand(doc), answer);
    ASSERT_EQ(world.calls.size(), 1u);
    EXPECT_EQ(world.calls[0].member, L"SendCommand");
    EXPECT_EQ(world.calls[0].arguments.at(0).text, std::wstring(L"\x1b\x1b"));
    EXPECT_EQ(world.Leaks(), L"");
  }
}

// What the layer and units checks decide, the calls they make and what they log.
TEST_F(RunChecksTest, LockedLayerRefusesAndOtherUnitsWarn) {
  const Lines kBoth = {L"doc.ActiveLayer get()", L"layer.Lock get()",
                       L"doc.GetVariable method(BSTR \"INSUNITS\")"};
  const Lines kNoLayer = {L"doc.ActiveLayer get()", L"doc.GetVariable method(BSTR \"INSUNITS\")"};
  struct Case {
    const char* what;
    FakeHandler activeLayer;
    FakeHandler lock;
    FakeHandler units;
    RunCheck outcome;
    Lines calls;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"unlocked, millimetres", ReturnsObject(layer), ReturnsBool(false), ReturnsI2(4), RunCheck::Go, kBoth, {}},
      {"unlocked, unitless", ReturnsObject(layer), ReturnsBool(false), ReturnsI4(0), RunCheck::Go, kBoth, {}},
      {"metres", ReturnsObject(layer), ReturnsBool(false), ReturnsI2(6), RunCheck::Go, kBoth, {UnitsWarning(6)}},
      {"inches as I4", ReturnsObject(layer), ReturnsBool(false), ReturnsI4(1), RunCheck::Go, kBoth,
       {UnitsWarning(1)}},
      {"locked", ReturnsObject(layer), ReturnsBool(true), ReturnsI2(6), RunCheck::Refused,
       {L"doc.ActiveLayer get()", L"layer.Lock get()"}, {kLocked}},
      {"no current layer", Returns(E_FAIL), ReturnsBool(true), ReturnsI2(4), RunCheck::Go, kNoLayer, {}},
      {"a null current layer", ReturnsNullObject(), ReturnsBool(true), ReturnsI2(4), RunCheck::Go, kNoLayer, {}},
      {"lock unreadable", ReturnsObject(layer), Returns(E_FAIL), ReturnsI2(4), RunCheck::Go, kBoth, {}},
      {"lock not a boolean", ReturnsObject(layer), ReturnsI2(1), ReturnsI2(4), RunCheck::Go, kBoth, {}},
      {"units unreadable", ReturnsObject(layer), ReturnsBool(false), Returns(E_FAIL), RunCheck::Go, kBoth, {}},
      {"units a text", ReturnsObject(layer), ReturnsBool(false), ReturnsText(L"6"), RunCheck::Go, kBoth, {}},
      {"gone at the layer", Returns(kGone), ReturnsBool(false), ReturnsI2(6), RunCheck::ServerGone,
       {L"doc.ActiveLayer get()"}, {}},
      {"gone at the lock", ReturnsObject(layer), Returns(RPC_E_DISCONNECTED), ReturnsI2(6), RunCheck::ServerGone,
       {L"doc.ActiveLayer get()", L"layer.Lock get()"}, {}},
      {"gone at the units", ReturnsObject(layer), ReturnsBool(false), Returns(kGone), RunCheck::ServerGone, kBoth,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    SetWindowTextW(g_logPane, L"");
    doc->On(L"ActiveSpace", DispatchPropertyGet, ReturnsI4(1));
    doc->On(L"ActiveLayer", DispatchPropertyGet, c.activeLayer);
    layer->On(L"Lock", DispatchPropertyGet, c.lock);
    doc->On(L"GetVariable", DispatchMethod, c.units);
    EXPECT_EQ(CheckDrawingBeforeRun(doc), c.outcome);
    EXPECT_EQ(world.Lines(), Then({L"doc.ActiveSpace get()"}, c.calls));
    EXPECT_EQ(PaneLines(g_logPane), c.log);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST_F(RunChecksTest, IntegerVariableIsReadFromEitherIntegerType) {
  struct Case {
    FakeHandler answer;
    bool read;
    long value;
    HRESULT hr;
  };
  const std::vector<Case> cases = {
      {ReturnsI2(1), true, 1, S_OK},
      {ReturnsI4(70000), true, 70000, S_OK},
      {ReturnsR8(1.0), false, -5, S_OK},
      {Returns(E_INVALIDARG), false, -5, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    doc->On(L"GetVariable", DispatchMethod, c.answer);
    long value = -5;
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(ReadIntegerVariable(doc, L"CMDACTIVE", &value, &hr), c.read);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(world.Leaks(), L"");
  }
  EXPECT_EQ(world.calls.back().arguments.at(0).text, L"CMDACTIVE");
}

// UNDOCTL decides: undo off, no mark; a group left open, ended first; an
// unreadable UNDOCTL is no reason not to mark. EndUndoMark only while a group is open.
TEST_F(RunChecksTest, UndoMarkFollowsUndoControl) {
  const std::wstring kAsk = L"doc.GetVariable method(BSTR \"UNDOCTL\")";
  const std::wstring kStart = L"doc.StartUndoMark method()";
  const std::wstring kEnd = L"doc.EndUndoMark method()";
  struct Case {
    const char* what;
    FakeHandler undoControl;
    HRESULT startMark;
    bool opened;
    HRESULT answer;
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"undo on", ReturnsI2(1), S_OK, true, S_OK, {kAsk, kStart}},
      {"undo on, one step kept", ReturnsI4(3), S_OK, true, S_OK, {kAsk, kStart}},
      {"undo off", ReturnsI2(0), S_OK, false, S_OK, {kAsk}},
      {"undo off, bit 8 alone", ReturnsI2(8), S_OK, false, S_OK, {kAsk}},
      {"a group left open", ReturnsI2(9), S_OK, true, S_OK, {kAsk, kEnd, kStart}},
      {"UNDOCTL unreadable", Returns(E_INVALIDARG), S_OK, true, S_OK, {kAsk, kStart}},
      {"UNDOCTL a text", ReturnsText(L"1"), S_OK, true, S_OK, {kAsk, kStart}},
      {"the mark refused", ReturnsI2(1), E_FAIL, false, E_FAIL, {kAsk, kStart}},
      {"gone at UNDOCTL", Returns(kGone), S_OK, false, kGone, {kAsk}},
      {"gone at the mark", ReturnsI2(1), kGone, false, kGone, {kAsk, kStart}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    doc->On(L"GetVariable", DispatchMethod, c.undoControl);
    doc->On(L"StartUndoMark", DispatchMethod, Returns(c.startMark));
    doc->On(L"EndUndoMark", DispatchMethod, Returns(S_OK));
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(OpenUndoMark(doc, &hr), c.opened);
    EXPECT_EQ(hr, c.answer);
    EXPECT_EQ(world.Lines(), c.calls);
    for (const FakeCall& call : world.calls) {
      if (call.member != L"GetVariable") EXPECT_FALSE(call.resultGiven);
    }
    EXPECT_EQ(world.Leaks(), L"");
  }

  struct CloseCase {
    const char* what;
    FakeHandler undoControl;
    Lines calls;
    HRESULT answer;
  };
  const std::vector<CloseCase> closes = {
      {"a group open", ReturnsI2(9), {kAsk, kEnd}, RPC_E_CALL_REJECTED},
      {"no group open: nothing to end", ReturnsI2(1), {kAsk}, S_OK},
      {"UNDOCTL unreadable: the run's own mark is ended", Returns(E_FAIL), {kAsk, kEnd}, RPC_E_CALL_REJECTED},
      {"gone", Returns(kGone), {kAsk}, kGone},
  };
  for (const CloseCase& c : closes) {
    SCOPED_TRACE(c.what);
    world.calls.clear();
    doc->On(L"GetVariable", DispatchMethod, c.undoControl);
    doc->On(L"EndUndoMark", DispatchMethod, Returns(RPC_E_CALL_REJECTED));
    EXPECT_EQ(CloseUndoMark(doc), c.answer);
    EXPECT_EQ(world.Lines(), c.calls);
    EXPECT_EQ(world.Leaks(), L"");
  }
}

}  // namespace
