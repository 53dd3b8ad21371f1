// Layer states (off, frozen, locked) and what they forbid, the drawing's units, and undo:
// groups of commands, marks and single changes, and U setting them back.
#include <gtest/gtest.h>

#include "sim.h"
#include "test_support.h"

namespace simcad {
namespace {

Layer& NewLayer(Sim& sim, const wchar_t* name) { return *AddLayer(sim, name); }

void SetState(Sim& sim, const wchar_t* layer, LayerState state) {
  std::wstring error;
  ASSERT_TRUE(SetLayerState(sim, *FindLayer(sim, layer), state, &error)) << ToUtf8(error);
}

// One change made as the automation shell makes it: a group of its own unless a mark is open.
template <typename Change>
void AsOneCall(Sim& sim, const wchar_t* name, Change change) {
  BeginUndoGroup(sim, name, false);
  change();
  EndUndoGroup(sim);
}

std::vector<CommandInput> ToolBoundary(double x, double y) {
  return Inputs({TextInput(L"-boundary"), TextInput(L"a"), TextInput(L"o"), TextInput(L"p"),
                 TextInput(L""), PointInput(x, y), TextInput(L"")});
}

// ---------------------------------------------------------------------------------------------
// Layers
// ---------------------------------------------------------------------------------------------

TEST(LayerStates, TheCurrentLayerCannotBeFrozenNorAFrozenLayerMadeCurrent) {
  Sim sim;
  InitSim(sim);
  NewLayer(sim, L"WORK");
  std::wstring error;
  EXPECT_FALSE(SetLayerState(sim, *FindLayer(sim, L"0"), LayerState::Freeze, &error));
  EXPECT_EQ(error, L"You cannot freeze the active layer");
  EXPECT_FALSE(FindLayer(sim, L"0")->frozen);

  SetState(sim, L"WORK", LayerState::Freeze);
  EXPECT_FALSE(SetSysVar(sim, L"CLAYER", StringValue(L"work"), &error));
  EXPECT_EQ(error, L"AutoCAD variable setting rejected: \"CLAYER\" \"work\"");
  EXPECT_EQ(GetSysVar(sim, L"CLAYER")->text, L"0");

  // Off (and locked) layers can be current; thawed again, WORK can be too.
  SetState(sim, L"WORK", LayerState::Thaw);
  SetState(sim, L"WORK", LayerState::Off);
  SetState(sim, L"WORK", LayerState::Lock);
  ASSERT_TRUE(SetSysVar(sim, L"CLAYER", StringValue(L"work"), &error)) << ToUtf8(error);
  EXPECT_EQ(LayerStateText(*FindLayer(sim, L"WORK")), L"off, thawed, locked, color 7");
}

TEST(LayerStates, CommandsSkipObjectsOnLockedLayersButMayAddToThemAndMoveOntoThem) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  NewLayer(sim, L"LOCKED");
  std::int64_t onZero = sim.entities[0].id;
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"CLAYER", StringValue(L"LOCKED"), &error));
  SetState(sim, L"LOCKED", LayerState::Lock);
  std::int64_t onLocked = AddLineEntity(sim, {0, 0, 0}, {5, 5, 0});  // added on a locked layer
  EXPECT_EQ(FindEntityById(sim, onLocked)->layer, L"LOCKED");

  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"chprop"), TextInput(L"ALL"), TextInput(L""),
                                      TextInput(L"C"), TextInput(L"3"), TextInput(L"LA"),
                                      TextInput(L"LOCKED"), TextInput(L"")}),
                         &error))
      << ToUtf8(error);
  EXPECT_TRUE(TranscriptHas(sim, L"2 found"));
  EXPECT_TRUE(TranscriptHas(sim, L"1 was on a locked layer."));
  const Entity& moved = *FindEntityById(sim, onZero);
  EXPECT_EQ(moved.layer, L"LOCKED") << "an object may be moved onto a locked layer";
  EXPECT_EQ(moved.color, 3);
  EXPECT_EQ(FindEntityById(sim, onLocked)->color, kColorByLayer) << "left as it was";
}

TEST(LayerStates, BoundaryDoesNotSeeObjectsOnOffOrFrozenLayers) {
  for (LayerState hidden : {LayerState::Off, LayerState::Freeze}) {
    Sim sim = DrawingWith({Rectangle(0, 0, 100, 100), Rectangle(10, 10, 20, 20)});
    NewLayer(sim, L"HIDDEN");
    sim.entities[1].layer = L"HIDDEN";
    SetState(sim, L"HIDDEN", hidden);
    std::wstring error;
    ASSERT_TRUE(RunCommand(sim, ToolBoundary(15, 15), &error)) << ToUtf8(error);
    EXPECT_DOUBLE_EQ(PolylineArea(*LastEntity(sim)), 10000) << "the inner square is unseen";

    // A region bounded only by objects on the hidden layer is not found.
    EraseEntity(sim, LastEntity(sim)->id);
    sim.entities[0].layer = L"HIDDEN";
    std::size_t before = sim.entities.size();
    ASSERT_TRUE(RunCommand(sim, ToolBoundary(50, 50), &error)) << ToUtf8(error);
    EXPECT_EQ(sim.entities.size(), before);
    EXPECT_TRUE(TranscriptHas(sim, L"Valid hatch boundary not found."));
  }
}

// ---------------------------------------------------------------------------------------------
// DXF
// ---------------------------------------------------------------------------------------------

TEST(LayerStates, StatesAndUnitsRoundTripThroughDxf) {
  Sim sim;
  InitSim(sim);
  EXPECT_EQ(GetSysVar(sim, L"INSUNITS")->integer, 4);
  struct Case { const wchar_t* name; bool on, frozen, locked; };
  const Case cases[] = {{L"OFF", false, false, false}, {L"FROZEN", true, true, false},
                        {L"LOCKED", true, false, true}, {L"ALL_THREE", false, true, true}};
  for (const Case& c : cases) {
    Layer& layer = NewLayer(sim, c.name);
    layer.color = 3;
    layer.on = c.on;
    layer.frozen = c.frozen;
    layer.locked = c.locked;
  }
  std::wstring error;
  ASSERT_TRUE(SetSysVar(sim, L"INSUNITS", IntegerValue(6), &error));
  std::string dxf = WriteDxfText(sim);
  EXPECT_NE(dxf.find("$INSUNITS\n70\n6\n"), std::string::npos);
  EXPECT_NE(dxf.find("2\nALL_THREE\n70\n5\n62\n-3\n"), std::string::npos) << dxf;

  Sim back;
  InitSim(back);
  ASSERT_TRUE(ReadDxfText(back, dxf, &error)) << ToUtf8(error);
  EXPECT_EQ(GetSysVar(back, L"INSUNITS")->integer, 6);
  for (const Case& c : cases) {
    const Layer* layer = FindLayer(back, c.name);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->color, 3) << ToUtf8(c.name);
    EXPECT_EQ(layer->on, c.on) << ToUtf8(c.name);
    EXPECT_EQ(layer->frozen, c.frozen) << ToUtf8(c.name);
    EXPECT_EQ(layer->locked, c.locked) << ToUtf8(c.name);
  }
  EXPECT_FALSE(SetSysVar(back, L"INSUNITS", IntegerValue(21), &error));
}

// ---------------------------------------------------------------------------------------------
// Undo
// ---------------------------------------------------------------------------------------------

TEST(Undo, AMarkMakesTheLinesOfOnePressOneGroup) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2500, 10000)});
  AsOneCall(sim, L"ModelSpace.AddLine", [&] { AddLineEntity(sim, {0, 1, 0}, {1, 1, 0}); });
  StartUndoMark(sim);
  for (int i = 0; i < 3; ++i) {
    AsOneCall(sim, L"ModelSpace.AddLine", [&] { AddLineEntity(sim, {0, double(i), 0}, {9, 0, 0}); });
  }
  AsOneCall(sim, L"Entity.Delete", [&] { EraseEntity(sim, sim.entities[0].id); });
  EndUndoMark(sim);
  EXPECT_TRUE(TranscriptHas(sim, L"undo: group GROUP closed (3 entities made, 1 erased)"));
  ASSERT_EQ(ModelSpaceCount(sim), 4);

  ASSERT_TRUE(UndoLastGroup(sim));
  ASSERT_EQ(ModelSpaceCount(sim), 2) << "the three lines erased, the polyline back";
  EXPECT_FALSE(sim.entities[0].erased);
  EXPECT_FALSE(sim.entities[1].erased) << "the line of the call before the mark stays";
  ASSERT_TRUE(UndoLastGroup(sim));
  EXPECT_EQ(ModelSpaceCount(sim), 1);
  EXPECT_FALSE(UndoLastGroup(sim));
  EXPECT_TRUE(TranscriptHas(sim, L"Everything has been undone"));
}

TEST(Undo, AnErasedTraceComesBackAndTheTraceGoesWithItsCommand) {
  Sim sim = DrawingWith({Rectangle(0, 0, 2500, 10000)});
  QueueCommandText(sim, L"-boundary a o p  1250,5000 \n");
  RunQueuedText(sim);
  EXPECT_TRUE(TranscriptHas(sim, L"undo: group -BOUNDARY closed (1 entity made)"));
  std::int64_t trace = LastEntity(sim)->id;
  AsOneCall(sim, L"Entity.Delete", [&] { EraseEntity(sim, trace); });
  ASSERT_TRUE(FindEntityById(sim, trace)->erased);

  QueueCommandText(sim, L"_u ");
  RunQueuedText(sim);
  EXPECT_FALSE(FindEntityById(sim, trace)->erased) << "the erased trace is restored";
  QueueCommandText(sim, L"U\n");
  RunQueuedText(sim);
  EXPECT_TRUE(FindEntityById(sim, trace)->erased) << "undoing -BOUNDARY erases what it made";
  EXPECT_EQ(ModelSpaceCount(sim), 1);
  EXPECT_TRUE(TranscriptHas(sim, L"undo: group -BOUNDARY undone"));
}

TEST(Undo, PropertiesLayersAndVariablesAreSetBack) {
  Sim sim = DrawingWith({Rectangle(0, 0, 10, 10)});
  std::int64_t id = sim.entities[0].id;
  std::wstring error;
  StartUndoMark(sim);
  AsOneCall(sim, L"Layers.Add", [&] { NewLayer(sim, L"AREA_LINE").color = 2; });
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"_.chprop"), EntityInput(id), TextInput(L""),
                                      TextInput(L"_LA"), TextInput(L"AREA_LINE"), TextInput(L"_C"),
                                      TextInput(L"1"), TextInput(L"")}),
                         &error))
      << ToUtf8(error);
  AsOneCall(sim, L"setvar", [&] { SetSysVar(sim, L"CECOLOR", StringValue(L"5"), nullptr); });
  AsOneCall(sim, L"Layer.Lock", [&] { SetState(sim, L"0", LayerState::Lock); });
  EndUndoMark(sim);
  ASSERT_EQ(sim.entities[0].layer, L"AREA_LINE");

  ASSERT_TRUE(UndoLastGroup(sim));
  EXPECT_EQ(sim.entities[0].layer, L"0");
  EXPECT_EQ(sim.entities[0].color, kColorByLayer);
  EXPECT_EQ(GetSysVar(sim, L"CECOLOR")->text, L"BYLAYER");
  EXPECT_EQ(FindLayer(sim, L"AREA_LINE"), nullptr) << "the layer made in the group is gone";
  EXPECT_FALSE(FindLayer(sim, L"0")->locked);
  EXPECT_EQ(GetSysVar(sim, L"CMDACTIVE")->integer, 0);
}

TEST(Undo, MarksNestAndOnlyTheOutermostEndClosesTheGroup) {
  Sim sim = DrawingWith({});
  // UNDO on the command line, with the abbreviations routines use.
  QueueCommandText(sim, L"undo _BE ");
  RunQueuedText(sim);
  StartUndoMark(sim);
  AsOneCall(sim, L"ModelSpace.AddLine", [&] { AddLineEntity(sim, {0, 0, 0}, {1, 0, 0}); });
  EndUndoMark(sim);
  EXPECT_TRUE(sim.undo.groups.empty()) << "the inner End leaves the outer group open";
  AsOneCall(sim, L"ModelSpace.AddLine", [&] { AddLineEntity(sim, {0, 1, 0}, {1, 1, 0}); });
  QueueCommandText(sim, L"_.UNDO _E ");
  RunQueuedText(sim);
  ASSERT_EQ(sim.undo.groups.size(), 1u);
  EXPECT_EQ(sim.undo.groups[0].name, L"GROUP");
  EndUndoMark(sim);  // an End with no mark open changes nothing
  EXPECT_EQ(sim.undo.depth, 0);

  // Each command run by command-s is a group of its own.
  std::wstring error;
  ASSERT_TRUE(RunCommand(sim, Inputs({TextInput(L"REGEN"), TextInput(L"REGEN")}), &error));
  EXPECT_EQ(sim.undo.groups.size(), 3u);

  // UNDO with a count undoes that many groups; U with a mark open closes the mark first.
  QueueCommandText(sim, L"undo 2 ");
  RunQueuedText(sim);
  EXPECT_EQ(ModelSpaceCount(sim), 2);
  StartUndoMark(sim);
  AsOneCall(sim, L"ModelSpace.AddLine", [&] { AddLineEntity(sim, {0, 2, 0}, {1, 2, 0}); });
  QueueCommandText(sim, L"u ");
  RunQueuedText(sim);
  EXPECT_EQ(ModelSpaceCount(sim), 2);
  EXPECT_EQ(sim.undo.marks, 0);
  QueueCommandText(sim, L"u ");
  RunQueuedText(sim);
  EXPECT_EQ(ModelSpaceCount(sim), 0) << "both lines of the nested marks go at once";
}

}  // namespace
}  // namespace simcad
