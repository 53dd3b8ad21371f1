// The automation link against fake automation objects: the late-bound call, the
// connection's steps after the running object is found, the area layers and the
// formatting of texts.
#include <algorithm>
#include <clocale>
#include <cwchar>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "cad/area_layers.h"
#include "cad/cad_window.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/text_format.h"
#include "fake_automation.h"
#include "log_capture.h"

namespace {

using Lines = std::vector<std::wstring>;

VARIANT MakeVariant(VARTYPE type) {
  VARIANT value;
  VariantInit(&value);
  value.vt = type;
  return value;
}

// A real log pane for the code under test, gone again after each test.
class WithLogPane : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logPane = CreateTestLogPane();
    ASSERT_NE(g_logPane, nullptr);
  }
  void TearDown() override {
    DestroyWindow(g_logPane);
    g_logPane = nullptr;
  }
};

// ---- IsServerGone -----------------------------------------------------------

TEST(IsServerGone, TellsAGoneServerFromAnyOtherFailure) {
  struct Case {
    HRESULT hr;
    bool gone;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), true},         // 0x800706BE, the cut call
      {HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), true},     // 0x800706BF
      {HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), true},  // 0x800706BA, every later call
      {RPC_E_DISCONNECTED, true},
      {RPC_E_SERVER_DIED, true},
      {RPC_E_SERVER_DIED_DNE, true},
      {CO_E_OBJNOTCONNECTED, true},
      {S_OK, false},
      {E_FAIL, false},
      {DISP_E_EXCEPTION, false},
      {DISP_E_UNKNOWNNAME, false},
      {RPC_E_CALL_REJECTED, false},  // busy, not gone
      {RPC_E_SERVERCALL_RETRYLATER, false},
      {static_cast<HRESULT>(RPC_S_CALL_FAILED), false},  // the bare Win32 code is no HRESULT
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsServerGone(c.hr), c.gone) << std::hex << c.hr;
  }
  EXPECT_EQ(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), static_cast<HRESULT>(0x800706BE));
  EXPECT_EQ(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), static_cast<HRESULT>(0x800706BA));
}

// ---- InvokeByName -----------------------------------------------------------

TEST(InvokeByName, UnknownNameReturnsTheLookupFailureWithoutInvoking) {
  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  doc->On(L"Layers", DispatchPropertyGet, ReturnsI4(1));
  VARIANT result = MakeVariant(VT_I4);
  result.lVal = 77;

  EXPECT_EQ(InvokeByName(DispatchPropertyGet, &result, doc, L"Layerz", 0), DISP_E_UNKNOWNNAME);

  EXPECT_TRUE(world.calls.empty());
  ASSERT_EQ(world.lookups.size(), 1u);
  EXPECT_EQ(world.lookups[0].name, L"Layerz");
  EXPECT_EQ(result.vt, VT_I4);  // left as the caller set it
  EXPECT_EQ(result.lVal, 77);
}

TEST(InvokeByName, GetWithoutArgumentsPassesAnEmptyArrayAndTheCallersResult) {
  FakeWorld world;
  FakeObject* space = world.Make(L"space");
  space->On(L"Count", DispatchPropertyGet, ReturnsI4(12));
  VARIANT result;
  VariantInit(&result);

  EXPECT_EQ(InvokeByName(DispatchPropertyGet, &result, space, L"Count", 0), S_OK);

  ASSERT_EQ(world.lookups.size(), 1u);
  const FakeLookup& lookup = world.lookups[0];
  EXPECT_EQ(lookup.nameCount, 1u);
  EXPECT_EQ(lookup.locale, static_cast<LCID>(LOCALE_USER_DEFAULT));
  EXPECT_TRUE(lookup.interfaceIdNull);

  ASSERT_EQ(world.calls.size(), 1u);
  const FakeCall& call = world.calls[0];
  EXPECT_EQ(call.kind, DISPATCH_PROPERTYGET);
  EXPECT_EQ(call.argumentCount, 0u);
  EXPECT_TRUE(call.argumentArrayGiven);
  EXPECT_TRUE(call.namedArguments.empty());
  EXPECT_EQ(call.locale, static_cast<LCID>(LOCALE_USER_DEFAULT));
  EXPECT_TRUE(call.interfaceIdNull);
  EXPECT_TRUE(call.resultGiven);
  EXPECT_FALSE(call.exceptionInfoGiven);
  EXPECT_FALSE(call.argumentErrorGiven);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 12);
}

TEST(InvokeByName, PutCarriesExactlyOneNamedArgumentAndNoResult) {
  FakeWorld world;
  FakeObject* layer = world.Make(L"layer");
  layer->On(L"Color", DispatchPropertyPut, Returns(S_OK));
  VARIANT color = MakeVariant(VT_I2);
  color.iVal = 3;

  EXPECT_EQ(InvokeByName(DispatchPropertyPut, nullptr, layer, L"Color", 1, &color), S_OK);

  ASSERT_EQ(world.calls.size(), 1u);
  EXPECT_EQ(world.calls[0].namedArguments, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_FALSE(world.calls[0].resultGiven);
  EXPECT_EQ(world.Lines(), Lines{L"layer.Color put(I2 3) named(-3)"});
}

TEST(InvokeByName, MethodPassesArgumentsInTheOrderGivenAsBitwiseCopies) {
  FakeWorld world;
  FakeObject* utility = world.Make(L"utility");
  utility->On(L"GetPoint", DispatchMethod, Returns(DISP_E_EXCEPTION));
  VARIANT prompt = MakeVariant(VT_BSTR);
  prompt.bstrVal = SysAllocString(L"点: ");
  BSTR promptText = prompt.bstrVal;
  VARIANT omitted = MakeVariant(VT_ERROR);
  omitted.scode = DISP_E_PARAMNOTFOUND;
  VARIANT result;
  VariantInit(&result);

  // The member's failure comes back unchanged.
  EXPECT_EQ(InvokeByName(DispatchMethod, &result, utility, L"GetPoint", 2, &prompt, &omitted),
            DISP_E_EXCEPTION);

  ASSERT_EQ(world.calls.size(), 1u);
  const FakeCall& call = world.calls[0];
  EXPECT_EQ(call.kind, DISPATCH_METHOD);
  EXPECT_EQ(call.argumentCount, 2u);
  EXPECT_TRUE(call.namedArguments.empty());
  EXPECT_EQ(call.arguments[0].bstr, promptText);  // the caller's own BSTR, not a copy
  EXPECT_EQ(world.Lines(), Lines{L"utility.GetPoint method(BSTR \"点: \", ERROR 0x80020004)"});
  // The caller's arguments are untouched and the BSTR is still the caller's to free.
  EXPECT_EQ(prompt.vt, VT_BSTR);
  EXPECT_EQ(prompt.bstrVal, promptText);
  EXPECT_EQ(std::wstring(prompt.bstrVal, SysStringLen(prompt.bstrVal)), L"点: ");
  EXPECT_EQ(omitted.vt, VT_ERROR);
  SysFreeString(prompt.bstrVal);
  EXPECT_EQ(world.Leaks(), L"");
}

TEST(InvokeByName, LooksTheNameUpAgainOnEveryCall) {
  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  doc->On(L"Regen", DispatchMethod, Returns(S_OK));
  VARIANT all = MakeVariant(VT_I4);
  all.lVal = 1;
  InvokeByName(DispatchMethod, nullptr, doc, L"Regen", 1, &all);
  InvokeByName(DispatchMethod, nullptr, doc, L"Regen", 1, &all);
  EXPECT_EQ(world.lookups.size(), 2u);
  EXPECT_EQ(world.Lines(), (Lines{L"doc.Regen method(I4 1)", L"doc.Regen method(I4 1)"}));
}

TEST(InvokeWithText, PassesTheTextAsItsOwnBstrAndFreesIt) {
  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* layers = world.Make(L"layers");
  doc->On(L"SendCommand", DispatchMethod, Returns(S_OK));
  layers->On(L"Add", DispatchMethod, Returns(DISP_E_EXCEPTION));
  wchar_t text[] = L"(princ) ";

  EXPECT_EQ(SendCommandText(doc, text), S_OK);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(InvokeWithText(DispatchMethod, &result, layers, L"Add", L"AREA_LINE"), DISP_E_EXCEPTION);
  EXPECT_EQ(SendCommandText(layers, text), DISP_E_UNKNOWNNAME);

  EXPECT_EQ(world.Lines(), (Lines{L"doc.SendCommand method(BSTR \"(princ) \")",
                                  L"layers.Add method(BSTR \"AREA_LINE\")"}));
  EXPECT_TRUE(world.calls[1].resultGiven);
  EXPECT_NE(world.calls[0].arguments[0].bstr, static_cast<BSTR>(text)) << "a copy, not the caller's text";
  EXPECT_EQ(world.Leaks(), L"");  // every copy was a live BSTR at the call and is freed
}

// ---- ActiveDocumentOf (the connection once the running object is found) -------

// A running application as GetActiveObject hands it over: one reference for the caller.
IUnknown* HandOver(FakeObject* application) {
  application->AddRef();
  return static_cast<IDispatch*>(application);
}

TEST_F(WithLogPane, ConnectionSetsVisibleAndReturnsTheActiveDocument) {
  FakeWorld world;
  FakeObject* app = world.Make(L"app");
  FakeObject* doc = world.Make(L"doc");
  app->On(L"Visible", DispatchPropertyPut, Returns(S_OK));
  app->On(L"ActiveDocument", DispatchPropertyGet, ReturnsObject(doc));

  IDispatch* document = ActiveDocumentOf(HandOver(app));

  EXPECT_EQ(document, static_cast<IDispatch*>(doc));
  EXPECT_EQ(world.Lines(), (Lines{L"app.Visible put(BOOL -1) named(-3)", L"app.ActiveDocument get()"}));
  EXPECT_FALSE(world.calls[0].resultGiven) << "a put asks for no result";
  EXPECT_EQ(world.calls[1].resultTypeOnEntry, VT_EMPTY);
  EXPECT_EQ(world.Leaks(), L"doc: 1 reference(s) not released\n");  // the caller's one reference
  if (document) document->Release();
  EXPECT_EQ(world.Leaks(), L"");
  EXPECT_EQ(PaneText(g_logPane), L"");
}

TEST_F(WithLogPane, ConnectionGoesOnWhenVisibleCannotBeSet) {
  FakeWorld world;
  FakeObject* app = world.Make(L"app");
  FakeObject* doc = world.Make(L"doc");
  app->On(L"Visible", DispatchPropertyPut, Returns(E_FAIL));
  app->On(L"ActiveDocument", DispatchPropertyGet, ReturnsObject(doc));

  IDispatch* document = ActiveDocumentOf(HandOver(app));

  EXPECT_EQ(document, static_cast<IDispatch*>(doc));
  if (document) document->Release();
  EXPECT_EQ(world.Leaks(), L"");
  EXPECT_EQ(PaneText(g_logPane), L"");
}

TEST_F(WithLogPane, ConnectionWithoutIDispatchGivesNullSilently) {
  FakeWorld world;
  FakeObject* app = world.Make(L"app");
  app->refuseDispatch = true;
  app->On(L"Visible", DispatchPropertyPut, Returns(S_OK));

  EXPECT_EQ(ActiveDocumentOf(HandOver(app)), nullptr);

  EXPECT_TRUE(world.calls.empty());
  EXPECT_EQ(world.Leaks(), L"");  // the running object's reference was given back
  EXPECT_EQ(PaneText(g_logPane), L"");
}

TEST_F(WithLogPane, ConnectionWithoutActiveDocumentLogsTheFailure) {
  struct Case {
    const char* what;
    FakeHandler answer;
  };
  const std::vector<Case> cases = {
      {"read fails", Returns(E_FAIL)},
      {"nothing returned", Returns(S_OK)},
      {"an integer", ReturnsI4(1)},
      {"a text", ReturnsText(L"Drawing1.dwg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowTextW(g_logPane, L"");
    FakeWorld world;
    FakeObject* app = world.Make(L"app");
    app->On(L"Visible", DispatchPropertyPut, Returns(S_OK));
    app->On(L"ActiveDocument", DispatchPropertyGet, c.answer);

    EXPECT_EQ(ActiveDocumentOf(HandOver(app)), nullptr);

    EXPECT_EQ(world.Lines(), (Lines{L"app.Visible put(BOOL -1) named(-3)", L"app.ActiveDocument get()"}));
    EXPECT_EQ(PaneLines(g_logPane), Lines{L"エラー: ActiveDocumentの取得に失敗しました。"});
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST_F(WithLogPane, ConnectionWithANullDocumentObjectGivesNullWithoutALine) {
  FakeWorld world;
  FakeObject* app = world.Make(L"app");
  app->On(L"Visible", DispatchPropertyPut, Returns(S_OK));
  app->On(L"ActiveDocument", DispatchPropertyGet, ReturnsNullObject());

  EXPECT_EQ(ActiveDocumentOf(HandOver(app)), nullptr);

  EXPECT_EQ(PaneText(g_logPane), L"");
  EXPECT_EQ(world.Leaks(), L"");
}

// ---- EnsureAreaLayers ---------------------------------------------------------

// A layer as the drawing holds it; a fake layer object reads and writes it.
struct LayerState {
  short colour = 7;
  bool on = true;
  bool frozen = false;
  bool locked = false;
};

// A drawing with some layers already: Item finds them by name, Add makes new ones.
struct LayerDrawing {
  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* layers = world.Make(L"layers");
  std::map<std::wstring, LayerState> states;   // every layer of the drawing
  std::map<std::wstring, FakeObject*> objects;
  std::vector<std::wstring> failingNames;      // Add fails for these
  std::vector<std::wstring> objectlessNames;   // Add succeeds with a null object
  std::vector<std::wstring> refusedPuts;       // puts of these properties fail
  std::vector<std::wstring> unreadable;        // gets of these properties fail

  LayerDrawing() {
    doc->On(L"Layers", DispatchPropertyGet, ReturnsObject(layers));
    layers->On(L"Item", DispatchMethod, [this](const FakeCall& call, VARIANT* result) {
      auto found = objects.find(call.arguments.at(0).text);
      if (found == objects.end()) return HRESULT(E_INVALIDARG);  // no layer of that name
      return ReturnsObject(found->second)(call, result);
    });
    layers->On(L"Add", DispatchMethod, [this](const FakeCall& call, VARIANT* result) {
      const std::wstring& name = call.arguments.at(0).text;
      for (const std::wstring& failing : failingNames) {
        if (failing == name) return E_FAIL;
      }
      for (const std::wstring& objectless : objectlessNames) {
        if (objectless == name) return ReturnsNullObject()(call, result);
      }
      return ReturnsObject(Existing(name, LayerState{}))(call, result);
    });
  }

  bool Listed(const std::vector<std::wstring>& list, const std::wstring& property) const {
    return std::find(list.begin(), list.end(), property) != list.end();
  }

  // A layer of the drawing, with its fake object.
  FakeObject* Existing(const std::wstring& name, LayerState state) {
    states[name] = state;
    FakeObject* layer = world.Make(name);
    objects[name] = layer;
    auto property = [this, name, layer](const wchar_t* member, std::function<long(LayerState&)> get,
                                        std::function<void(LayerState&, long)> set, bool boolean) {
      std::wstring which = member;
      layer->On(member, DispatchPropertyGet, [=](const FakeCall& call, VARIANT* result) {
        if (Listed(unreadable, which)) return HRESULT(E_FAIL);
        long value = get(states[name]);
        return boolean ? ReturnsBool(value != 0)(call, result) : ReturnsI2(static_cast<short>(value))(call, result);
      });
      layer->On(member, DispatchPropertyPut, [=](const FakeCall& call, VARIANT*) {
        if (Listed(refusedPuts, which)) return HRESULT(E_FAIL);
        set(states[name], static_cast<long>(call.arguments.at(0).integer));
        return S_OK;
      });
    };
    property(L"Color", [](LayerState& s) { return s.colour; },
             [](LayerState& s, long v) { s.colour = static_cast<short>(v); }, false);
    property(L"LayerOn", [](LayerState& s) { return s.on ? 1 : 0; }, [](LayerState& s, long v) { s.on = v != 0; },
             true);
    property(L"Freeze", [](LayerState& s) { return s.frozen ? 1 : 0; },
             [](LayerState& s, long v) { s.frozen = v != 0; }, true);
    property(L"Lock", [](LayerState& s) { return s.locked ? 1 : 0; },
             [](LayerState& s, long v) { s.locked = v != 0; }, true);
    return layer;
  }
};

TEST(EnsureAreaLayers, AddsAndColoursTheFourLayersInOrder) {
  LayerDrawing drawing;
  EXPECT_EQ(EnsureAreaLayers(drawing.doc), L"") << "a new layer is no change to tell of";
  // Each layer is looked for, added and given its colour; a new layer is on,
  // thawed and unlocked already.
  Lines expected = {L"doc.Layers get()"};
  for (const AreaLayer& row : AreaLayerTable) {
    std::wstring name = row.name;
    expected.push_back(L"layers.Item method(BSTR \"" + name + L"\")");
    expected.push_back(L"layers.Add method(BSTR \"" + name + L"\")");
    expected.push_back(name + L".Color put(I2 " + std::to_wstring(row.colorIndex) + L") named(-3)");
  }
  EXPECT_EQ(drawing.world.Lines(), expected);
  for (const FakeCall& call : drawing.world.calls) {
    if (call.kind == DISPATCH_PROPERTYPUT) {
      EXPECT_FALSE(call.resultGiven) << "a put asks for no result";
    } else {
      EXPECT_TRUE(call.resultGiven);
      EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY);
    }
  }
  for (const AreaLayer& row : AreaLayerTable) EXPECT_EQ(drawing.states[row.name].colour, row.colorIndex);
  EXPECT_EQ(drawing.world.Leaks(), L"");
}

// Layers the drafter has changed get their colour back and are turned on, thawed
// and unlocked, only where needed, and what was changed is told once; a second
// press finds nothing to change.
TEST(EnsureAreaLayers, ExistingLayersAreSetBackAndWhatChangedIsTold) {
  LayerDrawing drawing;
  drawing.Existing(L"AREA_UNDER_2500", {5, true, true, false});   // blue and frozen
  drawing.Existing(L"AREA_2500_4000", {2, true, false, false});   // as it should be
  drawing.Existing(L"AREA_LINE", {7, false, false, true});        // off and locked
  EXPECT_EQ(EnsureAreaLayers(drawing.doc),
            L"AREA_UNDER_2500: 色、フリーズ解除；AREA_LINE: 表示、ロック解除");
  EXPECT_TRUE(drawing.world.CallsOf(L"AREA_2500_4000", L"Color").size() == 1u) << "read, not put";
  EXPECT_EQ(drawing.world.CallsOf(L"layers", L"Add").size(), 1u) << "only AREA_OVER_4000 is new";
  for (const AreaLayer& row : AreaLayerTable) {
    const LayerState& state = drawing.states[row.name];
    EXPECT_EQ(state.colour, row.colorIndex);
    EXPECT_TRUE(state.on);
    EXPECT_FALSE(state.frozen);
    EXPECT_FALSE(state.locked);
  }
  EXPECT_EQ(EnsureAreaLayers(drawing.doc), L"");
  EXPECT_EQ(drawing.world.Leaks(), L"");
}

// A refused put is not told and stops nothing; a property that cannot be read is
// put all the same, and told when AutoCAD took it.
TEST(EnsureAreaLayers, RefusedPutsAreNotToldAndUnreadablePropertiesArePut) {
  LayerDrawing drawing;
  drawing.Existing(L"AREA_LINE", {1, false, true, true});
  drawing.refusedPuts = {L"Lock"};
  drawing.unreadable = {L"LayerOn"};
  EXPECT_EQ(EnsureAreaLayers(drawing.doc), L"AREA_LINE: 色、表示、フリーズ解除");
  EXPECT_EQ(drawing.world.CallsOf(L"AREA_LINE", L"Lock").size(), 2u) << "read and put";
  EXPECT_TRUE(drawing.states[L"AREA_LINE"].locked);
  EXPECT_EQ(drawing.world.Leaks(), L"");
}

TEST(EnsureAreaLayers, ARowThatFailsDoesNotStopTheOthers) {
  const wchar_t* names[] = {L"AREA_UNDER_2500", L"AREA_2500_4000", L"AREA_OVER_4000", L"AREA_LINE"};
  for (const wchar_t* failing : names) {
    for (bool objectless : {false, true}) {
      std::wstring wide(failing);
      SCOPED_TRACE((objectless ? "no object for " : "Add fails for ") +
                   std::string(wide.begin(), wide.end()));  // ASCII names
      LayerDrawing drawing;
      (objectless ? drawing.objectlessNames : drawing.failingNames).push_back(failing);
      EnsureAreaLayers(drawing.doc);

      std::vector<std::wstring> added, coloured;
      for (const FakeCall& call : drawing.world.calls) {
        if (call.member == L"Add") added.push_back(call.arguments[0].text);
        if (call.member == L"Color") coloured.push_back(call.object);
      }
      EXPECT_EQ(added, std::vector<std::wstring>(std::begin(names), std::end(names)));
      std::vector<std::wstring> expected;
      for (const wchar_t* name : names) {
        if (std::wstring(name) != failing) expected.push_back(name);
      }
      EXPECT_EQ(coloured, expected);
      EXPECT_EQ(drawing.world.Leaks(), L"");
    }
  }
}

TEST(LayerChangeNote, TellsTheChangesOrNothing) {
  EXPECT_EQ(LayerChangeNote(L""), L"");
  EXPECT_EQ(LayerChangeNote(L"AREA_LINE: 表示、ロック解除"), L"注意: 画層の設定を戻しました（AREA_LINE: 表示、ロック解除）。");
}

TEST(EnsureAreaLayers, WithoutALayerCollectionNothingIsTouched) {
  struct Case {
    const char* what;
    FakeHandler answer;
  };
  const std::vector<Case> cases = {
      {"read fails", Returns(E_FAIL)},
      {"null object", ReturnsNullObject()},
      {"no object", ReturnsText(L"layers")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWorld world;
    FakeObject* doc = world.Make(L"doc");
    doc->On(L"Layers", DispatchPropertyGet, c.answer);
    EnsureAreaLayers(doc);
    EXPECT_EQ(world.Lines(), Lines{L"doc.Layers get()"});
    EXPECT_EQ(world.Leaks(), L"");
  }
}

TEST(EnsureAreaLayers, NullDocumentDoesNothing) {
  FakeWorld world;
  EnsureAreaLayers(nullptr);
  EXPECT_TRUE(world.calls.empty());
  EXPECT_EQ(world.Leaks(), L"");
}

TEST(AreaLayerTable, NamesAndColours) {
  ASSERT_EQ(std::size(AreaLayerTable), 4u);
  EXPECT_STREQ(AreaLayerTable[0].name, L"AREA_UNDER_2500");
  EXPECT_EQ(AreaLayerTable[0].colorIndex, 1);
  EXPECT_STREQ(AreaLayerTable[1].name, L"AREA_2500_4000");
  EXPECT_EQ(AreaLayerTable[1].colorIndex, 2);
  EXPECT_STREQ(AreaLayerTable[2].name, L"AREA_OVER_4000");
  EXPECT_EQ(AreaLayerTable[2].colorIndex, 3);
  EXPECT_STREQ(AreaLayerTable[3].name, L"AREA_LINE");
  EXPECT_EQ(AreaLayerTable[3].colorIndex, 7);
}

// ---- BringAutoCadToFront --------------------------------------------------------

// A document whose Application answers HWND with `hwnd`.
struct WindowDrawing {
  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* app = world.Make(L"app");
  explicit WindowDrawing(FakeHandler hwnd) {
    doc->On(L"Application", DispatchPropertyGet, ReturnsObject(app));
    app->On(L"HWND", DispatchPropertyGet, std::move(hwnd));
  }
};

// AutoCAD's handle arrives as a 32-bit or, from a 64-bit AutoCAD, a 64-bit
// integer; either way a minimised window is restored.
TEST(BringAutoCadToFront, RestoresAMinimisedWindowWhicheverIntegerCarriesItsHandle) {
  HWND window = CreateWindowExW(0, L"STATIC", L"AutoCAD", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const LONG_PTR handle = reinterpret_cast<LONG_PTR>(window);
  const FakeHandler answers[] = {ReturnsI4(static_cast<long>(handle)), ReturnsI8(handle)};
  for (const FakeHandler& answer : answers) {
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    WindowDrawing drawing(answer);
    EXPECT_EQ(BringAutoCadToFront(drawing.doc), S_OK);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(drawing.world.Leaks(), L"");
  }
  DestroyWindow(window);
}

// A handle that cannot be had, or is no window, changes nothing and is no error;
// only a gone AutoCAD shows in the answer.
TEST(BringAutoCadToFront, AHandleThatCannotBeHadIsNoErrorButAGoneAutoCadShows) {
  const HRESULT gone = RPC_E_DISCONNECTED;
  struct Case {
    const char* name;
    FakeHandler application;  // null: the application object
    FakeHandler hwnd;
    bool serverGone;
  };
  const Case cases[] = {
      {"HWND refused", nullptr, Returns(E_FAIL), false},
      {"HWND unknown", nullptr, Returns(DISP_E_MEMBERNOTFOUND), false},
      {"HWND as text", nullptr, ReturnsText(L"12345"), false},
      {"HWND zero", nullptr, ReturnsI8(0), false},
      {"HWND no window", nullptr, ReturnsI8(0x7ffffff0LL), false},
      {"Application refused", Returns(E_FAIL), ReturnsI4(0), false},
      {"Application null", ReturnsNullObject(), ReturnsI4(0), false},
      {"gone at Application", Returns(gone), ReturnsI4(0), true},
      {"gone at HWND", nullptr, Returns(gone), true},
  };
  for (const Case& c : cases) {
    WindowDrawing drawing(c.hwnd);
    if (c.application) drawing.doc->On(L"Application", DispatchPropertyGet, c.application);
    HRESULT answer = BringAutoCadToFront(drawing.doc);
    EXPECT_EQ(IsServerGone(answer), c.serverGone) << c.name;
    EXPECT_EQ(drawing.world.Leaks(), L"") << c.name;
  }
  EXPECT_EQ(BringAutoCadToFront(nullptr), S_OK);
}

// ---- FormatText -----------------------------------------------------------------

TEST(FormatText, WritesFixedDecimalsWithAPoint) {
  wchar_t text[256];
  ASSERT_TRUE(FormatText(text, 256, L"-boundary a o p  %.3f,%.3f \n", 1234.5, -20.0));
  EXPECT_STREQ(text, L"-boundary a o p  1234.500,-20.000 \n");
  ASSERT_TRUE(FormatText(text, 256, L"(作図数: %d本) %lld %ls", 12, 1234567890123LL, L"幅員"));
  EXPECT_STREQ(text, L"(作図数: 12本) 1234567890123 幅員");
}

TEST(FormatText, KeepsThePointWhenTheProcessLocaleUsesAComma) {
  std::string before = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "German_Germany.1252") && !setlocale(LC_ALL, "de-DE")) {
    GTEST_SKIP() << "no German locale in this C runtime";
  }
  wchar_t probe[32];
  swprintf(probe, 32, L"%.1f", 1.5);
  wchar_t text[64];
  bool fit = FormatText(text, 64, L"%.3f,%.3f", 1234.5, -20.0);
  setlocale(LC_ALL, before.c_str());
  EXPECT_STREQ(probe, L"1,5") << "the locale was meant to use a decimal comma";
  ASSERT_TRUE(fit);
  EXPECT_STREQ(text, L"1234.500,-20.000");
}

TEST(FormatText, RefusesATextThatWouldNotFit) {
  wchar_t text[8];
  EXPECT_TRUE(FormatText(text, 8, L"%d", 1234567));  // 7 characters and the null
  EXPECT_STREQ(text, L"1234567");
  EXPECT_FALSE(FormatText(text, 8, L"%d", 12345678));  // exactly the buffer: no room for the null
  EXPECT_STREQ(text, L"");
  EXPECT_FALSE(FormatText(text, 8, L"%.3f", 1e10));
  EXPECT_STREQ(text, L"");
}

}  // namespace
